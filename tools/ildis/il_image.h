// Reading an IL file for ildis: either the binary IL image the IL assembler
// writes ("IL  ", a byte count, the tokens) or raw little-endian tokens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::ildis {

struct IlImage {
  std::vector<uint32_t> words;
  uint32_t byteSize = 0;     // bytes of tokens (the last word may be partial)
  size_t tokenOffset = 0;    // file offset of the first token
  bool hasHeader = false;
  std::string warning;       // set when the header disagrees with the file
};

IlImage ParseIlImage(const std::vector<uint8_t>& file);

}  // namespace orv::ildis
