// Instruction tests the driver's passes share.
#pragma once

#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc::driver {

// Lets passes query instructions without null checks on the opcode info: an instruction without it
// has no property and counts as no export.
inline bool IsLive(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }
inline bool Has(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }
inline bool IsExportOp(const IRInst* inst) { return Has(inst, OpProp::IsExport) || Has(inst, OpProp::IsExportRing); }

}  // namespace orv::sc::driver
