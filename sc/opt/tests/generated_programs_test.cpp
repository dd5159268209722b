// Generated structured programs through the passes in random orders: the IR
// stays valid after every pass.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/core/options.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/fold_constant_ifs.h"
#include "sc/opt/tests/generated_case.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"
#include "sc/opt/tests/program_generator.h"

namespace orv::sc::testing {
namespace {

TEST(GeneratedPrograms, EveryPassOrderLeavesValidIr) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(128);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    OptFixture f;
    ByteSource src{bytes.data(), bytes.size()};
    ProgramGenerator(f, src).Build();
    const IrReport built = ValidateIR(*f.cfg);
    ASSERT_TRUE(built.Ok()) << seed << "\n" << built.Text();
    EXPECT_EQ(RunChosenPasses(f, src), "") << "seed " << seed;
  }
}

// The exports of generated programs stay the same through the chosen passes,
// through the driver with the options that pick its steps all on and all
// off, and through constant-if folding.
TEST(GeneratedPrograms, PassesKeepTheExports) {
  const Option picks[] = {Option::ConvertIfs,         Option::SecondValueNumbering, Option::RemoveTrivialPhis,
                          Option::RemoveOverwrittenStores, Option::InductionVariables, Option::ForceLoopTransforms,
                          Option::LoopValueNumbering, Option::IfConversion,         Option::PackInputDeclarations,
                          Option::CodeMotion};
  // Programs that export something, up to a count.
  int checked = 0;
  for (uint32_t seed = 1; seed <= 1000 && checked < 40; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(128);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    std::string want;
    {
      OptFixture f;
      ByteSource src{bytes.data(), bytes.size()};
      ProgramGenerator(f, src).Build();
      want = IrInterpreter(f.cfg, {}).Run();
    }
    if (want.empty()) continue;
    ++checked;
    for (int variant = 0; variant < 3; ++variant) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " variant " << variant);
      OptFixture f;
      ByteSource src{bytes.data(), bytes.size()};
      ProgramGenerator(f, src).Build();
      if (variant == 0) {
        EXPECT_EQ(RunChosenPasses(f, src), "");
      } else {
        for (Option o : picks) SetOption(f.c, o, variant == 1);
        OptimizeCFG(f.cfg);
        FoldConstantIfs(f.cfg);
        f.ExpectValid();
      }
      EXPECT_EQ(IrInterpreter(f.cfg, {}).Run(), want);
    }
  }
  EXPECT_EQ(checked, 40);
}

// Generated programs with inputs, channel forms and memory: the exports and
// memory writes (in order) and the memory left at the end stay the same
// through dead-code removal with the if passes, through the chosen passes
// and through the driver, on seeded inputs of 0, -0.0, +-1 and large values.
TEST(GeneratedPrograms, PassesKeepExportsAndStoresOnEveryInput) {
  const uint32_t kValues[] = {0u, 0x80000000u, 0x3f800000u, 0xbf800000u, 0x7f000000u, 0xff000000u};
  int checked = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    const GeneratedCase generated = MakeGeneratedCase(seed, 4, kValues);
    const std::vector<std::string> want = ReferenceTraces(generated);
    if (want.empty()) continue;
    ++checked;
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " variant " << variant);
      OptFixture f;
      ByteSource src{generated.bytes.data(), generated.bytes.size()};
      ProgramGenerator g(f, src);
      g.Build();
      if (variant == 0) {
        EXPECT_EQ(RunChosenPasses(f, src), "");
      } else if (variant == 1) {
        RemoveUnusedInstructions(f.cfg, false);
        NormalizeBlockRange(f.cfg, f.cfg->entry, f.cfg->exit);
        SimplifyIfs(f.cfg);
        FoldConstantIfs(f.cfg);
        f.ExpectValid();
      } else {
        SetOption(f.c, Option::ConvertIfs, variant == 2);
        SetOption(f.c, Option::InductionVariables, variant == 2);
        OptimizeCFG(f.cfg);
        FoldConstantIfs(f.cfg);
        f.ExpectValid();
      }
      for (size_t n = 0; n < generated.inputSets.size(); ++n) EXPECT_EQ(RunGenerated(f, g, generated.inputSets[n]), want[n]) << "inputs " << n;
    }
  }
  EXPECT_GE(checked, 200);
}

}  // namespace
}  // namespace orv::sc::testing
