/*
 * Reads and edits the bit fields of IL operand tokens. The modifier functions look at the token
 * and, when its modifier bit is set, at the word right after it, so that word must be present. A
 * second group answers from the opcode, in some cases with the operand position, using inclusive
 * opcode ranges. DecodeILOperand walks a whole operand group and records pointers into the
 * caller's words, so its parts are valid only as long as those words are.
 */
#include "sc/ilreader/il_operand.h"

#include <algorithm>
#include <array>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_tokens.h"
#include "sc/core/compiler.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {
namespace {

using il::IlHasDimension;
using il::IlHasImmediate;
using il::IlHasModifier;
using il::IlRegType;
using il::IlRelativeMode;

constexpr uint32_t kSignBit = 1u << 27;
constexpr uint32_t kTypeTemp = 4, kTypeFog = 16, kTypeOutput2 = 34;
constexpr uint32_t kChipFogIsRegister15 = 0x80;

// Object index, sprite output, fog, face, depth, stencil, mask, pixel fog,
// flat thread ids, flat group id, output control point, instance id,
// edge flag, the two conservative depths, coverage mask.
constexpr uint32_t kScalarTypes[] = {7, 13, 16, 21, 26, 27, 36, 39, 42, 44, 46, 52, 53, 55, 56, 57, 58};
constexpr uint32_t kIndexableTypes[] = {30, 31, 37, 38, 54};

template <size_t N>
constexpr bool In(const uint32_t (&set)[N], uint32_t v) {
  return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

struct OpcodeRange {
  uint16_t first, last;
};
constexpr bool InRanges(std::initializer_list<OpcodeRange> ranges, uint32_t op) {
  for (const OpcodeRange& r : ranges)
    if (op >= r.first && op <= r.last) return true;
  return false;
}

constexpr uint32_t kOpDldexp = 196;
constexpr uint32_t kOpCmovLogical = il::IlOpcodeByName("cmov_logical");

}  // namespace

bool IlIsScalarRegType(uint32_t type) {
  // One bit per type, built at compile time, makes the lookup a shift and a test. The bound of 64
  // in the return is needed because shifting a 64-bit value by 64 or more is undefined.
  static constexpr uint64_t kMask = [] {
    uint64_t mask = 0;
    for (uint32_t t : kScalarTypes) mask |= uint64_t{1} << t;
    return mask;
  }();
  return type < 64 && (kMask >> type & 1);
}
bool IlIsIndexableRegType(uint32_t token) { return In(kIndexableTypes, IlRegType(token)); }

int32_t ILRegisterNumber(uint32_t token, const Compiler* compiler) {
  const uint32_t type = IlRegType(token);
  if (type == kTypeFog && compiler && compiler->chip && (compiler->chip->flagWord & kChipFogIsRegister15))
    return 15;
  // Low bits 0xFFFE read as -2 with the sign bit and as 65534 without it.
  if (type == kTypeTemp && (token & kSignBit)) return static_cast<int16_t>(token & 0xFFFF);
  return static_cast<int32_t>(token & 0xFFFF);
}

int32_t ILOperandRegisterNumber(uint32_t token, const Compiler* compiler) {
  if (IlRegType(token) == kTypeOutput2 && IlRelativeMode(token) == il::kIlRelAddress) return -1;
  return ILRegisterNumber(token, compiler);
}

void IlSetRegisterNumber(uint32_t* token, int32_t number) {
  *token = (*token & ~0xFFFFu) | (static_cast<uint32_t>(number) & 0xFFFF);
  // Clearing the bit matters when a token is reused: 40000 stored over a negative number would
  // otherwise read back as -25536.
  if (IlRegType(*token) == kTypeTemp) *token = number < 0 ? (*token | kSignBit) : (*token & ~kSignBit);
}

// ---- source modifier --------------------------------------------------------

int32_t ILSwizzleSelector(const uint32_t* token, int channel) {
  if (channel < 0 || channel > 3) return -1;
  if (!IlHasModifier(*token)) return channel;
  // Each channel has four bits, three of selector below one of negate. For a low half of 0x0123,
  // channel 0 reads 3 and channel 3 reads 0. The result can be 6 or 7, so a caller that indexes a
  // table with it must check it first.
  return static_cast<int32_t>((token[1] >> (4 * channel)) & 7);
}

uint32_t ILSourceNegateBits(const uint32_t* token) { return IlHasModifier(*token) ? token[1] & 0x8888 : 0; }
bool ILSourceHasNegate(const uint32_t* token) { return ILSourceNegateBits(token) != 0; }

void ILSourceSetNegate(uint32_t* token, bool x, bool y, bool z, bool w) {
  if (!IlHasModifier(*token)) return;
  // The four negate bits are replaced, not added to: x and w alone give 0x8008, and the selector
  // bits stay.
  token[1] = (token[1] & ~0x8888u) | (x ? 0x8u : 0) | (y ? 0x80u : 0) | (z ? 0x800u : 0) | (w ? 0x8000u : 0);
}

void ILSourceClearNegate(uint32_t* token) {
  if (IlHasModifier(*token)) token[1] &= ~0x8888u;
}

bool ILSourceAbs(const uint32_t* token) { return IlHasModifier(*token) && (token[1] >> 20 & 1); }

void ILSourceClearAbs(uint32_t* token) {
  if (IlHasModifier(*token)) token[1] &= ~(1u << 20);
}

int32_t ILSourceX2(const uint32_t* token) {
  return IlHasModifier(*token) ? static_cast<int32_t>(token[1] >> 18 & 1) : -1;
}

void ILSourceResetSwizzle(uint32_t* token) {
  // The mask 0x7777 spares the negate bits: 0x8889 becomes 0xBA98, which is xyzw with all four
  // channels still negated.
  if (IlHasModifier(*token)) token[1] = (token[1] & ~0x7777u) | 0x3210u;
}

// ---- destination modifier ---------------------------------------------------

uint32_t ILDstWriteMode(const uint32_t* token, int channel) {
  if (!IlHasModifier(*token) || channel < 0 || channel > 3) return 1;
  // Two bits per channel: 0x1D reads as 1, 3, 1, 0, so x and z are written, y is written 1 and w
  // is off.
  return (token[1] >> (2 * channel)) & 3;
}

bool ILDstWritesConstant(const uint32_t* token) {
  if (!IlHasModifier(*token)) return false;
  for (int c = 0; c < 4; ++c)
    if (ILDstWriteMode(token, c) >= 2) return true;
  return false;
}

// ---- operand kinds ------------------------------------------------------------

bool IlOperandIsInteger(uint32_t opcodeToken, int position) {
  const uint32_t op = il::IlOpcodeOf(opcodeToken);
  // This opcode mixes kinds, with source 1 double and source 2 integer, so the position decides;
  // for the ranges below the position is not looked at.
  if (op == kOpDldexp) return position == 2;
  return InRanges({{142, 167}, {170, 171}, {297, 298}, {387, 388}, {392, 393}, {425, 426}}, op);
}

bool IlOperandIsDouble(uint32_t opcodeToken, int position) {
  const uint32_t op = il::IlOpcodeOf(opcodeToken);
  if (op == kOpDldexp) return position == 1;
  return InRanges({{191, 194}, {197, 198}, {203, 206}, {208, 208}, {322, 323}, {340, 344}, {441, 444},
                   {459, 459}, {553, 553}},
                  op);
}

bool IlOperandIsSelectedBits(uint32_t opcodeToken, int position) {
  return il::IlOpcodeOf(opcodeToken) == kOpCmovLogical && position >= 1 && position <= 3;
}

uint32_t IlHasExtendedResourceForm(uint32_t opcodeToken) {
  const uint32_t op = il::IlOpcodeOf(opcodeToken);
  // The result is the tested bit itself, not 1, so callers should compare it with zero.
  if (op == 200 || op == 207) return opcodeToken & (1u << 26);
  if (InRanges({{134, 141}, {199, 199}, {224, 229}, {233, 255}, {292, 294}, {318, 321}, {351, 351},
                {390, 391}, {394, 395}, {402, 407}},
               op))
    return opcodeToken & (1u << 28);
  return 0;
}

uint32_t IlSamplerFieldCode(uint32_t field) {
  switch (field) {
    case 1: return 0;
    case 2: return 1;
    default: return 3;
  }
}

// ---- decoding -------------------------------------------------------------------

const uint32_t* DecodeILOperand(const uint32_t* tokens, IlOperandPart parts[2]) {
  // Words are consumed in a fixed order: token, modifier, address, address modifier, immediate. A
  // part that has them all takes five words, and a wrong step would shift everything read after
  // it.
  const uint32_t* pos = tokens;
  // The dimension bit is read from the first token only; without it parts[1] is left untouched.
  const int dimensions = IlHasDimension(*tokens) ? 2 : 1;
  for (int k = 0; k < dimensions; ++k) {
    IlOperandPart& part = parts[k];
    part = IlOperandPart{};
    part.token = pos++;
    const uint32_t token = *part.token;
    // The second part's own modifier word is stepped over: the reader keeps
    // one there whenever the token says so.
    if (IlHasModifier(token)) {
      if (k == 0) part.modifier = pos;
      ++pos;
    }
    const uint32_t mode = IlRelativeMode(token);
    if (mode == il::kIlRelRegister) {
      part.address = pos++;
    } else if (mode == il::kIlRelAddress) {
      part.address = pos++;
      if (IlHasModifier(*part.address)) part.addressModifier = pos++;
    }
    // An immediate word replaces the number in the token's low bits. The fog rule of
    // ILRegisterNumber is not applied to this index.
    if (IlHasImmediate(token)) {
      part.index = static_cast<int32_t>(*pos++);
      part.hasIndex = true;
    } else if (mode != il::kIlRelAddress) {
      const bool negative = IlRegType(token) == kTypeTemp && (token & kSignBit);
      part.index = negative ? static_cast<int16_t>(token & 0xFFFF) : static_cast<int32_t>(token & 0xFFFF);
      part.hasIndex = true;
    }
  }
  return pos;
}

}  // namespace orv::sc
