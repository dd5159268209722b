// Orphan-block removal and the induction-variable step.
#include "sc/opt/small_passes.h"

#include <gtest/gtest.h>

#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"

#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(RemoveOrphanBlocks, AChainGoesInOneCallFootersStay) {
  OptFixture f;
  Block* live = f.Plain();
  AddEdge(f.entry, live);
  AddEdge(live, f.exit);
  // orphan -> o2 -> o3 -> footer -> o4; o4 keeps a predecessor (the footer).
  Block* o1 = f.Plain();
  Block* o2 = f.Plain();
  Block* o3 = f.Plain();
  auto* footer = f.Linked<IfFooter>(nullptr);
  Block* after = f.Plain();
  AddEdge(o1, o2);
  AddEdge(o2, o3);
  AddEdge(o3, footer);
  AddEdge(footer, after);
  const uint32_t before = f.cfg->NumBlocks();
  EXPECT_EQ(RemoveOrphanBlocks(f.cfg), 3);
  EXPECT_EQ(f.cfg->removedOrphanBlocks, 3);
  EXPECT_EQ(f.cfg->NumBlocks(), before - 3);
  EXPECT_FALSE(footer->HasPredecessors());
  EXPECT_EQ(after->NumPredecessors(), 1u);
  f.ExpectValid();
  EXPECT_EQ(RemoveOrphanBlocks(f.cfg), 0);
}

// Dead code after an if whose sides both leave: an if and a loop that
// nothing reaches go with their footers (the loop keeps its back edge), the
// live if keeps its footer without a way in.
TEST(RemoveOrphanBlocks, DeadConstructsGoWithTheirFootersLiveFootersStay) {
  OptFixture f;
  auto* live = f.Linked<IfHeader>(false);
  auto* liveFooter = f.Linked<IfFooter>(live);
  live->footer = liveFooter;
  Block* then = f.Plain();
  AddEdge(f.entry, live);
  AddEdge(live, then);
  live->thenBlock = then;
  AddEdge(then, f.exit);
  // After the live footer: dead if, then a dead loop with its back edge.
  auto* deadIf = f.Linked<IfHeader>(false);
  auto* deadIfFooter = f.Linked<IfFooter>(deadIf);
  deadIf->footer = deadIfFooter;
  auto* loop = f.Linked<LoopHeader>();
  Block* body = f.Plain();
  f.cfg->InsertBlockBefore(f.exit, loop->footer);
  f.cfg->InsertBlockBefore(f.exit, loop->postFooter);
  Block* orphan = f.Plain();
  AddEdge(orphan, deadIf);
  AddEdge(deadIf, deadIfFooter);
  AddEdge(deadIfFooter, loop);
  AddEdge(loop, body);
  AddEdge(body, loop->footer);
  AddEdge(loop->footer, loop);
  AddEdge(loop, loop->postFooter);
  AddEdge(loop->postFooter, f.exit);
  const uint32_t before = f.cfg->NumBlocks();
  EXPECT_EQ(RemoveOrphanBlocks(f.cfg), 7);
  EXPECT_EQ(f.cfg->NumBlocks(), before - 7);
  EXPECT_EQ(liveFooter->header, live);
  EXPECT_EQ(f.exit->NumPredecessors(), 1u);
  f.ExpectValid();
  EXPECT_TRUE(ValidateIR(*f.cfg, {.structured = true}).Ok()) << ValidateIR(*f.cfg, {.structured = true}).Text();
}

TEST(RunInductionVariables, EmptySlotOrNoChangeLeavesTheGraph) {
  OptFixture f;
  Block* b = f.Plain();
  AddEdge(f.entry, b);
  AddEdge(b, f.exit);
  const std::string listing = f.Listing();
  EXPECT_FALSE(RunInductionVariables(f.cfg, nullptr));
  EXPECT_FALSE(RunInductionVariables(f.cfg, [](CFG*) { return false; }));
  EXPECT_EQ(f.Listing(), listing);
  EXPECT_TRUE(RunInductionVariables(f.cfg, [](CFG*) { return true; }));
  f.ExpectValid();
}

// The live instructions of b with opcode op.
int CountOps(Block* b, uint32_t op) {
  int n = 0;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) ++n;
  return n;
}

void Record(OptFixture& f, uint32_t list, IRInst* inst) {
  if (!f.cfg->indexedInputs[list]) f.cfg->indexedInputs[list] = ArenaVectorNew(f.c->arenas[1]);
  ArenaVectorPush(f.cfg->indexedInputs[list], reinterpret_cast<Slot>(inst));
}

// The address of a fetch is a DAG over a pinned input: its shared nodes are
// copied once per copy and the pinned input is read by every copy alike.
TEST(ReplicateIndexedInputs, CopiesTheAddressTreeOncePerInstruction) {
  OptFixture f;
  Block* b = f.OnlyBlock();
  IRInst* pinned = f.build.Create(IrOp::IrMovFloat, {f.Const(3)});
  pinned->flags[0] |= kInstFixedDest;
  IRInst* add = f.build.Create(IrOp::IrAddFloat, {pinned, pinned});
  IRInst* mul = f.build.Create(IrOp::IrMulFloat, {add, add});
  IRInst* addr = f.build.Create(IrOp::IrAddFloat, {add, mul});
  IRInst* fetch = f.build.Create(IrOp::IrFetchVertex, {addr});
  f.Keep(fetch);
  IRInst* placeholder = f.build.Create(IrOp::IrMovFloat, {f.Const(0)});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {fetch}));
  IRInst* reader = f.Keep(f.build.Create(IrOp::IrExportFloat, {placeholder}));
  Record(f, 0, fetch);
  Record(f, 1, placeholder);
  // Lists 2 and 3 hold no placeholder at this position.
  Record(f, 2, nullptr);

  const uint32_t copyOp = IrOp::IrMulFloat;
  ReplicateIndexedInputs(f.cfg, [](uint32_t op) { return op == IrOp::IrMulFloat; });
  f.ExpectValid();
  // Copy 1 only: one more fetch, two more adds, one more multiply.
  EXPECT_EQ(CountOps(b, IrOp::IrFetchVertex), 2);
  EXPECT_EQ(CountOps(b, IrOp::IrAddFloat), 4);
  EXPECT_EQ(CountOps(b, copyOp), 2);
  ASSERT_EQ(placeholder->Opcode(), IrOp::IrFetchVertex);
  EXPECT_EQ(placeholder->block, b);
  EXPECT_EQ(b->NextInst(fetch), placeholder);
  EXPECT_EQ(reader->GetSourceInst(1), placeholder);
  EXPECT_FALSE(fetch->flags[0] & kInstTracked);
  EXPECT_FALSE(f.cfg->IsTracked(fetch));
  IRInst* addr1 = placeholder->GetSourceInst(1);
  ASSERT_NE(addr1, addr);
  EXPECT_EQ(addr1->ops[0].number, addr1->id);
  IRInst* add1 = addr1->GetSourceInst(1);
  IRInst* mul1 = addr1->GetSourceInst(2);
  ASSERT_NE(add1, add);
  EXPECT_EQ(mul1->GetSourceInst(1), add1);
  EXPECT_EQ(mul1->GetSourceInst(2), add1);
  EXPECT_EQ(add1->GetSourceInst(1), pinned);
  EXPECT_EQ(b->NextInst(add), add1);
  // The copy-index words mark the copied multiply only.
  EXPECT_EQ(mul1->OpWord(10), 1u);
  EXPECT_EQ(mul1->OpWord(11), 1u);
  EXPECT_EQ(mul->OpWord(10), 0u);
  EXPECT_EQ(add1->OpWord(11), 0u);
  EXPECT_EQ(add1->UseCount(f.cfg), 3);
}

// A fetch reading a value of a phi cycle: each member is copied once and the
// copies form the same cycle.
TEST(ReplicateIndexedInputs, EndsOnAPhiCycle) {
  OptFixture f;
  Block* b = f.OnlyBlock();
  IRInst* start = f.build.Create(IrOp::IrMovFloat, {f.Const(1)});
  start->flags[0] |= kInstFixedDest;
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(phi, 5, 0);
  IRInst* step = f.build.Create(IrOp::IrAddFloat, {phi, start});
  f.build.AppendSource(phi, start);
  f.build.AppendSource(phi, step);
  IRInst* fetch = f.build.Create(IrOp::IrFetchVertex, {step});
  IRInst* p1 = f.build.Create(IrOp::IrMovFloat, {start});
  IRInst* p2 = f.build.Create(IrOp::IrMovFloat, {start});
  Record(f, 0, fetch);
  Record(f, 1, p1);
  Record(f, 2, p2);
  ReplicateIndexedInputs(f.cfg, nullptr);
  EXPECT_EQ(CountOps(b, IrOp::IrPhi), 3);
  EXPECT_EQ(CountOps(b, IrOp::IrAddFloat), 3);
  for (IRInst* copy : {p1, p2}) {
    IRInst* step1 = copy->GetSourceInst(1);
    ASSERT_NE(step1, step);
    IRInst* phi1 = step1->GetSourceInst(1);
    ASSERT_NE(phi1, phi);
    EXPECT_EQ(phi1->GetSourceInst(1), start);
    EXPECT_EQ(phi1->GetSourceInst(2), step1);
  }
}

}  // namespace
}  // namespace orv::sc::testing
