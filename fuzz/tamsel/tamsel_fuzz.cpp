// Assembles arbitrary text: every input must end in a result and, on failure,
// one message and an empty binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ilasm/tamsel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ILDataBlob binary, error;
  int result = ILAssembleShader(text.c_str(), &binary, &error);
  if (result != 1 && binary.GetBufferPointer() != nullptr) std::abort();
  if (result != 1 && error.GetBufferPointer() == nullptr) std::abort();
  if (result == 1 && (binary.GetBufferSize() < 8 || error.GetBufferPointer() != nullptr)) std::abort();
  return 0;
}
