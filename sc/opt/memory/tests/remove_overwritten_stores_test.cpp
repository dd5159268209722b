#include <gtest/gtest.h>

#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_fixture.h"
#include "sc/opt/tests/ir_interpreter.h"

namespace orv::sc::testing {
namespace {

struct WriteChains : MemoryFixture {
  IRInst* data = nullptr;
  IRInst* where = nullptr;  // an address nobody knows
  WriteChains() {
    data = Unknown();
    where = Unknown();
  }
  // A value read from the load (channel x unless said), used by an export.
  IRInst* Use(IRInst* load, uint32_t swizzle = 0x04040400) {
    IRInst* copy = build.Create(IrOp::IrMovFloat, {load});
    copy->GetOperand(1)->swizzle = swizzle;
    Export(copy);
    return copy;
  }
  // A two-channel literal: x and y.
  IRInst* Pair(uint32_t x, uint32_t y) {
    const uint32_t values[] = {x, y};
    IRInst* k = build.Constant(values);
    k->ops[0].kind = 2;
    return k;
  }
  std::string Exports() {
    IrInterpreter run(cfg);
    run.SetInput(data, {11, 22, 33, 44}).SetInput(where, {3, 3, 3, 3});
    return ExportsOf(run.Run());
  }
  void Clean() {
    const std::string before = Exports();
    RemoveOverwrittenStores(cfg);
    ExpectValid();
    EXPECT_EQ(Exports(), before);
  }
};

TEST_F(WriteChains, ALoadSkipsAWriteOfOtherChannelsAndTheWriteGoes) {
  IRInst* sx = ScratchStore(nullptr, where, data, kWriteX);
  IRInst* sy = ScratchStore(sx, where, data, kWriteY);
  IRInst* load = ScratchLoad(sy, where);
  Use(load);
  Clean();
  EXPECT_EQ(load->GetSourceInst(1), sx);
  EXPECT_FALSE(IsLive(sy));
  EXPECT_TRUE(IsLive(sx));
}

TEST_F(WriteChains, TheLoadsOwnMemoryOperandSelectsNoChannels) {
  // As the IL reader makes them: the memory operand reads x of the
  // buffer's register while the load gives all four channels. A reader of
  // x and y needs the write of y.
  IRInst* sxyz = ScratchStore(nullptr, where, data, kWriteAll);
  IRInst* sy = ScratchStore(sxyz, where, data, kWriteY);
  IRInst* load = ScratchLoad(sy, where);
  load->GetOperand(1)->swizzle = 0x04040400;
  Use(load, 0x04040100);
  RemoveOverwrittenStores(cfg);
  ExpectValid();
  EXPECT_EQ(load->GetSourceInst(1), sy);
}

TEST_F(WriteChains, ALoadWithTwoUsesStays) {
  IRInst* sx = ScratchStore(nullptr, where, data, kWriteX);
  IRInst* sy = ScratchStore(sx, where, data, kWriteY);
  IRInst* load = ScratchLoad(sy, where);
  Use(load);
  Use(load);
  Clean();
  EXPECT_EQ(load->GetSourceInst(1), sy);
  EXPECT_TRUE(IsLive(sy));
}

TEST_F(WriteChains, KnownAddressesAreReadInTheChannelTheOperandSelects) {
  // The load reads address 8 (channel y); the latest write also writes 8,
  // through a literal whose channel x differs.
  IRInst* k = Pair(4, 8);
  IRInst* other = Pair(5, 8);
  IRInst* s1 = ScratchStore(nullptr, k, data, kWriteX);
  IRInst* s2 = ScratchStore(s1, other, data, kWriteX);
  s1->GetOperand(2)->swizzle = 0x01010101;
  s2->GetOperand(2)->swizzle = 0x01010101;
  IRInst* load = ScratchLoad(s2, k);
  load->GetOperand(2)->swizzle = 0x01010101;
  Use(load);
  Clean();
  EXPECT_EQ(load->GetSourceInst(1), s2);
}

TEST_F(WriteChains, AnEarlierWriteOfTheSameChannelsToTheSameAddressGoes) {
  IRInst* first = ScratchStore(nullptr, where, data, kWriteX);
  IRInst* second = ScratchStore(first, where, data, kWriteX);
  Use(ScratchLoad(second, where));
  Clean();
  EXPECT_FALSE(IsLive(first));
  EXPECT_EQ(second->GetSourceInst(3), nullptr);
}

TEST_F(WriteChains, WritesThatMayDifferStay) {
  const struct {
    const char* name;
    bool otherChannel;    // the same literal, another channel
    bool otherLiteral;    // another literal of the same value
    bool otherBlock;
  } cases[] = {
      {"channel", true, false, false},
      {"literal", false, true, false},
      {"block", false, false, true},
  };
  for (const auto& k : cases) {
    Fresh<WriteChains> f;
    IRInst* pair = f.Pair(4, 4);
    IRInst* first = f.ScratchStore(nullptr, pair, f.data, kWriteX);
    if (k.otherBlock) {
      Block* next = f.Plain();
      RemoveEdge(f.body, f.exit);
      AddEdge(f.body, next);
      AddEdge(next, f.exit);
      f.build.SetInsertPoint(next);
    }
    IRInst* address = k.otherLiteral ? f.Pair(4, 4) : pair;
    IRInst* second = f.ScratchStore(first, address, f.data, kWriteX);
    if (k.otherChannel) second->GetOperand(2)->swizzle = 0x01010101;
    f.Use(f.ScratchLoad(second, address));
    RemoveOverwrittenStores(f.cfg);
    f.ExpectValid();
    EXPECT_TRUE((first->flags[0] & kInstInBlock) != 0) << k.name;
    EXPECT_EQ(second->GetSourceInst(3), first) << k.name;
  }
}

TEST_F(WriteChains, AnLdsWriteWithAFenceBeforeItsOverwriteStays) {
  for (bool fence : {false, true}) {
    Fresh<WriteChains> f;
    IRInst* first = f.LdsWrite(nullptr, f.where, f.data);
    if (fence) f.Keep(f.build.Create(IrOp::IrFence));
    IRInst* second = f.LdsWrite(first, f.where, f.data);
    f.Keep(f.LdsWrite(second, f.where, f.data));
    RemoveOverwrittenStores(f.cfg);
    f.ExpectValid();
    EXPECT_EQ((first->flags[0] & kInstInBlock) != 0, fence);
  }
}

}  // namespace
}  // namespace orv::sc::testing
