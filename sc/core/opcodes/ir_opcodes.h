// The IR opcodes by name, made from ir_opcodes.def. The enumerators convert
// to the opcode numbers the IR stores, so `inst->Opcode() == IrOp::IrPhi` and
// `inst->ChangeOpcode(IrOp::IrMov, c)` read as written; the enumerators live
// in their own namespace so that only `IrOp::` (or `using enum IrOp`) names them.
#pragma once

#include <cstdint>

namespace orv::sc {

namespace ir_opcodes {

enum IrOp : uint32_t {
#define IR_OPCODE(name, number, ...) name = number,
#define IR_OPCODE_ALIAS(name, number, ...) name = number,
#include "sc/core/opcodes/ir_opcodes.def"
};

}  // namespace ir_opcodes

using ir_opcodes::IrOp;

// Opcode numbers run below this; every per-opcode table has this many rows.
inline constexpr uint32_t kOpcodeTableSize = 602;

}  // namespace orv::sc
