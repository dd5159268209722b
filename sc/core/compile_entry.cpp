#include "sc/core/compiler.h"

namespace orv::sc {

// The driver lives above the core; the parts this build binds bring it.
int32_t Compiler::CompileEntry(SCCompileOutput* output, const uint32_t* program, uint32_t programWords,
                               const uint32_t* optionWords, SCHandle* owner) {
  handle = owner;
  return parts->RunCompile(this, CompileCall{output, program, programWords, optionWords, owner});
}

int32_t CompilerParts::RunCompile(Compiler*, const CompileCall&) const { return kStatusInternal; }

}  // namespace orv::sc
