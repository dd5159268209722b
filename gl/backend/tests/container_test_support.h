// Walks a serialised container's section headers (ELF32, little-endian).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orv::backend::testing {

// The name is copied, but data points into the image given to Sections, so a view is usable only
// while that buffer lives.
struct SectionView {
  std::string name;
  uint32_t type;
  uint32_t size;
  uint32_t entsize;
  const uint8_t* data;
};

// The bytes are copied because p can sit at an odd address inside the image, where a direct 32-bit
// load would be undefined.
inline uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline std::vector<SectionView> Sections(const uint8_t* image, uint32_t size) {
  std::vector<SectionView> out;
  if (!image || size < 52) return out;
  const uint32_t shoff = U32(image + 32);
  const uint16_t shnum = U16(image + 48), shstrndx = U16(image + 50);
  // Widening the product to 64 bits keeps a large shoff from wrapping under the limit. An image
  // with no sections also leaves here, since no shstrndx is below zero.
  if (shoff + uint64_t{shnum} * 40 > size || shstrndx >= shnum) return out;
  const uint8_t* strtab = image + U32(image + shoff + shstrndx * 40 + 16);
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* h = image + shoff + i * 40;
    out.push_back({reinterpret_cast<const char*>(strtab + U32(h)), U32(h + 4), U32(h + 20), U32(h + 36),
                   image + U32(h + 16)});
  }
  return out;
}

inline std::vector<std::string> Names(const std::vector<SectionView>& sections) {
  std::vector<std::string> names;
  for (const auto& s : sections) names.push_back(s.name);
  return names;
}

}  // namespace orv::backend::testing
