// Induction variables and exit tests of translated IL loops: the count the
// analysis gives equals the body runs the interpreter counts on the
// program before SSA construction, and loops the analysis must not count
// are left alone.
#include "sc/opt/idv/induction_variables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/opt/idv/fold_inverted_branch_compare.h"
#include "sc/opt/idv/osr.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kTempKind = 0;
// The body counter: every body run writes r7 once.
constexpr int32_t kCounter = 7;

// The analysis with the Kivo answer on inverted branch compares.
class KivoIDV : public IDV {
 public:
  using IDV::IDV;

 protected:
  bool FoldBranchCompare(IRInst* condition) override { return FoldInvertedBranchCompare(condition, cfg_); }
};

struct Loop : IlTranslateFixture {
  explicit Loop(const std::string& body, const std::string& header = "il_ps_2_0") {
    EXPECT_EQ(Translate(body, header), 0) << body;
    NormalizeBlockRange(cfg, cfg->FirstBlock(), cfg->exit);
  }
  // Body runs in the register form, -1 when the run is cut off.
  int32_t BodyRuns() {
    IrInterpreter run(cfg, {}, 5000);
    run.RecordRegisters(kTempKind, kCounter, kCounter);
    const std::string trace = run.Run();
    if (trace.ends_with("...") || trace.ends_with("steps") || trace.ends_with("stuck")) return -1;
    // The counter's first write is before the loop.
    int32_t n = -1;
    for (size_t at = trace.find("r7 "); at != std::string::npos; at = trace.find("r7 ", at + 1)) ++n;
    return n;
  }
  const std::vector<CountedLoop>& Analyse() {
    EXPECT_EQ(c->RunArmed([&] {
      {
        ScopedValueNumbering session(c);
        BuildSsa(cfg);
      }
      idv.Run();
    }),
              0);
    return idv.Loops();
  }
  KivoIDV idv{cfg};

  // SSA construction, then the conversion as the optimiser runs it (use
  // counters, no use lists); the exports before and whether it converted.
  bool Convert(std::string* before) {
    bool changed = false;
    EXPECT_EQ(c->RunArmed([&] {
      {
        ScopedValueNumbering session(c);
        BuildSsa(cfg);
      }
      cfg->flags[0] &= ~kCfgUseLists;
      *before = IrInterpreter(cfg, {}, 50).Run();
      KivoIDV converter(cfg, true);
      c->EnsureTempArena();
      changed = ConvertCountedLoops(converter, cfg);
      cfg->InvalidateOrders();
      RemoveUnusedInstructions(cfg, false);
      NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
      c->ResetArenaTemp();
    }),
              0);
    ExpectStrictlyValid();
    return changed;
  }
  void ExpectStrictlyValid() const {
    IrValidateOptions options;
    options.strict = true;
    options.structured = true;
    options.ssa = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// A vertex program exporting the variable after the loop and the counter.
std::string Exporting(const std::string& program) {
  return "dcl_output_generic o0\ndcl_output_generic o1\ndcl_output_generic o2\n" + program +
         "mov o0, r5\nmov o1, r7\nmov o2, r8\n";
}

// Literals: l0 = (0, 1, 16, -1), l1 = (10, 5, 4095, 4096), l2 = floats (0.0,
// 0.5, 2.0, -0.5), l3 = (0xfffffff0, 0x7ffffff0, 2, 0).
const char* const kLiterals =
    "dcl_literal l0, 0, 1, 16, 0xffffffff\n"
    "dcl_literal l1, 10, 5, 4095, 4096\n"
    "dcl_literal l2, 0x00000000, 0x3f000000, 0x40000000, 0xbf000000\n"
    "dcl_literal l3, 0xfffffff0, 0x7ffffff0, 2, 0\n"
    "mov r7, l0.x\nmov r8, l0.x\n";

// A loop testing at the top: while (!(exit)) { body; i += step }.
std::string TopTest(const std::string& start, const std::string& test, const std::string& step,
                    const std::string& add = "iadd") {
  return std::string(kLiterals) + "mov r1, " + start + "\nwhileloop\n" + test + "\nbreak_logicalnz r2.x\n" +
         "iadd r7, r7, l0.y\n" + add + " r1, r1, " + step + "\nendloop\nmov r5, r1\n";
}
// A loop testing at the bottom: do { body; i += step } while (!(exit)).
std::string BottomTest(const std::string& start, const std::string& test, const std::string& step) {
  return std::string(kLiterals) + "mov r1, " + start + "\nwhileloop\niadd r7, r7, l0.y\niadd r1, r1, " + step +
         "\n" + test + "\nbreak_logicalnz r2.x\nendloop\nmov r5, r1\n";
}

struct CountCase {
  const char* name;
  std::string program;
  int32_t count;
};

TEST(InductionVariables, CountsEqualTheBodyRuns) {
  const CountCase cases[] = {
      {"0 below 16 by 1, top", TopTest("l0.x", "ige r2, r1, l0.z", "l0.y"), 16},
      {"10 by -1 while above 0", TopTest("l1.x", "ige r2, l0.x, r1", "l0.w"), 10},
      {"10 by 1 while below 5", TopTest("l1.x", "ige r2, r1, l1.y", "l0.y"), 0},
      {"float 0.0 by 0.5 below 2.0", TopTest("l2.x", "ge r2, r1, l2.z", "l2.y", "add"), 4},
      {"0 by 1 while not 16", TopTest("l0.x", "ieq r2, r1, l0.z", "l0.y"), 16},
      {"unsigned 0 below 2", TopTest("l0.x", "uge r2, r1, l3.z", "l0.y"), 2},
      {"0 below 16 by 1, bottom", BottomTest("l0.x", "ige r2, r1, l0.z", "l0.y"), 16},
      {"bottom test to 4095", BottomTest("l0.x", "ige r2, r1, l1.z", "l0.y"), 4095},
      {"top test to 4095", TopTest("l0.x", "ige r2, r1, l1.z", "l0.y"), 4095},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.name);
    Loop p(k.program);
    EXPECT_EQ(p.BodyRuns(), k.count);
    const auto& loops = p.Analyse();
    ASSERT_EQ(loops.size(), 1u) << p.Listing();
    EXPECT_EQ(loops[0].count, k.count);
  }
}

// Loops whose count is not a literal loop constant's, or whose exit is not
// one test of the variable.
TEST(InductionVariables, LoopsWithoutALiteralCountAreLeft) {
  const CountCase cases[] = {
      // The bottom-test adjustment would make 4096.
      {"bottom test to 4096", BottomTest("l0.x", "ige r2, r1, l1.w", "l0.y"), 0},
      {"top test to 4096", TopTest("l0.x", "ige r2, r1, l1.w", "l0.y"), 0},
      // Runs until the variable wraps.
      {"10 up while above 5", TopTest("l1.x", "ige r2, l1.y, r1", "l0.y"), 0},
      // 0 < 0xfffffff0 unsigned holds for a long time.
      {"unsigned bound read as -16", TopTest("l0.x", "uge r2, r1, l3.x", "l0.y"), 0},
      {"step 0", TopTest("l0.x", "ige r2, r1, l0.z", "l3.w"), 0},
      {"not-equal bound jumped over", TopTest("l0.x", "ieq r2, r1, l1.y", "l3.z"), 0},
      // A float compare of an integer variable's bits.
      {"float test of an integer", TopTest("l0.x", "ge r2, r1, l0.z", "l0.y"), 0},
      {"two breaks",
       std::string(kLiterals) + "mov r1, l0.x\nwhileloop\nige r2, r1, l0.z\nbreak_logicalnz r2.x\n"
                                "break_logicalnz r100.x\niadd r1, r1, l0.y\nendloop\nmov r5, r1\n",
       0},
      {"a continue",
       std::string(kLiterals) + "mov r1, l0.x\nwhileloop\nige r2, r1, l0.z\nbreak_logicalnz r2.x\n"
                                "iadd r1, r1, l0.y\ncontinue_logicalnz r100.x\nmov r6, r1\nendloop\nmov r5, r1\n",
       0},
      {"a bound read from an input",
       std::string(kLiterals) + "mov r1, l0.x\nwhileloop\nige r2, r1, r100\nbreak_logicalnz r2.x\n"
                                "iadd r1, r1, l0.y\nendloop\nmov r5, r1\n",
       0},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.name);
    Loop p(k.program);
    EXPECT_TRUE(p.Analyse().empty()) << p.Listing();
  }
}

// The base chip model recognises no branch compare: nothing is counted.
TEST(InductionVariables, TheBaseChipCountsNothing) {
  Loop p(TopTest("l0.x", "ige r2, r1, l0.z", "l0.y"));
  IDV idv(p.cfg);
  EXPECT_EQ(p.c->RunArmed([&] {
    {
      ScopedValueNumbering session(p.c);
      BuildSsa(p.cfg);
    }
    idv.Run();
  }),
            0);
  EXPECT_TRUE(idv.Loops().empty());
}

// Nested loops: each inner and outer variable has its own record.
TEST(InductionVariables, NestedLoopsAreCountedEach) {
  Loop p(std::string(kLiterals) +
         "mov r1, l0.x\nwhileloop\nige r2, r1, l0.z\nbreak_logicalnz r2.x\n"
         "mov r3, l1.x\nwhileloop\nige r4, l0.x, r3\nbreak_logicalnz r4.x\niadd r7, r7, l0.y\niadd r3, r3, l0.w\n"
         "endloop\niadd r1, r1, l0.y\nendloop\nmov r5, r1\n");
  EXPECT_EQ(p.BodyRuns(), 160);
  const auto& loops = p.Analyse();
  ASSERT_EQ(loops.size(), 2u) << p.Listing();
  int32_t product = 1;
  for (const CountedLoop& l : loops) product *= l.count;
  EXPECT_EQ(product, 160);
}

// Converted loops: a literal loop constant holding the count, no exit test,
// and the same exports as before.
TEST(CountedLoopConversion, ConvertedLoopsKeepTheirOutputs) {
  const CountCase cases[] = {
      {"0 below 16 by 1, top", TopTest("l0.x", "ige r2, r1, l0.z", "l0.y"), 16},
      {"10 by -1 while above 0", TopTest("l1.x", "ige r2, l0.x, r1", "l0.w"), 10},
      {"float 0.0 by 0.5 below 2.0", TopTest("l2.x", "ge r2, r1, l2.z", "l2.y", "add"), 4},
      {"0 below 16 by 1, bottom", BottomTest("l0.x", "ige r2, r1, l0.z", "l0.y"), 16},
      {"bottom test to 4095", BottomTest("l0.x", "ige r2, r1, l1.z", "l0.y"), 4095},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.name);
    Loop p(Exporting(k.program), "il_vs_2_0");
    std::string before;
    ASSERT_TRUE(p.Convert(&before)) << p.Listing();
    EXPECT_NE(before.find("e "), std::string::npos) << "the program exports nothing";
    int loops = 0;
    for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b)) {
      if (!b->IsLoopHeader()) continue;
      ++loops;
      auto* h = static_cast<LoopHeader*>(b);
      EXPECT_TRUE(h->HasKnownLoopConst()) << p.Listing();
      EXPECT_EQ(h->LoopCountConst(), k.count);
      EXPECT_EQ(h->breakCount, 0);
    }
    EXPECT_EQ(loops, 1);
    for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b)) EXPECT_FALSE(b->IsBreak()) << p.Listing();
    EXPECT_EQ(IrInterpreter(p.cfg, {}, 50).Run(), before) << p.Listing();
  }
}

// Loops left as they were: the outputs stay.
TEST(CountedLoopConversion, RefusedLoopsStay) {
  const CountCase cases[] = {
      {"bottom test to 4096", BottomTest("l0.x", "ige r2, r1, l1.w", "l0.y"), 0},
      // The round the hardware loop leaves out would write r5.
      {"a copy before the top test",
       std::string(kLiterals) + "mov r1, l0.x\nwhileloop\nmov r5, r1\nige r2, r1, l0.z\nbreak_logicalnz r2.x\n"
                                "iadd r7, r7, l0.y\niadd r1, r1, l0.y\nendloop\n",
       0},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.name);
    Loop p(Exporting(k.program), "il_vs_2_0");
    std::string before;
    EXPECT_FALSE(p.Convert(&before)) << p.Listing();
    EXPECT_EQ(IrInterpreter(p.cfg, {}, 50).Run(), before);
  }
}

// A value made in the last round and read after the loop reaches the
// exports through the header phi that carries it.
TEST(CountedLoopConversion, ValuesOfTheLastRoundSurvive) {
  Loop p(Exporting(std::string(kLiterals) +
                   "mov r1, l0.x\nmov r6, l0.x\nwhileloop\niadd r7, r7, l0.y\nimul r6, r1, l1.y\n"
                   "iadd r1, r1, l0.y\nige r2, r1, l0.z\nbreak_logicalnz r2.x\nendloop\nmov r5, r6\n"),
         "il_vs_2_0");
  std::string before;
  ASSERT_TRUE(p.Convert(&before)) << p.Listing();
  EXPECT_EQ(IrInterpreter(p.cfg, {}, 50).Run(), before) << p.Listing();
}

// A step the round copies into a temporary (a negated literal reaches the
// loop so once folded), read as the add's second or first source.
TEST(CountedLoopConversion, StepsCopiedInTheRoundConvert) {
  const std::string counter = std::string(kLiterals) + "dcl_literal l4, 0xfffffffd, 0, 0, 0\nmov r1, l1.x\n";
  const CountCase cases[] = {
      {"10 by -1 while above 0",
       counter + "whileloop\nilt r2, l0.x, r1\nbreak_logicalz r2.x\niadd r7, r7, l0.y\n"
                 "mov r3, l0.w\niadd r1, r1, r3\nendloop\nmov r5, r1\n",
       10},
      {"10 by -3 while above 0, the step read first",
       counter + "whileloop\nilt r2, l0.x, r1\nbreak_logicalz r2.x\niadd r7, r7, l0.y\n"
                 "mov r3, l4.x\niadd r1, r3, r1\nendloop\nmov r5, r1\n",
       4},
  };
  for (const CountCase& k : cases) {
    SCOPED_TRACE(k.name);
    {
      Loop p(k.program);
      EXPECT_EQ(p.BodyRuns(), k.count);
    }
    Loop p(Exporting(k.program), "il_vs_2_0");
    std::string before;
    ASSERT_TRUE(p.Convert(&before)) << p.Listing();
    for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b)) {
      if (b->IsLoopHeader()) {
        EXPECT_EQ(static_cast<LoopHeader*>(b)->LoopCountConst(), k.count);
      }
    }
    EXPECT_EQ(IrInterpreter(p.cfg, {}, 50).Run(), before) << p.Listing();
  }
}

// Random loops over edge values: every compare, both bound positions, both
// break senses, top and bottom tests, integer and float variables. A count
// the analysis gives is the body runs; a converted loop keeps its exports.
TEST(InductionVariables, RandomLoopsCountTheirBodyRuns) {
  const char* const kIntCompares[] = {"ige", "ilt", "ieq", "ine", "uge", "ult"};
  const char* const kFloatCompares[] = {"ge", "lt", "eq", "ne"};
  const uint32_t kIntValues[] = {0,          1,          2,          3,          5,          16,        4095,
                                 4096,       0xffffffff, 0xfffffffe, 0xfffffff0, 0x7fffffff, 0x80000000, 0x7ffffff0,
                                 0x80000010, 100,        0xffffff9c, 7};
  const uint32_t kFloatValues[] = {0x00000000, 0x80000000, 0x3dcccccd, 0x3f000000, 0xbf000000, 0x40200000,
                                   0x3f800000, 0x41800000, 0x7fc00000, 0x4e6e6b28, 0xc0000000, 0x7f800000};
  std::mt19937 random(93);
  int analysed = 0;
  int converted = 0;
  int reduced = 0;
  for (int n = 0; n < 250 && !::testing::Test::HasFailure(); ++n) {
    const bool isFloat = n % 3 == 2;
    auto pick = [&](bool stepPick) {
      if (isFloat) return kFloatValues[random() % std::size(kFloatValues)];
      if (stepPick && random() % 2) return static_cast<uint32_t>(static_cast<int32_t>(random() % 7) - 3);
      return kIntValues[random() % std::size(kIntValues)];
    };
    const uint32_t start = pick(false);
    const uint32_t step = pick(true);
    const uint32_t bound = pick(false);
    const std::string op = isFloat ? kFloatCompares[random() % std::size(kFloatCompares)]
                                   : kIntCompares[random() % std::size(kIntCompares)];
    const bool boundFirst = random() % 2;
    const bool bottom = random() % 2;
    const std::string breakOp = random() % 2 ? "break_logicalnz" : "break_logicalz";
    char literal[96];
    std::snprintf(literal, sizeof literal, "dcl_literal l4, 0x%08x, 0x%08x, 0x%08x, 0\n", start, step, bound);
    const std::string test = op + " r2, " + (boundFirst ? "l4.z, r1" : "r1, l4.z") + "\n" + breakOp + " r2.x\n";
    const std::string add = (isFloat ? "add" : "iadd") + std::string(" r1, r1, l4.y\n");
    // A multiply of the variable for the strength reduction after.
    const std::string work = "iadd r7, r7, l0.y\nimul r6, r1, l4.z\niadd r8, r8, r6\n";
    const std::string body = std::string(kLiterals) + literal + "mov r1, l4.x\nwhileloop\n" +
                             (bottom ? work + add + test : test + work + add) +
                             "endloop\nmov r5, r1\n";
    SCOPED_TRACE(body);
    int32_t runs = -1;
    {
      Loop p(body);
      runs = p.BodyRuns();
      const auto& loops = p.Analyse();
      ASSERT_LE(loops.size(), 1u);
      if (!loops.empty()) {
        ++analysed;
        EXPECT_EQ(loops[0].count, runs);
        EXPECT_LE(p.idv.TestsEvaluated(), kTripCountLimit + 1);
      }
    }
    // A loop that does not end has no count to convert with.
    if (runs < 0) continue;
    Loop p(Exporting(body), "il_vs_2_0");
    std::string before;
    if (p.Convert(&before)) {
      ++converted;
      EXPECT_EQ(IrInterpreter(p.cfg, {}, 50).Run(), before) << p.Listing();
    }
    // Strength reduction after the conversion, as the optimiser runs them.
    int32_t rewritten = 0;
    ASSERT_EQ(p.c->RunArmed([&] {
      p.c->EnsureTempArena();
      rewritten = ReduceStrength(p.cfg);
      RemoveUnusedInstructions(p.cfg, false);
      p.c->ResetArenaTemp();
    }),
              0);
    reduced += rewritten > 0;
    EXPECT_EQ(IrInterpreter(p.cfg, {}, 50).Run(), before) << p.Listing();
    p.ExpectStrictlyValid();
  }
  EXPECT_GT(analysed, 40);
  EXPECT_GT(converted, 40);
  EXPECT_GT(reduced, 40);
}

}  // namespace
}  // namespace orv::sc::testing
