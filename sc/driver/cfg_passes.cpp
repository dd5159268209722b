/*
 * Prepares a built graph for scheduling-like work on whole blocks: it ties exports to allocation
 * instructions, places a sync barrier and ranks blocks by depth. The allocation step first runs
 * the chip's input passes for the stage, then edits the exit block. The barrier step marks
 * enclosing if headers and then searches backwards from the exit. ComputeBlockDepths must run
 * before DepthOrder, which only sorts by the depth stored in each block.
 */
#include "sc/driver/cfg_passes.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"
#include "sc/driver/inst_tests.h"

namespace orv::sc {

namespace {

using driver::IsExportOp;
using driver::IsLive;

// Slots of cfg->special under which the two allocation instructions are recorded.
constexpr uint32_t kSpecialColourAlloc = 35;
constexpr uint32_t kSpecialPositionAlloc = 36;
constexpr uint32_t kKindColourAlloc = 50;    // IC_RSC
constexpr uint32_t kKindPositionAlloc = 51;  // P_RSC
constexpr uint32_t kCfgAllocationsMade = 11;


}  // namespace

// In stage 0 loads are placed before pass B runs. Stages other than 0, 1 and 5 need nothing here.
void RunStageInputPasses(CFG* cfg) {
  HwLimits* chip = cfg->compiler->chip;
  switch (cfg->stage) {
    case 0:
      chip->PlaceLoads(cfg);
      chip->RunCfgPassB(cfg);
      break;
    case 1: chip->RunCfgPassA(cfg); break;
    case 5: chip->RunCfgPassB(cfg); break;
    default: break;
  }
}

// Creates two allocation instructions and appends one of them as an extra source to each live
// export in the exit block. That makes every such export depend on its allocation, which must
// therefore stay ahead of it.
void CreateAllocationInstructions(CFG* cfg) {
  Compiler* c = cfg->compiler;
  RunStageInputPasses(cfg);
  IrBuilder build(c);
  build.ClearInsertPoint();
  IRInst* a1 = build.Create(cfg->stage == 1 ? IrOp::IrAllocColor : IrOp::IrAllocInterp);
  build.SetResultLocation(a1, 0, kKindColourAlloc);
  cfg->special[kSpecialColourAlloc] = a1;
  IRInst* a2 = build.Create(IrOp::IrAllocPos);
  build.SetResultLocation(a2, 0, kKindPositionAlloc);
  cfg->special[kSpecialPositionAlloc] = a2;
  // The instructions were created without an insert point and are placed by hand: after the phis
  // come a2, then a1, then the block's former contents.
  cfg->exit->InsertAfterPhis(a2);
  cfg->exit->InsertAfter(a2, a1);

  int32_t positions = 0;
  int32_t others = 0;
  for (IRInst* inst = cfg->exit->FirstInst(); inst; inst = cfg->exit->NextInst(inst)) {
    if (!IsLive(inst) || !IsExportOp(inst)) continue;
    if (RegKindIsSpecialExport(inst->ops[0].kind)) {
      inst->AppendSourceCopy(a2, c);
      ++positions;
    } else {
      inst->AppendSourceCopy(a1, c);
      ++others;
    }
  }
  // The word holds the count minus one, clamped so that no exports gives 0 and not a wrapped
  // value. One position export and three others give 0 and 2; zero and one exports look the same.
  a2->OpWord(9) = static_cast<uint32_t>(std::max(positions - 1, 0));
  a1->OpWord(9) = static_cast<uint32_t>(std::max(others - 1, 0));
  cfg->SetFlag(kCfgAllocationsMade);
  c->chip->FinishGeometryShader(cfg, c);
}

// Puts a copy of the barrier on the edge after the last place that needs it, found by walking back
// from the exit. Marks inside an if are first carried out to its headers, so the barrier lands
// behind the whole construct and not in one branch.
void PlaceSyncBarrier(CFG* cfg) {
  IRInst* barrier = cfg->barrierInst;
  if (!barrier || !cfg->exit) return;
  // Every walk below is bounded by the block count: a damaged graph ends it.
  const uint32_t limit = cfg->NumBlocks() + 1;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!(b->flags & kBlockNeedsBarrier)) continue;
    Block* h = b->EnclosingConstructHeader();
    for (uint32_t steps = 0; h && steps < limit; ++steps) {
      if (h->IsIfHeader()) {
        // A marked header ends the walk: its own outer headers are handled when the list reaches
        // it or were marked by an earlier walk.
        if (h->flags & kBlockNeedsBarrier) break;
        h->flags |= kBlockNeedsBarrier;
      }
      h = h->EnclosingConstructHeader();
    }
  }
  Block* found = nullptr;
  Block* b = cfg->exit->Predecessor(0);
  for (uint32_t steps = 0; b && steps < limit; ++steps) {
    // A barrier block already on the path covers what lies before it, so the search ends with
    // nothing found.
    if (b->IsSyncBarrier()) break;
    if (b->flags & kBlockNeedsBarrier) {
      found = b;
      break;
    }
    // Loops and ifs are stepped over from footer to header without visiting their bodies. A marked
    // header makes the footer the place found.
    if (b->IsPostLoopFooter()) {
      LoopHeader* header = static_cast<PostLoopFooter*>(b)->header;
      if (header && (header->flags & kBlockNeedsBarrier)) {
        found = b;
        break;
      }
      b = header ? header->FirstSimpleOrEntryPredecessor() : nullptr;
    } else if (b->IsIfFooter()) {
      IfHeader* header = static_cast<IfFooter*>(b)->header;
      if (header && (header->flags & kBlockNeedsBarrier)) {
        found = b;
        break;
      }
      b = header ? header->Predecessor(0) : nullptr;
    } else {
      b = b->Predecessor(0);
    }
  }
  if (found) {
    Block* next = cfg->NextBlock(found);
    // Insertion needs the next block in the list to be a real successor of the found one;
    // otherwise no block is added.
    if (next && found->SuccessorIndex(next) >= 0) {
      Compiler* c = cfg->compiler;
      auto* middle = NewBlock<SyncBarrierBlock>(c, CloneDetached(*barrier, c, false));
      middle->cfg = cfg;
      middle->nestingLevel = found->nestingLevel;
      cfg->InsertBlockAfter(found, middle);
      found->InsertOnEdge(next, middle);
    }
  }
  // Cleared on the original whether or not a copy was placed.
  barrier->flags[0] &= ~1u;
}

// Spreads depths breadth first from the entry. Zero doubles as "not set", so the first nonzero
// depth a block gets is final, and blocks never reached keep 0.
void ComputeBlockDepths(CFG* cfg) {
  if (!cfg->entry) return;
  int32_t maxId = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    b->depth = 0;
    maxId = std::max(maxId, b->id);
  }
  // A block is queued when first reached and again only when its depth
  // changes: zero-depth diamonds and cycles cannot grow the queue.
  std::vector<uint8_t> reachedById(static_cast<std::size_t>(maxId) + 1, 0);
  auto firstReach = [&](const Block* b) {
    if (b->id < 0 || b->id > maxId) return false;  // not in the block list: left alone
    uint8_t& r = reachedById[static_cast<std::size_t>(b->id)];
    const bool first = r == 0;
    r = 1;
    return first;
  };
  std::deque<Block*> queue;
  cfg->entry->depth = kEntryBlockDepth;
  firstReach(cfg->entry);
  queue.push_back(cfg->entry);
  while (!queue.empty()) {
    Block* cur = queue.front();
    queue.pop_front();
    for (uint32_t k = 0; k < cur->NumSuccessors(); ++k) {
      Block* s = cur->Successor(k);
      if (!s || s->depth != 0) continue;
      int32_t d;
      // The first matching rule wins. From depth 10, a deeper nested block gets 12, a block after
      // an if header 9 and an if footer 11; a loop footer takes its header's depth instead.
      if (cur->nestingLevel < s->nestingLevel) d = cur->depth + 2;
      else if (s->IsPostLoopFooter() && static_cast<PostLoopFooter*>(s)->header)
        d = static_cast<PostLoopFooter*>(s)->header->depth;
      else if (cur->IsIfHeader()) d = std::max(cur->depth - 1, 0);
      else if (s->IsIfFooter()) d = cur->depth + 1;
      else d = cur->depth;
      // The cap limits growth in deep nesting and matches the highest bucket in DepthOrder.
      d = std::min(d, kMaxBlockDepth);
      if (s->id < 0 || s->id > maxId) continue;
      const bool first = firstReach(s);
      if (!first && d == s->depth) continue;
      s->depth = d;
      queue.push_back(s);
    }
  }
}

// Lists blocks from deepest to shallowest, and in reverse list order within one depth. The array
// starts at index 1, with slot 0 left null, and the return value counts blocks, not slots. For A,
// B, C with depths 0, 2, 2, slots 1 to 3 hold C, B, A.
int32_t DepthOrder(CFG* cfg) {
  std::vector<Block*> buckets[kMaxBlockDepth + 1];
  int32_t count = 0;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    buckets[std::clamp(b->depth, 0, kMaxBlockDepth)].push_back(b);
    ++count;
  }
  Arena* arena = cfg->compiler->arenas[1];
  // The previous order is released here, so pointers to it must not be kept across calls.
  if (cfg->depthOrder) ArenaFreeLast(arena, cfg->depthOrder);
  auto** order = static_cast<Block**>(ArenaCalloc(arena, static_cast<std::size_t>(count) + 1, sizeof(Block*)));
  int32_t at = 1;
  for (int32_t d = kMaxBlockDepth; d >= 0; --d)
    for (auto it = buckets[d].rbegin(); it != buckets[d].rend(); ++it) order[at++] = *it;
  cfg->depthOrder = order;
  return count;
}

}  // namespace orv::sc
