// Gives built-in function names their operator codes once a stage's
// generators have run: one fixed list of {name, code} pairs, a few
// stage-specific pairs, and groups gated by extension-support bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "glsl/builtins/extension_support.h"
#include "glsl/tree/symbol_table.h"

namespace orv::glsl::builtins {

struct OperatorPair {
  std::string_view name;
  int32_t code;
};

// Applies the pairs of `stage` to level 0 of the stack: every overload of a
// named built-in function takes the code; variables are left alone.
void MapBuiltInOperators(int stage, TSymbolStack& stack, const ExtensionSupport& support);

// Number of pairs applied for the stage under the given support (for checks).
int CountOperatorPairs(int stage, const ExtensionSupport& support);

}  // namespace orv::glsl::builtins
