// Operand tokens of the ARB translation to IL: register types, the source
// and destination modifiers, the operand groups an emitter writes and the
// relation codes of condition rules.
//
// Contract:
// - Every builder appends whole operand groups that analysis/il's decoders
//   read back word for word: a register token, its modifier when bit 22 is
//   set, the relative word (mode 1) or the address operand (mode 2), then
//   the immediate when bit 26 is set. Relative mode 3 carries no word.
// - Selectors arrive as the parser's ArbSelector values (0-10); a value
//   outside them reads as x, so a damaged record never yields a select the
//   IL has no name for.
// - Nothing here allocates beyond the caller's token vector or fails.
#pragma once

#include <cstdint>
#include <vector>

#include "arb/arb_records.h"

namespace orv::arb {

using ArbTokens = std::vector<std::uint32_t>;

// IL register types the translation writes.
enum ArbIlRegisterType : std::uint32_t {
  kIlTypeConst = 1,
  kIlTypeAddress = 3,
  kIlTypeTemp = 4,
  kIlTypeInput = 5,
  kIlTypeFog = 16,  // its selectors are reduced first (MakeArbSourceModifier)
  kIlTypeSpriteCoord = 20,
  kIlTypeFace = 21,
  kIlTypeWinCoord = 22,
  kIlTypePrimCoord = 23,
  kIlTypeColorOut = 25,
  kIlTypeDepthOut = 26,
  kIlTypeStencilOut = 27,
  kIlTypeIndexedTemp = 30,
  kIlTypeConstBuffer = 31,
  kIlTypeLiteral = 32,
  kIlTypePixelInput = 33,
  kIlTypeOutput = 34,
};

// Relative modes of an operand token (bits 23-24).
enum ArbIlRelativeMode : std::uint32_t {
  kIlRelativeNone = 0,
  kIlRelativeRegister = 1,  // one relative word follows
  kIlRelativeAddress = 2,   // an address operand (token and modifier) follows
  kIlRelativeBinding = 3,   // the address binding's register; no word follows
};

// IL relation codes (control bits 16-18 of set, ifc, cmp).
enum ArbIlRelation : std::uint32_t {
  kIlRelationNe = 0,
  kIlRelationEq = 1,
  kIlRelationGe = 2,
  kIlRelationGt = 3,
  kIlRelationLe = 4,
  kIlRelationLt = 5,
};

// IL component selects of a source modifier.
enum ArbIlSelect : std::uint32_t {
  kIlSelX = 0, kIlSelY = 1, kIlSelZ = 2, kIlSelW = 3, kIlSelZero = 4, kIlSelOne = 5,
};

inline constexpr std::uint32_t kIlSrcAbsoluteBit = 1u << 20;
inline constexpr std::uint32_t kIlSrcProjectBits = 3u << 21;  // divide by w
inline constexpr std::uint32_t kIlSrcClampBit = 1u << 24;
inline constexpr std::uint32_t kIlDstClampBit = 1u << 8;
inline constexpr std::uint32_t kIlControlShift = 16;

// What an ARB condition rule tests: the condition register (internal
// operand 0, 1 or 2) and the relation against 0.0. `always` is set for TR
// and FL, which IL has no relation for: they compare 0.0 with itself.
struct ArbConditionRelation {
  bool valid = false;
  std::uint32_t conditionRegister = 0;  // internal operand index
  std::uint32_t relation = kIlRelationNe;
  bool always = false;
};
ArbConditionRelation ArbConditionRelationOf(std::uint16_t rule);

// ---- source and destination modifiers --------------------------------------

// The source modifier of an operand: selectors converted (0-3 x-w, 4 0.0,
// 5 1.0, 6-9 negated x-w, 10 negated 1.0), all four negate bits flipped for
// a negated operand, bit 20 for an absolute one; type 16 reduces the
// selectors first (x kept, y and z 0.0, w 1.0, 7 and 8 0.0).
std::uint32_t MakeArbSourceModifier(const ArbSwizzle& swizzle, bool negate, bool absolute,
                                    std::uint32_t ilType);
// The four selects x y z w of a source modifier with no flags.
std::uint32_t ArbIlSwizzle(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w);
inline constexpr std::uint32_t kArbIlIdentitySwizzle = 0x3210;
// All four selects replicate component `c` (0-3).
inline std::uint32_t ArbIlReplicate(std::uint32_t c) { return ArbIlSwizzle(c, c, c, c); }
// Select `c` (0-3) of a source modifier and its negate bit.
std::uint32_t ArbIlSelectOf(std::uint32_t modifier, unsigned c);
bool ArbIlNegateOf(std::uint32_t modifier, unsigned c);
// The modifier with component `to` taking component `from`'s select and negate bit.
std::uint32_t ArbIlCopySelect(std::uint32_t modifier, unsigned from, unsigned to);

// Write mode 1 for each component of `mask` (x bits 0-1 ... w bits 6-7).
std::uint32_t ArbIlWriteBits(std::uint32_t mask);
// The destination modifier: write bits, clamp with _SAT; oDepth clamps and
// writes x alone, with z's write bit; oStencil is write-x plus clamp.
std::uint32_t MakeArbDestinationModifier(std::uint32_t writeMask, bool saturate, std::uint32_t ilType);

// ---- operand groups --------------------------------------------------------

// A plain register with a modifier word.
void AppendArbRegister(ArbTokens& out, std::uint32_t ilType, std::uint32_t number, std::uint32_t modifier);
// `x`[rN.c + offset] (relative mode 2, the address temporary's component c).
void AppendArbIndexed(ArbTokens& out, std::uint32_t ilType, std::uint32_t addressRegister,
                      std::uint32_t component, std::uint32_t offset, std::uint32_t modifier);

// A mapped source operand (MapSource's result) and how it is written.
struct ArbIlSource {
  std::uint32_t number = 0;
  std::uint32_t type = kIlTypeTemp;
  bool relative = false;
  bool absolute = false;
  std::uint32_t addressRegister = 0;  // temporary of mode 2, a-register of mode 1
  std::uint32_t addressComponent = 0; // component of the address register
  std::uint32_t relativeMode = kIlRelativeNone;
  bool attributeRelative = false;     // read through the attribute copy in x[]
  std::int32_t offsetLiteral = -1;    // literal slot of a negative offset's magnitude
  std::uint32_t immediate = 0;        // mode-2 immediate offset
};

// Turns `reg` into `x`[rN.x + base]: the indexed temporary array through an
// address temporary (relative mode 2); its modifiers stay.
inline void MakeArbIndexedTemp(ArbIlSource& reg, std::uint32_t addressRegister, std::uint32_t base) {
  reg.type = kIlTypeIndexedTemp;
  reg.number = 0;
  reg.relative = true;
  reg.relativeMode = kIlRelativeAddress;
  reg.addressRegister = addressRegister;
  reg.immediate = base;
}

// Writes the operand: `cb` as cb0 with the immediate flag, its modifier, the
// relative words and the slot (or the mode-2 offset) as the immediate; other
// types as register token, modifier and relative word.
void AppendArbSourceOperand(ArbTokens& out, const ArbIlSource& source, std::uint32_t modifier);

// The relative word of mode 1: a-register number with the component in bits 17-19.
inline std::uint32_t ArbIlRelativeWord(std::uint32_t addressRegister, std::uint32_t component) {
  return (addressRegister & 0x7F) | (component & 7) << 17;
}

}  // namespace orv::arb
