// Class names of the IR opcodes, indexed by opcode number; numbers without a
// class (0-12, 322, 323, 601) have none.
#pragma once

#include <cstdint>

#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc {

const char* OpcodeName(uint32_t opcode);

}  // namespace orv::sc
