// Byte-level helpers the request files share: little-endian words in
// buffers and the escape round trip.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/iol/kmd.h"

namespace orv::iol::detail {

inline void PutWord(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
  std::memcpy(buffer.data() + offset, &value, 4);
}
inline std::uint32_t GetWord(const std::vector<std::uint8_t>& buffer, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, buffer.data() + offset, 4);
  return value;
}

// A zeroed escape buffer of size bytes with its header filled.
std::vector<std::uint8_t> EscapeBuffer(std::uint32_t code, std::uint32_t size);
// Sends it; 0 on success, else the entry's status or the header's.
std::int32_t SendEscape(const KmdAdapter& adapter, std::uint32_t context, std::uint32_t flags,
                        std::vector<std::uint8_t>& buffer);
std::uint32_t EscapeContextOf(const KmdInterface* kmd);

}  // namespace orv::iol::detail
