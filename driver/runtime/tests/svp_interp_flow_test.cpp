// Flow control: lane masks, loops, breaks, switches, calls and returns, and
// the failure word of flow that would overrun the state.
#include <gtest/gtest.h>

#include <string>

#include "driver/runtime/tests/svp_test_exec.h"

namespace orv::svp {
namespace {

using test::TestMachine;
using test::WalkEnd;

// Runs instruction i of the program alone and answers its code.
uint32_t Step(TestMachine& m, const test::TestProgram& p, uint32_t i) {
  // The three fields are set anew for each step, but lane masks and loop or call depth carry over
  // from the step before, so a test that needs a known start resets the flow first.
  m.state.program = p.View();
  m.state.decode = test::DecodeOperands;
  m.state.currentInstruction = i;
  const uint32_t* tokens = p.tokens.data() + p.offsets[i];
  return SvpInterpHandlerFor(m.state, tokens[0] & 0xFFFF)(m.state, tokens);
}

// The loop takes count, start and step from x, y and z of the integer constant; trip k, counted
// from 0, sees start + k * step, so (3, 0, 2) gives the counters 0, 2 and 4.
void SetLoop(TestMachine& m, uint32_t reg, uint32_t count, uint32_t start, uint32_t step) {
  m.Shared(kSvpTypeIntConst, reg, 0) = count;
  m.Shared(kSvpTypeIntConst, reg, 1) = start;
  m.Shared(kSvpTypeIntConst, reg, 2) = step;
}

// l0.x is 1.0, so adding it once per pass turns a register into a per-lane count of the passes.
// The declaration is instruction 0, which puts the first line after it at index 1.
constexpr const char* kOne = "dcl_literal l0, 0x3F800000, 0x40000000, 0, 0\n";

TEST(SvpFlow, IfcMasksTheLanesWhoseConditionFails) {
  const test::TestProgram p = test::VertexProgram(std::string(kOne) +
                                                  "ifc_relop(gt) r1.x, r2.x\n"
                                                  "mov r3.x, l0.x\n"
                                                  "else\n"
                                                  "mov r4.x, l0.x\n"
                                                  "endif\n"
                                                  "mov r5.x, l0.x");
  TestMachine m;
  // Only lanes 1 and 3 pass r1.x > 0.5, so the step masks lanes 0 and 2 and goes on to the next
  // instruction; a jump would skip a part that two lanes still need.
  m.SetVec(kSvpTypeTemp, 1, 0, 0, 1, 0, 1);
  m.SetAll(kSvpTypeTemp, 2, 0, 0.5f);
  EXPECT_EQ(Step(m, p, 1), uint32_t{kSvpNext});
  EXPECT_EQ(m.state.masked[0], 1u);
  EXPECT_EQ(m.state.masked[1], 0u);
  EXPECT_EQ(m.state.masked[2], 1u);
  // The step left lanes 0 and 2 masked. They can reach 1.0 in r4 and r5 only if the run starts
  // without those masks.
  EXPECT_EQ(test::Run(m, p), WalkEnd::kEnd);
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 3, 0, L), float(L & 1)) << L;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 4, 0, L), float(!(L & 1))) << L;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 5, 0, L), 1.0f) << L;
  }
  // False everywhere: jump to the else, which runs with every lane active.
  TestMachine none;
  none.SetAll(kSvpTypeTemp, 2, 0, 5.0f);
  SvpInterpResetFlow(none.state);
  EXPECT_EQ(Step(none, p, 1), uint32_t{kSvpJump});
  // Targets count instructions: the literal is 0, ifc 1, the first mov 2 and else 3.
  EXPECT_EQ(p.targets[1], 3u);
  EXPECT_EQ(Step(none, p, 3), uint32_t{kSvpNext});
  for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(none.state.masked[L], 0u);
  // An else reached with all lanes active skips its part.
  SvpInterpResetFlow(none.state);
  EXPECT_EQ(Step(none, p, 3), uint32_t{kSvpJump});
}

TEST(SvpFlow, IfnzFollowsLaneZero) {
  for (const float lane0 : {1.0f, 0.0f}) {
    TestMachine m;
    // Lane 0 holds the opposite of the other three: with 1, 0, 0, 0 the body runs in all lanes,
    // with 0, 1, 1, 1 in none. A test per lane would give the reverse in lanes 1 to 3.
    m.SetVec(kSvpTypeTemp, 1, 0, lane0, 1.0f - lane0, 1.0f - lane0, 1.0f - lane0);
    test::Exec(m, std::string(kOne) + "ifnz r1\nmov r3.x, l0.x\nendif");
    for (uint32_t L = 0; L < 4; ++L) EXPECT_EQ(m.LaneF(kSvpTypeTemp, 3, 0, L), lane0) << L;
  }
}

TEST(SvpFlow, CountedLoopCounters) {
  TestMachine m;
  // Each of these registers holds ten times its number, so the sum in r9 tells which ones r[aL+1]
  // reached: counters 0, 2 and 4 read r1, r3 and r5. r10 to r12 count up from the 0.0 of a new
  // machine.
  for (uint32_t r = 0; r < 8; ++r) m.SetAll(kSvpTypeTemp, r, 0, float(10 * r));
  m.SetAll(kSvpTypeTemp, 9, 0, 0.0f);
  SetLoop(m, 0, 3, 0, 2);
  SetLoop(m, 1, 0, 0, 1);
  EXPECT_EQ(test::Exec(m, std::string(kOne) +
                              "loop i0\n"
                              "add r9.x, r9.x, r[aL+1].x\n"
                              "add r10.x, r10.x, l0.x\n"
                              "endloop\n"
                              "loop i1\n"
                              "add r11.x, r11.x, l0.x\n"
                              "endloop\n"
                              "add r12.x, r12.x, l0.x"),
            WalkEnd::kEnd);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 9, 0, 2), 10.0f + 30 + 50);  // counters 0, 2, 4
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 10, 0, 2), 3.0f);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 11, 0, 2), 0.0f);  // count 0: the body never runs
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 12, 0, 2), 1.0f);
  EXPECT_EQ(m.state.loopDepth, 0u);
}

TEST(SvpFlow, BreakcMasksItsLaneUntilTheLoopCloses) {
  TestMachine m;
  SetLoop(m, 0, 3, 0, 1);
  // Lane 2 equals l0.x on the first trip and breaks before the add, so its r6 stays 0.0 while the
  // others count 3. The r7 add after endloop runs in every lane, which shows that the break mask
  // ended with the loop.
  m.SetVec(kSvpTypeTemp, 1, 0, 0, 0, 1, 0);
  test::Exec(m, std::string(kOne) +
                    "loop i0\n"
                    "breakc_relop(eq) r1.x, l0.x\n"
                    "add r6.x, r6.x, l0.x\n"
                    "endloop\n"
                    "add r7.x, r7.x, l0.x");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 6, 0, L), L == 2 ? 0.0f : 3.0f) << L;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 7, 0, L), 1.0f) << L;
  }
}

TEST(SvpFlow, CountedLoopAfterAWhileloopEnds) {
  TestMachine m;
  SetLoop(m, 0, 3, 0, 1);
  // Lane L holds L + 1 and loses 1.0 per trip, so it leaves after L + 1 trips. A break mask left
  // over from there would keep r6 below 3.0 in some lane.
  m.SetVec(kSvpTypeTemp, 1, 0, 1, 2, 3, 4);
  // The whileloop leaves lanes one by one; the counted loop must still count.
  EXPECT_EQ(test::Exec(m, std::string(kOne) +
                              "whileloop\n"
                              "break_logicalz r1.x\n"
                              "sub r1.x, r1.x, l0.x\n"
                              "add r5.x, r5.x, l0.x\n"
                              "endloop\n"
                              "loop i0\n"
                              "add r6.x, r6.x, l0.x\n"
                              "endloop"),
            WalkEnd::kEnd);
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 5, 0, L), float(L + 1)) << L;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 6, 0, L), 3.0f) << L;
  }
}

TEST(SvpFlow, ContinueSkipsTheRestOfTheIteration) {
  TestMachine m;
  SetLoop(m, 0, 4, 0, 1);
  // Lanes 1 and 3 continue on each trip. Their r5 still reaches 4.0 because the mask is lifted
  // before the next trip; if it lasted like a break, r5 would stop at 1.0.
  m.SetVec(kSvpTypeTemp, 1, 0, 0, 1, 0, 1);
  test::Exec(m, std::string(kOne) +
                    "loop i0\n"
                    "add r5.x, r5.x, l0.x\n"
                    "continue_logicalnz r1.x\n"
                    "add r6.x, r6.x, l0.x\n"
                    "endloop");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 5, 0, L), 4.0f) << L;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 6, 0, L), (L & 1) ? 0.0f : 4.0f) << L;
  }
}

TEST(SvpFlow, RetDynMasksTheLaneUntilTheGroupEnds) {
  TestMachine m;
  // Lanes 1 and 2 return inside the if. The endif brings back lanes 0 and 3 but not those two, so
  // the mov after it leaves their r3 at 0.0.
  m.SetVec(kSvpTypeTemp, 1, 0, 0, 1, 1, 0);
  test::Exec(m, std::string(kOne) +
                    "if_logicalnz r1.x\n"
                    "ret_dyn\n"
                    "endif\n"
                    "mov r3.x, l0.x");
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 3, 0, L), (L == 1 || L == 2) ? 0.0f : 1.0f) << L;
    EXPECT_EQ(m.state.masked[L], 0u) << L;
  }
}

TEST(SvpFlow, CallsReturnToTheCaller) {
  TestMachine m;
  // r1.x is nonzero in lane 0 alone, yet lane 3 expects 2.0: lane 0 decides callnz for the whole
  // group, as with ifnz. One add comes from call, one from callnz.
  m.SetVec(kSvpTypeTemp, 1, 0, 1, 0, 0, 0);
  EXPECT_EQ(test::Exec(m, std::string(kOne) +
                              "call 1\n"
                              "callnz r1, 1\n"
                              "mov r4.x, r3.x\n"
                              "endmain\n"
                              "func 1\n"
                              "add r3.x, r3.x, l0.x\n"
                              "ret"),
            WalkEnd::kEnd);
  EXPECT_EQ(m.LaneF(kSvpTypeTemp, 4, 0, 3), 2.0f);
  EXPECT_EQ(m.state.callDepth, 0u);
}

TEST(SvpFlow, SwitchPicksCaseDefaultOrEnd) {
  struct Case {
    float value;
    bool withDefault;
    float r3, r4, r5;
  } cases[] = {
      {2, true, 0, 1, 1},  // case 2, then its break
      {7, true, 1, 0, 1},  // default
      {7, false, 0, 0, 1}, // neither: the end entry's target
  };
  for (const Case& c : cases) {
    TestMachine m;
    m.SetAll(kSvpTypeTemp, 1, 0, c.value);
    // The default part stands before case 2, so value 2 must pass over it, and its break must keep
    // value 7 from running on into case 2.
    test::Exec(m, std::string(kOne) + "switch r1.x\n" + (c.withDefault ? "default\nmov r3.x, l0.x\nbreak\n" : "") +
                      "case 2\nmov r4.x, l0.x\nbreak\nendswitch\nmov r5.x, l0.x");
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 3, 0, 0), c.r3) << c.value << c.withDefault;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 4, 0, 0), c.r4) << c.value << c.withDefault;
    EXPECT_EQ(m.LaneF(kSvpTypeTemp, 5, 0, 0), c.r5) << c.value << c.withDefault;
  }
}

TEST(SvpFlow, OverrunsSetTheFailureWord) {
  // Loops past the four loop registers.
  {
    TestMachine m;
    // Count 2 makes each loop enter its body; a count of 0 would skip the inner loops and never
    // reach the fifth level.
    for (uint32_t r = 0; r < 5; ++r) SetLoop(m, r, 2, 0, 1);
    EXPECT_EQ(test::Exec(m, "loop i0\nloop i1\nloop i2\nloop i3\nloop i4\n"
                            "endloop\nendloop\nendloop\nendloop\nendloop"),
              WalkEnd::kFailure);
    EXPECT_EQ(m.state.failure, uint32_t{kSvpFailLoopDepth});
  }
  // Endless recursion.
  {
    TestMachine m;
    EXPECT_EQ(test::Exec(m, "call 1\nendmain\nfunc 1\ncall 1\nret"), WalkEnd::kFailure);
    EXPECT_EQ(m.state.failure, uint32_t{kSvpFailCallDepth});
    // The depth stops at the stack's size: the call that finds it full fails without counting
    // itself.
    EXPECT_EQ(m.state.callDepth, kSvpReturnStackDepth);
  }
  // A switch table without its end entry, and one whose target is past the program.
  for (const bool dropEnd : {true, false}) {
    // The table is altered after it is built, so p is not const. r1.x is 0.0 in a new machine and
    // does not match case 1, so the lookup has to use the end entry, the last one.
    test::TestProgram p = test::VertexProgram("switch r1.x\ncase 1\nendswitch");
    ASSERT_FALSE(p.switches.empty());
    if (dropEnd) p.switches.pop_back();
    else p.switches.back().target = 1000;
    TestMachine m;
    EXPECT_EQ(test::Run(m, p), WalkEnd::kFailure);
    EXPECT_EQ(m.state.failure, uint32_t(dropEnd ? kSvpFailSwitchTable : kSvpFailSwitchTarget));
  }
  // An endloop without its loop.
  {
    TestMachine m;
    EXPECT_EQ(test::Exec(m, "endloop"), WalkEnd::kFailure);
  }
}

TEST(SvpFlow, EndlessWhileloopStopsAtTheWalksBound) {
  TestMachine m;
  // With no break in the body, only the bound of 1000 passed here can end the run, and the result
  // must differ from a failure.
  EXPECT_EQ(test::Run(m, test::VertexProgram("whileloop\nendloop"), 1000), WalkEnd::kStepLimit);
}

}  // namespace
}  // namespace orv::svp
