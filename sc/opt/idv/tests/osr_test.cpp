// Strength reduction on translated IL loops: multiplies of an induction
// variable inside its loop become copies of new variables, the exports
// stay, and the SSA form stays valid.
#include "sc/opt/idv/osr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {
namespace {

struct Reduction : IlTranslateFixture {
  // A vertex program exporting r5 and r8 after `body`.
  explicit Reduction(const std::string& body) {
    const std::string text = "dcl_output_generic o0\ndcl_output_generic o1\n" + body + "mov o0, r5\nmov o1, r8\n";
    EXPECT_EQ(Translate(text, "il_vs_2_0"), 0) << text;
    NormalizeBlockRange(cfg, cfg->FirstBlock(), cfg->exit);
  }
  // The rewritten count; the exports before and after the pass agree.
  int32_t Run() {
    int32_t rewritten = 0;
    std::string before;
    EXPECT_EQ(c->RunArmed([&] {
      {
        ScopedValueNumbering session(c);
        BuildSsa(cfg);
      }
      cfg->flags[0] &= ~kCfgUseLists;
      before = IrInterpreter(cfg, {}, 50).Run();
      c->EnsureTempArena();
      rewritten = ReduceStrength(cfg);
      RemoveUnusedInstructions(cfg, false);
      c->ResetArenaTemp();
    }),
              0);
    IrValidateOptions options;
    options.strict = true;
    options.structured = true;
    options.ssa = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text() << Listing();
    EXPECT_EQ(IrInterpreter(cfg, {}, 50).Run(), before) << Listing();
    return rewritten;
  }
  // Loop-header phis of the new variables (written in channel x alone).
  int32_t NewVariables() const {
    int32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      if (b->IsLoopHeader())
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
          n += i->Opcode() == IrOp::IrPhi && i->GetWriteMask() == 0x01010100u;
    return n;
  }
  // Instructions of `opcode` inside loops (the block list keeps a loop's
  // blocks between its header and its footer).
  int32_t InLoops(uint32_t opcode) const {
    int32_t n = 0;
    int32_t depth = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      depth += b->IsLoopHeader() ? 1 : b->IsLoopFooter() ? -1 : 0;
      if (depth > 0)
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += i->Opcode() == opcode;
    }
    return n;
  }
};

const char* const kReductionLiterals =
    "dcl_literal l0, 0, 1, 16, 4\n"
    "dcl_literal l1, 3, 0xfffffffd, 0x7ffffff0, 0x40000000\n"
    "dcl_literal l2, 0x00000000, 0x3f000000, 0x40000000, 0\n"
    "mov r8, l0.x\n";

std::string CountingLoop(const std::string& start, const std::string& step, const std::string& body,
                         const std::string& before = "") {
  return std::string(kReductionLiterals) + before + "mov r1, " + start + "\nwhileloop\nige r2, r1, l0.z\nbreak_logicalnz r2.x\n" + body +
         "iadd r1, r1, " + step + "\nendloop\nmov r5, r1\n";
}

// The translation writes a multiply channel by channel: each channel's
// multiply reduces to a variable of its own, written in channel x.
TEST(StrengthReduction, AMultiplyBecomesANewVariable) {
  Reduction p(CountingLoop("l0.x", "l0.y", "imul r3, r1, l0.w\niadd r8, r8, r3\n"));
  EXPECT_EQ(p.Run(), 4);
  EXPECT_EQ(p.InLoops(IrOp::IrMulLowInt), 0) << p.Listing();
  EXPECT_EQ(p.NewVariables(), 4) << p.Listing();
}

TEST(StrengthReduction, EqualMultipliesShareOneVariable) {
  Reduction p(CountingLoop("l0.x", "l0.y", "imul r3, r1, l0.w\niadd r8, r8, r3\nimul r4, l0.w, r1\niadd r8, r8, r4\n"));
  EXPECT_EQ(p.Run(), 8);
  EXPECT_EQ(p.NewVariables(), 4) << p.Listing();
}

TEST(StrengthReduction, MultipliesLeftAlone) {
  const char* const cases[][2] = {
      {"two induction variables", "imul r3, r1, r9\niadd r8, r8, r3\niadd r9, r9, l0.y\n"},
      {"a multiplier made in the loop", "iadd r4, r100, l0.y\nimul r3, r1, r4\niadd r8, r8, r3\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k[0]);
    Reduction p(CountingLoop("l0.x", "l0.y", k[1], "mov r9, l0.y\n"));
    EXPECT_EQ(p.Run(), 0);
  }
}

// A float variable keeps its multiplies: its adds round on their own, and
// an integer multiply of its bits has no step to scale.
TEST(StrengthReduction, FloatVariablesStay) {
  Reduction p(std::string(kReductionLiterals) +
              "mov r1, l2.x\nwhileloop\nge r2, r1, l2.z\nbreak_logicalnz r2.x\nimul r3, r1, l0.w\n"
              "iadd r8, r8, r3\nadd r1, r1, l2.y\nendloop\nmov r5, r1\n");
  EXPECT_EQ(p.Run(), 0);
  EXPECT_GT(p.InLoops(IrOp::IrMulLowInt), 0);
}

// Starts, steps and multipliers that wrap past 2^31: the new variable wraps
// as the products do.
TEST(StrengthReduction, RandomStartsStepsAndMultipliers) {
  const uint32_t kValues[] = {0, 1, 3, 0xfffffffd, 0x7ffffff0, 0x40000000, 0x80000000, 7, 0xffffffff, 12345};
  std::mt19937 random(215);
  int reduced = 0;
  for (int n = 0; n < 60 && !::testing::Test::HasFailure(); ++n) {
    char literal[96];
    std::snprintf(literal, sizeof literal, "dcl_literal l4, 0x%08x, 0x%08x, 0x%08x, 0\n", kValues[random() % 10],
                  kValues[random() % 10], kValues[random() % 10]);
    const std::string mul = random() % 2 ? "imul" : "umul";
    const std::string operands = random() % 2 ? "r1, l4.z" : "l4.z, r1";
    const std::string body = std::string(literal) + "mov r1, l4.x\nmov r8, l0.x\nmov r7, l0.x\nwhileloop\n"
                             "ige r2, r7, l0.z\nbreak_logicalnz r2.x\n" +
                             mul + " r3, " + operands + "\niadd r8, r8, r3\niadd r1, r1, l4.y\niadd r7, r7, l0.y\n"
                             "endloop\nmov r5, r1\n";
    SCOPED_TRACE(body);
    Reduction p(std::string(kReductionLiterals) + body);
    reduced += p.Run();
  }
  EXPECT_GT(reduced, 30);
}

}  // namespace
}  // namespace orv::sc::testing
