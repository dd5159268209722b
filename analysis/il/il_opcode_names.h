// The table the IL disassembler prints opcodes from: one row per opcode number
// with its name, syntax class, allowed controls and indentation changes. It is
// derived from the opcode table at compile time, so it is never written at run time.
#pragma once

#include <array>
#include <cstdint>

namespace orv::il {

struct IlOpcodeNameRow {
  const char* name = "";
  int32_t syntaxClass = -1;  // -1: no row in the opcode table
  uint32_t allowedMask = 0;
  int8_t depthBefore = 0;  // 0 or -1
  int8_t depthAfter = 0;   // 0 or +1
};

inline constexpr uint32_t kIlOpcodeNameRows = 554;

const std::array<IlOpcodeNameRow, kIlOpcodeNameRows>& IlOpcodeNames();

}  // namespace orv::il
