// Fences, the group barrier and the wave semaphores.
#include "sc/ilreader/il_synchronisation.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// A 64-wide chip with the thread's position in register 0.
struct SyncTranslation : IlTranslateFixture {
  // These fields are read when the chip is set up during Run, so a test must change them before
  // that call.
  bool featureA = false;
  bool ondrel = false;
  int32_t uavSlots = 12;
  // The lambda keeps a pointer to this object; a copied or moved fixture would still read the
  // fields of the original.
  SyncTranslation() {
    chipSetup = [this](HwLimits& chip) {
      auto& t = static_cast<TestChip&>(chip);
      t.config.wavefrontSize = 64;
      t.config.threadIndexRegister = 0;
      t.config.featureA = featureA;
      chip.uavSlotCount = uavSlots;
      if (ondrel) InstallIlTranslationTable(IlTableFamily::Ondrel, chip);
    };
  }
  int32_t Run(const std::string& body) { return Translate(body, "il_cs_2_0"); }
  // Searches blocks in layout order and returns the first match, or null when the opcode does not
  // occur, so callers check the result before reading its words.
  IRInst* First(uint32_t opcode) const {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (i->Opcode() == opcode) return i;
    return nullptr;
  }
};

// A group of 64 threads fills exactly one 64-wide wave, so no barrier between waves is needed: the
// fence stays in the ordinary block and no barrier instruction is recorded.
TEST(IlSynchronisation, FenceWithinOneWave) {
  SyncTranslation f;
  ASSERT_EQ(f.Run("dcl_num_thread_per_group 64\nfence_threads_lds_gds\n"), 0);
  f.ExpectValid();
  // The fence takes LDS (r90) and GDS (r91) as sources, and one projection per memory defines it
  // again from the fence's result r89. Later accesses to either memory thus depend on the fence.
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrFence r89:0.xyzw, r90:0.xyzw, r91:0.xyzw\n"
            "  IrProjection r90:0.xyzw, r89:0.xyzw\n"
            "  IrProjection r91:0.xyzw, r89:0.xyzw\n"
            "EXIT:\n");
  const IRInst* fence = f.First(IrOp::IrFence);
  ASSERT_NE(fence, nullptr);
  // The comparison is exact: the threads part of the opcode adds no bit of its own here.
  EXPECT_EQ(fence->OpWord(kWordFenceFlags), kFenceLds | kFenceGds);
  // Without global memory the fence orders only the group.
  EXPECT_TRUE(fence->TestFlag(15) && fence->TestFlag(16));
  EXPECT_EQ(f.cfg->barrierInst, nullptr);

  SyncTranslation global;
  ASSERT_EQ(global.Run("dcl_num_thread_per_group 64\nfence_memory\n"), 0);
  fence = global.First(IrOp::IrFence);
  ASSERT_NE(fence, nullptr);
  EXPECT_EQ(fence->OpWord(kWordFenceFlags), kFenceGlobal);
  EXPECT_FALSE(fence->TestFlag(15) || fence->TestFlag(16));
}

// 256 threads need four waves of 64, so the group has to meet at a real barrier. The fence splits
// the straight-line code: the move before it and the move after it end up in separate blocks.
TEST(IlSynchronisation, GroupBarrierGetsItsOwnBlock) {
  SyncTranslation f;
  ASSERT_EQ(f.Run("dcl_num_thread_per_group 256\nmov r0, r1\nfence_threads_lds\nmov r2, r0\n"), 0);
  f.ExpectValid();
  const std::string listing = f.Listing();
  EXPECT_NE(listing.find("SIMPLE:\n"
                         "  IrMovFloat r0:0.xyzw, r0:1.xyzw\n"
                         "BARRIER:\n"
                         "  IrFence r89:0.xyzw, r0:-32.xyzx, r14:0.xxxx, r90:0.xyzw\n"
                         "  IrProjection r90:0.xyzw, r89:0.xyzw\n"
                         "SIMPLE:\n"
                         "  IrMovFloat r0:2.xyzw, r0:0.xyzw\n"
                         "EXIT:\n"),
            std::string::npos)
      << listing;
  IRInst* fence = f.First(IrOp::IrFence);
  ASSERT_NE(fence, nullptr);
  // The link must hold both ways: the instruction names its block, and the block returns that same
  // instruction as its barrier.
  ASSERT_TRUE(fence->block && fence->block->IsSyncBarrier());
  EXPECT_EQ(static_cast<SyncBarrierBlock*>(fence->block)->GetBarrier(), fence);
  // A detached copy is recorded for the passes that place the barrier.
  ASSERT_NE(f.cfg->barrierInst, nullptr);
  EXPECT_NE(f.cfg->barrierInst, fence);
  EXPECT_EQ(f.cfg->barrierInst->Opcode(), IrOp::IrFence);
  EXPECT_EQ(f.cfg->barrierInst->block, nullptr);
  EXPECT_EQ(f.cfg->barrierBlockCount, 1);
}

TEST(IlSynchronisation, FenceOrdersOnlyUavsThatExist) {
  // A UAV table of two records: the fence reads the declared one and walks no further.
  SyncTranslation f;
  f.featureA = true;
  // Two slots allow ids 0 and 1, so the declared id 1 is the last record. The limit has to be set
  // before Run, which sets up the chip.
  f.uavSlots = 2;
  ASSERT_EQ(f.Run("dcl_raw_uav_id(1)\nfence_memory\n"), 0);
  f.ExpectValid();
  // Slot 1 appears as r96:1, once as a source and once as a projection. Slot 0 was never declared
  // and gets neither.
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrFence r89:0.xyzw, r80:0.xyzw, r96:1.xyzw\n"
            "  IrProjection r80:0.xyzw, r89:0.xyzw\n"
            "  IrProjection r96:1.xyzw, r89:0.xyzw\n"
            "EXIT:\n");
}

TEST(IlSynchronisation, GlobalWaveBarrierCountsThreads) {
  SyncTranslation f;
  f.ondrel = true;
  ASSERT_EQ(f.Run("dcl_gws_thread_count 3\nfence_gws\n"), 0);
  f.ExpectValid();
  const IRInst* gws = f.First(IrOp::GwsBarrier);
  ASSERT_NE(gws, nullptr);
  // The declared count is scaled by the wavefront size from the chip set-up: 3 * 64 = 192.
  EXPECT_EQ(gws->OpWord(kWordGwsValue), 3u * 64u);
}

TEST(IlSynchronisation, Semaphores) {
  SyncTranslation f;
  f.ondrel = true;
  ASSERT_EQ(f.Run("dcl_semaphore_id(1)_signed\ndcl_semaphore_id(2)\ninit_semaphore_id(1)_value(5)\n"
                  "semaphore_signal_id(2)\nsemaphore_wait_id(1)\n"),
            0);
  f.ExpectValid();
  EXPECT_EQ(f.Listing(),
            "ENTRY:\n"
            "SIMPLE:\n"
            "  GwsInit r121:0.xyzw\n"
            "  GwsSemaV r121:0.xyzw, r121:0.xyzw\n"
            "  GwsSemaP r121:0.xyzw, r121:0.xyzw\n"
            "EXIT:\n");
  // The listing prints only registers, which are r121:0 for both semaphores, so the id and the
  // initial value have to be read from the instruction's words.
  const IRInst* init = f.First(IrOp::GwsInit);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->OpWord(kWordGwsId), 1u);
  EXPECT_EQ(init->OpWord(kWordGwsValue), 5u);
  EXPECT_EQ(init->OpWord(kWordGwsFlags), 1u);
  EXPECT_EQ(f.First(IrOp::GwsSemaV)->OpWord(kWordGwsId), 2u);

  struct Case {
    const char* body;
    int32_t status;
  };
  // Declaring an id twice fails even when the signedness differs, and so does using an id that was
  // not declared. The last case is the counterpart of the third: id 0 is valid once declared, so
  // the earlier failure comes from the missing declaration and not from the number.
  for (const Case& k : {Case{"dcl_semaphore_id(1)\ndcl_semaphore_id(1)_signed\n", 1},
                        Case{"dcl_semaphore_id(1)\nsemaphore_signal_id(2)\n", 1},
                        Case{"semaphore_wait_id(0)\n", 1}, Case{"init_semaphore_id(3)_value(1)\n", 1},
                        Case{"dcl_semaphore_id(0)\nsemaphore_wait_id(0)\n", 0}}) {
    // A new fixture for each case keeps the declarations of one program from reaching the next.
    SyncTranslation g;
    g.ondrel = true;
    EXPECT_EQ(g.Run(k.body), k.status) << k.body;
  }
}

}  // namespace
}  // namespace orv::sc::testing
