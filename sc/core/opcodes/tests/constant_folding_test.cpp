/*
 * Checks compile-time evaluation of opcodes through the virtual fold methods of the opcode
 * objects. A fixture builds a compiler with a chip model and an opcode table, and small helpers
 * feed it raw bit patterns and turn a declined fold into a marker value. Tables and single cases
 * cover 32-bit channels, dot products, double precision and boolean encoding. The last test runs
 * every opcode over extreme inputs, mainly to expose undefined behaviour.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::TestParts;
using testing::TrackingClient;

// A fold that really produced these bits would look like a refusal, so no case should expect this
// value as a result.
constexpr uint32_t kNo = 0xdeadbeef;  // "not folded"
constexpr uint32_t PZ = 0x00000000, NZ = 0x80000000, ONE = 0x3f800000, INF = 0x7f800000, NINF = 0xff800000;
// ALL serves two purposes in the cases: the NaN pattern some folds return, and the all-ones "true"
// of the integer-style compares.
constexpr uint32_t QNAN = 0x7fc00000, ALL = 0xffffffff;
uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

// Owns a compiler that is ready to fold. The chip's trigScale is set before the compiler receives
// the parts, and the chip model exists before the opcode table is built.
struct Folding {
  TrackingClient client;
  TestParts parts;
  Compiler* compiler;
  Folding() {
    // About two pi, so sine and cosine sources count in turns: 0.25 becomes a quarter turn, whose
    // sine is 1.
    parts.chip.trigScale = 6.2831855f;
    compiler = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(compiler->RunArmed([&] { compiler->CreateChipModel(6); }), 0);
    compiler->BuildOpcodeTable();
  }
  // The body runs before client and parts are destroyed, so the compiler is cleaned up and deleted
  // while the callbacks and parts it was given still exist.
  ~Folding() {
    compiler->Cleanup(true);
    delete compiler;
  }
  // Sources start at index 1, and index 0 is only a filler. The opcode must have an object,
  // because the lookup result is used without a null check.
  uint32_t Fold(uint32_t opcode, uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    const uint32_t sources[4] = {0, a, b, c};
    uint32_t out = 0;
    return compiler->GetOpcodeInfo(opcode)->FoldComponent(&out, sources, compiler) ? out : kNo;
  }
  // The double-precision fold over sources a and b; false when it declines.
  bool Fold64(uint32_t opcode, double a, double b, uint64_t* out) {
    // All slots start zeroed and the doubles go into the first 8 bytes of slots 1 and 2, so the
    // rest of each slot has a known value.
    Fold64Slot slots[3] = {};
    std::memcpy(slots[1].bytes, &a, 8);
    std::memcpy(slots[2].bytes, &b, 8);
    return compiler->GetOpcodeInfo(opcode)->Fold64(out, slots, compiler, 0);
  }
};

struct Case {
  uint32_t opcode;
  uint32_t a, b, c;
  uint32_t expected;  // kNo: declines
  const char* what;
};

// Some expected values worked out: IrByteAlign joins 0x11223344 and 0x55667788, shifts right by
// one byte and keeps the low word, 0x44556677. IrSad adds the byte difference 0x0a - 0x03 = 7 to
// 5, giving 12. IrU4lerp averages each byte, (2 + 4 + 1) >> 1 = 3 in the lowest and (2 + 4) >> 1 =
// 3 in the others. IrBitMaskUint with 4 and 8 makes four ones shifted up by eight, 0xf00.
// IrMulInt24 reads 0x00ffffff as -1, so doubling it gives -2.
const Case kCases[] = {
    {IrOp::IrAddFloat, QNAN, ONE, 0, ALL, "IrAddFloat NaN + 1"},
    {IrOp::IrAdd, B(1.5f), B(2.25f), 0, B(3.75f), "IrAdd"},
    {IrOp::IrMulFloat, PZ, INF, 0, PZ, "IrMulFloat +0 * inf"},
    {IrOp::IrMulAddFloat, PZ, INF, B(2.0f), B(2.0f), "IrMulAddFloat zero factor"},
    {IrOp::IrMulAddIEEE, B(3e38f), B(10.0f), PZ, kNo, "IrMulAddIEEE overflow declines"},
    {IrOp::IrMulAddIEEE, INF, ONE, PZ, kNo, "IrMulAddIEEE infinite source"},
    {IrOp::IrMulAddIEEE, B(2.0f), B(3.0f), NZ, B(6.0f), "IrMulAddIEEE plain"},
    {IrOp::IrMaxFloat, NZ, PZ, 0, PZ, "IrMaxFloat(-0, +0)"},
    {IrOp::IrMaxFloat, NZ, NZ, 0, NZ, "IrMaxFloat(-0, -0)"},
    {IrOp::IrMaxFloat, QNAN, ONE, 0, ONE, "IrMaxFloat NaN gives b"},
    {IrOp::IrMaxFloat, ONE, QNAN, 0, QNAN, "IrMaxFloat NaN in b gives b"},
    {IrOp::IrMinFloat, PZ, NZ, 0, NZ, "IrMinFloat(+0, -0)"},
    {IrOp::IrMinFloat, PZ, PZ, 0, PZ, "IrMinFloat(+0, +0)"},
    {IrOp::IrMaxDx10, QNAN, ONE, 0, ONE, "IrMaxDx10 NaN a"},
    {IrOp::IrMaxDx10, ONE, QNAN, 0, ONE, "IrMaxDx10 NaN b"},
    {IrOp::IrMinDx10, B(2.0f), B(-1.0f), 0, B(-1.0f), "IrMinDx10"},
    {IrOp::IrMovFloat, QNAN, 0, 0, QNAN, "IrMovFloat bits"},
    {IrOp::IrFractFloat, B(-1.25f), 0, 0, B(0.75f), "IrFractFloat"},
    {IrOp::IrTruncFloat, B(-1.75f), 0, 0, B(-1.0f), "IrTruncFloat"},
    {IrOp::IrExp, PZ, 0, 0, ONE, "IrExp(+0)"},
    {IrOp::IrExp, B(3.0f), 0, 0, B(8.0f), "IrExp(3)"},
    {IrOp::IrLogIEEE, PZ, 0, 0, kNo, "IrLogIEEE(0)"},
    {IrOp::IrLogIEEE, NZ, 0, 0, kNo, "IrLogIEEE(-0)"},
    {IrOp::IrLogClamp, ONE, 0, 0, PZ, "IrLogClamp(1)"},
    {IrOp::IrLogIEEE, INF, 0, 0, INF, "IrLogIEEE(inf)"},
    {IrOp::IrLogClamp, QNAN, 0, 0, ALL, "IrLogClamp(NaN)"},
    {IrOp::IrRecipIEEE, NZ, 0, 0, NINF, "IrRecipIEEE(-0)"},
    {IrOp::IrRecipIEEEAlias, NZ, 0, 0, NINF, "alias IrRecipIEEE(-0)"},
    {IrOp::IrRecipIEEE, PZ, 0, 0, INF, "IrRecipIEEE(+0)"},
    {IrOp::IrRecipClamp, PZ, 0, 0, kNo, "IrRecipClamp(+0)"},
    {IrOp::IrRecipFF, NZ, 0, 0, NINF, "IrRecipFF(-0)"},
    {IrOp::IrRecipSqrtIEEE, ONE, 0, 0, ONE, "IrRecipSqrtIEEE(1)"},
    {IrOp::IrRecipSqrtIEEE, B(4.0f), 0, 0, B(0.5f), "IrRecipSqrtIEEE(4)"},
    {IrOp::IrRecipSqrtClamp, NZ, 0, 0, kNo, "IrRecipSqrtClamp(-0)"},
    {IrOp::IrSqrt, NZ, 0, 0, kNo, "IrSqrt(-0)"},
    {IrOp::IrSqrt, B(-4.0f), 0, 0, kNo, "IrSqrt(-4)"},
    {IrOp::IrSqrt, PZ, 0, 0, PZ, "IrSqrt(+0)"},
    {IrOp::IrSqrt, B(9.0f), 0, 0, B(3.0f), "IrSqrt(9)"},
    {IrOp::IrSqrt, QNAN, 0, 0, ALL, "IrSqrt(NaN)"},
    {IrOp::IrSin, B(0.25f), 0, 0, ONE, "IrSin of a quarter turn"},
    {IrOp::IrSin, B(-0.25f), 0, 0, B(-1.0f), "IrSin of minus a quarter turn"},
    {IrOp::IrSin, NZ, 0, 0, NZ, "IrSin(-0)"},
    {IrOp::IrCos, B(0.5f), 0, 0, B(-1.0f), "IrCos of half a turn"},
    {IrOp::IrCos, NZ, 0, 0, ONE, "IrCos(-0)"},
    {IrOp::IrF2Int, QNAN, 0, 0, 0, "IrF2Int(NaN)"},
    {IrOp::IrF2Int, B(3e9f), 0, 0, 0x7fffffff, "IrF2Int high"},
    {IrOp::IrF2Int, B(-3e9f), 0, 0, 0x80000000, "IrF2Int low"},
    {IrOp::IrF2Int, B(-2.75f), 0, 0, 0xfffffffe, "IrF2Int truncates"},
    {IrOp::IrF2IntRpi, B(2.5f), 0, 0, 3, "IrF2IntRpi"},
    {IrOp::IrF2IntRpi, B(-2.5f), 0, 0, 0xfffffffe, "IrF2IntRpi negative"},
    {IrOp::IrF2IntRpi, QNAN, 0, 0, 0, "IrF2IntRpi NaN"},
    {IrOp::IrF2IntRpi, B(1e10f), 0, 0, 0x7fffffff, "IrF2IntRpi saturates"},
    {IrOp::IrF2IntFloor, B(-1e10f), 0, 0, 0x80000000, "IrF2IntFloor saturates"},
    {IrOp::IrF2IntFloor, B(-0.5f), 0, 0, ALL, "IrF2IntFloor(-0.5)"},
    {IrOp::IrF2UInt, B(4294967296.0f), 0, 0, ALL, "IrF2UInt(2^32)"},
    {IrOp::IrF2UInt, B(-0.5f), 0, 0, 0, "IrF2UInt(-0.5)"},
    {IrOp::IrF2UInt, NZ, 0, 0, 0, "IrF2UInt(-0)"},
    {IrOp::IrF2UInt, B(7.9f), 0, 0, 7, "IrF2UInt(7.9)"},
    {IrOp::IrInt2F, 0xffffffff, 0, 0, B(-1.0f), "IrInt2F"},
    {IrOp::IrUInt2F, 0xffffffff, 0, 0, B(4294967296.0f), "IrUInt2F"},
    {IrOp::IrUnpack2, 0x00ab0000, 0, 0, B(171.0f), "IrUnpack2"},
    {IrOp::IrSubInt, 1, 2, 0, ALL, "IrSubInt wraps"},
    {IrOp::IrMulHiInt, 0xffffffff, 2, 0, ALL, "IrMulHiInt"},
    {IrOp::IrMulHiUInt, 0xffffffff, 2, 0, 1, "IrMulHiUInt"},
    {IrOp::IrMulInt24, 0x00ffffff, 2, 0, 0xfffffffe, "IrMulInt24"},
    {IrOp::IrMulUint24, 0xff000003, 2, 0, 6, "IrMulUint24"},
    {IrOp::IrDivUInt, 5, 0, 0, ALL, "IrDivUInt by 0"},
    {IrOp::IrModUInt, 7, 3, 0, 1, "IrModUInt"},
    {IrOp::IrLshlInt, 1, 33, 0, 2, "IrLshlInt mod 32"},
    {IrOp::IrAshrInt, 0x80000000, 4, 0, 0xf8000000, "IrAshrInt"},
    {IrOp::IrCarryInt, 0xffffffff, 1, 0, 1, "IrCarryInt"},
    {IrOp::IrBorrowInt, 1, 2, 0, 1, "IrBorrowInt"},
    {IrOp::IrFirstbitHighUint, 0, 0, 0, ALL, "IrFirstbitHighUint(0)"},
    {IrOp::IrFirstbitHighInt, 0, 0, 0, ALL, "IrFirstbitHighInt(0)"},
    {IrOp::IrFirstbitHighInt, 1, 0, 0, 31, "IrFirstbitHighInt(1)"},
    {IrOp::IrFirstbitHighInt, ALL, 0, 0, 0, "IrFirstbitHighInt(-1)"},
    {IrOp::IrFirstbitHighInt, 0xfffffff0, 0, 0, 28, "IrFirstbitHighInt negative"},
    {IrOp::IrFirstbitLowInt, 8, 0, 0, 3, "IrFirstbitLowInt"},
    {IrOp::IrBitReverseUint, 1, 0, 0, 0x80000000, "IrBitReverseUint"},
    {IrOp::IrBitMaskUint, 4, 8, 0, 0xf00, "IrBitMaskUint"},
    {IrOp::IrBitExtractInt, 0x00000f00, 8, 4, ALL, "IrBitExtractInt sign"},
    {IrOp::IrBitExtractUint, 0x00000f00, 8, 4, 0xf, "IrBitExtractUint"},
    {IrOp::IrBitExtractUint, 0x80000000, 28, 8, 8, "IrBitExtractUint past the top"},
    {IrOp::IrBitExtractInt, 0x12345678, 0, 0, 0, "IrBitExtractInt width 0"},
    {IrOp::IrByteAlign, 0x11223344, 0x55667788, 1, 0x44556677, "IrByteAlign"},
    {IrOp::IrByteAlign, 1, 2, 4, kNo, "IrByteAlign shift > 3"},
    {IrOp::IrBitAlign, 1, 2, 8, kNo, "IrBitAlign declines"},
    {IrOp::IrU4lerp, 0x02020202, 0x04040404, 0x00000001, 0x03030303, "IrU4lerp"},
    {IrOp::IrSad, 0x00000a00, 0x00000300, 5, 12, "IrSad"},
    {IrOp::IrCndEFloat, NZ, 1, 2, 1, "IrCndEFloat -0 is zero"},
    {IrOp::IrCndEInt, NZ, 1, 2, 2, "IrCndEInt -0 bits are non-zero"},
    {IrOp::IrCndGEFloat, QNAN, 1, 2, 2, "IrCndGEFloat NaN"},
    {IrOp::IrCndGEInt, ALL, 1, 2, 2, "IrCndGEInt"},
    {IrOp::IrSetEFloat, PZ, NZ, 0, ONE, "IrSetEFloat(+0,-0) true"},
    {IrOp::IrSetE, PZ, NZ, 0, 0, "IrSetE(+0,-0) false"},
    {IrOp::IrSetE, ONE, ONE, 0, ALL, "IrSetE equal"},
    {IrOp::IrSetGTFloat, B(2.0f), ONE, 0, ONE, "IrSetGTFloat"},
    {IrOp::IrSetNEFloat, QNAN, ONE, 0, 0, "IrSetNEFloat NaN"},
    {IrOp::IrSetNE_Dx10, QNAN, ONE, 0, ALL, "IrSetNE_Dx10 NaN"},
    {IrOp::IrSetNE, ONE, B(2.0f), 0, ALL, "IrSetNE"},
    {IrOp::IrSetGTUint, ALL, 1, 0, ALL, "IrSetGTUint"},
    {IrOp::IrSetGTInt, ALL, 1, 0, 0, "IrSetGTInt"},
    {IrOp::IrMov, 1, 0, 0, kNo, "IrMov has no fold"},
    {IrOp::IrClass, 1, 0, 0, kNo, "IrClass has no fold"},
};

// One fixture serves all rows, and a mismatch does not stop the loop, so a single run reports
// every failing row by its text.
TEST(ConstantFolding, ComponentTable) {
  Folding f;
  for (const Case& k : kCases) EXPECT_EQ(f.Fold(k.opcode, k.a, k.b, k.c), k.expected) << k.what;
}

// Tests for an all-ones exponent with a non-zero mantissa, since the sign and payload of a
// computed NaN are not fixed. Infinity has a zero mantissa and fails, and so does kNo, so a
// declined fold is not mistaken for NaN.
bool IsNaNBits(uint32_t u) { return (u & 0x7f800000u) == 0x7f800000u && (u & 0x7fffffu) != 0; }

TEST(ConstantFolding, ZeroTimesInfinity) {
  Folding f;
  // The positive zero must win from either side, so both operand orders are tried.
  EXPECT_EQ(f.Fold(18, PZ, INF), PZ);
  EXPECT_EQ(f.Fold(18, INF, PZ), PZ);
  // Only the positive zero is special: -0 and IrMulIEEE multiply by IEEE rules.
  EXPECT_TRUE(IsNaNBits(f.Fold(18, NZ, INF)));
  EXPECT_TRUE(IsNaNBits(f.Fold(173, PZ, INF)));
  // The base-2 logarithm of 8 is 3; the tolerance allows for a library result that is not exact.
  const float log8 = std::bit_cast<float>(f.Fold(57, B(8.0f)));
  EXPECT_NEAR(log8, 3.0f, 1e-6f);
}

TEST(ConstantFolding, MulAddIeeeWritesOverflowButDeclines) {
  Folding f;
  // 3e38 times 10 is 3e39, above the largest single-precision value of about 3.4e38, so the result
  // becomes infinite.
  const uint32_t sources[4] = {0, B(3e38f), B(10.0f), PZ};
  uint32_t out = 0;
  EXPECT_FALSE(f.compiler->GetOpcodeInfo(IrOp::IrMulAddIEEE)->FoldComponent(&out, sources, f.compiler));
  // The output is written even though the fold returned false, so callers must go by the return
  // value and not by a changed output.
  EXPECT_EQ(out, INF);
}

// Bit c of unknownMask marks channel c as not known: 0x8 hides only w. The channel's number is
// still filled in, so a fold that ignored the flag would give a plausible but wrong result.
KnownValue KV(float x, float y, float z, float w, uint8_t unknownMask = 0) {
  KnownValue v{{B(x), B(y), B(z), B(w)}, {}};
  for (int c = 0; c < 4; ++c) v.flags[c] = (unknownMask >> c) & 1;
  return v;
}

TEST(ConstantFolding, DotProducts) {
  Folding f;
  auto dot = [&](uint32_t op, KnownValue a, KnownValue b, KnownValue c) {
    uint32_t out = 0;
    return f.compiler->GetOpcodeInfo(op)->FoldDot(&out, a, b, c, 0) ? out : kNo;
  };
  // The full product sum is 5 + 12 + 21 + 32 = 70, and the first three terms give 38. Only z of c
  // is non-zero, so 5 + 12 + 10 = 27 shows that the two-channel forms take their addend from z.
  const KnownValue a = KV(1, 2, 3, 4), b = KV(5, 6, 7, 8), c = KV(0, 0, 10, 0);
  EXPECT_EQ(dot(IrOp::IrDot4, a, b, c), B(70.0f));
  EXPECT_EQ(dot(IrOp::IrDot3, a, b, c), B(38.0f));
  EXPECT_EQ(dot(IrOp::IrDot4IEEE, a, b, c), B(70.0f));
  EXPECT_EQ(dot(IrOp::IrDot2Add, a, b, c), B(27.0f));
  EXPECT_EQ(dot(IrOp::IrDot2AddIEEE, a, b, c), B(27.0f));
  // An unknown w blocks the four-channel product, while the three-channel one on the next line
  // never needs it and still folds.
  EXPECT_EQ(dot(IrOp::IrDot4, a, KV(5, 6, 7, 8, 0x8), c), kNo);
  EXPECT_EQ(dot(IrOp::IrDot3, a, KV(5, 6, 7, 8, 0x8), c), B(38.0f));
  // Legacy products drop a zero factor even against infinity.
  EXPECT_EQ(dot(IrOp::IrDot4, KV(0, 1, 1, 1), KV(INFINITY, 1, 1, 1), c), B(3.0f));
  // One rounding: 1 + 2^-30 + 2^-30 ... summed exactly before rounding.
  EXPECT_EQ(dot(IrOp::IrDot4IEEE, KV(1, 0x1p-24f, 0x1p-24f, 0), KV(1, 1, 1, 0), c), B(1.0f + 0x1p-23f));
}

TEST(ConstantFolding, DoublePrecision) {
  Folding f;
  // Returns the raw 64 bits, or kNo widened to 64 bits when the fold declines. Opcodes with a
  // 32-bit result leave it in the low half.
  auto fold = [&](uint32_t op, double a, double b = 0) {
    uint64_t out = 0;
    return f.Fold64(op, a, b, &out) ? out : uint64_t{kNo};
  };
  auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
  EXPECT_EQ(fold(IrOp::IrAddFlt64, 1.5, 2.25), bits(3.75));
  EXPECT_EQ(fold(IrOp::IrMulFlt64, -0.0, 1.0), bits(0.0));  // negative zero flushed
  // A NaN loses on either side here, whereas the 32-bit IrMaxFloat returns its second source even
  // when that is NaN.
  EXPECT_EQ(fold(IrOp::IrMaxFlt64, std::nan(""), 2.0), bits(2.0));
  EXPECT_EQ(fold(IrOp::IrMinFlt64, 1.0, std::nan("")), bits(1.0));
  EXPECT_EQ(fold(IrOp::IrSqrt64, -1.0), uint64_t{kNo});
  EXPECT_EQ(fold(IrOp::IrSqrt64, 16.0), bits(4.0));
  EXPECT_EQ(fold(IrOp::IrFlt64ToUInt, 5e9), 0xffffffffu);
  EXPECT_EQ(fold(IrOp::IrFlt64ToUInt, -0.0), 0u);
  EXPECT_EQ(fold(IrOp::IrFlt64ToInt, -3e9), 0x80000000u);
  // Truncates toward zero: -7.9 becomes -7, which is 0xfffffff9.
  EXPECT_EQ(fold(IrOp::IrFlt64ToInt, -7.9), 0xfffffff9u);
  EXPECT_EQ(fold(IrOp::IrFlt64To32, 0.5), B(0.5f));
  // An opcode without a double-precision fold declines instead of returning a value.
  EXPECT_EQ(fold(IrOp::IrAddFloat, 1.0), uint64_t{kNo});
  // The widening opcode reads a single-precision source from the first 4 bytes of slot 1. Bit
  // pattern 1 is the smallest denormal, which the fold must refuse.
  Fold64Slot slots[2] = {};
  const uint32_t denormal = 1;
  std::memcpy(slots[1].bytes, &denormal, 4);
  uint64_t out = 0;
  EXPECT_FALSE(f.compiler->GetOpcodeInfo(IrOp::IrFlt32To64)->Fold64(&out, slots, f.compiler, 0));
}

TEST(ConstantFolding, EncodeBoolPerClass) {
  Folding f;
  // 5 is neither encoding of true, so it shows whether EncodeBool wrote anything. The float
  // compare stores 1.0, the class test all ones, and an opcode that yields no boolean leaves the
  // value alone.
  uint32_t out = 5;
  f.compiler->GetOpcodeInfo(IrOp::IrSetGEFloat)->EncodeBool(&out, true);
  EXPECT_EQ(out, ONE);
  f.compiler->GetOpcodeInfo(IrOp::IrClass64)->EncodeBool(&out, true);
  EXPECT_EQ(out, ALL);
  // Reset, because the previous call left all ones here and an untouched output could not be told
  // apart.
  out = 5;
  f.compiler->GetOpcodeInfo(IrOp::IrAddFloat)->EncodeBool(&out, true);
  EXPECT_EQ(out, 5u);
}

// Every opcode over special bit patterns in every source: nothing may reach
// an undefined conversion or shift (the sanitizers watch), and a folded
// double-precision result stays within its width.
TEST(ConstantFolding, SpecialValuesInEveryOpcode) {
  Folding f;
  // The patterns are read both as floats and as integers. 0x4f000000, 0xcf000000 and 0x4f800000
  // are 2^31, -2^31 and 2^32, the edges of the integer conversions; 0x1f and 0x20 are shift counts
  // of 31 and 32.
  const uint32_t specials[] = {0,          0x80000000, 0x3f800000, 0xbf800000, 0x7f800000, 0xff800000,
                               0x7fc00000, 0xffffffff, 0x00000001, 0x807fffff, 0x4f000000, 0xcf000000,
                               0x4f800000, 0x7f7fffff, 0xff7fffff, 0x0000001f, 0x00000020, 0x7fffffff};
  // 4294967296 is one above the largest unsigned 32-bit value and -2147483649 one below the
  // smallest signed one, so a conversion without a range check would be undefined.
  const double doubles[] = {0.0, -0.0, 1.0, -1.0, 1e300, -1e300, 5e9, -5e9, 4294967296.0, -2147483649.0,
                            std::numeric_limits<double>::infinity(), std::nan(""),
                            std::numeric_limits<double>::denorm_min()};
  for (uint32_t op = 0; op < kOpcodeTableSize; ++op) {
    const OpcodeInfo* info = f.compiler->GetOpcodeInfo(op);
    // Numbers without an opcode object are passed over, which also keeps the unchecked lookup in
    // Fold64 from meeting a null.
    if (!info) continue;
    for (uint32_t a : specials) {
      for (uint32_t b : specials) {
        // The third source is derived from the other two, which varies it without a third loop: 18
        // * 18 = 324 calls per opcode instead of 5832. It is 0 whenever a equals b.
        const uint32_t sources[4] = {0, a, b, b ^ a};
        uint32_t out = 0;
        info->FoldComponent(&out, sources, f.compiler);
      }
    }
    for (double a : doubles) {
      for (double b : doubles) {
        uint64_t out = 0;
        // These three opcodes produce 32-bit results. As out starts at 0, a set bit in the upper
        // half can only come from the fold, for example from sign-extending a negative integer.
        if (f.Fold64(op, a, b, &out) &&
            (op == IrOp::IrFlt64ToInt || op == IrOp::IrFlt64ToUInt || op == IrOp::IrFlt64To32)) {
          EXPECT_EQ(out >> 32, 0u) << op;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc
