// Operand reads and writes: modifiers, selects, relative addressing, write
// modes, shift, saturate, address-register writes and the lane mask.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "driver/runtime/tests/svp_test_exec.h"

namespace orv::svp {
namespace {

using test::TestMachine;

// The two NaNs differ only in their sign bit, which decides the result of the sign modifier and of
// mov_sat: the latter turns the positive one into 1.0 and the negative one into 0.
constexpr uint32_t kNegNan = 0xFFC00000u, kPosNan = 0x7FC00000u, kNegZero = 0x80000000u;

using test::Exec;

void SetBits(TestMachine& m, uint32_t type, uint32_t index, uint32_t c, const uint32_t (&lanes)[4]) {
  for (uint32_t L = 0; L < 4; ++L) m.Lane(type, index, c, L) = lanes[L];
}

// One run checks four edge values: in[L] is the word of r1.x in lane L and out[L] the word
// expected in r0.x.
struct ModifierCase {
  const char* source;
  uint32_t in[4];
  uint32_t out[4];
};

TEST(SvpReadSource, FloatModifiers) {
  // Two rows fix an order. Bias first would turn 2.0 into 1 - (2.0 - 0.5) = -0.5 instead of -1.5,
  // and negate before abs would make both 2.0 and -2.0 come out positive.
  const ModifierCase cases[] = {
      // clamp: -0.0 and every NaN
      {"r1_clamp", {kNegZero, kPosNan, kNegNan, SvpBits(0.25f)}, {0, SvpBits(1.0f), SvpBits(1.0f), SvpBits(0.25f)}},
      // sign: -0.0 gives +0.0, -NaN -1.0, +NaN 1.0
      {"r1_sign", {kNegZero, kNegNan, kPosNan, SvpBits(-3.0f)}, {0, SvpBits(-1.0f), SvpBits(1.0f), SvpBits(-1.0f)}},
      // invert before bias: (1 - x) - 0.5
      {"r1_invert_bias", {SvpBits(0.0f), SvpBits(1.0f), SvpBits(2.0f), SvpBits(0.5f)},
       {SvpBits(0.5f), SvpBits(-0.5f), SvpBits(-1.5f), SvpBits(0.0f)}},
      // times two before sign, abs before negate
      {"r1_x2", {SvpBits(1.5f), SvpBits(-1.0f), 0, 0}, {SvpBits(3.0f), SvpBits(-2.0f), 0, 0}},
      {"r1_abs_neg(xyzw)", {SvpBits(2.0f), SvpBits(-2.0f), 0, kNegNan}, {SvpBits(-2.0f), SvpBits(-2.0f), kNegZero, kNegNan}},
  };
  for (const ModifierCase& c : cases) {
    TestMachine m;
    SetBits(m, kSvpTypeTemp, 1, 0, c.in);
    Exec(m, std::string("mov r0.x, ") + c.source);
    // Words are compared, not floats, since a NaN never equals itself and -0.0 equals 0.0.
    for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 0, L), c.out[L]) << c.source << " lane " << L;
  }
}

TEST(SvpReadSource, SelectsAndIntegerModifiers) {
  TestMachine m;
  m.SetVec(kSvpTypeTemp, 1, 1, 1, 2, 3, 4);
  const uint32_t minInt[4] = {0x80000000u, 5, 0xFFFFFFFBu, 0};
  SetBits(m, kSvpTypeTemp, 2, 0, minInt);
  // x from y, y the constant 0, z the constant 1 (float and integer alike).
  Exec(m, "mov r0.xyz, r1.y01\n"
          "iadd r3.xy, r1.1000, r1.0000\n"
          "iadd r4.x, r2_abs, r2.0000\n"
          "inegate r5.x, r2_abs");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, L), float(L + 1));
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 1, L), 0u);
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 2, L), 0x3F800000u);
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 3, 0, L), 0x3F800000u);
  }
  // Two's complement abs keeps -2^31; negate wraps.
  const uint32_t abs[4] = {0x80000000u, 5, 5, 0};
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 4, 0, L), abs[L]);
    // Abs is applied first, then the wrapping negate: lane 0 gives 0 - 0x80000000 = 0x80000000
    // again, lanes 1 and 2 give 0xFFFFFFFB.
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 5, 0, L), 0u - abs[L]);
  }
}

TEST(SvpReadSource, AddressRelativePerLane) {
  TestMachine m;
  // x holds 100 plus the register number, so a result names the register it came from. Lane 0
  // reads 1 + 2 = r3, lane 1 reads r4, lane 2 asks for r42 and gets 0.0, and lane 3 asks for -9 +
  // 2 = -7 and gets r0.
  for (uint32_t r = 0; r < 16; ++r) m.SetAll(kSvpTypeTemp, r, 0, float(100 + r));
  // Lane 2 points past the temporaries, lane 3 below 0 (taken as 0).
  SetBits(m, kSvpTypeAddress, 0, 0, {1, 2, 40, uint32_t(-9)});
  Exec(m, "mov r0.x, r[a0.x+2]");
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 0), 103.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 1), 104.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 2), 0.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 3), 100.0f);
}

TEST(SvpReadSource, AbsoluteIndexPastTheCountReadsZero) {
  TestMachine m;
  // The 7.0 tells a clamped read from a zero read: r40 must give 0.0, not r15's value. The later
  // write to r40 is clamped and replaces the 7.0 with 9.0.
  m.SetAll(kSvpTypeTemp, 15, 0, 7.0f);
  m.SetAll(kSvpTypeOutput, 0, 0, 9.0f);
  // r40 is past the 16 temporaries; a type without storage reads 0.0 too.
  Exec(m, "mov r1.x, r40\nmov r2.x, o0\nmov r40.x, o0");
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 1, 0, 0), 0.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 0, 0), 9.0f);
  // The write past the count lands in the last temporary, never outside.
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 15, 0, 0), 9.0f);
}

TEST(SvpReadSource, TemporaryRelativeIsClamped) {
  TestMachine m;
  for (uint32_t r = 0; r < 16; ++r) m.SetAll(kSvpTypeTemp, r, 0, float(r));
  for (uint32_t r = 0; r < 16; ++r) m.SetAll(kSvpTypeTemp, r, 1, float(r));
  SetBits(m, kSvpTypeTemp, 1, 2, {3, 3, 3, 3});
  SetBits(m, kSvpTypeTemp, 2, 2, {50, 50, 50, 50});
  // Lane 0 alone holds -5. The check below reads lane 1, whose own offset 0 + 2 would give 2.0
  // from r2; it expects 0.0, so lane 0's offset is applied to lane 1 as well.
  SetBits(m, kSvpTypeTemp, 3, 2, {uint32_t(-5), 0, 0, 0});
  // Offset 3 + 2; a sum past the registers ends at the last one; an offset
  // that leaves the indexed range reads register 0.
  Exec(m, "mov r5.y, r[r1.z+2]\nmov r6.y, r[r2.z+0]\nmov r7.y, r[r3.z+2]");
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 5, 1, 0), 5.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 6, 1, 2), 15.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 7, 1, 1), 0.0f);
}

TEST(SvpWriteResult, SaturateEdges) {
  TestMachine m;
  SetBits(m, kSvpTypeTemp, 1, 0, {kNegZero, SvpBits(-2.0f), kPosNan, kNegNan});
  Exec(m, "mov_sat r0.x, r1");
  // Saturate differs from the clamp source modifier, which turns -0.0 into 0.0 and a negative NaN
  // into 1.0; here -0.0 stays and the negative NaN gives 0.
  const uint32_t expected[4] = {kNegZero, 0, SvpBits(1.0f), 0};
  for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(m.Lane(kSvpTypeTemp, 0, 0, L), expected[L]) << L;
}

TEST(SvpWriteResult, ConstantModesPassShiftButStayShared) {
  TestMachine m;
  Exec(m, "mov_x2 r0.1_0w, r1\nmov r2.1___, r1");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, L), 2.0f);
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 2, L), 0.0f);
    // The x2 of the first mov applies to the written constant (1.0 becomes 2.0) but must not alter
    // the constant itself, or the second mov would write 2.0 too.
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 2, 0, L), 1.0f);
  }
}

TEST(SvpWriteResult, AddressRegisterTakesTheFloor) {
  TestMachine m;
  m.SetVec(kSvpTypeTemp, 1, 0, 2.7f, -0.5f, 3e9f, NAN);
  m.SetVec(kSvpTypeTemp, 2, 0, 2.5f, -0.5f, -1.5f, 0.49f);
  Exec(m, "mov a0.x, r1");
  // 3e9 is above the largest signed 32-bit integer, 2147483647, and gives 0x80000000, as NaN does.
  const uint32_t expected[4] = {2, uint32_t(-1), 0x80000000u, 0x80000000u};
  for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(m.Lane(kSvpTypeAddress, 0, 0, L), expected[L]) << L;
  // mova's round flag adds 0.5 before the floor: halves go up.
  Exec(m, "mova_round a0.x, r2");
  // 2.5 + 0.5 gives 3, -0.5 + 0.5 gives 0, -1.5 + 0.5 gives -1, and 0.49 + 0.5 = 0.99 floors to 0.
  const uint32_t rounded[4] = {3, 0, uint32_t(-1), 0};
  for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(m.Lane(kSvpTypeAddress, 0, 0, L), rounded[L]) << L;
}

TEST(SvpWriteResult, MaskedLaneKeepsRegisterAndBuffer) {
  TestMachine m;
  m.state.masked[1] = 1;
  m.SetAll(kSvpTypeTemp, 0, 0, 5.0f);
  SvpDecodedInst f;
  SvpInitDecodedInst(&f);
  f.destination = SvpMakeWord(kSvpTypeTemp, 0);
  uint32_t lanes[4] = {SvpBits(1.0f), SvpBits(2.0f), SvpBits(3.0f), SvpBits(4.0f)};
  f.control = 1u << 14;  // x2
  // The call scales the caller's buffer in place, so lane 0 reads 2.0 there as well as in r0.
  // Masked lane 1 is neither scaled to 4.0 nor stored.
  svpWriteResult(lanes, 0, m.state, f);
  EXPECT_EQ(SvpFloat(lanes[0]), 2.0f);
  EXPECT_EQ(SvpFloat(lanes[1]), 2.0f);  // untouched
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 0), 2.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 1), 5.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 0, 0, 3), 8.0f);
}

TEST(SvpWriteResult, LoopRelativeDestinationAndSources) {
  TestMachine m;
  for (uint32_t r = 0; r < 16; ++r) m.SetAll(kSvpTypeTemp, r, 0, float(r));
  m.Shared(kSvpTypeLoop, 0, 0) = 3;  // loop register 0's counter
  SvpDecodedInst f;
  SvpInitDecodedInst(&f);
  // No decoder fills f here, so the opcode is put into modes by hand, from bit 10 up.
  f.modes |= il::IlOpcodeByName("mov") << 10;
  f.destination = SvpMakeWord(kSvpTypeTemp, 1);
  f.destRelative = 1;
  f.src[0].reg = SvpMakeWord(kSvpTypeTemp, 14);
  f.src[0].relative = 1;
  f.src[0].relativeRegister = kSvpRelLoopBit;
  uint32_t lanes[4];
  svpReadSource(m.state, f, f.src[0], 0, lanes);
  for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(lanes[L], 0u);  // r17 is past the end
  // With the counter at 3, source r2 becomes r5, and its 5.0 then goes to destination r1 + 3 = r4.
  f.src[0].reg = SvpMakeWord(kSvpTypeTemp, 2);
  svpReadSource(m.state, f, f.src[0], 0, lanes);
  EXPECT_EQ(SvpFloat(lanes[2]), 5.0f);
  svpWriteResult(lanes, 0, m.state, f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 4, 0, 3), 5.0f);
}

TEST(SvpWriteDouble, ModesPickTheComponents) {
  TestMachine m;
  // The value needs bits in both words: 1.0 has a zero low word, which would look the same as a
  // component that was not written.
  const double v = 1.0000001;
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  SetBits(m, kSvpTypeTemp, 1, 0, {uint32_t(bits), uint32_t(bits), uint32_t(bits), uint32_t(bits)});
  const uint32_t hi = uint32_t(bits >> 32);
  SetBits(m, kSvpTypeTemp, 1, 1, {hi, hi, hi, hi});
  // Adding the zero select copies the double bit for bit. Mask x___ puts the pair into z and w and
  // leaves x alone; xy__ puts it into x and y.
  Exec(m, "dadd r2.x___, r1, r1.0000\ndadd r3.xy__, r1, r1.0000");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 2, 0, L), 0u);
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 2, 2, L), uint32_t(bits));
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 2, 3, L), hi);
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 3, 0, L), uint32_t(bits));
    EXPECT_EQ(m.Lane(kSvpTypeTemp, 3, 1, L), hi);
  }
}

TEST(SvpHandlerTable, ShapeAndUnknownOpcodes) {
  EXPECT_EQ(kSvpInterpHandlers[il::IlOpcodeByName("mov")], SvpInterpMov);
  EXPECT_EQ(kSvpInterpHandlers[il::IlOpcodeByName("invariant_move")], SvpInterpMov);
  EXPECT_EQ(kSvpInterpHandlers[il::IlOpcodeByName("cmov")], SvpInterpCmovOp);
  EXPECT_EQ(kSvpInterpHandlers[il::IlOpcodeByName("endmain")], ReturnFiveStub);
  EXPECT_EQ(kSvpInterpHandlers[kSvpOpTexldb], SvpInterpTexldb);
  for (const char* stub : {"func", "case", "default", "call_logicalz", "call_logicalnz", "comment", "dcl_literal"})
    EXPECT_EQ(kSvpInterpHandlers[il::IlOpcodeByName(stub)], Ret0Stub) << stub;
  TestMachine m;
  const uint32_t token = 600;
  // Opcode 600 still yields a handler that can be called; it answers kSvpEnd, and the failure word
  // tells why.
  EXPECT_EQ(SvpInterpHandlerFor(m.state, 600)(m.state, &token), uint32_t{kSvpEnd});
  EXPECT_EQ(m.state.failure, uint32_t{kSvpFailOpcode});
}

}  // namespace
}  // namespace orv::svp
