// Loop unrolling, run-once loops, subroutine layout and call-depth guards
// on translated IL programs: each pass leaves valid IR that computes what the program
// computed before (the interpreter records every write to r1..r9 on
// inputs in r100..), and the size decisions on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/opt/call_depth_guard.h"
#include "sc/opt/flatten_loop_exits.h"
#include "sc/opt/loop_helpers.h"
#include "sc/opt/run_once_loops.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/subroutine_layout.h"
#include "sc/opt/tests/il_loop_programs.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/unroll_loops.h"

namespace orv::sc::testing {
namespace {

// Register kind handed to the interpreter for both the recorded outputs and the preset inputs, so
// the two name registers of the same file.
constexpr uint32_t kTempKind = 0;
// The bit pattern of 1.0f. Registers are set and traced as raw 32-bit words, so inputs are given
// as bits too.
constexpr uint32_t kFloatOne = 0x3f800000u;

// Collects the blocks for which a Block predicate holds, in block-list order. The downcast is
// unchecked, so T must be the type that the predicate stands for, such as LoopHeader with
// IsLoopHeader. The result holds plain pointers into the CFG and is a snapshot: blocks a pass adds
// later are not in it.
template <class T = Block>
std::vector<T*> Blocks(const CFG* cfg, bool (Block::*is)() const) {
  std::vector<T*> out;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if ((b->*is)()) out.push_back(static_cast<T*>(b));
  return out;
}

// The writes to r1..r9 with r100.. set from the bits of `inputs` (1.0 or 0).
std::string Trace(CFG* cfg, int inputs, uint32_t bits) {
  IrInterpreter run(cfg, {}, 4000);
  run.RecordRegisters(kTempKind, 1, 9);
  for (int m = 0; m < inputs; ++m) {
    // Bit m picks the value of r(100 + m), in all four components. With inputs = 2 and bits = 2,
    // r100 is 0 and r101 is 1.0.
    const uint32_t v = (bits >> m) & 1 ? kFloatOne : 0;
    run.SetRegister(kTempKind, 100 + m, {v, v, v, v});
  }
  // r109 is 1.0 in every run, whatever the bits say. The programs use it as the constant one for
  // counting rounds, so at most nine inputs (r100 to r108) can be varied without running into it.
  run.SetRegister(kTempKind, 109, {kFloatOne, kFloatOne, kFloatOne, kFloatOne});
  return run.Run();
}

// An IL program translated and checked on construction, ready for a pass to be run on its cfg.
// Tests that compare behaviour build two from the same text, because the passes rewrite the CFG in
// place.
struct Program : IlTranslateFixture {
  // Subroutines lie after the exit block, which the structured check
  // refuses: programs with them are checked without it.
  explicit Program(const std::string& body, bool flags = true, bool subroutines = false)
      : subroutines(subroutines) {
    // Options go in ahead of translation. A test that needs a pass to be disabled either passes
    // flags = false or clears the option afterwards.
    if (flags) {
      SetOption(c, Option::Unnamed3);
      SetOption(c, Option::Unnamed65);
      SetOption(c, Option::RemoveRunOnceLoops);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a constructor. A
    // failed translation is reported with its text and construction carries on.
    EXPECT_EQ(Translate(body), 0) << body;
    // As the product's translation ends.
    NormalizeBlockRange(cfg, cfg->FirstBlock(), cfg->exit);
    Check();
  }
  // Picks the check that fits the program: the structured one when no subroutines are declared,
  // otherwise the general IR validation alone, reporting its text on failure.
  void Check() const {
    if (!subroutines) return ExpectValid();
    const IrReport report = ValidateIR(*cfg, {});
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
  bool subroutines;
  // The loops' counts, in block-list order.
  void SetCounts(std::initializer_list<int32_t> counts) {
    // Needs exactly one count per loop header. The ASSERTs here leave only this helper, so the
    // calling test still runs on after a failure.
    auto loops = Blocks<LoopHeader>(cfg, &Block::IsLoopHeader);
    ASSERT_EQ(loops.size(), counts.size()) << Listing();
    size_t k = 0;
    for (int32_t n : counts) {
      ASSERT_NE(loops[k]->LoopConstDef(), nullptr);
      // Writes the count into the instruction that defines the loop constant, as if the program
      // had declared it. The check below confirms that the loop then sees its count as known,
      // which the unrolling decisions rest on.
      SetConstComponent(loops[k]->LoopConstDef(), 0, 3, static_cast<uint32_t>(n));
      ASSERT_TRUE(loops[k]->HasKnownLoopConst()) << Listing();
      ++k;
    }
  }
  // Counts headers, so a fully unrolled loop disappears from the number while one unrolled by a
  // factor still counts as one.
  size_t Loops() const { return Blocks(cfg, &Block::IsLoopHeader).size(); }
};

// ---- size decisions ----

struct FactorCase {
  int32_t count;
  // 64 bits wide so that a case can hold sizes whose product with the count leaves the 32-bit
  // range.
  int64_t body;
  // The expected factor: the count itself for a full unroll, a smaller divisor for a partial one,
  // -1 for none. A count of 0 gives 0, which is also a full unroll, since no copy of the body
  // remains.
  int32_t want;
};

TEST(UnrollFactor, TooLargeLoopsTakeTheFirstFactorThatDividesTheirCount) {
  // The test chip's budget is 512 (1024 in plain form): 100 x (count - 1)
  // + 100 is too large for counts of 10 and more, a factor's copies fit.
  const FactorCase kCases[] = {
      {12, 100, 4}, {14, 100, 7}, {11, 100, -1}, {9, 100, 9}, {15, 100, 5}, {0, 100, 0},
      // A product past 32 bits is too large, not wrapped into a small one.
      {256, int64_t{1} << 24, -1},
  };
  for (const FactorCase& k : kCases) {
    Program p("loop_rep i0\nadd r1, r1, r100\nendloop\n");
    p.c->chip->instructionBudget = 512;
    p.SetCounts({k.count});
    auto* loop = Blocks<LoopHeader>(p.cfg, &Block::IsLoopHeader)[0];
    // Starts as true so that the partial and refused cases prove the call clears it.
    bool full = true;
    EXPECT_EQ(ChooseUnrollFactor(p.cfg, loop, k.body, 100, &full), k.want) << k.count << " x " << k.body;
    EXPECT_EQ(full, k.want == k.count) << k.count;
  }
}

TEST(UnrollFactor, RequestsMustDivideTheTripCount) {
  Program p("loop_rep i0\nadd r1, r1, r100\nendloop\n");
  p.SetCounts({12});
  auto* loop = Blocks<LoopHeader>(p.cfg, &Block::IsLoopHeader)[0];
  // The trip count is set by hand next to the loop constant, both 12, as no pass has run here that
  // could fill it in.
  loop->tripCount = 12;
  // A request of 1 is refused although it divides 12, and 5 is refused because 12 leaves a
  // remainder of 2. 3 is taken as a partial unroll, and the by-trip-count request turns into the
  // full 12.
  for (const auto& [request, want] : std::vector<std::pair<int32_t, int32_t>>{
           {1, -1}, {5, -1}, {3, 3}, {kUnrollByTripCount, 12}}) {
    loop->unrollRequest = request;
    bool full = true;
    EXPECT_EQ(ChooseUnrollFactor(p.cfg, loop, 1, 0, &full), want) << request;
    // For a refused request the flag reads true, unlike the size refusals in the test above, where
    // it reads false. A caller therefore has to look at the factor before it gives the flag any
    // meaning.
    EXPECT_EQ(full, want == 12 || want < 0) << request;
  }
}

TEST(UnrollFactor, TheUnlimitedOptionKeepsTheTripLimitAndAHardCeiling) {
  Program p("loop_rep i0\nadd r1, r1, r100\nendloop\n");
  p.c->chip->instructionBudget = 512;
  p.SetCounts({8});
  auto* loop = Blocks<LoopHeader>(p.cfg, &Block::IsLoopHeader)[0];
  // A body past the plain-form body limit.
  EXPECT_TRUE(LoopUnrollTooLarge(p.cfg, loop, 5000, 5000, 5000));
  SetOption(p.c, Option::UnlimitedLoopUnrolling);
  EXPECT_FALSE(LoopUnrollTooLarge(p.cfg, loop, 5000, 5000, 5000));
  // The ceiling that stays under the option is 16 budgets: 16 x 512 = 8192, and this size is one
  // past it. The next line puts the excess into another size argument, with a value that does not
  // fit into 32 bits.
  EXPECT_TRUE(LoopUnrollTooLarge(p.cfg, loop, 16 * 512 + 1, 100, 100));
  EXPECT_TRUE(LoopUnrollTooLarge(p.cfg, loop, 100, int64_t{1} << 40, 100));
  // With all sizes at 1, the trip count is the only reason left to refuse, and the option does not
  // lift it.
  p.SetCounts({kLoopTripCountLimit + 1});
  EXPECT_TRUE(LoopUnrollTooLarge(p.cfg, loop, 1, 1, 1));
}

// ---- unrolling ----

struct UnrollCase {
  const char* name;
  const char* body;
  // One entry per loop header for loops that take a count; empty for while loops, which have no
  // loop constant to set.
  std::vector<int32_t> counts;
  // How many of r100 and up are varied. The case runs for all 2^inputs combinations of 0 and 1.0.
  int inputs;
  // The expected return value of UnrollLoops. Together with loopsAfter it tells a partial unroll
  // (true, 1) from an untouched loop (false, 1).
  bool unrolled;
  size_t loopsAfter;
};

// The while loops are built to end on their own. In the two-break case r5 becomes 1.0 during the
// first round, so with both inputs 0 the second round leaves. In the six-round case a 1.0 moves
// from r16 down to r11 by one register per round and reaches the break in round six. That is the
// second copy in the second pass through a body of four copies, so the exit falls in the middle of
// the unrolled body.
const UnrollCase kUnrollCases[] = {
    {"a repeat loop of three rounds", "loop_rep i0\nadd r1, r1, r100\nmov r2, r1\nendloop\nmov r3, r1\n", {3}, 1,
     true, 0},
    {"a repeat loop that never runs", "mov r1, r100\nloop_rep i0\nadd r1, r1, r100\nendloop\nmov r2, r1\n", {0}, 1,
     true, 0},
    {"an if in the body",
     "loop_rep i0\nadd r1, r1, r109\nif_logicalnz r100.x\nmov r2, r1\nelse\nmov r3, r1\nendif\nendloop\n", {2}, 1,
     true, 0},
    {"nested repeat loops",
     "loop_rep i0\nloop_rep i1\nadd r1, r1, r109\nmov r2, r1\nendloop\nadd r3, r3, r109\nendloop\nmov r4, r3\n",
     {2, 3}, 0, true, 0},
    {"a while loop with two breaks, unrolled by four",
     "mov r5, r100\nwhileloop\nadd r1, r1, r109\nmov r2, r1\nif_logicalnz r5.x\nbreak\nendif\n"
     "mov r5, r109\nif_logicalnz r101.x\nbreak\nendif\nendloop\nmov r3, r1\n",
     {}, 2, true, 1},
    {"a while loop of six rounds, unrolled by four",
     "whileloop\nmov r11, r12\nmov r12, r13\nmov r13, r14\nmov r14, r15\nmov r15, r16\nmov r16, r109\n"
     "break_logicalnz r11.x\nadd r1, r1, r109\nif_logicalnz r100.x\nbreak\nendif\nmov r2, r1\nendloop\nmov r3, r1\n",
     {}, 1, true, 1},
    {"a while loop with one break stays", "whileloop\nadd r1, r1, r109\nbreak\nendloop\n", {}, 0, false, 1},
    {"a counted loop reading its counter stays", "loop i0\nadd r1, r1, r100\nadd r2, r2, vt[aL+1]\nendloop\n", {4}, 1,
     false, 1},
};

TEST(UnrollLoops, UnrolledLoopsKeepTheirOutputs) {
  for (const UnrollCase& k : kUnrollCases) {
    SCOPED_TRACE(k.name);
    for (uint32_t bits = 0; bits < (1u << k.inputs); ++bits) {
      Program before(k.body);
      Program after(k.body);
      // SetCounts takes an initializer_list, which cannot be made from a vector at run time, so
      // the sizes one and two are spelled out. A case with three counted loops needs its own
      // branch.
      if (!k.counts.empty()) {
        if (k.counts.size() == 1) {
          before.SetCounts({k.counts[0]});
          after.SetCounts({k.counts[0]});
        } else {
          before.SetCounts({k.counts[0], k.counts[1]});
          after.SetCounts({k.counts[0], k.counts[1]});
        }
      }
      const std::string want = Trace(before.cfg, k.inputs, bits);
      // A short trace shows that the run reached its end. A trace cut at the record limit would
      // compare only a prefix and could hide a difference after it.
      ASSERT_LT(want.size(), 1500u) << "the loops end";
      // RunArmed turns an internal failure of the pass into a status, so 0 means that it ran
      // through. The pass's own result is checked inside the lambda.
      EXPECT_EQ(after.c->RunArmed([&] { EXPECT_EQ(UnrollLoops(after.cfg), k.unrolled); }), 0);
      after.ExpectValid();
      EXPECT_EQ(Trace(after.cfg, k.inputs, bits), want) << after.Listing();
      EXPECT_EQ(after.Loops(), k.loopsAfter) << after.Listing();
    }
  }
}

TEST(UnrollLoops, CopiedBreaksLeaveTheLoopEachOnItsOwnEdge) {
  Program p("whileloop\nadd r1, r1, r109\nif_logicalnz r100.x\nbreak\nendif\n"
            "if_logicalnz r101.x\nbreak\nendif\nendloop\n");
  // The header pointer is taken before the pass and used after it: a partly unrolled loop keeps
  // its header block.
  auto* loop = Blocks<LoopHeader>(p.cfg, &Block::IsLoopHeader)[0];
  ASSERT_EQ(loop->breakCount, 2);
  ASSERT_TRUE(UnrollLoops(p.cfg));
  p.ExpectValid();
  // Two breaks in each of four copies make eight. The count kept on the header has to agree with
  // the break blocks found in the list.
  EXPECT_EQ(loop->breakCount, 8);
  const auto breaks = Blocks<BreakBlock>(p.cfg, &Block::IsBreak);
  ASSERT_EQ(breaks.size(), 8u);
  // Each copy must name the original loop as its target and have one edge, straight to the block
  // behind the footer. A copied break still tied to the source block's edge would show up here.
  for (BreakBlock* b : breaks) {
    EXPECT_EQ(b->target, loop);
    ASSERT_EQ(b->NumSuccessors(), 1u);
    EXPECT_EQ(b->Successor(0), loop->postFooter);
  }
}

TEST(UnrollLoops, NothingUnrollsWithoutBudgetOrOption) {
  // Variant 0 removes the budget, variant 1 the option. Both change after translation, so the pass
  // itself has to look at them. Two rounds of one add would otherwise be small enough to unroll.
  for (int variant = 0; variant < 2; ++variant) {
    Program p("loop_rep i0\nadd r1, r1, r100\nendloop\n");
    p.SetCounts({2});
    if (variant == 0) p.c->chip->instructionBudget = 0;
    else SetOption(p.c, Option::Unnamed3, false);
    EXPECT_FALSE(UnrollLoops(p.cfg)) << variant;
    EXPECT_EQ(p.Loops(), 1u);
  }
}

TEST(UnrollLoops, HugeCountsStayLoops) {
  // The counts lie past the trip limit, from barely above it to the largest int32. With the
  // unlimited option on, the ordinary budget is not what stops them, and no partial unroll is
  // allowed either.
  for (int32_t count : {0x7fffffff, 1 << 20, kLoopTripCountLimit + 4}) {
    Program p("loop_rep i0\nadd r1, r1, r100\nendloop\n");
    p.SetCounts({count});
    SetOption(p.c, Option::UnlimitedLoopUnrolling);
    EXPECT_FALSE(UnrollLoops(p.cfg)) << count;
    EXPECT_EQ(p.Loops(), 1u);
  }
}

// The test chip counts every block as free: only the ceiling on blocks and
// instructions keeps nested loops from multiplying their rounds.
TEST(UnrollLoops, NestedLoopsStopAtTheSizeCeiling) {
  Program p("loop_rep i0\nloop_rep i1\nloop_rep i2\nadd r1, r1, r109\nendloop\nendloop\nendloop\n");
  p.c->chip->instructionBudget = 512;
  // Unrolling all three levels would give 200 x 200 x 200 = 8,000,000 adds. One level gives 200,
  // well under 16 x 512 = 8192, while two levels already need 40,000.
  p.SetCounts({200, 200, 200});
  ASSERT_TRUE(UnrollLoops(p.cfg));
  p.ExpectValid();
  // Blocks and instructions both count towards the size, as a block costs nothing by the chip's
  // own measure.
  int64_t nodes = 0;
  for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b)) {
    ++nodes;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++nodes;
  }
  EXPECT_LE(nodes, 16 * 512);
  EXPECT_EQ(p.Loops(), 2u) << "the innermost loop unrolled";
  // Only the start of the trace is compared, since millions of writes will not fit into the
  // record. Each add raises r1 by one: 3f800000 is 1.0 and 40000000 is 2.0.
  EXPECT_TRUE(Trace(p.cfg, 0, 0).starts_with("r1 3f800000 3f800000 3f800000 3f800000 r1 40000000"));
}

// Random programs through the post-translation loop passes in the
// driver's order (continue and break flattening, run-once loops, unrolling,
// break flattening again): valid after each, the same writes on every
// input.
TEST(UnrollLoops, RandomProgramsKeepTheirOutputsThroughTheLoopPasses) {
  // A fixed seed makes every run test the same 150 programs. The text of a failing one is printed
  // through the trace scope.
  std::mt19937 random(88);
  int unrolledPrograms = 0;
  for (int seed = 0; seed < 150; ++seed) {
    std::vector<uint8_t> bytes(96);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    ByteSource textBytes{bytes.data(), bytes.size()};
    const std::string text = IlLoopProgram(textBytes).Build();
    SCOPED_TRACE(text);
    auto make = [&](Program& p) {
      // Each call reads the same bytes from the start, so both programs receive identical counts.
      // One source shared between them could hand the second program different bytes.
      ByteSource counts{bytes.data(), bytes.size()};
      SetLoopCounts(p.cfg, counts);
      SetOption(p.c, Option::LoopCloning);
      SetOption(p.c, Option::LoopContinueList);
    };
    Program before(text);
    make(before);
    Program after(text);
    make(after);
    bool unrolled = false;
    const int32_t status = after.c->RunArmed([&] {
      FlattenContinues(after.cfg);
      after.ExpectValid();
      FlattenBreaks(after.cfg);
      after.ExpectValid();
      RemoveRunOnceLoops(after.cfg);
      after.ExpectValid();
      unrolled = UnrollLoops(after.cfg);
      after.ExpectValid();
      // Unrolling copies the breaks, so flattening is needed again only when something was
      // unrolled.
      if (unrolled) FlattenBreaks(after.cfg);
      after.ExpectValid();
    });
    // Fatal, because a pass that stopped halfway leaves a CFG whose trace means nothing.
    ASSERT_EQ(status, 0);
    unrolledPrograms += unrolled;
    // 16 covers each combination of the four inputs r100 to r103.
    for (uint32_t bits = 0; bits < 16; ++bits) {
      std::string want = Trace(before.cfg, 4, bits);
      std::string got = Trace(after.cfg, 4, bits);
      // A run cut at the record limit stops at the end of a block, and
      // unrolled blocks are longer: compare what both recorded.
      if (want.ends_with("...") || got.ends_with("...")) {
        // The 3 is the length of the \"...\" mark. With lengths 1503 and 1600 the first 1500
        // characters are compared, so the mark itself never counts as a difference.
        const size_t n = std::min(want.size(), got.size()) - 3;
        want.resize(n);
        got.resize(n);
      }
      ASSERT_EQ(got, want) << "inputs " << bits << "\n" << after.Listing();
    }
  }
  // Keeps the test from passing emptily: if the generator or the size decisions change so that
  // hardly anything unrolls, the comparisons above would prove little.
  EXPECT_GT(unrolledPrograms, 20);
}

// ---- run-once loops ----

struct RunOnceCase {
  const char* name;
  const char* body;
  int inputs;
  // 0 when the loop was replaced by its body. The nested case ends at 1 because the outer loop
  // goes and the inner one stays.
  size_t loopsAfter;
};

// The shape of the path decides, not the values. In the last case r1 is 1.0 after the first add,
// so the break is taken in round one, yet it sits under a condition and the loop stays. In the
// continue case r100 = 1.0 sends the first round back to the top, and the 1.0 kept in r8 ends the
// second.
const RunOnceCase kRunOnceCases[] = {
    {"a while loop whose path ends in a break",
     "whileloop\nmov r1, r100\nif_logicalnz r101.x\nmov r2, r109\nendif\nbreak\nendloop\nmov r3, r1\n", 2, 0},
    {"a nested loop on the path",
     "whileloop\nmov r5, r100\nwhileloop\nadd r1, r1, r109\nif_logicalnz r5.x\nbreak\nendif\nmov r5, r109\n"
     "endloop\nbreak\nendloop\nmov r3, r1\n",
     1, 1},
    {"a continue on the path",
     "whileloop\nmov r7, r8\nmov r8, r109\nbreak_logicalnz r7.x\nif_logicalnz r100.x\nmov r1, r109\ncontinue\n"
     "endif\nbreak\nendloop\n",
     1, 1},
    {"a break inside an if", "whileloop\nadd r1, r1, r109\nif_logicalnz r1.x\nbreak\nendif\nendloop\n", 0, 1},
};

TEST(RemoveRunOnceLoops, LoopsLeftOnTheirFirstRoundBecomeTheirBody) {
  for (const RunOnceCase& k : kRunOnceCases) {
    SCOPED_TRACE(k.name);
    for (uint32_t bits = 0; bits < (1u << k.inputs); ++bits) {
      Program before(k.body);
      Program after(k.body);
      const std::string want = Trace(before.cfg, k.inputs, bits);
      EXPECT_EQ(after.c->RunArmed([&] { RemoveRunOnceLoops(after.cfg); }), 0);
      after.ExpectValid();
      EXPECT_EQ(Trace(after.cfg, k.inputs, bits), want) << after.Listing();
      EXPECT_EQ(after.Loops(), k.loopsAfter) << after.Listing();
    }
  }
}

TEST(RemoveRunOnceLoops, OnlyUnderItsOption) {
  // Built without the options. The body ends in a plain break, so the missing option is the only
  // thing that keeps this loop.
  Program p("whileloop\nmov r1, r100\nbreak\nendloop\n", false);
  EXPECT_FALSE(RemoveRunOnceLoops(p.cfg));
  EXPECT_EQ(p.Loops(), 1u);
}

TEST(RemoveRunOnceLoops, AMalformedCycleFailsInsteadOfHanging) {
  Program p("whileloop\nmov r1, r100\nmov r2, r1\nbreak\nendloop\n");
  auto* loop = Blocks<LoopHeader>(p.cfg, &Block::IsLoopHeader)[0];
  Block* first = loop->Successor(0);
  ASSERT_EQ(first->NumSuccessors(), 1u);
  // The body's path turns back on itself.
  first->successors.data[0] = reinterpret_cast<Slot>(first);
  EXPECT_EQ(p.c->RunArmed([&] { RemoveRunOnceLoops(p.cfg); }), kStatusInternal);
}

// ---- subroutine layout ----

// The subroutine numbers in block-list order.
std::vector<int32_t> SubroutineOrder(const CFG* cfg) {
  std::vector<int32_t> out;
  for (auto* e : Blocks<SubrEntryBlock>(cfg, &Block::IsSubrEntry)) out.push_back(e->subroutineNumber);
  return out;
}

// `count` functions, each calling the next `calls` times; main calls the first.
std::string CallChain(int count, int calls) {
  // Only functions before the last one make calls, so the text holds 1 + (count - 1) x calls call
  // sites. Every function has a move of its own, the last one included.
  std::string text = "call 1\nendmain\n";
  for (int k = 1; k <= count; ++k) {
    text += "func " + std::to_string(k) + "\n";
    for (int n = 0; n < calls && k < count; ++n) text += "call " + std::to_string(k + 1) + "\n";
    text += "mov r1, r1\nret\n";
  }
  return text;
}

TEST(LayoutSubroutines, CalleesFollowTheirCallersAndUncalledOnesGo) {
  // Main calls 2 twice, 2 calls 1 (too long to copy) twice; 3 is called
  // only by 4, which nothing calls.
  const std::string seven = "mov r1, r1\nmov r2, r1\nmov r3, r1\nmov r4, r1\nmov r5, r1\nmov r6, r1\nmov r1, r2\n";
  // The subroutines are written in number order, so the expected {2, 1} shows that layout follows
  // the calls and not the source. Two call sites each keep 1 and 2 from being inlined as called
  // once.
  Program p("call 2\ncall 2\nendmain\nfunc 1\n" + seven + "ret\nfunc 2\ncall 1\ncall 1\nret\n"
            "func 3\nmov r2, r2\nret\nfunc 4\ncall 3\nret",
            true, true);
  EXPECT_EQ(SubroutineOrder(p.cfg), (std::vector<int32_t>{1, 2, 3, 4}));
  ASSERT_EQ(p.c->RunArmed([&] { LayoutSubroutines(p.cfg); }), 0);
  p.Check();
  EXPECT_EQ(SubroutineOrder(p.cfg), (std::vector<int32_t>{2, 1}));
  // Two calls in main and two in function 2. The call from 4 to 3 went together with its caller,
  // and the call-site lists below must match what is left.
  EXPECT_EQ(Blocks(p.cfg, &Block::IsCall).size(), 4u);
  for (auto* e : Blocks<SubrEntryBlock>(p.cfg, &Block::IsSubrEntry)) EXPECT_EQ(e->callSites->size, 2u);
}

TEST(LayoutSubroutines, ASubroutineCalledOnceIsInlined) {
  const std::string body = "add r1, r1, r109\nif_logicalnz r100.x\nmov r2, r1\nelse\nmov r4, r109\nendif\n";
  // Called once means one call site, not one execution: the call sits in a loop of two rounds and
  // is still inlined. The second program has the same body written in place and serves as the
  // reference.
  Program inlined("mov r1, r100\nloop_rep i0\ncall 1\nendloop\nmov r3, r1\nendmain\nfunc 1\n" + body + "ret",
                  true, true);
  Program written("mov r1, r100\nloop_rep i0\n" + body + "endloop\nmov r3, r1\n");
  inlined.SetCounts({2});
  written.SetCounts({2});
  ASSERT_EQ(inlined.c->RunArmed([&] { LayoutSubroutines(inlined.cfg); }), 0);
  // With no subroutine left behind the exit block, the structured check applies again, so it is
  // called directly instead of through Check.
  inlined.ExpectValid();
  EXPECT_TRUE(SubroutineOrder(inlined.cfg).empty());
  EXPECT_TRUE(Blocks(inlined.cfg, &Block::IsCall).empty());
  for (uint32_t bits = 0; bits < 2; ++bits) EXPECT_EQ(Trace(inlined.cfg, 1, bits), Trace(written.cfg, 1, bits));
}

TEST(LayoutSubroutines, ASmallSubroutineIsInlinedAtEveryCall) {
  auto body = [](int n) {
    std::string text;
    // Each step adds two instructions, so n = 3 gives six and n = 4 gives eight. The moves go to
    // r2, r3 and r4 in turn, which lets the trace show the order of the copies.
    for (int k = 0; k < n; ++k) text += "add r1, r1, r109\nmov r" + std::to_string(2 + k % 3) + ", r1\n";
    return text;
  };
  // Six instructions are short; eight are not.
  for (const auto& [pairs, inlined] : {std::pair{3, true}, std::pair{4, false}}) {
    // Two call sites rule out inlining for being called once, so the length alone decides. The
    // move to r5 between them records r1 after the first copy.
    const std::string twice = "mov r1, r100\ncall 1\nmov r5, r1\ncall 1\nendmain\nfunc 1\n" + body(pairs) + "ret";
    Program p(twice, true, true);
    Program written("mov r1, r100\n" + body(pairs) + "mov r5, r1\n" + body(pairs));
    ASSERT_EQ(p.c->RunArmed([&] { LayoutSubroutines(p.cfg); }), 0);
    p.Check();
    EXPECT_EQ(SubroutineOrder(p.cfg).empty(), inlined) << pairs;
    EXPECT_EQ(Blocks(p.cfg, &Block::IsCall).size(), inlined ? 0u : 2u) << pairs;
    if (inlined) {
      for (uint32_t bits = 0; bits < 2; ++bits) EXPECT_EQ(Trace(p.cfg, 1, bits), Trace(written.cfg, 1, bits));
    }
  }
}

TEST(LayoutSubroutines, TheCallAtDepthThirtyThreeGoes) {
  // Each function calls the next twice: the two calls at depth 33 go with
  // function 33; function 1, called once, is inlined into main.
  Program p(CallChain(33, 2), true, true);
  // 1 call from main plus 32 x 2 from functions 1 to 32. Dropping the two calls to 33 leaves 63,
  // and inlining function 1 removes main's call for 62. Of the 33 functions, 1 and 33 are gone,
  // which leaves 31 starting with 2.
  ASSERT_EQ(Blocks(p.cfg, &Block::IsCall).size(), 65u);
  ASSERT_EQ(p.c->RunArmed([&] { LayoutSubroutines(p.cfg); }), 0);
  p.Check();
  EXPECT_EQ(Blocks(p.cfg, &Block::IsCall).size(), 62u);
  EXPECT_EQ(SubroutineOrder(p.cfg).size(), 31u);
  EXPECT_EQ(SubroutineOrder(p.cfg).front(), 2);
}

TEST(LayoutSubroutines, RecursionFailsWhenReachedAndGoesWhenNot) {
  // Functions 1 and 2 call each other and main enters the cycle, so no order puts each callee
  // after its callers. The pass must report this through the status and not loop.
  Program reached("call 1\nendmain\nfunc 1\ncall 2\nret\nfunc 2\ncall 1\nret", true, true);
  EXPECT_EQ(reached.c->RunArmed([&] { LayoutSubroutines(reached.cfg); }), kStatusInternal);
  // A cycle nothing reaches goes, and what it called is laid out once its
  // other callers are.
  Program unreached("call 3\nendmain\nfunc 1\ncall 2\ncall 3\nret\nfunc 2\ncall 1\nret\nfunc 3\nmov r1, r1\nret",
                    true, true);
  ASSERT_EQ(unreached.c->RunArmed([&] { LayoutSubroutines(unreached.cfg); }), 0);
  unreached.Check();
  EXPECT_TRUE(SubroutineOrder(unreached.cfg).empty()) << "3 is inlined";
  EXPECT_TRUE(Blocks(unreached.cfg, &Block::IsCall).empty());
}

TEST(LayoutSubroutines, CallsDoublingAtEachLevelStayLinear) {
  // 2^32 call paths; each subroutine is handled once. Function 1 (called
  // once) and function 32 (one short block) are inlined.
  Program p(CallChain(32, 2), true, true);
  ASSERT_EQ(p.c->RunArmed([&] { LayoutSubroutines(p.cfg); }), 0);
  p.Check();
  EXPECT_EQ(SubroutineOrder(p.cfg).size(), 30u);
  EXPECT_EQ(Blocks(p.cfg, &Block::IsCall).size(), 60u);
}

// ---- call-depth guards ----

TEST(GuardCallDepth, EveryCallRunsUnderTheSharedCounter) {
  // A program without calls must not gain any blocks from the pass.
  Program none("mov r1, r100\n");
  const size_t blocks = none.cfg->NumBlocks();
  GuardCallDepth(none.cfg);
  none.ExpectValid();
  EXPECT_EQ(none.cfg->NumBlocks(), blocks);
  int entries = 0;
  for (IRInst* i = none.cfg->entry->FirstInst(); i; i = none.cfg->entry->NextInst(i)) ++entries;
  EXPECT_GE(entries, 1);

  // Two calls in main and one nested in a subroutine: each is guarded.
  Program p("call 1\ncall 2\nendmain\nfunc 1\ncall 2\nmov r1, r1\nret\nfunc 2\nadd r2, r2, r2\nret", true, true);
  // Collected before the pass runs. The same call blocks must still be in place afterwards, with
  // the guard built around them.
  const auto calls = Blocks<CallBlock>(p.cfg, &Block::IsCall);
  ASSERT_EQ(calls.size(), 3u) << p.Listing();
  GuardCallDepth(p.cfg);
  p.Check();
  // Holds the register number of the counter once the first call has been seen; later calls are
  // compared with it.
  int32_t counter = -1;
  for (CallBlock* call : calls) {
    // Walks backwards from the call: the block that raises the counter, then the if header, then
    // the block with the comparison. A single predecessor at each step means that the call cannot
    // be reached around its guard.
    ASSERT_EQ(call->NumPredecessors(), 1u);
    Block* raise = call->Predecessor(0);
    ASSERT_EQ(raise->NumPredecessors(), 1u);
    auto* header = static_cast<IfHeader*>(raise->Predecessor(0));
    ASSERT_TRUE(header->IsIfHeader());
    EXPECT_EQ(header->thenBlock, raise);
    ASSERT_NE(header->elseBlock, nullptr);
    EXPECT_EQ(header->elseBlock->FirstInst(), nullptr) << "the skipped call does nothing";
    IRInst* up = raise->FirstInst();
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->Opcode(), IrOp::IrAddInt);
    if (counter < 0) counter = up->ops[0].number;
    EXPECT_EQ(up->ops[0].number, counter) << "one counter for every call";
    IRInst* test = header->Predecessor(0)->FirstInst();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->Opcode(), IrOp::IrSetGTInt);
    EXPECT_EQ(test->GetOperandNum(2), counter);
    // 32 > counter: the 33rd nested call is skipped.
    const IRInst* limit = test->GetOperandReg(1) ? test->GetOperandReg(1)->GetDefInst() : nullptr;
    ASSERT_NE(limit, nullptr);
    // The limit is read through the operand's swizzle, because the constant may sit in any
    // component of its definition. At a counter of 31 the test 32 > 31 lets the call run; at 32 it
    // fails and the empty else side is taken.
    EXPECT_EQ(GetConstComponent(limit, test->GetOperandSwizzleByte(1, 0)), static_cast<uint32_t>(kMaxActiveCalls));
    ASSERT_EQ(call->NumSuccessors(), 1u);
    // The block behind the call must begin with another integer add, ahead of any code of the
    // caller.
    IRInst* down = call->Successor(0)->FirstInst();
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->Opcode(), IrOp::IrAddInt);
  }
}

}  // namespace
}  // namespace orv::sc::testing
