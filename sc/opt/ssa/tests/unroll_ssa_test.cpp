// Whole unrolls of counted loops in linked form: translated IL loops taken
// into SSA form give the same exports before and after `UnrollLoops`, the
// strict SSA validator holds, and loops the linked form keeps stay.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/loop_helpers.h"
#include "sc/opt/optimize_cfg.h"
#include "sc/opt/tests/il_loop_programs.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/unroll_loops.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {
namespace {

// l0 = (0, 1, 16, -1), l1 = floats (0.5, 2.0, 3.0, 1.0).
const char* const kPrologue =
    "dcl_output_generic o0\ndcl_output_generic o1\ndcl_output_generic o2\n"
    "dcl_literal l0, 0, 1, 16, 0xffffffff\n"
    "dcl_literal l1, 0x3f000000, 0x40000000, 0x40400000, 0x3f800000\n"
    "mov r1, l0.x\nmov r2, l1.x\nmov r3, l1.y\n";
const char* const kEpilogue = "mov o0, r1\nmov o1, r2\nmov o2, r3\n";

struct Program : IlTranslateFixture {
  Program(const std::string& body, std::vector<int32_t> counts) {
    EXPECT_EQ(Translate(kPrologue + body + kEpilogue, "il_vs_2_0"), 0) << body;
    NormalizeBlockRange(cfg, cfg->FirstBlock(), cfg->exit);
    size_t k = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      if (!b->IsLoopHeader() || static_cast<LoopHeader*>(b)->isWhile) continue;
      IRInst* def = static_cast<LoopHeader*>(b)->LoopConstDef();
      if (def && k < counts.size()) SetConstComponent(def, 0, 3, static_cast<uint32_t>(counts[k++]));
    }
    EXPECT_EQ(k, counts.size()) << Listing();
    Linked();
  }
  // A generated program exporting r1..r6, its repeat counts from `counts`;
  // r99 reads 0, r109 1.0 and r100..r103 1.0 or 0 by the bits of `inputs`.
  Program(const std::string& text, ByteSource& counts, uint32_t inputs) {
    std::string exports = "dcl_output_generic o0\ndcl_output_generic o1\ndcl_output_generic o2\n"
                          "dcl_output_generic o3\ndcl_output_generic o4\ndcl_output_generic o5\n"
                          "dcl_literal l8, 0, 0, 0, 0\n"
                          "dcl_literal l9, 0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000\n"
                          "mov r99, l8\nmov r109, l9\n";
    for (uint32_t m = 0; m < 4; ++m)
      exports += "mov r" + std::to_string(100 + m) + ", " + ((inputs >> m) & 1 ? "l9\n" : "l8\n");
    EXPECT_EQ(Translate(exports + text + "mov o0, r1\nmov o1, r2\nmov o2, r3\nmov o3, r4\nmov o4, r5\nmov o5, r6\n",
                        "il_vs_2_0"),
              0)
        << text;
    NormalizeBlockRange(cfg, cfg->FirstBlock(), cfg->exit);
    SetLoopCounts(cfg, counts);
    plainExports = Exports();
    Linked();
  }
  // A generated program's exports before SSA construction.
  std::string plainExports;
  void Linked() {
    SetOption(c, Option::LoopUnrolling);
    EXPECT_EQ(c->RunArmed([&] {
      ScopedValueNumbering session(c);
      BuildSsa(cfg);
    }),
              0);
    cfg->flags[0] &= ~kCfgUseLists;
    ExpectStrictlyValid();
  }
  void ExpectStrictlyValid() const {
    IrValidateOptions options;
    options.strict = true;
    options.structured = true;
    options.ssa = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text() << Listing();
  }
  size_t Loops() const {
    size_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) n += b->IsLoopHeader();
    return n;
  }
  std::string Exports() { return IrInterpreter(cfg, {}, 200).Run(); }
};

struct LinkedCase {
  const char* name;
  const char* body;
  std::vector<int32_t> counts;
  bool unrolled;
  size_t loopsAfter;
};

const LinkedCase kLinkedCases[] = {
    {"an accumulating loop of three rounds", "loop_rep i0\niadd r1, r1, l0.y\nadd r2, r2, r3\nendloop\n", {3}, true,
     0},
    {"a loop of one round", "loop_rep i0\niadd r1, r1, l0.y\nmul r2, r2, r3\nendloop\n", {1}, true, 0},
    {"a loop that never runs", "loop_rep i0\niadd r1, r1, l0.y\nmul r2, r2, r3\nendloop\n", {0}, true, 0},
    // Each round's values come from the other's of the round before.
    {"values swapped each round", "loop_rep i0\nmov r4, r2\nmov r2, r3\nmov r3, r4\niadd r1, r1, l0.y\nendloop\n",
     {5}, true, 0},
    {"an if in the body",
     "loop_rep i0\niadd r1, r1, l0.y\nilt r5, r1, l0.z\nif_logicalnz r5.x\nadd r2, r2, r3\nelse\nmul r2, r2, r3\n"
     "endif\nendloop\n",
     {4}, true, 0},
    {"nested loops",
     "loop_rep i0\nloop_rep i1\niadd r1, r1, l0.y\nendloop\nadd r2, r2, r3\nendloop\n", {2, 3}, true, 0},
    {"a loop reading its counter stays", "loop i0\niadd r1, r1, l0.y\nmov r2, vt[aL+1]\nendloop\n", {4}, false,
     1},
    {"a loop with a break stays",
     "loop_rep i0\niadd r1, r1, l0.y\nilt r5, l0.z, r1\nbreak_logicalnz r5.x\nendloop\n", {20}, false, 1},
};

TEST(UnrollLinked, UnrolledLoopsKeepTheirExports) {
  for (const LinkedCase& k : kLinkedCases) {
    SCOPED_TRACE(k.name);
    Program p(k.body, k.counts);
    const std::string want = p.Exports();
    ASSERT_FALSE(want.ends_with("...")) << "the loops end";
    bool unrolled = false;
    EXPECT_EQ(p.c->RunArmed([&] { unrolled = UnrollLoops(p.cfg); }), 0);
    EXPECT_EQ(unrolled, k.unrolled) << p.Listing();
    p.ExpectStrictlyValid();
    EXPECT_EQ(p.Exports(), want) << p.Listing();
    EXPECT_EQ(p.Loops(), k.loopsAfter) << p.Listing();
  }
}

// Code on the loop's exit path moves behind the loop and stays live, also
// when the loop never runs.
TEST(UnrollLinked, ExitPathCodeStaysLive) {
  for (const int32_t count : {3, 0}) {
    SCOPED_TRACE(count);
    Program p("loop_rep i0\niadd r1, r1, l0.y\nadd r2, r2, r3\nendloop\n", {count});
    LoopHeader* loop = nullptr;
    for (Block* b = p.cfg->FirstBlock(); b && !loop; b = p.cfg->NextBlock(b))
      if (b->IsLoopHeader()) loop = static_cast<LoopHeader*>(b);
    ASSERT_NE(loop, nullptr);
    Block* exitPath = loop->Successor(1);
    Block* after = loop->postFooter->Successor(0);
    IRInst* moved = after->FirstInst();
    while (moved && moved->Opcode() == IrOp::IrPhi) moved = after->NextInst(moved);
    ASSERT_NE(moved, nullptr) << p.Listing();
    moved->DListNode::Unlink();
    exitPath->Append(moved);
    p.ExpectStrictlyValid();
    const std::string want = p.Exports();
    EXPECT_EQ(p.c->RunArmed([&] { EXPECT_TRUE(UnrollLoops(p.cfg)); }), 0);
    p.ExpectStrictlyValid();
    EXPECT_EQ(p.Exports(), want) << p.Listing();
    EXPECT_EQ(p.Loops(), 0u);
  }
}

TEST(UnrollLinked, OnlyUnderTheLinkedUnrollOptionAndWithinTheLimits) {
  const char* body = "loop_rep i0\niadd r1, r1, l0.y\nendloop\n";
  {
    Program p(body, {4});
    SetOption(p.c, Option::LoopUnrolling, false);
    EXPECT_FALSE(UnrollLoops(p.cfg));
    EXPECT_EQ(p.Loops(), 1u);
  }
  {
    Program p(body, {4});
    p.c->chip->instructionBudget = 0;
    EXPECT_FALSE(UnrollLoops(p.cfg));
    EXPECT_EQ(p.Loops(), 1u);
  }
  for (int32_t count : {0x7fffffff, kLoopTripCountLimit + 1}) {
    Program p(body, {count});
    SetOption(p.c, Option::UnlimitedLoopUnrolling);
    EXPECT_FALSE(UnrollLoops(p.cfg)) << count;
    EXPECT_EQ(p.Loops(), 1u);
  }
}

// The product's optimiser step, the unroller in the slot it binds: the
// other passes around it keep the graph valid and the exports equal.
TEST(UnrollLinked, TheOptimiserStepRunsItsSlot) {
  for (const LinkedCase& k : kLinkedCases) {
    SCOPED_TRACE(k.name);
    Program p(k.body, k.counts);
    const std::string want = p.Exports();
    SetOption(p.c, Option::InductionVariables);
    SetOption(p.c, Option::ForceLoopTransforms);
    EXPECT_EQ(p.c->RunArmed([&] { OptimizeCFG(p.cfg, ProductOptimizerSlots()); }), 0);
    p.ExpectStrictlyValid();
    EXPECT_EQ(p.Exports(), want) << p.Listing();
    if (k.unrolled) {
      EXPECT_EQ(p.Loops(), k.loopsAfter) << p.Listing();
    }
  }
}

LoopHeader* FirstLoop(CFG* cfg) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader()) return static_cast<LoopHeader*>(b);
  return nullptr;
}

LoopHeader* LastLoop(CFG* cfg) {
  LoopHeader* last = nullptr;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsLoopHeader()) last = static_cast<LoopHeader*>(b);
  return last;
}

size_t BodyInstructions(CFG* cfg, LoopHeader* loop) {
  size_t n = 0;
  for (Block* b = cfg->NextBlock(loop); b != loop->footer; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++n;
  return n;
}

// A repeat loop (the repeat builder's: no IL repeat bit) asked to unroll by
// a factor dividing its trip count is unrolled by it under option 66 and
// kept, its count divided; a factor not dividing it, 1, the IL repeat bit
// or option 66 off keep it as it was. A second loop reading the same
// constant keeps its own count (and is unrolled whole).
TEST(UnrollLinked, RepeatLoopsAreUnrolledByAFactor) {
  struct Case {
    const char* name;
    int32_t count;
    int32_t request;
    bool unrolled;
    bool ilRepeat = false;
    bool option66 = true;
  };
  const Case cases[] = {
      {"12 by 4", 12, 4, true},
      {"14 by 7", 14, 7, true},
      {"6 by 2", 6, 2, true},
      {"12 by 5", 12, 5, false},
      {"12 by 1", 12, 1, false},
      {"the IL repeat bit", 12, 4, false, true},
      {"option 66 off", 12, 4, false, false, false},
  };
  // The loop offered second reads the count after the first was unrolled.
  const char* body = "loop_rep i0\nadd r3, r3, r2\nendloop\n"
                     "loop_rep i0\niadd r1, r1, l0.y\nadd r2, r2, r3\nmov r4, r2\nmov r2, r3\nmov r3, r4\nendloop\n";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Program p(body, {k.count});
    SetOption(p.c, Option::ForceLoopTransforms, k.option66);
    LoopHeader* loop = LastLoop(p.cfg);
    ASSERT_NE(loop, nullptr);
    if (!k.ilRepeat)
      for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b))
        if (b->IsLoopHeader()) static_cast<LoopHeader*>(b)->byte0 = 0;
    loop->tripCount = k.count;
    loop->unrollRequest = k.request;
    const std::string want = p.Exports();
    ASSERT_FALSE(want.ends_with("...")) << "the loops end";
    const size_t body = BodyInstructions(p.cfg, loop);
    EXPECT_EQ(p.c->RunArmed([&] { EXPECT_TRUE(UnrollLoops(p.cfg)); }), 0);
    p.ExpectStrictlyValid();
    EXPECT_EQ(p.Exports(), want) << p.Listing();
    ASSERT_EQ(LastLoop(p.cfg), loop) << p.Listing();
    EXPECT_EQ(p.Loops(), 1u);
    EXPECT_EQ(loop->LoopCountConst(), k.unrolled ? k.count / k.request : k.count) << p.Listing();
    EXPECT_EQ(BodyInstructions(p.cfg, loop), k.unrolled ? body * static_cast<size_t>(k.request) : body)
        << p.Listing();
  }
}

// While loops with an analysed trip count are unrolled by it and kept: the
// first break, a break in an if, a nested loop, and code after the loop
// reading what a copy's break carries out.
TEST(UnrollLinked, WhileLoopsWithBreaksKeepTheirExports) {
  const char* const bodies[] = {
      "mov r20, r99\nwhileloop\niadd r1, r1, l0.y\nilt r5, l0.z, r1\nbreak_logicalnz r5.x\nadd r2, r2, r3\nendloop\n",
      "whileloop\nilt r5, r1, l0.z\nif_logicalnz r5.x\nadd r2, r2, r3\nelse\nbreak\nendif\niadd r1, r1, l0.y\nendloop\n",
      "whileloop\nilt r5, l0.z, r1\nbreak_logicalnz r5.x\nloop_rep i0\niadd r1, r1, l0.y\nmul r2, r2, r3\nendloop\n"
      "mov r3, r2\nendloop\n",
  };
  for (const char* body : bodies) {
    for (const int32_t trips : {2, 3, 5}) {
      SCOPED_TRACE(std::string(body) + " by " + std::to_string(trips));
      Program p(body, std::vector<int32_t>(std::string(body).find("loop_rep") != std::string::npos ? 1 : 0, 3));
      SetOption(p.c, Option::ForceLoopTransforms);
      LoopHeader* loop = FirstLoop(p.cfg);
      ASSERT_TRUE(loop && loop->isWhile);
      loop->tripCount = trips;
      const int32_t breaks = loop->breakCount;
      const std::string want = p.Exports();
      ASSERT_FALSE(want.ends_with("...")) << "the loops end";
      bool unrolled = false;
      EXPECT_EQ(p.c->RunArmed([&] { unrolled = UnrollLoops(p.cfg); }), 0);
      EXPECT_TRUE(unrolled) << p.Listing();
      p.ExpectStrictlyValid();
      EXPECT_EQ(p.Exports(), want) << p.Listing();
      EXPECT_EQ(FirstLoop(p.cfg), loop);
      EXPECT_EQ(loop->breakCount, breaks * trips);
    }
  }
}

// Continues fold into ifs before the body is copied: while loops unrolled
// by their trip count and kept, repeat loops unrolled whole or by a
// requested factor. A continue inside an inner if keeps its loop as it was.
TEST(UnrollLinked, LoopsWithContinuesKeepTheirExports) {
  struct Case {
    const char* name;
    const char* body;
    int32_t count;  // the repeat count, or the while loop's trip count
    int32_t request = -1;
    bool unrolled = true;
  };
  const char* const kWhileHead = "whileloop\niadd r1, r1, l0.y\nilt r5, l0.z, r1\nbreak_logicalnz r5.x\n";
  const std::string whiles[] = {
      // then-path code before the continue
      std::string(kWhileHead) + "ilt r6, r1, l0.y\nif_logicalnz r6.x\nadd r3, r3, r2\ncontinue\nendif\n"
                                "add r2, r2, r3\nendloop\n",
      // an else-path, and the if last in the body
      std::string(kWhileHead) + "ilt r6, l0.y, r1\nif_logicalnz r6.x\ncontinue\nelse\nmul r2, r2, r3\nendif\nendloop\n",
      // two continues, an inner loop between them
      std::string(kWhileHead) + "ilt r6, l0.y, r1\nif_logicalnz r6.x\nadd r2, r2, r3\ncontinue\nendif\n"
                                "loop_rep i0\nadd r3, r3, r2\nendloop\nilt r7, r1, l0.z\nif_logicalnz r7.x\ncontinue\n"
                                "endif\nmul r3, r3, r2\nendloop\n",
      // a continue in an inner if stays a continue
      std::string(kWhileHead) + "ilt r6, l0.y, r1\nif_logicalnz r6.x\nif_logicalnz r6.x\ncontinue\nendif\n"
                                "add r2, r2, r3\nendif\nmul r3, r3, r2\nendloop\n",
  };
  const char* const kRepeat = "loop_rep i0\niadd r1, r1, l0.y\nilt r6, l0.y, r1\nif_logicalnz r6.x\nadd r2, r2, r3\n"
                              "continue\nendif\nmul r2, r2, r3\nendloop\n";
  const Case cases[] = {
      {"while, then-path code", whiles[0].c_str(), 3},
      {"while, else-path", whiles[1].c_str(), 2},
      {"while, two continues", whiles[2].c_str(), 3},
      {"while, nested continue", whiles[3].c_str(), 3, -1, false},
      {"repeat, whole", kRepeat, 5},
      {"repeat, by a factor", kRepeat, 6, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool repeat = std::string(k.body).starts_with("loop_rep");
    Program p(k.body, std::vector<int32_t>(std::string(k.body).find("loop_rep") != std::string::npos ? 1 : 0,
                                           repeat ? k.count : 2));
    SetOption(p.c, Option::ForceLoopTransforms);
    LoopHeader* loop = FirstLoop(p.cfg);
    ASSERT_NE(loop, nullptr);
    ASSERT_GT(loop->continueCount, 0) << p.Listing();
    if (repeat) {
      loop->byte0 = 0;
      loop->unrollRequest = k.request;
    }
    loop->tripCount = k.count;
    const std::string want = p.Exports();
    ASSERT_FALSE(want.ends_with("...")) << "the loops end";
    const size_t loops = p.Loops();
    const int32_t continues = loop->continueCount;
    bool unrolled = false;
    EXPECT_EQ(p.c->RunArmed([&] { unrolled = UnrollLoops(p.cfg); }), 0);
    p.ExpectStrictlyValid();
    EXPECT_EQ(p.Exports(), want) << p.Listing();
    EXPECT_EQ(unrolled, k.unrolled) << p.Listing();
    const bool whole = repeat && k.request < 0;
    // An inner repeat loop of a while loop is unrolled whole too.
    EXPECT_EQ(FirstLoop(p.cfg) == loop, !whole) << p.Listing();
    if (!whole) {
      EXPECT_EQ(loop->continueCount, k.unrolled ? 0 : continues);
    }
    if (repeat) {
      EXPECT_EQ(p.Loops(), whole ? loops - 1 : loops);
    }
  }
}

// Generated programs (ifs, repeat and while loops, breaks, continues): the
// SSA form exports what the plain form did; the loops the linked form can
// unroll go, the others stay, the exports agree.
// Every other program runs under option 66 with trip counts on its while
// loops, which are then unrolled by them, breaks and all.
TEST(UnrollLinked, RandomProgramsKeepTheirExports) {
  std::mt19937 random(8801);
  int unrolledPrograms = 0;
  int grownWhileLoops = 0;
  int foldedContinues = 0;
  size_t allContinuing = 0;
  for (int seed = 0; seed < 300; ++seed) {
    std::vector<uint8_t> bytes(96);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    ByteSource textBytes{bytes.data(), bytes.size()};
    const std::string text = IlLoopProgram(textBytes).Build();
    SCOPED_TRACE(text);
    ByteSource counts{bytes.data(), bytes.size()};
    Program p(text, counts, bytes[0]);
    std::vector<std::pair<LoopHeader*, int32_t>> whileLoops;
    if (seed % 2) {
      SetOption(p.c, Option::ForceLoopTransforms);
      for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b))
        if (b->IsLoopHeader() && static_cast<LoopHeader*>(b)->isWhile) {
          auto* loop = static_cast<LoopHeader*>(b);
          loop->tripCount = 2 + (seed / 2) % 3;
          whileLoops.emplace_back(loop, loop->breakCount);
        }
    }
    std::vector<LoopHeader*> continuing;
    for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b))
      if (b->IsLoopHeader() && static_cast<LoopHeader*>(b)->continueCount > 0)
        continuing.push_back(static_cast<LoopHeader*>(b));
    allContinuing += continuing.size();
    std::string want = p.Exports();
    ASSERT_FALSE(want.ends_with("steps") || want.ends_with("stuck")) << "the loops end";
    ASSERT_EQ(want, p.plainExports) << "SSA form computes what the plain form did\n" << p.Listing();
    bool unrolled = false;
    ASSERT_EQ(p.c->RunArmed([&] { unrolled = UnrollLoops(p.cfg); }), 0);
    p.ExpectStrictlyValid();
    unrolledPrograms += unrolled;
    // Loops still in the graph whose breaks were copied.
    for (auto& [loop, breaks] : whileLoops)
      for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b))
        grownWhileLoops += b == loop && loop->breakCount > breaks;
    // Loops whose continues were folded: gone, or kept without continues.
    for (LoopHeader* loop : continuing) {
      bool kept = false;
      for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b)) kept |= b == loop;
      foldedContinues += !kept || loop->continueCount == 0;
    }
    std::string got = p.Exports();
    // A run cut at the record limit: compare what both recorded.
    if (want.ends_with("...") || got.ends_with("...")) {
      const size_t n = std::min(want.size(), got.size()) - 3;
      want.resize(n);
      got.resize(n);
    }
    ASSERT_EQ(got, want) << p.Listing();
  }
  EXPECT_GT(unrolledPrograms, 40);
  EXPECT_GT(grownWhileLoops, 20);
  // About a quarter of the loops with continues (the rest nest them).
  EXPECT_GT(foldedContinues, 15) << allContinuing;
}

}  // namespace
}  // namespace orv::sc::testing
