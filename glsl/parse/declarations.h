// Declaration rules of the parse state that function definitions and
// parameters need: reserved names and the start of a function body, and the
// helpers variable, structure and block declarations share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::glsl {

class TParseState;
class TFunction;
class TIntermNode;
class TIntermTyped;
class TPoolString;
class TTypeList;
class TVariable;

// Gives the built-in arrays their sizes before a stage's first source is
// parsed; true after 183 when one is missing.
bool SizeBuiltInArrays(TParseState& state);

// True (after 168) for a reserved name; a redeclared built-in gl_ name only
// warns (375).
bool CheckReservedName(TParseState& state, int32_t line, std::string_view name);

// The text of a token's name; empty for none.
std::string NameText(const TPoolString* name);

// True when both lists hold the same members in order, names included: a
// structure or block declared again by another shader must match this way.
bool SameMembers(const TTypeList* a, const TTypeList* b);

// Array size from a constant int expression; true after 185 or 186.
bool CheckArraySize(TParseState& state, int32_t line, TIntermTyped* node, int32_t& size);

// Appends the input or output declaration node of a stage input or output
// to the declaration's statement list and returns the list. With
// `provisionalSize` the variable is a geometry input array declared without
// a size before the input layout: the layout resizes it and its declaration.
TIntermNode* DeclareStageIo(TParseState& state, TVariable* variable, int32_t line, TIntermNode* list,
                            bool provisionalSize = false);
TIntermNode* DeclareStageIoList(TParseState& state, const std::vector<TVariable*>& variables, int32_t line,
                                bool provisionalSize = false);

// True when a geometry input of this storage declared now without a size
// takes a count the input layout may still change.
bool GeometryInputSizeProvisional(const TParseState& state, int storage);

// Opens a function body: checks the definition, declares the named
// parameters in a new level and hands back their aggregate in `out`.
void BeginFunctionDefinition(TParseState& state, TIntermNode** out, TFunction& prototype, int32_t line);

}  // namespace orv::glsl
