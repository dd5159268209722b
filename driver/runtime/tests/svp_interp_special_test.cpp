// Transcendental and special-function handlers, and the texture load.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/runtime/tests/svp_test_exec.h"

namespace orv::svp {
namespace {

using test::TestMachine;

// Runs one instruction that must write r0.x, in a new machine so that no earlier case shows
// through, and returns the raw word of lane 0; a literal is the same in each lane, so one lane is
// enough.
uint32_t SpecialResult(const std::string& instruction, const std::string& literal, bool constantBuffer) {
  TestMachine m;
  // The flag has to be in the layout before the run. It changes log of a negative number: -8.0
  // gives log2(8) = 3.0 without it and NaN with it.
  if (constantBuffer) m.layout.flags |= kSvpFlagConstantBuffer;
  test::Exec(m, "dcl_literal l0, " + literal + "\n" + instruction);
  return m.Lane(kSvpTypeTemp, 0, 0, 0);
}

struct SpecialCase {
  const char* instruction;
  const char* literal;
  bool constantBuffer;
  uint32_t expected;
};

TEST(SvpSpecial, ScalarAndVectorResults) {
  // The round_nearest rows follow one rule: take the floor, and add 1 if that is odd. So 3.1 gives
  // 3, then 4; 2.9 gives 2; -0.5 gives -1, then 0. The scalar sqrt answers NaN for 0.0, where
  // sqrt_vec keeps the zero and its sign. pow of -2.0 and 2.0 is 0, not 4.0.
  const SpecialCase cases[] = {
      {"sqrt r0.x, l0.x", "0, 0, 0, 0", false, 0x7FC00000},
      {"sqrt_vec r0.x, l0.x", "0, 0, 0, 0", false, 0},
      {"sqrt_vec r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0x80000000},
      {"log_zeroop(fltmax) r0.x, l0.x", "0, 0, 0, 0", false, 0xFF7FFFFF},
      {"ln_zeroop(zero) r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0x80000000},
      {"ln r0.x, l0.x", "0xBF800000, 0, 0, 0", false, 0x7FC00000},
      {"log r0.x, l0.x", "0xC1000000, 0, 0, 0", false, 0x40400000},
      {"log r0.x, l0.x", "0xC1000000, 0, 0, 0", true, 0x7FC00000},
      {"log r0.x, l0.x", "0x7F800000, 0, 0, 0", true, 0x7FC00000},
      {"pow r0.x, l0.x, l0.y", "0xC0000000, 0x40000000, 0, 0", false, 0},
      {"pow r0.x, l0.x, l0.y", "0x40000000, 0x40400000, 0, 0", false, 0x41000000},
      {"rcp_zeroop(infinity) r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0x7F800000},
      {"rsq_zeroop(zero) r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0},
      {"rsq_vec r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0xFF800000},
      {"rsq_vec r0.x, l0.x", "0xC0800000, 0, 0, 0", false, 0x7FC00000},
      {"round_nearest r0.x, l0.x", "0x40200000, 0, 0, 0", false, 0x40000000},   // 2.5 -> 2
      {"round_nearest r0.x, l0.x", "0x40466666, 0, 0, 0", false, 0x40800000},   // 3.1 -> 4
      {"round_nearest r0.x, l0.x", "0x4039999A, 0, 0, 0", false, 0x40000000},   // 2.9 -> 2
      {"round_nearest r0.x, l0.x", "0xBFC00000, 0, 0, 0", false, 0xC0000000},   // -1.5 -> -2
      {"round_nearest r0.x, l0.x", "0xBF000000, 0, 0, 0", false, 0},            // -0.5 -> 0
      {"round_z r0.x, l0.x", "0xBF000000, 0, 0, 0", false, 0x80000000},
      {"round_z r0.x, l0.x", "0x80000000, 0, 0, 0", false, 0},
      {"exp r0.x, l0.x", "0x40400000, 0, 0, 0", false, 0x41000000},
      {"pireduce r0.x, l0.x", "0, 0, 0, 0", false, 0},
      {"logp r0.x, l0.x", "0x41200000, 0, 0, 0", false, 0x40400000},           // floor(log2 10)
      {"expp r0.x, l0.x", "0x40300000, 0, 0, 0", false, 0x40800000},           // 2^floor(2.75)
  };
  for (const SpecialCase& c : cases)
    EXPECT_EQ(SpecialResult(c.instruction, c.literal, c.constantBuffer), c.expected)
        << c.instruction << " on " << c.literal << (c.constantBuffer ? " (constant buffer)" : "");
}

TEST(SvpSpecial, ScalarTakesTheWSelectForEveryComponent) {
  TestMachine m;
  m.SetVec(kSvpTypeTemp, 1, 2, 4.0f, 16.0f, 0.25f, 1.0f);
  // The .z swizzle puts z into the w select too, so 4.0 gives 0.5; reading the register's own w
  // would use this -5.0 instead.
  m.SetAll(kSvpTypeTemp, 1, 3, -5.0f);
  // sincos writes the cosine to x and the sine to y only; the 7.0 in z and w must survive.
  m.SetAll(kSvpTypeTemp, 2, 2, 7.0f);
  m.SetAll(kSvpTypeTemp, 2, 3, 7.0f);
  test::Exec(m, "rsq r0, r1.z\nsincos r2, r1.z");
  const float rsq[4] = {0.5f, 0.25f, 2.0f, 1.0f};
  for (uint32_t L = 0; L < 4; ++L)
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, c, L), rsq[L]) << c << " " << L;
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 0, 0), float(std::cos(4.0)));
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 1, 0), float(std::sin(4.0)));
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 2, 0), 7.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 3, 0), 7.0f);
}

TEST(SvpSpecial, LitBoundsTheExponent) {
  TestMachine m;
  // Each lane tries one edge: lane 0 an exponent over 128, lane 1 a negative x, which zeroes y and
  // z, lane 2 a zero y, which zeroes z, and lane 3 the exponent 128 itself.
  m.SetVec(kSvpTypeTemp, 1, 0, 1.0f, -1.0f, 1.0f, 1.0f);
  m.SetVec(kSvpTypeTemp, 1, 1, 0.5f, 0.5f, 0.0f, 0.5f);
  m.SetVec(kSvpTypeTemp, 1, 3, 200.0f, 2.0f, 2.0f, 128.0f);
  test::Exec(m, "lit r0, r1");
  // w = 200 computes as w = 128: about 0.5^128.
  EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 2, 0), m.Lane(kSvpTypeTemp, 0, 2, 3));
  // 2^-128 is below the smallest normal float, so the handler must keep denormals; without the
  // bound, 0.5^200 would underflow to 0.0. The tolerance 1e-44 is about seven of the smallest
  // denormal steps.
  EXPECT_NEAR(m.LaneF(kSvpTypeTemp, 0, 2, 0), std::ldexp(1.0f, -128), 1e-44);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 1, 1), 0.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 2, 1), 0.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 2, 2), 0.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 1), 1.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 3, 1), 1.0f);
}

TEST(SvpSpecial, TextureLoadWithoutCallbacksAnswersTheDefault) {
  TestMachine m;
  // The 9.0 makes the written 0.0 visible, since a new machine's registers already hold 0.0.
  m.SetAll(kSvpTypeTemp, 0, 0, 9.0f);
  const uint32_t tokens[] = {kSvpOpTexldb | 3u << 16, il::IlOperandToken(kSvpTypeTemp, 0), il::IlOperandToken(kSvpTypeTemp, 1),
                             il::IlOpcodeByName("endmain")};
  const test::TestProgram p = test::BuildProgram({std::begin(tokens), std::end(tokens)});
  // The load takes three words and endmain one. Were the length wrong, an operand word would be
  // walked as an instruction.
  ASSERT_EQ(p.lengths.size(), 2u);
  test::Run(m, p);
  const float expected[4] = {0, 0, 0, 1};
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, c, 1), expected[c]);
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

// Components that the instruction's mask leaves out are expected as 0, the value a new machine
// starts with.
struct VectorCase {
  const char* lines;
  float expected[4];  // r0's x, y, z, w in lane 0
};

// Handlers whose components come from different formulas, on literals.
TEST(SvpSpecial, ComponentFormulas) {
  const char* kLiterals =
      "dcl_literal l0, 0x3E800000, 0x40800000, 0x41000000, 0x41100000\n"  // 0.25, 4, 8, 9
      "dcl_literal l1, 0x40400000, 0x40800000, 0, 0x41100000\n"           // 3, 4, 0, 9
      "dcl_literal l2, 0x3F800000, 0xBF800000, 0, 0\n"                    // 1, -1, 0, 0
      "dcl_literal l3, 0, 0x3F800000, 0, 0x40000000\n"                    // 0, 1, 0, 2
      "dcl_literal l4, 0x40300000, 0x41200000, 0, 0\n";                   // 2.75, 10
  // lrp gives 0.25 * 4 + 0.75 * 8 = 7. nrm takes its length from x, y and z alone (5), while dist
  // and len add w as well. reflect has dot -1, so it gives l2 + 2 * l3 = (1, 1, 0, 4);
  // reflect_normalize first scales l2 by |l3|^2 = 5, and (5, -5, 0, 0) + (0, 2, 0, 4) = (5, -3, 0,
  // 4).
  const VectorCase cases[] = {
      {"lrp r0, l0.x, l0.y, l0.z", {7, 7, 7, 7}},
      {"dst r0, l1, l3", {1, 4, 0, 2}},
      {"nrm r0.xy__, l1", {0.6f, 0.8f, 0, 0}},
      {"dist r0.x, l1, l3", {float(std::sqrt(9.0 + 9.0 + 49.0)), 0, 0, 0}},
      {"len r0.x, l1", {float(std::sqrt(9.0 + 16.0 + 81.0)), 0, 0, 0}},
      {"faceforward r0, l2, l3, l1", {3, 4, 0, 9}},     // dot -1: source 2 as it is
      {"faceforward r0, l3, l3, l1", {-3, -4, -0.0f, -9}},  // dot 5: negated
      {"reflect r0, l2, l3", {1, 1, 0, 4}},
      {"reflect_normalize r0, l2, l3", {5, -3, 0, 4}},  // a scaled by |b|^2
      {"expp r0, l4.x", {4, 0.75f, float(std::pow(2.0, 2.75)), 1}},
      {"logp r0, l4.y", {3, 1.25f, float(std::log(10.0) * double(1.442695f)), 1}},
      {"exn r0.x, l2.x", {2.7182817f, 0, 0, 0}},
      {"frc r0.x, l2.y", {0, 0, 0, 0}},
      {"clamp r0, l0, l2.y, l2.x", {0.25f, 1, 1, 1}},
  };
  for (const VectorCase& c : cases) {
    TestMachine m;
    test::Exec(m, std::string(kLiterals) + c.lines);
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(m.LaneF(kSvpTypeTemp, 0, k, 0), c.expected[k]) << c.lines << " component " << k;
    }
  }
}

}  // namespace
}  // namespace orv::svp
