// Strength reduction (option 12), induction variables and unrolling
// (options 35, 38), dead-code removal (option 14), scratch memory refinement
// (option 59) and data-share pairing (option 77) inside
// the product's scalar/vector compiles (targets 11 and 12) over the scc
// test shaders and shaders of our own with loops, unused work and
// data-share accesses: each step hands on a valid program that exports and
// stores what the program it received did (where the interpreter knows
// every opcode), and the dead-code step is compared in more than four
// compiles and changes the program in at least one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sc/core/options.h"
#include "sc/driver/tests/sv_product_compile.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::testing::cleanup_compile {
namespace {

using sv_product::SetInputs;

struct Run {
  bool ran = false;
  std::string error;
  std::map<SCExportKey, SCExportLanes> exports;
  std::map<uint64_t, uint8_t> memory;
};

Run Interpret(const SCCFG* cfg) {
  SCInterpreter interp(cfg);
  interp.UseMemory(true);
  interp.UsePerLaneScratch();
  SetInputs(interp, cfg);
  Run out;
  out.ran = interp.Run();
  out.error = interp.Error();
  out.exports = interp.Exports();
  // Scratch is the lane's own and gone at the end: not in the image.
  out.memory = interp.MemoryImage();
  return out;
}

uint32_t CountInsts(const SCCFG* cfg) {
  uint32_t n = 0;
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next)
    for (const SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) ++n;
  return n;
}

uint32_t CountPairs(const SCCFG* cfg) {
  uint32_t n = 0;
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next)
    for (const SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i))
      if (i->IsDataShare() && static_cast<const SCInstDataShare*>(i)->IsTwoOffset()) ++n;
  return n;
}

// One observed step: the program it received and the one it left.
struct StepRecord {
  bool reached = false;
  Run before, after;
  std::string invalid;
  uint32_t sizeBefore = 0, sizeAfter = 0;
  uint32_t pairsBefore = 0, pairsAfter = 0;
};

struct Observed {
  std::map<std::string, StepRecord> steps;
  Run latest;
  uint32_t latestSize = 0, latestPairs = 0;
};

const char* const kSteps[] = {"StrengthReduction", "InductionVariables", "InductionSecondPhase", "PropagateCopies",
                               "RefineMemory",      "CombineDsOffsets"};

void Observe(void* user, const char* step, SCCFG* cfg) {
  auto* o = static_cast<Observed*>(user);
  if (!cfg) return;
  const std::string name = step;
  const bool watched = std::find(std::begin(kSteps), std::end(kSteps), name) != std::end(kSteps);
  // Programs after the wave step are in another form.
  if (name == "WaveControlFlow" || o->steps.count("WaveControlFlow")) {
    o->steps["WaveControlFlow"].reached = true;
    return;
  }
  Run now = Interpret(cfg);
  const uint32_t size = CountInsts(cfg);
  const uint32_t pairs = CountPairs(cfg);
  if (watched) {
    StepRecord& r = o->steps[name];
    r.reached = true;
    r.before = o->latest;
    r.after = now;
    r.sizeBefore = o->latestSize;
    r.sizeAfter = size;
    r.pairsBefore = o->latestPairs;
    r.pairsAfter = pairs;
    std::string problem;
    if (!SCValidateProgram(cfg, &problem)) r.invalid = problem + "\n" + SCListProgram(cfg);
  }
  o->latest = std::move(now);
  o->latestSize = size;
  o->latestPairs = pairs;
}

struct Compiled {
  int32_t status = 0;
  Observed observed;
};

Compiled Compile(const std::vector<uint32_t>& il, uint32_t target) {
  Compiled out;
  out.status = sv_product::CompileObservingSteps(il, target, &Observe, &out.observed);
  return out;
}

sv_product::NamedShaders Shaders() {
  static const char* const kOwn[][2] = {
      // Work nobody reads, and copies of copies.
      {"unused_work_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "mul r1, v0, v0\nmov r2, r1\nmov r3, r2\nadd r4, v0, r3\nmul r5, r4, r4\nmov o0, r3\nend\n"},
      // A loop carrying a value and a counter.
      {"loop_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "dcl_literal l0, 0, 1, 8, 0\nmov r0, v0\nmov r1.x, l0.x\nwhileloop\nige r2.x, r1.x, l0.z\n"
       "break_logicalnz r2.x\nadd r0, r0, v0\nmov r3, r0\niadd r1.x, r1.x, l0.y\nendloop\nmov o0, r0\nend\n"},
      // A counted loop multiplying its index: strength reduction, a
      // counted loop and full unrolling.
      {"loop_multiply_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "dcl_literal l0, 0, 1, 8, 12\nmov r0, v0\nmov r1.x, l0.x\nwhileloop\nige r2.x, r1.x, l0.z\n"
       "break_logicalnz r2.x\nimul r3.x, r1.x, l0.w\nitof r4.x, r3.x\nadd r0, r0, r4.xxxx\n"
       "iadd r1.x, r1.x, l0.y\nendloop\nmov o0, r0\nmov o0.w, r1.x\nend\n"},
      // A float variable counting down, and a loop nested in another.
      {"loop_float_nested_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "dcl_literal l0, 0x40800000, 0x3f000000, 0x00000000, 0\ndcl_literal l1, 0, 1, 3, 5\n"
       "mov r0, v0\nmov r1.x, l0.x\nwhileloop\nge r2.x, l0.z, r1.x\nbreak_logicalnz r2.x\n"
       "mov r5.x, l1.x\nwhileloop\nige r6.x, r5.x, l1.z\nbreak_logicalnz r6.x\nitof r7.x, r5.x\n"
       "mad r0, r0, r1.xxxx, r7.xxxx\niadd r5.x, r5.x, l1.y\nendloop\n"
       "sub r1.x, r1.x, l0.y\nendloop\nmov o0, r0\nend\n"},
      // A scratch array: element 3 stored and reloaded in a loop, one
      // element stored and never read, one read at a run-time index.
      {"scratch_loop_ps",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\ndcl_indexed_temp_array x0[8]\n"
       "dcl_literal l0, 0, 1, 4, 0\nmov x0[3], v0\nmov x0[5], v0\nmov x0[6], v0.yxzw\nmov r1.x, l0.x\nwhileloop\n"
       "ige r2.x, r1.x, l0.z\nbreak_logicalnz r2.x\nadd r3, x0[3], v0\nmov x0[3], r3\niadd r1.x, r1.x, l0.y\n"
       "endloop\nadd r4, x0[3], x0[r1.x+1]\nmov o0, r4\nend\n"},
      // Data-share stores and loads at neighbouring and distant offsets.
      {"lds_cs",
       "il_cs_2_0\ndcl_num_thread_per_group 64, 1, 1\ndcl_lds_id(1) 32768\ndcl_raw_uav_id(0)\n"
       "dcl_literal l0, 4, 8, 1024, 2000\n"
       "ishl r0.x, vTidInGrp.x, l0.y\nmov r1, vTidInGrp\n"
       "lds_store_id(1) r0.x, r1.x\niadd r2.x, r0.x, l0.x\nlds_store_id(1) r2.x, r1.y\n"
       "iadd r3.x, r0.x, l0.z\nlds_store_id(1) r3.x, r1.z\n"
       "lds_load_id(1) r4.x, r0.x\nlds_load_id(1) r5.x, r2.x\nlds_load_id(1) r6.x, r3.x\n"
       "iadd r7.x, r4.x, r5.x\niadd r7.x, r7.x, r6.x\nishl r8.x, vAbsTid.x, l0.y\n"
       "uav_raw_store_id(0) mem.x, r8.x, r7.x\nend\n"},
  };
  return sv_product::TestShaders(kOwn);
}

TEST(SVCleanupCompile, EachStepKeepsWhatTheProgramExports) {
  const auto shaders = Shaders();
  ASSERT_FALSE(shaders.empty());
  std::map<std::string, uint32_t> compared, changed;
  std::vector<std::string> skipped;
  for (const auto& [name, il] : shaders) {
    for (uint32_t target : {11u, 12u}) {
      SCOPED_TRACE(name + " on target " + std::to_string(target));
      const Compiled compiled = Compile(il, target);
      for (const char* step : kSteps) {
        auto it = compiled.observed.steps.find(step);
        if (it == compiled.observed.steps.end()) continue;
        const StepRecord& r = it->second;
        EXPECT_EQ(r.invalid, "") << step;
        if (!r.before.ran || !r.after.ran) {
          skipped.push_back(name + "/" + std::to_string(target) + " " + step + ": " +
                            (r.before.ran ? r.after.error : r.before.error));
          continue;
        }
        ++compared[step];
        EXPECT_TRUE(r.before.exports == r.after.exports) << step;
        EXPECT_TRUE(r.before.memory == r.after.memory) << step;
        if (r.sizeBefore != r.sizeAfter || r.pairsBefore != r.pairsAfter) ++changed[step];
        std::printf("%s/%u %s: %u -> %u instructions, %u -> %u pairs\n", name.c_str(), target, step, r.sizeBefore,
                    r.sizeAfter, r.pairsBefore, r.pairsAfter);
      }
    }
  }
  for (const char* step : kSteps) std::printf("%s: compared %u, changed %u\n", step, compared[step], changed[step]);
  for (const std::string& s : skipped) std::printf("  not interpreted: %s\n", s.c_str());
  EXPECT_GT(compared["PropagateCopies"], 4u);
  EXPECT_GT(changed["PropagateCopies"], 0u);
  // The loop shaders: multiplications reduced, counted loops unrolled.
  EXPECT_GT(changed["StrengthReduction"], 0u);
  EXPECT_GT(changed["InductionSecondPhase"], 0u);
}

// Without dead-code removal (option 14 off) the IR keeps instructions
// whose channels all went unread, a move of no channel among them (the
// reader's flag constants of every program): the translator makes nothing
// of them, so every program compiles and its hand-over exports what the
// compile with the option on hands over.
using HandOver = Run;  // (a test's body sees its own Run)

void ObserveHandOver(void* user, const char* step, SCCFG* cfg) {
  if (cfg && std::string(step) == "IRTranslator") *static_cast<HandOver*>(user) = Interpret(cfg);
}

TEST(SVCleanupCompile, WithoutDeadCodeRemovalTheHandOverExportsTheSame) {
  const auto shaders = Shaders();
  uint32_t compared = 0;
  for (const auto& [name, il] : shaders) {
    for (uint32_t target : {11u, 12u}) {
      SCOPED_TRACE(name + " on target " + std::to_string(target));
      HandOver on, off;
      const int32_t statusOn = sv_product::CompileObservingSteps(il, target, &ObserveHandOver, &on);
      const int32_t statusOff = sv_product::CompileObservingSteps(il, target, &ObserveHandOver, &off, [](Compiler* c) {
        const uint32_t n = OptionNumber(Option::RemoveUnusedInstructions);
        c->options.levels[n / 4] |= static_cast<uint8_t>(3u << (2 * (n % 4)));
      });
      EXPECT_EQ(statusOff, statusOn);
      // (Dead code may hold what the interpreter does not know.)
      if (statusOn != 0 || !on.ran || !off.ran) continue;
      EXPECT_TRUE(on.exports == off.exports);
      EXPECT_TRUE(on.memory == off.memory);
      ++compared;
    }
  }
  std::printf("hand-overs compared with and without dead-code removal: %u\n", compared);
  EXPECT_GT(compared, 8u);
}

// Every data-share store names the same register, so the loads reach only
// the last one: the stores before it must survive dead-code removal as
// roots of their own, each one written and read back at its own address.
struct DataShareStores {
  uint32_t count = 0;  // values stored (a paired store holds two)
  Run run;
};

void ObserveDataShareStores(void* user, const char* step, SCCFG* cfg) {
  if (!cfg || std::string(step) != "IRTranslator") return;
  auto* seen = static_cast<DataShareStores*>(user);
  seen->run = Interpret(cfg);
  for (const DListNode* b = cfg->blocks.First(); b != cfg->blocks.End(); b = b->next)
    for (const SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i))
      if (i->IsDataShare()) {
        const std::string text = SCListInst(i);
        if (text.find("ds_write") != std::string::npos) seen->count += text.find("ds_write2") != std::string::npos ? 2 : 1;
      }
}

TEST(SVCleanupCompile, DeadCodeRemovalKeepsEveryDataShareStore) {
  const auto shaders = Shaders();
  const auto lds = std::find_if(shaders.begin(), shaders.end(), [](const auto& s) { return s.first == "lds_cs"; });
  ASSERT_NE(lds, shaders.end());
  for (uint32_t target : {11u, 12u}) {
    SCOPED_TRACE("target " + std::to_string(target));
    DataShareStores seen;
    ASSERT_EQ(sv_product::CompileObservingSteps(lds->second, target, &ObserveDataShareStores, &seen), 0);
    EXPECT_EQ(seen.count, 3u);
    ASSERT_TRUE(seen.run.ran) << seen.run.error;
    EXPECT_FALSE(seen.run.memory.empty());
  }
}

}  // namespace
}  // namespace orv::sc::testing::cleanup_compile
