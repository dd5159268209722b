/*
 * Builds the table from opcode number to class name at compile time; an alias number gets its
 * target's name, and numbers absent from the list, like those past the end, give null.
 */
#include "sc/core/opcodes/opcode_names.h"

#include <array>

namespace orv::sc {

namespace {

constexpr std::array<const char*, kOpcodeTableSize> MakeNames() {
  std::array<const char*, kOpcodeTableSize> names{};
#define IR_OPCODE(name, number, ...) names[number] = #name;
#define IR_OPCODE_ALIAS(name, number, target, ...) names[number] = #target;
#include "sc/core/opcodes/ir_opcodes.def"
  return names;
}

constexpr std::array<const char*, kOpcodeTableSize> kNames = MakeNames();

}  // namespace

const char* OpcodeName(uint32_t opcode) {
  return opcode < kOpcodeTableSize ? kNames[opcode] : nullptr;
}

}  // namespace orv::sc
