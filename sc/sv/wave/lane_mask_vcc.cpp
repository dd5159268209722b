/*
 * Places lane masks in VCC in three walks over the blocks. The first hangs a fresh counter on each
 * destination record, the second counts the reads of the whole program, and the third scans each
 * block backwards for VCC reads and then forwards for candidates. The counts must be complete
 * before the third walk: a read in another block raises the total, so the reads met locally fall
 * short of it and the mask stays where it is.
 */
#include "sc/sv/wave/lane_mask_vcc.h"

#include <vector>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

namespace {

SCOpndUseCount* CountOf(const SCOperand* r) { return static_cast<SCOpndUseCount*>(r->phaseData); }

bool ReadsVcc(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (s && s->kind == SCOperandKind::Vcc) return true;
  }
  return false;
}

// The destination records linked instructions define carry this pass's
// counts; any other record's phase data is left alone.
bool Counted(const SCOperand* r) {
  const SCInst* d = r ? r->definer : nullptr;
  if (!d || !d->block || (d->flags & kSCInstRemoved)) return false;
  for (uint32_t i = 0; i < d->DstCount(); ++i) {
    if (d->GetDstOperand(i) == r) return true;
  }
  return false;
}

}  // namespace

bool SCInstWritesVcc(const SCInst* inst) {
  // With index -1 the carry shows in no destination operand, so the loop below would miss this
  // write.
  if ((inst->Row().attributes & kSCAttrVccCarry) && inst->CarryOutDstIndex() == -1) return true;
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (d && d->kind == SCOperandKind::Vcc) return true;
  }
  return false;
}

bool AssignVccToLaneMasks(SCCFG* cfg) {
  if (!cfg) return false;
  Compiler* c = cfg->compiler;
  Arena* arena = cfg->PassArena();
  auto blocks = [&](auto&& visit) {
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) visit(static_cast<SCBlock*>(n));
  };
  blocks([&](SCBlock* b) {
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        if (SCOperand* d = inst->GetDstOperand(i)) d->phaseData = ArenaMake<SCOpndUseCount>(arena);
      }
    }
  });
  blocks([&](SCBlock* b) {
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const SCOperand* s = inst->GetSrcOperand(i);
        // Counts source positions, not instructions: a record read twice by one instruction gets
        // 2, which matches the per-position count of seen below.
        if (Counted(s) && s->phaseData) CountOf(s)->uses += 1;
      }
    }
  });
  bool changed = false;
  std::vector<SCInst*> insts;
  std::vector<uint8_t> oldVccReadAfter;
  blocks([&](SCBlock* b) {
    insts.clear();
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) insts.push_back(inst);
    // oldVccReadAfter[k]: after instruction k, VCC is read before it is written.
    oldVccReadAfter.assign(insts.size(), 0);
    bool pending = false;
    for (size_t k = insts.size(); k-- > 0;) {
      // Stored before instruction k's own effect, so the entry describes the point just after k.
      oldVccReadAfter[k] = pending;
      if (ReadsVcc(insts[k])) {
        pending = true;
      } else if (SCInstWritesVcc(insts[k])) {
        pending = false;
      }
    }
    SCInst* candidate = nullptr;
    uint32_t index = 0;
    uint32_t seen = 0;
    for (size_t k = 0; k < insts.size(); ++k) {
      SCInst* inst = insts[k];
      // Sources come before the VCC write check, so a mask whose last read is in an instruction
      // that itself writes VCC can still move.
      for (uint32_t i = 0; i < inst->SrcCount() && candidate; ++i) {
        if (inst->GetSrcOperand(i) != candidate->GetDstOperand(index)) continue;
        if (++seen == CountOf(candidate->GetDstOperand(index))->uses) {
          // oldVccReadAfter needs no update here, as the moved mask's last read is already behind
          // the scan.
          candidate->SetDstRegAutoSize(c, index, SCOperandKind::Vcc, 0);
          changed = true;
          candidate = nullptr;
        }
      }
      if (SCInstWritesVcc(inst)) {
        candidate = nullptr;
        continue;
      }
      if (oldVccReadAfter[k]) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        const SCOperand* d = inst->GetDstOperand(i);
        if (!d || d->kind != SCOperandKind::VirtualLaneMask || !d->phaseData) continue;
        // On a tie the later mask wins. A mask with 0 uses may become the candidate but is not
        // moved, since no source matches it.
        if (!candidate || CountOf(d)->uses >= CountOf(candidate->GetDstOperand(index))->uses) {
          candidate = inst;
          index = i;
          seen = 0;
        }
      }
    }
  });
  return changed;
}

}  // namespace orv::sc
