// Memory-order marks of the later generations: which writes a read waits
// for, block by block (option 161) or carried across blocks.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kAck = 0x04, kWait = 0x08, kWaitsFlag = 0x400;

struct OrderRig : KivoFixture {
  explicit OrderRig(bool local) : KivoFixture(3) {
    MakeCfg(3);
    body = cfg->NextBlock(cfg->entry);
    if (local) SetOptionBit(c, Option::MarkMemoryOrderLocal);
  }
  Block* body = nullptr;
  IRInst* Access(Block* b, uint32_t op, uint32_t uav = 0) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    IRInst* i = build.Create(op);
    build.SetResult(i, FreshTemporary(c), kWriteAll);
    i->OpWord(9) = uav;
    return i;
  }
  // A second plain block between the body and the exit.
  Block* Later() {
    Block* next = NewBlock<Block>(c);
    cfg->InsertBlockAfter(body, next);
    RemoveEdge(body, cfg->exit);
    AddEdge(body, next);
    AddEdge(next, cfg->exit);
    return next;
  }
  void Run() {
    ASSERT_EQ(c->RunArmed([&] { Chip()->RunKivoPassB(cfg); }), 0);
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

uint32_t Marks(const IRInst* i) { return i->OpWord(13); }

TEST(KivoMemoryOrder, AReadAfterAWriteWaitsForItsAcknowledgement) {
  for (const bool local : {true, false}) {
    OrderRig r(local);
    IRInst* store = r.Access(r.body, IrOp::IrUavStore, 2);
    IRInst* load = r.Access(r.body, IrOp::IrUavLoad, 2);
    r.Run();
    EXPECT_EQ(Marks(store) & kAck, kAck) << local;
    EXPECT_EQ(Marks(load) & kWait, kWait) << local;
    EXPECT_EQ(load->flags[0] & kWaitsFlag, kWaitsFlag) << local;
  }
  // Scratch and constant memory carry their own words.
  OrderRig r(false);
  IRInst* store = r.Access(r.body, IrOp::IrScratchStore);
  IRInst* load = r.Access(r.body, IrOp::IrCbLoad);
  r.Run();
  EXPECT_EQ(store->OpWord(17), 1u);
  EXPECT_EQ(load->OpWord(18), 1u);
  EXPECT_EQ(load->flags[0] & kWaitsFlag, kWaitsFlag);
}

TEST(KivoMemoryOrder, OrderedUavIdsWaitForEachOther) {
  for (const bool local : {true, false}) {
    OrderRig r(local);
    IRInst* first = r.Access(r.body, IrOp::IrUavStore, 9);
    IRInst* second = r.Access(r.body, IrOp::IrUavStore, 10);
    r.Run();
    EXPECT_EQ(Marks(first) & kAck, kAck) << local;
    EXPECT_EQ(Marks(second) & kWait, kWait) << local;
    EXPECT_EQ(Marks(first) & kWait, 0u) << local;
  }
}

TEST(KivoMemoryOrder, BlockStartAndEndStates) {
  // A write that ends its block stays to be acknowledged in the local form.
  {
    OrderRig r(true);
    IRInst* store = r.Access(r.body, IrOp::IrUavStore, 1);
    r.Run();
    EXPECT_EQ(Marks(store) & kAck, kAck);
  }
  // A read with no write before it: the local form assumes one at each
  // block start, the global form knows there is none.
  for (const bool local : {true, false}) {
    OrderRig r(local);
    IRInst* load = r.Access(r.body, IrOp::IrUavLoad, 1);
    r.Run();
    EXPECT_EQ((load->flags[0] & kWaitsFlag) != 0, local) << local;
  }
  // Across blocks the global form carries the pending write.
  OrderRig r(false);
  IRInst* store = r.Access(r.body, IrOp::IrUavStore, 1);
  IRInst* load = r.Access(r.Later(), IrOp::IrUavLoad, 1);
  r.Run();
  EXPECT_EQ(Marks(store) & kAck, kAck);
  EXPECT_EQ(Marks(load) & kWait, kWait);
  EXPECT_GE(r.Chip()->memoryOrderWalks, 2);
}

TEST(KivoMemoryOrder, UnorderedUavReadsWaitOnlyForConflictingWrites) {
  const struct {
    uint32_t written, read;
    bool waits;
  } cases[] = {
      {3, 5, false},   // another UAV: nothing to wait for
      {3, 3, true},    // the same UAV
      {20, 5, true},   // an id past the set conflicts with every read
      {3, 20, true},
  };
  for (const auto& k : cases) {
    OrderRig r(false);
    r.Access(r.body, IrOp::IrUavStore, k.written);
    IRInst* load = r.Access(r.body, IrOp::IrUavLoad, k.read);
    r.Run();
    EXPECT_EQ((Marks(load) & kWait) != 0, k.waits) << k.written << " " << k.read;
  }
}

// The UAV table decides the pass: a UAV read through the read buffer (its
// record's access flag, the return word) is not ordered in the first pass,
// which is all these chips run; an id past the table, an undeclared UAV and
// an indexed UAV stay ordered. Option 187 raises the CFG's flag when a
// placed UAV write has a return word.
TEST(KivoMemoryOrder, ReturnWordsComeFromTheUavTable) {
  struct Case {
    const char* name;
    uint32_t uav;
    bool indexed;
    bool waits;
    bool returnFlag;
  } cases[] = {
      {"access flag set", 2, false, false, true},
      {"access flag clear", 3, false, true, false},
      {"indexed UAV", 2, true, true, false},
      {"past the table", 40, false, true, false},
  };
  for (const auto& k : cases) {
    OrderRig r(false);
    SetOption(r.c, Option::UavNonUavSyncBug216513Workaround1);
    CfgUavRecord records[4] = {};
    records[2] = {1, 0, 0, 0, 1};
    records[3] = {1, 0, 0, 0, 0};
    r.cfg->uavs = records;
    r.cfg->uavCount = 4;
    IRInst* store = r.Access(r.body, IrOp::IrUavStore, k.uav);
    IRInst* load = r.Access(r.body, IrOp::IrUavLoad, k.uav);
    if (k.indexed) {
      store->OpWord(13) |= 0x80;
      load->OpWord(13) |= 0x80;
    }
    r.Run();
    EXPECT_EQ((Marks(load) & kWait) != 0, k.waits) << k.name;
    EXPECT_EQ((Marks(store) & kAck) != 0, k.waits) << k.name;
    EXPECT_EQ(r.cfg->uavReturnFlag, k.returnFlag) << k.name;
    r.cfg->uavs = nullptr;
  }
}

TEST(KivoMemoryOrder, EarlierGenerationsAreLeftAlone) {
  KivoFixture f(0);
  f.MakeCfg(3);
  IrBuilder build(f.c);
  build.SetInsertPoint(f.cfg->NextBlock(f.cfg->entry));
  build.Create(IrOp::IrUavStore);
  IRInst* load = build.Create(IrOp::IrUavLoad);
  ASSERT_EQ(f.c->RunArmed([&] { f.Chip()->RunKivoPassB(f.cfg); }), 0);
  EXPECT_EQ(load->OpWord(13) & kWait, 0u);
}

}  // namespace
}  // namespace orv::sc::testing
