// SCOpcodeTable: the compiler's copy of the opcode rows, built once when the
// compiler is created (the same for every target) and the only maker of
// SCInst objects.
//
// Contract:
// - Build takes the entry array and one copy of each mnemonic through the
//   client's allocation callback (557 blocks) and answers false, having given
//   back what it took, when the client refuses one. Release gives the 557
//   blocks back, mnemonics first in opcode order, then the array.
// - MakeInst gives the new instruction the next SC instruction id; an opcode
//   without factory (sc_op_unknown, v_nop) answers null and uses no id; a
//   number outside the table fails the compile with the internal status.
#pragma once

#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_opcodes.h"

namespace orv::sc {

using SCInstFactory = SCInst* (*)(Arena* arena, Compiler* compiler, SCOpcode opcode, int32_t id);

struct SCOpcodeInfo {
  Compiler* compiler;
  int32_t hwOpcode;
  SCEncoding encoding;
  SCOpcode scalarTwin;
  uint8_t commutative;
  int32_t srcSize;
  SCType dstType;
  int32_t dstSize;
  SCOpcode opcode;
  uint32_t attributes;
  char* mnemonic;  // the table's own copy
  SCInstFactory factory;
  SCType srcType;
};

class SCOpcodeTable {
 public:
  // Fills the table from the rows; false when the client refused memory.
  bool Build(Compiler* compiler);
  void Release();

  SCInst* MakeInst(Arena* arena, Compiler* compiler, SCOpcode opcode) const;
  // MakeInst by number: numbers outside the table fail the compile (13).
  SCInst* MakeInstByNumber(Arena* arena, Compiler* compiler, uint32_t opcode) const;
  // MakeInst in the compiler's shader arena.
  SCInst* NewInst(Compiler* compiler, SCOpcode opcode) const;
  const SCOpcodeInfo& Entry(SCOpcode opcode) const { return entries[OpNum(opcode)]; }

  SCOpcodeInfo* entries = nullptr;
  Compiler* compiler = nullptr;
};

// The table the compiler built at creation.
inline SCOpcodeTable* SCOpcodeTableOf(Compiler* compiler) {
  return static_cast<SCOpcodeTable*>(compiler->scOpcodeTable);
}

}  // namespace orv::sc
