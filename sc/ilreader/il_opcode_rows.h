// Direct lookup of a handler row by IL opcode: every IL instruction asks the
// declaration, structured-flow and subroutine tables whether it is theirs, so
// a scan of the rows per instruction would cost as much as the handling.
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>

namespace orv::sc {

// Row index + 1 per opcode up to the largest opcode of `rows` (0: no row).
template <typename Row, std::size_t N>
constexpr auto OpcodeRowIndex(const Row (&rows)[N]) {
  struct Index {
    std::array<uint8_t, 1024> slot{};
    constexpr const Row* Find(const Row* table, uint32_t opcode) const {
      if (opcode >= slot.size() || slot[opcode] == 0) return nullptr;
      return &table[slot[opcode] - 1];
    }
  } index;
  static_assert(N < 255, "row numbers are bytes");
  for (std::size_t k = 0; k < N; ++k) {
    // A second row for one opcode would never be reached by a scan either.
    if (index.slot[rows[k].opcode] == 0) index.slot[rows[k].opcode] = static_cast<uint8_t>(k + 1);
  }
  return index;
}

}  // namespace orv::sc
