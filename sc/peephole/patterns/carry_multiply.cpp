// Multiplies by constants: powers of two become shifts, a shifted low
// product one product, and the 24-bit product of two constants a constant.
#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"

namespace orv::sc::rules {

namespace {

constexpr uint32_t kU24Limit = 1u << 24;
constexpr uint32_t kI24Limit = 1u << 23;
constexpr uint32_t kI24Mask = 0xffffffu;

void SetImm(PeepholeMatch& m, uint32_t node, uint32_t src, uint32_t value) {
  if (SCInst* x = NewInst(m, node)) x->SetSrcImmed(src, value, m.GetCompiler());
}

uint32_t LowestBit(uint32_t c) {
  uint32_t o = 0, w = 0;
  return FindMaskRun(c & (~c + 1), &o, &w) ? o : 0;
}

}  // namespace

// A shift by 8 or more moves every bit above the 24-bit operand out; the
// constant itself must be a positive value of the operand.
bool MulLo24ToShiftPredicate(PeepholeMatch& m) {
  const uint32_t c = MatchedImm(m, 0, 1);
  const SCInst* mul = BoundInst(m, 0);
  const uint32_t limit = mul && mul->opcode == SCOpcode::v_mul_i32_i24 ? kI24Limit : kU24Limit;
  return c >= 256 && c < limit && IsPowerOfTwo(c);
}

bool MulPowerOfTwoPredicate(PeepholeMatch& m) { return IsPowerOfTwo(MatchedImm(m, 0, 1)); }

void MulShiftCountHook(PeepholeMatch& m) { SetImm(m, 0, 1, LowestBit(MatchedImm(m, 0, 1))); }

// c = 1 would be a shift by 32 (by 0 on the hardware); for the signed high
// product 0x80000000 is -2^31, not a power of two.
bool MulHi32ToShiftPredicate(PeepholeMatch& m) {
  const uint32_t c = MatchedImm(m, 0, 1);
  const SCInst* mul = BoundInst(m, 0);
  if (!IsPowerOfTwo(c) || c == 1) return false;
  return !(mul && mul->opcode == SCOpcode::v_mul_hi_i32 && c == 0x80000000u);
}

void MulHi32ToShiftHook(PeepholeMatch& m) { SetImm(m, 0, 1, 32 - LowestBit(MatchedImm(m, 0, 1))); }

void MulLoShiftToMulHook(PeepholeMatch& m) {
  SetImm(m, 0, 1, MatchedImm(m, 0, 1) << (MatchedImm(m, 1, 1) & 31));
}

void MulU24ProductHook(PeepholeMatch& m) {
  const uint64_t product = uint64_t{MatchedImm(m, 0, 0) & kI24Mask} * (MatchedImm(m, 0, 1) & kI24Mask);
  SetImm(m, 0, 0, static_cast<uint32_t>(product));
}

}  // namespace orv::sc::rules
