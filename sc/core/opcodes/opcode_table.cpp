/*
 * Creates one opcode object per existing row in arena 0 and serves them by number.
 * BuildOpcodeTable publishes the table only once it is filled.
 */
#include <array>
#include <new>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_rows.h"

namespace orv::sc {

namespace {

// The number an alias entry's object reports: its target's.
constexpr std::array<uint32_t, kOpcodeTableSize> MakeReportedNumbers() {
  std::array<uint32_t, kOpcodeTableSize> numbers{};
  for (uint32_t n = 0; n < kOpcodeTableSize; ++n) numbers[n] = n;
#define IR_OPCODE(...)
// Only the reported number changes; the alias keeps its own table slot.
#define IR_OPCODE_ALIAS(name, number, target, ...) numbers[number] = IrOp::target;
#include "sc/core/opcodes/ir_opcodes.def"
  return numbers;
}

constexpr std::array<uint32_t, kOpcodeTableSize> kReportedNumbers = MakeReportedNumbers();

}  // namespace

void Compiler::BuildOpcodeTable() {
  EnsureArena(0);
  Arena* arena = arenas[0];
  const OpcodeRows& rows = BuiltOpcodeRows();
  // Skipped numbers are never written below, so they rely on zeroed memory to read as null.
  auto** table = static_cast<OpcodeInfo**>(ArenaCalloc(arena, kOpcodeTableSize, sizeof(OpcodeInfo*)));
  for (uint32_t n = 0; n < kOpcodeTableSize; ++n) {
    if (!rows[n].exists) continue;
    const uint32_t number = kReportedNumbers[n];
    // Uses the target's row for an alias, keeping number and properties consistent.
    table[n] = new (ArenaNew(arena, sizeof(OpcodeInfo))) OpcodeInfo(number, rows[number]);
  }
  opcodeTable = table;
}

// Null also comes back for a number without a row.
const OpcodeInfo* Compiler::GetOpcodeInfo(uint32_t opcode) const {
  if (!opcodeTable || opcode >= kOpcodeTableSize) return nullptr;
  return opcodeTable[opcode];
}

}  // namespace orv::sc
