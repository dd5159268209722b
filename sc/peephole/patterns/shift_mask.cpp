// Shift and mask folds, the 64-bit merge move and the 64-bit phi pair.
#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"
#include "sc/sv/sc_block.h"

namespace orv::sc::rules {

namespace {

// Bits 0 .. 31 - s and bits s .. 31 of a 32-bit word, s = c & 31; formed in
// 64 bits so that s = 0 gives all 32.
uint32_t LowBits(uint32_t c) { return static_cast<uint32_t>((uint64_t{1} << (32 - (c & 31))) - 1); }
uint32_t HighBits(uint32_t c) {
  return static_cast<uint32_t>(((uint64_t{1} << (32 - (c & 31))) - 1) << (c & 31));
}

void SetImm(PeepholeMatch& m, uint32_t node, uint32_t src, uint32_t value) {
  if (SCInst* x = NewInst(m, node)) x->SetSrcImmed(src, value, m.GetCompiler());
}

uint32_t SrcBytes(const SCInst* inst, uint32_t i) {
  const SCOperand* o = inst->GetSrcOperand(i);
  return inst->GetSrcSize(i) ? inst->GetSrcSize(i) : (o ? o->size : 0);
}

// Two dword parts of one register, the second right after the first: the
// merge of them is one 8-byte read.
bool DwordPair(const SCInst* a, uint32_t i, const SCInst* b, uint32_t j) {
  return SrcIsNextPart(a, i, b, j) && SrcBytes(a, i) == 4 && SrcBytes(b, j) == 4;
}

}  // namespace

void LshlLshrMaskHook(PeepholeMatch& m) { SetImm(m, 0, 1, 0xffffffffu >> (MatchedImm(m, 0, 1) & 31)); }

void ShrLshlMaskHook(PeepholeMatch& m) { SetImm(m, 0, 1, 0xffffffffu << (MatchedImm(m, 0, 1) & 31)); }

bool LshlAshrAndPredicate(PeepholeMatch& m) {
  const uint32_t s = MatchedImm(m, 0, 1) & 31;
  return s == 0 || (MatchedImm(m, 2, 1) & (0xffffffffu << (32 - s))) == 0;
}

void ShrAndLshlMaskHook(PeepholeMatch& m) {
  SetImm(m, 0, 1, MatchedImm(m, 1, 1) << (MatchedImm(m, 0, 1) & 31));
}

bool AndLshlPredicate(PeepholeMatch& m) { return (LowBits(MatchedImm(m, 1, 1)) & ~MatchedImm(m, 0, 1)) == 0; }
bool AndShrPredicate(PeepholeMatch& m) { return (HighBits(MatchedImm(m, 1, 1)) & ~MatchedImm(m, 0, 1)) == 0; }
bool OrLshlPredicate(PeepholeMatch& m) { return (LowBits(MatchedImm(m, 1, 1)) & MatchedImm(m, 0, 1)) == 0; }
bool OrShrPredicate(PeepholeMatch& m) { return (HighBits(MatchedImm(m, 1, 1)) & MatchedImm(m, 0, 1)) == 0; }

// merge joins dwords, so only two adjacent dword parts are one 8-byte part.
bool MergeToMov64Predicate(PeepholeMatch& m) {
  const SCInst* merge = BoundInst(m, 0);
  return merge && DwordPair(merge, 0, merge, 1);
}

void MergeToMov64Hook(PeepholeMatch& m) {
  const SCInst* merge = BoundInst(m, 0);
  SCInst* mov = NewInst(m, 0);
  if (merge && mov) mov->SetSrcSize(0, static_cast<uint16_t>(SrcBytes(merge, 0) + SrcBytes(merge, 1)));
}

bool PhiPhiMergePredicate(PeepholeMatch& m) {
  const SCInst* low = BoundInst(m, 0);
  const SCInst* high = BoundInst(m, 1);
  const SCInst* merge = BoundInst(m, 2);
  if (!low || !high || !merge) return false;
  // Sources pair up by predecessor only within one block.
  if (!low->block || low->block != high->block) return false;
  const uint32_t n = low->SrcCount();
  if (n != high->SrcCount()) return false;
  if (PeepholeUseCount(low->GetDstOperand(0)) > 1 || PeepholeUseCount(high->GetDstOperand(0)) > 1) return false;
  const SCOperand* result = merge->GetDstOperand(0);
  for (uint32_t i = 0; i < n; ++i) {
    const SCOperand* a = low->GetSrcOperand(i);
    const SCOperand* b = high->GetSrcOperand(i);
    if (!a || !b) return false;
    const bool immediates = a->kind == SCOperandKind::Immediate && b->kind == SCOperandKind::Immediate;
    if (immediates ? !(result && result->size == 8) : !DwordPair(low, i, high, i)) return false;
  }
  return true;
}

void PhiPhiMergeHook(PeepholeMatch& m) {
  const SCInst* low = BoundInst(m, 0);
  const SCInst* high = BoundInst(m, 1);
  SCInst* phi = NewInst(m, 0);
  if (!low || !high || !phi || !high->block) return;
  for (uint32_t i = 0; i < phi->SrcCount() && i < low->SrcCount(); ++i) {
    const SCOperand* a = low->GetSrcOperand(i);
    const SCOperand* b = high->GetSrcOperand(i);
    if (!a || !b) continue;
    if (a->kind == SCOperandKind::Immediate) {
      phi->SetSrcImmed64(i, a->valueLow, b->valueLow, m.GetCompiler());
    } else {
      phi->SetSrcSize(i, static_cast<uint16_t>(SrcBytes(low, i) + SrcBytes(high, i)));
    }
  }
  // Among the phis at the head of the block, not before the merge.
  phi->Unlink();
  SCBlockInsertAfter(high->block, const_cast<SCInst*>(high), phi);
}

}  // namespace orv::sc::rules
