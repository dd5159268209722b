#include "sc/core/regs/channels.h"

namespace orv::sc {

namespace {

// Builds a word byte by byte from f(i, byte of a, byte of b).
template <class F>
constexpr uint32_t Bytewise(uint32_t a, uint32_t b, F f) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < 4; ++i) r |= (f(i, ChannelByte(a, i), ChannelByte(b, i)) & 0xff) << (8 * i);
  return r;
}

constexpr bool IsConstByte(uint32_t b) { return b == kMaskZero || b == kMaskOne; }

// Channel set of every channel named by a selector 0-3.
constexpr uint32_t ChannelsNamed(uint32_t s) {
  uint32_t f = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t sel = ChannelByte(s, i);
    if (sel <= 3) f = WithChannelByte(f, sel, 1);
  }
  return f;
}

constexpr uint32_t FirstUsed(uint32_t s) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (ChannelByte(s, i) != kSelectorUnused) return ChannelByte(s, i);
  }
  return 0xffffffffu;
}

constexpr int32_t MaskFind(uint32_t m, bool wantKeep, bool fromEnd) {
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t i = fromEnd ? 3 - k : k;
    if ((ChannelByte(m, i) == kMaskKeep) == wantKeep) return static_cast<int32_t>(i);
  }
  return -1;
}

struct DimensionRow {
  const char* name;
  uint32_t coords;
};

constexpr DimensionRow kDimensions[] = {
    {"unknown", PackChannels(1, 1, 1, 0)},     {"1d", PackChannels(1, 0, 0, 0)},
    {"2d", PackChannels(1, 1, 0, 0)},          {"3d", PackChannels(1, 1, 1, 0)},
    {"cubemap", PackChannels(1, 1, 1, 0)},     {"2dmsaa", PackChannels(1, 1, 0, 0)},
    {"4c", PackChannels(1, 1, 1, 1)},          {"buffer", PackChannels(1, 0, 0, 0)},
    {"1darray", PackChannels(1, 0, 1, 0)},     {"2darray", PackChannels(1, 1, 1, 0)},
    {"2darraymsaa", PackChannels(1, 1, 1, 0)}, {"2d_plus_w", PackChannels(1, 1, 0, 1)},
    {"cubemap_plus_w", PackChannels(1, 1, 1, 1)}, {"cubemaparray", PackChannels(1, 1, 1, 0)},
};
constexpr uint32_t kDimensionCount = sizeof(kDimensions) / sizeof(kDimensions[0]);

}  // namespace

uint32_t SwizzleCompose(uint32_t s, uint32_t t) {
  return Bytewise(t, 0, [s](uint32_t, uint32_t sel, uint32_t) { return sel <= 3 ? ChannelByte(s, sel) : sel; });
}

bool IsIdentitySwizzle(uint32_t s) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t sel = ChannelByte(s, i);
    if (sel != kSelectorUnused && sel != i) return false;
  }
  return true;
}

bool IsReplicateSwizzle(uint32_t s) {
  const uint32_t first = FirstUsed(s);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t sel = ChannelByte(s, i);
    if (sel != kSelectorUnused && sel != first) return false;
  }
  return true;
}

int32_t FirstUsedSelector(uint32_t s) {
  const uint32_t first = FirstUsed(s);
  return first == 0xffffffffu ? -1 : static_cast<int32_t>(first);
}

int32_t ReplicatedSelector(uint32_t s) {
  const int32_t first = FirstUsedSelector(s);
  return first >= 0 && IsReplicateSwizzle(s) ? first : -1;
}

int32_t ReplicatedSelector2(uint32_t s) { return ReplicatedSelector(s); }

bool SwizzlesCompatible(uint32_t s, uint32_t t) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t a = ChannelByte(s, i), b = ChannelByte(t, i);
    if (a != kSelectorUnused && b != kSelectorUnused && a != b) return false;
  }
  return true;
}

bool SwizzleCovers(uint32_t s, uint32_t t) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t b = ChannelByte(t, i);
    if (b != kSelectorUnused && b != ChannelByte(s, i)) return false;
  }
  return true;
}

uint32_t SwizzleFillUnused(uint32_t s) {
  const uint32_t first = FirstUsed(s);
  if (first == 0xffffffffu) return s;
  return Bytewise(s, 0, [first](uint32_t, uint32_t a, uint32_t) { return a == kSelectorUnused ? first : a; });
}

uint32_t SwizzleFillFrom(uint32_t s, uint32_t t) {
  return Bytewise(s, t, [](uint32_t, uint32_t a, uint32_t b) { return a == kSelectorUnused ? b : a; });
}

uint32_t SwizzleKeepFlagged(uint32_t s, uint32_t f) {
  return Bytewise(s, f, [](uint32_t, uint32_t a, uint32_t b) { return b == 0 ? kSelectorUnused : a; });
}

uint32_t SwizzlePlaceFirstUsed(uint32_t s, uint32_t count) {
  // count 1 -> w, 2 -> x, 3 -> y
  static constexpr int32_t kPosition[] = {-1, 3, 0, 1};
  if (count < 1 || count > 3) return kSwizzleNone;
  const int32_t first = FirstUsedSelector(s);
  return WithChannelByte(kSwizzleNone, kPosition[count], first < 0 ? 255 : static_cast<uint32_t>(first));
}

uint32_t IdentitySwizzleForMask(uint32_t m) {
  return Bytewise(m, 0, [](uint32_t i, uint32_t a, uint32_t) { return a == kMaskWrite ? i : kSelectorUnused; });
}

uint32_t IdentitySwizzleForUsed(uint32_t s) {
  return Bytewise(s, 0, [](uint32_t i, uint32_t a, uint32_t) { return a != kSelectorUnused ? i : kSelectorUnused; });
}

uint32_t SwizzleUsedPositions(uint32_t s) {
  return Bytewise(s, 0, [](uint32_t, uint32_t a, uint32_t) { return a <= 3 ? 1u : 0u; });
}

uint32_t SwizzleChannelsRead(uint32_t s) { return ChannelsNamed(s); }

uint32_t SwizzleReadMask(uint32_t s) { return FlagsToWriteMask(ChannelsNamed(s)); }

uint32_t SwizzleReadMask2(uint32_t s) { return SwizzleReadMask(s); }

uint32_t SwizzleUsedMask(uint32_t s) {
  return Bytewise(s, 0, [](uint32_t, uint32_t a, uint32_t) { return a != kSelectorUnused ? kMaskWrite : kMaskKeep; });
}

uint32_t SwizzleUsedPositionsMask(uint32_t s) {
  return Bytewise(s, 0, [](uint32_t, uint32_t a, uint32_t) { return a <= 3 ? kMaskWrite : kMaskKeep; });
}

void WriteMaskOverlay(uint32_t& m, uint32_t n) {
  m = Bytewise(m, n, [](uint32_t, uint32_t a, uint32_t b) { return b != kMaskKeep ? b : a; });
}

uint32_t WriteMaskIntersect(uint32_t m, uint32_t n) {
  return Bytewise(m, n, [](uint32_t, uint32_t a, uint32_t b) { return b == kMaskKeep && !IsConstByte(a) ? kMaskKeep : a; });
}

uint32_t WriteMaskUnion(uint32_t m, uint32_t n) {
  return Bytewise(m, n, [](uint32_t, uint32_t a, uint32_t b) { return b == kMaskWrite && !IsConstByte(a) ? kMaskWrite : a; });
}

uint32_t WriteMaskSubtract(uint32_t m, uint32_t n) {
  return Bytewise(m, n, [](uint32_t, uint32_t a, uint32_t b) { return a == b && !IsConstByte(a) ? kMaskKeep : a; });
}

uint32_t WriteMaskRestrict(uint32_t m, uint32_t f) {
  return Bytewise(m, f, [](uint32_t, uint32_t a, uint32_t b) { return b != 0 ? a : kMaskKeep; });
}

uint32_t MaskedChannelSelect(uint32_t m, uint32_t n) {
  return Bytewise(m, n, [](uint32_t, uint32_t a, uint32_t b) { return a == kMaskKeep ? b : 0u; });
}

int32_t WriteMaskSingleChannel(uint32_t m) {
  static constexpr uint32_t kSingles[] = {kWriteX, kWriteY, kWriteZ, kWriteW};
  for (int32_t c = 0; c < 4; ++c) {
    if (m == kSingles[c]) return c;
  }
  return -1;
}

bool IsSingleChannelWriteMask(uint32_t m) { return WriteMaskSingleChannel(m) >= 0; }

int32_t WriteMaskFirstChannel(uint32_t m) { return MaskFind(m, false, false); }
int32_t WriteMaskLastChannel(uint32_t m) { return MaskFind(m, false, true); }
int32_t WriteMaskFirstMasked(uint32_t m) { return MaskFind(m, true, false); }

bool WriteMaskNotXYZW(uint32_t m) {
  return ChannelByte(m, 3) != 0 || (ChannelByte(m, 0) != 0 && ChannelByte(m, 1) != 0 && ChannelByte(m, 2) != 0);
}

uint32_t WrittenChannelFlags(uint32_t m) {
  return Bytewise(m, 0, [](uint32_t, uint32_t a, uint32_t) { return a == kMaskWrite ? 1u : 0u; });
}

uint32_t WrittenOrConstChannelFlags(uint32_t m) {
  return Bytewise(m, 0, [](uint32_t, uint32_t a, uint32_t) { return a != kMaskKeep ? 1u : 0u; });
}

uint32_t FlagsToWriteMask(uint32_t f) {
  return Bytewise(f, 0, [](uint32_t, uint32_t a, uint32_t) { return a != 0 ? kMaskWrite : kMaskKeep; });
}

uint32_t DimensionCoordChannels(uint32_t code) {
  return kDimensions[code < kDimensionCount ? code : 0].coords;
}

const char* DimensionName(uint32_t code) { return code < kDimensionCount ? kDimensions[code].name : nullptr; }

}  // namespace orv::sc
