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
#include "sc/opt/tests/generated_case.h"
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
    const GeneratedCase generated = MakeGeneratedCase(seed, 3, kValues);
    const std::vector<std::string> want = ReferenceTraces(generated);
    if (want.empty()) continue;
    ++checked;
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " variant " << variant);
      OptFixture f;
      ByteSource src{generated.bytes.data(), generated.bytes.size()};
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
      for (size_t n = 0; n < generated.inputSets.size(); ++n) EXPECT_EQ(RunGenerated(f, g, generated.inputSets[n]), want[n]) << "inputs " << n;
    }
  }
  EXPECT_GE(checked, 100);
}

}  // namespace
}  // namespace orv::sc::testing
