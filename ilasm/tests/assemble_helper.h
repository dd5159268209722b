// Test helper: runs ILAssembleShader and unpacks the image into words.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ilasm/tamsel.h"

namespace tamsel::test {

// Runs one assembly for a test and copies both results into plain containers, so nothing in the
// returned value points into blob memory once the blobs are destroyed.
struct Assembled {
  int result = 0;
  std::vector<uint32_t> words;  // tokens after the 8-byte header
  std::string error;
  unsigned long binarySize = 0;
};

inline Assembled Assemble(const std::string& text) {
  ILDataBlob binary, error;
  Assembled out;
  out.result = ILAssembleShader(text.c_str(), &binary, &error);
  out.binarySize = binary.GetBufferSize();
  // The pointer is tested as well as the size, because a failed Allocate leaves the size set with
  // a null pointer.
  if (binary.GetBufferPointer() && binary.GetBufferSize() >= 8) {
    const auto* p = static_cast<const uint8_t*>(binary.GetBufferPointer());
    // A 16-byte image gives two words, from offsets 8 and 12; a trailing group shorter than four
    // bytes is dropped.
    for (unsigned long i = 8; i + 4 <= binary.GetBufferSize(); i += 4) {
      uint32_t w;
      std::memcpy(&w, p + i, 4);
      out.words.push_back(w);
    }
  }
  if (error.GetBufferPointer()) out.error = static_cast<const char*>(error.GetBufferPointer());
  return out;
}

}  // namespace tamsel::test
