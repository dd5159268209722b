/*
 * Turns a file's bytes into 32-bit little-endian words, whether or not an eight-byte header comes
 * first. The header's byte count can shorten the token range but not stretch it past the file. A
 * mismatch leaves a warning and parsing goes on, so even an empty file gives an image, with no
 * words.
 */
#include "tools/ildis/il_image.h"

#include <algorithm>
#include <cstring>

namespace orv::ildis {
namespace {

constexpr uint8_t kMagic[4] = {'I', 'L', ' ', ' '};

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

IlImage ParseIlImage(const std::vector<uint8_t>& file) {
  IlImage image;
  size_t begin = 0, size = file.size();
  if (file.size() >= 8 && std::memcmp(file.data(), kMagic, 4) == 0) {
    image.hasHeader = true;
    begin = 8;
    const uint32_t claimed = ReadLe32(file.data() + 4);
    size = file.size() - 8;
    if (claimed > size) {
      image.warning = "header claims " + std::to_string(claimed) + " bytes of tokens, file holds " +
                      std::to_string(size);
    } else {
      if (claimed < size)
        image.warning = "header claims " + std::to_string(claimed) + " bytes of tokens, " +
                        std::to_string(size - claimed) + " trailing bytes ignored";
      size = claimed;
    }
  }
  // Images this large are not IL; the stream length is a 32-bit byte count.
  size = std::min<size_t>(size, 0xFFFFFFFCu);
  image.tokenOffset = begin;
  image.byteSize = static_cast<uint32_t>(size);
  image.words.assign((size + 3) / 4, 0);
  // ORing into zeroed words pads a partial last word: 9 bytes give 3 words, the last holding one
  // byte in its low end.
  for (size_t i = 0; i < size; ++i)
    image.words[i / 4] |= uint32_t{file[begin + i]} << (8 * (i % 4));
  return image;
}

}  // namespace orv::ildis
