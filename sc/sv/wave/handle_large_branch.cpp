/*
 * Lays the blocks out in list order as position ranges and measures branches against them. The
 * first walk attaches unset ranges, the second fills them and handles backward forks, and the
 * third compares distances, which needs the start of every forward target. A fork that already got
 * its register in the second walk is skipped in the third, so its destinations are not shifted
 * twice.
 */
#include "sc/sv/wave/handle_large_branch.h"

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

constexpr int32_t kPositionsPerInst = 2;

BlockCodeRange* RangeOf(const SCBlock* b) { return static_cast<BlockCodeRange*>(b->phaseData); }

}  // namespace

bool SCHandleLargeBranch::Run() {
  SCCFG* cfg = compiler->scCfg;
  if (!cfg) return false;
  Arena* arena = cfg->PassArena();
  uint32_t blocks = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    static_cast<SCBlock*>(n)->phaseData = ArenaMake<BlockCodeRange>(arena);
    ++blocks;
  }
  if (blocks <= 3) return false;
  const bool forks = compiler->IsOption(Option::Unnamed211);
  int64_t p = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    BlockCodeRange* range = RangeOf(b);
    range->start = static_cast<int32_t>(p);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) p += kPositionsPerInst;
    // Clamped so that the casts to 32 bits cannot overflow.
    if (p > INT32_MAX) p = INT32_MAX;
    range->end = static_cast<int32_t>(p);
    SCInst* fork = SCBlockLastControlFlowInst(b);
    if (!forks || !fork || fork->opcode != SCOpcode::s_cbranch_fork) continue;
    for (uint32_t i = 0; i < fork->SrcCount(); ++i) {
      const SCOperand* s = fork->GetSrcOperand(i);
      if (!s || s->kind != SCOperandKind::Label || !s->block || !RangeOf(s->block)) continue;
      const int32_t targetStart = RangeOf(s->block)->start;
      // A start still at -1 belongs to a block not yet laid out, so the target is ahead. A fork to
      // its own block, say 10 to 16, counts as backward since 10 is below 16.
      if (targetStart >= 0 && targetStart < range->end) {
        // The old destination moves to slot 1 before slot 0 takes the new register, or it would be
        // lost.
        SCOperand* old = fork->GetDstOperand(0);
        fork->dsts.data[0] = 0;
        fork->SetDstOperand(1, old);
        fork->SetDstReg(compiler, 0, SCOperandKind::VirtualScalar,
                        NextVirtualRegister(compiler, SCOperandKind::VirtualScalar), 8);
        fork->SetDstReg(compiler, 2, SCOperandKind::Vcc, 0, 8);
      }
    }
  }
  // Fewer than 8192 instructions stay below 16384 positions, so no distance can pass the limit.
  if (p < kShortBranchPositions) return false;
  bool marked = false;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    SCInst* inst = SCBlockLastControlFlowInst(b);
    if (!inst) continue;
    const SCOperand* d0 = inst->GetDstOperand(0);
    if (inst->opcode == SCOpcode::s_cbranch_fork && d0 && d0->kind == SCOperandKind::VirtualScalar) continue;
    bool isLong = false;
    for (uint32_t i = 0; i < inst->SrcCount() && !isLong; ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (!s || s->kind != SCOperandKind::Label || !s->block || !RangeOf(s->block)) continue;
      // From a block ending at 100, a target at 16482 is 16382 away and short; one at 16484 is
      // 16384 away and long.
      const int64_t distance = static_cast<int64_t>(RangeOf(s->block)->start) - RangeOf(b)->end;
      if (distance < -kShortBranchPositions || distance >= kShortBranchPositions) {
        isLong = true;
      } else if (b->region && b->region->IsJumpTable() && inst->opcode == SCOpcode::s_branch) {
        isLong = true;
      }
    }
    if (!isLong) continue;
    SCOperand* old = inst->GetDstOperand(0);
    // A branch without a destination only gains slot 0; VCC is added just when an old one had to
    // move.
    if (old && old->kind != SCOperandKind::None) {
      inst->dsts.data[0] = 0;
      inst->SetDstOperand(1, old);
      inst->SetDstReg(compiler, 2, SCOperandKind::Vcc, 0, 8);
    }
    inst->SetDstReg(compiler, 0, SCOperandKind::VirtualScalar,
                    NextVirtualRegister(compiler, SCOperandKind::VirtualScalar), 8);
    marked = true;
  }
  return marked;
}

}  // namespace orv::sc
