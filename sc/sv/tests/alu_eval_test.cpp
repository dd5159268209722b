// The constant evaluator on the hardware's documented cases: entry and
// modifiers, integer and compare operations, the float rules and the
// transcendental special cases, and what it must decline.
#include <gtest/gtest.h>

#include "sc/sv/alu_eval_tables.h"
#include "sc/sv/tests/alu_eval_fixture.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// Raw IEEE 754 single-precision bits, because the evaluator takes and returns registers as
// integers. Comparing bits also lets a test tell -0 from +0 and one NaN from another, which a
// float comparison cannot do.
constexpr uint32_t kOne = 0x3F800000u, kTwo = 0x40000000u, kThree = 0x40400000u, kNegZero = 0x80000000u;
// The two NaNs differ in bit 22: set means quiet, clear means signalling. Or-ing 0x400000 into
// kSNan therefore gives the quieted value that some rows below expect.
constexpr uint32_t kQNan = 0x7FC00000u, kSNan = 0x7F800001u, kInf = 0x7F800000u;

// Gives access to the fields that exist on vector ALU instructions: output shift, clamp, round
// mode and denormal mode. The result is dereferenced without a check, so pass only vector ALU
// instructions.
SCInstVectorAlu* V(SCInst* inst) { return inst->AsVectorAlu(); }

TEST(AluEvalEntry, SourceModifiersAndRewrites) {
  EvalFixture f;
  // v_sub_f32 1 - 1 is +0 in nearest-even: evaluated as an add with source 1 negated.
  EXPECT_EQ(f.Low(O::v_sub_f32, {{kOne}, {kOne}}), 0u);
  // The "rev" forms take their operands swapped. These three rows compute 3 - 1 = 2, 5 - 1 = 4 and
  // 1 << 4 = 16; evaluated unswapped, the shift would give 4 << 1 = 8.
  EXPECT_EQ(f.Low(O::v_subrev_f32, {{kOne}, {kThree}}), kTwo);
  EXPECT_EQ(f.Low(O::v_subrev_i32, {{1}, {5}}), 4u);
  EXPECT_EQ(f.Low(O::v_lshlrev_b32, {{4}, {1}}), 16u);
  // The absolute value is applied before the negation. With both set, -2 becomes 2 and then -2;
  // the opposite order would give +2, so the first row pins the order.
  const struct {
    bool neg, abs;
    uint32_t expect;
  } mods[] = {{true, true, Bits(-2.0f)}, {false, true, Bits(2.0f)}, {true, false, Bits(2.0f)}};
  for (const auto& m : mods) {
    SCInst* inst = f.Make(O::v_mov_b32, {{Bits(-2.0f)}});
    inst->SetSrcNeg(0, m.neg);
    inst->SetSrcAbs(0, m.abs);
    auto r = f.Eval(inst);
    // A declined evaluation has to end the test here, since the next line dereferences the result.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->low, m.expect) << m.neg << m.abs;
  }
  // A 64-bit source takes its sign from the high word.
  SCInst* d = f.Make(O::v_add_f64, {W(Bits(1.0)), W(Bits(2.0))});
  // 1 + -(2) is -1. Flipping the top bit of the low word instead would leave the sum close to 3.
  d->SetSrcNeg(1, true);
  EXPECT_EQ(f.Eval(d)->Value64(), Bits(-1.0));
}

TEST(AluEvalEntry, OutputModifierAndClamp) {
  EvalFixture f;
  SCInst* inst = f.Make(O::v_mov_b32, {{kThree}});
  // The output shift is a power-of-two exponent applied to the result: 1 doubles 3.0 to 6.0 and -1
  // halves it to 1.5.
  V(inst)->outputShift = 1;
  // IEEE mode on (the default): no output modifier.
  EXPECT_EQ(f.Eval(inst)->low, kThree);
  // The option is set on the fixture's context and is not reset, so everything below in this test
  // also runs outside IEEE mode. The same instruction is evaluated again and must give a new
  // result, so the option has to be read on each evaluation.
  SetOption(f.C(), Option::UseNonIeeeOps);
  EXPECT_EQ(f.Eval(inst)->low, Bits(6.0f));
  V(inst)->outputShift = -1;
  EXPECT_EQ(f.Eval(inst)->low, Bits(1.5f));
  // Denormal results kept: no output modifier either.
  V(inst)->denormMode = kEvalKeepDenormInputs | kEvalKeepDenormResults;
  EXPECT_EQ(f.Eval(inst)->low, kThree);

  // Clamping limits the result to [0, 1]. NaN becomes 0 and -0 becomes +0, neither of which a
  // plain pair of comparisons gives: both compare false for NaN, and -0 is not less than 0.
  const struct {
    uint32_t in, out;
  } clamps[] = {{kQNan, 0}, {kNegZero, 0}, {Bits(1.5f), kOne}, {Bits(0.25f), Bits(0.25f)}, {Bits(-3.0f), 0},
                {kInf, kOne}};
  for (const auto& c : clamps) {
    SCInst* m = f.Make(O::v_mov_b32, {{c.in}});
    V(m)->clamp = 1;
    EXPECT_EQ(f.Eval(m)->low, c.out) << std::hex << c.in;
  }
  // The f16 clamp works on half-precision bits.
  SCInst* h = f.Make(O::v_cvt_f16_f32, {{Bits(3.0f)}});
  // 3.0 is 0x4200 in half precision and clamps to 0x3C00, which is 1.0. Read as a 32-bit float,
  // 0x4200 would be a tiny positive denormal, already within [0, 1], and the limit of 1 would
  // never apply.
  V(h)->clamp = 1;
  EXPECT_EQ(f.Eval(h)->low, 0x3C00u);
}

TEST(AluEvalEntry, Declines) {
  EvalFixture f;
  // A scalar instruction with three sources, unlisted and input-less opcodes.
  EXPECT_FALSE(f.Low(O::v_cubeid_f32, {{kOne}, {kOne}, {kOne}}));
  EXPECT_FALSE(f.Low(O::v_readlane_b32, {{1}, {0}}));
  // These opcodes change one bit of their destination and keep the rest, so the result depends on
  // the destination's old value, which the sources do not supply.
  for (O op : {O::s_bitset0_b32, O::s_bitset1_b32, O::s_bitset0_b64, O::s_bitset1_b64})
    EXPECT_FALSE(f.Low(op, {{3}})) << kSCOpcodeRows[OpNum(op)].mnemonic;
  // The carry forms and the div_fmas forms read a condition bit, and the mbcnt forms depend on
  // which lane is executing. Constant sources alone do not settle the result, so the evaluator
  // must decline even with every source known.
  for (O op : {O::v_addc_u32, O::v_subb_u32, O::v_subbrev_u32, O::v_div_fmas_f32, O::v_div_fmas_f64,
               O::v_mbcnt_lo_u32_b32, O::v_mbcnt_hi_u32_b32})
    EXPECT_FALSE(f.Low(op, {{1}, {2}, {0}})) << kSCOpcodeRows[OpNum(op)].mnemonic;
  // The scalar carry forms read their carry-in from SCC, which is not among the two sources given
  // here.
  for (O op : {O::s_addc_u32, O::s_subb_u32}) EXPECT_FALSE(f.Low(op, {{1}, {2}}));
  // Non-ALU instructions.
  EXPECT_FALSE(f.ev.Evaluate(f.New(O::s_endpgm)));
}

TEST(AluEvalEntry, RegisterSourcesReadTheirConstantRecord) {
  EvalFixture f;
  SCInst* def = f.Def(SCOperandKind::VirtualVector);
  // The register operand itself is the key into the fixture's value map, so the operand used as a
  // source must be the same object that the record is stored under.
  SCOperand* reg = def->GetDstOperand(0);
  SCInst* add = f.New(O::v_add_i32);
  add->SetSrcOperand(0, reg, f.C());
  // Adding 1 makes each expected value the selected component plus 1, which shows that the
  // register value really went through the addition.
  add->SetSrcImmed(1, 1, f.C());
  // No record: declined.
  EXPECT_FALSE(f.ev.Evaluate(add));
  f.values[reg] = SCConstValue{{10, 20, 30, 40}, true};
  // The source offset is in bytes and picks one dword of the record: offset 4 selects 20 and
  // yields 21. Offset 16 lies past the four components and offset 2 is not dword aligned, so both
  // are declined.
  const struct {
    uint16_t offset;
    std::optional<uint32_t> expect;
  } parts[] = {{0, 11}, {4, 21}, {8, 31}, {12, 41}, {16, std::nullopt}, {2, std::nullopt}};
  for (const auto& p : parts) {
    add->SetSrcOffset(0, p.offset);
    auto r = f.Eval(add);
    EXPECT_EQ(r ? std::optional<uint32_t>(r->low) : std::nullopt, p.expect) << p.offset;
  }
  // The components stay in place and just the flag is cleared, so this shows that the flag decides
  // and not the presence of a record. The offset must go back to 0 because the loop left it at 2,
  // which is declined for its own reason.
  f.values[reg].isConstant = false;
  add->SetSrcOffset(0, 0);
  EXPECT_FALSE(f.ev.Evaluate(add));
}

TEST(AluEvalInteger, VectorTableCases) {
  EvalFixture f;
  // An empty expectation means the evaluator must decline. Bit fields that run past bit 31 use the
  // bits that are left: offset 28, width 8 on 0xABCDEF12 gives 0xA, and the signed form extends
  // from bit 31. Shift counts wrap at 32, so 35 shifts by 3. v_cndmask_b32 takes its lane mask
  // first here and folds when the mask is all ones or all zeros; a mixed mask selects different
  // values in different lanes and has no single result.
  const struct {
    O op;
    std::initializer_list<Src> srcs;
    std::optional<uint32_t> expect;
  } cases[] = {
      {O::v_bfe_u32, {{0xABCDEF12u}, {28}, {8}}, 0xAu},
      {O::v_bfe_u32, {{0xABCDEF12u}, {4}, {0}}, 0u},
      {O::v_bfe_u32, {{0xABCDEF12u}, {4}, {8}}, 0xF1u},
      {O::v_bfe_i32, {{0x00000080u}, {0}, {8}}, 0xFFFFFF80u},
      {O::v_bfe_i32, {{0x80000000u}, {28}, {8}}, 0xFFFFFFF8u},
      {O::v_ffbh_i32, {{1}}, 30u + 1},
      {O::v_ffbh_i32, {{0x80000000u}}, 1u},
      {O::v_ffbh_i32, {{0}}, 0xFFFFFFFFu},
      {O::v_ffbh_i32, {{0xFFFFFFFFu}}, 0xFFFFFFFFu},
      {O::v_ffbh_u32, {{0}}, 0xFFFFFFFFu},
      {O::v_ffbh_u32, {{0x00010000u}}, 15u},
      {O::v_ffbl_b32, {{0x00010000u}}, 16u},
      {O::v_cndmask_b32, {W(~0ull), {7}, {9}}, 9u},
      {O::v_cndmask_b32, {W(0), {7}, {9}}, 7u},
      {O::v_cndmask_b32, {W(0xFFFFFFFF00000000ull), {7}, {9}}, std::nullopt},
      {O::v_ashr_i32, {{0x80000000u}, {35}}, 0xF0000000u},
      {O::v_ashrrev_i32, {{4}, {0x80000000u}}, 0xF8000000u},
      {O::v_alignbit_b32, {{0x12345678u}, {0x9ABCDEF0u}, {8}}, 0x789ABCDEu},
      {O::v_alignbyte_b32, {{0x12345678u}, {0x9ABCDEF0u}, {1}}, 0x789ABCDEu},
      {O::v_bfm_b32, {{4}, {8}}, 0xF00u},
      {O::v_bfm_b32, {{0}, {8}}, 0u},
      {O::v_bfi_b32, {{0xFF00FF00u}, {0x12345678u}, {0x9ABCDEF0u}}, 0x12BC56F0u},
      {O::v_mul_hi_i32, {{0xFFFFFFFFu}, {0xFFFFFFFFu}}, 0u},
      {O::v_mul_hi_u32, {{0xFFFFFFFFu}, {0xFFFFFFFFu}}, 0xFFFFFFFEu},
      {O::v_mul_i32_i24, {{0x00FFFFFFu}, {2}}, 0xFFFFFFFEu},
      {O::v_mul_hi_u32_u24, {{0x00FFFFFFu}, {0x00FFFFFFu}}, 0xFFFFu},
      {O::v_med3_i32, {{0xFFFFFFFFu}, {5}, {2}}, 2u},
      {O::v_med3_u32, {{0xFFFFFFFFu}, {5}, {2}}, 5u},
      {O::v_sad_u8, {{0x01020304u}, {0x04030201u}, {100}}, 108u},
      {O::v_msad_u8, {{0x01020304u}, {0x04000201u}, {0}}, 7u},
      {O::v_lerp_u8, {{0x01020304u}, {0x01020304u}, {0x01000100u}}, 0x01020304u},
      {O::v_bcnt_u32_b32, {{0xF0F0F0F0u}, {3}}, 19u},
  };
  // In the byte rows, v_sad_u8 sums 3 + 1 + 1 + 3 and adds 100 to reach 108. v_msad_u8 skips the
  // byte whose source 1 value is 0, so it totals 3 + 1 + 3 = 7 and not 9. The 24-bit multiply
  // sign-extends 0x00FFFFFF to -1, giving -2.
  for (const auto& c : cases) EXPECT_EQ(f.Low(c.op, c.srcs), c.expect) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
  // v_add_i32 carry out, v_sub_i32 borrow.
  auto add = f.Eval(f.Make(O::v_add_i32, {{0xFFFFFFFFu}, {2}}));
  EXPECT_EQ(add->low, 1u);
  EXPECT_EQ(add->cond, 1);
  auto sub = f.Eval(f.Make(O::v_sub_i32, {{1}, {2}}));
  EXPECT_EQ(sub->low, 0xFFFFFFFFu);
  EXPECT_EQ(sub->cond, 1);
  EXPECT_EQ(f.Wide(O::v_lshl_b64, {W(1), {63}}), 1ull << 63);
  // A 64-bit shift count wraps at 64, so 68 shifts by 4 and copies the sign bit into the four
  // vacated places.
  EXPECT_EQ(f.Wide(O::v_ashr_i64, {W(1ull << 63), {68}}), 0xF800000000000000ull);
  // Four byte-wise sums are taken with the 64-bit source moved along by 0, 1, 2 and 3 bytes, each
  // added to its own 16-bit accumulator. The differences are 0, 4, 7 and 9; with an accumulator of
  // 1 they become 1, 5, 8 and 0xA, lowest lane first.
  EXPECT_EQ(f.Wide(O::v_qsad_u8, {W(0x0000000001020304ull), {0x01020304u}, W(0x0001000100010001ull)}),
            0x000A000800050001ull);
}

TEST(AluEvalInteger, ScalarTableCases) {
  EvalFixture f;
  // SCC means different things by opcode. s_add_i32 reports signed overflow, so 0xFFFFFFFF + 1
  // gives 0 although it carries out, unlike v_add_i32. Min and max report that source 0 was
  // chosen; the bit operations that write SCC report a nonzero result. The scalar bit-field
  // extracts pack the offset in the low bits and the width from bit 16, so (8 << 16) | 24 takes
  // the top byte.
  const struct {
    O op;
    std::initializer_list<Src> srcs;
    uint32_t expect;
    int scc;  // -1: not written
  } cases[] = {
      {O::s_add_i32, {{0x7FFFFFFFu}, {1}}, 0x80000000u, 1},
      {O::s_add_i32, {{0xFFFFFFFFu}, {1}}, 0u, 0},
      {O::s_bfe_i32, {{0x80}, {8u << 16}}, 0xFFFFFF80u, 1},
      {O::s_bfe_i32, {{0x80}, {0}}, 0u, 0},
      {O::s_bfe_u32, {{0xABCD0000u}, {(8u << 16) | 24}}, 0xABu, 1},
      {O::s_brev_b32, {{1}}, 0x80000000u, -1},
      {O::s_wqm_b32, {{0x110}}, 0xFF0u, 1},
      {O::s_bcnt0_i32_b32, {{0xFFFFFFFFu}}, 0u, 0},
      {O::s_ff0_i32_b32, {{0xFFFFFFFFu}}, 0xFFFFFFFFu, -1},
      {O::s_ff1_i32_b32, {{0x100}}, 8u, -1},
      {O::s_flbit_i32_b32, {{0}}, 0xFFFFFFFFu, -1},
      {O::s_flbit_i32, {{0xFFFF0000u}}, 16u, -1},
      {O::s_sext_i32_i8, {{0x80}}, 0xFFFFFF80u, -1},
      {O::s_min_i32, {{0xFFFFFFFFu}, {1}}, 0xFFFFFFFFu, 1},
      {O::s_max_u32, {{0xFFFFFFFFu}, {1}}, 0xFFFFFFFFu, 1},
      {O::s_andn2_b32, {{0xFF}, {0x0F}}, 0xF0u, 1},
      {O::s_lshl_b32, {{1}, {33}}, 2u, 1},
      {O::s_bfm_b32, {{4}, {4}}, 0xF0u, -1},
  };
  for (const auto& c : cases) {
    // 7 is a marker no opcode produces. The evaluator's result object outlives a call, so an
    // opcode that does not write SCC must leave the 7 in place; clearing the condition on entry
    // would break the rows marked -1.
    f.ev.result.cond = 7;
    auto r = f.Eval(f.Make(c.op, c.srcs));
    ASSERT_TRUE(r) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
    EXPECT_EQ(r->low, c.expect) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
    EXPECT_EQ(r->cond, c.scc < 0 ? 7 : c.scc) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
  }
  EXPECT_EQ(f.Wide(O::s_brev_b64, {W(1)}), 1ull << 63);
  // Offset 60 with width 8 leaves four bits, 0x8, which are sign-extended from bit 63.
  EXPECT_EQ(f.Wide(O::s_bfe_i64, {W(0x8000000000000000ull), {(8u << 16) | 60}}), 0xFFFFFFFFFFFFFFF8ull);
  EXPECT_EQ(f.Wide(O::s_bfm_b64, {{40}, {4}}), ((1ull << 40) - 1) << 4);
}

TEST(AluEvalCompare, ConditionsAndDeclines) {
  EvalFixture f;
  // Scalar and vector compares keep their condition in different classes, so the cast follows
  // IsScalar(). The casts are unchecked: pass compare opcodes only. An empty return means
  // declined, which is distinct from a compare that evaluates to 0.
  auto cmp = [&](O op, int cond, std::initializer_list<Src> srcs) -> std::optional<int> {
    SCInst* inst = f.Make(op, srcs);
    if (inst->IsScalar()) static_cast<SCInstScalarOpc*>(inst)->condition = cond;
    else static_cast<SCInstVectorOpc*>(inst)->condition = cond;
    auto r = f.Eval(inst);
    if (!r) return std::nullopt;
    return r->cond;
  };
  using C = SCCondition;
  // With a NaN operand the ordered conditions Gt and Lg are false, while the negated ones Ngt, Neq
  // and Nlg are true. Ngt therefore cannot be folded into "less or equal". Integer compares have
  // no unordered case and decline Ngt; Lg is accepted for the scalar integer compare but declined
  // for the vector one.
  const struct {
    O op;
    C cond;
    std::initializer_list<Src> srcs;
    std::optional<int> expect;
  } cases[] = {
      {O::v_cmp_f32, C::Ngt, {{kQNan}, {kOne}}, 1},
      {O::v_cmp_f32, C::Gt, {{kQNan}, {kOne}}, 0},
      {O::v_cmp_f32, C::Neq, {{kQNan}, {kQNan}}, 1},
      {O::v_cmp_f32, C::Lg, {{kQNan}, {kOne}}, 0},
      {O::v_cmp_f32, C::Eq, {{kNegZero}, {0}}, 1},
      {O::v_cmp_f32, C::Lt, {{Bits(-2.0f)}, {Bits(-1.0f)}}, 1},
      {O::v_cmp_f64, C::Nlg, {W(Bits(1.0)), W(0x7FF8000000000000ull)}, 1},
      {O::v_cmp_f64, C::Ge, {W(Bits(-1.0)), W(Bits(-1.0))}, 1},
      {O::v_cmp_u32, C::Lt, {{0xFFFFFFFFu}, {1}}, 0},
      {O::v_cmp_i32, C::Lt, {{0xFFFFFFFFu}, {1}}, 1},
      {O::v_cmp_i64, C::Gt, {W(1), W(~0ull)}, 1},
      {O::v_cmp_u64, C::Gt, {W(1), W(~0ull)}, 0},
      {O::v_cmp_i32, C::Lg, {{1}, {2}}, std::nullopt},
      {O::v_cmp_i32, C::Ngt, {{1}, {2}}, std::nullopt},
      {O::s_cmp_i32, C::Lt, {{0xFFFFFFFFu}, {1}}, 1},
      {O::s_cmp_u32, C::Lt, {{0xFFFFFFFFu}, {1}}, 0},
      {O::s_cmp_u32, C::Lg, {{3}, {4}}, 1},
      {O::s_cmp_u32, C::Ngt, {{3}, {4}}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cmp(c.op, static_cast<int>(c.cond), c.srcs), c.expect)
        << kSCOpcodeRows[OpNum(c.op)].mnemonic << " " << static_cast<int>(c.cond);
  // These check for an empty optional, so a compare that evaluated to 0 would still fail the test.
  EXPECT_FALSE(cmp(O::v_cmp_f32, 13, {{kOne}, {kOne}}));
  EXPECT_FALSE(cmp(O::v_cmp_class_f32, 0, {{kOne}, {1}}));
}

TEST(AluEvalFloat, HardwareRules) {
  EvalFixture f;
  // The smallest normal float: halving it gives 2^-127, a denormal, so the same product shows both
  // flushing and keeping.
  const uint32_t tiny = 0x00800000u;  // 2^-126
  // The rows show the round modes by effect. 1 - 1 is +0 except in mode 3, where it is -0. 2^127 *
  // 4 overflows to infinity in mode 1 but stops at the largest finite value in mode 4, and mode 2
  // stops a negative overflow the same way. Denormal mode 1 flushes 2^-127 to 0, and mode 3
  // returns it.
  const struct {
    O op;
    std::initializer_list<Src> srcs;
    int round;
    int denorm;
    uint32_t expect;
  } cases[] = {
      {O::v_mul_f32, {{kNegZero}, {Bits(5.0f)}}, 1, 1, kNegZero},
      {O::v_mul_f32, {{0}, {kInf}}, 1, 1, 0xFFC00000u},
      {O::v_mul_legacy_f32, {{0}, {kInf}}, 1, 1, 0},
      {O::v_mul_legacy_f32, {{kQNan}, {0}}, 1, 1, 0},
      {O::v_add_f32, {{kOne}, {Bits(-1.0f)}}, 1, 1, 0},
      {O::v_add_f32, {{kOne}, {Bits(-1.0f)}}, 2, 1, 0},
      {O::v_add_f32, {{kOne}, {Bits(-1.0f)}}, 4, 1, 0},
      {O::v_add_f32, {{kOne}, {Bits(-1.0f)}}, 3, 1, kNegZero},
      {O::v_add_f32, {{kNegZero}, {kNegZero}}, 1, 1, kNegZero},
      {O::v_mul_f32, {{tiny}, {Bits(0.5f)}}, 1, 1, 0},
      {O::v_mul_f32, {{tiny}, {Bits(0.5f)}}, 1, 3, 0x00400000u},
      {O::v_mul_f32, {{0x7F000000u}, {Bits(4.0f)}}, 4, 1, 0x7F7FFFFFu},
      {O::v_mul_f32, {{0x7F000000u}, {Bits(4.0f)}}, 1, 1, 0x7F800000u},
      {O::v_mul_f32, {{0xFF000000u}, {Bits(4.0f)}}, 2, 1, 0xFF7FFFFFu},
      {O::v_max_f32, {{kQNan}, {kOne}}, 1, 1, kOne},
      {O::v_max_f32, {{kSNan}, {kOne}}, 1, 1, kSNan | 0x400000u},
      {O::v_max_f32, {{kNegZero}, {0}}, 1, 1, 0},
      {O::v_min_f32, {{0}, {kNegZero}}, 1, 1, kNegZero},
      {O::v_max_legacy_f32, {{kOne}, {kQNan}}, 1, 1, kQNan},
      {O::v_med3_f32, {{kOne}, {kQNan}, {kThree}}, 1, 1, kOne},
      {O::v_med3_f32, {{kThree}, {kOne}, {kTwo}}, 1, 1, kTwo},
      {O::v_max3_f32, {{kThree}, {kOne}, {kTwo}}, 1, 1, kThree},
      {O::v_min3_f32, {{kThree}, {kOne}, {kTwo}}, 1, 1, kOne},
      {O::v_rndne_f32, {{Bits(2.5f)}}, 1, 1, Bits(2.0f)},
      {O::v_rndne_f32, {{Bits(3.5f)}}, 1, 1, Bits(4.0f)},
      {O::v_rndne_f32, {{Bits(-0.4f)}}, 1, 1, kNegZero},
      {O::v_rndne_f32, {{0x3EFFFFFFu}}, 1, 1, 0},
      {O::v_rndne_f32, {{Bits(-2.5f)}}, 1, 1, Bits(-2.0f)},
      {O::v_floor_f32, {{Bits(-0.5f)}}, 1, 1, Bits(-1.0f)},
      {O::v_floor_f32, {{Bits(-1.5f)}}, 1, 1, Bits(-2.0f)},
      {O::v_ceil_f32, {{Bits(-0.5f)}}, 1, 1, kNegZero},
      {O::v_ceil_f32, {{Bits(1.25f)}}, 1, 1, kTwo},
      {O::v_trunc_f32, {{Bits(-1.75f)}}, 1, 1, Bits(-1.0f)},
      {O::v_fract_f32, {{Bits(-0.25f)}}, 1, 1, Bits(0.75f)},
      {O::v_fract_f32, {{kInf}}, 1, 1, 0xFFC00000u},
      {O::v_fract_f32, {{Bits(-2.0f)}}, 1, 1, 0},
      {O::v_cvt_i32_f32, {{Bits(3.0e9f)}}, 1, 1, 0x7FFFFFFFu},
      {O::v_cvt_i32_f32, {{Bits(-3.0e9f)}}, 1, 1, 0x80000000u},
      {O::v_cvt_i32_f32, {{Bits(-0.7f)}}, 1, 1, 0},
      {O::v_cvt_i32_f32, {{kQNan}}, 1, 1, 0},
      {O::v_cvt_i32_f32, {{Bits(-7.9f)}}, 1, 1, static_cast<uint32_t>(-7)},
      {O::v_cvt_u32_f32, {{Bits(-5.0f)}}, 1, 1, 0},
      {O::v_cvt_u32_f32, {{Bits(5.0e9f)}}, 1, 1, 0xFFFFFFFFu},
      {O::v_cvt_flr_i32_f32, {{Bits(-0.5f)}}, 1, 1, 0xFFFFFFFFu},
      {O::v_cvt_flr_i32_f32, {{0xFFC00000u}}, 1, 1, 0x80000000u},
      {O::v_cvt_rpi_i32_f32, {{Bits(2.5f)}}, 1, 1, 3u},
      {O::v_cvt_f32_ubyte2, {{0xFF22FFFFu}}, 1, 1, Bits(34.0f)},
      {O::v_cvt_off_f32_i4, {{0xF}}, 1, 1, Bits(-1.0f / 16)},
      {O::v_cvt_f32_i32, {{0x80000000u}}, 1, 1, Bits(-2147483648.0f)},
      {O::v_cvt_f32_u32, {{0xFFFFFFFFu}}, 4, 1, 0x4F7FFFFFu},
      {O::v_div_fixup_f32, {{kOne}, {0}, {kOne}}, 1, 1, kInf},
      {O::v_div_fixup_f32, {{kOne}, {0}, {0}}, 1, 1, 0xFFC00000u},
      {O::v_div_fixup_f32, {{Bits(-0.5f)}, {kTwo}, {kOne}}, 1, 1, Bits(0.5f)},
      {O::v_div_fixup_f32, {{kInf}, {kOne}, {kTwo}}, 4, 1, 0x7F7FFFFFu},
      {O::v_div_scale_f32, {{kOne}, {0}, {kOne}}, 1, 1, 0xFFC00000u},
      {O::v_div_scale_f32, {{kTwo}, {kOne}, {kTwo}}, 1, 1, kTwo},
      {O::v_ldexp_f32, {{kOne}, {0xFFFFFFFFu}}, 1, 1, Bits(0.5f)},
      {O::v_ldexp_f32, {{kOne}, {100000}}, 1, 1, kInf},
      {O::v_frexp_mant_f32, {{Bits(-12.0f)}}, 1, 1, Bits(-0.75f)},
      {O::v_frexp_exp_i32_f32, {{Bits(12.0f)}}, 1, 1, 4u},
      {O::v_frexp_exp_i32_f32, {{kInf}}, 1, 1, 0xFFFFFFFFu},
      {O::v_mullit_f32, {{kTwo}, {kThree}, {0}}, 1, 1, 0xFF7FFFFFu},
      {O::v_mullit_f32, {{kTwo}, {kThree}, {kOne}}, 1, 1, Bits(6.0f)},
      {O::v_cvt_pkrtz_f16_f32, {{kOne}, {Bits(65520.0f)}}, 1, 1, 0x7BFF3C00u},
      // The one-source form packs its second half from an unfilled slot: 0.
      {O::v_cvt_pknorm_i16_f32, {{Bits(-1.0f)}, {Bits(0.5f)}}, 1, 1, 0x00008001u},
      {O::v_cvt_pknorm_i16_f32_vop2, {{Bits(-1.0f)}, {Bits(0.5f)}}, 1, 1, 0x80000000u},
  };
  // Several rows guard against shortcuts. 0x3EFFFFFF lies just below 0.5 and must round to 0,
  // though adding 0.5 in single precision can round up to 1. The legacy multiply returns 0 when
  // either source is 0, even against NaN or infinity. v_cvt_i32_f32 turns NaN into 0, but the
  // floor conversion gives 0x80000000.
  for (const auto& c : cases) {
    SCInst* inst = f.Make(c.op, c.srcs);
    // The modes are set on each instruction, overriding whatever the fixture gave it. Both must be
    // set before evaluation, since a row's expected bits hold just for its own pair of modes.
    V(inst)->roundMode = c.round;
    V(inst)->denormMode = c.denorm;
    auto r = f.Eval(inst);
    ASSERT_TRUE(r) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
    // v_div_fixup_f32 takes quotient, denominator, numerator. Its sign comes from the last two, so
    // a quotient of -0.5 for 1 / 2 is corrected to +0.5; 1 / 0 gives infinity and 0 / 0 gives NaN.
    // In the packed half-float row, 65520 rounds toward zero to 65504 (0x7BFF), where nearest
    // would overflow to infinity.
    EXPECT_EQ(r->low, c.expect) << kSCOpcodeRows[OpNum(c.op)].mnemonic << " mode " << c.round << " got " << std::hex
                                << r->low;
  }
  // mad rounds the product, fma does not.
  const uint32_t a = Bits(1.0f + 0x1p-12f), b = Bits(1.0f + 0x1p-12f), c = Bits(-1.0f);
  // The exact square is 1 + 2^-11 + 2^-24. The last term is half a unit in the last place, so
  // rounding the product to even drops it and mad leaves 2^-11, while fma keeps it through the
  // subtraction.
  EXPECT_NE(f.Low(O::v_mad_f32, {{a}, {b}, {c}}), f.Low(O::v_fma_f32, {{a}, {b}, {c}}));
  EXPECT_EQ(f.Low(O::v_fma_f32, {{a}, {b}, {c}}), Bits(0x1p-11f + 0x1p-24f));
  EXPECT_EQ(f.Low(O::v_mad_f32, {{a}, {b}, {c}}), Bits(0x1p-11f));
  // Outside IEEE mode a signalling NaN stays signalling and max returns the other source.
  SetOption(f.C(), Option::UseNonIeeeOps);
  // This comes last because the option stays set on the context; the table above expects the
  // quieted NaN for the same sources.
  EXPECT_EQ(f.Low(O::v_max_f32, {{kSNan}, {kOne}}), kOne);
}

TEST(AluEvalFloat, DoublePrecision) {
  EvalFixture f;
  EXPECT_EQ(f.Wide(O::v_mul_f64, {W(Bits(-0.0)), W(Bits(5.0))}), Bits(-0.0));
  EXPECT_EQ(f.Wide(O::v_mul_f64, {W(0), W(0x7FF0000000000000ull)}), 0xFFF8000000000000ull);
  EXPECT_EQ(f.Wide(O::v_fma_f64, {W(Bits(3.0)), W(Bits(0.5)), W(Bits(0.25))}), Bits(1.75));
  EXPECT_EQ(f.Wide(O::v_max_f64, {W(0x7FF8000000000000ull), W(Bits(1.0))}), Bits(1.0));
  EXPECT_EQ(f.Wide(O::v_fract_f64, {W(Bits(-0.25))}), Bits(0.75));
  // At 2^53 a double has no fraction bits left, so the fraction is exactly 0.
  EXPECT_EQ(f.Wide(O::v_fract_f64, {W(Bits(0x1p53))}), 0u);
  EXPECT_EQ(f.Wide(O::v_frexp_mant_f64, {W(Bits(12.0))}), Bits(0.75));
  EXPECT_EQ(f.Low(O::v_frexp_exp_i32_f64, {W(Bits(12.0))}), 4u);
  EXPECT_EQ(f.Wide(O::v_ldexp_f64, {W(Bits(1.0)), {3}}), Bits(8.0));
  EXPECT_EQ(f.Wide(O::v_cvt_f64_f32, {{Bits(1.5f)}}), Bits(1.5));
  EXPECT_EQ(f.Wide(O::v_cvt_f64_i32, {{0xFFFFFFFFu}}), Bits(-1.0));
  // Narrowing a signalling double NaN must give a quiet single NaN. Its payload sits in the lowest
  // bit, which single precision cannot hold, so plain truncation would leave the bits of infinity.
  EXPECT_EQ(f.Low(O::v_cvt_f32_f64, {W(0x7FF0000000000001ull)}), 0x7FC00000u);
  EXPECT_EQ(f.Low(O::v_cvt_f32_f64, {W(Bits(1e300))}), kInf);
  EXPECT_EQ(f.Low(O::v_cvt_i32_f64, {W(Bits(-3.0e9))}), 0x80000000u);
  EXPECT_EQ(f.Wide(O::v_div_fixup_f64, {W(Bits(1.0)), W(0), W(Bits(1.0))}), 0x7FF0000000000000ull);
  // The first 53 bits of 2/pi scaled by 2^-53, and the next segment.
  const uint64_t first = (0xA2F9836E4E441529ull >> 11);
  EXPECT_EQ(f.Wide(O::v_trig_preop_f64, {W(Bits(1.0)), {0}}), Bits(static_cast<double>(first) * 0x1p-53));
  // The second segment starts at bit 53. The 11 bits left in the first word become the top of the
  // 53-bit value, and the upper 42 bits of the next word fill the rest. The scale drops by another
  // 53 powers of two, to 2^-106.
  const uint64_t second = ((0xA2F9836E4E441529ull << 53) >> 11) | (0xFC2757D1F534DDC0ull >> 22);
  EXPECT_EQ(f.Wide(O::v_trig_preop_f64, {W(Bits(1.0)), {1}}), Bits(static_cast<double>(second) * 0x1p-106));
  // Past the table every bit reads 0.
  EXPECT_EQ(f.Wide(O::v_trig_preop_f64, {W(Bits(1.0)), {31}}), 0u);

  // The special cases come from the product and sum class tables.
  const struct {
    uint64_t a, b, c, expect;
  } classes[] = {
      {0xFFF0000000000000ull, 0, Bits(1.0), 0xFFF8000000000000ull},                      // inf x 0
      {0x7FF0000000000000ull, Bits(2.0), 0xFFF0000000000000ull, 0xFFF8000000000000ull},  // inf - inf
      {Bits(-2.0), 0, Bits(-0.0), Bits(-0.0)},                                           // -0 + -0
      {Bits(-2.0), 0, 0, 0},                                                             // -0 + +0
      {0x0000000000000001ull, Bits(1.0), Bits(-0.0), 0},  // kept denormal input, flushed result
  };
  for (const auto& c : classes)
    EXPECT_EQ(f.Wide(O::v_fma_f64, {W(c.a), W(c.b), W(c.c)}), c.expect) << std::hex << c.a << " " << c.b;
}

TEST(AluEvalApprox, SpecialAndExactResults) {
  EvalFixture f;
  // An empty expectation marks inputs left to the hardware, such as 1/3 or the square root of 2,
  // so that folding cannot differ from its approximation. Powers of two fold. Results in the
  // denormal range flush: 1 / 2^127 gives 0, while 1 / -2^126 is still normal and is kept. The
  // clamp forms replace infinity by the largest finite value of the same sign.
  const struct {
    O op;
    uint32_t in;
    std::optional<uint32_t> expect;
  } cases[] = {
      {O::v_rcp_f32, Bits(2.0f), Bits(0.5f)},
      {O::v_rcp_f32, kOne, kOne},
      {O::v_rcp_f32, 0, kInf},
      {O::v_rcp_f32, Bits(0x1p127f), 0},
      {O::v_rcp_f32, Bits(-0x1p126f), Bits(-0x1p-126f)},
      {O::v_rcp_f32, Bits(3.0f), std::nullopt},
      {O::v_rcp_clamp_f32, kNegZero, 0xFF7FFFFFu},
      {O::v_rcp_legacy_f32, kNegZero, kNegZero},
      {O::v_rsq_f32, Bits(4.0f), Bits(0.5f)},
      {O::v_rsq_f32, Bits(0x1p-126f), Bits(0x1p63f)},
      {O::v_rsq_f32, Bits(-1.0f), 0xFFC00000u},
      {O::v_rsq_f32, kInf, 0},
      {O::v_rsq_f32, Bits(2.0f), std::nullopt},
      {O::v_sqrt_f32, Bits(4.0f), kTwo},
      {O::v_sqrt_f32, kNegZero, kNegZero},
      {O::v_sqrt_f32, Bits(-4.0f), 0xFFC00000u},
      {O::v_sqrt_f32, Bits(2.0f), std::nullopt},
      {O::v_log_f32, kOne, 0},
      {O::v_log_f32, Bits(8.0f), kThree},
      {O::v_log_f32, Bits(0.125f), Bits(-3.0f)},
      {O::v_log_f32, 0, 0xFF800000u},
      {O::v_log_clamp_f32, 0, 0xFF7FFFFFu},
      {O::v_log_f32, Bits(3.0f), std::nullopt},
      {O::v_exp_f32, kThree, Bits(8.0f)},
      {O::v_exp_f32, Bits(-126.0f), Bits(0x1p-126f)},
      {O::v_exp_f32, Bits(-127.0f), 0},
      {O::v_exp_f32, Bits(128.0f), kInf},
      {O::v_exp_f32, 0, kOne},
      {O::v_exp_f32, Bits(0x1p-30f), kOne},
      {O::v_exp_f32, 0xFF800000u, 0},
      {O::v_exp_f32, Bits(0.5f), std::nullopt},
      {O::v_sin_f32, Bits(1.0f), std::nullopt},
      {O::v_sin_f32, kInf, 0xFFC00000u},
      {O::v_cos_f32, 0, kOne},
      {O::v_cos_f32, Bits(1.0f), std::nullopt},
      {O::v_rcp_f32, kSNan, kSNan | 0x400000u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(f.Low(c.op, {{c.in}}), c.expect) << kSCOpcodeRows[OpNum(c.op)].mnemonic << " " << std::hex << c.in;
  // The sine input is in turns, so it is scaled by 2*pi first. For an input this small the sine is
  // taken as equal to the scaled angle, and the product is the expected result.
  EXPECT_EQ(f.Low(O::v_sin_f32, {{Bits(0.0001f)}}), Bits(0.0001f * AsFloat(0x40C90FDBu)));

  // The double forms follow the same pattern: exact powers of two fold, 1/3 and the square root of
  // 2 are declined, and the clamp form turns 1 / 0 into the largest finite double.
  const struct {
    O op;
    uint64_t in;
    std::optional<uint64_t> expect;
  } wide[] = {
      {O::v_rcp_clamp_f64, 0, 0x7FEFFFFFFFFFFFFFull},
      {O::v_rcp_f64, 0, 0x7FF0000000000000ull},
      {O::v_rcp_f64, Bits(4.0), Bits(0.25)},
      {O::v_rcp_f64, Bits(0x1p1023), 0},  // denormal result flushed
      {O::v_rcp_f64, Bits(3.0), std::nullopt},
      {O::v_rsq_f64, Bits(4.0), Bits(0.5)},
      {O::v_rsq_f64, Bits(-4.0), 0xFFF8000000000000ull},
      {O::v_sqrt_f64, Bits(4.0), Bits(2.0)},
      {O::v_sqrt_f64, Bits(-0.0), Bits(-0.0)},
      {O::v_sqrt_f64, Bits(2.0), std::nullopt},
  };
  for (const auto& c : wide)
    EXPECT_EQ(f.Wide(c.op, {W(c.in)}), c.expect) << kSCOpcodeRows[OpNum(c.op)].mnemonic << " " << std::hex << c.in;
}

TEST(AluEvalApprox, ParameterRecordsFollowTheConstruction) {
  EvalFixture f;
  // kind; C0..C3 widths; s1..s3; w1..w3; index mask; index shift.
  const struct {
    SCApproxKind kind;
    int c[4], s[3], w[3];
    uint32_t mask;
    int shift;
  } expect[] = {
      {SCApproxKind::RcpF32, {26, 21, 16, 11}, {-3, 2, 7}, {5, 5, 5}, 0x1Fu << 18, 18},
      {SCApproxKind::RsqF32, {26, 20, 15, 10}, {-2, 3, 8}, {6, 5, 5}, 0x3Fu << 18, 18},
      {SCApproxKind::Log, {26, 20, 15, 9}, {-2, 3, 9}, {5, 6, 6}, 0x1Fu << 18, 18},
      {SCApproxKind::Exp, {25, 20, 13, 6}, {-2, 5, 12}, {5, 7, 7}, 0x1Fu << 18, 18},
      {SCApproxKind::SqrtF32, {26, 22, 16, 10}, {-3, 3, 9}, {5, 6, 5}, 0x1Fu << 19, 19},
      {SCApproxKind::Cos, {26, 20, 15, 8}, {-1, 4, 11}, {6, 1, -6}, 0x3Fu << 19, 19},
      {SCApproxKind::Sin, {26, 20, 15, 8}, {-1, 4, 11}, {6, 1, -6}, 0x3Fu << 19, 19},
      {SCApproxKind::RcpF64, {26, 21, 16, 11}, {-3, 2, 7}, {5, 5, 5}, 0x1Fu << 18, 18},
      {SCApproxKind::RsqF64, {26, 20, 15, 10}, {-2, 3, 8}, {6, 5, 5}, 0x3Fu << 18, 18},
      {SCApproxKind::SqrtF64, {26, 22, 16, 10}, {-3, 3, 9}, {5, 6, 5}, 0x1Fu << 19, 19},
  };
  // The rows are matched by position, so the table must keep the evaluator's record order and have
  // at least kApproxFunctionCount rows, or the loop reads past its end. Comparing the kind first
  // makes a reordering visible.
  for (int i = 0; i < kApproxFunctionCount; ++i) {
    const SCApproxParams& p = f.ev.ApproxParams(i);
    const auto& e = expect[i];
    EXPECT_EQ(p.kind, e.kind) << i;
    // The parentheses around each array are required: the preprocessor does not treat braces as
    // grouping, so the commas would otherwise split the macro's arguments.
    EXPECT_EQ((std::array{p.c0Width, p.c1Width, p.c2Width, p.c3Width}), (std::array{e.c[0], e.c[1], e.c[2], e.c[3]}))
        << i;
    EXPECT_EQ((std::array{p.s1, p.s2, p.s3}), (std::array{e.s[0], e.s[1], e.s[2]})) << i;
    EXPECT_EQ((std::array{p.w1, p.w2, p.w3}), (std::array{e.w[0], e.w[1], e.w[2]})) << i;
    EXPECT_EQ(p.indexMask, e.mask) << i;
    EXPECT_EQ(p.indexShift, e.shift) << i;
    // This mask is derived from the record's own resultBits and not listed in the table. It clears
    // the low 40 - resultBits bits; a resultBits of 24, for example, would clear the low 16.
    EXPECT_EQ(p.lowRangeMask, ~0ull << (40 - p.resultBits)) << i;
  }
}

}  // namespace
}  // namespace orv::sc::testing
