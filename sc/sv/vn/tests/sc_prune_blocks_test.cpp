// Pruning after value numbering: which blocks go, what stays, and that the
// program still exports what it did.
#include "sc/sv/vn/sc_prune_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/vn/sc_value_numbering.h"
#include "sc/sv/vn/sc_vn_pass.h"

namespace orv::sc::testing::prune {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

// Compares addresses only and never reads through b, so it can be asked about a block that was
// removed.
bool InList(const SCCFG* cfg, const SCBlock* b) {
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next)
    if (x == b) return true;
  return false;
}

// if (constant < 2) on the whole wave: `taken` tells which arm runs.
struct PruneCase {
  const char* what;
  // The constant is compared with 2: 1 makes the then arm run, and 5 the else arm.
  uint32_t constant;
  bool loopAround;
};

TEST(SCPruneBlocksTest, TheArmAConstantTestSkipsGoes) {
  const PruneCase cases[] = {
      {"then runs", 1, false},
      {"else runs", 5, false},
      {"inside a loop", 5, true},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.what);
    P p;
    SCBlock *thenBlock = nullptr, *elseBlock = nullptr;
    SCOperand* a = P::D(p.Scalar(O::s_mov_b32, nullptr, c.constant));
    std::vector<SCOperand*> carried{P::D(p.laneInput)};
    // The same if is built either alone or as the body of a loop. It leaves its join phi in
    // carried[0], which the loop hands on and the export reads.
    auto body = [&] {
      SCInst *t = nullptr, *e = nullptr;
      p.IfElseWith(
          [&] {
            auto* test = static_cast<SCInstInternalCF*>(p.f.New(O::if_wv_i32));
            test->SetSrcOperand(0, a, p.f.C());
            test->SetSrcImmed(1, 2, p.f.C());
            test->condition = static_cast<int32_t>(SCCondition::Lt);
            p.cfg->Pin(p.Emit(test));
          },
          [&] {
            // While an arm is being built, p.cur is that arm's block. It is kept so the test can
            // look for it after pruning.
            thenBlock = p.cur;
            t = p.Vec(O::v_add_f32, {P::D(p.laneFloat), P::D(p.laneFloat)});
          },
          [&] {
            elseBlock = p.cur;
            e = p.Vec(O::v_mul_f32, {P::D(p.laneFloat), P::D(p.laneFloat)});
          });
      carried[0] = P::D(p.Phi(p.lastJoin, {P::D(t), P::D(e)}));
    };
    if (c.loopAround) {
      p.CountedLoop(2, &carried, body);
    } else {
      body();
    }
    p.Export(0, carried);
    p.Finish();
    const std::string listing = SCListProgram(p.cfg);
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "") << listing;
    // Numbering finds that the test is constant. Pruning depends on that result, so it runs before
    // the numbering is ended.
    SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
    const bool thenRuns = c.constant < 2;
    SCBlock* dead = thenRuns ? elseBlock : thenBlock;
    SCBlock* live = thenRuns ? thenBlock : elseBlock;
    // Pruning moves the surviving arm to another region, so the if's region has to be remembered
    // now to compare with its parent later.
    CFRegion* region = live->region;
    EXPECT_TRUE(SCPruneUnexecutedBlocks(p.cfg));
    SCEndValueNumbering(vn);
    const std::string after = SCListProgram(p.cfg);
    EXPECT_FALSE(InList(p.cfg, dead)) << after;
    ASSERT_TRUE(InList(p.cfg, live)) << after;
    // The if is gone: its arm belongs to what held the if.
    EXPECT_EQ(live->region, region->parent) << after;
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem << "\n" << listing << "\nafter:\n" << after;
    const SCInterpreter again = p.Run();
    ASSERT_EQ(again.Error(), "") << after;
    // The join phi loses one of its inputs, and equal exports show that the value of the arm that
    // runs was the one kept.
    EXPECT_TRUE(again.Exports() == before.Exports()) << listing << "\nafter:\n" << after;
  }
}

TEST(SCPruneBlocksTest, NothingToPruneChangesNothing) {
  P p;
  // The condition depends on each lane's input, so numbering cannot rule out either arm.
  SCOperand* mask = P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f));
  SCInst *t = nullptr, *e = nullptr;
  p.IfElse(mask, [&] { t = p.Vec(O::v_add_f32, {P::D(p.laneFloat), P::D(p.laneFloat)}); },
           [&] { e = p.Vec(O::v_mul_f32, {P::D(p.laneFloat), P::D(p.laneFloat)}); });
  p.Export(0, {P::D(p.Phi(p.lastJoin, {P::D(t), P::D(e)}))});
  p.Finish();
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  // The listing is taken after numbering, so the comparison covers only what pruning itself
  // changes.
  const std::string listing = SCListProgram(p.cfg);
  EXPECT_FALSE(SCPruneUnexecutedBlocks(p.cfg));
  EXPECT_EQ(SCListProgram(p.cfg), listing);
  SCEndValueNumbering(vn);
}

}  // namespace
}  // namespace orv::sc::testing::prune
