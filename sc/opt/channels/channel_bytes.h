// The channel-byte answers the channel passes ask for every source and every
// chain member, worked on all four bytes at once and inlined: out of line,
// one byte at a time, the calls cost more than the passes' own work.
// Each gives exactly what its namesake in sc/core/regs/channels.h gives.
#pragma once

#include <cstdint>

#include "sc/core/regs/channels.h"

namespace orv::sc::bytes {

// 1 in each byte that is not zero.
constexpr uint32_t NonZero(uint32_t v) {
  return ((((v & 0x7f7f7f7fu) + 0x7f7f7f7fu) | v) >> 7) & 0x01010101u;
}

// WrittenChannelFlags: 1 where the mask byte writes.
constexpr uint32_t Written(uint32_t m) {
  static_assert(kMaskWrite == 0);
  return NonZero(m) ^ 0x01010101u;
}

// WrittenOrConstChannelFlags: 1 where the mask byte does not keep.
constexpr uint32_t WrittenOrConst(uint32_t m) {
  static_assert(kMaskKeep == 1);
  return NonZero(m ^ 0x01010101u);
}

// WriteMaskRestrict: the mask's byte where f's is set, else keep.
constexpr uint32_t Restrict(uint32_t m, uint32_t f) {
  const uint32_t kept = NonZero(f) * 0xffu;
  return (m & kept) | (0x01010101u & ~kept);
}

// SwizzleKeepFlagged: the selector where f's byte is set, else unused.
constexpr uint32_t KeepFlagged(uint32_t s, uint32_t f) {
  const uint32_t kept = NonZero(f) * 0xffu;
  return (s & kept) | ((kSelectorUnused * 0x01010101u) & ~kept);
}

// SwizzleChannelsRead: 1 in the byte of every channel a selector 0-3 names.
constexpr uint32_t ChannelsRead(uint32_t s) {
  uint32_t f = 0;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t sel = (s >> (8 * p)) & 0xffu;
    if (sel <= 3) f |= 1u << (8 * sel);
  }
  return f;
}

}  // namespace orv::sc::bytes
