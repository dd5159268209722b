// IL opcode numbers the translator writes, looked up by name at compile time
// (a misspelt name does not build).
#pragma once

#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"

namespace orv::SCL {

consteval uint32_t IlOp(const char* name) { return il::IlOpcodeByName(name); }

inline constexpr uint32_t kIlOpDclLiteral = IlOp("dcl_literal");

// IL register types the translator's own tokens name.
inline constexpr uint32_t kIlRegLiteral = 32;

}  // namespace orv::SCL
