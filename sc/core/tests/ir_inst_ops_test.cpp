// Instruction operations that need blocks, registers and the CFG: register
// operands, counted links, removal and ordering.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/use_list.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// Lists the block from its entry marker to its exit marker, both included, so an empty block gives
// 2 entries and a block with three instructions gives 5. The walk stops at the exit marker and
// does not depend on what is linked behind it.
std::vector<IRInst*> Insts(const Block* b) {
  std::vector<IRInst*> out;
  for (DListNode* n = b->entryMarker; n; n = n->next) {
    out.push_back(static_cast<IRInst*>(n));
    if (n == b->exitMarker) break;
  }
  return out;
}

// Counts the entries of one user in the definition's list. A user that reads the definition
// through two operands has two entries, so the count can be above 1.
uint32_t UseListCount(const IRInst* def, const IRInst* user) {
  uint32_t n = 0;
  for (const IRInst* u : UsersOf(def)) n += u == user;
  return n;
}

TEST(IrInstOps, SetOperandRegStoresRegisterNumberAndKind) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 5, 0);
  // Operand 0 is the result, 1 an ordinary source, and 7 lies beyond the operands stored in the
  // instruction itself, so that case has to allocate extension records first.
  for (uint32_t i : {0u, 1u, 7u}) {
    SCOPED_TRACE(i);
    IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
    inst->SetOperandReg(i, r, f.c);
    ASSERT_NE(inst->GetOperand(i), nullptr);
    EXPECT_EQ(inst->GetOperandReg(i), r);
    EXPECT_EQ(inst->GetOperandNum(i), r->Number());
    EXPECT_EQ(inst->GetOperand(i)->kind, r->kind);
  }
  // Growing to operand 7 leaves operand 6 a fresh record.
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->SetOperandReg(7, r, f.c);
  EXPECT_EQ(inst->GetOperand(6)->kind, kRegKindEmptyExtension);
  EXPECT_EQ(inst->GetOperand(6)->reg, nullptr);
  EXPECT_EQ(inst->GetOperand(8), nullptr);
}

// The arguments after the compiler are the result register with its write mask, then each source
// register with its swizzle. Distinct registers and swizzles make a swapped pair visible.
TEST(IrInstOps, NewIRInstWithOperands) {
  CfgFixture f;
  VRegInfo* d = VregFindOrCreate(f.c, 0, 1, 0);
  VRegInfo* a = VregFindOrCreate(f.c, 0, 2, 0);
  VRegInfo* b = VregFindOrCreate(f.c, 0, 3, 0);
  VRegInfo* e = VregFindOrCreate(f.c, 0, 4, 0);
  IRInst* one = NewIRInst1(IrOp::IrMovFloat, f.c, d, 0x01000000, a, 0x00000000);
  IRInst* two = NewIRInst2(IrOp::IrAddFloat, f.c, d, 0x00000000, a, 0x03020100, b, 0x00010203);
  IRInst* three = NewIRInst3(IrOp::IrMulAddFloat, f.c, d, 0x01010100, a, 0x01010101, b, 0x02020202, e, 0x03030303);
  EXPECT_EQ(one->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(one->GetOperandReg(0), d);
  EXPECT_EQ(one->GetWriteMask(), 0x01000000u);
  EXPECT_EQ(one->GetOperandReg(1), a);
  EXPECT_EQ(one->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(two->GetOperandReg(2), b);
  EXPECT_EQ(two->GetOperandSwizzle(2), 0x00010203u);
  EXPECT_EQ(two->GetOperandNum(1), a->Number());
  EXPECT_EQ(three->GetWriteMask(), 0x01010100u);
  EXPECT_EQ(three->GetOperandReg(3), e);
  EXPECT_EQ(three->GetOperandSwizzle(3), 0x03030303u);
}

// The source count goes 2, 3 with the first appended register, 4 with the predicate and 5 with the
// second register. That register takes slot 4 and the predicate moves to slot 5, because
// GetPredicateSource expects it in the last place.
TEST(IrInstOps, AppendSourceRegKeepsThePredicateLast) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 5, 0);
  IRInst* pred = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  const int32_t count = inst->sourceCount;
  inst->AppendSourceReg(r, f.c);
  EXPECT_EQ(inst->sourceCount, count + 1);
  EXPECT_EQ(inst->GetOperandReg(static_cast<uint32_t>(count + 1)), r);

  inst->SetPredicate(pred, false, f.c);
  // A swizzle other than the identity marks the predicate's slot, so the checks below can tell
  // that the swizzle moved along with the link.
  inst->SetOperandSwizzle(static_cast<uint32_t>(inst->sourceCount), 0x01010101);
  const auto before = static_cast<uint32_t>(inst->sourceCount);
  inst->AppendSourceReg(r, f.c);
  EXPECT_EQ(inst->sourceCount, static_cast<int32_t>(before + 1));
  EXPECT_EQ(inst->GetPredicateSource(), pred);
  EXPECT_EQ(inst->GetOperandSwizzle(before + 1), 0x01010101u);
  EXPECT_EQ(inst->GetOperandReg(before), r);
  // The slot the predicate left must hold no old link or swizzle: it now names a register, and a
  // leftover instruction would give it two sources at once.
  EXPECT_EQ(inst->GetSourceInst(before), nullptr);
  EXPECT_EQ(inst->GetOperandSwizzle(before), kIdentitySwizzle);

  // A phi refuses a source given as a register, and its count stays as it was.
  IRInst* phi = NewIRInst(IrOp::IrPhi, f.c);
  const int32_t phiCount = phi->sourceCount;
  phi->AppendSourceReg(r, f.c);
  EXPECT_EQ(phi->sourceCount, phiCount);
}

// The flag is set when two things hold together: the appended register is the result register, and
// the new slot lies past the fixed sources. The move has one fixed source, so other at slot 2
// fails the first test and r at slot 3 passes both.
TEST(IrInstOps, AppendSourceKeepResultMarksTheResultAsPreviousValue) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 5, 0);
  VRegInfo* other = VregFindOrCreate(f.c, 0, 6, 0);
  IRInst* move = NewIRInst(IrOp::IrMovFloat, f.c);  // one fixed source
  move->SetOperandReg(0, r, f.c);
  move->AppendSourceKeepResult(other, f.c);  // an extra source, not the result
  EXPECT_EQ(move->sourceCount, 2);
  EXPECT_EQ(move->flags[0] & kInstPredicateLast, 0u);
  move->AppendSourceKeepResult(r, f.c);
  EXPECT_EQ(move->sourceCount, 3);
  EXPECT_EQ(move->GetOperandReg(3), r);
  EXPECT_EQ(move->GetOperandSwizzle(3), kIdentitySwizzle);
  EXPECT_NE(move->flags[0] & kInstPredicateLast, 0u);
  uint32_t word = 0;
  EXPECT_EQ(*move->GetOperandSwizzleWord(3, &word), kIdentitySwizzle);

  // Within the fixed sources the result register is an ordinary source.
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  add->SetOperandReg(0, r, f.c);
  // With the count at 0 the register goes to slot 1, one of the two fixed sources of the add, so
  // the second condition fails and the flag stays clear.
  add->sourceCount = 0;
  add->AppendSourceKeepResult(r, f.c);
  EXPECT_EQ(add->flags[0] & kInstPredicateLast, 0u);
}

TEST(IrInstOps, LinkOperandToInLinkedModeCountsEachLinkOnce) {
  // With use lists the tracked link is the one raise; a definition made
  // before lists were switched on gets its list with that link.
  struct Case {
    uint32_t cfgFlags;
    bool defMadeBeforeLists;
  };
  for (const Case& k : {Case{kCfgLinkedMode, false}, Case{kCfgLinkedMode | kCfgUseLists, false},
                        Case{kCfgLinkedMode | kCfgUseLists, true}}) {
    SCOPED_TRACE(::testing::Message() << k.cfgFlags << " " << k.defMadeBeforeLists);
    CfgFixture f;
    // For the third case the definition is made while lists are off and the final flags come on
    // afterwards, so it has no list when the first link arrives.
    f.cfg->flags[0] = k.defMadeBeforeLists ? kCfgLinkedMode : k.cfgFlags;
    IRInst* def = NewIRInst(IrOp::IrAddFloat, f.c);
    f.cfg->flags[0] = k.cfgFlags;
    IRInst* other = NewIRInst(IrOp::IrAddFloat, f.c);
    IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
    // The same operand is linked twice, first to other and then to def, so the second link also
    // has to undo the first.
    user->LinkOperandTo(2, other, f.cfg);
    user->LinkOperandTo(2, def, f.cfg);
    EXPECT_EQ(user->GetSourceInst(2), def);
    EXPECT_EQ(def->UseCount(f.cfg), 1);
    if (k.cfgFlags & kCfgUseLists) {
      ASSERT_NE(def->useList, nullptr);
      EXPECT_EQ(UseListCount(def, user), 1u);
      // The link it replaced is given back.
      EXPECT_EQ(other->UseCount(f.cfg), 0);
      EXPECT_EQ(UseListCount(other, user), 0u);
    }
  }
}

// Without linked mode a link turns into a register operand: the user takes the register that def
// writes, and the use is recorded on that register. The source pointer and def->useCounter
// therefore stay empty, and code that asks them for uses in this mode finds none.
TEST(IrInstOps, LinkOperandToInValueModeBindsTheDefinitionsRegister) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 6, 0);
  IRInst* def = NewIRInst(IrOp::IrAddFloat, f.c);
  def->SetOperandReg(0, r, f.c);
  IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
  VRegInfo* other = VregFindOrCreate(f.c, 0, 7, 0);
  user->SetOperandReg(2, other, f.c);
  user->LinkOperandTo(1, def, f.cfg);
  EXPECT_EQ(user->GetOperandReg(1), r);
  EXPECT_EQ(user->GetOperandNum(1), r->Number());
  EXPECT_EQ(user->GetSourceInst(1), nullptr);
  EXPECT_TRUE(r->HasUse(user));
  EXPECT_EQ(def->useCounter, 0);

  user->ReleaseOperandUse(1, f.cfg);
  EXPECT_FALSE(r->HasUse(user));
}

// Releasing a use lowers the counter of the definition but leaves the operand pointing at it.
// Releasing the same operand again would lower the counter a second time, so a caller has to clear
// or replace the link afterwards.
TEST(IrInstOps, ReleaseOperandUseInLinkedModeLowersTheSourceCounter) {
  CfgFixture f;
  f.cfg->flags[0] = kCfgLinkedMode;
  IRInst* def = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
  user->LinkOperandTo(1, def, f.cfg);
  ASSERT_EQ(def->UseCount(f.cfg), 1);
  user->ReleaseOperandUse(1, f.cfg);
  EXPECT_TRUE(def->HasNoUses(f.cfg));
  EXPECT_EQ(user->GetSourceInst(1), def);  // the link itself stays
  user->ReleaseOperandUse(4, f.cfg);       // no source: nothing happens
  EXPECT_EQ(def->useCounter, 0);
}

// Two users read def. The first unlink lowers its count from 2 to 1 and def stays in the block;
// the second brings it to 0, and UnlinkOperand then takes def out as well. A pointer to the old
// source may thus name a removed instruction after the call.
TEST(IrInstOps, UnlinkOperandRemovesASourceLeftDead) {
  CfgFixture f;
  f.cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
  Block* b = f.Plain();
  IRInst* def = f.Append(b, IrOp::IrAddFloat);
  IRInst* user = f.Append(b, IrOp::IrAddFloat);
  IRInst* other = f.Append(b, IrOp::IrAddFloat);
  user->SetSource(1, def, true, f.c);
  other->SetSource(1, def, true, f.c);

  user->UnlinkOperand(1, f.c);
  EXPECT_EQ(user->GetSourceInst(1), nullptr);
  EXPECT_EQ(UseListCount(def, user), 0u);
  EXPECT_EQ(def->UseCount(f.cfg), 1);
  EXPECT_EQ(Insts(b), (std::vector<IRInst*>{b->entryMarker, def, user, other, b->exitMarker}));

  other->UnlinkOperand(1, f.c);
  EXPECT_EQ(other->GetSourceInst(1), nullptr);
  EXPECT_FALSE(def->flags[0] & kInstInBlock);
  EXPECT_EQ(Insts(b), (std::vector<IRInst*>{b->entryMarker, user, other, b->exitMarker}));
}

// Two things keep an instruction alive here: a remaining use, and the tracked flag even when there
// are no uses. A refused removal must also leave the uses of its own sources untouched, which the
// counts of src show.
TEST(IrInstOps, RemoveIfDeadKeepsUsedAndTrackedInstructions) {
  CfgFixture f;
  f.cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
  Block* b = f.Plain();
  IRInst* src = f.Append(b, IrOp::IrAddFloat);
  IRInst* def = f.Append(b, IrOp::IrAddFloat);
  IRInst* user = f.Append(b, IrOp::IrAddFloat);
  def->SetSource(1, src, true, f.c);
  user->SetSource(1, def, true, f.c);
  EXPECT_FALSE(def->RemoveIfDead(f.c, false));
  EXPECT_EQ(src->UseCount(f.cfg), 1);

  // Clearing the source this way drops the use but does not remove def; the block still has its 5
  // entries below.
  user->SetSource(1, nullptr, true, f.c);
  def->flags[0] |= kInstTracked;
  EXPECT_FALSE(def->RemoveIfDead(f.c, false));
  EXPECT_EQ(src->UseCount(f.cfg), 1);
  EXPECT_EQ(UseListCount(src, def), 1u);
  EXPECT_EQ(Insts(b).size(), 5u);

  def->flags[0] &= ~kInstTracked;
  EXPECT_TRUE(def->RemoveIfDead(f.c, false));
  EXPECT_TRUE(src->HasNoUses(f.cfg));
  EXPECT_EQ(UseListCount(src, def), 0u);
  // src has lost its last use and yet stays in the block: RemoveIfDead does not go on to the
  // sources it releases.
  EXPECT_EQ(Insts(b), (std::vector<IRInst*>{b->entryMarker, src, user, b->exitMarker}));
}

// The dead instruction reads src through two operands, so its removal takes the count from 2 to 0,
// one per operand. With keep set the count stays at 2, for a caller that settles the counts
// itself.
TEST(IrInstOps, RemoveIfDeadCanKeepSourceCounts) {
  // Without use lists the counts change only through RemoveIfDead itself.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    CfgFixture f;
    f.cfg->flags[0] = kCfgLinkedMode;
    Block* b = f.Plain();
    IRInst* src = f.Append(b, IrOp::IrAddFloat);
    IRInst* dead = f.Append(b, IrOp::IrAddFloat);
    dead->LinkOperandTo(1, src, f.cfg);
    dead->LinkOperandTo(2, src, f.cfg);
    ASSERT_EQ(src->UseCount(f.cfg), 2);
    EXPECT_TRUE(dead->RemoveIfDead(f.c, keep));
    EXPECT_EQ(src->UseCount(f.cfg), keep ? 2 : 0);
  }
}

TEST(IrInstOps, DropUseAndRemoveIfDead) {
  CfgFixture f;
  f.cfg->flags[0] = kCfgLinkedMode;
  Block* b = f.Plain();
  IRInst* def = f.Append(b, IrOp::IrAddFloat);
  // The argument is the base above which uses are counted. Two raises make the first drop end at
  // 1, which keeps the instruction, and the second end at 0, which removes it and leaves just the
  // two markers.
  def->IncUseCount(0);
  def->IncUseCount(0);
  EXPECT_FALSE(def->DropUseAndRemoveIfDead(f.c));
  EXPECT_TRUE(def->DropUseAndRemoveIfDead(f.c));
  EXPECT_EQ(Insts(b).size(), 2u);
}

TEST(IrInstOps, RemoveUnpairsThePreviousAndMovesTheDeclarationPoint) {
  CfgFixture f;
  Block* b = f.Plain();
  IRInst* first = NewIRInst(IrOp::IrLoadConst, f.c);
  IRInst* second = NewIRInst(IrOp::IrLoadConst, f.c);
  // The result kind is set before the loads go in, because the removal of a constant load depends
  // on it.
  first->ops[0].kind = 64;
  second->ops[0].kind = 64;
  b->Append(first);
  b->Append(second);
  f.cfg->declInsertPoint = second;
  first->flags[0] |= kInstPairedNext;
  second->RemoveKeepUses(f.c);
  // The insertion point for declarations must not name an instruction that has left the block, so
  // it steps back to the previous one. The pairing flag of that one goes too, as its partner is
  // gone.
  EXPECT_EQ(f.cfg->declInsertPoint, first);
  EXPECT_FALSE(first->flags[0] & kInstPairedNext);
  EXPECT_FALSE(second->flags[0] & kInstInBlock);

  // A paired instruction leaves its predecessor's pairing alone; an add is
  // not a declaration and leaves the insertion point.
  IRInst* a = f.Append(b, IrOp::IrAddFloat);
  IRInst* c = f.Append(b, IrOp::IrAddFloat);
  a->flags[0] |= kInstPairedNext;
  c->flags[0] |= kInstPairedNext;
  f.cfg->declInsertPoint = c;
  c->RemoveWithUses(f.c);
  EXPECT_TRUE(a->flags[0] & kInstPairedNext);
  EXPECT_EQ(f.cfg->declInsertPoint, c);
}

// x is removed from between a and c, then a is removed. If the second removal of x still followed
// its old links, it would join a and c again and bring a back into the chain; the cleared in-block
// flag has to stop it.
TEST(IrInstOps, RemovingTwiceLeavesTheListIntact) {
  CfgFixture f;
  Block* b = f.Plain();
  IRInst* a = f.Append(b, IrOp::IrAddFloat);
  IRInst* x = f.Append(b, IrOp::IrAddFloat);
  IRInst* c = f.Append(b, IrOp::IrAddFloat);
  x->RemoveWithUses(f.c);
  a->RemoveWithUses(f.c);
  x->RemoveWithUses(f.c);  // its stale links still name a and c
  EXPECT_EQ(Insts(b), (std::vector<IRInst*>{b->entryMarker, c, b->exitMarker}));
  // The backward link is checked on its own, since Insts follows the forward links and would not
  // notice a wrong one.
  EXPECT_EQ(c->previous, b->entryMarker);
  // Inserted again after a removal, it leaves the block once more.
  b->Append(x);
  // Appending put x back under the rule for instructions in a block, so this removal has to act,
  // unlike the repeated one above.
  x->RemoveWithUses(f.c);
  EXPECT_EQ(Insts(b), (std::vector<IRInst*>{b->entryMarker, c, b->exitMarker}));
}

// Inside one block the list order decides, and the order is strict: an instruction is not before
// itself. A null argument gives false.
TEST(IrInstOps, IsBeforeInOneBlockAndAcrossBlocks) {
  CfgFixture f;
  Block* b = f.Plain();
  Block* later = f.Plain();
  IRInst* a = f.Append(b, IrOp::IrAddFloat);
  IRInst* c = f.Append(b, IrOp::IrAddFloat);
  IRInst* d = f.Append(later, IrOp::IrAddFloat);
  EXPECT_TRUE(a->IsBefore(c));
  EXPECT_FALSE(c->IsBefore(a));
  EXPECT_FALSE(a->IsBefore(a));
  EXPECT_FALSE(a->IsBefore(nullptr));
  // Across blocks only dominance orders instructions.
  EXPECT_FALSE(a->IsBefore(d));
  // Naming b as the immediate dominator is enough to order the two blocks; no edges are added, so
  // IsBefore reads the dominator link and not the flow graph.
  later->idom = b;
  EXPECT_TRUE(a->IsBefore(d));
  EXPECT_FALSE(d->IsBefore(a));
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(IrInstOps, RemovedLiteralLeavesTheDeclarationsAndTheLiteralTable) {
  CfgFixture f;
  f.cfg->flags[0] |= kCfgLinkedMode | kCfgUseLists;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(a, f.cfg, 1, 5, 6, 7, 8);
  IRInst* lit = a->GetSourceInst(1);
  ASSERT_NE(lit, nullptr);
  ASSERT_EQ(lit->block, f.entry);
  f.cfg->declInsertPoint = lit;
  // The neighbour is read before the removal, as it is where the insertion point must end up.
  IRInst* before = static_cast<IRInst*>(lit->previous);
  lit->RemoveWithUses(f.c);
  EXPECT_FALSE(lit->flags[0] & kInstInBlock);
  EXPECT_EQ(f.cfg->declInsertPoint, before);
  for (IRInst* p : Insts(f.entry)) EXPECT_NE(p, lit);
  // The same values now make a new literal.
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(b, f.cfg, 1, 5, 6, 7, 8);
  // The removal must also drop the literal from the table. Otherwise the second request for 5, 6,
  // 7, 8 would find the old entry and link to an instruction that is in no block.
  EXPECT_NE(b->GetSourceInst(1), lit);
}

// For a constant load the result kind decides both whether the load leaves and whether its source
// gets its use back. Kind 0 leaves with the count of src still at 1, while kind 64 leaves and
// lowers it to 0.
TEST(IrInstOps, ConstantLoadsLeaveByTheirResultKind) {
  // Kinds 2 and 55 stay declared; others leave without touching their
  // sources' uses, except kind 64, removed like any instruction.
  struct Case {
    uint32_t kind;
    bool stays;
    int32_t sourceUses;
  };
  for (const Case& k : {Case{2, true, 1}, Case{55, true, 1}, Case{0, false, 1}, Case{64, false, 0}}) {
    SCOPED_TRACE(k.kind);
    CfgFixture f;
    f.cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    Block* b = f.Plain();
    IRInst* src = f.Append(b, IrOp::IrAddFloat);
    IRInst* load = f.Append(b, IrOp::IrLoadConst);
    load->ops[0].kind = k.kind;
    load->sourceCount = 1;  // a counted source shows whether uses are released
    load->SetSource(1, src, true, f.c);
    load->RemoveWithUses(f.c);
    EXPECT_EQ((load->flags[0] & kInstInBlock) != 0, k.stays);
    // Two markers, src and the load make 4 entries; without the load there are 3.
    EXPECT_EQ(Insts(b).size(), k.stays ? 4u : 3u);
    EXPECT_EQ(src->UseCount(f.cfg), k.sourceUses);
  }
}

// A scratch buffer number is in use while its bit is set, and the size is stored at the same
// index. Removing the initialiser must undo both; with the bit cleared but the size left, a later
// owner of number 3 would start from the old 8.
TEST(IrInstOps, RemovedScratchInitialiserFreesItsBufferNumber) {
  CfgFixture f;
  Arena* arena = f.c->arenas[1];
  f.cfg->scratchBufferNumbers = BitVector::Create(32, arena);
  f.cfg->scratchBufferSizes = ArenaVectorNew(arena);
  for (uint32_t n : {3u, 5u}) {
    BitVectorSet(f.cfg->scratchBufferNumbers, n);
    *VectorSlotAt(f.cfg->scratchBufferSizes, n) = 8;
  }
  Block* b = f.Plain();
  // Appends an initialiser with the given result kind and number. It has to be in a block, or the
  // removal would have nothing to take out.
  auto init = [&](uint32_t kind, int32_t number) {
    IRInst* i = NewIRInst(IrOp::IrMemInit, f.c);  // IrMemInit
    i->ops[0].kind = kind;
    i->ops[0].number = number;
    b->Append(i);
    return i;
  };
  init(63, 3)->RemoveWithUses(f.c);
  EXPECT_FALSE(BitVectorTest(f.cfg->scratchBufferNumbers, 3));
  EXPECT_EQ(f.cfg->scratchBufferSizes->data[3], 0u);
  // Another kind, or a number the set does not hold, frees nothing.
  init(0, 5)->RemoveWithUses(f.c);
  init(63, 40)->RemoveWithUses(f.c);
  // The set holds 32 bits, so 40 lies past its end and -1 before its start; the number needs a
  // range check before it is used as an index.
  init(63, -1)->RemoveWithUses(f.c);
  EXPECT_TRUE(BitVectorTest(f.cfg->scratchBufferNumbers, 5));
  EXPECT_EQ(f.cfg->scratchBufferSizes->data[5], 8u);
}

}  // namespace
}  // namespace orv::sc
