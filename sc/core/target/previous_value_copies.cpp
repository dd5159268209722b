/*
 * Fills in the channels that partial writes of one instruction group leave untouched, when the
 * value holding those channels sits in another register. PrepareGroup collects such writes and
 * then chooses between a masked copy after the group, a copy before it, and a detour through a
 * scratch register, depending on which registers the group itself reads and overwrites. GroupCopy
 * and ScratchCopy build the copies, and the block's instruction list is edited in place. A write
 * that has been handled is marked, so when the answer asks for a restart the next pass goes on
 * with those still left.
 */
#include "sc/core/target/previous_value_copies.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/machine_assembler.h"

namespace orv::sc {

namespace {

constexpr uint32_t kFixedDestination = 0x02;
constexpr uint32_t kCopiedFlags = 0x40 | 0x20;
constexpr uint32_t kCopyMade = 0x800000;
constexpr uint32_t kRegisterOnly = 0x1;  // opcode flag byte 20: no register of its own

// A mask packs one byte per channel, channel 0 lowest: byte 2 of 0x44332211 is 0x33, and
// WithByte(0x44332211, 1, 0xAA) gives 0x4433AA11. c must stay below 4, since shifting a 32-bit
// value by 32 is undefined.
uint8_t MaskByte(uint32_t mask, uint32_t c) { return static_cast<uint8_t>(mask >> (8 * c)); }
uint32_t WithByte(uint32_t mask, uint32_t c, uint8_t b) {
  return (mask & ~(0xFFu << (8 * c))) | (static_cast<uint32_t>(b) << (8 * c));
}

IRInst* PreviousValue(const IRInst* x) { return x->GetPredicateSource(); }

int32_t R(const IRInst* x, const CFG* cfg) { return cfg->AllocatedRegister(x); }

bool Placed(const IRInst* x) { return (x->flags[0] & kInstInBlock) != 0; }

// The previous value is the last source, so its slot is cleared while sourceCount still indexes
// it, and only then does the count drop. Without the flag nothing happens, so a second call
// changes nothing.
void DropPreviousValue(IRInst* x, Compiler* c) {
  if (!(x->flags[0] & kInstPredicateLast)) return;
  x->SetSource(static_cast<uint32_t>(x->sourceCount), nullptr, false, c);
  --x->sourceCount;
  x->flags[0] &= ~kInstPredicateLast;
}

void Place(IRInst* inst) { inst->flags[0] |= kInstInBlock; }

void InsertAfter(IRInst* position, IRInst* inst) {
  position->block->InsertAfter(position, inst);
  Place(inst);
}
void InsertBefore(IRInst* position, IRInst* inst) {
  position->block->InsertBefore(position, inst);
  Place(inst);
}

// The instructions of the group that starts at p.
std::vector<IRInst*> GroupOf(IRInst* p) {
  std::vector<IRInst*> group{p};
  const DListNode* end = p->block ? p->block->exitMarker : nullptr;
  for (IRInst* x = p; x->flags[0] & kInstPairedNext;) {
    DListNode* n = x->next;
    // The pairing flag alone does not bound the walk: the exit marker and a list tail without a
    // successor are not instructions and must not be cast to one.
    if (!n || n == end || !n->next) break;
    x = static_cast<IRInst*>(n);
    group.push_back(x);
  }
  return group;
}

}  // namespace

IRInst* GroupCopy(IRInst* x, IRInst* previous, Compiler* c) {
  IRInst* copy = NewIRInst(IrOp::IrMovFloat, c);
  copy->GetOperand(0)->number = x->GetOperand(0)->number;
  copy->GetOperand(0)->kind = x->GetOperand(0)->kind;
  copy->flags[0] = (copy->flags[0] & ~kCopiedFlags) | (x->flags[0] & kCopiedFlags);
  copy->SetSource(1, previous, false, c);
  // The previous value may itself be a partial write, so the masks along its chain are joined. If
  // x writes channel 0, previous writes 1 and its own previous value writes 0 and 2, the union is
  // 0, 1, 2 and the copy writes 1 and 2.
  uint32_t mask = previous->GetWriteMask();
  for (const IRInst* d = previous; d && (d->flags[0] & kInstPredicateLast);) {
    d = PreviousValue(d);
    if (d) mask = WriteMaskUnion(mask, d->GetWriteMask());
  }
  const uint32_t own = x->GetWriteMask();
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (MaskByte(own, ch) != kMaskKeep) mask = WithByte(mask, ch, kMaskKeep);
  copy->GetOperand(0)->swizzle = mask;
  return copy;
}

IRInst* ScratchCopy(uint32_t kind, IRInst* x, int32_t scratch, IRInst* previous, Compiler* c) {
  IRInst* copy = NewIRInst(IrOp::IrMovFloat, c);
  copy->GetOperand(0)->number = scratch;
  copy->GetOperand(0)->kind = kind;
  copy->SetSource(1, previous, false, c);
  x->GetOperand(0)->number = scratch;
  return copy;
}

bool ReadsRegister(const IRInst* x, int32_t reg, Compiler* c) {
  // A negative count, also used when there is no opcode info, falls back to the instruction's own
  // sourceCount. With a fixed count, a previous value stored past it is not seen here;
  // PrepareGroup tests that one itself.
  const int32_t fixed = x->info ? x->info->NumSources(x) : -1;
  const int32_t n = fixed < 0 ? x->sourceCount : fixed;
  for (int32_t i = 1; i <= n; ++i) {
    const IRInst* d = x->GetSourceInst(static_cast<uint32_t>(i));
    if (d && R(d, c->cfg) == reg && !RegKindFlagBit7(d->GetOperand(0)->kind)) return true;
  }
  return false;
}

PrepareGroupAnswer PrepareGroup(IRInst* p, MachineAssemblerDriver* record) {
  Compiler* c = record->compiler;
  CFG* cfg = record->cfg;
  PrepareGroupAnswer answer;
  if (!p || !p->block) return answer;
  auto* before = static_cast<IRInst*>(p->previous);
  // A predecessor that pairs into p means p is in the middle of a group, so nothing is done. The
  // entry marker is ruled out first because it has no instruction flags to read.
  if (before && before != p->block->entryMarker && (before->flags[0] & kInstPairedNext)) return answer;

  std::vector<IRInst*> group = GroupOf(p);
  std::vector<IRInst*> candidates;
  for (IRInst* x : group) {
    if (!Placed(x) || !(x->flags[0] & kInstPredicateLast)) continue;
    if (x->flags[0] & kFixedDestination) {
      DropPreviousValue(x, c);
      continue;
    }
    IRInst* previous = PreviousValue(x);
    // A write needs no copy when its previous value has no register of its own, when an earlier
    // pass marked it, or when both already share a register.
    if (!previous || (previous->info && (previous->info->FlagByte(20) & kRegisterOnly)) ||
        (x->flags[0] & kCopyMade) || R(x, cfg) == R(previous, cfg))
      continue;
    candidates.push_back(x);
  }
  if (candidates.empty()) return answer;
  IRInst* last = group.back();
  int32_t& copies = record->statistics[0];
  int32_t& scratchUses = record->statistics[1];

  IRInst* a = candidates[0];
  IRInst* b = candidates.size() == 2 ? candidates[1] : nullptr;
  bool toScratch = candidates.size() > 2;
  bool pairHandled = false;  // a two-candidate exchange already copied b's partner
  // Only the candidate this pass handles is marked: others meet the group
  // again when the walk restarts.
  a->flags[0] |= kCopyMade;

  if (b) {
    IRInst* pa = PreviousValue(a);
    IRInst* pb = PreviousValue(b);
    b->flags[0] |= kCopyMade;
    if (R(a, cfg) == R(b, cfg) && pa == pb) {
      // One register, one previous value: the copy fills what neither writes.
      ++copies;
      IRInst* copy = GroupCopy(a, pa, c);
      // GroupCopy left out only a's channels; b's must go too or the copy would overwrite b's
      // result. With a writing channel 0, b writing 1 and a full previous value, the copy writes 2
      // and 3.
      uint32_t mask = copy->GetWriteMask();
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (MaskByte(b->GetWriteMask(), ch) != kMaskKeep) mask = WithByte(mask, ch, kMaskKeep);
      copy->GetOperand(0)->swizzle = mask;
      InsertAfter(last, copy);
      answer.copy = copy;
      return answer;
    }
    if (R(b, cfg) == R(pa, cfg) && R(a, cfg) == R(pb, cfg)) {
      if (pa == b || pb == a) {
        // One candidate reads the other's result, which exists only once the group has run, so its
        // copy follows the group and the other candidate is left to place below.
        IRInst* first = pa == b ? a : b;
        IRInst* copy = GroupCopy(first, PreviousValue(first), c);
        ++copies;
        InsertAfter(last, copy);
        last = copy;
        a = pa == b ? b : a;
        pairHandled = true;
      } else {
        // A true swap: each write destroys the value the other still needs, so one of them has to
        // go through the scratch register.
        toScratch = true;
      }
    } else if (R(b, cfg) == R(pa, cfg)) {
      // b overwrites the register of a's previous value, so a's is the harder case. b's copy
      // follows the group and a goes on to the checks below.
      ++copies;
      IRInst* copy = GroupCopy(b, pb, c);
      InsertAfter(last, copy);
      last = copy;
    } else {
      ++copies;
      IRInst* copy = GroupCopy(a, pa, c);
      InsertAfter(last, copy);
      last = copy;
      a = b;
    }
    if (!toScratch) b = nullptr;
  }

  if (!toScratch) {
    IRInst* previous = PreviousValue(a);
    const int32_t r = R(a, cfg);
    // Channels that other members write to the same register must survive a copy placed after the
    // group, so their masks are collected as well.
    uint32_t written = a->GetWriteMask();
    bool clobbers = false;
    for (IRInst* x : group) {
      if (!Placed(x) || x == a) continue;
      if (R(x, cfg) == r) written = WriteMaskUnion(written, x->GetWriteMask());
      // Another member overwrites the previous value's register, so a copy after the group would
      // read the new contents. If the previous value is itself a member, its write is the one
      // wanted.
      if (x != previous && R(x, cfg) == R(previous, cfg)) clobbers = true;
    }
    if (!clobbers) {
      ++copies;
      IRInst* copy = GroupCopy(a, previous, c);
      uint32_t mask = copy->GetWriteMask();
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (MaskByte(written, ch) != kMaskKeep) mask = WithByte(mask, ch, kMaskKeep);
      copy->GetOperand(0)->swizzle = mask;
      InsertAfter(last, copy);
      answer.copy = copy;
      return answer;
    }
    bool needsScratch = false;
    for (IRInst* x : group) {
      if (!Placed(x)) continue;
      const IRInst* px = (x->flags[0] & kInstPredicateLast) ? PreviousValue(x) : nullptr;
      // A copy placed before the group changes r early, so it is ruled out if a member still reads
      // the old contents of r, as a source or as a previous value.
      if (ReadsRegister(x, r, c) || (px && R(px, cfg) == r)) needsScratch = true;
    }
    if (!needsScratch) {
      // The copy goes before the group and becomes a's previous value.
      ++copies;
      IRInst* copy = GroupCopy(a, previous, c);
      InsertBefore(p, copy);
      DropPreviousValue(a, c);
      a->SetPredicate(copy, false, c);
      answer.copy = copy;
      answer.restart = true;
      return answer;
    }
  }

  // a is computed into the scratch register, pre-filled with its previous value.
  IRInst* previous = PreviousValue(a);
  ++scratchUses;
  if (record->index == -1) record->index = cfg->AllocFixedRegister(a->GetOperand(0)->kind != 0 ? 1 : 0);
  // Saved before ScratchCopy puts the scratch number into a; the copy back at the end needs the
  // original destination.
  const int32_t n = a->GetOperand(0)->number;
  const uint32_t kind = a->GetOperand(0)->kind;
  IRInst* m = ScratchCopy(kind, a, record->index, previous, c);
  InsertBefore(p, m);
  if (b && !pairHandled) {
    ++copies;
    // In a swap of registers 1 and 2 with scratch 3, the order is 3 = 2, the group writing 3 and
    // 2, then 2 = 1 and last 1 = 3. b's copy must come before a's copy back, which overwrites
    // register 1.
    IRInst* copy = GroupCopy(b, PreviousValue(b), c);
    InsertAfter(last, copy);
    DropPreviousValue(b, c);
    last = copy;
  }
  ++copies;
  // Cloned after ScratchCopy, so the clone carries the scratch number and takes a's place in the
  // group. It drops the previous value because m has already put it in the scratch register.
  IRInst* computed = CloneDetached(*a, c, false);
  InsertBefore(a, computed);
  DropPreviousValue(computed, c);
  // a is about to be unlinked, so it can no longer serve as the insertion point.
  if (last == a) last = computed;
  // a stays the same instruction (its users keep reading it), now the copy back.
  a->Unlink();
  DropPreviousValue(a, c);
  for (int32_t i = 1; i <= a->sourceCount; ++i) a->SetSource(static_cast<uint32_t>(i), nullptr, false, c);
  a->ChangeOpcodeTruncate(IrOp::IrMovFloat, c);
  a->sourceCount = 1;
  a->GetOperand(0)->number = n;
  a->GetOperand(0)->kind = kind;
  a->SetSource(1, computed, false, c);
  a->flags[0] &= ~kInstPairedNext;  // the copy back closes the group
  InsertAfter(last, a);
  answer.copy = m;
  answer.restart = true;
  return answer;
}

}  // namespace orv::sc
