// Dead-code removal over small linked graphs.
#include "sc/opt/remove_unused.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/ir_queries.h"
#include "sc/core/use_list.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(RemoveUnused, DeadChainGoesInOneRunAndCountsMatchLiveReaders) {
  OptFixture f;
  Block* b = f.OnlyBlock();
  IRInst* k = f.Const(1);
  IRInst* x = f.build.Create(IrOp::IrMovFloat, {k});
  IRInst* d1 = f.build.Create(IrOp::IrAddFloat, {x, k});
  IRInst* d2 = f.build.Create(IrOp::IrMulFloat, {d1, d1});
  f.build.Create(IrOp::IrMovFloat, {d2});
  IRInst* out = f.Keep(f.build.Create(IrOp::IrExportFloat, {x}));
  EXPECT_TRUE(RemoveUnusedInstructions(f.cfg, false));
  const std::string listing = f.Listing();
  EXPECT_EQ(b->CountRealInstructions(), 3) << listing;
  EXPECT_EQ(x->UseCount(f.cfg), 1);
  EXPECT_EQ(k->UseCount(f.cfg), 1);
  EXPECT_EQ(out->UseCount(f.cfg), 0);
  EXPECT_FALSE(d1->flags[0] & kInstInBlock);
  f.ExpectValid();
  // A second run finds nothing to change, and says so under the check flag.
  EXPECT_TRUE(RemoveUnusedInstructions(f.cfg, true));
  EXPECT_EQ(f.Listing(), listing);
  // The histogram counts the three removed instructions under the first run.
  EXPECT_EQ(f.cfg->removalRuns, 2u);
  EXPECT_EQ(f.cfg->removedByRun[0], 3);
  EXPECT_EQ(f.cfg->removedByRun[1], 0);
}

// A widely read source loses exactly the entries of its removed readers (two
// for a reader linking it twice); the entries of the readers that stay keep
// their order.
TEST(RemoveUnused, SharedSourceKeepsItsLiveReadersInOrder) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* k = f.Const(1);
  std::vector<IRInst*> kept;
  for (int i = 0; i < 12; ++i) {
    IRInst* add = f.build.Create(IrOp::IrAddFloat, {k, k});
    if (i % 3 == 0) {
      f.Keep(f.build.Create(IrOp::IrExportFloat, {add}));
      kept.push_back(add);
      kept.push_back(add);
    }
  }
  RemoveUnusedInstructions(f.cfg, false);
  ASSERT_NE(k->useList, nullptr);
  std::vector<IRInst*> readers;
  for (IRInst* user : UsersOf(k)) readers.push_back(user);
  EXPECT_EQ(readers, kept);
  EXPECT_EQ(k->UseCount(f.cfg), static_cast<int32_t>(kept.size()));
  f.ExpectValid();
}

TEST(RemoveUnused, RunsPastTheLastSlotShareIt) {
  OptFixture f;
  AddEdge(f.entry, f.exit);
  f.cfg->removalRuns = 40;
  f.build.SetInsertPoint(f.entry);
  f.build.Create(IrOp::IrMovFloat, {f.Const(1)});
  RemoveUnusedInstructions(f.cfg, false);
  EXPECT_EQ(f.cfg->removedByRun[CFG::kRemovalRunSlots - 1], 1);
  EXPECT_EQ(f.cfg->removalRuns, 41u);
}

TEST(RemoveUnused, RootWritingNoChannelKeepsItsSources) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* k = f.Const(2);
  IRInst* x = f.build.Create(IrOp::IrMovFloat, {k});
  IRInst* root = f.Keep(f.build.Create(IrOp::IrExportFloat, {x}));
  f.build.SetWriteMask(root, 0x01010101u);
  RemoveUnusedInstructions(f.cfg, false);
  // The root stays tracked, so what it links must stay too.
  EXPECT_TRUE(x->flags[0] & kInstInBlock);
  EXPECT_EQ(x->UseCount(f.cfg), 1);
  f.ExpectValid();
}

// Readers listed before their sources (as a loop's phi reads a later
// definition), ids shared by two listed instructions, and ids past the
// counter: the same instructions stay and the counts match their readers.
TEST(RemoveUnused, MarkingDoesNotDependOnListOrderOrIds) {
  for (int variant = 0; variant < 5; ++variant) {
    OptFixture f;
    Block* b = f.OnlyBlock();
    IRInst* k = f.Const(1);
    IRInst* x = f.build.Create(IrOp::IrMovFloat, {k});
    IRInst* y = f.build.Create(IrOp::IrAddFloat, {x, k});
    IRInst* z = f.build.Create(IrOp::IrMulFloat, {y, y});
    IRInst* dead = f.build.Create(IrOp::IrMovFloat, {z});
    IRInst* deadToo = f.build.Create(IrOp::IrAddFloat, {dead, x});
    IRInst* out = f.build.Create(IrOp::IrExportFloat, {z});
    // Variants 3 and 4: tracked outside the tracked set (a kill), so only
    // its place in the list keeps it.
    if (variant < 3) {
      f.Keep(out);
    } else {
      f.cfg->UntrackInstruction(out);
      out->flags[0] |= kInstTracked;
    }
    if (variant == 0) {
      // Every reader before its source.
      for (IRInst* i : {out, deadToo, dead, z, y, x}) {
        i->DListNode::Unlink();
        i->DListNode::InsertBefore(k);
      }
    } else if (variant == 1) {
      y->id = x->id;
      deadToo->id = z->id;
      out->DListNode::Unlink();
      out->DListNode::InsertBefore(k);
    } else if (variant == 2) {
      y->id = 1 << 30;
      z->id = -5;
    } else if (variant == 3) {
      // The kept export first, sharing its id with a later source.
      out->id = z->id;
      out->DListNode::Unlink();
      out->DListNode::InsertBefore(k);
    } else {
      out->id = 1 << 30;
    }
    RemoveUnusedInstructions(f.cfg, false);
    for (IRInst* i : {k, x, y, z, out}) EXPECT_TRUE(i->flags[0] & kInstInBlock) << variant;
    EXPECT_FALSE(dead->flags[0] & kInstInBlock) << variant;
    EXPECT_FALSE(deadToo->flags[0] & kInstInBlock) << variant;
    EXPECT_EQ(b->CountRealInstructions(), 5) << variant;
    EXPECT_EQ(k->UseCount(f.cfg), 2) << variant;
    EXPECT_EQ(x->UseCount(f.cfg), 1) << variant;
    EXPECT_EQ(y->UseCount(f.cfg), 2) << variant;
    EXPECT_EQ(z->UseCount(f.cfg), 1) << variant;
  }
}

TEST(RemoveUnused, BusyCountersDoNotOverflowTheBase) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* k = f.Const(3);
  IRInst* x = f.build.Create(IrOp::IrMovFloat, {k});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {x}));
  IRInst* dead = f.build.Create(IrOp::IrMovFloat, {k});
  // A counter far past five times the id counter, and an id counter whose
  // fivefold overflows 32 bits.
  dead->useCounter = std::numeric_limits<int32_t>::max() - 10;
  f.c->nextInstId = std::numeric_limits<int32_t>::max() / 4;
  RemoveUnusedInstructions(f.cfg, false);
  EXPECT_FALSE(dead->flags[0] & kInstInBlock);
  EXPECT_EQ(x->UseCount(f.cfg), 1);
  EXPECT_EQ(k->UseCount(f.cfg), 1);
  EXPECT_GE(f.cfg->useCountBase, 0);
}

// Nothing is tracked by hand here: the opcodes whose set-up marks them
// tracked (stores to UAVs, GDS and the LDS vector path, exports) stay with
// their sources; LDS element writes and scratch stores are plain values
// (the driver later makes every LDS access read the writes before it).
TEST(RemoveUnused, MemoryWritesMarkedAtSetUpStayWithoutReaders) {
  const struct {
    uint32_t opcode;
    bool twoSources;
    bool stays;
  } rows[] = {
      {IrOp::IrUavStore, true, true},    {IrOp::IrGDSWrite, false, true},   {IrOp::IrDSStore, false, true},
      {IrOp::IrExportFloat, false, true}, {IrOp::IrLDSWrite, true, false}, {IrOp::IrScratchStore, true, false},
  };
  for (const auto& r : rows) {
    OptFixture f;
    f.OnlyBlock();
    IRInst* x = f.build.Create(IrOp::IrMovFloat, {f.Const(1)});
    IRInst* write = r.twoSources ? f.build.Create(r.opcode, {x, x}) : f.build.Create(r.opcode, {x});
    RemoveUnusedInstructions(f.cfg, false);
    EXPECT_EQ((write->flags[0] & kInstInBlock) != 0, r.stays) << r.opcode;
    EXPECT_EQ((x->flags[0] & kInstInBlock) != 0, r.stays) << r.opcode;
    f.ExpectValid();
  }
}

// An atomic (result kind LDS 90 or GDS 91) read through projections; the
// second projection, when asked for, feeds an output.
struct Atomic : OptFixture {
  IRInst* atomic;
  explicit Atomic(uint32_t opcode, uint32_t kind, bool liveReader) {
    Block* b = Plain();
    AddEdge(entry, b);
    AddEdge(b, exit);
    build.SetInsertPoint(b);
    IRInst* k = Const(1);
    atomic = Keep(build.Create(opcode, {k, k}));
    build.SetResultLocation(atomic, 0, kind);
    build.Create(IrOp::IrProjection, {atomic});
    if (liveReader) Keep(build.Create(IrOp::IrExportFloat, {build.Create(IrOp::IrProjection, {atomic})}));
    RemoveUnusedInstructions(cfg, false);
    ExpectValid();
  }
};

TEST(RemoveUnused, AtomicLosesItsReturnOnlyWhenNoReaderSurvives) {
  const struct {
    uint32_t opcode, kind;
    bool liveReader;
    uint32_t expected;
  } rows[] = {
      {IrOp::IrLDSReadAdd, 90, false, IrOp::IrLDSAdd},
      {IrOp::IrGDSReadAdd, 91, false, IrOp::IrGDSAdd},
      {IrOp::IrGDSReadInc, 91, false, IrOp::IrGDSReadInc},
      // A dead reader goes, but a live one still takes the value.
      {IrOp::IrLDSReadAdd, 90, true, IrOp::IrLDSReadAdd},
  };
  for (const auto& r : rows) {
    Atomic f(r.opcode, r.kind, r.liveReader);
    EXPECT_EQ(f.atomic->Opcode(), r.expected) << r.opcode << " " << r.liveReader;
    EXPECT_TRUE(f.atomic->flags[0] & kInstInBlock);
  }
}

TEST(RemoveUnused, NonReturningFormsFollowTheTable) {
  const struct {
    uint32_t from, lds, gds;
  } rows[] = {
      {IrOp::IrLDSReadAdd, IrOp::IrLDSAdd, IrOp::IrLDSReadAdd},
      {IrOp::IrLDSReadXchg, IrOp::IrLDSWrite, IrOp::IrLDSReadXchg},
      {IrOp::IrLDSCmpXchg64, IrOp::IrLDSCmp64, IrOp::IrLDSCmpXchg64},
      {IrOp::IrGDSReadAdd, IrOp::IrGDSReadAdd, IrOp::IrGDSAdd},
      {IrOp::IrGDSReadXchg64, IrOp::IrGDSReadXchg64, IrOp::IrGDSWrite64},
      // No non-returning form: the opcode stays.
      {IrOp::IrGDSReadInc, IrOp::IrGDSReadInc, IrOp::IrGDSReadInc},
      {IrOp::IrGDSReadMskor, IrOp::IrGDSReadMskor, IrOp::IrGDSReadMskor},
      {IrOp::IrAddFloat, IrOp::IrAddFloat, IrOp::IrAddFloat},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(LdsNonReturningOpcode(r.from), r.lds) << r.from;
    EXPECT_EQ(GdsNonReturningOpcode(r.from), r.gds) << r.from;
  }
}

// A batch removing a chain, readers before or after their sources: the
// source that stays loses exactly the removed readers' entries (two for a
// reader linking it twice) and keeps the others in order.
TEST(RemovalBatch, StayingSourcesLoseExactlyTheRemovedReadersInEitherOrder) {
  for (const bool readersFirst : {false, true}) {
    SCOPED_TRACE(readersFirst ? "readers first" : "sources first");
    OptFixture f;
    f.OnlyBlock();
    IRInst* k = f.Const(1);
    IRInst* live0 = f.build.Create(IrOp::IrAddFloat, {k, f.Const(2)});
    std::vector<IRInst*> chain = {f.build.Create(IrOp::IrAddFloat, {k, k})};
    IRInst* live1 = f.build.Create(IrOp::IrMulFloat, {k, live0});
    chain.push_back(f.build.Create(IrOp::IrAddFloat, {chain.back(), k}));
    chain.push_back(f.build.Create(IrOp::IrMulFloat, {chain.back(), chain.back()}));
    f.Keep(f.build.Create(IrOp::IrExportFloat, {live1}));
    {
      RemovalBatch batch(f.cfg);
      if (readersFirst) std::reverse(chain.begin(), chain.end());
      for (IRInst* inst : chain) batch.Remove(inst, true);
    }
    ASSERT_NE(k->useList, nullptr);
    std::vector<IRInst*> readers;
    for (IRInst* user : UsersOf(k)) readers.push_back(user);
    EXPECT_EQ(readers, (std::vector<IRInst*>{live0, live1}));
    EXPECT_EQ(k->UseCount(f.cfg), 2);
    f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
