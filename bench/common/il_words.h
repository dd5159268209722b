// IL text through the assembler into the token words the hardware compiler
// reads, for benchmarks that compile whole programs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ilasm/tamsel.h"

namespace orv::bench {

// Empty when the text does not assemble. The image's 8-byte header stays
// out of the token stream.
inline std::vector<uint32_t> AssembleIlWords(const std::string& text) {
  ILDataBlob binary, error;
  std::vector<uint32_t> words;
  if (!ILAssembleShader(text.c_str(), &binary, &error)) return words;
  const auto* p = static_cast<const uint8_t*>(binary.GetBufferPointer());
  for (unsigned long i = 8; i + 4 <= binary.GetBufferSize(); i += 4) {
    uint32_t w;
    std::memcpy(&w, p + i, 4);
    words.push_back(w);
  }
  return words;
}

}  // namespace orv::bench
