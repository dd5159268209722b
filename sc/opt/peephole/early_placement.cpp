/*
 * Moves one instruction up to the earliest place its sources allow. HoistToEarliest sorts the
 * sources into constant-cache reads that can travel along and blocks that limit the move, picks a
 * target block from the latter, then looks there for the instruction to sit behind. Every refusal
 * comes before the first Unlink, so a false answer leaves the blocks as they were. Travelling
 * reads are placed last, once the new position is known.
 */
#include "sc/opt/peephole/early_placement.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kInstPinned = 0x8;
constexpr uint32_t kBlockOnEveryPath = 0x40;
constexpr uint32_t kKindKill = 36;
constexpr int32_t kMaxSources = 8;

bool Live(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock) && inst->block; }

// Instructions whose place among memory accesses, exports and kills counts.
bool HasOrderedEffect(const IRInst* inst) {
  const OpcodeInfo* info = inst->info;
  if (IsNeverRemoved(inst) || WritesMemory(inst) || HasMemoryDependency(inst) || ResultKind(inst) == kKindKill)
    return true;
  if (!info) return false;
  for (OpProp p : {OpProp::IsMemoryAccess, OpProp::IsUavStore, OpProp::IsUavLoad, OpProp::IsLds, OpProp::IsExport,
                   OpProp::IsKill, OpProp::IsFenceOrTimer, OpProp::UsesFetchUnit})
    if (info->Has(p)) return true;
  return false;
}

bool IsDeclaration(const IRInst* inst) {
  const OpcodeInfo* info = inst->info;
  return info && ((info->FlagByte(18) & 0x58) || (info->FlagByte(17) & 0x80) || (info->FlagByte(16) & 0x01));
}

// Marked constant-cache reads do not count here: they are moved above inst afterwards, so stopping
// the upward scan at one would give up room for nothing.
bool IsSourceOf(const IRInst* s, const IRInst* inst, IRInst* const* marked, int32_t markedCount) {
  for (int32_t m = 0; m < markedCount; ++m)
    if (marked[m] == s) return false;
  for (int32_t k = 1; k <= inst->sourceCount; ++k)
    if (inst->GetSourceInst(static_cast<uint32_t>(k)) == s) return true;
  return false;
}

}  // namespace

bool HoistToEarliest(IRInst* inst, CFG* cfg) {
  if (!Live(inst) || !inst->info) return false;
  Block* home = inst->block;
  const uint32_t op = inst->Opcode();
  // The source limit also bounds marked and blocks, which gain at most one entry per operand.
  if (op == IrOp::IrPhi || (inst->info->FlagByte(17) & 0x60) || inst->sourceCount <= 0 ||
      inst->sourceCount > kMaxSources || (inst->flags[0] & kInstPinned))
    return false;
  if (ResultKind(inst) == kKindKill && !(home->flags & kBlockOnEveryPath)) return false;
  // Sources: where they are, and the constant-cache reads that travel along.
  IRInst* marked[kMaxSources] = {};
  int32_t markedCount = 0;
  Block* blocks[kMaxSources] = {};
  int32_t blockCount = 0;
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(k));
    if (!s) continue;
    if (!Live(s)) return false;
    IRInst* line = s->GetSourceInst(1);
    // Such a read puts no limit on the target. It is tested before the adjacency check below, so
    // one sitting directly above inst does not block the move.
    if (WritesConstCacheReg(s) && line && line->block == cfg->entry) {
      marked[markedCount++] = s;
      continue;
    }
    // A limiting source directly above inst leaves no room to move.
    if (s->block == home && home->NextInst(s) == inst) return false;
    if (s->block == cfg->entry) continue;
    bool seen = false;
    for (int32_t b = 0; b < blockCount; ++b) seen = seen || blocks[b] == s->block;
    if (!seen) blocks[blockCount++] = s->block;
  }
  const bool ordered = HasOrderedEffect(inst);
  Block* target = cfg->entry;
  Block* below = home;  // the block the target was reached from
  if (ordered) {
    target = home;
  } else if (blockCount == 1) {
    target = blocks[0];
  } else if (blockCount > 1) {
    // The first block up the dominator chain that holds a source.
    target = nullptr;
    // With entry above A above B above home in the dominator tree and sources in A and B, the walk
    // meets B first, where A's value is also available.
    for (Block* b = home; b; below = b, b = b->idom) {
      for (int32_t k = 0; k < blockCount && !target; ++k)
        if (blocks[k] == b) target = b;
      if (target || b == cfg->entry) break;
    }
    if (!target) return false;
  }
  if (!target->Dominates(home)) return false;
  if (target != home && target->IsLoopHeader()) {
    // Code from below the loop goes after it, code from inside to the start
    // of the body, where every iteration passes.
    auto* header = static_cast<LoopHeader*>(target);
    Block* after = header->footer ? cfg->NextBlock(header->footer) : nullptr;
    const bool fromAfter = header->postFooter && (below == header->postFooter || below == after);
    Block* place = fromAfter ? header->postFooter->Successor(0) : header->Successor(0);
    // Being first after the phis already counts as no move, so a repeated call does not report a
    // change.
    if (!place || !place->Dominates(home) || place->FirstNonPhi() == inst) return false;
    inst->Unlink();
    place->InsertAfterPhis(inst);
    inst->flags[0] |= kInstInBlock;
  } else {
    // Up from inst in its own block, else from the target's end.
    IRInst* stop = nullptr;
    IRInst* from = target == home ? static_cast<IRInst*>(inst->previous) : nullptr;
    if (!from) {
      DListNode* last = target->exitMarker ? target->exitMarker->previous : nullptr;
      from = last && last != target->entryMarker ? static_cast<IRInst*>(last) : nullptr;
    }
    // Going upward makes the first hit the lowest obstacle, so inst lands below its unmarked
    // sources in this block. If the block ends in s, x, y and only s is a source, inst goes
    // between s and x.
    for (IRInst* i = from; i && i != target->entryMarker; i = static_cast<IRInst*>(i->previous)) {
      if (!(i->flags[0] & kInstInBlock)) continue;
      if (i->Opcode() == IrOp::IrPhi || IsSourceOf(i, inst, marked, markedCount) ||
          (target == cfg->entry && IsDeclaration(i)) || (ordered && HasOrderedEffect(i))) {
        stop = i;
        break;
      }
    }
    // A scan that meets no obstacle refuses the move instead of placing inst at the top of the
    // block.
    if (!stop || stop == inst->previous) return false;
    inst->Unlink();
    target->InsertAfter(stop, inst);
    inst->flags[0] |= kInstInBlock;
  }
  // The constant-cache reads follow when they now come after inst.
  for (int32_t m = 0; m < markedCount; ++m) {
    IRInst* s = marked[m];
    // Across blocks, dominance tells that s now lies below inst. Each read goes directly above
    // inst, so moved reads keep operand order, and one read by two operands is found in place the
    // second time.
    const bool after = s->block == inst->block ? inst->IsBefore(s) : inst->block->Dominates(s->block);
    if (!after) continue;
    s->Unlink();
    inst->block->InsertBefore(inst, s);
    s->flags[0] |= kInstInBlock;
  }
  return true;
}

}  // namespace orv::sc
