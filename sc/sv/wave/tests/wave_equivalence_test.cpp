// The wave form computes what the structured program did: hand-built and
// random structured programs (divergent and uniform ifs, counted loops,
// breaks and continues, nesting) export the same values in the structured
// interpreter and, after wave control-flow generation, EXEC clean-up,
// long-branch marking and lane-mask assignment, in the wave-form runner,
// for random start masks and lane inputs; the program checks hold after
// each pass.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_random_program.h"
#include "sc/sv/tests/sc_wave_interpreter.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/lane_mask_vcc.h"
#include "sc/sv/wave/wave_cfg_gen.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// One run of a program: the start EXEC mask and the words fed to the lane input. The same cases
// serve the structured run and the wave runs, so results compare by index.
struct Case {
  uint64_t exec;
  LaneWords lanes;
};

// Builds five cases: every lane on, a random mask, a sparse one (the AND of two draws sets about a
// quarter of the bits), only lanes 0 and 63, and a random mask with lane 0 forced on. The braced
// list is evaluated left to right, so the draws are reproducible. Inputs lie in 0 to 63.
std::vector<Case> RandomCases(std::mt19937_64& rng) {
  std::vector<Case> cases;
  const uint64_t masks[] = {~0ull, rng(), rng() & rng(), 0x8000000000000001ull, rng() | 1};
  for (const uint64_t m : masks) {
    Case c{m, {}};
    for (auto& v : c.lanes) v = rng() % 64;
    cases.push_back(c);
  }
  return cases;
}

// Runs every case structured, lowers, and runs every case after each pass.
void ExpectSameInWaveForm(ProgramBuilder& p, const std::string& what, std::mt19937_64& rng) {
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << what << ": " << problem << "\n" << SCListProgram(p.cfg);
  const std::vector<Case> cases = RandomCases(rng);
  // Filled before any pass runs, because the passes rewrite p.cfg in place and the structured
  // program is gone afterwards.
  std::vector<std::map<SCExportKey, SCExportLanes>> expected;
  for (const Case& c : cases) {
    SCInterpreter run(p.cfg, c.exec);
    run.SetInput(p.laneInput->GetDstOperand(0), c.lanes);
    ASSERT_TRUE(run.Run()) << what << ": " << run.Error() << "\n" << SCListProgram(p.cfg);
    expected.push_back(run.Exports());
  }
  // The passes find their graph through compiler.scCfg, so it must be set before the first of them
  // is built.
  p.f.compiler.scCfg = p.cfg;
  const std::string structured = SCListProgram(p.cfg);
  // A failed ASSERT inside the lambda returns from the lambda only. The later passes still run,
  // and the tests notice the failure through HasFatalFailure.
  auto check = [&](const char* step) {
    ASSERT_TRUE(SCValidateWaveForm(p.cfg, {}, &problem))
        << what << " after " << step << ": " << problem << "\n" << structured << "\n" << SCListProgram(p.cfg);
    for (size_t k = 0; k < cases.size(); ++k) {
      SCWaveInterpreter run(p.cfg, cases[k].exec);
      run.SetInput(p.laneInput->GetDstOperand(0), cases[k].lanes);
      ASSERT_TRUE(run.RunWave()) << what << " after " << step << ": " << run.Error() << "\n"
                                 << structured << "\n" << SCListProgram(p.cfg);
      ASSERT_TRUE(run.Exports() == expected[k])
          << what << " after " << step << ", mask " << std::hex << cases[k].exec << "\n"
          << structured << "\n" << SCListProgram(p.cfg);
    }
  };
  // Taken before generation, since the generator adds wave edges of its own. Only the first
  // validation is given this set; the one in check passes an empty set.
  const auto waveEdges = SCCollectWaveEdges(p.cfg);
  SCWaveCFGen(p.f.C()).Run();
  ASSERT_TRUE(SCValidateWaveForm(p.cfg, waveEdges, &problem)) << what << ": " << problem;
  check("wave control flow");
  SCCleanCFExec(p.f.C()).Run();
  check("EXEC clean-up");
  SCHandleLargeBranch(p.f.C()).Run();
  check("long branches");
  AssignVccToLaneMasks(p.cfg);
  check("lane masks to VCC");
}

TEST(SCWaveEquivalence, HandBuiltShapes) {
  std::mt19937_64 rng(7);
  // The builders are plain function pointers, so the outer lambdas must capture nothing. The inner
  // ones may capture the locals of their builder.
  struct Shape {
    const char* name;
    void (*build)(ProgramBuilder& p);
  };
  static const Shape kShapes[] = {
      {"divergent if/else",
       [](ProgramBuilder& p) {
         SCOperand* lane = ProgramBuilder::D(p.laneFloat);
         // The compare is strict: a lane holding 19 takes the first side and exports 20, a lane
         // holding 20 takes the second and exports 60.
         SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 20.0f);
         SCOperand *a = nullptr, *b = nullptr;
         p.IfElse(ProgramBuilder::D(m), [&] { a = ProgramBuilder::D(p.Vec(O::v_add_f32, {lane, nullptr}, {1.0f})); },
                  [&] { b = ProgramBuilder::D(p.Vec(O::v_mul_f32, {lane, nullptr}, {3.0f})); });
         p.Export(0, {ProgramBuilder::D(p.Phi(p.lastJoin, {a, b}))});
       }},
      {"divergent if without else",
       [](ProgramBuilder& p) {
         SCOperand* lane = ProgramBuilder::D(p.laneFloat);
         SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Ge, lane, 33.0f);
         SCOperand* a = nullptr;
         p.IfElse(ProgramBuilder::D(m), [&] { a = ProgramBuilder::D(p.Vec(O::v_add_f32, {lane, nullptr}, {5.0f})); },
                  [] {});
         // The phi's second input is the untouched value, as the empty side computes nothing: 33
         // exports 38, while 32 exports 32.
         p.Export(0, {ProgramBuilder::D(p.Phi(p.lastJoin, {a, lane}))});
       }},
      {"uniform if inside a divergent one",
       [](ProgramBuilder& p) {
         SCOperand* lane = ProgramBuilder::D(p.laneFloat);
         SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 40.0f);
         SCOperand *a = nullptr, *b = nullptr, *u = nullptr, *v = nullptr;
         p.IfElse(
             ProgramBuilder::D(m),
             [&] {
               p.IfElseUniform(
                   lane, SCCondition::Gt, 30.0f,
                   [&] { u = ProgramBuilder::D(p.Vec(O::v_add_f32, {lane, nullptr}, {100.0f})); },
                   [&] { v = ProgramBuilder::D(p.Vec(O::v_sub_f32, {lane, nullptr}, {100.0f})); });
               // lastJoin is read right after the inner if, while it still names the inner join.
               // The export below reads it again for the outer one.
               a = ProgramBuilder::D(p.Phi(p.lastJoin, {u, v}));
             },
             [&] { b = ProgramBuilder::D(p.Vec(O::v_mul_f32, {lane, nullptr}, {2.0f})); });
         p.Export(0, {ProgramBuilder::D(p.Phi(p.lastJoin, {a, b}))});
       }},
      {"loop with a divergent break and continue",
       [](ProgramBuilder& p) {
         SCOperand* lane = ProgramBuilder::D(p.laneFloat);
         std::vector<SCOperand*> carried{lane, lane};
         // A lane starting at 10 continues at 17 and 24, which lifts carried[1] to 12, then halves
         // it at 31, 38, 45 and 52, giving 0.75. A lane starting at 60 reaches 67 and breaks in
         // the first round.
         p.CountedLoop(6, &carried, [&] {
           carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {7.0f}));
           SCInst* skip = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, carried[0], 30.0f);
           p.LeaveIf(ProgramBuilder::D(skip), &carried, false, [&] {
             carried[1] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[1], nullptr}, {1.0f}));
           });
           SCInst* big = p.LaneMask(O::v_cmp_f32, SCCondition::Gt, carried[0], 60.0f);
           p.LeaveIf(ProgramBuilder::D(big), &carried, true, [] {});
           carried[1] = ProgramBuilder::D(p.Vec(O::v_mul_f32, {carried[1], nullptr}, {0.5f}));
         });
         p.Export(0, carried);
       }},
      {"loop with only a divergent continue",
       [](ProgramBuilder& p) {
         SCOperand* lane = ProgramBuilder::D(p.laneFloat);
         std::vector<SCOperand*> carried{lane};
         // With no break in the loop, the footer restore made for the continue keeps reading the
         // body-start mask. A lane starting at 45 goes 48, 51, 61, 71.
         p.CountedLoop(4, &carried, [&] {
           SCInst* odd = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, carried[0], 50.0f);
           p.LeaveIf(ProgramBuilder::D(odd), &carried, false, [&] {
             carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {3.0f}));
           });
           carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {10.0f}));
         });
         p.Export(0, carried);
       }},
      {"loop with a divergent header test",
       [](ProgramBuilder& p) {
         SCOperand* lane = ProgramBuilder::D(p.laneFloat);
         std::vector<SCOperand*> carried{lane, lane};
         ProgramBuilder::Loop loop = p.CountedLoop(1, &carried, [&] {
           carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {7.0f}));
           carried[1] = ProgramBuilder::D(p.Vec(O::v_mul_f32, {carried[1], nullptr}, {1.5f}));
         });
         // Lanes stay while their value is below 40, whatever the counter says.
         SCInst* value = SCBlock::Next(loop.header->FirstInst());
         auto* below = p.f.NewAs<SCInstVectorOpc>(O::v_cmp_f32);
         below->SetDstRegAutoSize(p.f.C(), 0, SCOperandKind::VirtualLaneMask,
                                  NextVirtualRegister(p.f.C(), SCOperandKind::VirtualLaneMask));
         below->SetSrcOperand(0, ProgramBuilder::D(value), p.f.C());
         below->SetSrcFloat(1, 40.0f, p.f.C());
         below->condition = static_cast<int32_t>(SCCondition::Lt);
         SCBlockInsertBefore(loop.header, loop.test, below);
         // The old test marks where the compare goes, so it is unlinked only after that insertion.
         SCBlockUnlink(loop.test);
         // This opcode counts as divergent in the wave generator, which sends the header down the
         // EXEC-masking path instead of the uniform compare and branch.
         SCInst* test = p.f.New(O::if_th_bit1);
         test->SetSrcOperand(0, ProgramBuilder::D(below), p.f.C());
         SCBlockAppend(loop.header, test);
         p.Export(0, carried);
       }},
  };
  for (const Shape& s : kShapes) {
    ProgramBuilder p;
    s.build(p);
    p.Finish();
    // The generator of cases is shared by the shapes, so adding or moving a shape changes the
    // masks and inputs of those after it.
    ExpectSameInWaveForm(p, s.name, rng);
    // ASSERT leaves only the helper, so the loop has to stop itself at the first failing shape.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(SCWaveEquivalence, RandomPrograms) {
  // Kept apart from the per-seed generator below: a program can be rebuilt from its seed alone,
  // while its masks and inputs depend on how many seeds ran before it.
  std::mt19937_64 cases(11);
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    ProgramBuilder p;
    SCOperand* lane = ProgramBuilder::D(p.laneFloat);
    SCInst* half = p.Vec(O::v_mul_f32, {lane, nullptr}, {0.5f});
    std::vector<SCOperand*> carried{lane, ProgramBuilder::D(half), lane};
    RandomProgram body{p, rng, carried};
    // Odd seeds give three statements outside any loop. Even seeds wrap two in a counted loop of 1
    // + seed % 5 rounds, so seed 4 asks for five and seed 10 for one.
    if (seed % 2) {
      body.Statements(3, false);
    } else {
      p.CountedLoop(static_cast<int32_t>(1 + seed % 5), &carried, [&] { body.Statements(2, true); });
    }
    p.Export(0, carried);
    p.Finish();
    ExpectSameInWaveForm(p, "seed " + std::to_string(seed), cases);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace orv::sc::testing
