// Previous-value copies before instruction groups: where the copy goes, what
// it writes, when the scratch register is taken, and the counters.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/target/previous_value_copies.h"

namespace orv::sc {
namespace {

constexpr uint32_t kWriteX = 0x01010100u;
constexpr uint32_t kWriteY = 0x01010001u;
constexpr uint32_t kWriteZ = 0x01000101u;
constexpr uint32_t kWriteAll = 0u;

struct GroupFixture : testing::CfgFixture {
  Block* block = Plain();
  MachineAssemblerDriver record;
  GroupFixture() {
    record.compiler = c;
    record.cfg = cfg;
  }
  // Sixteen registers, none used; results keep their own numbers.
  void Pools() {
    static_cast<testing::TestChip*>(c->chip)->numGprsOverride = 16;
    cfg->InitRegisterPools();
    cfg->regs.readMode = 1;
  }
  // A placed instruction writing register `reg` (kind R) with `mask`.
  IRInst* Def(int32_t reg, uint32_t mask, uint32_t opcode = IrOp::IrAddFloat) {
    IRInst* x = Append(block, opcode);
    x->GetOperand(0)->kind = 0;
    x->GetOperand(0)->number = reg;
    x->GetOperand(0)->swizzle = mask;
    x->flags[0] |= kInstInBlock;
    return x;
  }
  // A partial write whose previous value is `previous`.
  IRInst* Partial(int32_t reg, uint32_t mask, IRInst* previous) {
    IRInst* x = Def(reg, mask);
    x->SetPredicate(previous, false, c);
    return x;
  }
  // Chains the instructions into one group.
  static void Group(std::initializer_list<IRInst*> insts) {
    std::vector<IRInst*> v(insts);
    for (std::size_t i = 0; i + 1 < v.size(); ++i) v[i]->flags[0] |= kInstPairedNext;
  }
  std::vector<IRInst*> Order() const {
    std::vector<IRInst*> v;
    for (DListNode* n = block->entryMarker->next; n != block->exitMarker; n = n->next) v.push_back(static_cast<IRInst*>(n));
    return v;
  }
};

TEST(PrepareGroup, NothingToCopy) {
  GroupFixture f;
  IRInst* prev = f.Def(5, kWriteAll);
  IRInst* plain = f.Def(7, kWriteX);
  IRInst* fixed = f.Partial(7, kWriteY, prev);
  fixed->flags[0] |= 0x02;  // a fixed destination only loses the operand
  GroupFixture::Group({plain, fixed});
  const PrepareGroupAnswer answer = PrepareGroup(plain, &f.record);
  EXPECT_EQ(answer.copy, nullptr);
  EXPECT_FALSE(fixed->flags[0] & kInstPredicateLast);
  EXPECT_EQ(fixed->GetPredicateSource(), nullptr);
  EXPECT_EQ(f.record.statistics[0] + f.record.statistics[1], 0);
  // An instruction inside a group is no group start.
  EXPECT_EQ(PrepareGroup(fixed, &f.record).copy, nullptr);
}

TEST(PrepareGroup, TrailingCopyWhenThePreviousValueSurvivesTheGroup) {
  GroupFixture f;
  IRInst* prev = f.Def(5, kWriteAll);
  IRInst* x = f.Partial(7, kWriteX, prev);
  IRInst* y = f.Def(7, kWriteY);  // the group also writes r7.y
  GroupFixture::Group({x, y});
  const PrepareGroupAnswer answer = PrepareGroup(x, &f.record);
  ASSERT_NE(answer.copy, nullptr);
  EXPECT_FALSE(answer.restart);
  EXPECT_EQ(f.Order(), (std::vector<IRInst*>{prev, x, y, answer.copy}));
  EXPECT_EQ(answer.copy->GetOperand(0)->number, 7);
  EXPECT_EQ(answer.copy->GetWriteMask(), 0x00000101u);  // z and w, from r5
  EXPECT_EQ(answer.copy->GetSourceInst(1), prev);
  EXPECT_EQ(f.record.statistics[0], 1);
  // The group is done: a second visit copies nothing.
  EXPECT_EQ(PrepareGroup(x, &f.record).copy, nullptr);
}

TEST(PrepareGroup, LeadingCopyBecomesThePreviousValueWhenTheGroupOverwritesIt) {
  GroupFixture f;
  IRInst* prev = f.Def(5, kWriteAll);
  IRInst* x = f.Partial(7, kWriteX, prev);
  IRInst* clobber = f.Def(5, kWriteZ);
  GroupFixture::Group({x, clobber});
  const PrepareGroupAnswer answer = PrepareGroup(x, &f.record);
  ASSERT_NE(answer.copy, nullptr);
  EXPECT_TRUE(answer.restart);
  EXPECT_EQ(f.Order(), (std::vector<IRInst*>{prev, answer.copy, x, clobber}));
  EXPECT_EQ(x->GetPredicateSource(), answer.copy);
  EXPECT_EQ(answer.copy->GetOperand(0)->number, 7);
  EXPECT_EQ(f.record.statistics[0], 1);
}

TEST(PrepareGroup, ScratchRegisterWhenTheGroupAlsoReadsTheRegister) {
  GroupFixture f;
  f.Pools();
  IRInst* prev = f.Def(5, kWriteAll);
  IRInst* old7 = f.Def(7, kWriteAll);
  IRInst* x = f.Partial(7, kWriteX, prev);
  IRInst* clobber = f.Def(5, kWriteZ);
  clobber->SetSource(1, old7, false, f.c);  // reads r7
  GroupFixture::Group({x, clobber});
  const PrepareGroupAnswer answer = PrepareGroup(x, &f.record);
  ASSERT_NE(answer.copy, nullptr);
  EXPECT_TRUE(answer.restart);
  const int32_t scratch = f.record.index;
  ASSERT_NE(scratch, -1);
  EXPECT_EQ(f.record.statistics[1], 1);
  EXPECT_EQ(f.record.statistics[0], 1);
  // Scratch pre-filled from r5, the write into the scratch register, the
  // group, then x itself copies the scratch register back into r7.
  const std::vector<IRInst*> order = f.Order();
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[2], answer.copy);
  EXPECT_EQ(answer.copy->GetOperand(0)->number, scratch);
  EXPECT_EQ(order[3]->GetOperand(0)->number, scratch);
  EXPECT_EQ(order[3]->Opcode(), IrOp::IrAddFloat);
  EXPECT_EQ(order[4], clobber);
  EXPECT_EQ(order[5], x);
  EXPECT_EQ(x->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(x->GetOperand(0)->number, 7);
  EXPECT_EQ(x->GetSourceInst(1), order[3]);

  // A second group takes the same scratch register.
  IRInst* prev2 = f.Def(5, kWriteAll);
  IRInst* y = f.Partial(7, kWriteY, prev2);
  IRInst* clobber2 = f.Def(5, kWriteZ);
  clobber2->SetSource(1, old7, false, f.c);
  GroupFixture::Group({y, clobber2});
  PrepareGroup(y, &f.record);
  EXPECT_EQ(f.record.index, scratch);
  EXPECT_EQ(f.record.statistics[1], 2);
  EXPECT_EQ(f.record.statistics[0], 2);
}

TEST(PrepareGroup, NoFreeScratchRegisterFailsWithThree) {
  GroupFixture f;  // no register pools: nothing is free
  IRInst* prev = f.Def(5, kWriteAll);
  IRInst* old7 = f.Def(7, kWriteAll);
  IRInst* x = f.Partial(7, kWriteX, prev);
  IRInst* clobber = f.Def(5, kWriteZ);
  clobber->SetSource(1, old7, false, f.c);
  GroupFixture::Group({x, clobber});
  EXPECT_EQ(f.c->RunArmed([&] { PrepareGroup(x, &f.record); }), 3);
}

TEST(PrepareGroup, TwoWritesOfOneRegisterShareOneCopyOfWhatNeitherWrites) {
  GroupFixture f;
  IRInst* prev = f.Def(5, kWriteAll);
  IRInst* a = f.Partial(7, kWriteX, prev);
  IRInst* b = f.Partial(7, kWriteY, prev);
  GroupFixture::Group({a, b});
  const PrepareGroupAnswer answer = PrepareGroup(a, &f.record);
  ASSERT_NE(answer.copy, nullptr);
  EXPECT_EQ(f.Order().back(), answer.copy);
  EXPECT_EQ(answer.copy->GetWriteMask(), 0x00000101u);  // z and w only
  EXPECT_EQ(f.record.statistics[0], 1);
}

TEST(PrepareGroup, ThreeCandidatesAreHandledOneAtATime) {
  GroupFixture f;
  f.Pools();
  IRInst* p5 = f.Def(5, kWriteAll);
  IRInst* p6 = f.Def(6, kWriteAll);
  IRInst* p4 = f.Def(4, kWriteAll);
  IRInst* a = f.Partial(7, kWriteX, p5);
  IRInst* b = f.Partial(8, kWriteY, p6);
  IRInst* d = f.Partial(9, kWriteZ, p4);
  GroupFixture::Group({a, b, d});
  const PrepareGroupAnswer first = PrepareGroup(a, &f.record);
  ASSERT_NE(first.copy, nullptr);
  EXPECT_TRUE(first.restart);
  // Only the handled candidate is marked; the others keep their previous values.
  EXPECT_EQ(b->GetPredicateSource(), p6);
  EXPECT_EQ(d->GetPredicateSource(), p4);
  EXPECT_FALSE(b->flags[0] & 0x800000u);
  EXPECT_FALSE(d->flags[0] & 0x800000u);
  // The walk restarts at the scratch copy and meets the group again, now
  // led by the write into the scratch register: the other two are handled.
  const std::vector<IRInst*> order = f.Order();
  ASSERT_EQ(order.size(), 8u);
  EXPECT_EQ(order[3], first.copy);
  EXPECT_EQ(order.back(), a);
  EXPECT_EQ(PrepareGroup(order[3], &f.record).copy, nullptr);
  EXPECT_NE(PrepareGroup(order[4], &f.record).copy, nullptr);
  EXPECT_TRUE(b->flags[0] & 0x800000u);
  EXPECT_TRUE(d->flags[0] & 0x800000u);
  EXPECT_EQ(f.record.statistics[1], 1);
}

}  // namespace
}  // namespace orv::sc
