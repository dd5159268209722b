// Abs and add chains, min/max/median, carries and multiplies by constants.
#include "sc/peephole/tests/pattern_family_rig.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// Set-up hooks handed to RunRuleCases, or left out where the float mode does not matter. The same
// programs can so be run with relaxed and with strict float rules.
void Relaxed(FamilyRig& f) { f.Float(true); }
void Strict(FamilyRig& f) { f.Float(false); }

// A case gives a name, the rows to apply, a program, the count of each opcode expected afterwards,
// immediates as opcode, source index and value, and the domain of the inputs. A count of 0 for the
// replacement, or 1 for the original opcode, says the row must not fire. 64-bit values are
// declared with :8 and written out as two 4-byte halves.
TEST(AbsAddRules, MinMaxOfANegationIsAModifiedMove) {
  // max(x, -x) is |x| and min(x, -x) is -|x|. The legacy opcodes are refused for x and -x because
  // they may return a zero of the other sign than the move would. With |x| in both sources there
  // is only one value to return, so there the legacy min is accepted. The clamped max stays
  // because a plain move would lose the clamp, and max(-x, |x|) stays because its two sources
  // carry different modifiers.
  RunRuleCases(
      {
          {"max x, -x", {264}, "in %v0; %v1 = v_max_f32 %v0, -%v0; out %v1", {{O::v_max_f32, 0}, {O::v_mov_b32, 1}}, {},
           Domain::NoNaN},
          {"legacy max x, -x (-0.0 for +0.0)", {264}, "in %v0; %v1 = v_max_legacy_f32 %v0, -%v0; out %v1",
           {{O::v_mov_b32, 0}}, {}, Domain::NoNaN},
          {"legacy min x, -x (+0.0 for -0.0)", {265}, "in %v0; %v1 = v_min_legacy_f32 %v0, -%v0; out %v1",
           {{O::v_mov_b32, 0}}, {}, Domain::NoNaN},
          {"max -x, x", {264}, "in %v0; %v1 = v_max_f32 -%v0, %v0; out %v1", {{O::v_max_f32, 1}}, {}, Domain::NoNaN},
          {"max x, -y", {264}, "in %v0; in %v2; %v1 = v_max_f32 %v0, -%v2; out %v1", {{O::v_max_f32, 1}}, {},
           Domain::NoNaN},
          {"max x, -x clamped", {264}, "in %v0; %v1 = v_max_f32 %v0, -%v0 clamp; out %v1", {{O::v_max_f32, 1}}, {},
           Domain::NoNaN},
          {"min x, -x", {265}, "in %v0; %v1 = v_min_f32 %v0, -%v0; out %v1", {{O::v_mov_b32, 1}}, {}, Domain::NoNaN},
          {"64-bit max x, -x", {266}, "in %v0:8; %v1:8 = v_max_f64 %v0, -%v0; out %v1[0+4], %v1[4+4]",
           {{O::v_mov_b64, 1}}, {}, Domain::Finite},
          {"64-bit min x, -x", {267}, "in %v0:8; %v1:8 = v_min_f64 %v0, -%v0; out %v1[0+4], %v1[4+4]",
           {{O::v_mov_b64, 1}}, {}, Domain::Finite},
          {"min |x|, |x|", {268}, "in %v0; %v1 = v_min_legacy_f32 |%v0|, |%v0|; out %v1", {{O::v_mov_b32, 1}}, {},
           Domain::NoNaN},
          {"64-bit max |x|, |x|", {269}, "in %v0:8; %v1:8 = v_max_f64 |%v0|, |%v0|; out %v1[0+4], %v1[4+4]",
           {{O::v_mov_b64, 1}}, {}, Domain::Finite},
          {"max -x, -x", {270}, "in %v0; %v1 = v_max_f32 -%v0, -%v0; out %v1", {{O::v_mov_b32, 1}}, {}, Domain::NoNaN},
          {"64-bit min -x, -x", {271}, "in %v0:8; %v1:8 = v_min_f64 -%v0, -%v0; out %v1[0+4], %v1[4+4]",
           {{O::v_mov_b64, 1}}, {}, Domain::Finite},
          {"max -x, |x|", {270}, "in %v0; %v1 = v_max_f32 -%v0, |%v0|; out %v1", {{O::v_max_f32, 1}}, {},
           Domain::NoNaN},
      });
  // The move carries the modifiers the row writes.
  struct Want {
    // A program, the row applied to it, and the modifiers expected on the move that is left.
    const char* program;
    uint32_t row;
    bool neg, abs;
  };
  // For x = 3 the three programs give 3, -3 and -3, for x = -3 they give 3, -3 and 3. That is |x|,
  // -|x| and -x, hence abs alone, both modifiers, and neg alone.
  for (const Want w : {Want{"in %v0; %v1 = v_max_f32 %v0, -%v0; out %v1", 264, false, true},
                       Want{"in %v0; %v1 = v_min_f32 %v0, -%v0; out %v1", 265, true, true},
                       Want{"in %v0; %v1 = v_min_f32 -%v0, -%v0; out %v1", 270, true, false}}) {
    FamilyRig f;
    ASSERT_TRUE(f.Program(w.program));
    f.Rows({w.row});
    f.r.Run();
    const SCInst* mov = f.Find(O::v_mov_b32);
    // Stops here if the row did not fire, since the checks below read through the pointer.
    ASSERT_NE(mov, nullptr);
    EXPECT_EQ(mov->GetSrcNeg(0), w.neg);
    EXPECT_EQ(mov->GetSrcAbs(0), w.abs);
  }
}

// Integer adds wrap at 32 bits, and the constants are combined by the same arithmetic. 5 and
// 0xfffffffb sum to 0, so the pair becomes a move; 0x80000000 twice is 2^32, which is 0 again. 7
// and 0xffffffff leave 6. Rows 274 and 275 are given together, so a case shows which of the two
// applies: the sum of 0 must not leave an add behind, and the sum of 10 must.
TEST(AbsAddRules, AddsOfZeroAndChains) {
  // ~x equals -1 - x, so ~x + c is (c - 1) - x: c = 0 gives 0xffffffff - x and c = 9 gives 8 - x.
  // Subtraction does not commute, so x - 0 is a move while 0 - x stays. Moving an immediate
  // outward turns (x + 7) + y into (x + y) + 7, which still takes two adds; it is not done when y
  // is an immediate too.
  RunRuleCases({
      {"sub from 0 then add", {273}, "in %v0; in %v1; %v2 = v_sub_i32 0, %v0; %v3 = v_add_i32 %v1, %v2; out %v3",
       {{O::v_sub_i32, 1}, {O::v_add_i32, 0}}},
      {"adds of 5 and -5", {274, 275}, "in %v0; %v1 = v_add_i32 %v0, 5; %v2 = v_add_i32 %v1, 0xfffffffb; out %v2",
       {{O::v_add_i32, 0}, {O::v_mov_b32, 1}}},
      {"adds of 2^31 twice", {274, 275}, "in %v0; %v1 = v_add_i32 %v0, 0x80000000; %v2 = v_add_i32 0x80000000, %v1; out %v2",
       {{O::v_add_i32, 0}}},
      {"adds of 5 and 5", {274, 275}, "in %v0; %v1 = v_add_i32 5, %v0; %v2 = v_add_i32 %v1, 5; out %v2",
       {{O::v_add_i32, 1}}, {{O::v_add_i32, 1, 10}}},
      {"scalar adds", {276}, "in %s0; %s1 = s_add_i32 %s0, 7; %s2 = s_add_i32 %s1, 0xffffffff; out %s2",
       {{O::s_add_i32, 1}}, {{O::s_add_i32, 1, 6}}},
      {"immediate moved outward", {277}, "in %v0; in %v1; %v2 = v_add_i32 %v0, 7; %v3 = v_add_i32 %v2, %v1; out %v3",
       {{O::v_add_i32, 2}}},
      {"immediate y stays", {277}, "in %v0; %v2 = v_add_i32 %v0, 7; %v3 = v_add_i32 %v2, 9; out %v3",
       {{O::v_add_i32, 2}}, {{O::v_add_i32, 1, 7}}},
      {"add 0, x", {278}, "in %v0; %v1 = v_add_i32 0, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"sub x, 0", {278}, "in %v0; %v1 = v_sub_i32 %v0, 0; out %v1", {{O::v_mov_b32, 1}}},
      {"sub 0, x", {278}, "in %v0; %v1 = v_sub_i32 0, %v0; out %v1", {{O::v_mov_b32, 0}}},
      {"scalar sub x, 0", {279}, "in %s0; %s1 = s_sub_i32 %s0, 0; out %s1", {{O::s_mov_b32, 1}}},
      {"not then add 0", {284}, "in %v0; %v1 = v_not_b32 %v0; %v2 = v_add_i32 %v1, 0; out %v2",
       {{O::v_sub_i32, 1}, {O::v_not_b32, 0}}, {{O::v_sub_i32, 0, 0xffffffff}}},
      {"not then add 9", {284}, "in %v0; %v1 = v_not_b32 %v0; %v2 = v_add_i32 9, %v1; out %v2", {},
       {{O::v_sub_i32, 0, 8}}},
  });
}

// x + 0.0 is x except at x = -0.0, where the sum is +0.0. A move would keep the -0.0, so the float
// mode has a say in whether the add may go.
TEST(AbsAddRules, FloatZeroAddsOnlyWhereZerosMayChangeSign) {
  // Even with relaxed rules the constant has to be a plain +0.0: both 0x80000000 and a negated 0.0
  // are refused. 0.0 - x stays as well, since it is -x and not x; only with a negated source does
  // the subtraction give x back.
  RunRuleCases(
      {
          {"add -x, 0.0 relaxed", {281}, "in %v0; %v1 = v_add_f32 -%v0, 0.0f; out %v1", {{O::v_mov_b32, 1}}, {},
           Domain::Finite},
          {"add 0.0, |x| relaxed", {281}, "in %v0; %v1 = v_add_f32 0.0f, |%v0|; out %v1", {{O::v_mov_b32, 1}}, {},
           Domain::Finite},
          {"add x, -0.0", {281}, "in %v0; %v1 = v_add_f32 %v0, 0x80000000; out %v1", {{O::v_mov_b32, 0}}, {},
           Domain::Finite},
          {"add x, -(0.0)", {281}, "in %v0; %v1 = v_add_f32 %v0, -0.0f; out %v1", {{O::v_mov_b32, 0}}, {},
           Domain::Finite},
          {"64-bit add x, 0.0 relaxed", {282}, "in %v0:8; %v1:8 = v_add_f64 %v0, 0:8; out %v1[0+4], %v1[4+4]",
           {{O::v_mov_b64, 1}}, {}, Domain::Finite},
          {"0.0 - (-x) relaxed", {272}, "in %v0; %v1 = v_sub_f32 0.0f, -%v0; out %v1", {{O::v_mov_b32, 1}}, {},
           Domain::Finite},
          {"0.0 - x", {272}, "in %v0; %v1 = v_sub_f32 0.0f, %v0; out %v1", {{O::v_mov_b32, 0}}, {}, Domain::Finite},
      },
      Relaxed);
  // The first two programs differ only in denorm=4, so that field alone decides whether the add
  // stays or becomes a move.
  RunRuleCases(
      {
          {"add x, 0.0 strict", {281}, "in %v0; %v1 = v_add_f32 %v0, 0.0f; out %v1", {{O::v_mov_b32, 0}}, {},
           Domain::Finite},
          {"add x, 0.0 strict keeping denormals", {281}, "in %v0; %v1 = v_add_f32 %v0, 0.0f denorm=4; out %v1",
           {{O::v_mov_b32, 1}}, {}, Domain::Finite},
          {"0.0 - (-x) strict", {272}, "in %v0; %v1 = v_sub_f32 0.0f, -%v0; out %v1", {{O::v_mov_b32, 0}}, {},
           Domain::Finite},
      },
      Strict);
  // The negation stays on the move; 0.0 - (-x) moves x itself.
  FamilyRig f;
  // Both results are written out, so neither instruction is dead and both moves can be inspected
  // after the run.
  ASSERT_TRUE(f.Program("in %v0; %v1 = v_add_f32 -%v0, 0.0f; %v2 = v_sub_f32 0.0f, -%v0; out %v1, %v2"));
  f.Float(true);
  f.Rows({272, 281});
  f.r.Run();
  // Two moves have to exist before the second is reached through Next below.
  ASSERT_EQ(f.Count(O::v_mov_b32), 2u);
  const SCInst* first = f.Find(O::v_mov_b32);
  // -x + 0.0 is -x, so its move keeps the negation. In 0.0 - (-x) the two signs cancel and the
  // move reads x plain.
  EXPECT_TRUE(first->GetSrcNeg(0));
  EXPECT_FALSE(SCBlock::Next(first)->GetSrcNeg(0));
}

// A bound may be dropped only if it is the extreme value of the opcode's own number type. All ones
// is the largest unsigned value, so min_u32 with it is x. Read as signed it is -1, and min_i32(5,
// -1) is -1, so that one stays.
TEST(MinMaxRules, BoundsSelfAndThreeSourceForms) {
  // Nested forms merge only when both opcodes agree in signedness: 0xffffffff is the largest
  // unsigned value but -1 when signed, so a signed max over an unsigned one picks differently. A
  // three-source form with a repeated source is tried with the pair in each of its three
  // placements. max3(x, x, x) takes two steps, first to max(x, x) and then, by row 285, to a move,
  // so neither opcode may remain.
  RunRuleCases({
      {"max x, x", {285}, "in %v0; %v1 = v_max_u32 %v0, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"min x, all ones unsigned", {287}, "in %v0; %v1 = v_min_u32 0xffffffff, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"max x, 0 unsigned", {288}, "in %v0; %v1 = v_max_u32 %v0, 0; out %v1", {{O::v_mov_b32, 1}}},
      {"min x, 0x7fffffff signed", {291}, "in %v0; %v1 = v_min_i32 %v0, 0x7fffffff; out %v1", {{O::v_mov_b32, 1}}},
      {"min x, all ones signed", {291}, "in %v0; %v1 = v_min_i32 %v0, 0xffffffff; out %v1", {{O::v_mov_b32, 0}}},
      {"max x, 0x80000000 signed", {292}, "in %v0; %v1 = v_max_i32 %v0, 0x80000000; out %v1", {{O::v_mov_b32, 1}}},
      {"max of a max", {294}, "in %v0; in %v1; in %v2; %v3 = v_max_i32 %v0, %v1; %v4 = v_max_i32 %v2, %v3; out %v4",
       {{O::v_max3_i32, 1}, {O::v_max_i32, 0}}},
      {"min of a min", {294}, "in %v0; in %v1; in %v2; %v3 = v_min_u32 %v0, %v1; %v4 = v_min_u32 %v3, %v2; out %v4",
       {{O::v_min3_u32, 1}}},
      {"signed max of an unsigned max", {294},
       "in %v0; in %v1; in %v2; %v3 = v_max_u32 %v0, %v1; %v4 = v_max_i32 %v3, %v2; out %v4", {{O::v_max3_i32, 0}}},
      {"max3 x, x, y", {296, 297, 298}, "in %v0; in %v1; %v2 = v_max3_i32 %v0, %v0, %v1; out %v2",
       {{O::v_max_i32, 1}, {O::v_max3_i32, 0}}},
      {"min3 x, y, x", {296, 297, 298}, "in %v0; in %v1; %v2 = v_min3_u32 %v0, %v1, %v0; out %v2",
       {{O::v_min_u32, 1}}},
      {"max3 y, x, x", {296, 297, 298}, "in %v0; in %v1; %v2 = v_max3_u32 %v1, %v0, %v0; out %v2",
       {{O::v_max_u32, 1}}},
      {"max3 x, x, x then self", {285, 296, 297, 298}, "in %v0; %v2 = v_max3_i32 %v0, %v0, %v0; out %v2",
       {{O::v_max3_i32, 0}, {O::v_max_i32, 0}}},
      {"max3 x, y, z", {296, 297, 298}, "in %v0; in %v1; in %v3; %v2 = v_max3_i32 %v0, %v1, %v3; out %v2",
       {{O::v_max3_i32, 1}}},
  });
}

// min(max(x, lo), hi) is the median of x, lo and hi when lo is below hi. When lo is at or above
// hi, x no longer matters and the result is hi. For max(min(x, hi), lo) in that case it is lo.
TEST(MinMaxRules, ConstantBoundsGiveAMedianOrTheBound) {
  // Each list holds the rows for one signedness, applied together. The programs have the same
  // shape whether they end as a median or a bound, so the constants alone must pick the row.
  const std::vector<uint32_t> signedRows = {299, 302, 305, 308};
  const std::vector<uint32_t> unsignedRows = {300, 303, 306, 309};
  // Bounds 10..0: max(x, 10) is at least 10, so the min with 0 is 0. Bounds 5..5 give the constant
  // 5 rather than a median. 0xfffffff0 is -16 when signed, which makes -16..16 a real range;
  // unsigned it is far above 0x10, so the result is 0x10. A bound in a register has no known order
  // and nothing is rewritten. Where the inner max is also written out, the median is still made
  // but the max has to stay.
  RunRuleCases({
      {"clamp to 0..10", signedRows, "in %v0; %v1 = v_max_i32 %v0, 0; %v2 = v_min_i32 %v1, 10; out %v2",
       {{O::v_med3_i32, 1}, {O::v_min_i32, 0}, {O::v_max_i32, 0}}},
      {"clamp to 10..0", signedRows, "in %v0; %v1 = v_max_i32 %v0, 10; %v2 = v_min_i32 0, %v1; out %v2",
       {{O::v_mov_b32, 1}}, {{O::v_mov_b32, 0, 0}}},
      {"clamp to 5..5", signedRows, "in %v0; %v1 = v_max_i32 %v0, 5; %v2 = v_min_i32 %v1, 5; out %v2",
       {{O::v_mov_b32, 1}}, {{O::v_mov_b32, 0, 5}}},
      {"min then max", signedRows, "in %v0; %v1 = v_min_i32 %v0, 10; %v2 = v_max_i32 %v1, 0xfffffff0; out %v2",
       {{O::v_med3_i32, 1}}},
      {"min then a larger max", signedRows, "in %v0; %v1 = v_min_i32 %v0, 3; %v2 = v_max_i32 %v1, 4; out %v2",
       {{O::v_mov_b32, 1}}, {{O::v_mov_b32, 0, 4}}},
      {"signed bounds -16..16", signedRows, "in %v0; %v1 = v_max_i32 %v0, 0xfffffff0; %v2 = v_min_i32 %v1, 0x10; out %v2",
       {{O::v_med3_i32, 1}}},
      {"unsigned bounds 0xfffffff0..0x10", unsignedRows,
       "in %v0; %v1 = v_max_u32 %v0, 0xfffffff0; %v2 = v_min_u32 %v1, 0x10; out %v2", {{O::v_mov_b32, 1}},
       {{O::v_mov_b32, 0, 0x10}}},
      {"unsigned min then max", unsignedRows, "in %v0; %v1 = v_min_u32 %v0, 100; %v2 = v_max_u32 %v1, 7; out %v2",
       {{O::v_med3_u32, 1}}},
      {"unsigned min then a larger max", unsignedRows,
       "in %v0; %v1 = v_min_u32 %v0, 100; %v2 = v_max_u32 %v1, 700; out %v2", {{O::v_mov_b32, 1}}},
      {"a register bound", unsignedRows, "in %v0; in %v3; %v1 = v_max_u32 %v0, 1; %v2 = v_min_u32 %v1, %v3; out %v2",
       {{O::v_med3_u32, 0}, {O::v_mov_b32, 0}}},
      {"first bound read twice", signedRows,
       "in %v0; %v1 = v_max_i32 %v0, 0; %v2 = v_min_i32 %v1, 10; out %v2, %v1", {{O::v_med3_i32, 1}, {O::v_max_i32, 1}}},
  });
  // Rows 295 and up for floats are given together, the three-source merge among them, so one list
  // covers all the cases below.
  const std::vector<uint32_t> floatRows = {295, 301, 304, 307, 310};
  // Kept in a vector because the programs run twice, with relaxed and then strict rules.
  // 0xbf800000 is -1.0, so that case has the range -1.0..2.0. 0x7fc00000 is a NaN, which is
  // neither below nor above 1.0: no order can be shown, and neither the median nor the constant
  // may be chosen.
  const std::vector<RuleCase> floats = {
      {"float clamp to 1..0", floatRows, "in %v0; %v1 = v_max_f32 %v0, 1.0f; %v2 = v_min_f32 %v1, 0.0f; out %v2",
       {{O::v_mov_b32, 1}}, {{O::v_mov_b32, 0, 0}}, Domain::Finite},
      {"float clamp to 0..1", floatRows, "in %v0; %v1 = v_max_f32 %v0, 0.0f; %v2 = v_min_f32 %v1, 1.0f; out %v2",
       {{O::v_med3_f32, 1}}, {}, Domain::Finite},
      {"float min then max", floatRows, "in %v0; %v1 = v_min_f32 %v0, 2.0f; %v2 = v_max_f32 %v1, 0xbf800000; out %v2",
       {{O::v_med3_f32, 1}}, {}, Domain::Finite},
      {"float min then a larger max", floatRows, "in %v0; %v1 = v_min_f32 %v0, 2.0f; %v2 = v_max_f32 %v1, 3.0f; out %v2",
       {{O::v_mov_b32, 1}}, {}, Domain::Finite},
      {"a NaN bound", floatRows, "in %v0; %v1 = v_max_f32 %v0, 0x7fc00000; %v2 = v_min_f32 %v1, 1.0f; out %v2",
       {{O::v_med3_f32, 0}, {O::v_mov_b32, 0}}, {}, Domain::Finite},
      {"float max of a max", floatRows,
       "in %v0; in %v1; in %v2; %v3 = v_max_f32 %v0, %v1; %v4 = v_max_f32 %v3, %v2; out %v4", {{O::v_max3_f32, 1}}, {},
       Domain::Finite},
  };
  RunRuleCases(floats, Relaxed);
  // Taken by value, as the expectations are overwritten for the strict run.
  for (RuleCase k : floats) {
    // With strict rules none of these programs may change, so no median, move or three-source max
    // may appear. The expected immediates are cleared because they describe a move that is no
    // longer made.
    k.left = {{O::v_med3_f32, 0}, {O::v_mov_b32, 0}, {O::v_max3_f32, 0}};
    k.imms = {};
    RunRuleCases({k}, Strict);
  }
}

// An add with carry whose second source is 0 has room for one more addend. With x = 5, y = 7 and a
// carry of 1, (5 + 0 + 1) + 7 and addc(5, 7, 1) are both 13. The carry input has to survive the
// merge, so it is the carry opcode that remains and the plain add that goes.
TEST(CarryMultiplyRules, CarryChainsMerge) {
  // With a 1 in place of the 0 the slot is taken, and merging would lose that 1. The borrow forms
  // work alike: (x - 0 - b) - y is subb(x, y, b). The add and addc cases swap their sources to
  // show that either order matches. For subtraction order counts: 0 - (x - y) - b is not x - y -
  // b, so the last program stays.
  RunRuleCases({
      {"addc of 0 then add", {311},
       "in %v0; in %v1; in %lm0; %v2 = v_addc_u32 %v0, 0, %lm0; %v3 = v_add_i32 %v1, %v2; out %v3",
       {{O::v_addc_u32, 1}, {O::v_add_i32, 0}}},
      {"addc of 1 then add", {311},
       "in %v0; in %v1; in %lm0; %v2 = v_addc_u32 %v0, 1, %lm0; %v3 = v_add_i32 %v1, %v2; out %v3",
       {{O::v_add_i32, 1}}},
      {"add then addc of 0", {312},
       "in %v0; in %v1; in %lm0; %v2 = v_add_i32 %v0, %v1; %v3 = v_addc_u32 0, %v2, %lm0; out %v3",
       {{O::v_addc_u32, 1}, {O::v_add_i32, 0}}},
      {"subb of 0 then sub", {313},
       "in %v0; in %v1; in %lm0; %v2 = v_subb_u32 %v0, 0, %lm0; %v3 = v_sub_i32 %v2, %v1; out %v3",
       {{O::v_subb_u32, 1}, {O::v_sub_i32, 0}}},
      {"sub then subb of 0", {314},
       "in %v0; in %v1; in %lm0; %v2 = v_sub_i32 %v0, %v1; %v3 = v_subb_u32 %v2, 0, %lm0; out %v3",
       {{O::v_subb_u32, 1}, {O::v_sub_i32, 0}}},
      {"sub from the subb", {314},
       "in %v0; in %v1; in %lm0; %v2 = v_sub_i32 %v0, %v1; %v3 = v_subb_u32 0, %v2, %lm0; out %v3",
       {{O::v_sub_i32, 1}}},
  });
}

// A 24-bit multiply reads only the low 24 bits of a source. Multiplying by 2^n may become a shift
// only from n = 8 on, where bits 24 to 31 of x fall off the top. For x = 0x01000001 the product
// with 256 and x << 8 are both 0x100, but with 128 the product is 0x80 while x << 7 is 0x80000080.
// 2^24 lies outside the field and reads as 0, and 2^23 is the sign bit of a signed field, so
// neither is a usable power of two.
TEST(CarryMultiplyRules, MultipliesByConstants) {
  // The high half of x * 2^n is x >> (32 - n): 16 gives 28, 2^31 gives 1. For 1 the shift would be
  // 32, out of range, so that case is left to the moves. The signed high product with 1 is 0 or -1
  // by the sign of x, hence no constant. Shift counts use their low five bits, so 36 acts as 4 and
  // 3 becomes 48. 0x40000000 shifted by 2 wraps to 0. In the multiply-add 0x1000001 reads as 1,
  // and 1 * 3 leaves an add of 3.
  RunRuleCases({
      {"24-bit product with 0", {315}, "in %v0; %v1 = v_mul_hi_i32_i24 0, %v0; out %v1", {{O::v_mov_b32, 1}}},
      // x above the 24-bit field: the product with 1 is the field, never x.
      {"24-bit signed product with 1", {316}, "in %v0; %v1 = v_mul_i32_i24 %v0, 1; out %v1", {{O::v_bfe_i32, 1}},
       {{O::v_bfe_i32, 2, 24}}},
      {"24-bit unsigned product with 1", {316}, "in %v0; %v1 = v_mul_u32_u24 1, %v0; out %v1", {{O::v_bfe_u32, 1}},
       {{O::v_bfe_u32, 2, 24}}},
      {"24-bit product of 1 and all ones", {316}, "in %v0; %v1 = v_mul_u32_u24 1, 0xffffffff; out %v1",
       {{O::v_bfe_u32, 1}}},
      {"24-bit product of 1 and all ones folds", {316, 319}, "in %v0; %v1 = v_mul_u32_u24 1, 0xffffffff; out %v1",
       {{O::v_mov_b32, 1}, {O::v_bfe_u32, 0}}, {{O::v_mov_b32, 0, 0xffffff}}},
      {"24-bit unsigned high product with 1", {317}, "in %v0; %v1 = v_mul_hi_u32_u24 %v0, 1; out %v1",
       {{O::v_mov_b32, 1}}, {{O::v_mov_b32, 0, 0}}, Domain::U24},
      {"24-bit signed high product with 1", {317}, "in %v0; %v1 = v_mul_hi_i32_i24 %v0, 1; out %v1",
       {{O::v_mov_b32, 0}}, {}, Domain::I24},
      {"24-bit product with 256", {318}, "in %v0; %v1 = v_mul_u32_u24 %v0, 256; out %v1", {{O::v_lshl_b32, 1}},
       {{O::v_lshl_b32, 1, 8}}, Domain::U24},
      {"24-bit signed product with 0x10000", {318}, "in %v0; %v1 = v_mul_i32_i24 0x10000, %v0; out %v1",
       {{O::v_lshl_b32, 1}}, {{O::v_lshl_b32, 1, 16}}, Domain::I24},
      {"24-bit product with 128", {318}, "in %v0; %v1 = v_mul_u32_u24 %v0, 128; out %v1", {{O::v_lshl_b32, 0}}},
      {"24-bit product with 0x300", {318}, "in %v0; %v1 = v_mul_u32_u24 %v0, 0x300; out %v1", {{O::v_lshl_b32, 0}}},
      {"24-bit product with 2^24", {318}, "in %v0; %v1 = v_mul_u32_u24 %v0, 0x1000000; out %v1", {{O::v_lshl_b32, 0}}},
      {"24-bit signed product with 2^23", {318}, "in %v0; %v1 = v_mul_i32_i24 %v0, 0x800000; out %v1",
       {{O::v_lshl_b32, 0}}},
      {"product with 0", {320}, "in %v0; %v1 = v_mul_hi_i32 %v0, 0; out %v1", {{O::v_mov_b32, 1}}},
      {"low product with 1", {321}, "in %v0; %v1 = v_mul_lo_i32 1, %v0; out %v1", {{O::v_mov_b32, 1}}},
      {"unsigned high product with 1", {322}, "in %v0; %v1 = v_mul_hi_u32 %v0, 1; out %v1", {{O::v_mov_b32, 1}}},
      {"signed high product with 1", {322}, "in %v0; %v1 = v_mul_hi_i32 %v0, 1; out %v1", {{O::v_mov_b32, 0}}},
      {"low product with 2^31", {323}, "in %v0; %v1 = v_mul_lo_u32 %v0, 0x80000000; out %v1", {{O::v_lshl_b32, 1}},
       {{O::v_lshl_b32, 1, 31}}},
      {"low product with 6", {323}, "in %v0; %v1 = v_mul_lo_u32 %v0, 6; out %v1", {{O::v_lshl_b32, 0}}},
      {"unsigned high product with 16", {324}, "in %v0; %v1 = v_mul_hi_u32 %v0, 0x10; out %v1", {{O::v_lshr_b32, 1}},
       {{O::v_lshr_b32, 1, 28}}},
      {"unsigned high product with 2^31", {324}, "in %v0; %v1 = v_mul_hi_u32 %v0, 0x80000000; out %v1",
       {{O::v_lshr_b32, 1}}, {{O::v_lshr_b32, 1, 1}}},
      {"signed high product with 4", {324}, "in %v0; %v1 = v_mul_hi_i32 4, %v0; out %v1", {{O::v_ashr_i32, 1}},
       {{O::v_ashr_i32, 1, 30}}},
      {"signed high product with -2^31", {324}, "in %v0; %v1 = v_mul_hi_i32 %v0, 0x80000000; out %v1",
       {{O::v_ashr_i32, 0}}},
      {"high product with 1 is no shift", {324}, "in %v0; %v1 = v_mul_hi_u32 %v0, 1; out %v1", {{O::v_lshr_b32, 0}}},
      {"products with 1 prefer the moves", {321, 322, 323, 324},
       "in %v0; %v1 = v_mul_lo_u32 %v0, 1; %v2 = v_mul_hi_u32 %v0, 1; out %v1, %v2",
       {{O::v_mov_b32, 2}, {O::v_lshl_b32, 0}, {O::v_lshr_b32, 0}}},
      {"scalar product with 8", {325}, "in %s0; %s1 = s_mul_i32 %s0, 8; out %s1", {{O::s_lshl_b32, 1}},
       {{O::s_lshl_b32, 1, 3}}},
      {"low product shifted by 4", {326}, "in %v0; %v1 = v_mul_lo_u32 %v0, 3; %v2 = v_lshl_b32 %v1, 4; out %v2",
       {{O::v_lshl_b32, 0}}, {{O::v_mul_lo_u32, 1, 48}}},
      {"low product shifted by 36", {326}, "in %v0; %v1 = v_mul_lo_i32 %v0, 3; %v2 = v_lshl_b32 %v1, 36; out %v2",
       {{O::v_lshl_b32, 0}}, {{O::v_mul_lo_i32, 1, 48}}},
      {"low product shifted out", {326},
       "in %v0; %v1 = v_mul_lo_u32 %v0, 0x40000000; %v2 = v_lshl_b32 %v1, 2; out %v2", {}, {{O::v_mul_lo_u32, 1, 0}}},
      {"multiply-add of two constants", {327}, "in %v0; %v1 = v_mad_u32_u24 0x1000001, 3, %v0; out %v1",
       {{O::v_add_i32, 1}}, {{O::v_add_i32, 0, 3}}},
  });
}

}  // namespace
}  // namespace orv::sc::testing
