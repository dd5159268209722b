// Generated programs through the single-instruction rewrites with their
// options on and off: the IR stays valid after every rewrite and the
// exports, memory writes and memory left at the end stay the same.
#include <gtest/gtest.h>

#include <random>
#include <span>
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

// -0.0 as 0 in exported values and in memory words.
std::string UnsignedZeros(std::string s) {
  for (const char* z : {" 80000000 ", "=80000000 "})
    for (size_t at = s.find(z); at != std::string::npos; at = s.find(z)) s.replace(at + 1, 8, "0");
  return s;
}

void SweepGenerated(std::span<const uint32_t> values, bool opcodeRules) {
  // The writes of one output register stay apart: the interpreter records
  // every export, the merge keeps what the register holds at the end.
  const Option kOptions[] = {Option::AlgebraicSimplification, Option::MergeWithPredicateSource, Option::ScalarizeW,
                             Option::UseNonIeeeOps,           Option::FloatAddMulRewrites,      Option::GenericPeepholes,
                             Option::FloatReassociation,      Option::FoldSwizzleIntoFetch,     Option::ConstantCache,
                             Option::SplitIntoScalar};
  int checked = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    const GeneratedCase generated = MakeGeneratedCase(seed, 3, values);
    const std::vector<std::string> want = ReferenceTraces(generated, opcodeRules);
    if (want.empty()) continue;
    ++checked;
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " variant " << variant);
      OptFixture f;
      ByteSource src{generated.bytes.data(), generated.bytes.size()};
      ProgramGenerator g(f, src);
      g.Build();
      static_cast<TestChip*>(f.c->chip)->config.foldsIntoSources = true;
      // Adds, products and moves may join their partial writes.
      OpcodeCapRow* rows = f.c->chip->GetOpcodeCapTable();
      // They compute channel by channel (translation kind 0).
      for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMulAddFloat, IrOp::IrMovFloat}) {
        rows[op].words[0] |= 0x3;
        rows[op].words[4] = 0;
      }
      // All on, all off, and a pick by the seed.
      // Dominators, so that instructions may rise into earlier blocks.
      f.c->EnsureTempArena();
      ComputeDominanceFrontiers(f.cfg);
      SetOption(f.c, Option::SplitExportW, false);
      for (size_t k = 0; k < std::size(kOptions); ++k)
        SetOption(f.c, kOptions[k], variant == 0 || (variant == 2 && ((seed >> k) & 1)));
      EXPECT_EQ(SweepPeepholes(f, opcodeRules), "");
      // The opcodes' own rewrites (a product with 0.0 folded to 0.0 and the
      // like) do not keep the sign of a zero result: zeros compare unsigned.
      for (size_t n = 0; n < generated.inputSets.size(); ++n)
        EXPECT_EQ(UnsignedZeros(RunGenerated(f, g, generated.inputSets[n], opcodeRules)), UnsignedZeros(want[n]))
            << "inputs " << n;
    }
  }
  EXPECT_GE(checked, 100);
}

TEST(PeepholePrograms, RewritesKeepExportsAndStores) {
  const uint32_t kValues[] = {0u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x40000000u, 0x7f000000u};
  SweepGenerated(kValues, false);
}

// The chip-model steps bring in the opcodes' own folding and rewrite rules
// as well. Those fuse an add of a product into a multiply-add, whose product
// of a zero factor is +0 whatever its sign: the programs run with the legacy
// product on both sides (a -0.0 factor made a generated program compare
// another zero and take the other branch).
TEST(PeepholePrograms, ChipStepsKeepExportsAndStores) {
  const uint32_t kValues[] = {0u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x40000000u, 0x3f000000u};
  SweepGenerated(kValues, true);
}

}  // namespace
}  // namespace orv::sc::testing
