// The compare-condition routines, compare operand swap and compare
// rewriting.
#include "sc/peephole/compare_conditions.h"
#include "sc/peephole/tests/pattern_cases.h"

namespace orv::sc::testing {
namespace {

// Checks the constant fold of compares and the swap and inverse of condition codes, first on fixed
// cases, then against the interpreter and the constant evaluator as independent references. The
// later tests run the compare rows on small text programs and check which opcode remains.
// Conditions are plain integers in the routine tests and names in the programs, and both must mean
// the same relation for the rows to keep results equal.
constexpr SCOpcode kCompares[] = {SCOpcode::v_cmp_i32, SCOpcode::v_cmp_u32, SCOpcode::v_cmp_f32,
                                  SCOpcode::v_cmp_i64, SCOpcode::v_cmp_u64, SCOpcode::v_cmp_f64};
// The words are reused at both widths and as integers and floats. Several differ only in the high
// or only in the low dword, so a 32-bit compare that looked at the high dword, or a 64-bit one
// that ignored it, would give a wrong answer.
constexpr uint64_t kWords[] = {0, 1, 2, 0xffffffffull, 0x7fffffffull, 0x80000000ull, 0x7f800000ull, 0xff800000ull,
                               0x7fc00000ull, 0x3f800000ull, 0x00000001ull, 0xffffffff00000000ull,
                               0x8000000000000000ull, 0x7ff8000000000000ull, 0x3ff0000000000000ull,
                               0x0000000500000009ull};

TEST(CompareConditions, FoldConstantCompareCases) {
  struct Case {
    uint64_t a, b;
    // The codes used here are 1 EQ, 2 NE, 3 GT, 4 GE, 5 LT, 6 LE and 7 LG, then 8 to 12 for NGT,
    // NGE, NLT, NLE and NLG. Codes 0 and 13 give false.
    int32_t cond;
    SCOpcode op;
    bool result;
  };
  using O = SCOpcode;
  // The same bits give different answers by opcode. 0xffffffff > 1 holds unsigned but not signed,
  // where it is -1. 0x80000000 equals 0 as a float, being negative zero, but not as an integer.
  // 0x100000001 equals 1 under a 32-bit opcode, which reads the low dword only. LG is false for
  // integers, and an opcode that is not a compare folds to false.
  const Case cases[] = {
      {0xffffffff, 1, 3, O::v_cmp_u32, true},   {0xffffffff, 1, 3, O::v_cmp_i32, false},
      {0xffffffff00000000ull, 0, 5, O::v_cmp_i64, true}, {0xffffffff00000000ull, 0, 5, O::v_cmp_u64, false},
      {0x80000000, 0, 1, O::v_cmp_f32, true},    {0x80000000, 0, 1, O::v_cmp_i32, false},
      {0x100000001ull, 1, 1, O::v_cmp_f32, true}, {0x100000001ull, 1, 1, O::v_cmp_u64, false},
      {1, 1, 0, O::v_cmp_u32, false},           {1, 1, 13, O::v_cmp_f32, false},
      {1, 2, 7, O::v_cmp_i32, false},           {1, 2, 7, O::v_cmp_f32, true},
      {1, 1, 1, O::v_cndmask_b32, false},       {5, 3, 3, O::s_cmp_i32, true},
      {0xfffffffb, 3, 3, O::s_cmpsel_u32, true}, {0xfffffffb, 3, 3, O::s_cmpsel_i32, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FoldConstantCompare(k.a, k.b, k.cond, k.op), k.result) << k.a << " " << k.b << " " << k.cond;
  }
  // A NaN: the ordered relations are false, their negations true.
  for (int32_t c = 1; c <= 12; ++c) {
    // NE is the one code below 8 that holds for a NaN. LG, code 7, does not, since it means less
    // or greater.
    const bool expected = c == 2 || c >= 8;
    EXPECT_EQ(FoldConstantCompare(0x7fc00001, 0x3f800000, c, O::v_cmp_f32), expected) << c;
    EXPECT_EQ(FoldConstantCompare(0x7ff8000000000001ull, 0, c, O::v_cmp_f64), expected) << c;
  }
  // Codes with no mirrored relation come back unchanged.
  EXPECT_EQ(SwapCompareCondition(13), 13);
  EXPECT_EQ(SwapCompareCondition(-1), -1);
}

// The interpreter's compare on the same words (32-bit opcodes), and the
// swap and inverse properties over every opcode and condition.
TEST(CompareConditions, AgreeWithTheInterpreterAndTheirProperties) {
  PeepholeRig r;
  for (SCOpcode op : kCompares) {
    // The instruction is never emitted; it only carries the opcode and condition that the inverse
    // routines read.
    auto* cmp = static_cast<SCInstVectorOpc*>(r.b.f.New(op));
    // The range runs one past the codes on each side, so that values outside it are shown to fold
    // to false as well.
    for (int32_t c = -1; c <= 14; ++c) {
      cmp->condition = c;
      for (uint64_t a : kWords) {
        for (uint64_t b : kWords) {
          const bool f = FoldConstantCompare(a, b, c, op);
          // Swapping the operands together with the condition must not change the answer: a < b is
          // b > a. This also holds for the codes that give false, as both sides are false.
          EXPECT_EQ(f, FoldConstantCompare(b, a, SwapCompareCondition(c), op));
          // An inverse must give the opposite answer for every pair of words, NaNs included. Float
          // GT therefore cannot invert to LE, because both are false on a NaN. Without an inverse
          // the code comes back as it was.
          if (CompareConditionHasInverse(cmp)) {
            EXPECT_NE(f, FoldConstantCompare(a, b, InvertCompareCondition(cmp, r.c), op)) << c;
          } else {
            EXPECT_EQ(InvertCompareCondition(cmp, r.c), c);
          }
          const bool integer = op != SCOpcode::v_cmp_f32 && op != SCOpcode::v_cmp_f64;
          // Integer compares have no meaning above code 6, so the fold must say false there and
          // the interpreter is not asked.
          if (c < 1 || c > 12 || (integer && c > 6)) {
            EXPECT_FALSE(f);
            continue;
          }
          // The 32-bit opcodes use the low dword alone. The casts below then choose unsigned,
          // signed or float comparison in the interpreter.
          const auto ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
          if (op == SCOpcode::v_cmp_u32) {
            EXPECT_EQ(f, SCInterpCompare(c, ua, ub));
          }
          if (op == SCOpcode::v_cmp_i32) {
            EXPECT_EQ(f, SCInterpCompare(c, static_cast<int32_t>(ua), static_cast<int32_t>(ub)));
          }
          if (op == SCOpcode::v_cmp_f32) {
            EXPECT_EQ(f, SCInterpCompare(c, AsFloat(ua), AsFloat(ub)));
          }
        }
      }
    }
    // Float GT inverts to NGT, integer GT to LE; F and integer LG have none.
    cmp->condition = 3;
    EXPECT_EQ(InvertCompareCondition(cmp, r.c), op == SCOpcode::v_cmp_f32 || op == SCOpcode::v_cmp_f64 ? 8 : 6);
    cmp->condition = 0;
    EXPECT_FALSE(CompareConditionHasInverse(cmp));
  }
}

// The constant evaluator on v_cmp_* of the same constants: conditions 1-6
// directly, LG as LT or GT, the N forms as negations of the ordered ones.
TEST(CompareConditions, AgreeWithTheConstantEvaluator) {
  PeepholeRig r;
  // The fixed seed gives the same words on each run, so a failure can be repeated.
  std::mt19937_64 rng(5);
  std::vector<uint64_t> words(std::begin(kWords), std::end(kWords));
  // Every third word keeps all 64 bits; the others are shifted down to 32, which leaves a zero
  // high dword.
  for (int k = 0; k < 24; ++k) words.push_back(rng() >> (k % 3 == 0 ? 0 : 32));
  for (SCOpcode op : kCompares) {
    auto* cmp = static_cast<SCInstVectorOpc*>(r.b.f.New(op));
    cmp->denormMode = kDenormKeepAll;
    const bool wide = SCRow(op).srcSize == 8;
    const bool isFloat = SCRow(op).srcType == SCType::Float;
    // Writes both constants and the condition into the shared instruction and runs a fresh
    // evaluator on it. Each call overwrites the last one's sources, so calls may follow in any
    // order. Callers pass only codes 1 to 6.
    auto evaluate = [&](uint64_t a, uint64_t b, int32_t c) {
      for (uint32_t i = 0; i < 2; ++i) {
        const uint64_t v = i ? b : a;
        if (wide) {
          cmp->SetSrcImmed64(i, static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), r.c);
        } else {
          cmp->SetSrcImmed(i, static_cast<uint32_t>(v), r.c);
        }
      }
      cmp->condition = c;
      SCAluEvaluator ev(r.c, nullptr);
      EXPECT_TRUE(ev.Evaluate(cmp)) << SCRow(op).mnemonic << " " << c;
      return ev.Result().cond != 0;
    };
    // The evaluator follows the instruction's denormal mode; the fold
    // compares denormals as they are.
    auto denormal = [&](uint64_t v) {
      if (!isFloat) return false;
      return wide ? (v & 0x7ff0000000000000ull) == 0 && (v << 1) != 0
                  : (v & 0x7f800000u) == 0 && (static_cast<uint32_t>(v) << 1) != 0;
    };
    for (uint64_t a : words) {
      for (uint64_t b : words) {
        if (denormal(a) || denormal(b)) continue;
        for (int32_t c = 1; c <= 6; ++c) {
          EXPECT_EQ(FoldConstantCompare(a, b, c, op), evaluate(a, b, c)) << SCRow(op).mnemonic << " " << c;
        }
        if (!isFloat) continue;
        // Building LG from LT or GT keeps it false for a NaN, where NE would be true.
        EXPECT_EQ(FoldConstantCompare(a, b, 7, op), evaluate(a, b, 5) || evaluate(a, b, 3));
        for (int32_t c = 8; c <= 12; ++c) {
          // Subtracting 5 maps 8 to 11 onto GT, GE, LT and LE, codes 3 to 6. Code 12 has no such
          // partner and negates LT or GT.
          const bool ordered = c == 12 ? evaluate(a, b, 5) || evaluate(a, b, 3) : evaluate(a, b, c - 5);
          EXPECT_EQ(FoldConstantCompare(a, b, c, op), !ordered) << c;
        }
      }
    }
  }
}

TEST(CompareConditions, TruthTableOfTwoSelects) {
  PeepholeRig r;
  auto* cmp = static_cast<SCInstVectorOpc*>(r.b.f.New(SCOpcode::v_cmp_u32));
  struct Case {
    int32_t cond;
    uint32_t table;
  };
  // Each operand is 0 or 1, and the bit at 2 * first + second tells whether the compare holds. LT
  // holds only for 0 and 1, bit 1, giving 2; GT only for 1 and 0, bit 2, giving 4. EQ sets bits 0
  // and 3, giving 9, and NE sets bits 1 and 2, giving 6.
  for (const Case k : {Case{5, 2}, Case{2, 6}, Case{1, 9}, Case{3, 4}, Case{0, 0}}) {
    cmp->condition = k.cond;
    EXPECT_EQ(CndmaskCompareTruthTable(0, 1, 0, 1, cmp), k.table) << k.cond;
  }
}

TEST(PatternsCompares, OperandSwap) {
  // A lone immediate in source 0 moves to source 1 and the relation is mirrored, not negated: 5 <
  // x becomes x > 5, and not (1.0 >= x) becomes not (x <= 1.0).
  const std::vector<PatternCase> cases = {
      {"LT becomes GT", "a = v_cmp_i32 5, x cond=LT\nexp a", "v_cmp_i32"},
      {"NGE becomes NLE", "a = v_cmp_f32 1.0, x cond=NGE\nexp a", "v_cmp_f32"},
      {"EQ stays EQ", "a = v_cmp_u32 7, x cond=EQ\nexp a", "v_cmp_u32"},
      {"64-bit", "a = v_cmp_u64 0x0000000100000000, y cond=GE\nexp a", "v_cmp_u64", Inputs::NotRun},
      {"two immediates stay", "a = v_cmp_i32 5, 6 cond=LT\nexp a", "unchanged"},
      {"immediate in source 1 stays", "a = v_cmp_i32 x, 5 cond=LT\nexp a", "unchanged"},
  };
  RunPatternCases(cases, {6});
  // The swapped compare carries its immediate in source 1.
  PeepholeRig r;
  // The opcode is the same before and after a swap, so the expected opcode alone cannot show the
  // new order. The first case is built again here to look at its condition and operands.
  CaseProgram program(r);
  std::string error;
  ASSERT_TRUE(program.Build("a = v_cmp_i32 5, x cond=LT\nexp a", &error));
  const std::vector<PeepholeRow> rows = RowsAt({6});
  r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
  r.Run();
  // Without this flag the loop would pass with no check made if the compare had vanished.
  bool seen = false;
  for (SCInst* i = r.b.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
    if (i->opcode != SCOpcode::v_cmp_i32) continue;
    seen = true;
    EXPECT_EQ(i->GetCondition(), 3);
    EXPECT_EQ(i->GetSrcOperand(1)->kind, SCOperandKind::Immediate);
  }
  EXPECT_TRUE(seen);
}

TEST(PatternsCompares, CompareRewriting) {
  // NOT reverses order: ~x > 5 is x < -6. An added constant moves across EQ, so x + 3 == 1 is x ==
  // -2, but not across GT, where the add may wrap. Testing bit 31 against zero is x < 0 or x >= 0,
  // hence a signed compare even from an unsigned one. In a merge, equal high dwords leave an
  // unsigned compare of the low ones, also for i64; equal low dwords leave the high ones, with the
  // original signedness.
  const std::vector<PatternCase> cases = {
      {"not under GT", "n = v_not_b32 x\na = v_cmp_i32 n, 5 cond=GT\nexp a", "v_cmp_i32"},
      {"not under unsigned GE", "n = v_not_b32 x\na = v_cmp_u32 n, 0 cond=GE\nexp a", "v_cmp_u32"},
      {"not under NE", "n = v_not_b32 x\na = v_cmp_u32 n, 0x1234 cond=NE\nexp a", "v_cmp_u32"},
      {"added constant under EQ", "n = v_add_i32 x, 3\na = v_cmp_i32 n, 1 cond=EQ\nexp a", "v_cmp_i32"},
      {"added constant first, under NE", "n = v_add_i32 0xfffffff0, x\na = v_cmp_u32 n, 1 cond=NE\nexp a",
       "v_cmp_u32"},
      {"added constant under GT stays", "n = v_add_i32 x, 3\na = v_cmp_i32 n, 1 cond=GT\nexp a", "unchanged"},
      {"sign bit by AND, NE", "n = v_and_b32 0x80000000, x\na = v_cmp_u32 n, 0 cond=NE\nexp a", "v_cmp_i32"},
      {"sign bit by AND, EQ", "n = v_and_b32 x, 0x80000000\na = v_cmp_i32 n, 0 cond=EQ\nexp a", "v_cmp_i32"},
      {"ashr 31, NE signed", "n = v_ashr_i32 x, 31\na = v_cmp_i32 n, 0 cond=NE\nexp a", "v_cmp_i32"},
      {"lshr 31, NE unsigned", "n = v_lshr_b32 x, 31\na = v_cmp_u32 n, 0 cond=NE\nexp a", "v_cmp_i32"},
      {"ashr 31, EQ signed", "n = v_ashr_i32 x, 31\na = v_cmp_i32 n, 0 cond=EQ\nexp a", "v_cmp_i32"},
      {"lshr 31, EQ unsigned", "n = v_lshr_b32 x, 31\na = v_cmp_u32 n, 0 cond=EQ\nexp a", "v_cmp_i32"},
      {"lshr 30 stays", "n = v_lshr_b32 x, 30\na = v_cmp_i32 n, 0 cond=NE\nexp a", "unchanged"},
      {"ashr 31 under GT stays", "n = v_ashr_i32 x, 31\na = v_cmp_i32 n, 0 cond=GT\nexp a", "unchanged"},
      {"flipped sign bit, NE", "n = v_lshr_b32 x, 31\nf = v_xor_b32 1, n\na = v_cmp_i32 f, 0 cond=NE\nexp a",
       "v_cmp_i32"},
      {"flipped sign bit, EQ", "n = v_lshr_b32 x, 31\nf = v_xor_b32 n, 1\na = v_cmp_u32 f, 0 cond=EQ\nexp a",
       "v_cmp_i32"},
      {"low half of a merge", "m = merge x, 5\na = v_cmp_u64 m, 0x0000000500000009 cond=LT\nexp a", "v_cmp_u32"},
      {"low half, signed 64-bit", "m = merge x, 5\na = v_cmp_i64 m, 0x0000000500000009 cond=GE\nexp a", "v_cmp_u32"},
      {"low half, other high word stays", "m = merge x, 5\na = v_cmp_i64 m, 0x0000000600000009 cond=GE\nexp a",
       "unchanged"},
      {"high half, signed", "m = merge 7, x\na = v_cmp_i64 m, 0xffffffff00000007 cond=LT\nexp a", "v_cmp_i32"},
      {"high half, unsigned", "m = merge 7, x\na = v_cmp_u64 m, 0x8000000000000007 cond=GT\nexp a", "v_cmp_u32"},
      {"high half, other low word stays", "m = merge 7, x\na = v_cmp_u64 m, 0x8000000000000008 cond=GT\nexp a",
       "unchanged"},
  };
  // All twelve rows are installed together, so "unchanged" means that none of them may take the
  // case, not just the row it resembles.
  RunPatternCases(cases, {63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74});
}

}  // namespace
}  // namespace orv::sc::testing
