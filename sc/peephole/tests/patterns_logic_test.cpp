// Logic rules: shift pairs, the 64-bit distributive laws, scalar negated
// forms, identities, and output modifiers moved between instructions.
#include "sc/peephole/tests/pattern_family_rig.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// Two shifts in the same direction by constants merge when the amounts sum to less than 32. An
// amount counts by its low five bits, so 36 acts as 4, and 36 followed by 4 gives one shift by 8.
// 16 and 16 make 32, which a single shift would read as 0, so both stay. The scalar cases absorb a
// not by De Morgan: andn2(not a, b) is nor(a, b). A 32-bit not under a 64-bit and stays, because
// the two widths differ.
TEST(LogicRules, ShiftPairsAndScalarForms) {
  // A case holds a label, the rule rows in play, the program text, the opcode counts expected
  // afterwards and, in some cases, immediates given as opcode, source index and value.
  // {v_lshl_b32, 1, 12} thus asks for 12 in source 1. An expected count of 0 shows that the
  // absorbed instruction is really gone.
  RunRuleCases({
      {"lshl 4 lshl 8", {228}, "in %v0; %v1 = v_lshl_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 8; out %v2",
       {{O::v_lshl_b32, 1}}, {{O::v_lshl_b32, 1, 12}}},
      {"lshr 16 lshr 15", {228}, "in %v0; %v1 = v_lshr_b32 %v0, 16; %v2 = v_lshr_b32 %v1, 15; out %v2",
       {{O::v_lshr_b32, 1}}, {{O::v_lshr_b32, 1, 31}}},
      {"ashr 36 ashr 4", {228}, "in %v0; %v1 = v_ashr_i32 %v0, 36; %v2 = v_ashr_i32 %v1, 4; out %v2",
       {{O::v_ashr_i32, 1}}, {{O::v_ashr_i32, 1, 8}}},
      {"lshl 16 lshl 16", {228}, "in %v0; %v1 = v_lshl_b32 %v0, 16; %v2 = v_lshl_b32 %v1, 16; out %v2",
       {{O::v_lshl_b32, 2}}},
      {"lshr then lshl", {228}, "in %v0; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 4; out %v2",
       {{O::v_lshl_b32, 1}, {O::v_lshr_b32, 1}}},
      {"or of ands by x", {229},
       "in %s0:8; in %s1:8; in %s2:8; %s3:8 = s_and_b64 %s0, %s1; %s4:8 = s_and_b64 %s2, %s0; "
       "%s5:8 = s_or_b64 %s3, %s4; out %s5[0+4], %s5[4+4]",
       {{O::s_and_b64, 1}, {O::s_or_b64, 1}}},
      {"and of ors by x", {230},
       "in %s0:8; in %s1:8; in %s2:8; %s3:8 = s_or_b64 %s0, %s1; %s4:8 = s_or_b64 %s0, %s2; "
       "%s5:8 = s_and_b64 %s3, %s4; out %s5[0+4], %s5[4+4]",
       {{O::s_and_b64, 1}, {O::s_or_b64, 1}}},
      {"andn2 of a not, 64-bit", {231},
       "in %s0:8; in %s1:8; %s2:8 = s_not_b64 %s0; %s3:8 = s_andn2_b64 %s2, %s1; out %s3[0+4], %s3[4+4]",
       {{O::s_nor_b64, 1}, {O::s_not_b64, 0}}},
      {"and of a not", {231}, "in %s0; in %s1; %s2 = s_not_b32 %s0; %s3 = s_and_b32 %s1, %s2; out %s3",
       {{O::s_andn2_b32, 1}, {O::s_not_b32, 0}}},
      {"or of a not", {231}, "in %s0; in %s1; %s2 = s_not_b32 %s0; %s3 = s_or_b32 %s2, %s1; out %s3",
       {{O::s_orn2_b32, 1}}},
      {"orn2 of a not", {231}, "in %s0; in %s1; %s2 = s_not_b32 %s0; %s3 = s_orn2_b32 %s2, %s1; out %s3",
       {{O::s_nand_b32, 1}}},
      {"a 32-bit not into a 64-bit and", {231},
       "in %s0; in %s1:8; %s2 = s_not_b32 %s0; %s3:8 = s_and_b64 %s2, %s1; out %s3[0+4], %s3[4+4]",
       {{O::s_not_b32, 1}, {O::s_and_b64, 1}}},
      {"nand of a not", {232}, "in %s0; in %s1; %s2 = s_not_b32 %s0; %s3 = s_nand_b32 %s2, %s1; out %s3",
       {{O::s_orn2_b32, 1}}},
      {"nor of a not, 64-bit", {232},
       "in %s0:8; in %s1:8; %s2:8 = s_not_b64 %s0; %s3:8 = s_nor_b64 %s1, %s2; out %s3[0+4], %s3[4+4]",
       {{O::s_andn2_b64, 1}}},
      {"orn2 by a not", {233}, "in %s0; in %s1; %s2 = s_not_b32 %s0; %s3 = s_orn2_b32 %s1, %s2; out %s3",
       {{O::s_or_b32, 1}, {O::s_orn2_b32, 0}}},
      {"andn2 by a not, 64-bit", {233},
       "in %s0:8; in %s1:8; %s2:8 = s_not_b64 %s0; %s3:8 = s_andn2_b64 %s1, %s2; out %s3[0+4], %s3[4+4]",
       {{O::s_and_b64, 1}}},
      {"nor by a not", {234}, "in %s0; in %s1; %s2 = s_not_b32 %s0; %s3 = s_nor_b32 %s1, %s2; out %s3",
       {{O::s_andn2_b32, 1}}},
      {"not of and", {235}, "in %s0; in %s1; %s2 = s_and_b32 %s0, %s1; %s3 = s_not_b32 %s2; out %s3",
       {{O::s_nand_b32, 1}}},
      {"not of nand", {236},
       "in %s0:8; in %s1:8; %s2:8 = s_nand_b64 %s0, %s1; %s3:8 = s_not_b64 %s2; out %s3[0+4], %s3[4+4]",
       {{O::s_and_b64, 1}}},
      {"not of or", {242}, "in %s0; in %s1; %s2 = s_or_b32 %s0, %s1; %s3 = s_not_b32 %s2; out %s3", {{O::s_nor_b32, 1}}},
      {"not of nor", {243}, "in %s0; in %s1; %s2 = s_nor_b32 %s0, %s1; %s3 = s_not_b32 %s2; out %s3", {{O::s_or_b32, 1}}},
      {"not of xor", {249}, "in %s0; in %s1; %s2 = s_xor_b32 %s0, %s1; %s3 = s_not_b32 %s2; out %s3",
       {{O::s_xnor_b32, 1}}},
      {"not of xnor", {250},
       "in %s0:8; in %s1:8; %s2:8 = s_xnor_b64 %s0, %s1; %s3:8 = s_not_b64 %s2; out %s3[0+4], %s3[4+4]",
       {{O::s_xor_b64, 1}}},
  });
}

// The negative cases show what a match has to test. Two different registers are not x and x, and
// the constant must have the operation's width. In a 64-bit and, a 32-bit 0xffffffff clears the
// high word, so it is no identity. 0x100000000 has a zero low word yet sets a bit in a 64-bit or,
// so a test of the low word alone would lose that bit. Two cases do not return their operand: xor
// of x with itself moves zero, and a vector xor with all ones becomes a not.
TEST(LogicRules, IdentitiesBecomeMoves) {
  RunRuleCases({
      {"and x x, 64-bit", {237}, "in %s0:8; %s1:8 = s_and_b64 %s0, %s0; out %s1[0+4], %s1[4+4]", {{O::s_mov_b64, 1}}},
      {"and x y", {237}, "in %s0; in %s1; %s2 = s_and_b32 %s0, %s1; out %s2", {{O::s_mov_b32, 0}}},
      {"and all ones", {240}, "in %s0; %s1 = s_and_b32 %s0, 0xffffffff; out %s1", {{O::s_mov_b32, 1}}},
      {"and all ones with a high word", {240}, "in %s0; %s1 = s_and_b32 %s0, 0xffffffffffffffff:8; out %s1",
       {{O::s_mov_b32, 0}}},
      {"64-bit and all ones", {241}, "in %s0:8; %s1:8 = s_and_b64 %s0, 0xffffffffffffffff:8; out %s1[0+4], %s1[4+4]",
       {{O::s_mov_b64, 1}}},
      {"64-bit and a 32-bit all ones", {241}, "in %s0:8; %s1:8 = s_and_b64 %s0, 0xffffffff; out %s1[0+4], %s1[4+4]",
       {{O::s_mov_b64, 0}}},
      {"or x x", {244}, "in %s0; %s1 = s_or_b32 %s0, %s0; out %s1", {{O::s_mov_b32, 1}}},
      {"or 0", {245}, "in %s0; %s1 = s_or_b32 0, %s0; out %s1", {{O::s_mov_b32, 1}}},
      {"64-bit or 0", {246}, "in %s0:8; %s1:8 = s_or_b64 %s0, 0:8; out %s1[0+4], %s1[4+4]", {{O::s_mov_b64, 1}}},
      {"64-bit or of a high word", {246}, "in %s0:8; %s1:8 = s_or_b64 %s0, 0x100000000:8; out %s1[0+4], %s1[4+4]",
       {{O::s_mov_b64, 0}}},
      {"xor x x", {251}, "in %s0; %s1 = s_xor_b32 %s0, %s0; out %s1", {{O::s_mov_b32, 1}}, {{O::s_mov_b32, 0, 0}}},
      {"vector and all ones", {252}, "in %v0; %v1 = v_and_b32 0xffffffff, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"vector and x x", {254}, "in %v0; %v1 = v_and_b32 %v0, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"vector or 0", {256}, "in %v0; %v1 = v_or_b32 %v0, 0; out %v1", {{O::v_mov_b32, 1}}},
      {"vector or x x", {257}, "in %v0; %v1 = v_or_b32 %v0, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"vector xor all ones", {258}, "in %v0; %v1 = v_xor_b32 %v0, 0xffffffff; out %v1", {{O::v_not_b32, 1}}},
      {"vector xor 0", {259}, "in %v0; %v1 = v_xor_b32 %v0, 0; out %v1", {{O::v_mov_b32, 1}}},
  });
  // The 64-bit xor of x with itself moves a 64-bit zero.
  FamilyRig f;
  ASSERT_TRUE(f.Program("in %s0:8; %s1:8 = s_xor_b64 %s0, %s0; out %s1[0+4], %s1[4+4]"));
  f.Rows({251});
  // The pass runs inside this call, so the search for the move has to come after it.
  f.ExpectEquivalent();
  const SCInst* mov = f.Find(O::s_mov_b64);
  ASSERT_NE(mov, nullptr);
  // A 4-byte zero could carry the same value, so the width is checked on its own.
  EXPECT_EQ(mov->GetSrcOperand(0)->size, 8);
  EXPECT_EQ(mov->GetSrcOperand(0)->Value64(), 0u);
}

// Rows 261 and 262 push a move's modifiers up into the instruction that defines its source, and
// row 263 pushes a move's scale down into the add that reads it. The shift is a power of two: 1
// doubles, 2 multiplies by 4, -1 halves. Within one instruction the scale acts before the clamp,
// which decides the combinations that may merge.
TEST(LogicRules, OutputModifiersMoveOnlyWhereTheyActAlike) {
  struct Case {
    const char* what;
    uint32_t row;
    // Applies to the whole program through Float; an instruction marked precise in the text still
    // blocks the fold.
    bool relaxed;
    const char* program;
    // Whether the row must fire. A false case must end with nothing applied, not merely with equal
    // results.
    bool moved;
  };
  // Merged shifts add up: -1 and 2 give 1, but 2 and 1 give 3, and 2 and 2 give 4, both above the
  // largest scale of 4. A clamp in the definer cannot go under a later scale: 0.75 clamped and
  // then doubled is 1.5, while doubled and then clamped it is 1. If %v1 has a second reader, a
  // fold would change the value that reader sees.
  const Case cases[] = {
      {"scale of a move into its add", 261, true,
       "in %v0; %v1 = v_add_f32 %v0, 1.0f; %v2 = v_mov_b32 %v1 shift=1; out %v2", true},
      {"clamp of a move into a halving add", 261, true,
       "in %v0; %v1 = v_add_f32 %v0, 1.0f shift=-1; %v2 = v_mov_b32 %v1 clamp; out %v2", true},
      {"strict on both sides", 261, false, "in %v0; %v1 = v_mul_f32 %v0, 3.0f; %v2 = v_mov_b32 %v1 shift=2; out %v2",
       true},
      {"a move without modifiers", 261, true, "in %v0; %v1 = v_add_f32 %v0, 1.0f; %v2 = v_mov_b32 %v1; out %v2", false},
      {"the source read twice", 261, true,
       "in %v0; %v1 = v_add_f32 %v0, 1.0f; %v2 = v_mov_b32 %v1 shift=1; out %v2, %v1", false},
      {"an integer definer", 261, true, "in %v0; %v1 = v_add_i32 %v0, 1; %v2 = v_mov_b32 %v1 shift=1; out %v2", false},
      {"a scalar definer", 261, true, "in %s0; %s1 = s_add_i32 %s0, 1; %v2 = v_mov_b32 %s1 shift=1; out %v2", false},
      {"scales summing to 3", 261, true,
       "in %v0; %v1 = v_add_f32 %v0, 1.0f shift=2; %v2 = v_mov_b32 %v1 shift=1; out %v2", false},
      {"a clamping definer under a scale", 261, true,
       "in %v0; %v1 = v_add_f32 %v0, 1.0f clamp; %v2 = v_mov_b32 %v1 shift=1; out %v2", false},
      {"a precise definer under a relaxed move", 261, true,
       "in %v0; %v1 = v_add_f32 %v0, 1.0f precise; %v2 = v_mov_b32 %v1 shift=1; out %v2", false},
      {"64-bit clamp into its add", 262, true,
       "in %v0:8; %v1:8 = v_add_f64 %v0, %v0; %v2:8 = v_mov_b64 %v1 clamp; out %v2[0+4], %v2[4+4]", true},
      {"scaled move then add", 263, true,
       "in %v0; %v1 = v_mov_b32 %v0 shift=1; %v2 = v_add_f32 %v1, 1.0f; out %v2", true},
      {"halved move then a scaled add", 263, true,
       "in %v0; %v1 = v_mov_b32 %v0 shift=-1; %v2 = v_add_f32 3.0f, %v1 shift=2; out %v2", true},
      {"scales of 4 and 4", 263, true, "in %v0; %v1 = v_mov_b32 %v0 shift=2; %v2 = v_add_f32 %v1, 1.0f shift=2; out %v2",
       false},
      {"scaled move then add, strict", 263, false,
       "in %v0; %v1 = v_mov_b32 %v0 shift=1; %v2 = v_add_f32 %v1, 1.0f; out %v2", false},
      {"scaled move then a precise add", 263, true,
       "in %v0; %v1 = v_mov_b32 %v0 shift=1; %v2 = v_add_f32 %v1, 1.0f precise; out %v2", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FamilyRig f;
    ASSERT_TRUE(f.Program(k.program)) << f.error;
    f.Float(k.relaxed);
    f.Rows({k.row});
    // Counted before the pass runs, so that the row 263 check below can see one move disappear.
    const uint32_t before = f.Count(O::v_mov_b32) + f.Count(O::v_mov_b64);
    f.ExpectEquivalent(Domain::Finite);
    EXPECT_EQ(f.r.applied != 0, k.moved) << SCListProgram(f.cfg);
    // Rows 261 and 262 keep the move but must strip it, or the scale or clamp would act a second
    // time.
    if (k.moved && k.row != 263) {
      // The move is left bare.
      const SCInst* mov = f.Find(k.row == 261 ? O::v_mov_b32 : O::v_mov_b64);
      ASSERT_NE(mov, nullptr);
      EXPECT_EQ(mov->AsVectorAlu()->outputShift, 0);
      EXPECT_EQ(mov->AsVectorAlu()->clamp, 0);
    }
    if (k.moved && k.row == 263) {
      // The add was the move's single reader and now takes %v0 directly, so the move has no use
      // left.
      EXPECT_EQ(f.Count(O::v_mov_b32), before - 1);
    }
  }
  // Halving then clamping: the add keeps its halving and takes the clamp.
  FamilyRig f;
  ASSERT_TRUE(f.Program("in %v0; %v1 = v_add_f32 %v0, 1.0f shift=-1; %v2 = v_mov_b32 %v1 clamp; out %v2"));
  f.Float(true);
  f.Rows({261});
  // The table above already compares results for this same program, so here the pass is simply run
  // and the fields are read.
  f.r.Run();
  const SCInstVectorAlu* add = f.Find(O::v_add_f32)->AsVectorAlu();
  EXPECT_EQ(add->outputShift, -1);
  EXPECT_EQ(add->clamp, 1);
  // A doubled move into an add of 1.0: 0.5 and a doubling add.
  FamilyRig g;
  ASSERT_TRUE(g.Program("in %v0; %v1 = v_mov_b32 %v0 shift=1; %v2 = v_add_f32 %v1, 1.0f; out %v2"));
  g.Float(true);
  g.Rows({263});
  g.r.Run();
  const SCInst* sum = g.Find(O::v_add_f32);
  // 2x + 1 equals 2(x + 0.5), so the constant is divided by the scale that moves to the add's
  // output. The table's halved case works the same way: (x / 2 + 3) * 4 equals (x + 6) * 2.
  EXPECT_EQ(FamilyRig::Imm(sum, 1), 0x3f000000u);
  EXPECT_EQ(sum->AsVectorAlu()->outputShift, 1);
}

}  // namespace
}  // namespace orv::sc::testing
