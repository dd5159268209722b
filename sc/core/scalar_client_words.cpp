/*
 * Answers the scalar back end's questions about the client's target description through the
 * compiler's handle, falling back to fixed defaults when there is no compiler, handle, record or
 * description.
 */
#include "sc/core/scalar_client_words.h"

#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"

namespace orv::sc {

namespace {

const SCCompileInput* InputRecord(const Compiler* c) {
  return c && c->handle ? c->handle->GetInputRecord(0) : nullptr;
}

}  // namespace

bool HasScalarClientDescription(const Compiler* c) {
  const SCCompileInput* in = InputRecord(c);
  return in && in->targetDescription;
}

uint32_t ReadScalarClientWord(const Compiler* c, uint32_t word) {
  const SCCompileInput* in = InputRecord(c);
  if (!in || !in->targetDescription) {
    switch (word) {
      case ScalarClientWord::kVectorRegisters: return kFullVectorFile;
      case ScalarClientWord::kScalarRegisters: return kFullScalarFile;
      case ScalarClientWord::kInputRegisters: return kFullInputFile;
      case ScalarClientWord::kInterfaceFlags: return kDefaultInterfaceFlags;
      default: return 0;
    }
  }
  // With a description, even an empty one, the defaults above no longer apply: a missing register
  // word reads 0.
  return word < in->targetDescriptionWords ? in->targetDescription[word] : 0u;
}

}  // namespace orv::sc
