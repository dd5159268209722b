// Small questions the Tovan model files share.
#pragma once

#include <cstdint>

#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"

namespace orv::sc::tovan {

inline bool Has(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }

// Operand access on the placement path, which runs for every trial: the
// first six operands are inline, later ones live in the extension.
inline const IROperand* OperandAt(const IRInst* inst, uint32_t i) {
  return i < 6 ? &inst->ops[i] : inst->GetOperand(i);
}

inline uint32_t WriteByte(const IRInst* inst, uint32_t c) { return (inst->GetWriteMask() >> (8 * c)) & 0xffu; }

inline bool ResultWrites(const IRInst* inst, uint32_t c) { return c < 4 && WriteByte(inst, c) != kMaskKeep; }

inline int32_t WrittenChannels(const IRInst* inst) {
  int32_t n = 0;
  for (uint32_t c = 0; c < 4; ++c) n += ResultWrites(inst, c);
  return n;
}

inline bool IsIndexClass(uint32_t code) { return RegClassIs2Or1536(code); }

// Fetches, exports, scratch access and memory stores end the ALU clause.
inline bool IsClauseAluWork(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  return !(Has(inst, OpProp::IsMemoryAccess) || Has(inst, OpProp::IsExport) || Has(inst, OpProp::IsExportRing) ||
           op == IrOp::IrScratchLoad || op == IrOp::IrScratchStore || Has(inst, OpProp::IsLdVpmAcMask) ||
           Has(inst, OpProp::IsUavStore));
}

}  // namespace orv::sc::tovan
