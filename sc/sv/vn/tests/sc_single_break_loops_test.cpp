// Loops left by one break: the header's exit path goes when the header has
// no test of its own, and the program still exports what it did.
#include "sc/sv/vn/sc_single_break_loops.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing::single_break {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

bool InList(const SCCFG* cfg, const SCBlock* b) {
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next)
    if (x == b) return true;
  return false;
}

// Every lane breaks once its value passes 70, long before the header's
// 1000 trips; without its test the header's exit edge is never taken.
TEST(SCSingleBreakLoopsTest, WhichLoopsLoseTheHeaderExit) {
  struct Case {
    const char* what;
    bool dropTest;      // the header ends without a test
    bool throughBlock;  // the header reaches the exit through a block of its own
    int breaks;
    bool changes;
  };
  const Case cases[] = {
      {"header straight to the exit", true, false, 1, true},
      {"header through a block of its own", true, true, 1, true},
      {"a header with its test", false, false, 1, false},
      {"two breaks", true, false, 2, false},
  };
  for (const Case& c : cases) {
    P p;
    std::vector<SCOperand*> carried{P::D(p.laneFloat)};
    P::Loop loop = p.CountedLoop(1000, &carried, [&] {
      carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
      for (int b = 0; b < c.breaks; ++b) {
        SCOperand* mask = P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Gt, carried[0], 70.0f + 5.0f * b));
        p.LeaveIf(mask, &carried, true, [&] {
          carried[0] = P::D(p.Vec(O::v_mul_f32, {carried[0], nullptr}, {2.0f + b}));
        });
      }
    });
    p.Export(0, carried);
    p.Finish();
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "") << c.what;
    if (c.dropTest) {
      p.cfg->Unpin(loop.test);
      SCBlockUnlink(loop.test);
    }
    SCBlock* path = c.throughBlock ? SCBlockSplitEdge(loop.header, loop.exit, true) : nullptr;
    if (c.throughBlock) {
      ASSERT_NE(path, nullptr);
    }
    const uint32_t exitPreds = loop.exit->PredCount();
    const uint32_t phiSources = loop.exit->FirstInst()->SrcCount();
    ASSERT_EQ(loop.exit->FirstInst()->opcode, O::phi);
    EXPECT_EQ(SCSimplifySingleBreakLoops(p.cfg), c.changes) << c.what;
    EXPECT_EQ(loop.exit->PredCount(), c.changes ? exitPreds - 1 : exitPreds) << c.what;
    EXPECT_EQ(loop.exit->FirstInst()->SrcCount(), c.changes ? phiSources - 1 : phiSources) << c.what;
    if (!c.changes) continue;
    EXPECT_EQ(loop.header->SuccCount(), 1u) << c.what;
    if (path) {
      EXPECT_FALSE(InList(p.cfg, path)) << c.what;
    }
    EXPECT_EQ(loop.exit->idom, SCBlockPredecessor(loop.exit, 0)) << c.what;
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << c.what << ": " << problem << SCListProgram(p.cfg);
    const SCInterpreter after = p.Run();
    ASSERT_EQ(after.Error(), "") << c.what;
    EXPECT_TRUE(after.Exports() == before.Exports()) << c.what;
  }
}

// A header with one successor has no exit path to take.
TEST(SCSingleBreakLoopsTest, AHeaderWithOneSuccessorStays) {
  P p;
  std::vector<SCOperand*> carried{P::D(p.laneFloat)};
  P::Loop loop = p.CountedLoop(1000, &carried, [&] {
    carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
    SCOperand* mask = P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Gt, carried[0], 70.0f));
    p.LeaveIf(mask, &carried, true, [] {});
  });
  p.Export(0, carried);
  p.Finish();
  p.cfg->Unpin(loop.test);
  SCBlockUnlink(loop.test);
  // The body edge goes too: the header is left with its exit edge alone.
  SCBlockRemoveEdge(loop.header, SCBlockSuccessor(loop.header, 0));
  const uint32_t exitPreds = loop.exit->PredCount();
  EXPECT_FALSE(SCSimplifySingleBreakLoops(p.cfg));
  EXPECT_EQ(loop.exit->PredCount(), exitPreds);
}

}  // namespace
}  // namespace orv::sc::testing::single_break
