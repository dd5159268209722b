// Declaration rules of the parse state that function definitions and
// parameters need: reserved names and the start of a function body.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::glsl {

class TParseState;
class TFunction;
class TIntermNode;

// Gives the built-in arrays their sizes before a stage's first source is
// parsed; true after 183 when one is missing.
bool SizeBuiltInArrays(TParseState& state);

// True (after 168) for a reserved name; a redeclared built-in gl_ name only
// warns (375).
bool CheckReservedName(TParseState& state, int32_t line, std::string_view name);

// Opens a function body: checks the definition, declares the named
// parameters in a new level and hands back their aggregate in `out`.
void BeginFunctionDefinition(TParseState& state, TIntermNode** out, TFunction& prototype, int32_t line);

}  // namespace orv::glsl
