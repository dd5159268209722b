// Minimum and maximum from compare and select; bit tests and inversions.
#include "sc/peephole/tests/pattern_cases.h"

namespace orv::sc::testing {
namespace {

// A case gives a name, a small program and the opcodes expected after the rewrite, or "unchanged"
// for a near miss that must not match. The expected opcodes stand in alphabetical order, not
// program order: v_max_i32 is listed before the v_sub_i32 that feeds it. In v_cndmask_b32 m, p, q
// the result is q where m is set and p where it is clear, which decides whether a compare means
// minimum or maximum.
TEST(PatternsMinMax, FromCompareAndSelect) {
  // For x > 5 ? 6 : x the result is min(x, 6), since integers above 5 start at 6; with 7 in the
  // arm, x = 6 would give 7, which no minimum yields. At the largest k, k+1 wraps: x > 0x7fffffff
  // is never true, so the select returns x, while a minimum with 0x80000000 would return
  // 0x80000000. The shift form works because s is 0 or -1: for x = -5, t = -6 and -6 xor -1 = 5.
  // That holds only if the add and the xor use the same shift.
  const std::vector<PatternCase> cases = {
      {"GE with 0-x: absolute value", "m = v_cmp_i32 x, 0 cond=GE\nt = v_sub_i32 0, x\na = v_cndmask_b32 m, t, x\nexp a",
       "v_max_i32 v_sub_i32"},
      {"LT with 0-x: absolute value", "m = v_cmp_i32 x, 0 cond=LT\nt = v_sub_i32 0, x\na = v_cndmask_b32 m, x, t\nexp a",
       "v_max_i32 v_sub_i32"},
      {"GT k selects k+1", "m = v_cmp_i32 x, 5 cond=GT\na = v_cndmask_b32 m, x, 6\nexp a", "v_min_i32"},
      {"GT k selects k+2 stays", "m = v_cmp_i32 x, 5 cond=GT\na = v_cndmask_b32 m, x, 7\nexp a", "unchanged"},
      {"unsigned GT k", "m = v_cmp_u32 x, 0xfffffffe cond=GT\na = v_cndmask_b32 m, x, 0xffffffff\nexp a",
       "v_min_u32"},
      {"largest signed k stays", "m = v_cmp_i32 x, 0x7fffffff cond=GT\na = v_cndmask_b32 m, x, 0x80000000\nexp a",
       "unchanged"},
      {"largest unsigned k stays", "m = v_cmp_u32 x, 0xffffffff cond=GT\na = v_cndmask_b32 m, x, 0\nexp a",
       "unchanged"},
      {"GE: minimum", "m = v_cmp_i32 x, y cond=GE\na = v_cndmask_b32 m, x, y\nexp a", "v_min_i32"},
      {"GT unsigned: minimum", "m = v_cmp_u32 x, y cond=GT\na = v_cndmask_b32 m, x, y\nexp a", "v_min_u32"},
      {"LE: maximum", "m = v_cmp_i32 x, y cond=LE\na = v_cndmask_b32 m, x, y\nexp a", "v_max_i32"},
      {"LT unsigned: maximum", "m = v_cmp_u32 x, y cond=LT\na = v_cndmask_b32 m, x, y\nexp a", "v_max_u32"},
      {"GE, arms exchanged: maximum", "m = v_cmp_u32 x, y cond=GE\na = v_cndmask_b32 m, y, x\nexp a", "v_max_u32"},
      {"LT, arms exchanged: minimum", "m = v_cmp_i32 x, y cond=LT\na = v_cndmask_b32 m, y, x\nexp a", "v_min_i32"},
      {"EQ stays", "m = v_cmp_i32 x, y cond=EQ\na = v_cndmask_b32 m, x, y\nexp a", "unchanged"},
      {"float compare stays", "m = v_cmp_f32 x, y cond=GE\na = v_cndmask_b32 m, x, y\nexp a", "unchanged"},
      {"another arm stays", "m = v_cmp_i32 x, y cond=GE\na = v_cndmask_b32 m, x, z\nexp a", "unchanged"},
      {"shift, add and xor: absolute value", "s = v_ashr_i32 x, 31\nt = v_add_i32 s, x\na = v_xor_b32 t, s\nexp a",
       "v_max_i32 v_sub_i32"},
      {"both commutative operands exchanged", "s = v_ashr_i32 x, 31\nt = v_add_i32 x, s\na = v_xor_b32 s, t\nexp a",
       "v_max_i32 v_sub_i32"},
      {"xor with another shift stays",
       "s = v_ashr_i32 x, 31\nr = v_ashr_i32 y, 31\nt = v_add_i32 s, x\na = v_xor_b32 r, t\nexp a", "unchanged"},
  };
  RunPatternCases(cases, {46, 47, 48, 49, 50, 51, 52, 53});
}

// Three groups share this test: selects that rebuild a bit already at hand, NOTs absorbed by their
// user or by the compare beneath them, and selects whose constant sits in the set arm.
TEST(PatternsMinMax, BitTestsAndInversions) {
  // A select of 0 or 1 on t != 0 equals t only if t can be nothing but 0 or 1; a two-bit field may
  // hold 2, which the select turns into 1. An inverted float compare must also hold for NaN, so
  // the inverse of GT is "not greater", not LE. A constant in the set arm can trade places with a
  // vector register under the inverse condition, but an immediate or scalar clear arm would then
  // land in source 1, which takes only a vector register in the short encoding. Inline integers
  // end at 64, so 65 is a literal.
  const std::vector<PatternCase> cases = {
      {"lshr 31 tested and selected", "t = v_lshr_b32 x, 31\nm = v_cmp_u32 t, 0 cond=NE\na = v_cndmask_b32 m, 0, 1\n"
                                      "exp a",
       "v_lshr_b32 v_mov_b32"},
      {"and 1 in source 0", "t = v_and_b32 1, x\nm = v_cmp_i32 t, 0 cond=NE\na = v_cndmask_b32 m, 0, 1\nexp a",
       "v_and_b32 v_mov_b32"},
      {"one-bit field", "t = v_bfe_u32 x, y, 1\nm = v_cmp_i32 t, 0 cond=NE\na = v_cndmask_b32 m, 0, 1\nexp a",
       "v_bfe_u32 v_mov_b32"},
      {"two-bit field stays", "t = v_bfe_u32 x, y, 2\nm = v_cmp_i32 t, 0 cond=NE\na = v_cndmask_b32 m, 0, 1\nexp a",
       "unchanged"},
      {"negated sign bit masked", "t = v_lshr_b32 x, 31\nn = v_not_b32 t\ns = v_cndmask_b32 c, 0, n\na = v_and_b32 s, 1\n"
                                  "exp a",
       "s_and_b64 v_cmp_i32 v_cndmask_b32"},
      {"not under a select", "n = s_not_b64 c\na = v_cndmask_b32 n, x, y\nexp a", "v_cndmask_b32"},
      {"not with a second user", "n = s_not_b64 c\na = v_cndmask_b32 n, x, y\nexp a, n", "s_not_b64 v_cndmask_b32"},
      {"not of a float GT", "m = v_cmp_f32 x, y cond=GT\na = s_not_b64 m\nexp a", "v_cmp_f32"},
      {"not of an integer GT", "m = v_cmp_i32 x, y cond=GT\na = s_not_b64 m\nexp a", "v_cmp_i32"},
      {"not of a 64-bit EQ", "m = v_cmp_u64 x, y cond=EQ\na = s_not_b64 m\nexp a", "v_cmp_u64"},
      {"not of F stays", "m = v_cmp_i32 x, y cond=F\na = s_not_b64 m\nexp a", "unchanged"},
      {"not of an integer LG stays", "m = v_cmp_i32 x, y cond=LG\na = s_not_b64 m\nexp a", "unchanged"},
      {"not of a float LG", "m = v_cmp_f32 x, y cond=LG\na = s_not_b64 m\nexp a", "v_cmp_f32"},
      {"inline 64 in the set arm", "m = v_cmp_i32 x, y cond=GT\na = v_cndmask_b32 m, z, 64\nexp a",
       "v_cmp_i32 v_cndmask_b32"},
      {"inline 1.0 in the set arm", "m = v_cmp_f32 x, y cond=GE\na = v_cndmask_b32 m, z, 1.0\nexp a",
       "v_cmp_f32 v_cndmask_b32"},
      {"literal 65 stays", "m = v_cmp_i32 x, y cond=GT\na = v_cndmask_b32 m, z, 65\nexp a", "unchanged"},
      {"immediate clear arm stays", "m = v_cmp_i32 x, y cond=GT\na = v_cndmask_b32 m, 3, 64\nexp a", "unchanged"},
      {"scalar clear arm stays", "m = v_cmp_i32 x, y cond=GT\na = v_cndmask_b32 m, s, 64\nexp a", "unchanged"},
      {"condition F stays", "m = v_cmp_i32 x, y cond=F\na = v_cndmask_b32 m, z, 64\nexp a", "unchanged"},
  };
  RunPatternCases(cases, {54, 55, 56, 57, 58, 59, 60, 61, 62});
}

// The inversions that reach branches and kills: the NOT disappears and the
// other polarity takes its source.
TEST(PatternsMinMax, NotUnderBranchesAndKills) {
  const std::vector<PeepholeRow> rows = RowsAt({59, 60});
  // Both polarities are run, since dropping the NOT has to flip the branch test in either
  // direction.
  for (SCOpcode test : {SCOpcode::if_th_bit0, SCOpcode::if_th_bit1}) {
    PeepholeRig r;
    // The operand is kept in c because the end of the loop compares it by pointer with the branch
    // source.
    SCOperand* c = r.D(r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f));
    SCInst* n = r.Op(SCOpcode::s_not_b64, {c}, {}, SCOperandKind::VirtualLaneMask);
    SCInst *t = nullptr, *e = nullptr;
    // The arms add different constants, 1 and 2, so a branch that lost its NOT without changing
    // polarity, or the reverse, would export a different value and fail the equivalence check.
    r.b.IfElseWith([&] { r.b.TestLanes(r.D(n), test == SCOpcode::if_th_bit1); },
                   [&] { t = r.Op(SCOpcode::v_add_i32, {r.D(r.b.laneInput), nullptr}, {1}); },
                   [&] { e = r.Op(SCOpcode::v_add_i32, {r.D(r.b.laneInput), nullptr}, {2}); });
    r.b.Export(0, {r.D(r.b.Phi(r.b.lastJoin, {r.D(t), r.D(e)}))});
    r.b.Finish();
    r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
    r.ExpectEquivalentAfterPass();
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::s_not_b64), 0u);
    // Testing NOT c for one polarity is testing c for the other, so if_th_bit1 on n must become
    // if_th_bit0 on c, and the other way round.
    const SCOpcode other = test == SCOpcode::if_th_bit1 ? SCOpcode::if_th_bit0 : SCOpcode::if_th_bit1;
    EXPECT_EQ(CountOpcode(r.b.cfg, other), 1u);
    EXPECT_EQ(CountOpcode(r.b.cfg, test), 0u);
    const SCInst* branch = nullptr;
    // Finds the rewritten branch as the last control flow instruction of a block; the pointer
    // stays null if none has the flipped opcode, which the assertion catches before it is
    // dereferenced.
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      const SCInst* last = SCBlockLastControlFlowInst(static_cast<const SCBlock*>(b));
      if (last && last->opcode == other) branch = last;
    }
    ASSERT_NE(branch, nullptr);
    // The rewritten branch must still be pinned, and its source must be the compare's own operand,
    // not a copy of it.
    EXPECT_TRUE(r.b.cfg->IsPinned(branch));
    EXPECT_EQ(branch->GetSrcOperand(0), c);
  }
  PeepholeRig r;
  CaseProgram program(r);
  std::string error;
  // The kill variant starts from program text and checks the reported problems and the final
  // opcodes, without an equivalence run.
  ASSERT_TRUE(program.Build("n = s_not_b64 c\nk = killz n, x\nexp x", &error)) << error;
  r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
  r.Run();
  EXPECT_TRUE(r.problems.empty());
  // A lone killnz shows both halves of the rewrite: the NOT is gone and killz has changed
  // polarity.
  EXPECT_EQ(program.Mnemonics(), "killnz");
}

}  // namespace
}  // namespace orv::sc::testing
