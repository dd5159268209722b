// Compare and select chains to lane-mask logic, compares of constant
// selects, and selects combined by logic operations.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/tests/pattern_cases.h"

namespace orv::sc::testing {
namespace {

// Small text programs are rewritten under chosen rows of the product table and compared with the
// opcodes that should be left, or with "unchanged" for a near-miss. The rewrites rest on one fact:
// v_cndmask_b32 yields source 1 where its mask bit is clear and source 2 where it is set, so
// compares and logic over selects reduce to logic on the 64-bit masks. Five tests pass lists of
// programs to RunPatternCases. The truth table test searches for its own programs, and the last
// test runs the pass itself because it inspects operands, not just opcodes.
TEST(PatternsSelects, CompareSelectChainsToMaskLogic) {
  // In the sign idiom yy and xx are 0 or 1, so h = yy - xx - 0.5 is -1.5, -0.5 or 0.5 and is
  // negative unless y >= 0 holds and x >= 0 fails; that is an or of two compares. With -0.25 the
  // signs come out the same, yet the case expects no rewrite: the constant itself is part of the
  // match. For NE(t, -t), t = 0 gives 0 against -0, which are equal, and t = 1 gives 1 against -1,
  // which differ, so the result is the select's mask.
  const std::vector<PatternCase> cases = {
      {"NE(t, -t) of a 0/1 select", "m = v_cmp_f32 x, 0.0 cond=GE neg=1\nt = v_cndmask_b32 m, 0.0, 1.0\n"
                                    "a = v_cmp_f32 t, t cond=NE neg=2\nexp a",
       "v_cmp_f32"},
      {"negate bit on the root's source 0 stays",
       "m = v_cmp_f32 x, 0.0 cond=GE neg=1\nt = v_cndmask_b32 m, 0.0, 1.0\na = v_cmp_f32 t, t cond=NE neg=1\nexp a",
       "unchanged"},
      {"negate bit on the inner compare's source 1 stays",
       "m = v_cmp_f32 x, 0.0 cond=GE neg=2\nt = v_cndmask_b32 m, 0.0, 1.0\na = v_cmp_f32 t, t cond=NE neg=2\nexp a",
       "unchanged"},
      {"NE(t, -t) of a 1/0 select, NaN lanes kept",
       "m = v_cmp_f32 x, 0.0 cond=GE neg=1\nt = v_cndmask_b32 m, 1.0, 0.0\na = v_cmp_f32 t, t cond=NE neg=2\nexp a",
       "v_cmp_f32"},
      {"the float sign idiom",
       "n = v_cmp_f32 y, 0.0 cond=GE\nyy = v_cndmask_b32 n, 0.0, 1.0\nm = v_cmp_f32 x, 0.0 cond=GE\n"
       "xx = v_cndmask_b32 m, 0.0, 1.0\nd = v_add_f32 yy, xx neg=2\nh = v_add_f32 -0.5, d\na = v_cmp_f32 h, 0.0 cond=LT\n"
       "exp a",
       "s_or_b64 v_cmp_f32 v_cmp_f32"},
      {"the sign idiom with -0.25 stays",
       "n = v_cmp_f32 y, 0.0 cond=GE\nyy = v_cndmask_b32 n, 0.0, 1.0\nm = v_cmp_f32 x, 0.0 cond=GE\n"
       "xx = v_cndmask_b32 m, 0.0, 1.0\nd = v_add_f32 yy, xx neg=2\nh = v_add_f32 d, -0.25\na = v_cmp_f32 h, 0.0 cond=LT\n"
       "exp a",
       "unchanged"},
      {"nested selects with zero arms", "i = v_cndmask_b32 c, 0, x\na = v_cndmask_b32 e, 0, i\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"zero in the set arm stays", "i = v_cndmask_b32 c, x, 0\na = v_cndmask_b32 e, 0, i\nexp a", "unchanged"},
      {"EQ of (c ? v : 0)", "i = v_cndmask_b32 c, 0, x\na = v_cmp_u32 i, 0 cond=EQ\nexp a", "s_orn2_b64 v_cmp_u32"},
      {"EQ of (c ? 0 : v)", "i = v_cndmask_b32 c, x, 0\na = v_cmp_f32 i, 0 cond=EQ\nexp a", "s_or_b64 v_cmp_f32"},
      {"NE of (c ? v : 0)", "i = v_cndmask_b32 c, 0, x\na = v_cmp_i32 i, 0 cond=NE\nexp a", "s_and_b64 v_cmp_i32"},
      {"NE of (c ? 0 : v)", "i = v_cndmask_b32 c, x, 0\na = v_cmp_f32 i, 0 cond=NE\nexp a", "s_andn2_b64 v_cmp_f32"},
      {"GT stays", "i = v_cndmask_b32 c, 0, x\na = v_cmp_u32 i, 0 cond=GT\nexp a", "unchanged"},
      {"64-bit compare stays", "i = v_cndmask_b32 c, 0, x\nw = merge i, 0\na = v_cmp_u64 w, 0 cond=EQ\nexp a",
       "unchanged"},
      {"select with a second user (benefit -1)", "i = v_cndmask_b32 c, 0, x\na = v_cmp_u32 i, 0 cond=EQ\nexp a, i",
       "unchanged"},
  };
  // Each number is a 1-based position in the product table, so inserting or moving a row there
  // means renumbering these lists. An expected "unchanged" speaks only for the rows listed here.
  RunPatternCases(cases, {7, 8, 9, 16, 17, 18, 19, 20});
}

// Alone: with rows 16-20 the inner selects are rewritten first.
TEST(PatternsSelects, NestedSelectsUnderNonZeroCompare) {
  // o is k only where both c and e are set and 0 elsewhere, so o != 0 equals c and e as long as k
  // itself compares unequal to zero. That fails for k = 0 and, in a float compare, for -0.0; a NaN
  // is unequal to everything and passes. With the inner select in the clear arm, o is nonzero
  // where c is set and e is clear, hence the andn2.
  const std::vector<PatternCase> cases = {
      {"nested selects under NE, k = 5", "i = v_cndmask_b32 c, 0, 5\no = v_cndmask_b32 e, 0, i\n"
                                         "a = v_cmp_i32 o, 0 cond=NE\nexp a",
       "s_and_b64"},
      {"nested selects, k = 0 stays", "i = v_cndmask_b32 c, 0, 0\no = v_cndmask_b32 e, 0, i\n"
                                      "a = v_cmp_i32 o, 0 cond=NE\nexp a",
       "unchanged"},
      {"float compare, k = -0.0 stays", "i = v_cndmask_b32 c, 0, 0x80000000\no = v_cndmask_b32 e, 0, i\n"
                                        "a = v_cmp_f32 o, 0 cond=NE\nexp a",
       "unchanged"},
      {"float compare, k a NaN", "i = v_cndmask_b32 c, 0, 0x7fc00000\no = v_cndmask_b32 e, 0, i\n"
                                 "a = v_cmp_f32 o, 0 cond=NE\nexp a",
       "s_and_b64"},
      {"inner select in the clear arm", "i = v_cndmask_b32 c, 0, 7\no = v_cndmask_b32 e, i, 0\n"
                                        "a = v_cmp_u32 o, 0 cond=NE\nexp a",
       "s_andn2_b64"},
  };
  // The table holds the two nested-select rows and nothing else, so no rewrite of the inner select
  // can get in before them.
  RunPatternCases(cases, {14, 15});
}

// With constants in both arms the compare has one answer for a set mask bit and one for a clear
// bit. The result is therefore the mask, its complement, all ones or zero, and the select is no
// longer needed for it.
TEST(PatternsSelects, ComparesOfOneConstantSelect) {
  // GE 1 of (c ? 3 : 2) holds for both arms and LT 1 for neither, so both become a constant mask;
  // s_mov_b64 also stands for a plain copy of c. The -0.0 case needs a float evaluation: -0.0
  // equals 0 and 1.0 does not, which gives not c, while comparing the bits would find both arms
  // unequal. With a second user the select stays for the export and only the compare is replaced.
  const std::vector<PatternCase> cases = {
      {"EQ 1 of (c ? 1 : 0)", "i = v_cndmask_b32 c, 0, 1\na = v_cmp_i32 i, 1 cond=EQ\nexp a", "s_mov_b64"},
      {"NE 1 of (c ? 1 : 0)", "i = v_cndmask_b32 c, 0, 1\na = v_cmp_i32 i, 1 cond=NE\nexp a", "s_not_b64"},
      {"GE 1 of (c ? 3 : 2)", "i = v_cndmask_b32 c, 2, 3\na = v_cmp_i32 i, 1 cond=GE\nexp a", "s_mov_b64"},
      {"LT 1 of (c ? 3 : 2)", "i = v_cndmask_b32 c, 2, 3\na = v_cmp_i32 i, 1 cond=LT\nexp a", "s_mov_b64"},
      {"condition F", "i = v_cndmask_b32 c, 2, 3\na = v_cmp_u32 i, 1 cond=F\nexp a", "s_mov_b64"},
      {"-0.0 against +0.0", "i = v_cndmask_b32 c, 0x80000000, 1.0\na = v_cmp_f32 i, 0 cond=EQ\nexp a", "s_not_b64"},
      {"NaN arm under NE", "i = v_cndmask_b32 c, 0x7fc00000, 1.0\na = v_cmp_f32 i, 1.0 cond=NE\nexp a", "s_not_b64"},
      {"register arm stays", "i = v_cndmask_b32 c, 0, x\na = v_cmp_i32 i, 1 cond=EQ\nexp a", "unchanged"},
      {"integer LG stays", "i = v_cndmask_b32 c, 0, 1\na = v_cmp_u32 i, 1 cond=LG\nexp a", "unchanged"},
      {"condition above 12 stays", "i = v_cndmask_b32 c, 0, 1\na = v_cmp_f32 i, 1 cond=14\nexp a", "unchanged"},
      {"second user", "i = v_cndmask_b32 c, 0, 1\na = v_cmp_i32 i, 1 cond=EQ\nexp a, i", "s_mov_b64 v_cndmask_b32"},
  };
  RunPatternCases(cases, {10, 11, 12, 13});
}

// Every truth table 0-15 is taken by exactly one of the two-select rows and
// the lane masks stay equal: arms and conditions are searched for each.
TEST(PatternsSelects, EveryTruthTableHasOneRow) {
  // This rig only supplies a compare instruction that carries the condition into
  // CndmaskCompareTruthTable. Nothing is emitted or run in it.
  PeepholeRig probe;
  const std::vector<uint16_t> positions = {21, 22, 23, 24, 25, 26, 27, 28};
  const PeepholeRowTable all = ProductPeepholeRows();
  constexpr uint32_t kArms[] = {0, 1, 2};
  struct Found {
    // -1 marks a truth table not reached yet. Zero could not serve, because condition 0 is one of
    // those searched.
    int32_t cond = -1;
    uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  };
  Found found[16];
  auto* cmp = static_cast<SCInstVectorOpc*>(probe.b.f.New(SCOpcode::v_cmp_u32));
  // Seven conditions times 81 choices of arms give 567 combinations for sixteen tables. The
  // condition number also indexes kConditionNames when the program text is written.
  for (int32_t cond = 0; cond <= 6; ++cond) {
    cmp->condition = cond;
    for (uint32_t x0 : kArms)
      for (uint32_t x1 : kArms)
        for (uint32_t y0 : kArms)
          for (uint32_t y1 : kArms) {
            // The table has one bit for each of the four combinations of the two mask bits, so t
            // is below 16 and indexes found directly. x0 and y0 are the arms for a clear bit, x1
            // and y1 those for a set bit.
            const uint32_t t = CndmaskCompareTruthTable(x0, x1, y0, y1, cmp);
            // The first combination for a table is kept, which makes the programs the same on
            // every run.
            if (found[t].cond < 0) found[t] = {cond, x0, x1, y0, y1};
          }
  }
  for (uint32_t t = 0; t < 16; ++t) {
    SCOPED_TRACE(t);
    // A table that no combination reached stops the test here, before its -1 could be used as an
    // index into the condition names.
    ASSERT_GE(found[t].cond, 0);
    const Found& f = found[t];
    char program[200];
    std::snprintf(program, sizeof program,
                  "p = v_cndmask_b32 c, %u, %u\nq = v_cndmask_b32 e, %u, %u\na = v_cmp_u32 p, q cond=%s\nexp a", f.x0,
                  f.x1, f.y0, f.y1, notation::kConditionNames[f.cond]);
    // Each row runs alone, in a table of its own. Run together, a row that matched first would
    // hide a second row taking the same truth table, and the count could not show the overlap.
    uint32_t rowsTaking = 0;
    for (uint16_t p : positions) {
      // Positions count from 1 and the array from 0, so position p is the single element at p - 1.
      const std::vector<PeepholeRow> one(all.rows + p - 1, all.rows + p);
      rowsTaking += RunPatternCase({"one row", program, ""}, one) != "unchanged";
    }
    EXPECT_EQ(rowsTaking, 1u);
    // The rows must also take the program when they are all in one table, as they are in the
    // product.
    EXPECT_NE(RunPatternCase({"the family", program, ""}, RowsAt({21, 22, 23, 24, 25, 26, 27, 28})), "unchanged");
  }
}

// With arms 0 and 1 the values p and q are simply the bits of c and e. p < q holds only for c = 0
// and e = 1, which is e and not c; p <= q fails only for c = 1 and e = 0, which is e or not c. GT
// and LT therefore share s_andn2_b64 with the masks exchanged.
TEST(PatternsSelects, ComparesOfTwoConstantSelects) {
  const char* kSelects = "p = v_cndmask_b32 c, 0, 1\nq = v_cndmask_b32 e, 0, 1\n";
  auto with = [&](const char* compare) { return std::string(kSelects) + compare + "\nexp a"; };
  // The programs are named locals because the cases take c_str() pointers into them; temporaries
  // would be gone before RunPatternCases reads the text.
  const std::string lt = with("a = v_cmp_u32 p, q cond=LT"), ne = with("a = v_cmp_u32 p, q cond=NE"),
                    eq = with("a = v_cmp_u32 p, q cond=EQ"), gt = with("a = v_cmp_u32 p, q cond=GT"),
                    le = with("a = v_cmp_u32 p, q cond=LE"), ngt = with("a = v_cmp_i32 p, q cond=NGT"), wide = with("a = v_cmp_i64 p, q cond=LT");
  const std::vector<PatternCase> cases = {
      {"LT: c2 and not c1", lt.c_str(), "s_andn2_b64"},
      {"NE: exclusive or", ne.c_str(), "s_xor_b64"},
      {"EQ: exclusive nor", eq.c_str(), "s_xnor_b64"},
      {"GT: c1 and not c2", gt.c_str(), "s_andn2_b64"},
      {"LE: c2 or not c1", le.c_str(), "s_orn2_b64"},
      {"64-bit compare stays", wide.c_str(), "unchanged"},
      {"integer NGT stays", ngt.c_str(), "unchanged"},
      {"register arm stays",
       "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, 1\na = v_cmp_u32 p, q cond=LT\nexp a", "unchanged"},
  };
  RunPatternCases(cases, {21, 22, 23, 24, 25, 26, 27, 28});
}

// Case names give the clear arm first: 0x is 0 where the bit is clear and x where it is set, and 1
// stands for all ones. The logic operation decides how the masks combine. An or of two 0x selects
// gives x where either bit is set, so the masks are or-ed; an or of two x0 selects gives 0 only
// where both are set, so they are and-ed.
TEST(PatternsSelects, SelectsCombinedByLogic) {
  // In the borrow case q is x - 1 where c is set and x elsewhere, and the xor with all ones turns
  // x - 1 into -x: for x = 5, 4 becomes -5. So the result is c ? -x : x, a subtract and a select.
  // The benefit cases count instructions: two are written, and the root goes along with each
  // select that has no other user. One shared select gives 2 - 2 = 0 and is taken, two give 1 - 2
  // = -1 and are left.
  const std::vector<PatternCase> cases = {
      {"or of x0 and 0y under one mask", "p = v_cndmask_b32 c, x, 0\nq = v_cndmask_b32 c, 0, y\na = v_or_b32 p, q\nexp a",
       "v_cndmask_b32"},
      {"or of 0x selects", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, x\na = v_or_b32 p, q\nexp a",
       "s_or_b64 v_cndmask_b32"},
      {"or of 0x selects, exchanged", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, x\na = v_or_b32 q, p\nexp a",
       "s_or_b64 v_cndmask_b32"},
      {"or of 1x selects", "p = v_cndmask_b32 c, -1, x\nq = v_cndmask_b32 e, -1, x\na = v_or_b32 p, q\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"or of x0 selects", "p = v_cndmask_b32 c, x, 0\nq = v_cndmask_b32 e, x, 0\na = v_or_b32 p, q\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"or of x1 selects", "p = v_cndmask_b32 c, x, -1\nq = v_cndmask_b32 e, x, -1\na = v_or_b32 p, q\nexp a",
       "s_or_b64 v_cndmask_b32"},
      {"xor of 0x selects", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, x\na = v_xor_b32 p, q\nexp a",
       "s_xor_b64 v_cndmask_b32"},
      {"xor of 0x and x0", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, x, 0\na = v_xor_b32 q, p\nexp a",
       "s_xnor_b64 v_cndmask_b32"},
      {"and of 0x selects", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, x\na = v_and_b32 p, q\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"and of 1x selects", "p = v_cndmask_b32 c, -1, x\nq = v_cndmask_b32 e, -1, x\na = v_and_b32 p, q\nexp a",
       "s_or_b64 v_cndmask_b32"},
      {"and of x0 selects", "p = v_cndmask_b32 c, x, 0\nq = v_cndmask_b32 e, x, 0\na = v_and_b32 p, q\nexp a",
       "s_or_b64 v_cndmask_b32"},
      {"and of x1 selects", "p = v_cndmask_b32 c, x, -1\nq = v_cndmask_b32 e, x, -1\na = v_and_b32 p, q\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"or of 0x and x0", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, x, 0\na = v_or_b32 p, q\nexp a",
       "s_orn2_b64 v_cndmask_b32"},
      {"or of x0 and 0x, exchanged", "p = v_cndmask_b32 c, x, 0\nq = v_cndmask_b32 e, 0, x\na = v_or_b32 p, q\nexp a",
       "s_orn2_b64 v_cndmask_b32"},
      {"and of 0x and x0", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, x, 0\na = v_and_b32 p, q\nexp a",
       "s_andn2_b64 v_cndmask_b32"},
      {"and of x0 and 0x, exchanged", "p = v_cndmask_b32 c, x, 0\nq = v_cndmask_b32 e, 0, x\na = v_and_b32 p, q\nexp a",
       "s_andn2_b64 v_cndmask_b32"},
      {"and with a widened mask", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, -1\na = v_and_b32 q, p\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"and of nested constant selects", "i = v_cndmask_b32 c, 0, 0xfff0\no = v_cndmask_b32 e, 0, i\n"
                                         "a = v_and_b32 0x0fff, o\nexp a",
       "s_and_b64 v_cndmask_b32"},
      {"select of selects under one mask", "p = v_cndmask_b32 c, x, z\nq = v_cndmask_b32 c, z, y\n"
                                           "a = v_cndmask_b32 c, p, q\nexp a",
       "v_cndmask_b32"},
      {"all-ones select xor a borrow", "p = v_cndmask_b32 c, 0, -1\nq = v_subb_u32 x, 0, c\na = v_xor_b32 p, q\nexp a",
       "v_cndmask_b32 v_sub_i32"},
      {"different values stay", "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, y\na = v_or_b32 p, q\nexp a",
       "unchanged"},
      {"two halves stay", "w = v_lshl_b64 x, 1\np = v_cndmask_b32 c, 0, w@0\nq = v_cndmask_b32 e, 0, w@4\n"
                          "a = v_or_b32 p, q\nexp a",
       "unchanged"},
      {"equal immediates match", "p = v_cndmask_b32 c, 0, 9\nq = v_cndmask_b32 e, 0, 9\na = v_or_b32 p, q\nexp a",
       "s_or_b64 v_cndmask_b32"},
      {"one select with a second user (benefit 0)",
       "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, x\na = v_or_b32 p, q\nexp a, p",
       "s_or_b64 v_cndmask_b32 v_cndmask_b32"},
      {"two selects with second users (benefit -1)",
       "p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, 0, x\na = v_or_b32 p, q\nexp a, p, q", "unchanged"},
      {"a negate bit stays", "p = v_cndmask_b32 c, 0, x neg=4\nq = v_cndmask_b32 e, 0, x\na = v_or_b32 p, q\nexp a",
       "unchanged"},
  };
  RunPatternCases(cases, {29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45});
}

// The orn2/andn2 rows complement the mask of the select that yields x where
// its bit is clear, whichever order the root has; the nested constant row
// writes k & m; the borrow row keeps 0 and the sign bit.
TEST(PatternsSelects, MasksAndConstantsOfTheLogicRows) {
  struct Case {
    const char* program;
    SCOpcode logic;
    bool cFirst;        // the logic reads c (from the select over c) as source 0
    // A 64-bit field keeps the -1 marker apart from every 32-bit constant, 0xffffffff included.
    int64_t constant;   // source 2 of the new select, or -1
  };
  // In the first program p is x where c is set and q is x where e is clear, so the or needs c or
  // not e and c is source 0. In the second, p is x where c is clear and q where e is set; the and
  // needs e and not c, which puts c second. The third folds 0xfff0 & 0x0fff to 0x0ff0.
  const Case cases[] = {
      {"p = v_cndmask_b32 c, 0, x\nq = v_cndmask_b32 e, x, 0\na = v_or_b32 q, p\nexp a", SCOpcode::s_orn2_b64, true,
       -1},
      {"p = v_cndmask_b32 c, x, 0\nq = v_cndmask_b32 e, 0, x\na = v_and_b32 p, q\nexp a", SCOpcode::s_andn2_b64, false,
       -1},
      {"i = v_cndmask_b32 c, 0, 0xfff0\no = v_cndmask_b32 e, 0, i\na = v_and_b32 0x0fff, o\nexp a",
       SCOpcode::s_and_b64, true, 0x0ff0},
  };
  const std::vector<PeepholeRow> rows = RowsAt({40, 41, 43});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    PeepholeRig r;
    CaseProgram program(r);
    std::string error;
    ASSERT_TRUE(program.Build(k.program, &error)) << error;
    // The operand is looked up before the pass runs and later compared by pointer, so the check is
    // about the identity of the mask register and not its value.
    SCOperand* c = nullptr;  // the first lane-mask input
    for (SCInst* i = r.b.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == SCOpcode::init_opnd && i->GetDstOperand(0)->kind == SCOperandKind::VirtualLaneMask && !c) {
        c = i->GetDstOperand(0);
      }
    }
    r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
    r.Run();
    const SCInst *logic = nullptr, *select = nullptr;
    // The last match is kept, so select ends up as the final v_cndmask_b32 of the entry block.
    for (SCInst* i = r.b.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == k.logic) logic = i;
      if (i->opcode == SCOpcode::v_cndmask_b32) select = i;
    }
    ASSERT_TRUE(logic && select);
    // The complement in orn2 and andn2 applies to source 1 alone, so exchanged masks would give a
    // different result under the same opcode. An opcode list cannot show that.
    EXPECT_EQ(logic->GetSrcOperand(0) == c, k.cFirst);
    if (k.constant >= 0) {
      EXPECT_EQ(select->GetSrcOperand(2)->valueLow, static_cast<uint32_t>(k.constant));
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
