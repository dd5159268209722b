// Pixel-format packing: one colour (R, G, B, A as four 32-bit words) into the
// packed word or words of a surface format, the small-float converter the
// half, 11-bit and 10-bit fields use, and the per-format code and element
// size the allocation operations read.
//
// The routines are stateless and never clamp: a value wider than its field
// spills into the fields above it, as the formats define. Every conversion is
// defined for every input bit pattern (NaN, infinities, products past 64
// bits contribute 0), and no routine touches the rounding mode.
#pragma once

#include <array>
#include <cstdint>

namespace orv::formats {

// ---- Small floats -----------------------------------------------------------
// Fourteen words; the converter reads the mantissa and exponent bits, the
// sign and mantissa masks, the smallest exponent, the overflow threshold, the
// smallest normal, the rebias addend and the mantissa shift.
struct SmallFloatFormat {
  uint32_t totalBits;
  uint32_t mantissaBits;
  uint32_t exponentBits;
  uint32_t exponentBias;
  uint32_t signMask;  // 0: no sign bit, negative inputs give 0
  uint32_t mantissaMask;
  uint32_t exponentMask;
  int32_t largestExponent;
  int32_t largestExponentRepeated;
  int32_t smallestExponent;
  uint32_t overflowThreshold;  // bits of the largest finite value as a float
  uint32_t smallestNormal;     // bits of 2^-14
  uint32_t rebiasAddend;       // -112 << 23
  uint32_t mantissaShift;      // 23 - mantissa bits
};
static_assert(sizeof(SmallFloatFormat) == 14 * 4);

inline constexpr SmallFloatFormat kHalfFormat = {16, 10, 5, 15, 0x8000, 0x3ff, 0x7c00, 15, 15, -14,
                                                 0x477fe000, 0x38800000, 0xc8000000, 13};
inline constexpr SmallFloatFormat kFloat11Format = {11, 6, 5, 0, 0, 0x3f, 0x7c0, 15, 15, -14,
                                                    0x477e0000, 0x38800000, 0xc8000000, 17};
inline constexpr SmallFloatFormat kFloat10Format = {10, 5, 5, 0, 0, 0x1f, 0x3e0, 15, 15, -14,
                                                    0x477c0000, 0x38800000, 0xc8000000, 18};

// The small float of a float's bit pattern, in the low bits of the result:
// truncated toward zero, saturated at the largest finite value (infinities
// and NaNs too), denormals kept, below them a zero of the input's sign.
uint32_t FloatToSmallFloat(uint32_t floatBits, const SmallFloatFormat& format);

// ---- Pack routines ----------------------------------------------------------
inline constexpr uint32_t kSurfaceFormatCount = 174;

// rgba: the four components (floats or integers as the format reads them);
// out: the one to four words the format's rule names (no others are written).
using PixelPackFn = void (*)(const uint32_t* rgba, uint32_t* out);

struct SurfaceFormat {
  uint32_t code;          // format code; four-character codes have the first character low
  uint32_t elementBytes;  // bytes per element (per block for compressed formats)
};

// Null where a format has no pack routine (the block-compressed ones among others).
extern const std::array<PixelPackFn, kSurfaceFormatCount> kPixelPackTable;
// How many distinct routines the table holds.
extern const uint32_t kPixelPackRoutineCount;

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

inline constexpr SurfaceFormat kDxt1 = {FourCC("DXT1"), 8};
inline constexpr SurfaceFormat kDxt2 = {FourCC("DXT2"), 16};
inline constexpr SurfaceFormat kDxt4 = {FourCC("DXT4"), 16};
inline constexpr SurfaceFormat kDxt5 = {FourCC("DXT5"), 16};

// Code and element size by surface-format number.
inline constexpr std::array<SurfaceFormat, kSurfaceFormatCount> kSurfaceFormatTable = {{
    {50, 1},   {81, 2},   {111, 2},  {114, 4},  {50, 1},   {81, 2},   {111, 2},  {114, 4},  // 0-7
    {28, 1},   {81, 2},   {111, 2},  {114, 4},  {51, 2},   {34, 4},   {112, 4},  {115, 8},  // 8-15
    {27, 1},   {23, 2},   {30, 2},   {24, 2},   {22, 4},   {35, 4},   {36, 8},   {113, 8},  // 16-23
    {116, 16}, {26, 2},   {25, 2},   {32, 4},   {35, 4},   {36, 8},   {113, 8},  {116, 16}, // 24-31
    {26, 2},   {25, 2},   {21, 4},   {35, 4},   {36, 8},   {113, 8},  {116, 16}, {26, 2},   // 32-39
    {25, 2},   {32, 4},   {35, 4},   {36, 8},   {113, 8},  {116, 16}, {116, 16}, {60, 2},   // 40-47
    kDxt1,     kDxt2,     kDxt4,     {32, 4},   {32, 4},   {80, 2},   {80, 2},   {76, 4},   // 48-55
    {76, 4},   {74, 4},   {74, 4},   {115, 8},  {71, 4},   {65, 4},   {81, 2},   {64, 4},   // 56-63
    {110, 8},  {34, 4},   {112, 4},  {115, 8},  {26, 2},   {25, 2},   {21, 4},   {35, 4},   // 64-71
    {36, 8},   {113, 8},  {116, 16}, kDxt1,     {35, 4},   {50, 1},   {51, 2},   {114, 4},  // 72-79
    {115, 8},  {116, 16}, {114, 4},  {115, 8},  {51, 2},   {32, 4},   {21, 4},   {21, 4},   // 80-87
    {36, 8},   {36, 8},   {116, 16}, {116, 16}, {36, 8},   {36, 8},   {116, 16}, {116, 16}, // 88-95
    {50, 1},   {81, 2},   {111, 2},  {114, 4},  {50, 1},   {50, 1},   {51, 2},   {51, 2},   // 96-103
    {111, 2},  {111, 2},  {112, 4},  {112, 4},  {116, 16}, {116, 16}, {114, 4},  {114, 4},  // 104-111
    {114, 4},  {115, 8},  {36, 8},   {36, 8},   {81, 2},   {81, 2},   {81, 2},   {34, 4},   // 112-119
    {32, 4},   {32, 4},   {28, 1},   {50, 1},   {50, 1},   {51, 2},   {116, 16}, {116, 16}, // 120-127
    {114, 4},  {114, 4},  {114, 4},  {115, 8},  {36, 8},   {36, 8},   {81, 2},   {81, 2},   // 128-135
    {81, 2},   {34, 4},   {32, 4},   {32, 4},   {28, 1},   {50, 1},   {50, 1},   {51, 2},   // 136-143
    kDxt5,     kDxt5,     kDxt5,     {50, 1},   {111, 2},  {50, 1},   {111, 2},  {28, 1},   // 144-151
    {111, 2},  {51, 2},   {112, 4},  {50, 1},   {111, 2},  {51, 2},   {112, 4},  {32, 4},   // 152-159
    {113, 8},  {32, 4},   {113, 8},  {35, 4},   {50, 12},  {50, 12},  {50, 12},  {32, 4},   // 160-167
    {32, 4},   kDxt1,     kDxt1,     kDxt2,     kDxt4,     kDxt5,                           // 168-173
}};

}  // namespace orv::formats
