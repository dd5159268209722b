/*
 * Hand-built control-flow graphs check which instructions and blocks a marking walk reaches from
 * its roots. Each test wires blocks, construct links and dominators itself, runs the walk, then
 * reads flag bits back. MarkRequiredInstructions finds its roots in the CFG, from tracked
 * instructions and the pending list, while PropagateMark starts from stacks the caller has seeded.
 * The instructions expected to stay clear matter as much as the marked ones, since they show where
 * the walk stops. Two tests link instructions into a cycle, where returning at all is part of the
 * result.
 */
#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/channels/tests/channel_fixture.h"

namespace orv::sc::testing {
namespace {

// A bit number, as TestFlag and SetFlag take it. The block constant below is a mask to be and-ed
// with the block's flags, so the two are not interchangeable.
constexpr uint32_t kRequired = 13;
constexpr uint32_t kBlockRequired = 0x10000;

struct MarkFixture : ChannelFixture {
  // An exported position reading `value`, tracked as a root.
  IRInst* Output(Block* b, IRInst* value) {
    IRInst* out = Emit(b, IrOp::IrMovFloat, 0, kWriteAll, {{value, kIdentitySwizzle}});
    // The kind is what makes this a root: a tracked move of kind 0 stays unmarked in the
    // pending-list test below.
    out->ops[0].kind = kKindEP;
    cfg->TrackInstruction(out);
    return out;
  }
  IRInst* Add(Block* b, int32_t reg, IRInst* x, IRInst* y) {
    return Emit(b, IrOp::IrAddFloat, reg, kWriteAll, {{x, kIdentitySwizzle}, {y, kIdentitySwizzle}});
  }
};

TEST(MarkRequiredInstructions, OutputInsideIfMarksConditionAndItsSources) {
  MarkFixture f;
  IRInst* a = f.Input(f.entry, 1);
  IRInst* b = f.Input(f.entry, 2);
  IRInst* cond = f.Add(f.entry, 3, a, a);
  // Shares its source b with `value`. Marks run from a user to its sources, so b becomes required
  // through `value` without pulling in this other user of b.
  IRInst* unrelated = f.Add(f.entry, 4, b, b);
  auto* header = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  header->condition = cond;
  Block* then = header->thenBlock;
  header->idom = f.entry;
  then->idom = header;
  header->footer->idom = header;
  // The exit hangs below the footer, not below the then block, because it is reached whichever way
  // the if goes.
  f.exit->idom = header->footer;
  IRInst* value = f.Add(then, 5, b, b);
  IRInst* out = f.Output(then, value);
  MarkRequiredInstructions(f.cfg);
  for (IRInst* inst : {out, value, b, cond, a}) EXPECT_TRUE(inst->TestFlag(kRequired)) << inst->id;
  EXPECT_FALSE(unrelated->TestFlag(kRequired));
  EXPECT_TRUE(then->flags & kBlockRequired);
  // Needing the header's condition does not make the header itself a required block; the flag
  // lands on the block that holds the output.
  EXPECT_FALSE(header->flags & kBlockRequired);
  EXPECT_EQ(f.Validate(), "");
}

TEST(MarkRequiredInstructions, OutputInLoopLeftByBreakMarksBreakConditions) {
  MarkFixture f;
  IRInst* a = f.Input(f.entry, 1);
  IRInst* start = f.Add(f.entry, 2, a, a);
  // No data path leads here from the output, which reads just `a`. It can be marked only because
  // it decides whether the loop is left, and the same holds for `start`.
  IRInst* breakCond = f.Add(f.entry, 3, a, a);
  auto* loop = f.Linked<LoopHeader>();
  loop->loopStart = start;
  loop->idom = f.entry;
  Block* body = f.Plain();
  body->idom = loop;
  auto* guard = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  guard->condition = breakCond;
  guard->idom = body;
  auto* brk = NewBlock<BreakBlock>(f.c, nullptr, 0);
  f.cfg->InsertBlockBefore(f.exit, brk);
  brk->idom = guard;
  // The edge below dereferences the post-loop footer, so a missing one must end the test here.
  ASSERT_NE(loop->postFooter, nullptr);
  AddEdge(brk, loop->postFooter);
  IRInst* out = f.Output(body, a);
  MarkRequiredInstructions(f.cfg);
  for (IRInst* inst : {out, a, start, breakCond}) EXPECT_TRUE(inst->TestFlag(kRequired)) << inst->id;
  EXPECT_TRUE(brk->flags & kBlockRequired);
  EXPECT_TRUE(body->flags & kBlockRequired);
}

TEST(MarkRequiredInstructions, PendingListReachedButNotMarkedAndExitChainStops) {
  MarkFixture f;
  IRInst* a = f.Input(f.entry, 1);
  IRInst* fed = f.Add(f.entry, 2, a, a);
  Block* onChain = f.Plain();
  onChain->flags |= 0x40;
  IRInst* pending = f.Add(onChain, 3, fed, fed);
  // Puts it on the pending list instead of tracking it. Its sources are then needed, fed and
  // through it a, while the instruction itself stays unmarked.
  f.cfg->AddToInstVector(pending);
  // Not a root: an export of a kind the next stage does not read.
  IRInst* other = f.Emit(onChain, IrOp::IrMovFloat, 0, kWriteAll, {{a, kIdentitySwizzle}});
  other->ops[0].kind = 0;
  f.cfg->TrackInstruction(other);
  MarkRequiredInstructions(f.cfg);
  EXPECT_TRUE(fed->TestFlag(kRequired));
  EXPECT_TRUE(a->TestFlag(kRequired));
  EXPECT_FALSE(pending->TestFlag(kRequired));
  EXPECT_FALSE(other->TestFlag(kRequired));
  // Neither instruction of this block was marked, so the block gets no flag either.
  EXPECT_FALSE(onChain->flags & kBlockRequired);
}

// With the scheduler's flags (whole quad: bit 12, block flag 0x8000): a value
// computed in a subroutine depends on the if around its call, and a
// whole-quad block ends the control walk.
TEST(PropagateMark, SubroutineStepsOutToTheIfAroundItsCall) {
  constexpr uint32_t kBit = 12, kBlockFlag = 0x8000;
  MarkFixture f;
  IRInst* a = f.Input(f.entry, 1);
  IRInst* cond = f.Add(f.entry, 2, a, a);
  auto* header = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  header->condition = cond;
  header->idom = f.entry;
  auto* call = f.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
  call->idom = header;
  auto* sub = f.Linked<SubrEntryBlock>(1);
  Block* inside = f.Plain();
  // The call and the subroutine entry name each other. `inside` has sub as its dominator, not the
  // if header, so the way from `value` to cond leads through the subroutine's call site.
  call->callee = sub;
  sub->AddCallSite(call);
  inside->subroutineEntry = sub;
  inside->idom = sub;
  IRInst* value = f.Add(inside, 3, a, a);
  Block* quad = NewBlock<AnyBlock>(f.c);
  f.cfg->InsertBlockBefore(f.exit, quad);
  IRInst* other = f.Add(quad, 4, a, a);
  for (IRInst* root : {value, other}) {
    MarkStacks stacks;
    // PropagateMark expects a root whose bit is already set by the caller. Each root gets fresh
    // stacks, and both must be drained on return.
    root->SetFlag(kBit);
    stacks.insts.push_back(root);
    PropagateMark(f.cfg, &stacks, kBit, kBlockFlag);
    EXPECT_TRUE(stacks.insts.empty() && stacks.blocks.empty());
  }
  for (IRInst* inst : {value, a, cond}) EXPECT_TRUE(inst->TestFlag(kBit)) << inst->id;
  EXPECT_TRUE(call->flags & kBlockFlag);
  EXPECT_TRUE(inside->flags & kBlockFlag);
  EXPECT_FALSE(quad->flags & kBlockFlag);
  // The walk sets the bit it was given, 12, and leaves bit 13 of the required pass alone.
  EXPECT_FALSE(value->TestFlag(kRequired));
}

// Links of a memory-export chain may loop; the walk ends all the same.
TEST(MarkRequiredInstructions, CyclicMemoryExportChainEnds) {
  MarkFixture f;
  IRInst* a = f.Input(f.entry, 1);
  IRInst* e1 = f.Emit(f.entry, IrOp::IrExportRing, 0, kWriteAll, {{a, kIdentitySwizzle}});
  IRInst* e2 = f.Emit(f.entry, IrOp::IrExportRing, 0, kWriteAll, {{a, kIdentitySwizzle}});
  for (IRInst* e : {e1, e2}) {
    e->ops[0].kind = 49;
    e->OpWord(9) = 0;  // channel x exports a plain component
  }
  // The chain link sits one past the ordinary sources: with one source, max(1, 1) + 1 = 2. The max
  // keeps the link at index 2 even if no source were counted. sourceCount is raised with it so
  // that the link lies within the counted sources.
  const uint32_t extra1 = static_cast<uint32_t>(std::max(e1->NumSources(), 1)) + 1;
  const uint32_t extra2 = static_cast<uint32_t>(std::max(e2->NumSources(), 1)) + 1;
  e1->SetSource(extra1, e2, false, f.c);
  e1->sourceCount = static_cast<int32_t>(extra1);
  e2->SetSource(extra2, e1, false, f.c);
  e2->sourceCount = static_cast<int32_t>(extra2);
  // Only e1 is a root; e2 is reached over the link and leads back to e1.
  f.cfg->TrackInstruction(e1);
  MarkRequiredInstructions(f.cfg);
  EXPECT_TRUE(a->TestFlag(kRequired));
}

// A fence of a local vertex shader keeps the data of the LDS writes behind
// it; a chain of writes that loops ends all the same.
TEST(MarkRequiredInstructions, LdsWriteChainBehindFenceIsMarkedAndEnds) {
  MarkFixture f;
  f.chip->vsLocal = true;
  IRInst* addr = f.Input(f.entry, 1);
  IRInst* data = f.Input(f.entry, 2);
  IRInst* w1 = f.Emit(f.entry, IrOp::IrLDSWrite, 0, kWriteAll, {{addr, kIdentitySwizzle}, {data, kIdentitySwizzle}});
  IRInst* w2 = f.Emit(f.entry, IrOp::IrLDSWrite, 0, kWriteAll, {{addr, kIdentitySwizzle}, {data, kIdentitySwizzle}});
  // Links w1 to w2 and then w2 to w1, closing the cycle. With two ordinary sources the link takes
  // index max(2, 2) + 1 = 3.
  for (auto [from, to] : {std::pair{w1, w2}, {w2, w1}}) {
    const uint32_t extra = static_cast<uint32_t>(std::max(from->NumSources(), 2)) + 1;
    from->SetSource(extra, to, false, f.c);
    from->sourceCount = static_cast<int32_t>(extra);
  }
  IRInst* fence = f.Emit(f.entry, IrOp::IrFence, 0, kWriteAll, {{w1, kIdentitySwizzle}});
  fence->OpWord(10) = 1;
  f.cfg->TrackInstruction(fence);
  MarkRequiredInstructions(f.cfg);
  EXPECT_TRUE(data->TestFlag(kRequired));
  // Address and data are sources of the same writes, so this shows that the walk picks the data
  // operand instead of following every source.
  EXPECT_FALSE(addr->TestFlag(kRequired));
  EXPECT_FALSE(fence->TestFlag(kRequired));
}

}  // namespace
}  // namespace orv::sc::testing
