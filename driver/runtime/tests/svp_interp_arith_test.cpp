// Arithmetic, compare, integer, conversion and double handlers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "driver/runtime/tests/svp_test_exec.h"

namespace orv::svp {
namespace {

using test::TestMachine;

using test::Exec;

// One instruction on literal operands: lane 0 of r0's component x.
uint32_t Scalar(const std::string& instruction, const std::string& literal, bool constantBuffer = false) {
  // A fresh machine for each call keeps results and flags of one case out of the next. The mode
  // flag has to be set before Exec runs the program.
  TestMachine m;
  if (constantBuffer) m.layout.flags |= kSvpFlagConstantBuffer;
  Exec(m, "dcl_literal l0, " + literal + "\n" + instruction);
  return m.Lane(kSvpTypeTemp, 0, 0, 0);
}

// One instruction with its literal register. Expected values are raw bits, so one table can hold
// float, integer and mask results and can tell NaN patterns and signed zeros apart.
struct ScalarCase {
  const char* instruction;
  const char* literal;
  bool constantBuffer;
  uint32_t expected;
};

// Operand order matters for max and min: with a NaN in a and 1.0 in b the result is 1.0, but with
// the NaN in b it is the NaN, unless constant-buffer mode is on. That mode also turns 0 / 0 into a
// NaN where the zero-operation value would otherwise apply.
TEST(SvpArith, ScalarResults) {
  // Shift counts are taken modulo 32, so 33 shifts by 1. ishl puts a set sign bit back: 0x80000001
  // << 1 is 2 and becomes 0x80000002, while a clear sign bit may still be set by the shift.
  // 0x3F800800 is 1 + 2^-12; its square is 1 + 2^-11 + 2^-24, so mad leaves 2^-11 + 2^-24 =
  // 0x3A000400. dp2 first rounds the square to 1 + 2^-11, then subtracts 1 + 2^-12 and leaves
  // 2^-12 = 0x39800000.
  const ScalarCase cases[] = {
      // max and min take b on a NaN, the other operand in constant-buffer mode
      {"max r0.x, l0.x, l0.y", "0x7FC00000, 0x3F800000, 0, 0", false, 0x3F800000},
      {"max r0.x, l0.y, l0.x", "0x7FC00000, 0x3F800000, 0, 0", false, 0x7FC00000},
      {"max r0.x, l0.y, l0.x", "0x7FC00000, 0x3F800000, 0, 0", true, 0x3F800000},
      {"min r0.x, l0.x, l0.y", "0x7FC00000, 0x3F800000, 0, 0", false, 0x3F800000},
      {"min r0.x, l0.y, l0.x", "0x7FC00000, 0x3F800000, 0, 0", true, 0x3F800000},
      // division by a zero of either sign: the zero-operation value, positive
      {"div_zeroop(fltmax) r0.x, l0.x, l0.y", "0x40A00000, 0x80000000, 0, 0", false, 0x7F7FFFFF},
      {"div_zeroop(infinity) r0.x, l0.x, l0.y", "0xC0A00000, 0x00000000, 0, 0", false, 0x7F800000},
      {"div_zeroop(zero) r0.x, l0.x, l0.y", "0x00000000, 0x00000000, 0, 0", true, 0x7FC00000},
      // conversions out of range
      {"ftoi r0.x, l0.x", "0x4F32D05E, 0, 0, 0", false, 0x80000000},
      {"ftoi r0.x, l0.x", "0x7F800000, 0, 0, 0", false, 0x7FFFFFFF},
      {"ftoi r0.x, l0.x", "0x7FC00000, 0, 0, 0", false, 0},
      {"ftou r0.x, l0.x", "0x4F32D05E, 0, 0, 0", false, 3000000000u},
      {"ftou r0.x, l0.x", "0xBF800000, 0, 0, 0", false, 0},
      {"ftou r0.x, l0.x", "0x4F800000, 0, 0, 0", false, 0},
      {"itof r0.x, l0.x", "0xFFFFFFFE, 0, 0, 0", false, 0xC0000000},
      {"utof r0.x, l0.x", "0xFFFFFFFF, 0, 0, 0", false, 0x4F800000},
      // unsigned division by zero, shifts keeping the sign bit
      {"udiv r0.x, l0.x, l0.y", "7, 0, 0, 0", false, 0xFFFFFFFF},
      {"umod r0.x, l0.x, l0.y", "7, 0, 0, 0", false, 0xFFFFFFFF},
      {"ishl r0.x, l0.x, l0.y", "0x80000001, 1, 0, 0", false, 0x80000002},
      {"ishl r0.x, l0.x, l0.y", "0x40000000, 33, 0, 0", false, 0x80000000},
      {"ishr r0.x, l0.x, l0.y", "0x80000000, 4, 0, 0", false, 0xF8000000},
      {"ushr r0.x, l0.x, l0.y", "0x80000000, 4, 0, 0", false, 0x08000000},
      {"imul_high r0.x, l0.x, l0.y", "0xFFFFFFFF, 2, 0, 0", false, 0xFFFFFFFF},
      {"umul_high r0.x, l0.x, l0.y", "0xFFFFFFFF, 2, 0, 0", false, 1},
      {"imax r0.x, l0.x, l0.y", "0xFFFFFFFF, 2, 0, 0", false, 2},
      {"umax r0.x, l0.x, l0.y", "0xFFFFFFFF, 2, 0, 0", false, 0xFFFFFFFF},
      {"ilt r0.x, l0.x, l0.y", "0xFFFFFFFF, 2, 0, 0", false, 0xFFFFFFFF},
      {"ult r0.x, l0.x, l0.y", "0xFFFFFFFF, 2, 0, 0", false, 0},
      {"ne r0.x, l0.x, l0.x", "0x7FC00000, 0, 0, 0", false, 0xFFFFFFFF},
      // mad rounds once: (1 + 2^-12)^2 - 1 keeps its 2^-24 term
      {"mad r0.x, l0.x, l0.x, l0.y", "0x3F800800, 0xBF800000, 0, 0", false, 0x3A000400},
      // dp rounds each partial sum: the 2^-24 term of the first product is lost
      {"dp2 r0.x, l0.xx, l0.xy", "0x3F800800, 0xBF800000, 0, 0", false, 0x39800000},
      {"sgn r0.x, l0.x", "0xFFC00000, 0, 0, 0", false, 0xBF800000},
      {"sgn r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0},
      {"clamp r0.x, l0.x, l0.y, l0.z", "0x7FC00000, 0, 0x3F800000, 0", false, 0x7FC00000},
      {"mod r0.x, l0.x, l0.y", "0xC0A00000, 0x40400000, 0, 0", false, 0xC0000000},
  };
  for (const ScalarCase& c : cases)
    EXPECT_EQ(Scalar(c.instruction, c.literal, c.constantBuffer), c.expected)
        << c.instruction << " on " << c.literal << (c.constantBuffer ? " (constant buffer)" : "");
}

TEST(SvpArith, NoRelationWritesNothing) {
  for (const char* line : {"cmp_relop(lt)_cmpval(0.0) r0, l0, l0, l0", "set_relop(lt) r0, l0, l0"}) {
    // The program is assembled and run in two steps, where the other tests use Exec, because its
    // token has to be changed in between.
    test::TestProgram p = test::VertexProgram("dcl_literal l0, 1, 2, 3, 4\n" + std::string(line));
    // Offset 0 belongs to the dcl_literal line, so offset 1 is the compare under test. The
    // reference makes the change in place.
    uint32_t& token = p.tokens[p.offsets[1]];
    // The relation sits in bits 16 to 18; they are cleared and set to 6, which selects none of the
    // comparisons.
    token = (token & ~(7u << 16)) | 6u << 16;
    TestMachine m;
    // The 9.0 in w is the mark: a set on equal operands with lt would have written 0.0 over it.
    m.SetAll(kSvpTypeTemp, 0, 3, 9.0f);
    test::Run(m, p);
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 3, 2), 9.0f) << line;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 2), 0.0f) << line;
  }
}

TEST(SvpArith, ShiftCountIsLaneZeroOfTheXSelect) {
  TestMachine m;
  m.SetVec(kSvpTypeTemp, 1, 0, 1, 1, 1, 1);
  for (uint32_t L = 0; L < 4; ++L) m.Lane(kSvpTypeTemp, 1, 0, L) = 1;
  // The count register differs by lane, 1 to 4. Had each lane used its own count, lane 3 would
  // give 1 << 4 = 16; the expected 2 in all lanes shows that lane 0's count serves them all, for y
  // as well as x.
  for (uint32_t L = 0; L < 4; ++L) m.Lane(kSvpTypeTemp, 2, 2, L) = L + 1;
  Exec(m, "ishl r0.xy, r1.xx, r2.z");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 0, L), 2u);
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 1, L), 2u);
  }
}

// Matrix rows sit in consecutive registers, r4 = (40, 41, 42, 43) and r5 = (50, 51, 52, 53), and
// the vector is (1, 2, 3). The -7.0 marks components that the instructions must leave alone.
TEST(SvpArith, VectorShapes) {
  TestMachine m;
  for (uint32_t r = 4; r < 8; ++r)
    for (uint32_t c = 0; c < 4; ++c) m.SetAll(kSvpTypeTemp, r, c, float(r * 10 + c));
  m.SetAll(kSvpTypeTemp, 1, 0, 1.0f);
  m.SetAll(kSvpTypeTemp, 1, 1, 2.0f);
  m.SetAll(kSvpTypeTemp, 1, 2, 3.0f);
  m.SetAll(kSvpTypeTemp, 0, 2, -7.0f);
  m.SetAll(kSvpTypeTemp, 0, 3, -7.0f);
  m.SetAll(kSvpTypeTemp, 2, 3, -7.0f);
  // Two rows of three terms: x and y only.
  Exec(m, "mmul_matrix(3x2) r0, r1, r4\ncrs r2, r1, r4");
  // Row one gives 40 + 82 + 126 = 248 and row two 50 + 102 + 156 = 308. All terms are small
  // integers, exact in float, so strict equality holds whatever the order of summing.
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 1), 40.0f + 2 * 41 + 3 * 42);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 1, 1), 50.0f + 2 * 51 + 3 * 52);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 2, 1), -7.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 3, 1), -7.0f);
  // crs: (2*42 - 3*41, 3*40 - 1*42, 1*41 - 2*40), w kept.
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 0, 0), -39.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 1, 0), 78.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 2, 0), -39.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 3, 0), -7.0f);
}

TEST(SvpArith, CmovKeepsTheOldValueOnNegativeZero) {
  TestMachine m;
  // One condition per lane. The test is a float comparison with zero: -0.0 counts as false
  // although its bits are not zero, and NaN counts as true. On false, cmov keeps the destination's
  // 9.0 and cmov_logical takes 8.0 from its last source.
  m.SetVec(kSvpTypeTemp, 1, 0, -0.0f, NAN, 0.0f, 2.0f);
  m.SetAll(kSvpTypeTemp, 2, 0, 5.0f);
  m.SetAll(kSvpTypeTemp, 0, 0, 9.0f);
  m.SetAll(kSvpTypeTemp, 3, 0, 8.0f);
  Exec(m, "cmov r0.x, r1, r2\ncmov_logical r4.x, r1, r2, r3");
  const float expectedOld[4] = {9, 5, 9, 5};
  const float expectedAlt[4] = {8, 5, 8, 5};
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, L), expectedOld[L]) << L;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 4, 0, L), expectedAlt[L]) << L;
  }
}

uint64_t DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// A double spans two components, the low word in x and the high word in y, with the same value in
// all four lanes.
void SetDouble(TestMachine& m, uint32_t reg, double d) {
  const uint64_t b = DoubleBits(d);
  for (uint32_t L = 0; L < 4; ++L) {
    m.Lane(kSvpTypeTemp, reg, 0, L) = uint32_t(b);
    m.Lane(kSvpTypeTemp, reg, 1, L) = uint32_t(b >> 32);
  }
}

TEST(SvpArith, DoublePrecision) {
  TestMachine m;
  SetDouble(m, 1, 0.0);
  SetDouble(m, 2, 2.5);
  SetDouble(m, 3, -1.75);
  for (uint32_t L = 0; L < 4; ++L) m.Lane(kSvpTypeTemp, 4, 0, L) = 5;
  // Marks r6.y, the component next to the one the compare writes.
  m.SetAll(kSvpTypeTemp, 6, 1, 9.0f);
  Exec(m, "dfrexp r0, r1\n"
          "dldexp r5, r1, r4\n"
          "dge r6.xy, r2, r3\n"
          "dfrac r7.xy, r3\n"
          "dmul r8.xy, r2, r3");
  // dfrexp puts the exponent in y and the fraction in z and w. For 0.0 the exponent field is 0,
  // and 0 - 1022 gives -1022 with a fraction of 0.5, not the zero pair that C's frexp returns.
  EXPECT_EQ(int32_t(m.Lane(kSvpTypeTemp, 0, 1, 0)), -1022);
  EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 3, 0), 0x3FE00000u);  // 0.5's high word
  EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 0, 0), 0u);
  // The 5 goes straight into the exponent field, which starts at bit 20 of the high word, even
  // though the input is 0.0.
  EXPECT_EQ(m.Lane(kSvpTypeTemp, 5, 1, 0), 5u << 20);
  EXPECT_EQ(m.Lane(kSvpTypeTemp, 6, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 6, 1, 0), 9.0f);  // compares write x only
  // Reassembles a double from lane 3, where the checks above read lane 0, so both ends of the lane
  // range are covered.
  auto lanesDouble = [&](uint32_t reg) {
    const uint64_t b = uint64_t(m.Lane(kSvpTypeTemp, reg, 1, 3)) << 32 | m.Lane(kSvpTypeTemp, reg, 0, 3);
    double d;
    std::memcpy(&d, &b, 8);
    return d;
  };
  // The fraction keeps the sign: -1.75 gives -0.75, where subtracting the floor would give 0.25.
  EXPECT_EQ(lanesDouble(7), -0.75);
  EXPECT_EQ(lanesDouble(8), -4.375);
}

}  // namespace
}  // namespace orv::svp
