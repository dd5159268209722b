// Word-packed sets over node x 4 + channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orv::sc {

inline std::size_t LiveWords(int32_t nodes) { return (static_cast<std::size_t>(nodes) * 4 + 63) / 64; }
inline std::size_t LiveBit(int32_t node, uint32_t c) { return static_cast<std::size_t>(node) * 4 + c; }
inline bool TestLive(const std::vector<uint64_t>& s, int32_t node, uint32_t c) {
  const std::size_t bit = LiveBit(node, c);
  return bit / 64 < s.size() && ((s[bit / 64] >> (bit % 64)) & 1u);
}
inline void SetLive(std::vector<uint64_t>& s, int32_t node, uint32_t c) {
  const std::size_t bit = LiveBit(node, c);
  if (bit / 64 < s.size()) s[bit / 64] |= uint64_t{1} << (bit % 64);
}
inline void OrInto(std::vector<uint64_t>& dst, const std::vector<uint64_t>& src) {
  const std::size_t n = std::min(dst.size(), src.size());
  for (std::size_t i = 0; i < n; ++i) dst[i] |= src[i];
}
// dst |= src & ~kill, skipping zero words of src; true when dst changed.
inline bool OrAndNotInto(std::vector<uint64_t>& dst, const std::vector<uint64_t>& src, const std::vector<uint64_t>& kill) {
  bool changed = false;
  const std::size_t n = std::min({dst.size(), src.size(), kill.size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (!src[i]) continue;
    const uint64_t v = dst[i] | (src[i] & ~kill[i]);
    changed |= v != dst[i];
    dst[i] = v;
  }
  return changed;
}

}  // namespace orv::sc
