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
    Linked();
  }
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

// Generated programs (ifs, repeat and while loops, breaks, continues): the
// loops the linked form can unroll go, the others stay, the exports agree.
TEST(UnrollLinked, RandomProgramsKeepTheirExports) {
  std::mt19937 random(8801);
  int unrolledPrograms = 0;
  for (int seed = 0; seed < 150; ++seed) {
    std::vector<uint8_t> bytes(96);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    ByteSource textBytes{bytes.data(), bytes.size()};
    const std::string text = IlLoopProgram(textBytes).Build();
    SCOPED_TRACE(text);
    ByteSource counts{bytes.data(), bytes.size()};
    Program p(text, counts, bytes[0]);
    std::string want = p.Exports();
    ASSERT_FALSE(want.ends_with("steps") || want.ends_with("stuck")) << "the loops end";
    bool unrolled = false;
    ASSERT_EQ(p.c->RunArmed([&] { unrolled = UnrollLoops(p.cfg); }), 0);
    p.ExpectStrictlyValid();
    unrolledPrograms += unrolled;
    std::string got = p.Exports();
    // A run cut at the record limit: compare what both recorded.
    if (want.ends_with("...") || got.ends_with("...")) {
      const size_t n = std::min(want.size(), got.size()) - 3;
      want.resize(n);
      got.resize(n);
    }
    ASSERT_EQ(got, want) << p.Listing();
  }
  EXPECT_GT(unrolledPrograms, 20);
}

}  // namespace
}  // namespace orv::sc::testing
