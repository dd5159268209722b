// Lists of opcode ranges from which the build-time opcode tables are made;
// a range is one opcode or an inclusive pair of enumerators.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace orv::sc::opranges {

struct Range {
  uint16_t first;
  uint16_t last;
  constexpr Range(uint32_t single) : first(static_cast<uint16_t>(single)), last(static_cast<uint16_t>(single)) {}
  constexpr Range(uint32_t a, uint32_t b) : first(static_cast<uint16_t>(a)), last(static_cast<uint16_t>(b)) {}
};
using Ranges = std::initializer_list<Range>;

template <class F>
constexpr void ForEach(Ranges ranges, F f) {
  for (const Range& r : ranges)
    for (uint32_t op = r.first; op <= r.last; ++op) f(op);
}

}  // namespace orv::sc::opranges
