// The peephole pass inside the product's scalar/vector compiles (targets 11
// and 12) over the scc test shaders: with and without the pattern table the
// compile ends the same way; with it, the SC program is valid after every
// step, runs to the same exports and stores in the interpreter before and after the
// peephole step (where the interpreter knows every opcode), and every
// instruction the pass flags uniform holds one value in all lanes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/compiler.h"
#include "sc/driver/tests/peephole_observation.h"
#include "sc/driver/tests/sv_product_compile.h"
#include "sc/sv/sc_listing.h"

namespace orv::sc::testing {
namespace {

struct PeepholeCompiled {
  int32_t status = 0;
  PeepholeObserved observed;
};

PeepholeCompiled CompileWithTable(const std::vector<uint32_t>& il, uint32_t target, bool withPass) {
  PeepholeCompiled out;
  out.observed.withPass = withPass;
  out.status = sv_product::CompileObservingSteps(il, target, &ObservePeepholeSteps, &out.observed, [&](Compiler* c) {
    // Without its table the option-28 slot does nothing.
    if (!withPass) c->peepholeTable->buckets = nullptr;
  });
  return out;
}

sv_product::NamedShaders TestShaders() {
  // Uniform integer work and a uniform branch beside per-lane values.
  static const char* const kOwn[][2] = {
      {"uniform_integers_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "dcl_literal l0, 3, 5, 7, 9\nmov r1, l0\niadd r2, r1, r1\nishl r3, r2, l0\n"
       "iadd r4, v0, r3\nimul r5, r4, r2\nmov o0, r5\nend\n"},
      {"uniform_branch_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "dcl_literal l0, 3, 5, 7, 9\nmov r1, l0\niadd r2, r1, r1\nif_logicalnz r2.x\n"
       "iadd r0, v0, r2\nelse\nimul r0, v0, r1\nendif\nmov o0, r0\nend\n"},
      {"uniform_integers_vs",
       "il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
       "dcl_literal l0, 3, 5, 7, 9\nmov r1, l0\niadd r2, r1, r1\nishl r3, r2, l0\n"
       "iadd r4, v0, r3\nimul r5, r4, r2\nmov o0, v0\nmov o1, r5\nend\n"},
      {"uniform_branch_vs",
       "il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
       "dcl_literal l0, 3, 5, 7, 9\nmov r1, l0\niadd r2, r1, r1\nif_logicalnz r2.x\n"
       "iadd r0, v0, r2\nelse\nimul r0, v0, r1\nendif\nmov o0, v0\nmov o1, r0\nend\n"},
  };
  return sv_product::TestShaders(kOwn);
}

TEST(PeepholeCompile, TheProductCompilesKeepTheirResultsWithThePass) {
  const auto shaders = TestShaders();
  ASSERT_FALSE(shaders.empty());
  uint32_t reached = 0, compared = 0, finalCompared = 0;
  std::vector<std::string> skipped;
  for (const auto& [name, il] : shaders) {
    for (uint32_t target : {11u, 12u}) {
      SCOPED_TRACE(name + " on target " + std::to_string(target));
      const PeepholeCompiled without = CompileWithTable(il, target, false);
      const PeepholeCompiled with = CompileWithTable(il, target, true);
      // The pass may lower register pressure enough for an allocation that
      // failed (3) without it; it must never make a compile fail.
      if (!(without.status == 3 && with.status == 0)) {
        EXPECT_EQ(with.status, without.status);
      }
      if (!with.observed.reachedPeephole) continue;
      // The translation and the passes before hand the pass a valid program.
      EXPECT_EQ(with.observed.invalidBefore, "");
      if (!with.observed.invalidBefore.empty()) continue;
      EXPECT_EQ(with.observed.invalid, "");
      ++reached;
      const InterpretedRun& before = with.observed.beforePeephole;
      const InterpretedRun& after = with.observed.afterPeephole;
      if (!before.ran || !after.ran) {
        skipped.push_back(name + "/" + std::to_string(target) + ": " + (before.ran ? after.error : before.error));
        continue;
      }
      ++compared;
      EXPECT_TRUE(before.exports == after.exports);
      EXPECT_TRUE(before.memory == after.memory && before.buffers == after.buffers);
      EXPECT_TRUE(after.notUniform.empty()) << after.notUniform.front();
      // Both final programs, after the last step, with register files.
      const InterpretedRun& a = with.observed.final;
      const InterpretedRun& b = without.observed.final;
      if (!a.ran || !b.ran) {
        skipped.push_back(name + "/" + std::to_string(target) + " final: " + (a.ran ? b.error : a.error));
        continue;
      }
      ++finalCompared;
      EXPECT_TRUE(a.exports == b.exports);
      EXPECT_TRUE(a.memory == b.memory && a.buffers == b.buffers);
      // And the interpreter's reading of the program entering the step.
      const InterpretedRun& entering = with.observed.entering;
      if (!entering.ran) continue;
      EXPECT_TRUE(a.exports == entering.exports);
      EXPECT_TRUE(a.memory == entering.memory && a.buffers == entering.buffers);
    }
  }
  // What the interpreter could not run, for the machine-code runs to cover.
  std::printf("peephole step reached in %u compiles, compared in %u, final programs in %u\n", reached, compared,
              finalCompared);
  for (const std::string& s : skipped) std::printf("  not interpreted: %s\n", s.c_str());
}

// Pixel shaders reading two interpolated attributes (a sample at one, the
// other's four channels) allocate without the pass, and every step before
// it sees a valid program.
TEST(PeepholeCompile, TwoInterpolantsCompileWithoutThePass) {
  static const char* const kShaders[] = {
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\ndcl_output_generic o0\n"
      "sample_resource(0)_sampler(0) r0, v0\nmul r1, r0, v1\nadd r1, r1, v1\nmov o0, r1\nend\n",
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\nmul r1, v0, v1\nadd r1, r1, v1.wzyx\nmov o0, r1\nend\n",
  };
  for (const char* text : kShaders) {
    const tamsel::test::Assembled il = tamsel::test::Assemble(text);
    ASSERT_EQ(il.result, 1) << il.error;
    for (uint32_t target : {11u, 12u}) {
      SCOPED_TRACE(std::string(text) + " on target " + std::to_string(target));
      const PeepholeCompiled without = CompileWithTable(il.words, target, false);
      EXPECT_EQ(without.status, 0);
      EXPECT_TRUE(without.observed.reachedPeephole);
      EXPECT_EQ(without.observed.invalidBefore, "");
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
