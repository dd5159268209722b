/*
 * Packs registers, swizzles, write masks and condition rules into the words IL operands are made
 * of. The modifier functions are pure bit arithmetic: a source modifier holds one four-bit field
 * per component, a destination modifier one two-bit field. The Append functions then push an
 * operand's words in the order a decoder expects, with flags in the first token announcing what
 * follows. Word order and flags must therefore change together.
 */
#include "arb/arb_il_operands.h"

#include <array>

#include "analysis/il/il_tokens.h"
#include "arb/arb_keywords.h"

namespace orv::arb {
namespace {

struct SelectorConversion {
  std::uint32_t select;
  bool negate;
};
// By ArbSelector value.
constexpr std::array<SelectorConversion, 11> kSelectorConversion = {{
    {kIlSelX, false}, {kIlSelY, false}, {kIlSelZ, false}, {kIlSelW, false},
    {kIlSelZero, false}, {kIlSelOne, false},
    {kIlSelX, true}, {kIlSelY, true}, {kIlSelZ, true}, {kIlSelW, true}, {kIlSelOne, true},
}};
// Type 16 keeps only x; y and z read 0.0, w 1.0.
constexpr std::array<std::uint8_t, 11> kFogReduction = {
    kSelX, kSelZero, kSelZero, kSelOne, kSelZero, kSelOne, kSelNegX, kSelZero, kSelZero, kSelNegW, kSelNegOne,
};

// For TR and FL the relation is applied to 0.0 on both sides: eq then holds and ne fails, which
// gives constant true and constant false.
struct RuleRow {
  std::uint32_t relation;
  bool always;
};
// By rule - kCondEq: EQ GE GT LE LT NE TR FL.
constexpr std::array<RuleRow, 8> kRules = {{
    {kIlRelationEq, false}, {kIlRelationGe, false}, {kIlRelationGt, false}, {kIlRelationLe, false},
    {kIlRelationLt, false}, {kIlRelationNe, false}, {kIlRelationEq, true}, {kIlRelationNe, true},
}};

}  // namespace

// A rule outside the range, including 0 for no condition, returns valid = false. Inside it, the
// rules repeat the same relations once per condition register: an offset of kCondSet0 + 2 gives
// remainder 2, GT, and quotient 1, the second register.
ArbConditionRelation ArbConditionRelationOf(std::uint16_t rule) {
  if (rule < kCondEq || rule > kCondLast) return {};
  const unsigned offset = rule - kCondEq;
  const unsigned name = offset % kCondSet0, set = offset / kCondSet0;
  const RuleRow& row = kRules[name];
  return {true, static_cast<std::uint32_t>(set), row.relation, row.always};
}

// Each select takes three bits of a four-bit field, leaving the top bit clear for negation.
// Selects 0, 1, 2, 3 pack to 0x3210, the identity swizzle.
std::uint32_t ArbIlSwizzle(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
  return (x & 7) | (y & 7) << 4 | (z & 7) << 8 | (w & 7) << 12;
}

std::uint32_t ArbIlSelectOf(std::uint32_t modifier, unsigned c) { return (modifier >> (4 * c)) & 7; }
bool ArbIlNegateOf(std::uint32_t modifier, unsigned c) { return (modifier >> (4 * c + 3)) & 1; }

// Moves the whole four-bit field, so the negate bit travels with the select. The target field is
// cleared first, as OR alone would mix old and new selects: 0x3210 with from 3 and to 0 becomes
// 0x3213. Flags above bit 15 are kept.
std::uint32_t ArbIlCopySelect(std::uint32_t modifier, unsigned from, unsigned to) {
  const std::uint32_t field = (modifier >> (4 * from)) & 0xF;
  return (modifier & ~(0xFu << (4 * to))) | field << (4 * to);
}

std::uint32_t MakeArbSourceModifier(const ArbSwizzle& swizzle, bool negate, bool absolute,
                                    std::uint32_t ilType) {
  std::uint32_t modifier = 0;
  for (unsigned c = 0; c < 4; ++c) {
    // The range check has to come first, because the selector indexes both eleven-entry tables
    // below.
    std::uint8_t selector = swizzle[c] < kSelectorConversion.size() ? swizzle[c] : std::uint8_t{kSelX};
    if (ilType == kIlTypeFog) selector = kFogReduction[selector];
    const SelectorConversion& conv = kSelectorConversion[selector];
    // Two negations cancel: selector 6, negated x, in a negated operand comes out as plain x with
    // its negate bit clear.
    const bool flip = conv.negate != negate;
    modifier |= conv.select << (4 * c) | static_cast<std::uint32_t>(flip) << (4 * c + 3);
  }
  if (absolute) modifier |= kIlSrcAbsoluteBit;
  return modifier;
}

// Spreads a one-bit-per-component mask to two bits per component: y and w, mask 0xA, give 0x44,
// and all four give 0x55.
std::uint32_t ArbIlWriteBits(std::uint32_t mask) {
  std::uint32_t bits = 0;
  for (unsigned c = 0; c < 4; ++c)
    if (mask & (1u << c)) bits |= 1u << (2 * c);
  return bits;
}

// Stencil output ignores the caller's mask and saturate flag. Depth output without z in the mask
// gets no write bits at all, yet still carries the clamp bit.
std::uint32_t MakeArbDestinationModifier(std::uint32_t writeMask, bool saturate, std::uint32_t ilType) {
  if (ilType == kIlTypeStencilOut) return ArbIlWriteBits(kMaskX) | kIlDstClampBit;
  if (ilType == kIlTypeDepthOut) {
    // result.depth is its z, the scalar output its x: x takes z's write
    // bit and nothing else is written.
    writeMask = (writeMask & kMaskZ) ? kMaskX : 0;
    saturate = true;
  }
  return ArbIlWriteBits(writeMask) | (saturate ? kIlDstClampBit : 0);
}

void AppendArbRegister(ArbTokens& out, std::uint32_t ilType, std::uint32_t number, std::uint32_t modifier) {
  out.push_back(il::IlOperandToken(ilType, number) | il::kIlModifierFollows);
  out.push_back(modifier);
}

// The first token's register number is 0 because the index comes from the address operand and the
// offset. x[r5.x + 8] takes five words: token, modifier, the token and modifier of r5, then 8.
void AppendArbIndexed(ArbTokens& out, std::uint32_t ilType, std::uint32_t addressRegister,
                      std::uint32_t component, std::uint32_t offset, std::uint32_t modifier) {
  out.push_back(il::IlOperandToken(ilType, 0) | il::kIlModifierFollows | kIlRelativeAddress << 23 |
                il::kIlImmediateFollows);
  out.push_back(modifier);
  AppendArbRegister(out, kIlTypeTemp, addressRegister, ArbIlReplicate(component));
  out.push_back(offset);
}

void AppendArbSourceOperand(ArbTokens& out, const ArbIlSource& source, std::uint32_t modifier) {
  const std::uint32_t mode = source.relative ? source.relativeMode : kIlRelativeNone;
  // relativeMode counts only when relative is set, so a stale mode in a direct operand has no
  // effect.
  if (source.type == kIlTypeConstBuffer) {
    out.push_back(il::IlOperandToken(kIlTypeConstBuffer, 0) | il::kIlModifierFollows | mode << 23 |
                  il::kIlImmediateFollows);
    out.push_back(modifier);
    // The relative word has to come before the slot, since the immediate is the last word of the
    // group.
    if (mode == kIlRelativeRegister) out.push_back(ArbIlRelativeWord(source.addressRegister, source.addressComponent));
    if (mode == kIlRelativeAddress) {
      AppendArbRegister(out, kIlTypeTemp, source.addressRegister, ArbIlReplicate(source.addressComponent));
      out.push_back(source.immediate);
    } else {
      out.push_back(source.number);
    }
    return;
  }
  if (mode == kIlRelativeAddress) {
    AppendArbIndexed(out, source.type, source.addressRegister, source.addressComponent, source.immediate, modifier);
    return;
  }
  // Here the register number sits in the token itself. Mode 3 shows only in the mode bits and adds
  // no word after the modifier.
  out.push_back(il::IlOperandToken(source.type, source.number) | il::kIlModifierFollows | mode << 23);
  out.push_back(modifier);
  if (mode == kIlRelativeRegister) out.push_back(ArbIlRelativeWord(source.addressRegister, source.addressComponent));
}

}  // namespace orv::arb
