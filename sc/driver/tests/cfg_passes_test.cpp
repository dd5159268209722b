// Passes of the compile loop over hand-built graphs.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/regs/vreg.h"
#include "sc/driver/cfg_passes.h"
#include "sc/driver/tests/driver_fixture.h"
#include "sc/ilreader/tests/il_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// Builds small control-flow graphs by hand, runs one driver pass or helper on them and checks the
// blocks, edges and instruction words it leaves. CfgFixture supplies entry and exit; the tests add
// blocks and link them with AddEdge, where call order matters because it decides which predecessor
// or successor is number 0. Instructions come from an IrBuilder whose insert point is set, or
// cleared for a detached instruction, before Create. One barrier test starts from translated IL
// instead. Several tests finish with ValidateIR, so the pass must also leave a graph the validator
// accepts.
constexpr uint32_t kKindSpecial = 7;   // ES

// A plain block hands its depth on unchanged and an IfHeader hands on one less. So the entry and
// the first header both have 4, and four headers bring the block behind them to 4 - 4 = 0.
TEST(BlockDepths, NestedIfsCountDownAndNestingAddsTwo) {
  CfgFixture f;
  std::vector<Block*> chain = {f.entry};
  for (int k = 0; k < 4; ++k) chain.push_back(f.Linked<IfHeader>(false));
  chain.push_back(f.Plain());
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) AddEdge(chain[k], chain[k + 1]);
  Block* deeper = f.Plain();
  deeper->nestingLevel = 1;
  AddEdge(chain.back(), deeper);
  AddEdge(deeper, f.exit);
  ComputeBlockDepths(f.cfg);
  std::vector<int32_t> depths;
  for (Block* b : chain) depths.push_back(b->depth);
  EXPECT_EQ(depths, (std::vector<int32_t>{4, 4, 3, 2, 1, 0}));
  // The then-block is at depth 0, one level deeper gives 2.
  EXPECT_EQ(deeper->depth, 2);
}

// Starting from 4 and adding two per level, block k would get 4 + 2k: 6 for the first, but 34 for
// the fifteenth without a cap.
TEST(BlockDepths, NeverAbove24) {
  CfgFixture f;
  Block* prev = f.entry;
  std::vector<Block*> blocks;
  for (int k = 1; k <= 15; ++k) {
    Block* b = f.Plain();
    b->nestingLevel = k;
    AddEdge(prev, b);
    blocks.push_back(b);
    prev = b;
  }
  AddEdge(prev, f.exit);
  ComputeBlockDepths(f.cfg);
  EXPECT_EQ(blocks[0]->depth, 6);
  for (Block* b : blocks) EXPECT_LE(b->depth, kMaxBlockDepth);
  EXPECT_EQ(blocks.back()->depth, kMaxBlockDepth);
}

TEST(BlockDepths, ZeroDepthLaddersAndCyclesStayBounded) {
  CfgFixture f;
  // Four headers bring the depth to 0; below them a ladder of diamonds,
  // closed into a cycle at the end.
  Block* prev = f.entry;
  for (int k = 0; k < 4; ++k) {
    Block* h = f.Linked<IfHeader>(false);
    AddEdge(prev, h);
    prev = h;
  }
  // A fifth header, itself at depth 0, would pass on -1 if the depth had no floor.
  Block* top = f.Linked<IfHeader>(false);
  AddEdge(prev, top);
  Block* a = top;
  std::vector<Block*> ladder;
  // 64 diamonds in a row make 2^64 paths from top to the last join, so a walk that follows every
  // path would not finish.
  for (int k = 0; k < 64; ++k) {
    Block* l = f.Plain();
    Block* r = f.Plain();
    Block* join = f.Plain();
    AddEdge(a, l);
    AddEdge(a, r);
    AddEdge(l, join);
    AddEdge(r, join);
    ladder.push_back(join);
    a = join;
  }
  AddEdge(a, top);
  AddEdge(a, f.exit);
  ComputeBlockDepths(f.cfg);
  for (Block* b : ladder) EXPECT_EQ(b->depth, 0);
}

// Depths are set by hand, so no edges are needed. Equal depths come out in reverse block order: b3
// before b1 at 4, exit before entry at 0.
TEST(BlockDepths, DepthOrderDeepestFirstLastFirst) {
  CfgFixture f;
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  Block* b3 = f.Plain();
  b1->depth = 4;
  b2->depth = 6;
  b3->depth = 4;
  f.entry->depth = 0;
  f.exit->depth = 0;
  ASSERT_EQ(DepthOrder(f.cfg), 5);
  // The array is filled from slot 1, so five blocks occupy slots 1 to 5.
  Block** order = f.cfg->depthOrder;
  EXPECT_EQ(order[1], b2);
  EXPECT_EQ(order[2], b3);
  EXPECT_EQ(order[3], b1);
  EXPECT_EQ(order[4], f.exit);
  EXPECT_EQ(order[5], f.entry);
}

// Makes an instruction outside any block, sets its flag bit 0 and records it as the graph's
// barrier. Tests that expect no placement check that PlaceSyncBarrier clears the bit.
IRInst* Barrier(CfgFixture& f) {
  IrBuilder build(f.c);
  build.ClearInsertPoint();
  IRInst* barrier = build.Create(IrOp::IrMovFloat);
  barrier->flags[0] |= 1u;
  f.cfg->barrierInst = barrier;
  return barrier;
}

// Going back from the exit, the existing barrier block comes before the marked one, so no further
// block is added.
TEST(SyncBarrier, StopsAtAnEarlierBarrierBlock) {
  CfgFixture f;
  IRInst* barrier = Barrier(f);
  Block* marked = f.Plain();
  marked->flags |= kBlockNeedsBarrier;
  Block* earlier = f.Linked<SyncBarrierBlock>(nullptr);
  AddEdge(f.entry, marked);
  AddEdge(marked, earlier);
  AddEdge(earlier, f.exit);
  const uint32_t blocks = f.cfg->NumBlocks();
  PlaceSyncBarrier(f.cfg);
  EXPECT_EQ(f.cfg->NumBlocks(), blocks);
  EXPECT_EQ(barrier->flags[0] & 1u, 0u);
}

TEST(SyncBarrier, BackwardWalkEndsOnACycle) {
  CfgFixture f;
  IRInst* barrier = Barrier(f);
  Block* a = f.Plain();
  Block* b = f.Plain();
  // First predecessors run in a circle: b <- a <- b.
  AddEdge(b, a);
  AddEdge(a, b);
  AddEdge(b, f.exit);
  // Added last, so the entry is only a's second predecessor; following first predecessors from the
  // exit gives b, a, b and never reaches it.
  AddEdge(f.entry, a);
  PlaceSyncBarrier(f.cfg);
  EXPECT_EQ(barrier->flags[0] & 1u, 0u);
}

TEST(SyncBarrier, InsertedAfterTheLastMarkedBlock) {
  CfgFixture f;
  Barrier(f);
  Block* marked = f.Plain();
  marked->flags |= kBlockNeedsBarrier;
  Block* after = f.Plain();
  AddEdge(f.entry, marked);
  AddEdge(marked, after);
  AddEdge(after, f.exit);
  PlaceSyncBarrier(f.cfg);
  // The new block has to appear both in the block list and in the edges, taking over slot 0 on
  // either side of the former marked-to-after edge.
  Block* inserted = f.cfg->NextBlock(marked);
  ASSERT_NE(inserted, after);
  EXPECT_TRUE(inserted->IsSyncBarrier());
  EXPECT_EQ(marked->Successor(0), inserted);
  EXPECT_EQ(inserted->Successor(0), after);
  EXPECT_EQ(after->Predecessor(0), inserted);
  EXPECT_TRUE(ValidateIR(*f.cfg).Ok()) << ValidateIR(*f.cfg).Text();
}

// The group barrier of a `fence` in a group of four waves: the translation
// records it, and a later block that needs the barrier gets a copy while the
// fence's own barrier block keeps its fence.
TEST(SyncBarrier, TranslatedFenceIsPlacedAfterAMarkedBlock) {
  IlTranslateFixture f;
  f.chipSetup = [](HwLimits& chip) {
    auto& t = static_cast<TestChip&>(chip);
    t.config.wavefrontSize = 64;
    t.config.threadIndexRegister = 0;
  };
  ASSERT_EQ(f.Translate("dcl_num_thread_per_group 256\nfence_threads_lds\nmov r0, r1\n", "il_cs_2_0"), 0);
  Block* last = f.cfg->exit->Predecessor(0);
  Block* own = last->Predecessor(0);
  ASSERT_TRUE(own && own->IsSyncBarrier());
  IRInst* fence = static_cast<SyncBarrierBlock*>(own)->GetBarrier();
  // The mark sits behind the fence, so a backward search meets it before own; a mark in front of
  // own would already be covered by that barrier.
  last->flags |= kBlockNeedsBarrier;
  PlaceSyncBarrier(f.cfg);
  Block* placed = f.cfg->NextBlock(last);
  ASSERT_TRUE(placed && placed->IsSyncBarrier());
  IRInst* copy = static_cast<SyncBarrierBlock*>(placed)->GetBarrier();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Opcode(), IrOp::IrFence);
  EXPECT_NE(fence->flags[0] & 1u, 0u);
  EXPECT_TRUE(ValidateIR(*f.cfg).Ok()) << ValidateIR(*f.cfg).Text();
}

// The expected words fit a count less one: position and kKindSpecial together are two exports,
// giving 1, and three colours give 2.
TEST(AllocationInstructions, CountPositionAndOtherExports) {
  CfgFixture f;
  AddEdge(f.entry, f.exit);
  for (uint32_t kind : {kKindPosition, kKindSpecial}) MakeExport(f.cfg, kind, 0, kMaskAll);
  for (int32_t n = 0; n < 3; ++n) MakeExport(f.cfg, kKindColour, n, kMaskAll);
  CreateAllocationInstructions(f.cfg);
  IRInst* colour = f.cfg->special[35];
  IRInst* position = f.cfg->special[36];
  ASSERT_TRUE(colour && position);
  EXPECT_EQ(position->OpWord(9), 1u);
  EXPECT_EQ(colour->OpWord(9), 2u);
  EXPECT_EQ(f.exit->FirstInst(), position);
  EXPECT_EQ(f.exit->NextInst(position), colour);
  EXPECT_TRUE(ValidateIR(*f.cfg).Ok()) << ValidateIR(*f.cfg).Text();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Only exports that write w are traced. alpha leads through mul to texA, whose opcode is recorded
// on the chip, while rgb must not lead to texB.
TEST(AlphaTrace, RecordsTexturesFeedingColourAlphaOnly) {
  CfgFixture f;
  AddEdge(f.entry, f.exit);
  SCCompileOutput out{};
  SCHandle handle{};
  for (SCCompileOutput*& slot : handle.outputSlots) slot = &out;
  f.c->handle = &handle;
  f.cfg->stage = 1;
  IrBuilder build(f.c);
  build.SetInsertPoint(f.exit);
  IRInst* texA = build.Create(IrOp::IrFetchTextureMap);
  IRInst* texB = build.Create(IrOp::IrFetchShadowMap);
  IRInst* mul = build.Create(IrOp::IrMulFloat, {texA, texA});
  IRInst* alpha = build.Create(IrOp::IrExportFloat, {mul});
  build.SetResultLocation(alpha, 0, kKindColour);
  build.SetWriteMask(alpha, kMaskAll);
  // Another colour export reads texB but leaves w unwritten.
  IRInst* rgb = build.Create(IrOp::IrExportFloat, {texB});
  build.SetResultLocation(rgb, 1, kKindColour);
  build.SetWriteMask(rgb, 0x01000000);
  // A mark left by an earlier pass must not read as already traced.
  texA->visitMark = f.cfg->visitEpoch - 1;
  // A mark above the current epoch must count as unvisited too; a greater-or-equal test would stop
  // at mul and miss texA.
  mul->visitMark = f.cfg->visitEpoch + 1000;
  const int32_t epoch = f.cfg->visitEpoch;
  TraceAlphaSources(f.cfg);
  EXPECT_TRUE(f.c->chip->IsOpcodeUsed(IrOp::IrFetchTextureMap));
  EXPECT_FALSE(f.c->chip->IsOpcodeUsed(IrOp::IrFetchShadowMap));
  EXPECT_EQ(f.cfg->visitEpoch, epoch + 15);
  // handle is a local destroyed before the fixture, so the compiler must not keep pointing at it.
  f.c->handle = nullptr;
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

constexpr uint32_t kKindPrim = 17;   // PRIM
constexpr uint32_t kKindQuad = 18;   // QUAD

// The later PRIM reads move up behind the first, ahead of the QUAD read, and each of the two
// groups gains one projection: 4 + 2 = 6 instructions.
TEST(SpecialInputReads, SameInputAndSwizzleShareTheFirstFetch) {
  CfgFixture f;
  Block* body = f.Plain();
  AddEdge(f.entry, body);
  AddEdge(body, f.exit);
  IrBuilder build(f.c);
  build.SetInsertPoint(body);
  auto read = [&](uint32_t kind, uint32_t swizzle, int32_t temp) {
    VRegInfo* input = VregFindOrCreate(f.c, kind, 0, 0);
    VRegInfo* result = VregFindOrCreate(f.c, 0, temp, 0);
    IRInst* inst = build.Create(IrOp::IrFetchVertex, result, kMaskAll, {{input, swizzle}});
    result->AddDef(inst, f.c);
    return inst;
  };
  IRInst* first = read(kKindPrim, kIdentitySwizzle, 1);
  IRInst* other = read(kKindQuad, kIdentitySwizzle, 2);
  IRInst* second = read(kKindPrim, kIdentitySwizzle, 3);
  IRInst* third = read(kKindPrim, kIdentitySwizzle, 4);
  GroupSpecialInputReads(f.cfg);
  std::vector<IRInst*> order;
  for (IRInst* inst = body->FirstInst(); inst; inst = body->NextInst(inst)) order.push_back(inst);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], first);
  EXPECT_EQ(order[1]->Opcode(), IrOp::IrProjection);
  EXPECT_EQ(order[2], second);
  EXPECT_EQ(order[3], third);
  EXPECT_EQ(order[4], other);
  EXPECT_EQ(order[5]->Opcode(), IrOp::IrProjection);
  EXPECT_EQ(first->OpWord(10), 4u);
  EXPECT_EQ(other->OpWord(10), 0u);
  // The projection takes over temp 1, the first fetch's old result, while the fetch now writes a
  // register of kind 37 that second reads as its last source.
  EXPECT_EQ(order[1]->GetOperandReg(0), VregFindOrCreate(f.c, 0, 1, 0));
  EXPECT_EQ(first->GetOperandReg(0)->kind, 37u);
  EXPECT_EQ(second->GetOperandReg(static_cast<uint32_t>(second->sourceCount))->kind, 37u);
  EXPECT_TRUE(ValidateIR(*f.cfg).Ok()) << ValidateIR(*f.cfg).Text();
}

TEST(InputChannelSets, CollectWrittenChannelsInOrder) {
  CfgFixture f;
  IrBuilder build(f.c);
  build.ClearInsertPoint();
  IRInst* inst = build.Create(IrOp::IrLoadInterp);
  // A nonzero mask byte turns its channel off, with x in the lowest byte.
  build.SetWriteMask(inst, 0x01000100);  // x and z
  inst->OpWord(kWordFormat) = 27;
  InputChannelSet set(inst);
  const uint32_t values[4] = {10, 11, 12, 13};
  // Values of written channels are packed without gaps, so z's 12 lands in slot 1.
  set.Collect(values);
  EXPECT_EQ(set.cls, 3);
  EXPECT_EQ(set.count, 2);
  EXPECT_EQ(set.values[0], 10u);
  EXPECT_EQ(set.values[1], 12u);
}

TEST(MemoryAddresses, UavAndLdsAddressesTakeTheSimplerDefinition) {
  CfgFixture f;
  Block* body = f.Plain();
  AddEdge(f.entry, body);
  AddEdge(body, f.exit);
  IrBuilder build(f.c);
  build.SetInsertPoint(body);
  IRInst* address = build.Create(IrOp::IrMovFloat);
  IRInst* simpler = build.Create(IrOp::IrMovFloat);
  IRInst* load = build.Create(IrOp::IrUavLoad, {address, address});
  IRInst* lds = build.Create(IrOp::IrLDSRead, {address});
  // Static because the lambda is converted to a plain function pointer and so cannot capture
  // anything.
  static IRInst* answer;
  answer = simpler;
  SimplifyMemoryAddresses(f.cfg, +[](CFG*, IRInst*, uint32_t, uint32_t channels, bool) {
    return channels ? answer : nullptr;
  });
  // Both load sources start as the same instruction, which shows that the replacement goes by
  // operand slot: source 2 changes, source 1 stays.
  EXPECT_EQ(load->GetSourceInst(2), simpler);
  EXPECT_EQ(load->GetSourceInst(1), address);
  EXPECT_EQ(lds->GetSourceInst(1), simpler);
}

TEST(ForwardInterpolantsPass, UsersOfAScaledInterpolantReadTheInterpolant) {
  CfgFixture f;
  f.cfg->stage = 1;
  f.cfg->flags[0] |= kCfgUseLists;
  Block* body = f.Plain();
  AddEdge(f.entry, body);
  AddEdge(body, f.exit);
  IrBuilder build(f.c);
  build.SetInsertPoint(body);
  IRInst* interp = build.Create(IrOp::IrLoadInterp);
  IRInst* constant = build.Create(IrOp::IrLoadConst);
  IRInst* mul = build.Create(IrOp::IrMulFloat, {interp, constant});
  // Reads mul twice, so the pass has to redirect both source slots and not stop at the first use.
  IRInst* user = build.Create(IrOp::IrAddFloat, {mul, mul});
  ForwardInterpolants(f.cfg);
  EXPECT_EQ(user->GetSourceInst(1), interp);
  EXPECT_EQ(user->GetSourceInst(2), interp);
}

}  // namespace
}  // namespace orv::sc::testing
