// Reordering a block by register need: labels of shared and repeated
// reads, the bottom-up placement of deeper chains first, and blocks left
// alone.
#include <gtest/gtest.h>

#include <map>

#include "sc/vliw/listsched/reorder_by_need.h"
#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

std::map<const IRInst*, NeedLabel> LabelsByInst(Block* b) {
  std::map<const IRInst*, NeedLabel> out;
  for (const NeedLabel& l : LabelRegisterNeeds(b)) out[l.inst] = l;
  return out;
}

// Every instruction below the in-block definitions it reads.
std::string CheckDefinitionsFirst(Block* b) {
  std::map<const IRInst*, int> position;
  int at = 0;
  for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) position[inst] = at++;
  for (const auto& [inst, p] : position)
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const IRInst* d = inst->GetSourceInst(static_cast<uint32_t>(i));
      if (d && position.count(d) && position[d] >= p && inst->Opcode() != IrOp::IrPhi)
        return "id " + std::to_string(inst->id) + " above its source id " + std::to_string(d->id);
    }
  return "";
}

TEST(ReorderByNeed, LabelsChargeSharedValuesPerUse) {
  ListSchedFixture f;
  IRInst* shared = f.Input();
  IRInst* twice = f.Input();
  IRInst* flagged = f.Input();
  flagged->SetFlag(29);
  IRInst* readers[4];
  for (IRInst*& r : readers) r = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{shared, kId}, Pair{flagged, kId}});
  IRInst* square = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{twice, kId}, Pair{twice, kId}});
  auto labels = LabelsByInst(f.body);
  EXPECT_EQ(labels[shared].uses, 4);
  EXPECT_EQ(labels[shared].weight, 0.25f);
  // Two reads by one consumer: one use, one source.
  EXPECT_EQ(labels[twice].uses, 1);
  EXPECT_EQ(labels[twice].weight, 1.0f);
  EXPECT_EQ(labels[square].need, 1.0f);
  // A result the scheduler may not keep in a register weighs nothing.
  EXPECT_EQ(labels[flagged].weight, 0.0f);
  // Sorted (flagged 0, shared -0.25): v = max(0, 0.25 + 0), then max(0, 0 + 0.25).
  EXPECT_EQ(labels[readers[0]].need, 0.25f);
  EXPECT_EQ(labels[readers[0]].weight, 0.0f);  // nobody reads it
  // A third of a register, rounded once from the exact quotient.
  IRInst* third = f.Input();
  for (int i = 0; i < 3; ++i) f.Alu(IrOp::IrMovFloat, kWriteAll, {Pair{third, kId}});
  EXPECT_EQ(LabelsByInst(f.body)[third].weight, static_cast<float>(1.0L / 3.0L));
}

TEST(ReorderByNeed, DeeperChainIsComputedFirst) {
  ListSchedFixture f;
  // Need 1: a move of an input.
  IRInst* b0 = f.Input();
  IRInst* shallow = f.Alu(IrOp::IrMovFloat, kWriteAll, {Pair{b0, kId}});
  // Need 3: two need-2 adds combined.
  IRInst* a[4];
  for (IRInst*& i : a) i = f.Input();
  IRInst* left = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a[0], kId}, Pair{a[1], kId}});
  IRInst* right = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{a[2], kId}, Pair{a[3], kId}});
  IRInst* deep = f.Alu(IrOp::IrMulFloat, kWriteAll, {Pair{left, kId}, Pair{right, kId}});
  IRInst* sum = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{shallow, kId}, Pair{deep, kId}});
  IRInst* out = f.Export(sum);
  auto labels = LabelsByInst(f.body);
  EXPECT_EQ(labels[deep].need, 3.0f);
  EXPECT_EQ(labels[shallow].need, 1.0f);
  EXPECT_EQ(labels[sum].need, 3.0f);

  const auto before = LiveInstructions(f.body);
  f.Option(Option::ReorderBlockInstructions, true);
  ReorderBlockInstructions(f.cfg);
  const auto after = LiveInstructions(f.body);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(CheckDefinitionsFirst(f.body), "");
  std::map<const IRInst*, size_t> at;
  for (size_t i = 0; i < after.size(); ++i) at[after[i]] = i;
  // The whole need-3 chain stands above the need-1 chain.
  for (IRInst* d : {a[0], a[1], a[2], a[3], left, right, deep})
    for (IRInst* s : {b0, shallow}) EXPECT_LT(at[d], at[s]) << d->id << " vs " << s->id;
  EXPECT_EQ(after[after.size() - 2], sum);
  EXPECT_EQ(after.back(), out);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

TEST(ReorderByNeed, MarkersPhisAndUnplacedReadersStay) {
  ListSchedFixture f;
  // A block of phis only: nothing is a root.
  IRInst* p1 = f.Alu(IrOp::IrPhi, kWriteAll, {});
  IRInst* p2 = f.Alu(IrOp::IrPhi, kWriteAll, {Pair{p1, kId}});
  ReorderBlock(f.cfg, f.body);
  EXPECT_EQ(LiveInstructions(f.body), (std::vector<IRInst*>{p1, p2}));

  // A value a phi reads (a loop's next value) is never placed, nor what it
  // reads: both keep their place above the placed ones.
  IRInst* base = f.Input();
  IRInst* next = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{base, kId}, Pair{p1, kId}});
  IrBuilder build(f.c);
  build.LinkSource(p1, 1, next, kId);
  p1->sourceCount = 1;
  IRInst* other = f.Input();
  IRInst* out = f.Export(other);
  ReorderBlock(f.cfg, f.body);
  EXPECT_EQ(LiveInstructions(f.body), (std::vector<IRInst*>{p1, p2, base, next, other, out}));
}

TEST(ReorderByNeed, SchedulerStartsFromTheReorderedBlock) {
  ListSchedFixture f;
  IRInst* x = f.Input();
  IRInst* y = f.Input();
  IRInst* sx = f.Alu(IrOp::IrMovFloat, kWriteAll, {Pair{x, kId}});
  IRInst* deep = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{y, kId}, Pair{sx, kId}});
  f.Export(f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{sx, kId}, Pair{deep, kId}}));
  const auto incoming = LiveInstructions(f.body);
  f.Option(Option::ReorderBlockInstructions, true);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

}  // namespace
}  // namespace orv::sc::testing
