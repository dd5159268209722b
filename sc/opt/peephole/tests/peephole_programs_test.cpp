// Generated programs through the single-instruction rewrites with their
// options on and off: the IR stays valid after every rewrite and the
// exports, memory writes and memory left at the end stay the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sc/core/cfg/dominator.h"
#include "sc/core/options.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/peephole/tests/peephole_sweep.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {
namespace {

TEST(PeepholePrograms, RewritesKeepExportsAndStores) {
  const uint32_t kValues[] = {0u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x40000000u, 0x7f000000u};
  // The writes of one output register stay apart: the interpreter records
  // every export, the merge keeps what the register holds at the end.
  const Option kOptions[] = {Option::AlgebraicSimplification, Option::MergeWithPredicateSource, Option::ScalarizeW,
                             Option::UseNonIeeeOps};
  int checked = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(160);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::vector<std::vector<Word4>> inputSets(3);
    for (auto& set : inputSets)
      for (int n = 0; n < 2; ++n) {
        Word4 v;
        for (uint32_t& w : v) w = kValues[random() % std::size(kValues)];
        set.push_back(v);
      }
    const auto run = [&](OptGraph& f, const ProgramGenerator& g, const std::vector<Word4>& set) {
      IrInterpreter interpreter(f.cfg);
      for (size_t n = 0; n < g.Inputs().size(); ++n) interpreter.SetInput(g.Inputs()[n], set[n]);
      std::string trace = interpreter.Run() + "| " + interpreter.MemoryImage();
      EXPECT_TRUE(interpreter.Unsupported().empty());
      return trace;
    };
    std::vector<std::string> want;
    {
      OptFixture f;
      ByteSource src{bytes.data(), bytes.size()};
      ProgramGenerator g(f, src);
      g.Build();
      for (const auto& set : inputSets) want.push_back(run(f, g, set));
    }
    if (want[0] == "| " || want[0].find("stuck") != std::string::npos) continue;
    ++checked;
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " variant " << variant);
      OptFixture f;
      ByteSource src{bytes.data(), bytes.size()};
      ProgramGenerator g(f, src);
      g.Build();
      // Adds, products and moves may join their partial writes.
      OpcodeCapRow* rows = f.c->chip->GetOpcodeCapTable();
      for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMulAddFloat, IrOp::IrMovFloat})
        rows[op].words[0] |= 0x3;
      // All on, all off, and a pick by the seed.
      // Dominators, so that instructions may rise into earlier blocks.
      f.c->EnsureTempArena();
      ComputeDominanceFrontiers(f.cfg);
      SetOption(f.c, Option::SplitExportW, false);
      for (size_t k = 0; k < std::size(kOptions); ++k)
        SetOption(f.c, kOptions[k], variant == 0 || (variant == 2 && ((seed >> k) & 1)));
      EXPECT_EQ(SweepPeepholes(f), "");
      for (size_t k = 0; k < inputSets.size(); ++k) EXPECT_EQ(run(f, g, inputSets[k]), want[k]) << "inputs " << k;
    }
  }
  EXPECT_GE(checked, 100);
}

}  // namespace
}  // namespace orv::sc::testing
