// Scratch-buffer numbering, sizes, layout and the buffer and slot declarations.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/tests/cfg_fixture.h"

namespace orv::sc::testing {
namespace {

// Walks the entry block in list order, so a test can compare the whole sequence of declarations at
// once.
std::vector<IRInst*> EntryInsts(CfgFixture& f) {
  std::vector<IRInst*> out;
  for (IRInst* i = f.entry->FirstInst(); i; i = f.entry->NextInst(i)) out.push_back(i);
  return out;
}

TEST(ScratchBuffers, NumbersAreReusedLowestFirstAndEverySetGrows) {
  CfgFixture f;
  EXPECT_EQ(f.cfg->AllocScratchBuffer(), 0);
  EXPECT_EQ(f.cfg->AllocScratchBuffer(), 1);
  f.cfg->ReleaseScratchBuffer(0);
  EXPECT_EQ(f.cfg->AllocScratchBuffer(), 0);
  EXPECT_EQ(f.cfg->AllocScratchBuffer(), 2);

  CfgFixture g;
  // Lowering the capacity before the first allocation makes four numbers fill the set exactly, so
  // the fifth has to grow it from 4 to 8. The allocators' own sets are indexed by the same buffer
  // numbers and must widen with it.
  g.cfg->scratchBufferCapacity = 4;
  for (int32_t n = 0; n < 4; ++n) EXPECT_EQ(g.cfg->AllocScratchBuffer(), n);
  EXPECT_EQ(g.cfg->scratchBufferNumbers->bitCount, 4u);
  EXPECT_EQ(g.cfg->AllocScratchBuffer(), 4);
  EXPECT_EQ(g.cfg->scratchBufferCapacity, 8u);
  EXPECT_EQ(g.cfg->scratchBufferNumbers->bitCount, 8u);
  for (BitVector* set : g.cfg->allocatorScratchBuffers) EXPECT_EQ(set->bitCount, 8u);
  // Numbers 0 to 3 must survive the growth; a lost bit would let a live number be handed out
  // again.
  for (uint32_t n = 0; n < 5; ++n) EXPECT_TRUE(BitVectorTest(g.cfg->scratchBufferNumbers, n)) << n;
}

TEST(ScratchBuffers, NumbersAreBoundedAndAZeroCapacityStillGrows) {
  CfgFixture f;
  // Doubling a capacity of 0 would stay at 0, so growth needs a nonzero start; asking for number 5
  // ends at 8.
  f.cfg->scratchBufferCapacity = 0;
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->EnsureScratchBuffer(5); }), 0);
  EXPECT_EQ(f.cfg->scratchBufferCapacity, 8u);
  // The limit is exclusive: kMaxScratchBufferNumber itself is refused, and so is a negative
  // number.
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->EnsureScratchBuffer(kMaxScratchBufferNumber); }), kStatusInternal);
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->EnsureScratchBuffer(-1); }), kStatusInternal);
}

TEST(ScratchBuffers, OffsetsSumTheLowerSizesAndFailPastTheLimit) {
  CfgFixture f;
  EXPECT_EQ(f.cfg->ScratchBufferOffset(0), 0);
  IRInst* a = NewScratchMemInit(f.cfg, f.cfg->AllocScratchBuffer(), 0);
  IRInst* b = NewScratchMemInit(f.cfg, f.cfg->AllocScratchBuffer(), 0);
  f.cfg->SetScratchBufferSize(a, 16);
  f.cfg->SetScratchBufferSize(b, 32);
  EXPECT_EQ(a->OpWord(kWordScratchSize), 16u);
  EXPECT_EQ(b->OpWord(kWordScratchDeclaredSize), 32u);
  // The offset of buffer n adds the sizes of buffers 0 to n - 1: 16 for buffer 1, 16 + 32 = 48 for
  // buffer 2.
  EXPECT_EQ(f.cfg->ScratchBufferOffset(1), 16);
  EXPECT_EQ(f.cfg->ScratchBufferOffset(2), 48);
  EXPECT_EQ(f.cfg->ScratchBufferOffset(7), 48);  // numbers past the table take no room
  // A freed buffer takes no room.
  f.cfg->ReleaseScratchBuffer(0);
  EXPECT_EQ(f.cfg->ScratchBufferOffset(2), 32);

  // Sizes sum wide: one that would wrap a 32-bit sum still fails.
  for (uint32_t big : {0x1000u, 0xffffffffu}) {
    CfgFixture g;
    IRInst* x = NewScratchMemInit(g.cfg, g.cfg->AllocScratchBuffer(), 0);
    IRInst* y = NewScratchMemInit(g.cfg, g.cfg->AllocScratchBuffer(), 0);
    g.cfg->SetScratchBufferSize(x, 16);
    // In 32 bits, 16 + 0xffffffff would wrap to 15 and pass for a small valid offset.
    g.cfg->SetScratchBufferSize(y, big);
    EXPECT_EQ(g.c->RunArmed([&] { g.cfg->ScratchBufferOffset(2); }), kStatusScratchLimit) << big;
    // Only the sizes below the asked number count, so the oversized buffer 1 does not disturb its
    // own offset.
    EXPECT_EQ(g.cfg->ScratchBufferOffset(1), 16);
  }
}

TEST(ScratchBuffers, TheSpillBufferIsOpenedOnceAfterTheKnownBuffers) {
  CfgFixture f;
  IRInst* array = NewScratchMemInit(f.cfg, f.cfg->AllocScratchBuffer(), 0);
  f.cfg->SetScratchBufferSize(array, 12);
  // The first call takes the next free number, 1, and lays the buffer out at 12, right after the
  // array. The second call must return the same instruction and take no further number.
  IRInst* spill = f.cfg->GetSpillScratchInit();
  EXPECT_EQ(f.cfg->GetSpillScratchInit(), spill);
  EXPECT_EQ(f.cfg->scratchBufferNumbers->CountSetBits(), 2u);
  EXPECT_EQ(spill->Opcode(), IrOp::IrMemInit);
  EXPECT_EQ(spill->ops[0].kind, kKindScratchBuffer);
  EXPECT_EQ(spill->ops[0].number, 1);
  EXPECT_EQ(spill->OpWord(kWordScratchNumber), 1u);
  EXPECT_EQ(spill->OpWord(kWordScratchOffset), 12u);
  EXPECT_EQ(EntryInsts(f), (std::vector<IRInst*>{array, spill}));
}

TEST(ScratchBuffers, SlotDeclarationsOpenTheEntryAndLeaveThePendingSet) {
  CfgFixture f;
  IRInst* spill = f.cfg->GetSpillScratchInit();
  f.cfg->spillSlotsToInit = BitVector::Create(8, f.c->arenas[1]);
  f.cfg->spillSlotsToInit->SetRange(0, 8);
  f.cfg->useCountBase = 7;
  IRInst* s3 = NewScratchMemIndex(f.cfg, spill->ops[0].number, 3);
  // This slot belongs to another buffer number, so bit 4 of the pending set must stay set although
  // a slot 4 is declared.
  IRInst* other = NewScratchMemIndex(f.cfg, spill->ops[0].number + 1, 4);
  // Slots past the pending set are declared all the same.
  IRInst* far = NewScratchMemIndex(f.cfg, spill->ops[0].number, 9000);
  // New slot declarations go to the front of the entry block, so they stand in reverse order of
  // creation, ahead of the buffer's own declaration.
  EXPECT_EQ(EntryInsts(f), (std::vector<IRInst*>{far, other, s3, spill}));
  EXPECT_EQ(s3->Opcode(), IrOp::IrMemIndex);
  EXPECT_EQ(s3->ops[0].kind, kKindScratchIndex);
  EXPECT_EQ(s3->ops[0].number, 3);
  EXPECT_EQ(s3->OpWord(kWordMemIndexSlot), 3u);
  EXPECT_EQ(s3->OpWord(kWordMemIndexBuffer), static_cast<uint32_t>(spill->ops[0].number));
  // A new declaration's counter starts at useCountBase, here 7, and that value counts as no uses.
  EXPECT_TRUE(s3->HasNoUses(f.cfg));
  EXPECT_EQ(s3->useCounter, 7);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(BitVectorTest(f.cfg->spillSlotsToInit, i), i != 3) << i;
}

}  // namespace
}  // namespace orv::sc::testing
