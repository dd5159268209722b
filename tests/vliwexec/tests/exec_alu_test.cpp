// ALU semantics of the executor: each opcode the Kivo back end emits on
// edge inputs (-0, denormals, infinities, NaN), output modifiers, the
// four-slot reductions, read-before-write inside a group and PV/PS forwarding.
#include <cmath>
#include <limits>

#include "tests/vliwexec/tests/exec_builder.h"

namespace orv::vliwexec::test {
namespace {

using orv::vliw::kAluCf;

// Registers hold raw 32-bit words, so float inputs and expected results are written as bit
// patterns through F.
const std::uint32_t kInf = F(std::numeric_limits<float>::infinity());
const std::uint32_t kNegInf = F(-std::numeric_limits<float>::infinity());
// Only the sign bit is set. Results are compared as words, so -0 and +0 are different answers:
// CEIL of -0.5 has to give 0x80000000, and a plain 0 fails the row.
const std::uint32_t kNegZero = 0x80000000u;
// The smallest positive denormal. An executor that flushed denormals would turn ADD of this and 0
// into 0 and fail.
const std::uint32_t kDenorm = 0x00000001u;
// The largest finite float, which the RCP_sat and RSQ_sat rows expect for a zero input in place of
// infinity.
const std::uint32_t kFltMax = 0x7f7fffffu;

// One row of the opcode table. The operands are raw words loaded into R0.x, R0.y and R0.z whatever
// the opcode reads; c reaches the operation only when op3 is set.
struct OpCase {
  const char* name;
  // Chooses the name table as well as the encoding: A3 looks the name up among the OP3 opcodes, A
  // among the OP2 ones. A wrong flag gives a "no OP2 named" or "no OP3 named" failure and falls
  // back to opcode 0.
  bool op3;
  std::uint32_t a, b, c;
  // Compared with SameWord, so a NaN here accepts any NaN, while every other value must match bit
  // for bit.
  std::uint32_t expected;
  // A row must name its target when the opcode or its meaning depends on the encoding, as SIN
  // does: pi/2 gives 1 on TovanA, 0.25 gives 1 on UlvanA.
  DisasmTarget target = DisasmTarget::TovanA;
};

// One group: the operation reads R0.x, R0.y, R0.z and writes R1.x.
ExecResult RunOne(const OpCase& k) {
  Builder b(k.target);
  Slot s = k.op3 ? A3(k.name, 1, 0, R(0, 0), R(0, 1), R(0, 2)) : A(k.name, 1, 0, R(0, 0), R(0, 1));
  // The braces nest as clause, group, slots: one group of one slot without literals. The builder
  // marks the group's last slot itself.
  b.Alu(kAluCf, {{{s}}});
  b.End();
  auto env = Lanes(4, [&](std::uint32_t) { return std::vector<LaneGpr>{{0, {k.a, k.b, k.c, 0}}}; });
  return RunBuilt(b, env);
}

TEST(ExecAlu, OpcodeTable) {
  const float pi = 3.14159265f;
  // The integer rows rest on 32-bit wrapping. MULLO_UINT: 0x10000 * 0x10001 is 0x100010000, whose
  // low word is 0x10000. MULHI_UINT: 0x80000000 * 4 is 2^33, whose high word is 2. RCP_UINT of 3
  // is 2^32 / 3 rounded down. The MAX rows depend on operand order: a NaN in the first operand
  // yields the second, and a NaN in the second comes through.
  const OpCase cases[] = {
      {"ADD", false, F(1.5f), F(-0.5f), 0, F(1.0f)},
      {"ADD", false, kInf, kNegInf, 0, kNaN},
      {"ADD", false, kDenorm, 0, 0, kDenorm},  // denormals are kept
      {"ADD", false, kNegZero, kNegZero, 0, kNegZero},
      {"MUL", false, 0, kInf, 0, 0},  // legacy: a zero operand wins
      {"MUL", false, kNaN, 0, 0, 0},
      {"MUL_e", false, 0, kInf, 0, kNaN},
      {"MUL_e", false, F(3.0f), F(-2.0f), 0, F(-6.0f)},
      {"MAX", false, kNaN, F(1.0f), 0, F(1.0f)},
      {"MAX", false, F(1.0f), kNaN, 0, kNaN},
      {"MAX_DX10", false, F(1.0f), kNaN, 0, F(1.0f)},
      {"MIN_DX10", false, kNaN, F(-2.0f), 0, F(-2.0f)},
      {"MIN", false, kNegZero, 0, 0, 0},
      {"SETE", false, kNegZero, 0, 0, F(1.0f)},
      {"SETNE", false, kNaN, kNaN, 0, F(1.0f)},
      {"SETGT", false, F(2.0f), F(1.0f), 0, F(1.0f)},
      {"SETGE", false, kNaN, F(1.0f), 0, 0},
      {"SETGT_DX10", false, F(2.0f), F(1.0f), 0, 0xffffffffu},
      {"SETGE_DX10", false, kNaN, F(1.0f), 0, 0},
      {"SETE_DX10", false, kNegZero, 0, 0, 0xffffffffu},
      {"SETNE_DX10", false, F(1.0f), F(1.0f), 0, 0},
      {"FRACT", false, F(-0.25f), 0, 0, F(0.75f)},
      {"TRUNC", false, F(-1.5f), 0, 0, F(-1.0f)},
      {"CEIL", false, F(-0.5f), 0, 0, kNegZero},
      {"RNDNE", false, F(2.5f), 0, 0, F(2.0f)},
      {"FLOOR", false, F(-0.5f), 0, 0, F(-1.0f)},
      {"MOV", false, kNaN, 0, 0, kNaN},
      {"SETE_INT", false, I(-1), I(-1), 0, 0xffffffffu},
      {"SETGT_INT", false, I(-1), 1, 0, 0},
      {"SETGE_INT", false, 5, 5, 0, 0xffffffffu},
      {"SETNE_INT", false, 5, 5, 0, 0},
      {"SETGT_UINT", false, 0xffffffffu, 1, 0, 0xffffffffu},
      {"SETGE_UINT", false, 0, 1, 0, 0},
      {"ADD_INT", false, 0x7fffffffu, 1, 0, 0x80000000u},
      {"SUB_INT", false, 0, 1, 0, 0xffffffffu},
      {"AND_INT", false, 0xf0f0u, 0xff00u, 0, 0xf000u},
      {"OR_INT", false, 0xf0f0u, 0xff00u, 0, 0xfff0u},
      {"XOR_INT", false, 0xf0f0u, 0xff00u, 0, 0x0ff0u},
      {"NOT_INT", false, 0, 0, 0, 0xffffffffu},
      {"MAX_INT", false, I(-1), 1, 0, 1},
      {"MIN_INT", false, I(-1), 1, 0, I(-1)},
      {"MAX_UINT", false, I(-1), 1, 0, 0xffffffffu},
      {"MIN_UINT", false, I(-1), 1, 0, 1},
      {"CNDE", true, kNegZero, F(1.0f), F(2.0f), F(1.0f)},
      {"CNDGT", true, kNaN, F(1.0f), F(2.0f), F(2.0f)},
      {"CNDGE", true, 0, F(1.0f), F(2.0f), F(1.0f)},
      {"CNDE_INT", true, 0, 7, 9, 7},
      {"CNDGT_INT", true, I(-1), 7, 9, 9},
      {"CNDGE_INT", true, 0, 7, 9, 7},
      {"MULADD", true, 0, kInf, F(1.0f), F(1.0f)},  // legacy product
      {"MULADD_e", true, 0, kInf, F(1.0f), kNaN},
      {"MULADD_e", true, F(2.0f), F(3.0f), F(1.0f), F(7.0f)},
      {"MULADD*2", true, F(2.0f), F(3.0f), F(1.0f), F(14.0f)},
      {"MULADD/2", true, F(2.0f), F(3.0f), F(1.0f), F(3.5f)},
      {"MULADD_e*4", true, F(2.0f), F(3.0f), F(1.0f), F(28.0f)},
      // The transcendental unit.
      {"EXP_e", false, kNegInf, 0, 0, 0},
      {"EXP_e", false, F(3.0f), 0, 0, F(8.0f)},
      {"LOG_e", false, 0, 0, 0, kNegInf},
      {"LOG_sat", false, 0, 0, 0, F(-std::numeric_limits<float>::max())},
      {"LOG_e", false, F(8.0f), 0, 0, F(3.0f)},
      {"LOG_e", false, F(-1.0f), 0, 0, kNaN},
      {"RCP_e", false, kNegZero, 0, 0, kNegInf},
      {"RCP_sat", false, 0, 0, 0, kFltMax},
      {"RCP_FF", false, 0, 0, 0, 0},
      {"RCP_e", false, F(4.0f), 0, 0, F(0.25f)},
      {"RCP_e", false, kInf, 0, 0, 0},
      {"RSQ_e", false, F(-1.0f), 0, 0, kNaN},
      {"RSQ_e", false, F(4.0f), 0, 0, F(0.5f)},
      {"RSQ_sat", false, 0, 0, 0, kFltMax},
      {"SQRT_e", false, kNegZero, 0, 0, kNegZero},
      {"SQRT_e", false, F(9.0f), 0, 0, F(3.0f)},
      {"F_TO_I", false, F(-1.5f), 0, 0, I(-1)},
      {"F_TO_I", false, kNaN, 0, 0, 0},
      {"F_TO_I", false, F(3e9f), 0, 0, 0x7fffffffu},
      {"F_TO_U", false, F(-1.0f), 0, 0, 0},
      {"F_TO_U", false, F(3e9f), 0, 0, 3000000000u},
      {"I_TO_F", false, I(-3), 0, 0, F(-3.0f)},
      {"U_TO_F", false, 0xffffffffu, 0, 0, F(4294967296.0f)},
      {"SIN", false, F(pi / 2), 0, 0, F(1.0f)},  // radians on the Tovan encodings
      {"COS", false, 0, 0, 0, F(1.0f)},
      {"SIN", false, F(0.25f), 0, 0, F(1.0f), DisasmTarget::UlvanA},  // turns on the Ulvan encodings
      {"COS", false, F(0.5f), 0, 0, F(-1.0f), DisasmTarget::UlvanB},
      {"MULLO_INT", false, I(-3), 5, 0, I(-15)},
      {"MULLO_UINT", false, 0x10000u, 0x10001u, 0, 0x10000u},
      {"MULHI_UINT", false, 0x80000000u, 4, 0, 2},
      {"MULHI_INT", false, I(-1), I(-1), 0, 0},
      {"ASHR", false, I(-8), 1, 0, I(-4)},
      {"LSHR", false, 0x80000000u, 31, 0, 1},
      {"LSHL", false, 1, 33, 0, 2},  // the count's low five bits
      {"ASHR", false, I(-8), 2, 0, I(-2), DisasmTarget::UlvanA},  // a vector unit on Ulvan
      {"RCP_UINT", false, 3, 0, 0, 0x55555555u},
      // The operands' low 24 bits, signed; the bits above are not read.
      {"MUL_INT24__Wyran", false, 0x00fffffdu, 5, 0, I(-15), DisasmTarget::Wyran},
      {"MUL_INT24__Wyran", false, 0x7f000003u, 0x00400000u, 0, 0x00c00000u, DisasmTarget::Wyran},
  };
  for (const OpCase& k : cases) {
    const ExecResult r = RunOne(k);
    // A row that does not run ends the whole test here, since its registers mean nothing; a wrong
    // value below is reported and the table goes on.
    ASSERT_TRUE(r.ok) << k.name << ": " << r.error;
    for (std::uint32_t l = 0; l < 4; ++l)
      EXPECT_TRUE(SameWord(k.expected, r.lanes[l].gprs[1][0]))
          << k.name << " (" << std::hex << k.a << ", " << k.b << ", " << k.c << ") gave " << r.lanes[l].gprs[1][0]
          << ", expected " << k.expected;
  }
}

// Source negate and absolute, output modifiers and clamp on a float result.
TEST(ExecAlu, Modifiers) {
  struct Case {
    Src s0;
    // The raw field value, not a factor: 1 doubles (3 to 6) and 3 halves (3 to 1.5).
    std::uint32_t omod;
    // Limits the result to 0..1 after the output modifier. The row with omod 2 expects exactly 1,
    // which clamping 3 to 1 before scaling would not give.
    bool clamp;
    std::uint32_t expected;
  };
  // Neg and Abs only set flags, so their nesting does not set the order of evaluation. For R0.y =
  // -2 with both flags, the absolute value gives 2 and the negation -2; the other order would give
  // +2.
  const Case cases[] = {
      {Neg(R(0, 0)), 0, false, F(-3.0f)},          {Abs(Neg(R(0, 1))), 0, false, F(-2.0f)},  // -|x|: absolute first
      {R(0, 0), 1, false, F(6.0f)},                {R(0, 0), 3, false, F(1.5f)},
      {R(0, 0), 2, true, F(1.0f)},                 {R(0, 1), 0, true, 0},
      {Neg(R(0, 2)), 0, true, 0},  // a clamped NaN gives +0
  };
  for (const Case& k : cases) {
    Builder b;
    Slot s = A("MOV", 1, 0, k.s0);
    s.f.omod = k.omod;
    s.f.clamp = k.clamp;
    b.Alu(kAluCf, {{{s}}});
    b.End();
    const auto r = RunBuilt(b, Lanes(4, [](std::uint32_t) {
                             return std::vector<LaneGpr>{{0, {F(3.0f), F(-2.0f), kNaN, 0}}};
                           }));
    ASSERT_TRUE(r.ok) << r.error;
    // An exact word comparison, so the clamped NaN must be +0 and not -0. Lane 0 is enough because
    // the lanes have equal inputs.
    EXPECT_EQ(r.lanes[0].gprs[1][0], k.expected);
  }
}

// DOT4 (legacy and IEEE), MAX4 and CUBE span the four vector slots; every
// slot gets the reduction's result.
TEST(ExecAlu, Reductions) {
  // Builds and runs one four-slot dot product of R0 and R1 into R2, so both opcodes see the same
  // inputs.
  auto dot = [](const char* name) {
    Builder b;
    b.Alu(kAluCf, {{{A(name, 2, 0, R(0, 0), R(1, 0)), A(name, 2, 1, R(0, 1), R(1, 1)),
                     A(name, 2, 2, R(0, 2), R(1, 2)), A(name, 2, 3, R(0, 3), R(1, 3))}}});
    b.End();
    return RunBuilt(b, Lanes(4, [](std::uint32_t i) {
                      // The products are 3, 8, 0 * infinity and 2i. With the legacy rule the third
                      // is 0 and the sum is 11 + 2i, so 17 in lane 3; with the IEEE rule it is NaN
                      // and so is the sum.
                      return std::vector<LaneGpr>{{0, {F(1.0f), F(2.0f), 0, F(float(i))}},
                                                  {1, {F(3.0f), F(4.0f), kInf, F(2.0f)}}};
                    }));
  };
  const auto legacy = dot("DOT4");
  ASSERT_TRUE(legacy.ok) << legacy.error;
  for (std::uint32_t l = 0; l < 4; ++l)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(legacy.lanes[l].gprs[2][c], F(11.0f + 2.0f * l)) << l;
  const auto ieee = dot("DOT4_e");
  ASSERT_TRUE(ieee.ok) << ieee.error;
  EXPECT_TRUE(SameWord(kNaN, ieee.lanes[0].gprs[2][0]));

  Builder m;
  m.Alu(kAluCf, {{{A("MAX4", 2, 0, R(0, 0)), A("MAX4", 2, 1, R(0, 1)), A("MAX4", 2, 2, R(0, 2)),
                   A("MAX4", 2, 3, R(0, 3))}}});
  m.End();
  // Only y varies by lane: lane 0 has its maximum in z (2), lane 3 in y (3). The checks read
  // channels w and y, away from the slot holding the maximum in lane 0.
  const auto mr = RunBuilt(m, Lanes(4, [](std::uint32_t i) {
                             return std::vector<LaneGpr>{{0, {F(-1.0f), F(float(i)), F(2.0f), F(0.5f)}}};
                           }));
  ASSERT_TRUE(mr.ok) << mr.error;
  EXPECT_EQ(mr.lanes[0].gprs[2][3], F(2.0f));
  EXPECT_EQ(mr.lanes[3].gprs[2][1], F(3.0f));

  // Cube coordinates of (x, y, z) = (0.5, -2, 1): major axis -y.
  Builder c;
  // The slots pass the vector swizzled, first operands z, z, x, y and second operands y, x, z, z.
  // The expected channels below hold for this arrangement only.
  c.Alu(kAluCf, {{{A("CUBE", 2, 0, R(0, 2), R(0, 1)), A("CUBE", 2, 1, R(0, 2), R(0, 0)),
                   A("CUBE", 2, 2, R(0, 0), R(0, 2)), A("CUBE", 2, 3, R(0, 1), R(0, 2))}}});
  c.End();
  const auto cr = RunBuilt(c, Lanes(4, [](std::uint32_t) {
                             return std::vector<LaneGpr>{{0, {F(0.5f), F(-2.0f), F(1.0f), 0}}};
                           }));
  ASSERT_TRUE(cr.ok) << cr.error;
  EXPECT_EQ(cr.lanes[0].gprs[2][0], F(-1.0f));  // t = -z
  EXPECT_EQ(cr.lanes[0].gprs[2][1], F(0.5f));   // s = x
  // The sign of the major axis is kept: 2 * -2.
  EXPECT_EQ(cr.lanes[0].gprs[2][2], F(-4.0f));  // 2 x major axis
  EXPECT_EQ(cr.lanes[0].gprs[2][3], F(3.0f));   // face -y
}

// All slots of a group read before any writes: a swap in one group; the
// next group reads the previous group's vector and scalar results through
// PV and PS.
TEST(ExecAlu, GroupReadsBeforeWritesAndForwarding) {
  Builder b;
  // Four slots fill x, y, z and the trans unit. MUL_e also targets channel x, which the first MOV
  // has taken, so its result goes to PS and leaves PV.x alone. The literal 10 is padded with a 0
  // because literals come in pairs of words.
  b.Alu(kAluCf, {{{A("MOV", 0, 0, R(0, 1)), A("MOV", 0, 1, R(0, 0)), A("ADD", 1, 2, R(0, 0), Lit(0)),
                   A("MUL_e", 1, 0, R(0, 1), R(0, 1))},  // the second MOV to x goes to the trans unit
                  {F(10.0f), 0}},
                 {{A("ADD", 2, 0, Pv(2), Ps()), A("MOV", 2, 1, Pv(0)), A("MOV", 2, 2, Pv(1))}},
                 {{A("MOV", 3, 0, Pv(0))}}});
  b.End();
  const auto r = RunBuilt(b, Lanes(4, [](std::uint32_t i) {
                            return std::vector<LaneGpr>{{0, {F(1.0f + i), F(5.0f), 0, 0}}};
                          }));
  ASSERT_TRUE(r.ok) << r.error;
  for (std::uint32_t l = 0; l < 4; ++l) {
    const float x = 1.0f + l;
    EXPECT_EQ(r.lanes[l].gprs[0][0], F(5.0f));
    // Had the first MOV's write been visible to the second, this would be 5 as well.
    EXPECT_EQ(r.lanes[l].gprs[0][1], F(x));
    // 5 * 5 from the old R0.y; after the swap it would be x * x.
    EXPECT_EQ(r.lanes[l].gprs[1][0], F(25.0f));
    // In lane 0 this is 1 + 10 + 25 = 36.
    EXPECT_EQ(r.lanes[l].gprs[2][0], F(x + 10.0f + 25.0f));  // PV.z + PS
    EXPECT_EQ(r.lanes[l].gprs[2][1], F(5.0f));               // PV.x: the first MOV
    EXPECT_EQ(r.lanes[l].gprs[2][2], F(x));
    // PV.x now means the second group's x result, not the 5 that the first group left there.
    EXPECT_EQ(r.lanes[l].gprs[3][0], r.lanes[l].gprs[2][0]);
  }
}

// PV of a unit the previous group left idle, or PV at a clause's first group,
// is not a value: the run stops naming the slot.
TEST(ExecAlu, StaleForwardingStops) {
  {
    Builder b;
    // Group 0 uses only the x unit, so the PV.y that group 1 reads has no value behind it.
    b.Alu(kAluCf, {{{A("MOV", 1, 0, R(0, 0))}}, {{A("MOV", 2, 0, Pv(1))}}});
    b.End();
    // The last argument skips the disassembly check, leaving the executor's own error as the thing
    // tested. The stage is spelled out only to reach that argument.
    const auto r = RunBuilt(b, Lanes(4, [](std::uint32_t) { return std::vector<LaneGpr>{{0, {}}}; }), 
                            orv::vliw::kStagePixel, false);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("CF 0 ALU: group 1 slot x (MOV): reads PV"), std::string::npos) << r.error;
  }
  {
    Builder b;
    b.Alu(kAluCf, {{{A("MOV", 1, 0, R(0, 0))}}});
    // The previous clause did write x, so the unit was not idle; the clause boundary alone makes
    // this PV invalid.
    b.Alu(kAluCf, {{{A("MOV", 2, 0, Pv(0))}}});
    b.End();
    const auto r = RunBuilt(b, Lanes(4, [](std::uint32_t) { return std::vector<LaneGpr>{{0, {}}}; }),
                            orv::vliw::kStagePixel, false);
    EXPECT_FALSE(r.ok);
    // Group numbers restart in each clause, so the second group run is group 0 of CF 1.
    EXPECT_NE(r.error.find("CF 1 ALU: group 0"), std::string::npos) << r.error;
  }
}

}  // namespace
}  // namespace orv::vliwexec::test
