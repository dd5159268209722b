#include <new>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_rows.h"

namespace orv::sc {

namespace {

// 443 is a second IrRecipIEEE object that reports opcode 62.
constexpr uint32_t kAliasEntry = 443;
constexpr uint32_t kAliasTarget = 62;

}  // namespace

void Compiler::BuildOpcodeTable() {
  EnsureArena(0);
  Arena* arena = arenas[0];
  const OpcodeRows& rows = BuiltOpcodeRows();
  auto** table = static_cast<OpcodeInfo**>(ArenaCalloc(arena, kOpcodeTableSize, sizeof(OpcodeInfo*)));
  for (uint32_t n = 0; n < kOpcodeTableSize; ++n) {
    if (!rows[n].exists) continue;
    const uint32_t number = n == kAliasEntry ? kAliasTarget : n;
    table[n] = new (ArenaNew(arena, sizeof(OpcodeInfo))) OpcodeInfo(number, rows[number]);
  }
  opcodeTable = table;
}

const OpcodeInfo* Compiler::GetOpcodeInfo(uint32_t opcode) const {
  if (!opcodeTable || opcode >= kOpcodeTableSize) return nullptr;
  return opcodeTable[opcode];
}

}  // namespace orv::sc
