// What the rules' predicates and hooks read of a match, and the bit-run
// helpers they share.
//
// Contract:
// - Node indices are the notation's: match nodes children first (the root
//   last), replacement nodes in row order.
// - BoundInst(m, n) is the program instruction bound to match node n;
//   NewInst(m, r) the instruction made for replacement node r (valid in
//   the hook only).
// - MatchedSrc undoes a commuted match: source j of the pattern node is the
//   program source 1 - j when j < 2 and the node matched swapped.
// - Every helper is total: a missing instruction or source reads as null
//   or 0, every shift count is reduced before it is used.
#pragma once

#include <cstdint>

#include "sc/peephole/peephole_optimizer.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc::rules {

inline SCInst* BoundInst(const PeepholeMatch& m, uint32_t node) {
  if (!m.pattern || node >= m.pattern->matchCount) return nullptr;
  return m.Matched(m.pattern->matchNodes[node]);
}

inline SCInst* NewInst(const PeepholeMatch& m, uint32_t node) {
  if (!m.pattern || node >= m.pattern->replaceCount) return nullptr;
  return m.Matched(m.pattern->replaceNodes[node]);
}

// The program source index that pattern source j of match node n read.
inline uint32_t MatchedSrcIndex(const PeepholeMatch& m, uint32_t node, uint32_t j) {
  if (!m.pattern || node >= m.pattern->matchCount) return j;
  const bool swapped = m.Commuted(m.pattern->matchNodes[node]);
  return (j < 2 && swapped) ? 1 - j : j;
}

inline SCOperand* MatchedSrc(const PeepholeMatch& m, uint32_t node, uint32_t j) {
  const SCInst* inst = BoundInst(m, node);
  const uint32_t k = MatchedSrcIndex(m, node, j);
  return inst && k < inst->SrcCount() ? inst->GetSrcOperand(k) : nullptr;
}

// An immediate's low word (0 for anything else; the notation's #v already
// guarantees an immediate where the rules read one).
inline uint32_t ImmLow(const SCOperand* o) {
  return o && o->kind == SCOperandKind::Immediate ? o->valueLow : 0;
}
inline uint32_t MatchedImm(const PeepholeMatch& m, uint32_t node, uint32_t j) {
  return ImmLow(MatchedSrc(m, node, j));
}

// The low word of ((1 << (w & 63)) - 1) << (o & 31), formed in 64 bits.
inline uint32_t FieldMask(uint32_t o, uint32_t w) {
  const uint64_t ones = (uint64_t{1} << (w & 63)) - 1;
  return static_cast<uint32_t>(ones << (o & 31));
}

// One contiguous run of ones: its lowest bit and length (32 for all ones).
// False for 0 and for masks with more than one run.
inline bool FindMaskRun(uint32_t mask, uint32_t* offset, uint32_t* width) {
  if (mask == 0) return false;
  uint32_t o = 0;
  while (!((mask >> o) & 1)) ++o;
  uint32_t w = 0;
  while (o + w < 32 && ((mask >> (o + w)) & 1)) ++w;
  if (static_cast<uint32_t>(FieldMask(o, w)) != mask || o + w > 32) return false;
  *offset = o;
  *width = w;
  return true;
}

inline bool IsPowerOfTwo(uint32_t c) { return c != 0 && (c & (c - 1)) == 0; }

// Source a of one instruction and source b of another read one register,
// b's part starting where a's ends.
inline bool SrcIsNextPart(const SCInst* first, uint32_t a, const SCInst* second, uint32_t b) {
  if (!first || !second || a >= first->SrcCount() || b >= second->SrcCount()) return false;
  const SCOperand* x = first->GetSrcOperand(a);
  const SCOperand* y = second->GetSrcOperand(b);
  if (!x || !y || x->kind == SCOperandKind::Immediate || y->kind == SCOperandKind::Immediate) return false;
  if (x != y) return false;
  const uint32_t sizeA = first->GetSrcSize(a) ? first->GetSrcSize(a) : x->size;
  return uint32_t{first->GetSrcOffset(a)} + sizeA == second->GetSrcOffset(b);
}

}  // namespace orv::sc::rules
