// Class names of the IR opcodes, indexed by opcode number; numbers without a
// class (0-12, 322, 323, 601) have none.
#pragma once

#include <cstdint>

namespace orv::sc {

inline constexpr uint32_t kOpcodeTableSize = 602;

const char* OpcodeName(uint32_t opcode);

}  // namespace orv::sc
