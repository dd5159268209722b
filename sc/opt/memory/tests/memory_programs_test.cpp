// Generated blocks of UAV, scratch and LDS accesses: every memory pass keeps
// what the program exports and the UAV and LDS memory it leaves, on
// random inputs, and leaves valid IR with exact use counts, with use lists
// on and off.
#include <gtest/gtest.h>

#include <random>

#include "sc/opt/memory/tests/memory_programs.h"

namespace orv::sc::testing {
namespace {

TEST(MemoryPrograms, PassesKeepWhatTheProgramLeaves) {
  // Programs each pass changed (opcodes, links or write masks).
  int changed[MemoryProgram::kPassCount] = {};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    for (bool lists : {true, false}) {
      std::mt19937 rng(seed);
      MemoryProgram p([&rng] { return static_cast<uint32_t>(rng()); });
      if (!lists) {
        p.cfg->flags[0] &= ~kCfgUseLists;
        RecountUses(p.cfg, false);
      }
      ASSERT_EQ(p.CheckPasses(seed * 7, changed), "") << "seed " << seed << " lists " << lists;
    }
  }
  // The programs exercise the rewrites, not only the refusals.
  for (int n : changed) EXPECT_GT(n, 60);
}

}  // namespace
}  // namespace orv::sc::testing
