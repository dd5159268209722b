// The register allocator against independent routes: random structured
// programs (ifs, loops with breaks and continues) export the same values in
// the wave-form runner before allocation (values by record) and after it
// (values in register files), for budgets from ample to tight, with the
// hints and the copy recolouring on and off; the allocation checker and the post-allocation program
// check hold; a budget that cannot hold the program ends in code 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_random_program.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

struct Case {
  uint64_t exec;
  LaneWords lanes;
};

std::vector<Case> Cases(std::mt19937_64& rng) {
  std::vector<Case> cases;
  const uint64_t masks[] = {~0ull, rng(), rng() & rng(), 0x8000000000000001ull};
  for (const uint64_t m : masks) {
    Case c{m, {}};
    for (auto& v : c.lanes) v = rng() % 64;
    cases.push_back(c);
  }
  return cases;
}

// Builds the seed's program: `width` carried values (the pressure), random
// statements, some inside a loop.
void BuildRandom(ProgramBuilder& p, uint32_t seed, uint32_t width) {
  std::mt19937 rng(seed);
  SCOperand* lane = ProgramBuilder::D(p.laneFloat);
  std::vector<SCOperand*> carried{lane};
  for (uint32_t k = 1; k < width; ++k) {
    carried.push_back(ProgramBuilder::D(p.Vec(O::v_mul_f32, {lane, nullptr}, {0.5f + static_cast<float>(k)})));
  }
  RandomProgram body{p, rng, carried};
  if (seed % 2) {
    body.Statements(3, false);
  } else {
    p.CountedLoop(static_cast<int32_t>(1 + seed % 4), &carried, [&] { body.Statements(2, true); });
  }
  for (size_t k = 0; k < carried.size(); k += 4) {
    std::vector<SCOperand*> group(carried.begin() + static_cast<std::ptrdiff_t>(k),
                                  carried.begin() + static_cast<std::ptrdiff_t>(std::min(k + 4, carried.size())));
    p.Export(static_cast<int32_t>(k / 4), group);
  }
  p.Finish();
}

uint32_t CountOpcode(SCCFG* cfg, SCOpcode op) {
  uint32_t count = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) count += i->opcode == op;
  }
  return count;
}

struct Budget {
  uint32_t scalars, vectors;
};

TEST(SCRegisterAllocator, RandomProgramsInterpretEqualAfterAllocation) {
  std::mt19937_64 caseRng(5);
  static constexpr Budget kBudgets[] = {{104, 256}, {1000, 1000}, {24, 16}, {12, 8}, {8, 5}, {6, 3}};
  uint32_t allocated = 0, outOfRegisters = 0, scalarSpills = 0, vectorSpills = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const uint32_t width = 2 + seed % 7;
    for (const Budget& budget : kBudgets) {
      struct Options {
        bool hints, recolour;
      };
      for (const Options o : {Options{true, true}, Options{false, false}, Options{true, false}, Options{false, true}}) {
        const bool hints = o.hints;
        ProgramBuilder p;
        SetOption(p.f.C(), Option::AllocationPreferenceHints, o.hints);
        SetOption(p.f.C(), Option::CopyRecolouring, o.recolour);
        SetOption(p.f.C(), Option::RegisterSpilling, true);
        BuildRandom(p, seed, width);
        const std::string what = "seed " + std::to_string(seed) + " budget " + std::to_string(budget.scalars) + "/" +
                                 std::to_string(budget.vectors) + (hints ? " hints" : "") +
                                 (o.recolour ? " recolour" : "");
        LowerToWaveForm(p);
        const std::vector<Case> cases = Cases(caseRng);
        std::vector<std::map<SCExportKey, SCExportLanes>> expected;
        for (const Case& c : cases) {
          SCWaveInterpreter run(p.cfg, c.exec);
          run.SetInput(p.laneInput->GetDstOperand(0), c.lanes);
          ASSERT_TRUE(run.RunWave()) << what << ": " << run.Error();
          expected.push_back(run.Exports());
        }
        const std::string before = SCListProgram(p.cfg);
        const AllocationResult r = Allocate(p.f, p.cfg, budget.scalars, budget.vectors);
        if (r.status != 0) {
          ASSERT_EQ(r.status, kSCStatusOutOfRegisters) << what;
          ASSERT_LE(budget.vectors, 16u) << what << " failed with an ample budget\n" << before;
          ++outOfRegisters;
          continue;
        }
        ++allocated;
        scalarSpills += CountOpcode(p.cfg, O::v_readlane_b32) > 0;
        vectorSpills += CountOpcode(p.cfg, O::buffer_load_dword) > 0;
        const std::string after = SCListProgram(p.cfg);
        std::string problem;
        ASSERT_TRUE(SCValidatePostAllocation(p.cfg, &problem)) << what << ": " << problem << "\n" << after;
        AllocationChecker checker(p.cfg);
        ASSERT_TRUE(checker.Check(&problem)) << what << ": " << problem << "\n" << before << "\n" << after;
        for (size_t k = 0; k < cases.size(); ++k) {
          SCWaveInterpreter run(p.cfg, cases[k].exec);
          run.UsePhysicalFiles();
          run.SetInput(p.laneInput->GetDstOperand(0), cases[k].lanes);
          ASSERT_TRUE(run.RunWave()) << what << ": " << run.Error() << "\n" << before << "\n" << after;
          ASSERT_TRUE(run.Exports() == expected[k]) << what << " mask " << std::hex << cases[k].exec << "\n"
                                                    << before << "\n" << after;
        }
      }
    }
  }
  // Both ends of the budget range were reached.
  EXPECT_GT(allocated, 0u);
  EXPECT_GT(outOfRegisters, 0u);
  // Tight budgets spilled both classes and still interpreted equal.
  EXPECT_GT(scalarSpills, 0u);
  EXPECT_GT(vectorSpills, 0u);
  std::printf("allocated %u (scalar spills %u, vector spills %u), out of registers %u\n", allocated, scalarSpills,
              vectorSpills, outOfRegisters);
}

// Seed 395 at 12/8: the then side of its outer if spills a saved EXEC
// into lanes 0 and 1 of a register that, at the side's end, its phi copies
// read while the else lanes wait. Masked copies leave the waiting lanes'
// registers alone, so nothing of theirs is in the lane register; the
// checker once followed their needs through those copies. Lanes 0 and 1 go
// each way in turn (an input below 24 takes the then side).
TEST(SCRegisterAllocator, LaneWriteBesideCopiesTheWaitingLanesDoNotTake) {
  constexpr uint32_t kSeed = 395;
  struct Lanes {
    uint64_t firstTwo, others;
  };
  static constexpr Lanes kInputs[] = {{60, 0}, {0, 60}, {60, 60}, {0, 0}, {60, 5}};
  for (const bool hints : {false, true}) {
    for (const bool recolour : {false, true}) {
      ProgramBuilder p;
      SetOption(p.f.C(), Option::AllocationPreferenceHints, hints);
      SetOption(p.f.C(), Option::CopyRecolouring, recolour);
      SetOption(p.f.C(), Option::RegisterSpilling, true);
      BuildRandom(p, kSeed, 2 + kSeed % 7);
      LowerToWaveForm(p);
      const std::string what = std::string(hints ? "hints" : "no hints") + (recolour ? ", recolour" : "");
      std::vector<std::map<SCExportKey, SCExportLanes>> expected;
      auto inputs = [](const Lanes& in) {
        LaneWords w{};
        w.fill(in.others);
        w[0] = w[1] = in.firstTwo;
        return w;
      };
      for (const Lanes& in : kInputs) {
        SCWaveInterpreter run(p.cfg);
        run.SetInput(p.laneInput->GetDstOperand(0), inputs(in));
        ASSERT_TRUE(run.RunWave()) << what << ": " << run.Error();
        expected.push_back(run.Exports());
      }
      ASSERT_EQ(Allocate(p.f, p.cfg, 12, 8).status, 0) << what;
      EXPECT_GT(CountOpcode(p.cfg, O::v_writelane_b32), 0u) << what;
      std::string problem;
      AllocationChecker checker(p.cfg);
      EXPECT_TRUE(checker.Check(&problem)) << what << ": " << problem << "\n" << SCListProgram(p.cfg);
      for (size_t k = 0; k < std::size(kInputs); ++k) {
        SCWaveInterpreter run(p.cfg);
        run.UsePhysicalFiles();
        run.SetInput(p.laneInput->GetDstOperand(0), inputs(kInputs[k]));
        ASSERT_TRUE(run.RunWave()) << what << ": " << run.Error();
        EXPECT_TRUE(run.Exports() == expected[k]) << what << ", input set " << k;
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
