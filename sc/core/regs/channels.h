// Packing of the per-operand channel words and the pure operations on them:
// a source's swizzle, the result's write mask and channel sets, one byte per
// channel with x in the least significant byte.
#pragma once

#include <cstdint>

namespace orv::sc {

// Swizzle selectors: 0-3 read x-w, 4 reads nothing.
inline constexpr uint32_t kSelectorUnused = 4;
inline constexpr uint32_t kIdentitySwizzle = 0x03020100;
inline constexpr uint32_t kSwizzleNone = 0x04040404;

// Write-mask bytes.
inline constexpr uint32_t kMaskWrite = 0;
inline constexpr uint32_t kMaskKeep = 1;
inline constexpr uint32_t kMaskZero = 2;
inline constexpr uint32_t kMaskOne = 3;
inline constexpr uint32_t kWriteAll = 0;
inline constexpr uint32_t kWriteNone = 0x01010101;
inline constexpr uint32_t kWriteX = 0x01010100;
inline constexpr uint32_t kWriteY = 0x01010001;
inline constexpr uint32_t kWriteZ = 0x01000101;
inline constexpr uint32_t kWriteW = 0x00010101;

constexpr uint32_t ChannelByte(uint32_t word, uint32_t i) { return (word >> (8 * i)) & 0xff; }
constexpr uint32_t WithChannelByte(uint32_t word, uint32_t i, uint32_t b) {
  return (word & ~(0xffu << (8 * i))) | ((b & 0xff) << (8 * i));
}
constexpr uint32_t PackChannels(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  return (x & 0xff) | ((y & 0xff) << 8) | ((z & 0xff) << 16) | ((w & 0xff) << 24);
}

// Swizzles (s, t) and channel sets (f).
uint32_t SwizzleCompose(uint32_t s, uint32_t t);
bool IsIdentitySwizzle(uint32_t s);
bool IsReplicateSwizzle(uint32_t s);
int32_t FirstUsedSelector(uint32_t s);
int32_t ReplicatedSelector(uint32_t s);
int32_t ReplicatedSelector2(uint32_t s);
bool SwizzlesCompatible(uint32_t s, uint32_t t);
bool SwizzleCovers(uint32_t s, uint32_t t);
uint32_t SwizzleFillUnused(uint32_t s);
uint32_t SwizzleFillFrom(uint32_t s, uint32_t t);
uint32_t SwizzleKeepFlagged(uint32_t s, uint32_t f);
uint32_t SwizzlePlaceFirstUsed(uint32_t s, uint32_t count);
uint32_t IdentitySwizzleForMask(uint32_t m);
uint32_t IdentitySwizzleForUsed(uint32_t s);
uint32_t SwizzleUsedPositions(uint32_t s);
uint32_t SwizzleChannelsRead(uint32_t s);
uint32_t SwizzleReadMask(uint32_t s);
uint32_t SwizzleReadMask2(uint32_t s);
uint32_t SwizzleUsedMask(uint32_t s);
uint32_t SwizzleUsedPositionsMask(uint32_t s);

// Write masks (m, n).
void WriteMaskOverlay(uint32_t& m, uint32_t n);
uint32_t WriteMaskIntersect(uint32_t m, uint32_t n);
uint32_t WriteMaskUnion(uint32_t m, uint32_t n);
uint32_t WriteMaskSubtract(uint32_t m, uint32_t n);
uint32_t WriteMaskRestrict(uint32_t m, uint32_t f);
uint32_t MaskedChannelSelect(uint32_t m, uint32_t n);
int32_t WriteMaskSingleChannel(uint32_t m);
bool IsSingleChannelWriteMask(uint32_t m);
int32_t WriteMaskFirstChannel(uint32_t m);
int32_t WriteMaskLastChannel(uint32_t m);
int32_t WriteMaskFirstMasked(uint32_t m);
bool WriteMaskNotXYZW(uint32_t m);
uint32_t WrittenChannelFlags(uint32_t m);
uint32_t WrittenOrConstChannelFlags(uint32_t m);
uint32_t FlagsToWriteMask(uint32_t f);

// Coordinate channels (a channel set) that a fetch of IL resource dimension
// `code` reads; the "unknown" set for codes outside 0..13.
uint32_t DimensionCoordChannels(uint32_t code);
// The IL name of a dimension code, null outside 0..13.
const char* DimensionName(uint32_t code);

}  // namespace orv::sc
