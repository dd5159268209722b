// The words scripts are written with inside the catalogue's files: short
// mnemonics for the ops, operands, masks and swizzles, the join of shared
// runs, and the rows that tie an IL opcode name and its families to a script.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>

#include "sc/ilreader/il_scripts.h"

namespace orv::sc::script_words {

constexpr int32_t B = kOpBegin, R = kOpRet, N = kOpNew, D0 = kOpD0, S0 = kOpS0, S1 = 12, S2 = 16, S3 = kOpS3,
                  SWZ = kOpSwz, MASK = kOpMask, LITF = kOpLitf, LITI = kOpLiti, LIT4 = kOpLit4, NEG = kOpNeg,
                  ABS = kOpAbs, BIAS = kOpBias;
constexpr int32_t T0 = kOpT0, T1 = kOpT0 + 1, T2 = kOpT0 + 2, T3 = kOpT0 + 3, T4 = kOpT0 + 4, T5 = kOpT0 + 5,
                  T6 = kOpT0 + 6, T7 = kOpT0 + 7, T8 = kOpT0 + 8;
constexpr int32_t F(float f) { return std::bit_cast<int32_t>(f); }
constexpr int32_t W(uint32_t word) { return static_cast<int32_t>(word); }
// Write masks (0 writes a channel) and replicating swizzles.
constexpr int32_t kX = W(0x01010100), kY = W(0x01010001), kZ = W(0x01000101), kWm = W(0x00010101),
                  kXY = W(0x01010000), kZW = W(0x00000101);
constexpr int32_t kRepW = W(0x03030303), kRepZ = W(0x02020202), kRepY = W(0x01010101), kRepX = 0;
// A 64-bit pair in x, y read from x, y.
constexpr int32_t kPairXY = W(0x01000100);
// Angle and logarithm constants as their nearest single-precision values:
// rounding them to six digits instead (3.14159, 0.159155, ...) leaves angle
// reductions off by up to 1e-5 radian, more for large arguments.
constexpr float kPi = 3.14159265358979323846f, kTwoPi = 6.28318530717958647692f,
                kInvTwoPi = 0.15915494309189533577f, kHalfPi = 1.57079632679489661923f,
                kLn2 = 0.69314718055994530942f;

// Scripts that share a run of words are joined from their parts (word
// arrays or earlier joins).
template <class T>
struct ScriptWordCount;
template <std::size_t Count>
struct ScriptWordCount<int32_t[Count]> {
  static constexpr std::size_t value = Count;
};
template <std::size_t Count>
struct ScriptWordCount<std::array<int32_t, Count>> {
  static constexpr std::size_t value = Count;
};
template <class... Parts>
constexpr std::array<int32_t, (ScriptWordCount<std::remove_cv_t<Parts>>::value + ...)> JoinScripts(
    const Parts&... parts) {
  std::array<int32_t, (ScriptWordCount<std::remove_cv_t<Parts>>::value + ...)> out{};
  std::size_t at = 0;
  ((std::copy(std::begin(parts), std::end(parts), out.begin() + static_cast<std::ptrdiff_t>(at)),
    at += ScriptWordCount<std::remove_cv_t<Parts>>::value),
   ...);
  return out;
}
inline constexpr int32_t kScriptBegin[] = {B};
inline constexpr int32_t kScriptEnd[] = {R};

// One instruction per channel: `Dst`.c := Op(`Src`.c).
template <int32_t Op, int32_t Dst, int32_t Src>
inline constexpr int32_t kEachChannel[] = {N, Op, MASK, kX, Dst, SWZ, kRepX, Src, N, Op, MASK, kY, Dst, SWZ, kRepY, Src,
                                           N, Op, MASK, kZ, Dst, SWZ, kRepZ, Src, N, Op, MASK, kWm, Dst, SWZ, kRepW, Src};

// Which families a catalogue row serves.
constexpr uint32_t kKivo = 1, kOndrel = 2, kSoftIl = 4, kHardware = kKivo | kOndrel, kAll = 7;

struct ScriptRow {
  const char* name;
  uint32_t families;
  IlScript script;
};

}  // namespace orv::sc::script_words

namespace orv::sc {

// The numeric expansions' rows (il_scripts_numeric.cpp) and the entries of
// the logarithm groups B-E, which the catalogue merges with its own.
std::span<const script_words::ScriptRow> IlNumericScriptRows();
IlScript IlLogGroupEntry(IlScriptGroup group, uint32_t control);

}  // namespace orv::sc
