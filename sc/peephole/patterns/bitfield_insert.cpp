// Mask merges, bit-field inserts, masks moved across logic and shift pairs,
// bit masks, the funnel of two shifts and the inverted insert mask.
#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"
#include "sc/sv/encode/sv_inline_constant.h"

namespace orv::sc::rules {

namespace {

void SetImm(PeepholeMatch& m, uint32_t node, uint32_t src, uint32_t value) {
  if (SCInst* x = NewInst(m, node)) x->SetSrcImmed(src, value, m.GetCompiler());
}

// Shift pair x >> a << b in front of a mask: the mask must miss every bit
// where the pair and the single shift differ.
bool ShiftPairKeepsMask(uint32_t a, uint32_t b, uint32_t mask) {
  if ((a & 31) >= (b & 31)) {
    const uint32_t below = static_cast<uint32_t>(uint64_t{1} << (b & 63));
    return (mask & (below - 1)) == 0;
  }
  const uint32_t lost = FieldMask((b - a) & 31, a & 63);
  return (mask & lost) == 0;
}

}  // namespace

void AndAndMaskHook(PeepholeMatch& m) { SetImm(m, 0, 1, MatchedImm(m, 0, 1) & MatchedImm(m, 1, 1)); }

void AndAndJoinMaskHook(PeepholeMatch& m) { SetImm(m, 0, 1, MatchedImm(m, 0, 1) | MatchedImm(m, 1, 1)); }

bool DisjointMasksPredicate(PeepholeMatch& m) { return (MatchedImm(m, 0, 1) & MatchedImm(m, 1, 1)) == 0; }

bool BfeLshlAndOrPredicate(PeepholeMatch& m) { return (MatchedImm(m, 0, 1) & 31) == (MatchedImm(m, 1, 1) & 31); }

void BfeLshlAndOrHook(PeepholeMatch& m) {
  SetImm(m, 0, 1, MatchedImm(m, 2, 1) | FieldMask(MatchedImm(m, 0, 1), MatchedImm(m, 0, 2) & 31));
}

void AndLshlAndHook(PeepholeMatch& m) {
  SetImm(m, 1, 1, MatchedImm(m, 2, 1) & (MatchedImm(m, 0, 1) << (MatchedImm(m, 1, 1) & 31)));
}

bool ComplementMasksPredicate(PeepholeMatch& m) { return MatchedImm(m, 1, 1) == ~MatchedImm(m, 0, 1); }

bool AndBfiLeftPredicate(PeepholeMatch& m) { return (MatchedImm(m, 1, 0) & ~MatchedImm(m, 0, 1)) == 0; }

bool AndBfiRightPredicate(PeepholeMatch& m) { return (MatchedImm(m, 0, 1) | MatchedImm(m, 1, 0)) == 0xffffffffu; }

bool MaskLogicalMaskPredicate(PeepholeMatch& m) {
  const uint32_t inner = MatchedImm(m, 0, 1);
  const uint32_t outer = MatchedImm(m, 2, 1);
  return (outer & inner) == outer;
}

// The field's low bits are x's own; the extract takes its width modulo 32.
bool BfeLogicalMaskPredicate(PeepholeMatch& m) {
  const uint32_t w = MatchedImm(m, 0, 2) & 31;
  return (MatchedImm(m, 2, 1) & ~FieldMask(0, w)) == 0;
}

bool ShiftPairMaskPredicate(PeepholeMatch& m) {
  return ShiftPairKeepsMask(MatchedImm(m, 0, 1), MatchedImm(m, 1, 1), MatchedImm(m, 2, 1));
}

bool ShiftPairInsertPredicate(PeepholeMatch& m) {
  return ShiftPairKeepsMask(MatchedImm(m, 0, 1), MatchedImm(m, 1, 1), MatchedImm(m, 2, 0));
}

void ShiftPairHook(PeepholeMatch& m) {
  const uint32_t a = MatchedImm(m, 0, 1) & 31;
  const uint32_t b = MatchedImm(m, 1, 1) & 31;
  SCInst* shift = NewInst(m, 0);
  if (!shift) return;
  if (a >= b) {
    shift->SetSrcImmed(1, a - b, m.GetCompiler());
    return;
  }
  shift->SetOpcode(SCOpcode::v_lshl_b32);
  shift->SetSrcImmed(1, b - a, m.GetCompiler());
}

// The 64-bit shift takes its count modulo 64, the 32-bit pair modulo 32:
// only counts below 32 mean the same to both.
bool FunnelToLshr64Predicate(PeepholeMatch& m) {
  const uint32_t a = MatchedImm(m, 1, 1);
  const uint32_t b = MatchedImm(m, 0, 1) & 31;
  if (a >= 32 || a + b != 32) return false;
  return MatchedImm(m, 2, 0) == FieldMask(b, a);
}

// The move reads the low dword of the 64-bit shift.
void FunnelToLshr64Setup(PeepholePattern* pattern, Compiler*) {
  if (pattern->replaceCount < 3) return;
  SCInst* mov = pattern->replaceNodes[2];
  mov->SetSrcOffset(0, 0);
  mov->SetSrcSize(0, 4);
}

bool BfiInvertMaskPredicate(PeepholeMatch& m) {
  const uint32_t k = MatchedImm(m, 0, 0);
  return EncodeInlineConstant(k) == kSVLiteralCode && EncodeInlineConstant(~k) != kSVLiteralCode;
}

void BfiInvertMaskHook(PeepholeMatch& m) { SetImm(m, 0, 0, ~MatchedImm(m, 0, 0)); }

}  // namespace orv::sc::rules
