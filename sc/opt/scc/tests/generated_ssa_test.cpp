// Generated register programs with loops, ifs and calls keep their outputs
// when the SSA clean-ups run after SSA construction (and after the phi
// copies that follow them).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "sc/core/ir_validate.h"
#include "sc/opt/scc/global_code_motion.h"
#include "sc/opt/scc/loop_invariants.h"
#include "sc/opt/scc/scc_value_numbering.h"
#include "sc/opt/scc/trivial_phis.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/ssa/phi_copies.h"
#include "sc/opt/ssa/tests/register_programs.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {
namespace {

TEST(SsaCleanUps, GeneratedProgramsKeepTheirOutputs) {
  std::mt19937 random(92);
  int32_t removed = 0;
  SccVnStats vnTotals;
  GcmStats gcmTotals;
  for (int seed = 0; seed < 200 && !::testing::Test::HasFailure(); ++seed) {
    std::vector<uint8_t> bytes(256);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RegisterBytes source{bytes.data(), bytes.size()};
    RegisterProgram p;
    const bool numbered = seed % 2 == 1;
    if (numbered) SetOption(p.c, Option::ValueSimplification, true);
    p.Generate(source, numbered, seed % 3);
    std::vector<std::vector<uint8_t>> paths(3, std::vector<uint8_t>(64));
    for (auto& path : paths)
      for (uint8_t& b : path) b = static_cast<uint8_t>(random());
    std::vector<std::vector<Vec4>> before;
    for (auto& path : paths) before.push_back(p.Execute(RegisterProgram::Mode::Registers, path).outputs);
    {
      std::unique_ptr<ScopedValueNumbering> session;
      if (numbered) session = std::make_unique<ScopedValueNumbering>(p.c);
      BuildSsa(p.cfg);
    }
    removed += RemoveTrivialPhis(p.cfg);
    HoistLoopInvariants(p.cfg);
    IrValidateOptions options;
    options.ssa = true;
    IrReport report = ValidateIR(*p.cfg, options);
    ASSERT_TRUE(report.Ok()) << "seed " << seed << ": " << report.Text();
    // Value numbering over the loops, bounded and unbounded enough to settle.
    SccVnOptions vn;
    vn.roundLimit = seed % 5 == 0 ? 1 : kSccVnRoundLimit;
    const SccVnStats s = RunSccValueNumbering(p.cfg, vn);
    vnTotals.replaced += s.replaced;
    vnTotals.loops += s.loops;
    vnTotals.unsettled += vn.roundLimit == kSccVnRoundLimit ? s.unsettled : 0;
    report = ValidateIR(*p.cfg, options);
    ASSERT_TRUE(report.Ok()) << "seed " << seed << " after value numbering: " << report.Text();
    for (size_t k = 0; k < paths.size(); ++k)
      EXPECT_TRUE(SameOutputs(p.Execute(RegisterProgram::Mode::Links, paths[k]).outputs, before[k]))
          << "seed " << seed << " path " << k;
    // Code motion on most seeds; the rest keep the numbering's result.
    if (seed % 4 != 3) {
      const GcmStats g = RunGlobalCodeMotion(p.cfg);
      gcmTotals.merged += g.merged;
      gcmTotals.moved += g.moved;
      report = ValidateIR(*p.cfg, options);
      ASSERT_TRUE(report.Ok()) << "seed " << seed << " after code motion: " << report.Text();
      for (size_t k = 0; k < paths.size(); ++k)
        EXPECT_TRUE(SameOutputs(p.Execute(RegisterProgram::Mode::Links, paths[k]).outputs, before[k]))
            << "seed " << seed << " path " << k << " after code motion";
    }
    InsertPhiCopies(p.cfg);
    report = ValidateIR(*p.cfg, options);
    ASSERT_TRUE(report.Ok()) << "seed " << seed << ": " << report.Text();
    for (size_t k = 0; k < paths.size(); ++k)
      EXPECT_TRUE(SameOutputs(p.Execute(RegisterProgram::Mode::Locations, paths[k]).outputs, before[k]))
          << "seed " << seed << " path " << k;
  }
  // Loop phis whose back edge brings the value unchanged are among them.
  EXPECT_GT(removed, 0);
  EXPECT_GT(vnTotals.replaced, 0);
  EXPECT_GT(vnTotals.loops, 0);
  EXPECT_EQ(vnTotals.unsettled, 0);
  // Twins in sibling arms are among them.
  EXPECT_GT(gcmTotals.merged, 0);
  EXPECT_GT(gcmTotals.moved, 0);
}

}  // namespace
}  // namespace orv::sc::testing
