// Instruction-group utilities and the small chip questions about moves and
// clauses.

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

// Gives 0 for a null instruction or one without opcode info, so the bit tests built on it come out
// false instead of needing their own null checks.
uint8_t Byte(const IRInst* inst, uint32_t n) { return inst && inst->info ? inst->info->FlagByte(n) : 0; }

// Stops at the entry marker and the list head and returns null there, so the backward group walks
// below stay inside one block.
IRInst* Prev(IRInst* inst) {
  Block* b = inst->block;
  if (!b || !inst->previous || inst->previous == b->entryMarker || inst->previous == &b->instructions.head) return nullptr;
  return static_cast<IRInst*>(inst->previous);
}

IRInst* Next(IRInst* inst) { return inst->block ? inst->block->NextInst(inst) : nullptr; }

bool IsOwnGroup(const IRInst* inst) { return (Byte(inst, 17) & 0x08) || (Byte(inst, 19) & 0x08) || (Byte(inst, 20) & 0x40); }
bool IsBlockMarker(const IRInst* inst) { return (Byte(inst, 17) & 0x08) != 0; }

}  // namespace

bool IsCoalescableCopy(const IRInst* inst) {
  if (!inst->info || !inst->info->Has(OpProp::IsMove) || !IsPureCopyable(inst)) return false;
  if (inst->TestFlag(1) || inst->TestFlag(8)) return false;
  const uint32_t rk = ResultKind(inst), sk = OperandKind(inst, 1);
  return rk != 82 && rk != 95 && sk != 82 && sk != 95;
}

// A write-mask byte of 1 means the channel is not written, and what it would read is ignored. A
// written channel must read itself: reading channel 1 into channel 0 makes the answer false.
bool CopiesChannelsInPlace(const IRInst* m) {
  for (uint32_t c = 0; c < 4; ++c)
    if (m->GetWriteMaskByte(c) != 1 && m->GetOperandSwizzleByte(1, c) != c) return false;
  return true;
}

bool IsClauseInstruction(const IRInst* inst) {
  if (!inst) return false;
  if ((Byte(inst, 16) & (0x08 | 0x01 | 0x40)) || (Byte(inst, 19) & 0x04) || (Byte(inst, 20) & 0xac) ||
      (Byte(inst, 22) & 0x80) || inst->Opcode() == IrOp::IrCbLoad)
    return true;
  // These opcodes take their answer from what defines source 1. A definition with the same bit is
  // refused, so the recursion goes one level deep and cannot loop.
  if (Byte(inst, 19) & 0x80) {
    const IRInst* s = inst->GetSourceInst(1);
    return s && s != inst && !(Byte(s, 19) & 0x80) && IsClauseInstruction(s);
  }
  return false;
}

// Picks one of three ways to walk back. Clause instructions and flag 1 instructions run back over
// neighbours of their own sort until one carries flag 10, which opens the run. For the rest, flag
// 2 on an instruction ties it to the one after it, so the walk goes on while the previous
// instruction has it.
IRInst* GroupFirst(IRInst* inst) {
  if (IsOwnGroup(inst)) return inst;
  if (IsClauseInstruction(inst)) {
    while (!inst->TestFlag(10)) {
      IRInst* p = Prev(inst);
      if (!p || !IsClauseInstruction(p)) break;
      inst = p;
    }
    return inst;
  }
  if (inst->TestFlag(1)) {
    while (!inst->TestFlag(10)) {
      IRInst* p = Prev(inst);
      if (!p || !p->TestFlag(1)) break;
      inst = p;
    }
    return inst;
  }
  for (IRInst* p = Prev(inst); p && p->TestFlag(2); p = Prev(inst)) inst = p;
  return inst;
}

IRInst* GroupLast(IRInst* inst) {
  if ((Byte(inst, 17) & 0x10) || (Byte(inst, 19) & 0x08) || (Byte(inst, 20) & 0x40)) return inst;
  if (!IsClauseInstruction(inst)) return ChainEnd(inst);
  // Flag 10 on the next instruction opens another clause, so the walk stops before it even when
  // both are clause instructions.
  for (IRInst* n = Next(inst); n && IsClauseInstruction(n) && !n->TestFlag(10); n = Next(inst)) inst = n;
  return inst;
}

// Follows flag 2 forwards. A flag left set on the last instruction of a block is harmless here,
// since the walk also ends when there is no next instruction.
IRInst* ChainEnd(IRInst* inst) {
  while (inst->TestFlag(2)) {
    IRInst* n = Next(inst);
    if (!n) break;
    inst = n;
  }
  return inst;
}

IRInst* NextGroup(IRInst* inst) { return Next(GroupLast(inst)); }

// Pass the first member: the walk goes forwards, so members before groupStart are not seen. An
// instruction that is found but lacks flag 0 still gives false.
bool GroupContains(const IRInst* inst, IRInst* groupStart) {
  for (IRInst* m = groupStart; m; m = Next(m)) {
    if (m == inst) return m->TestFlag(0);
    if (!m->TestFlag(2)) break;
  }
  return false;
}

bool GroupHasAluInstruction(IRInst* groupStart) {
  for (IRInst* m = groupStart; m; m = Next(m)) {
    if (m->TestFlag(0) && (Byte(m, 16) & 0x80)) return true;
    if (!m->TestFlag(2)) break;
  }
  return false;
}

bool GroupHasClauseStart(IRInst* inst) {
  for (IRInst* m = GroupFirst(inst); m; m = Next(m)) {
    if (m->TestFlag(0) && m->TestFlag(10)) return true;
    if (!m->TestFlag(2)) break;
  }
  return false;
}

// Leaves flag 10 on the first linked member and clears it on the others. GroupFirst itself reads
// flag 10, so the start is found before any flag changes.
void MarkGroupClauseStart(IRInst* inst) {
  bool marked = false;
  for (IRInst* m = GroupFirst(inst); m; m = Next(m)) {
    if (m->TestFlag(0) && !marked) {
      m->SetFlag(10);
      marked = true;
    } else {
      m->ClearFlag(10);
    }
    if (!m->TestFlag(2)) break;
  }
}

void ClearGroupClauseStart(IRInst* inst) {
  for (IRInst* m = GroupFirst(inst); m; m = Next(m)) {
    m->ClearFlag(10);
    if (!m->TestFlag(2)) break;
  }
}

bool IsDefinedInSameGroupBase(int32_t source, IRInst* inst) {
  const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(source));
  if (!def) return false;
  if (def == inst) return true;
  // Looks at the instructions before inst in its chain. A definition that comes later in the same
  // group is not found.
  for (IRInst* p = Prev(inst); p && p->TestFlag(2); p = Prev(p))
    if (p == def) return true;
  return false;
}

bool IsRedundantMoveBase(IRInst* inst, CFG* cfg) {
  // With flag 8 set, the move may go only if its chained predecessor has the move's own register
  // or has bit 0 of byte 20 set. A missing predecessor keeps the move.
  if (inst->TestFlag(8)) {
    const IRInst* pred = ChainedPredecessor(inst);
    const bool noResult = pred && (Byte(pred, 20) & 1);
    const bool same = pred && HasPlainRegisterResult(pred) && cfg->AllocatedRegister(pred) == cfg->AllocatedRegister(inst);
    if (!noResult && !same) return false;
  }
  if (!IsSimpleMove(inst) || !HasPlainRegisterResult(inst)) return false;
  const IRInst* src = inst->GetSourceInst(1);
  if (!src) return false;
  if (Byte(src, 20) & 1) return true;
  // One register is not enough: a move between two channels of it is real.
  return HasPlainRegisterResult(src) && cfg->AllocatedRegister(src) == cfg->AllocatedRegister(inst) &&
         CopiesChannelsInPlace(inst);
}

// Unlike the base version, this resolves the source channel by channel, so a value put together by
// several definitions can still make the move redundant. The first loop checks registers, the
// second checks channels.
bool IsRedundantMoveKivo(IRInst* inst, CFG* cfg) {
  if (!IsSimpleMove(inst)) return false;
  IRInst* src = inst->GetSourceInst(1);
  if (!src) return false;
  const uint32_t read = SwizzleChannelsRead(inst->GetOperandSwizzle(1));
  const int32_t reg = cfg->AllocatedRegister(inst);
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelNamed(read, c)) continue;
    uint32_t channel = 0;
    const IRInst* def = FindChannelDef(src, c, &channel);
    if (!def) return false;
    if (Byte(def, 20) & 1) continue;
    if (!HasPlainRegisterResult(def) || cfg->AllocatedRegister(def) != reg) return false;
  }
  // Each written channel must already hold its value in place: a move from
  // another channel of the same register is real.
  for (uint32_t c = 0; c < 4; ++c) {
    if (inst->GetWriteMaskByte(c) == 1) continue;
    const uint32_t from = inst->GetOperandSwizzleByte(1, c);
    // A swizzle value of 4 or more names no channel of the source, so there is nothing already in
    // place and the move stays.
    if (from >= 4) return false;
    uint32_t channel = 0;
    const IRInst* def = FindChannelDef(src, from, &channel);
    if (!def) return false;
    // If channel 0 is written from source channel 1 and the definition holds that value in its
    // channel 1, then channel is 1, c is 0, and the move is kept.
    if (!(Byte(def, 20) & 1) && channel != c) return false;
  }
  return true;
}

// Counts linked members backwards, group by group, until a clause start, a block marker or the
// block's beginning ends the search with false. With five per group, 25 groups give 125, and the
// third member of the next one reaches 128 and asks for a break.
bool NeedsClauseBreakKivo(IRInst* inst) {
  if (IsBlockMarker(inst)) return true;
  int32_t counted = 0;
  for (IRInst* first = GroupFirst(inst); first;) {
    if (IsBlockMarker(first)) return false;
    for (IRInst* m = first; m; m = Next(m)) {
      if (m->TestFlag(0)) {
        if (m->TestFlag(10)) return false;
        if (++counted >= 128) return true;
      }
      if (!m->TestFlag(2)) break;
    }
    IRInst* before = Prev(first);
    if (!before) return false;
    first = GroupFirst(before);
  }
  return false;
}

// A block marker is returned as its own predecessor, so callers must test for one. Null means the
// group is the first in its block.
IRInst* PreviousGroupFirst(IRInst* inst) {
  IRInst* first = GroupFirst(inst);
  if (IsBlockMarker(first)) return first;
  IRInst* before = Prev(first);
  return before ? GroupFirst(before) : nullptr;
}

void MarkPreviousGroupReadsKivo(IRInst* inst, Compiler* compiler) {
  IRInst* p = PreviousGroupFirst(inst);
  IRInst* q = GroupFirst(inst);
  if (!p || IsBlockMarker(p) || !GroupHasAluInstruction(p) || !GroupHasAluInstruction(q)) return;
  if (p->TestFlag(32 + 5) || GroupHasClauseStart(inst) || q->TestFlag(32 + 4)) return;
  const CFG* cfg = compiler->cfg;
  // Without a CFG the mark is the largest id, so the id tests below exclude nothing.
  const int32_t mark = cfg ? cfg->regs.instIdMark : 0x7fffffff;
  // A linked member of the previous group with d's id that writes channel c.
  auto inPrevious = [&](const IRInst* d, uint32_t c) {
    for (IRInst* m = p; m; m = Next(m)) {
      if (m->TestFlag(0) && m->id == d->id && m->GetWriteMaskByte(c) == 0) return true;
      if (!m->TestFlag(2)) break;
    }
    return false;
  };
  for (IRInst* m = q; m; m = Next(m)) {
    if (m->TestFlag(0) && m->id <= mark) {
      for (int32_t i = 1; i <= m->sourceCount; ++i) {
        IRInst* s = m->GetSourceInst(static_cast<uint32_t>(i));
        if (!s || s->id > mark || !(RegKindFlags(ResultKind(s)) & 1)) continue;
        const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(i)));
        const IRInst* reference = nullptr;
        // An operand that reads no channel must not be marked, so the search starts out failed for
        // it.
        bool all = read != 0;
        for (uint32_t c = 0; c < 4 && all; ++c) {
          if (!ChannelNamed(read, c)) continue;
          uint32_t c2 = 0;
          IRInst* d = FindChannelDef(s, c, &c2);
          if (!d || !HasPlainRegisterResult(d) || !inPrevious(d, c2)) {
            all = false;
          } else if (!reference) {
            // Later channels may come from this definition or from one directly chained to it in
            // either direction. Anything else means two separate values, and the operand is left
            // unmarked.
            reference = d;
          } else if (d != reference && ChainedPredecessor(d) != reference && ChainedPredecessor(reference) != d) {
            all = false;
          }
        }
        if (all) {
          m->SetFlag(32 + 4);
          m->GetOperand(static_cast<uint32_t>(i))->modifiers |= 0x04;
        }
      }
    }
    if (!m->TestFlag(2)) break;
  }
}

}  // namespace orv::sc
