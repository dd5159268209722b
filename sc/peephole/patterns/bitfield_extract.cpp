// Bit-field extracts formed from shifts and masks, masks and shifts folded
// into extracts, and an extract shifted back into place.
#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"

namespace orv::sc::rules {

namespace {

// Does nothing when the match has no such replacement node.
void SetImm(PeepholeMatch& m, uint32_t node, uint32_t src, uint32_t value) {
  if (SCInst* x = NewInst(m, node)) x->SetSrcImmed(src, value, m.GetCompiler());
}

// A mask whose top bit is clear leaves nothing for a sign to fill.
void UnsignedUnlessTopBit(PeepholeMatch& m, uint32_t mask) {
  SCInst* x = NewInst(m, 0);
  // With bit 31 set in the mask, the opcode given by the row stays.
  if (x && !(mask >> 31)) x->SetOpcode(SCOpcode::v_bfe_u32);
}

// A missing instruction counts as unsigned.
bool IsSignedExtract(const SCInst* inst) {
  return inst && (inst->opcode == SCOpcode::v_bfe_i32 || inst->opcode == SCOpcode::s_bfe_i32 ||
                  inst->opcode == SCOpcode::s_bfe_i64);
}

// The mask keeps nothing at or above the extract's width (taken modulo 32,
// as the extract takes it; width 0 extracts nothing, so only m = 0 passes).
bool MaskWithinWidth(uint32_t mask, uint32_t width) { return (mask & ~FieldMask(0, width & 31)) == 0; }

}  // namespace

// The mask must be a run from bit 0, and the field must end inside the word, so that no bits
// filled in by the shift are kept. Shift 8 with mask 0xFF gives 8 + 8 = 16 and passes; shift 28
// gives 36 and is refused. Width 32 is excluded because an extract would take it as 0.
bool ShrAndToBfePredicate(PeepholeMatch& m) {
  uint32_t o = 0, w = 0;
  const uint32_t s = MatchedImm(m, 0, 1) & 31;
  return FindMaskRun(MatchedImm(m, 1, 1), &o, &w) && o == 0 && w < 32 && s + w <= 32;
}

void ShrAndToBfeHook(PeepholeMatch& m) {
  uint32_t o = 0, w = 0;
  if (FindMaskRun(MatchedImm(m, 1, 1), &o, &w)) SetImm(m, 0, 2, w);
}

bool AndShrToBfePredicate(PeepholeMatch& m) {
  uint32_t o = 0, w = 0;
  return FindMaskRun(MatchedImm(m, 0, 1), &o, &w) && o == (MatchedImm(m, 1, 1) & 31) && w < 32;
}

// Mask 0xFF0 gives width 8 and an unsigned extract. Mask 0xFF000000 also gives width 8, but its
// top bit may be spread by an arithmetic shift, so the opcode is left alone.
void AndShrToBfeHook(PeepholeMatch& m) {
  uint32_t o = 0, w = 0;
  const uint32_t mask = MatchedImm(m, 0, 1);
  if (!FindMaskRun(mask, &o, &w)) return;
  SetImm(m, 0, 2, w);
  UnsignedUnlessTopBit(m, mask);
}

// Left by a and then right by b reads 32 - b bits from bit b - a: 8 and 24 give offset 16, width
// 8. A smaller b would need a negative offset, and b = 0 a width of 32, which an extract takes as
// 0.
bool LshlShrToBfePredicate(PeepholeMatch& m) {
  const uint32_t a = MatchedImm(m, 0, 1) & 31;
  const uint32_t b = MatchedImm(m, 1, 1) & 31;
  return b >= a && b > 0;
}

void LshlShrToBfeHook(PeepholeMatch& m) {
  const uint32_t a = MatchedImm(m, 0, 1) & 31;
  const uint32_t b = MatchedImm(m, 1, 1) & 31;
  SetImm(m, 0, 1, b - a);
  SetImm(m, 0, 2, 32 - b);
}

bool AndBfeToAndPredicate(PeepholeMatch& m) {
  const SCOperand* offset = MatchedSrc(m, 1, 1);
  if (!offset || offset->Value64() != 0) return false;
  const uint32_t mask = MatchedImm(m, 0, 1);
  const uint32_t w = MatchedImm(m, 1, 2) & 31;
  if (!MaskWithinWidth(mask, w)) return false;
  // A signed field must not see its sign bit.
  return !IsSignedExtract(BoundInst(m, 1)) || w == 0 || !((mask >> (w - 1)) & 1);
}

bool AndBfeToBfePredicate(PeepholeMatch& m) {
  const uint32_t field = FieldMask(MatchedImm(m, 1, 1), MatchedImm(m, 1, 2));
  return (field & ~MatchedImm(m, 0, 1)) == 0;
}

bool AndBfeToMovPredicate(PeepholeMatch& m) {
  const uint32_t field = FieldMask(MatchedImm(m, 1, 1), MatchedImm(m, 1, 2));
  return (field & MatchedImm(m, 0, 1)) == 0;
}

bool BfeAndToAndPredicate(PeepholeMatch& m) { return MaskWithinWidth(MatchedImm(m, 1, 1), MatchedImm(m, 0, 2)); }

// An unsigned extract only needs the mask to cover its field, so width 8 passes with 0xFFFF. A
// signed one needs exactly the field's ones, width 8 with 0xFF, so that the mask removes the whole
// sign extension and nothing else.
bool BfeAndToBfePredicate(PeepholeMatch& m) {
  const uint32_t w = MatchedImm(m, 0, 2);
  const uint32_t mask = MatchedImm(m, 1, 1);
  if (IsSignedExtract(BoundInst(m, 0))) {
    // A field cut at bit 31 takes its sign from bit 31, past the mask's top.
    const uint32_t o = MatchedImm(m, 0, 1) & 31;
    return static_cast<uint32_t>(uint64_t{1} << (w & 63)) == mask + 1 && o + (w & 31) <= 32;
  }
  return (FieldMask(0, w) & ~mask) == 0;
}

void BfeAndToBfeHook(PeepholeMatch& m) { UnsignedUnlessTopBit(m, MatchedImm(m, 1, 1)); }

bool ShrBfePredicate(PeepholeMatch& m) {
  const uint32_t s = MatchedImm(m, 0, 1) & 31;
  return s + (MatchedImm(m, 1, 1) & 31) + (MatchedImm(m, 1, 2) & 31) <= 32;
}

void ShrBfeHook(PeepholeMatch& m) {
  SetImm(m, 0, 1, (MatchedImm(m, 0, 1) & 31) + (MatchedImm(m, 1, 1) & 31));
}

// Bits below s are zeros brought in by the shift, hence o >= s. The upper bound matters because
// the shift drops high bits: with s = 4, o = 28, w = 8 the original sees four bits of x, while an
// extract at 24 would see eight.
bool LshlBfePredicate(PeepholeMatch& m) {
  const uint32_t s = MatchedImm(m, 0, 1) & 31;
  const uint32_t o = MatchedImm(m, 1, 1) & 31;
  return o >= s && o + (MatchedImm(m, 1, 2) & 31) <= 32;
}

void LshlBfeHook(PeepholeMatch& m) {
  const uint32_t s = MatchedImm(m, 0, 1) & 31;
  const uint32_t o = MatchedImm(m, 1, 1) & 31;
  if (o >= s) SetImm(m, 0, 1, o - s);
}

// A shift by s drops the field's low s bits: offset 4, width 12, shift 4 becomes offset 8, width
// 8. Keeping s below w leaves at least one bit.
bool BfeShrPredicate(PeepholeMatch& m) {
  const uint32_t o = MatchedImm(m, 0, 1) & 31;
  const uint32_t w = MatchedImm(m, 0, 2) & 31;
  const uint32_t s = MatchedImm(m, 1, 1) & 31;
  return s < w && o + w <= 32;
}

void BfeShrHook(PeepholeMatch& m) {
  const uint32_t o = MatchedImm(m, 0, 1) & 31;
  const uint32_t w = MatchedImm(m, 0, 2) & 31;
  const uint32_t s = MatchedImm(m, 1, 1) & 31;
  // Keeps w - s from wrapping or reaching a width of zero.
  if (s >= w) return;
  SetImm(m, 0, 1, o + s);
  SetImm(m, 0, 2, w - s);
}

// The 64-bit forms have a six-bit offset field.
bool SBfeSBfePredicate(PeepholeMatch& m) {
  const uint32_t p = MatchedImm(m, 0, 1);
  const uint32_t q = MatchedImm(m, 1, 1);
  const SCInst* outer = BoundInst(m, 1);
  const bool wide = outer && (outer->opcode == SCOpcode::s_bfe_i64 || outer->opcode == SCOpcode::s_bfe_u64);
  // Width sits in bits 16 to 22 and offset in the low bits, so 0x80004 is width 8 at offset 4. The
  // outer extract changes nothing when it has the same width and offset 0.
  return ((p >> 16) & 0x7f) == ((q >> 16) & 0x7f) && (q & (wide ? 0x3fu : 0x1fu)) == 0;
}

// Equal offset and shift put the field back where it came from, so an and can replace the pair:
// offset 8, width 4 and shift 8 give mask 0xF00.
bool BfeLshlToAndPredicate(PeepholeMatch& m) { return (MatchedImm(m, 0, 1) & 31) == (MatchedImm(m, 1, 1) & 31); }

void BfeLshlToAndHook(PeepholeMatch& m) {
  SetImm(m, 0, 1, FieldMask(MatchedImm(m, 0, 1), MatchedImm(m, 0, 2) & 31));
}

}  // namespace orv::sc::rules
