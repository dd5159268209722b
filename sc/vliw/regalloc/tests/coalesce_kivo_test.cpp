// Kivo-family copy coalescing: copies share the nodes of the channels they
// read, are unlinked and finally deleted with their readers relinked, and
// whole-register sources get their channels merged or a gathering copy.
#include <gtest/gtest.h>

#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace {

struct KivoFixture : RegallocFixture {
  KivoFixture() : RegallocFixture(8) {
    chip->kivo = true;
    chip->capTable[IrOp::IrDot4].words[0] |= kCapWholeRegister;
  }
  void ExpectSound() {
    EXPECT_EQ(Validate(), "");
    const auto faults = CheckAllocation(cfg, true);
    for (const auto& fault : faults) ADD_FAILURE() << fault;
    if (!faults.empty()) ADD_FAILURE() << DumpProgram(cfg);
  }
};

bool Linked(Block* b, const IRInst* inst) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i == inst) return true;
  return false;
}

// A swizzling copy whose source dies at it is coalesced; its reader then
// reads the source through the composed selectors.
TEST(KivoCoalescing, SwizzlingCopyIsRemovedAndItsReaderRelinked) {
  KivoFixture f;
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  IRInst* m = f.Copy(b, 2, x, 0x00010203);  // wzyx
  IRInst* gap = f.Input(b, 4);  // a copy the next group reads stays
  IRInst* r = f.Emit(b, IrOp::IrAddFloat, 3, 0, {{m, 0x00000001}, {m, 0x03030303}});
  f.Use(b, r);
  f.Use(b, gap);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->regs.coalescedMoves, 1);
  EXPECT_FALSE(Linked(b, m));
  EXPECT_EQ(r->GetSourceInst(1), x);
  EXPECT_EQ(r->GetOperandSwizzle(1), 0x03030302u);
  EXPECT_EQ(r->GetSourceInst(2), x);
  EXPECT_EQ(r->GetOperandSwizzle(2), 0x00000000u);
  f.ExpectSound();
}

// A reader that cannot select channels (a scratch write) keeps the swizzling
// copy: coalesced, it would read the source's other channel.
TEST(KivoCoalescing, SwizzlingCopyStaysWhenItsReaderTakesNoSwizzle) {
  KivoFixture f;
  f.chip->config.foldsIntoSources = false;
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  IRInst* m = f.Copy(b, 2, x, 0x00010203);  // wzyx
  IRInst* gap = f.Input(b, 4);
  IRInst* r = f.Emit(b, IrOp::IrAddFloat, 3, 0, {{m, 0x00000001}, {m, 0x03030303}});
  f.Use(b, r);
  f.Use(b, gap);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->regs.coalescedMoves, 0);
  EXPECT_EQ(r->GetSourceInst(1), m);
  f.ExpectSound();
}

// A coalesced copy that moves z into x leaves its value in the source's z.
// Carried into a later block, it must still keep a value written only to z
// in that block out of its register.
TEST(KivoCoalescing, ValueMovedBackIntoItsSourceChannelStaysLiveAcrossBlocks) {
  KivoFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  Block* c = f.Plain();
  f.Chain({a, b, c});
  IRInst* x = f.Input(a, 1);
  IRInst* m = f.Copy(a, 2, x, 0x02020202, 0x01010100);  // x of m = z of x
  IRInst* z = f.Input(b, 3, 0x01000101);                 // writes z alone
  f.Use(b, z);
  f.Use(c, m);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->regs.coalescedMoves, 1);
  EXPECT_NE(f.cfg->AllocatedRegister(z), f.cfg->AllocatedRegister(x));
  f.ExpectSound();
}

// A partial write of z over the source of a copy that moves z into x joins
// the source's node as its previous value: the copy's value, left in that z,
// must not be overwritten while it is read, whether the partial write is
// merged before the copy (in a deeper block, visited first) or after it.
TEST(KivoCoalescing, PartialWriteOverAMovedChannelKeepsTheValue) {
  enum Case { kSameBlock, kLaterBlock, kDeeperBlock };
  for (Case where : {kSameBlock, kLaterBlock, kDeeperBlock}) {
    SCOPED_TRACE(where);
    KivoFixture f;
    Block* a = f.Plain();
    Block* b = f.Plain();
    Block* c = f.Plain();
    f.Chain({a, b, c});
    if (where == kDeeperBlock) b->depth = 1;
    Block* at = where == kSameBlock ? a : b;
    IRInst* x = f.Input(a, 1);
    IRInst* m = f.Copy(a, 2, x, 0x02020202, 0x01010100);  // x of m = z of x
    IRInst* y = f.Input(a, 4);
    IRInst* v = f.Partial(at, 3, y, x, 0x01000101);  // z over x
    f.Emit(at, IrOp::IrAddFloat, 0, 0, {{v, 0x02020202}, {v, 0x02020202}})->ops[0].kind = 49;
    f.Use(c, m);
    ASSERT_EQ(f.Allocate(), 0);
    f.ExpectSound();
  }
}

// Copies that must stay, each with why; every one still allocates soundly.
TEST(KivoCoalescing, CopiesThatStay) {
  enum Case { kKept, kNoMoves, kSourceStillRead, kChannelsInterfere };
  for (Case which : {kKept, kNoMoves, kSourceStillRead, kChannelsInterfere}) {
    SCOPED_TRACE(which);
    KivoFixture f;
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* x = f.Input(b, 1);
    IRInst* src = x;
    if (which == kChannelsInterfere) {
      // x of y's chain comes from z, the rest from x, which stays read:
      // the copy's two channel nodes interfere.
      IRInst* z = f.Input(b, 4);
      src = f.Partial(b, 5, z, x, 0x01010100);
    }
    IRInst* m = f.Copy(b, 2, src);
    if (which == kKept) m->SetFlag(28);
    if (which == kNoMoves) f.cfg->regs.maxCoalescedMoves = 0;
    f.Use(b, m);
    if (which == kSourceStillRead || which == kChannelsInterfere) f.Use(b, x);
    ASSERT_EQ(f.Allocate(), 0);
    EXPECT_EQ(f.cfg->regs.coalescedMoves, 0);
    EXPECT_TRUE(Linked(b, m));
    if (which == kNoMoves) {
      EXPECT_EQ(f.cfg->AllocatedRegister(m), f.cfg->AllocatedRegister(x));
    }
    f.ExpectSound();
  }
}

// A whole-register source whose channels come from two live values that
// cannot share a register is read through a gathering copy; one whose
// channels can share a register is merged instead.
TEST(KivoCoalescing, WholeRegisterSourcesAreMergedOrGathered) {
  for (bool stillRead : {false, true}) {
    SCOPED_TRACE(stillRead);
    KivoFixture f;
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* x = f.Input(b, 1);
    IRInst* z = f.Input(b, 4);
    IRInst* part = f.Partial(b, 5, z, x, 0x01010100);  // x from the add, y-w from x
    IRInst* dot = f.Emit(b, IrOp::IrDot4, 7, 0, {{part, kIdentitySwizzle}, {z, kIdentitySwizzle}});
    f.Use(b, dot);
    if (stillRead) f.Use(b, x);
    ASSERT_EQ(f.Allocate(), 0);
    EXPECT_EQ(f.cfg->regs.gatherCopies, stillRead ? 1 : 0);
    IRInst* read = dot->GetSourceInst(1);
    if (stillRead) {
      ASSERT_NE(read, part);
      EXPECT_EQ(read->Opcode(), IrOp::IrMovFloat);
      EXPECT_TRUE(read->TestFlag(28) && read->TestFlag(31) && read->TestFlag(32));
      EXPECT_EQ(read->GetSourceInst(1), part);
      EXPECT_EQ(read->GetWriteMask(), 0u);
      EXPECT_EQ(read->GetOperandSwizzle(1), kIdentitySwizzle);
      EXPECT_EQ(static_cast<IRInst*>(GroupFirst(dot)->previous), read);
    } else {
      EXPECT_EQ(read, part);
      EXPECT_EQ(f.cfg->AllocatedRegister(part), f.cfg->AllocatedRegister(x));
    }
    f.ExpectSound();
  }
}

// A channel the gathered source leaves undefined is masked in the copy.
TEST(KivoCoalescing, GatheringCopyMasksUndefinedChannels) {
  KivoFixture f;
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1, 0x01000000);  // x, y, z
  IRInst* z = f.Input(b, 4);
  IRInst* part = f.Partial(b, 5, z, x, 0x01010100);
  IRInst* dot = f.Emit(b, IrOp::IrDot4, 7, 0, {{part, kIdentitySwizzle}, {z, kIdentitySwizzle}});
  f.Use(b, dot);
  f.Use(b, x);
  ASSERT_EQ(f.Allocate(), 0);
  IRInst* copy = dot->GetSourceInst(1);
  ASSERT_NE(copy, part);
  EXPECT_EQ(copy->GetWriteMask(), 0x01000000u);
  EXPECT_EQ(copy->GetOperandSwizzleByte(1, 3), 4);
  f.ExpectSound();
}

// A gradient instruction's whole-register source from an any block is
// gathered right after its definition there, and the copy joins the block's
// second list (it must run for the whole quad).
TEST(KivoCoalescing, GradientSourceIsGatheredInItsAnyBlock) {
  KivoFixture f;
  f.chip->capTable[IrOp::IrSetCFIndex].words[0] |= kCapWholeRegister;
  auto* any = f.Linked<AnyBlock>();
  Block* b = f.Plain();
  f.Chain({any, b});
  IRInst* x = f.Input(any, 1);
  IRInst* z = f.Input(any, 4);
  IRInst* part = f.Partial(any, 5, z, x, 0x01010100);
  IRInst* after = f.Input(any, 6);
  IRInst* index = f.Emit(b, IrOp::IrSetCFIndex, 7, 0, {{part, kIdentitySwizzle}});
  f.Use(b, index);
  f.Use(b, x);
  f.Use(b, after);
  ASSERT_EQ(f.Allocate(), 0);
  IRInst* copy = index->GetSourceInst(1);
  ASSERT_NE(copy, part);
  EXPECT_EQ(copy->block, any);
  EXPECT_EQ(static_cast<IRInst*>(part->next), copy);
  ASSERT_EQ(any->secondList->size, 1u);
  Slot slot;
  ASSERT_TRUE(ArenaVectorTryGet(any->secondList, 0, &slot));
  EXPECT_EQ(reinterpret_cast<IRInst*>(slot), copy);
  f.ExpectSound();
}

}  // namespace
}  // namespace orv::sc::testing
