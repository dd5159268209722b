// Rows 328-340 (uniform vector work to the scalar unit), each in the
// interpreter before and after the pass with the program check after every
// rewrite: the positive case of each row and its near-misses.
#include <gtest/gtest.h>

#include "sc/peephole/patterns_scalar_unit.h"
#include "sc/peephole/tests/scalar_unit_rows.h"

namespace orv::sc::testing {
namespace {

// Programs are built directly in a PeepholeRig, run through the pass with a few numbered product
// rows, and checked for equal results and for the opcodes left behind. Plain cases go through
// RunToScalarCases, which builds, finishes, installs the rows, runs and counts, in that order.
// Tests that need more, such as the try log, the condition of a branch or operand positions, drive
// the rig themselves. The common thread is that an operation whose sources are the same in every
// lane can run once on the scalar unit, while a source that varies by lane must keep it on the
// vector unit.
struct ToScalarCase {
  const char* what;
  std::vector<uint32_t> rows;
  // Emits the body and its exports into an empty rig. It must leave Finish to RunToScalarCases,
  // which calls it right afterwards.
  std::function<void(PeepholeRig&)> build;
  // Only the opcodes listed are counted; others may appear without failing the case.
  std::vector<OpcodeCount> after;
};

// Each case gets its own rig, so register numbers, rows and counts do not carry over from one case
// to the next.
void RunToScalarCases(const std::vector<ToScalarCase>& cases) {
  for (const ToScalarCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    c.build(r);
    r.b.Finish();
    // Guards against a row number that the product table does not supply, which would otherwise
    // make a near-miss pass for lack of any row. The assertion returns from this helper, so the
    // remaining cases are not run.
    ASSERT_EQ(ProductRowsTable(r, c.rows), c.rows.size());
    r.ExpectEquivalentAfterPass();
    for (const OpcodeCount& k : c.after) EXPECT_EQ(CountOpcode(r.b.cfg, k.op), k.count) << SCRow(k.op).mnemonic;
  }
}

// Row 329 covers many opcodes with one pattern, so each pair gets a case of its own and a wrong
// twin is reported by name. The two v_mov_b32 expected are the copies from the scalar results back
// into the old vector registers.
TEST(PatternsToScalar, EveryAlternativeOfTheTwoSourceRowMovesToItsScalarTwin) {
  struct Pair {
    SCOpcode v, s;
  };
  static constexpr Pair kPairs[] = {
      {SCOpcode::v_add_i32, SCOpcode::s_add_i32},   {SCOpcode::v_sub_i32, SCOpcode::s_sub_i32},
      {SCOpcode::v_min_i32, SCOpcode::s_min_i32},   {SCOpcode::v_min_u32, SCOpcode::s_min_u32},
      {SCOpcode::v_max_i32, SCOpcode::s_max_i32},   {SCOpcode::v_max_u32, SCOpcode::s_max_u32},
      {SCOpcode::v_and_b32, SCOpcode::s_and_b32},   {SCOpcode::v_or_b32, SCOpcode::s_or_b32},
      {SCOpcode::v_xor_b32, SCOpcode::s_xor_b32},   {SCOpcode::v_lshl_b32, SCOpcode::s_lshl_b32},
      {SCOpcode::v_lshr_b32, SCOpcode::s_lshr_b32}, {SCOpcode::v_ashr_i32, SCOpcode::s_ashr_i32},
      {SCOpcode::v_bfm_b32, SCOpcode::s_bfm_b32},
  };
  std::vector<ToScalarCase> cases;
  for (const Pair& p : kPairs) {
    // A scalar register and an immediate, then two scalar registers.
    cases.push_back({SCRow(p.v).mnemonic,
                     {329},
                     [p](PeepholeRig& r) {
                       SCOperand* s = UniformValue(r);
                       // nullptr in the source list takes its value from the immediate list, here
                       // 5.
                       SCInst* a = r.Op(p.v, {s, nullptr}, {5});
                       SCInst* b = r.Op(p.v, {UniformValue(r, 3), s});
                       r.b.Export(0, {r.D(a), r.D(b)});
                     },
                     // UniformValue(r, 3) adds with s_add_i32.
                     {{p.v, 0}, {p.s, p.s == SCOpcode::s_add_i32 ? 3u : 2u}, {SCOpcode::v_mov_b32, 2}}});
  }
  RunToScalarCases(cases);
}

TEST(PatternsToScalar, OneSourceMultiplyShiftAndFirstLaneRows) {
  RunToScalarCases({
      {"not",
       {328},
       [](PeepholeRig& r) { r.b.Export(0, {r.D(r.Op(SCOpcode::v_not_b32, {UniformValue(r)}))}); },
       {{SCOpcode::v_not_b32, 0}, {SCOpcode::s_not_b32, 1}}},
      {"multiplies, both signs to s_mul_i32",
       {331},
       [](PeepholeRig& r) {
         // The low 32 bits of a product do not depend on the signedness of its factors, so both
         // multiplies can share s_mul_i32. The immediate is on the right in one and on the left in
         // the other, which covers both source orders.
         SCOperand* s = UniformValue(r);
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_mul_lo_i32, {s, nullptr}, {0xfffffff3u})),
                        r.D(r.Op(SCOpcode::v_mul_lo_u32, {nullptr, s}, {7}))});
       },
       {{SCOpcode::v_mul_lo_i32, 0}, {SCOpcode::v_mul_lo_u32, 0}, {SCOpcode::s_mul_i32, 2}}},
      {"64-bit shifts",
       {330},
       [](PeepholeRig& r) {
         auto def64 = [&](SCOpcode op, SCOperandKind kind) {
           SCInst* i = r.b.f.New(op);
           i->SetDstReg(r.c, 0, kind, NextVirtualRegister(r.c, kind), 8);
           return i;
         };
         SCInst* wide = def64(SCOpcode::s_mov_b64, SCOperandKind::VirtualScalar);
         // Both words have bit 31 set, so the 64-bit value is negative and an arithmetic shift
         // must bring in ones. A logical shift by a nonzero amount would export different bits.
         wide->SetSrcImmed64(0, 0x89abcdefu, 0x80000001u, r.c);
         r.b.Emit(wide);
         SCOperand* amount = UniformValue(r);
         SCInst* a = def64(SCOpcode::v_ashr_i64, SCOperandKind::VirtualVector);
         a->SetSrcOperand(0, r.D(wide), r.c);
         a->SetSrcOperand(1, amount, r.c);
         r.b.Emit(a);
         // The 8-byte result is exported as two 4-byte reads, at offsets 0 and 4, so that both
         // halves are compared.
         SCInst* lo = r.Op(SCOpcode::v_mov_b32, {r.D(a)});
         lo->SetSrcSize(0, 4);
         SCInst* hi = r.Op(SCOpcode::v_mov_b32, {r.D(a)});
         hi->SetSrcSize(0, 4);
         hi->SetSrcOffset(0, 4);
         r.b.Export(0, {r.D(lo), r.D(hi)});
       },
       {{SCOpcode::v_ashr_i64, 0}, {SCOpcode::s_ashr_i64, 1}, {SCOpcode::v_mov_b64, 1}}},
      {"first lane of an immediate",
       {332},
       [](PeepholeRig& r) {
         // The result is already a scalar register, so s_mov_b32 can replace the instruction
         // without a copy back to a vector register. The add with the lane input carries the value
         // to an export.
         SCInst* f = r.Op(SCOpcode::v_readfirstlane_b32, {nullptr}, {42}, SCOperandKind::VirtualScalar);
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_add_i32, {r.D(f), r.D(r.b.laneInput)}))});
       },
       {{SCOpcode::v_readfirstlane_b32, 0}, {SCOpcode::s_mov_b32, 1}}},
      {"first lane of a vector register stays",
       {332},
       [](PeepholeRig& r) { r.b.Export(0, {UniformValue(r)}); },
       {{SCOpcode::v_readfirstlane_b32, 1}, {SCOpcode::s_mov_b32, 0}}},
      {"a vector source stays",
       {329, 328, 331},
       [](PeepholeRig& r) {
         // One varying source is enough to rule a row out. The rows for two sources, one source
         // and multiplies are all present, and each root has the lane input among its sources.
         SCOperand* x = r.D(r.b.laneInput);
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_add_i32, {UniformValue(r), x})), r.D(r.Op(SCOpcode::v_not_b32, {x})),
                        r.D(r.Op(SCOpcode::v_mul_lo_u32, {x, nullptr}, {3}))});
       },
       {{SCOpcode::v_add_i32, 1}, {SCOpcode::v_not_b32, 1}, {SCOpcode::v_mul_lo_u32, 1}, {SCOpcode::s_add_i32, 0}}},
      {"a scalar root stays",
       {329},
       [](PeepholeRig& r) { r.b.Export(0, {r.D(r.b.Scalar(SCOpcode::s_add_i32, UniformValue(r), 9))}); },
       {{SCOpcode::s_add_i32, 1}, {SCOpcode::v_mov_b32, 0}}},
      {"a modifier or clamp stays",
       {329},
       [](PeepholeRig& r) {
         SCInst* a = r.Op(SCOpcode::v_add_i32, {UniformValue(r), nullptr}, {1});
         // s_add_i32 has no clamp, so moving this add would lose the saturation.
         a->AsVectorAlu()->clamp = 1;
         r.b.Export(0, {r.D(a)});
       },
       {{SCOpcode::v_add_i32, 1}, {SCOpcode::s_add_i32, 0}}},
  });
}

// v_bfe_u32 x, 36, 40 reads offset 4, width 8: s_bfe_u32 x, 0x80004, and
// only from round 1 on.
TEST(PatternsToScalar, FieldExtractPacksOffsetAndWidthInRoundOne) {
  for (SCOpcode op : {SCOpcode::v_bfe_u32, SCOpcode::v_bfe_i32}) {
    SCOPED_TRACE(SCRow(op).mnemonic);
    PeepholeRig r;
    SCOperand* s = UniformValue(r, 0xf3a5);
    SCInst* e = r.Def(op);
    e->SetSrcOperand(0, s, r.c);
    e->SetSrcImmed(1, 36, r.c);
    e->SetSrcImmed(2, 40, r.c);
    r.b.Emit(e);
    r.b.Export(0, {r.D(e)});
    r.b.Finish();
    ProductRowsTable(r, {333});
    ArenaVector log{};
    ArenaVectorInit(&log, r.c->arenas[2]);
    std::vector<std::map<SCExportKey, SCExportLanes>> before;
    std::string error;
    // The exports are taken before the run because the pass rewrites the program in place. Three
    // input sets are kept and compared one by one afterwards.
    for (uint32_t k = 0; k < 3; ++k) before.push_back(r.Exports(k, &error));
    // The optimizer is created by hand, not through ExpectEquivalentAfterPass, because the try log
    // has to be attached before Run.
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    opt->SetTryLog(&log);
    opt->Run();
    uint32_t tries = 0;
    // The log holds the instructions tried as roots, so counting the entries equal to e tells how
    // often this extract was visited.
    for (uint32_t i = 0; i < log.size; ++i) tries += reinterpret_cast<SCInst*>(log.data[i]) == e;
    EXPECT_EQ(tries, 2u);  // skipped in round 0, rewritten in round 1
    const SCOpcode scalar = op == SCOpcode::v_bfe_u32 ? SCOpcode::s_bfe_u32 : SCOpcode::s_bfe_i32;
    ASSERT_EQ(CountOpcode(r.b.cfg, scalar), 1u);
    // Offset and width are taken modulo 32, 36 to 4 and 40 to 8, and the scalar form wants them in
    // one operand with the width from bit 16 up: 8 << 16 | 4 = 0x80004.
    EXPECT_EQ(FirstWith(r.b.cfg, scalar)->GetSrcOperand(1)->valueLow, 0x80004u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(r.Exports(k, &error) == before[k]);
    EXPECT_EQ(error, "");
  }
}

// max(max(x, a), b) equals max(x, max(a, b)), and the same regrouping holds for multiplies modulo
// 2^32. The two uniform operands can then meet in one scalar operation, leaving a single vector
// operation per chain. The cases place the inner result and the scalar operand on either side.
TEST(PatternsToScalar, ChainedOperationsMeetTheirScalarOperands) {
  RunToScalarCases({
      {"max of max",
       {334},
       [](PeepholeRig& r) {
         SCInst* t0 = r.Op(SCOpcode::v_max_i32, {r.D(r.b.laneInput), UniformValue(r)});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_max_i32, {UniformValue(r, 0x80000000u), r.D(t0)}))});
       },
       {{SCOpcode::s_max_i32, 1}, {SCOpcode::v_max_i32, 1}}},
      {"multiply of multiply",
       {335},
       [](PeepholeRig& r) {
         SCInst* t0 = r.Op(SCOpcode::v_mul_lo_u32, {UniformValue(r), r.D(r.b.laneInput)});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_mul_lo_u32, {r.D(t0), UniformValue(r, 3)}))});
       },
       {{SCOpcode::s_mul_i32, 1}, {SCOpcode::v_mul_lo_u32, 1}}},
      {"an immediate operand stays",
       {334},
       [](PeepholeRig& r) {
         SCInst* t0 = r.Op(SCOpcode::v_max_i32, {r.D(r.b.laneInput), nullptr}, {4});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_max_i32, {r.D(t0), UniformValue(r)}))});
       },
       {{SCOpcode::s_max_i32, 0}, {SCOpcode::v_max_i32, 2}}},
      {"two different operations stay",
       {334},
       [](PeepholeRig& r) {
         // A max inside a min cannot be regrouped: min(max(0, 5), 1) is 1, but min(0, max(5, 1))
         // is 0.
         SCInst* t0 = r.Op(SCOpcode::v_max_i32, {r.D(r.b.laneInput), UniformValue(r)});
         r.b.Export(0, {r.D(r.Op(SCOpcode::v_min_i32, {r.D(t0), UniformValue(r, 1)}))});
       },
       {{SCOpcode::s_max_i32, 0}, {SCOpcode::s_min_i32, 0}}},
  });
}

// With a second use t0 costs the rewrite its gain: the root waits on the
// negative-benefit queue and is rewritten once the other use is gone.
TEST(PatternsToScalar, ASharedInnerResultWaitsUntilItIsFree) {
  // This extra row exists to free t0 during the run. It turns a multiply by 0 into a move of 0,
  // which no longer reads t0.
  const PeepholeRow kDropUse = {1, "MulZero", "v_mul_lo_u32(a, 0) => d = v_mov_b32(0)"};
  for (bool freed : {false, true}) {
    SCOPED_TRACE(freed);
    PeepholeRig r;
    SCInst* t0 = r.Op(SCOpcode::v_add_i32, {r.D(r.b.laneInput), UniformValue(r)});
    SCInst* root = r.Op(SCOpcode::v_add_i32, {r.D(t0), UniformValue(r, 7)});
    // The factor selects the outcome: with 0 the helper row removes this use of t0, with 2 the use
    // stays and the root must be left alone.
    SCInst* other = r.Op(SCOpcode::v_mul_lo_u32, {r.D(t0), nullptr}, {freed ? 0u : 2u});
    r.b.Export(0, {r.D(root), r.D(other)});
    r.b.Finish();
    ProductRowsTable(r, {334}, {kDropUse});
    r.ExpectEquivalentAfterPass();
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::s_add_i32), freed ? 2u : 1u);  // one is the uniform value's
    // When t0 is freed it goes away and only the regrouped add remains. Otherwise both t0 and the
    // root are still there.
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_add_i32), freed ? 1u : 2u);
  }
}

// A per-lane branch on a compare: then-arm and else-arm values joined and
// exported; `test` is if_th_bit1 or if_th_bit0.
void CompareBranchProgram(PeepholeRig& r, SCOpcode cmp, SCCondition cc, SCOperand* a, SCOperand* b, SCOpcode test,
                          bool secondUse = false) {
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* mask = nullptr;
  SCInst *t = nullptr, *e = nullptr;
  r.b.IfElseWith(
      [&] {
        // The compare is emitted while IfElseWith runs this callback, so mask is set only after
        // that call has returned; the select further down relies on it.
        mask = Compare(r, cmp, cc, {a, b});
        SCInst* branch = r.b.f.New(test);
        branch->SetSrcOperand(0, r.D(mask), r.c);
        // The branch has no result for another instruction to read, so it is pinned to keep it. A
        // rewrite has to hand the pin on to the new branch, which the compare test checks.
        r.b.cfg->Pin(r.b.Emit(branch));
      },
      [&] {
        // The arms give x + 100 and x - 100, which differ for every x even with wraparound, so a
        // lane that takes the wrong arm shows in the export.
        t = r.Op(SCOpcode::v_add_i32, {x, nullptr}, {100});
      },
      [&] {
        e = r.Op(SCOpcode::v_sub_i32, {x, nullptr}, {100});
      });
  SCInst* phi = r.b.Phi(r.b.lastJoin, {r.D(t), r.D(e)});
  std::vector<SCOperand*> out = {r.D(phi)};
  if (secondUse) {
    // A select on the same mask after the join gives the compare a reader besides the branch.
    SCInst* sel = r.Def(SCOpcode::v_cndmask_b32);
    sel->SetSrcOperand(0, r.D(mask), r.c);
    sel->SetSrcImmed(1, 1, r.c);
    sel->SetSrcImmed(2, 2, r.c);
    out.push_back(r.D(r.b.Emit(sel)));
  }
  r.b.Export(0, out);
}

// With uniform operands every lane gets the same compare result, so one branch for the wave can
// replace the compare and the lane test. Testing for bit 0 takes the branch where the compare is
// false, which calls for the inverse condition. For integers that turns LT into GE; for floats it
// must be NLT, since a NaN operand makes LT and GE both false.
TEST(PatternsToScalar, UniformComparesBranchForTheWholeWave) {
  struct BranchCase {
    const char* what;
    SCOpcode cmp;
    SCCondition cc;
    SCOpcode test;
    bool secondUse;
    SCOpcode wave;  // sc_op_unknown: nothing rewritten
    SCCondition wanted;
  };
  static constexpr BranchCase kCases[] = {
      {"LT into bit 1", SCOpcode::v_cmp_i32, SCCondition::Lt, SCOpcode::if_th_bit1, false, SCOpcode::if_wv_i32,
       SCCondition::Lt},
      {"integer LT into bit 0 is GE", SCOpcode::v_cmp_i32, SCCondition::Lt, SCOpcode::if_th_bit0, false,
       SCOpcode::if_wv_i32, SCCondition::Ge},
      {"unsigned GT into bit 0 is LE", SCOpcode::v_cmp_u32, SCCondition::Gt, SCOpcode::if_th_bit0, false,
       SCOpcode::if_wv_u32, SCCondition::Le},
      {"float LT into bit 0 is NLT", SCOpcode::v_cmp_f32, SCCondition::Lt, SCOpcode::if_th_bit0, false,
       SCOpcode::if_wv_f32, SCCondition::Nlt},
      {"a second use keeps the compare", SCOpcode::v_cmp_i32, SCCondition::Ge, SCOpcode::if_th_bit1, true,
       SCOpcode::if_wv_i32, SCCondition::Ge},
      // F has no inverse: bit 0 of an always-false compare is always taken.
      {"F into bit 0 stays", SCOpcode::v_cmp_i32, SCCondition::None, SCOpcode::if_th_bit0, false,
       SCOpcode::sc_op_unknown, SCCondition::None},
  };
  for (const BranchCase& c : kCases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    CompareBranchProgram(r, c.cmp, c.cc, UniformValue(r), UniformValue(r, 0x10), c.test, c.secondUse);
    r.b.Finish();
    ProductRowsTable(r, {336, 337});
    r.ExpectEquivalentAfterPass(6);
    if (c.wave == SCOpcode::sc_op_unknown) {
      EXPECT_EQ(CountOpcode(r.b.cfg, c.test), 1u);
      continue;
    }
    EXPECT_EQ(CountOpcode(r.b.cfg, c.test), 0u);
    // The compare goes away with the lane branch unless the extra select still reads its mask.
    EXPECT_EQ(CountOpcode(r.b.cfg, c.cmp), c.secondUse ? 1u : 0u);
    EXPECT_EQ(ConditionOf(r.b.cfg, c.wave), static_cast<int32_t>(c.wanted));
    // The wave branch ends its block and carries the pin.
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      const SCInst* last = static_cast<const SCBlock*>(b)->LastInst();
      if (last && last->opcode == c.wave) {
        EXPECT_TRUE(r.b.cfg->IsPinned(last));
      }
    }
  }
}

// One compare operand is the lane input, so lanes may disagree and a single decision for the wave
// would send some down the wrong arm. All three branch rows are present and none may match.
TEST(PatternsToScalar, VaryingComparesAndMasksKeepTheirLaneBranch) {
  PeepholeRig r;
  CompareBranchProgram(r, SCOpcode::v_cmp_i32, SCCondition::Lt, r.D(r.b.laneInput), UniformValue(r),
                       SCOpcode::if_th_bit1);
  r.b.Finish();
  ProductRowsTable(r, {336, 337, 338});
  r.ExpectEquivalentAfterPass();
  EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::if_th_bit1), 1u);
}

// Under a uniform compare the mask is either zero or set for all active lanes, so testing the
// whole mask for zero decides for each of them: bit 0 becomes vccz and bit 1 vccnz. Only row 338
// is loaded, because rows 336 and 337 would take the compare together with the branch.
TEST(PatternsToScalar, AUniformMaskBranchTestsTheWholeMask) {
  for (SCOpcode test : {SCOpcode::if_th_bit0, SCOpcode::if_th_bit1}) {
    SCOPED_TRACE(SCRow(test).mnemonic);
    PeepholeRig r;
    CompareBranchProgram(r, SCOpcode::v_cmp_u32, SCCondition::Gt, UniformValue(r), UniformValue(r, 0x20), test);
    r.b.Finish();
    ProductRowsTable(r, {338});
    r.ExpectEquivalentAfterPass(6);
    EXPECT_EQ(CountOpcode(r.b.cfg, test), 0u);
    EXPECT_EQ(CountOpcode(r.b.cfg, test == SCOpcode::if_th_bit0 ? SCOpcode::if_wv_vccz : SCOpcode::if_wv_vccnz), 1u);
  }
}

// The mask of a uniform compare picks the same arm in every lane, so compare and select merge into
// one scalar instruction if both values are scalar too. NE is expressed as EQ with the values
// exchanged: a != b ? 77 : s becomes a == b ? s : 77.
TEST(PatternsToScalar, SelectsOnScalarComparesBecomeScalarCompareSelects) {
  struct SelCase {
    const char* what;
    SCOpcode cmp;
    SCCondition cc;
    bool vectorValue;
    SCOpcode sel;  // sc_op_unknown: nothing rewritten
    SCCondition wanted;
    bool swapped;
  };
  static constexpr SelCase kCases[] = {
      {"signed LT", SCOpcode::v_cmp_i32, SCCondition::Lt, false, SCOpcode::s_cmpsel_i32, SCCondition::Lt, false},
      {"unsigned GE", SCOpcode::v_cmp_u32, SCCondition::Ge, false, SCOpcode::s_cmpsel_u32, SCCondition::Ge, false},
      {"NE becomes EQ, values swapped", SCOpcode::v_cmp_i32, SCCondition::Neq, false, SCOpcode::s_cmpsel_i32,
       SCCondition::Eq, true},
      {"a vector value stays", SCOpcode::v_cmp_i32, SCCondition::Lt, true, SCOpcode::sc_op_unknown, SCCondition::None,
       false},
  };
  for (const SelCase& c : kCases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    SCInst* mask = Compare(r, c.cmp, c.cc, {UniformValue(r), UniformValue(r, 0x7fffffff)});
    SCInst* sel = r.Def(SCOpcode::v_cndmask_b32);
    sel->SetSrcOperand(0, r.D(mask), r.c);
    // This is the value for a clear mask bit. Taking the lane input here makes the result vary by
    // lane even though the compare is uniform, so the select must stay.
    sel->SetSrcOperand(1, c.vectorValue ? r.D(r.b.laneInput) : UniformValue(r, 5), r.c);
    sel->SetSrcImmed(2, 77, r.c);
    r.b.Emit(sel);
    r.b.Export(0, {r.D(sel)});
    r.b.Finish();
    ProductRowsTable(r, {339, 340});
    r.ExpectEquivalentAfterPass(6);
    if (c.sel == SCOpcode::sc_op_unknown) {
      EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_cndmask_b32), 1u);
      continue;
    }
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_cndmask_b32), 0u);
    EXPECT_EQ(ConditionOf(r.b.cfg, c.sel), static_cast<int32_t>(c.wanted));
    // The scalar select has the value for a true compare in source 2 and the one for a false
    // compare in source 3. The register was the false value, so it belongs in source 3, or in
    // source 2 once NE has become EQ.
    EXPECT_EQ(FirstWith(r.b.cfg, c.sel)->GetSrcOperand(c.swapped ? 2 : 3)->kind, SCOperandKind::VirtualScalar);
  }
}

// The predicate is called directly and no pass runs. One vector register among the sources is
// enough to refuse an instruction, a lane mask is not, and an instruction that is already scalar
// is refused as well.
TEST(PatternsToScalar, ScalarizableStopsAtTheFirstVectorSource) {
  PeepholeRig r;
  SCOperand* s = UniformValue(r);
  SCInst* a = r.Op(SCOpcode::v_add_i32, {s, nullptr}, {1});
  SCInst* b = r.Op(SCOpcode::v_add_i32, {s, r.D(r.b.laneInput)});
  SCInst* m = Compare(r, SCOpcode::v_cmp_i32, SCCondition::Lt, {s, s});
  SCInst* sel = r.Def(SCOpcode::v_cndmask_b32);
  sel->SetSrcOperand(0, r.D(m), r.c);
  sel->SetSrcImmed(1, 0, r.c);
  sel->SetSrcImmed(2, 1, r.c);
  EXPECT_TRUE(IsScalarizable(a));
  EXPECT_FALSE(IsScalarizable(b));
  EXPECT_TRUE(IsScalarizable(sel));  // a lane mask passes
  EXPECT_FALSE(IsScalarizable(r.b.Scalar(SCOpcode::s_add_i32, s, 1)));
}

}  // namespace
}  // namespace orv::sc::testing
