#include "sc/core/compiler.h"

namespace orv::sc {

// The compile driver (CFG building, the gated passes and the back ends) is
// not linked into this build yet: a compile reports an internal failure
// rather than an empty program.
int32_t Compiler::CompileEntry(SCCompileOutput*, const uint32_t*, const uint32_t*, SCHandle* owner) {
  handle = owner;
  return kStatusInternal;
}

}  // namespace orv::sc
