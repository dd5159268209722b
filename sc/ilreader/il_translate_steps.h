// Small builders the destination, source and constant-buffer translations
// and the chip models' input fetches share: a detached instruction writing a
// register under a write mask, a source reading a register with a swizzle,
// and the address register a relative operand reads.
#pragma once

#include <cstdint>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/ilreader/il_operand.h"

namespace orv::sc {

inline constexpr uint32_t kRegKindTemp = 0;  // `R`

inline IRInst* NewStepInst(Compiler* c, uint32_t opcode, int32_t number, uint32_t kind, uint32_t mask) {
  IRInst* inst = NewIRInst(opcode, c);
  inst->SetOperandNumKindRaw(0, number, kind);
  inst->ops[0].swizzle = mask;
  return inst;
}

inline void ReadRegister(IRInst* inst, uint32_t i, int32_t number, uint32_t kind, uint32_t swizzle) {
  inst->SetOperandNumKindRaw(i, number, kind);
  inst->SetOperandSwizzle(i, swizzle);
}

// Status 13 at the IL instruction being translated.
[[noreturn]] inline void FailTranslation(CFG* cfg) {
  cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
}

// Write mask writing exactly the channels of `bits` (bit c: channel c).
inline uint32_t MaskOfChannels(uint32_t bits) {
  uint32_t mask = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (!(bits >> c & 1)) mask |= 1u << (8 * c);
  return mask;
}

// The replicated swizzle of one channel.
inline uint32_t Replicate(uint32_t channel) { return (channel & 0xFF) * 0x01010101u; }

// Instructions writing a temporary, appended in order to a list the caller
// places ahead of the instruction that reads the last one's result.
struct DetachedSteps {
  Compiler* c;
  DList& list;
  IRInst* Step(uint32_t op, int32_t number, uint32_t mask) {
    IRInst* inst = NewStepInst(c, op, number, kRegKindTemp, mask);
    list.PushBack(inst);
    return inst;
  }
};

// The address register an address-relative operand part reads: its number,
// register kind and selected channel (0-3). False without an address word or
// when its first selector is not a channel.
inline bool AddressChannel(Compiler* c, const IlOperandPart& part, int32_t* number, uint32_t* kind,
                           uint32_t* channel) {
  if (!part.address) return false;
  const int32_t selector = ILSwizzleSelector(part.address, 0);
  if (selector < 0 || selector > 3) return false;
  *number = ILRegisterNumber(*part.address, c);
  *kind = RegKindForILType(c, *part.address >> 16 & 0x3F);
  *channel = static_cast<uint32_t>(selector);
  return true;
}

}  // namespace orv::sc
