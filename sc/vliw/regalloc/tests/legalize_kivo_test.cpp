// Repairs after insertions into scheduled groups: clause cuts, LDS-queue
// values across a new clause start, and the copies that stand in for reads of
// the previous group's results.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/ir_inst.h"
#include "sc/vliw/asm/tovan_program_assembler.h"
#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kX = 0x01010100;  // write mask: x only

int32_t Legalize(RegallocFixture& f) {
  int32_t made = -1;
  const int32_t status = f.c->RunArmed([&] { made = LegalizeAfterSpillKivo(f.cfg, nullptr, f.c); });
  EXPECT_EQ(status, 0);
  return made;
}

std::vector<int32_t> ClauseStarts(const std::vector<IRInst*>& groups) {
  std::vector<int32_t> starts;
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (GroupHasClauseStart(groups[i])) starts.push_back(static_cast<int32_t>(i));
  return starts;
}

TEST(LegalizeKivo, AluClauseIsCutWhereSizePlusGroupPlusFiveReaches128) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* in = f.Input(b, 1);
  std::vector<IRInst*> groups;
  // One-slot adds after a four-slot input: the clause is cut at the group
  // whose slot plus 5 brings the clause to 128, and the count starts again
  // with that group's slot.
  groups.push_back(in);
  for (int32_t i = 0; i < 300; ++i) groups.push_back(f.Add(b, 2 + i, in, in, kX));
  const int32_t inputSlots = vliw::GroupSlotCount(in, f.c);
  const int32_t addSlots = vliw::GroupSlotCount(groups[1], f.c);
  ASSERT_EQ(inputSlots, 4);
  ASSERT_EQ(addSlots, 1);
  EXPECT_EQ(Legalize(f), 0);
  // 4 + 118 adds = 122 slots: 122 + 1 + 5 reaches 128 at the 119th add.
  // From there 1 + 121 = 122 slots again at the 241st.
  EXPECT_EQ(ClauseStarts(groups), (std::vector<int32_t>{119, 241}));
}

TEST(LegalizeKivo, FetchRunsStartClausesAndTheAluGroupAfterOne) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* in = f.Input(b, 1);
  IRInst* fetch = f.Emit(b, IrOp::IrFetchVertex, 2, 0, {{in, kIdentitySwizzle}});
  IRInst* alu = f.Add(b, 3, fetch, fetch);
  IRInst* later = f.Add(b, 4, alu, alu);
  EXPECT_EQ(Legalize(f), 0);
  EXPECT_TRUE(GroupHasClauseStart(fetch));
  EXPECT_TRUE(GroupHasClauseStart(alu));
  EXPECT_FALSE(GroupHasClauseStart(later));
  EXPECT_FALSE(GroupHasClauseStart(in));
}

TEST(LegalizeKivo, QueueValueReadAfterANewClauseStartIsCopiedBeforeIt) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* address = f.Input(b, 1, kX);
  IRInst* read = f.Emit(b, IrOp::IrLDSRead, 2, kX, {{address, 0x04040400}});
  IRInst* reader = f.Emit(b, IrOp::IrAddFloat, 3, kX, {{read, 0x04040400}, {address, 0x04040400}});
  reader->SetFlag(10);
  reader->GetOperand(1)->modifiers |= 0x08;
  IRInst* after = f.Add(b, 4, reader, reader, kX);
  EXPECT_EQ(Legalize(f), 1);
  IRInst* copy = reader->GetSourceInst(1);
  ASSERT_NE(copy, read);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(copy->GetSourceInst(1), read);
  EXPECT_EQ(copy->GetWriteMask(), kX);
  // Placed in the clause that pops the value, before the clause start.
  EXPECT_EQ(b->NextInst(read), copy);
  EXPECT_EQ(b->NextInst(copy), reader);
  EXPECT_TRUE(reader->TestFlag(10));
  EXPECT_FALSE(copy->TestFlag(10));
  // The pop goes with the read.
  EXPECT_EQ(copy->GetOperand(1)->modifiers & 0x08, 0x08u);
  EXPECT_EQ(reader->GetOperand(1)->modifiers & 0x08, 0u);
  EXPECT_EQ(after->GetSourceInst(1), reader);
  EXPECT_EQ(f.Validate(), "");
}

TEST(LegalizeKivo, QueueValueConsumedInItsClauseStaysAsItIs) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* address = f.Input(b, 1, kX);
  IRInst* read = f.Emit(b, IrOp::IrLDSRead, 2, kX, {{address, 0x04040400}});
  IRInst* reader = f.Emit(b, IrOp::IrAddFloat, 3, kX, {{read, 0x04040400}, {address, 0x04040400}});
  IRInst* next = f.Add(b, 4, reader, reader, kX);
  next->SetFlag(10);
  EXPECT_EQ(Legalize(f), 0);
  EXPECT_EQ(reader->GetSourceInst(1), read);
}

TEST(LegalizeKivo, RecordingAssignmentModeFailsCleanly) {
  RegallocFixture f;
  Block* b = f.Plain();
  f.Input(b, 1);
  f.cfg->regs.readMode = 1;
  EXPECT_EQ(f.c->RunArmed([&] { LegalizeAfterSpillKivo(f.cfg, nullptr, f.c); }), 3);
}

TEST(LegalizeKivo, ClauseLocalAndPreviousResultValuesLeaveTheirClassWhereStranded) {
  RegallocFixture f;
  Block* b = f.Plain();
  std::vector<int32_t> classes(64, 0);
  f.cfg->regs.nodeClass = classes.data();
  f.cfg->regs.capacity = 64;
  f.cfg->regs.registerCounter = 40;
  for (int32_t node : {10, 11}) classes[static_cast<std::size_t>(node)] = 3;  // previous result
  for (int32_t node : {20, 21}) classes[static_cast<std::size_t>(node)] = 2;  // clause local
  IRInst* in = f.Input(b, 1);
  IRInst* stranded = f.Pinned(b, 11);
  IRInst* local = f.Pinned(b, 20);
  IRInst* crossing = f.Pinned(b, 21);
  IRInst* kept = f.Pinned(b, 10);
  f.Add(b, 2, crossing, kept);  // kept read right after its group, crossing in its clause
  f.Add(b, 3, local, stranded);  // stranded read two groups later
  IRInst* newClause = f.Add(b, 4, crossing, in);
  newClause->SetFlag(10);
  EXPECT_EQ(Legalize(f), 2);
  EXPECT_EQ(kept->ops[0].number, 10);
  EXPECT_TRUE(kept->TestFlag(6));
  EXPECT_EQ(local->ops[0].number, 20);
  EXPECT_GT(stranded->ops[0].number, 40);
  EXPECT_FALSE(stranded->TestFlag(6));
  EXPECT_GT(crossing->ops[0].number, 40);
  EXPECT_FALSE(crossing->TestFlag(6));
  f.cfg->regs.nodeClass = nullptr;
}

TEST(PreviousGroupReads, MarkedReadsReadCopiesPlacedBeforeTheGroup) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* in = f.Input(b, 1);
  IRInst* p = f.Add(b, 2, in, in);
  p->SetFlag(6);
  // Two members read p's result as the previous group's; one copy serves both.
  IRInst* first = f.Emit(b, IrOp::IrAddFloat, 3, kX, {{p, kIdentitySwizzle}, {in, kIdentitySwizzle}}, true);
  IRInst* second = f.Emit(b, IrOp::IrAddFloat, 4, kX, {{p, kIdentitySwizzle}, {in, kIdentitySwizzle}});
  first->SetFlag(10);
  for (IRInst* m : {first, second}) {
    m->SetFlag(32 + 4);
    m->GetOperand(1)->modifiers |= 0x04;
  }
  EXPECT_EQ(vliw::MaterializePreviousGroupReads(first, f.c), 1);
  IRInst* copy = first->GetSourceInst(1);
  ASSERT_NE(copy, p);
  EXPECT_EQ(copy->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(copy->GetSourceInst(1), p);
  EXPECT_EQ(copy->ops[0].number, p->ops[0].number);
  EXPECT_TRUE(copy->TestFlag(6));  // p's fixed register
  EXPECT_EQ(copy->GetWriteMask(), p->GetWriteMask());
  EXPECT_EQ(b->NextInst(copy), first);
  EXPECT_FALSE(copy->TestFlag(2));
  EXPECT_TRUE(copy->TestFlag(32 + 5));
  // The second reader reads p itself: the copy rewrote p's register.
  EXPECT_EQ(second->GetSourceInst(1), p);
  // The clause start moves to the copies; the marks are gone.
  EXPECT_TRUE(copy->TestFlag(10));
  EXPECT_FALSE(first->TestFlag(10));
  for (IRInst* m : {first, second}) {
    EXPECT_FALSE(m->TestFlag(32 + 4));
    EXPECT_EQ(m->GetOperand(1)->modifiers & 0x04, 0u);
  }
  EXPECT_EQ(vliw::MaterializePreviousGroupReads(first, f.c), 0);
}

// A group has one slot per channel and the trans slot: two copies of x fit
// one group (x and trans), a third goes to a group of its own. Only the last
// group's results are read without a register port, so the last group is the
// full one and the copy left over goes first.
TEST(PreviousGroupReads, CopiesWritingOneChannelThriceTakeTwoGroups) {
  RegallocFixture f;
  Block* b = f.Plain();
  IRInst* in = f.Input(b, 1);
  IRInst* p = f.Add(b, 2, in, in, kX, true);
  IRInst* q = f.Add(b, 3, in, in, kX, true);
  IRInst* r = f.Add(b, 5, in, in, kX);
  IRInst* first = f.Emit(b, IrOp::IrMulAddFloat, 4, kX, {{p, 0x04040400}, {q, 0x04040400}, {r, 0x04040400}});
  first->SetFlag(32 + 4);
  for (uint32_t i = 1; i <= 3; ++i) first->GetOperand(i)->modifiers |= 0x04;
  EXPECT_EQ(vliw::MaterializePreviousGroupReads(first, f.c), 3);
  IRInst* a = first->GetSourceInst(1);
  IRInst* c = first->GetSourceInst(2);
  IRInst* d = first->GetSourceInst(3);
  EXPECT_EQ(b->NextInst(a), c);
  EXPECT_EQ(b->NextInst(c), d);
  EXPECT_FALSE(a->TestFlag(2));  // alone
  EXPECT_TRUE(c->TestFlag(2));   // x and trans, next to the reader
  EXPECT_FALSE(d->TestFlag(2));
}

}  // namespace
}  // namespace orv::sc::testing
