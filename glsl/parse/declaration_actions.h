// Parser actions for declarations: declarator lists with arrays and
// initialisers, structure specifiers and interface blocks.
#pragma once

#include <cstdint>

#include "glsl/parse/parser_value.h"

namespace orv::glsl {

void ActArraySpecifier(TParseState& state, TParserValue& out, const TParserValue& bracket, const TParserValue* size,
                       const TParserValue* inner);
void ActArrayType(TParseState& state, TParserValue& out, const TParserValue& specifier, const TParserValue& array);

// A declarator: `type` carries the declaration's record (the list's record
// for later declarators), `array` and `initializer` are optional.
void ActDeclarator(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& name,
                   const TParserValue* array, const TParserValue* initializer, bool first);

// `name : stride`: a declarator whose stride (a multiple of 4) goes into
// the declared type.
void ActStrideDeclarator(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& name,
                         const TParserValue& colon, const TParserValue& stride, bool first);

// A brace list: the collected elements as an initializer-list aggregate.
void ActInitializerList(TParseState& state, TParserValue& out, const TParserValue& list);
void ActInitializerListAppend(TParseState& state, TParserValue& out, const TParserValue& list,
                              const TParserValue& element);

// `while (bool b = expr)`: declares the variable, yields the initialiser.
void ActConditionDeclaration(TParseState& state, TParserValue& out, const TParserValue& type,
                             const TParserValue& name, const TParserValue& initializer);

// `invariant name;` or `precise name;`: adds the qualifier to a variable.
void ActQualifierRedeclaration(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                               const TParserValue& name);

void ActStructSpecifier(TParseState& state, TParserValue& out, const TParserValue& keyword,
                        const TParserValue* name, const TParserValue& fields);
void ActStructDeclaration(TParseState& state, TParserValue& out, const TParserValue* qualifiers,
                          const TParserValue& type, const TParserValue& declarators);
void ActStructDeclarator(TParserValue& out, const TParserValue& name, const TParserValue* array);
void ActTypeListStart(TParserValue& out, const TParserValue& entry);
void ActTypeListAppend(TParserValue& out, const TParserValue& list, const TParserValue& entry);
void ActTypeListConcat(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& more);
void ActTypeName(TParseState& state, TParserValue& out, const TParserValue& name);
// `subroutine(type, ...)` in front of a function definition.
void ActSubroutinePrefix(TParserValue& out, const TParserValue& keyword, const TParserValue& types);
// A type specifier written as a structure or subroutine type name.
void ActTypeNameSpecifier(TParseState& state, TParserValue& out, const TParserValue& name);

}  // namespace orv::glsl
