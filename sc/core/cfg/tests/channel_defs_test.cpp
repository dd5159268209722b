// Channel tracing through partial writes and removed copies; non-local
// registers and temporary liveness.
#include <gtest/gtest.h>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc::testing {
namespace {

// An instruction writing the channels whose mask byte is 0.
IRInst* Writer(CfgFixture& f, Block* b, uint32_t mask, IRInst* previous = nullptr) {
  IRInst* inst = f.Append(b, IrOp::IrAddFloat);
  inst->ops[0].swizzle = mask;
  if (previous) {
    inst->SetPredicate(previous, false, f.c);
    inst->SetFlag(8);
  }
  return inst;
}

TEST(FindChannelDef, FollowsPartialWritesAndRemovedMoves) {
  CfgFixture f;
  Block* b = f.Plain();
  IRInst* xy = Writer(f, b, 0x01010000);             // writes x, y
  IRInst* zw = Writer(f, b, 0x00000101, xy);         // writes z, w; keeps x, y
  uint32_t ch = 9;
  EXPECT_EQ(FindChannelDef(zw, 0, &ch), xy);
  EXPECT_EQ(ch, 0u);
  EXPECT_EQ(FindChannelDef(zw, 3, &ch), zw);
  EXPECT_TRUE(ChannelHasDefinition(zw, 1));
  EXPECT_FALSE(ChannelHasDefinition(xy, 2));
  EXPECT_EQ(FindChannelDef(xy, 2, &ch), nullptr);
  // An unlinked move (taken out by coalescing) is looked through, swizzle and all.
  IRInst* mov = f.Append(b, IrOp::IrMovFloat);
  mov->ops[0].swizzle = 0;
  mov->SetSource(1, zw, false, f.c);
  mov->SetOperandSwizzle(1, 0x00010203);  // w z y x
  mov->ClearFlag(0);
  EXPECT_EQ(FindChannelDef(mov, 0, &ch), zw);
  EXPECT_EQ(ch, 3u);
  EXPECT_EQ(FindChannelDef(mov, 3, &ch), xy);
  EXPECT_EQ(ch, 0u);
}

TEST(FindChannelDef, StopsOnAChainThatLoops) {
  CfgFixture f;
  Block* b = f.Plain();
  IRInst* a = Writer(f, b, 0x01010100);
  IRInst* c = Writer(f, b, 0x01010100, a);
  a->SetPredicate(c, false, f.c);  // damaged: a keeps c's value and c keeps a's
  a->SetFlag(8);
  uint32_t ch = 0;
  EXPECT_EQ(FindChannelDef(c, 2, &ch), nullptr);
  EXPECT_FALSE(ChannelHasDefinition(c, 2));
  // A long chain that ends is still followed to its end.
  IRInst* last = Writer(f, b, 0x01010100);
  IRInst* first = last;
  for (int i = 0; i < 5000; ++i) last = Writer(f, b, 0x01010101, last);
  EXPECT_EQ(FindChannelDef(last, 0, &ch), first);
}

TEST(NonLocalRegisters, ReadsBeforeWritesAndScratchStoreSources) {
  CfgFixture f;
  f.cfg->regTable = ArenaMake<VRegTable>(f.c->arenas[1], f.c);
  f.cfg->regTable->serialCounter = 16;
  VRegInfo* t1 = VRegInfo::CreateOfKind(1, 0, 0, f.c);
  VRegInfo* t2 = VRegInfo::CreateOfKind(2, 0, 0, f.c);
  t1->secondNumber = 3;
  t2->secondNumber = 4;
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  IrBuilder build(f.c);
  build.SetInsertPoint(b1);
  build.Create(IrOp::IrMovFloat, t1, 0, {RegRead{t2}});  // reads t2 first: non-local
  build.SetInsertPoint(b2);
  build.Create(IrOp::IrMovFloat, t2, 0, {RegRead{t1}});  // reads t1: non-local here too
  f.cfg->FindNonLocalRegisters();
  EXPECT_TRUE(BitVectorTest(f.cfg->nonLocalRegisters, 3));
  EXPECT_TRUE(BitVectorTest(f.cfg->nonLocalRegisters, 4));
  EXPECT_EQ(t1->flags & 1, 1);
  EXPECT_EQ(b2->subroutineEntry, f.entry);
}

TEST(NonLocalRegisters, ScratchStoreSourceIsNonLocalEvenWhenWritten) {
  CfgFixture f;
  f.cfg->regTable = ArenaMake<VRegTable>(f.c->arenas[1], f.c);
  f.cfg->regTable->serialCounter = 16;
  VRegInfo* t1 = VRegInfo::CreateOfKind(1, 0, 0, f.c);
  t1->secondNumber = 3;
  Block* b1 = f.Plain();
  IrBuilder build(f.c);
  build.SetInsertPoint(b1);
  build.Create(IrOp::IrMovFloat, t1, 0, {});
  IRInst* store = build.Create(IrOp::IrScratchStore);
  store->SetOperandReg(1, t1, f.c);
  if (store->sourceCount < 1) store->sourceCount = 1;
  ASSERT_TRUE(store->info->Has(OpProp::IsScratchStore));
  f.cfg->FindNonLocalRegisters();
  EXPECT_TRUE(BitVectorTest(f.cfg->nonLocalRegisters, 3));
}

TEST(NonLocalRegisters, LocalWhenWrittenFirst) {
  CfgFixture f;
  f.cfg->regTable = ArenaMake<VRegTable>(f.c->arenas[1], f.c);
  f.cfg->regTable->serialCounter = 16;
  VRegInfo* t1 = VRegInfo::CreateOfKind(1, 0, 0, f.c);
  VRegInfo* t2 = VRegInfo::CreateOfKind(2, 0, 0, f.c);
  t1->secondNumber = 3;
  t2->secondNumber = 4;
  Block* b1 = f.Plain();
  IrBuilder build(f.c);
  build.SetInsertPoint(b1);
  build.Create(IrOp::IrMovFloat, t1, 0, {RegRead{t2}});
  build.Create(IrOp::IrMovFloat, t2, 0, {RegRead{t1}});
  f.cfg->FindNonLocalRegisters();
  EXPECT_FALSE(BitVectorTest(f.cfg->nonLocalRegisters, 3));
  EXPECT_TRUE(BitVectorTest(f.cfg->nonLocalRegisters, 4));
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// A loop-index write reads the stage's index base (vertex, pixel and
// geometry stages only): the base's register becomes an extra source and,
// written in another block, non-local.
TEST(NonLocalRegisters, LoopIndexWritesReadTheStageIndexBase) {
  for (int32_t stage : {0, 2, 3}) {
    SCOPED_TRACE(stage);
    CfgFixture f;
    f.cfg->stage = stage;
    f.cfg->regTable = ArenaMake<VRegTable>(f.c->arenas[1], f.c);
    f.cfg->regTable->serialCounter = 16;
    VRegInfo* base = VRegInfo::CreateOfKind(1, 0, 0, f.c);
    VRegInfo* index = VRegInfo::CreateOfKind(0, 46, 0, f.c);
    base->secondNumber = 5;
    Block* b1 = f.Plain();
    Block* b2 = f.Plain();
    IrBuilder build(f.c);
    build.SetInsertPoint(b1);
    IRInst* def = build.Create(IrOp::IrMovFloat, base, 0, {});
    build.SetInsertPoint(b2);
    IRInst* loop = build.Create(IrOp::IrLoopIndex, index, 0, {});
    const int32_t sources = loop->sourceCount;
    if (stage < 3) f.cfg->indexBaseInst[stage] = def;
    f.cfg->FindNonLocalRegisters();
    const bool reads = stage < 3;
    EXPECT_EQ(loop->sourceCount, sources + (reads ? 1 : 0));
    if (reads) {
      EXPECT_EQ(loop->GetOperandReg(static_cast<uint32_t>(loop->sourceCount)), base);
    }
    EXPECT_EQ(BitVectorTest(f.cfg->nonLocalRegisters, 5), reads);
  }
}

}  // namespace
}  // namespace orv::sc::testing
