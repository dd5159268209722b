// IL opcode numbers the translator writes, looked up by name in the one IL
// opcode table at compile time (a misspelt name does not build).
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/il/il_opcode_table.h"

namespace orv::SCL {

consteval uint32_t IlOp(std::string_view name) {
  for (const il::IlOpcodeRow& row : il::kIlOpcodeTable)
    if (std::string_view(row.name) == name) return row.opcode & 0xFFFFu;
  throw "no such IL opcode";
}

// Declarations with a form of their own, outside the table's syntax classes.
inline constexpr uint32_t kIlOpDclLiteral = 121;

// IL register types the translator's own tokens name.
inline constexpr uint32_t kIlRegLiteral = 32;

}  // namespace orv::SCL
