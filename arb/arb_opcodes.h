// The instruction table of ARB programs: for every opcode the statement
// form that reads its operands, the stages that can translate it, whether
// it counts as an ALU or a texture record, and the expansion that turns it
// into several records.
//
// A stage with no translation for an opcode refuses the statement, so no
// record reaches a back end that has nothing to emit for it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "arb/arb_keywords.h"
#include "arb/arb_records.h"
#include "arb/arb_token.h"

namespace orv::arb {

inline constexpr unsigned kArbOpcodeSlots = 148;

// How a statement reads its operands.
enum class ArbForm : std::uint8_t {
  kNone,           // not a statement (internal opcodes)
  kVectorBinary,   // dst, src, src
  kTernary,        // dst, src, src, src
  kVectorUnary,    // dst, src
  kScalarUnary,    // dst, scalar
  kScalarBinary,   // POW: dst, scalar, scalar
  kSwizzle,        // SWZ: dst, register, four extended selectors
  kBuffer,         // BUF: dst, src, buffer unit
  kTexture,        // dst, src, texture unit, target
  kTextureSample,  // TMS: dst, src, texture unit, register with swizzle
  kTextureGrad,    // TXD: dst, src, src, src, texture unit, target
  kKill,           // KIL: src, or a condition with swizzle
  kAddressLoad,    // ARL, ARR
  kAddressAdd,     // ARA
  kAddressStack,   // PUSHA, POPA
  kFlow,
  kUavLoad,           // dst, src, accessor
  kUavStore,          // src, src, accessor
  kUavCompare,        // src, src, src, accessor
  kUavReturn,         // dst, src, src, accessor
  kUavReturnCompare,  // dst, src, src, src, accessor
};

enum class ArbExpansion : std::uint8_t {
  kNone, kPk2h, kPk2us, kPk4b, kPk4ub, kUp2h, kUp2us, kUp4b, kUp4ub, kX2d, kRfl, kDp2a,
};

struct ArbOpcodeInfo {
  std::uint16_t opcode = 0;
  std::string_view name;  // empty for a free slot
  ArbForm form = ArbForm::kNone;
  std::uint8_t stages = 0;  // ArbStageMask: the stages that translate it
  bool alu = true;          // false: counts as a texture record
  ArbExpansion expansion = ArbExpansion::kNone;
};

// The row of an opcode value; a row with an empty name for a free value.
const ArbOpcodeInfo& ArbOpcodeRow(unsigned opcode);
inline bool ArbOpcodeInStage(const ArbOpcodeInfo& row, ArbStage stage) {
  return row.stages & (stage == ArbStage::kVertex ? kAffectsVertex : kAffectsFragment);
}

// Mnemonics of the condition codes (EQ ... FL1), empty for other values.
std::string_view ArbConditionName(unsigned rule);

}  // namespace orv::arb
