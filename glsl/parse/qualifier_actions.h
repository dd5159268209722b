// Parser actions that build qualifier and type-specifier records and run
// the statements made of qualifiers alone (default precision, stage layout).
#pragma once

#include <cstdint>

#include "glsl/parse/parser_value.h"

namespace orv::glsl {

// Takes the precision from `precision` and the type from `type`; `keyword` supplies just the line.
void ActPrecisionStatement(TParseState& state, TParserValue& out, const TParserValue& keyword,
                           const TParserValue& precision, const TParserValue& type);
// `semicolon` is used only for its line.
void ActLayoutStatement(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                        const TParserValue& semicolon);
// A failed merge sets the error flag and still fills `out`.
void ActMergeQualifiers(TParseState& state, TParserValue& out, const TParserValue& accumulated,
                        const TParserValue& added);
// Call it after the action that builds the record, since several of those assign the kinds.
void ActMarkKind(TParserValue& out, uint32_t kind);

// Single qualifier keywords; `token` is the keyword's token code.
void ActStorage(TParseState& state, TParserValue& out, int token, int32_t line);
// From here to ActPrecise each call replaces the record in `out`, so combine them through
// ActMergeQualifiers.
void ActAuxiliary(TParserValue& out, int auxiliary, int32_t line);
void ActInterpolation(TParserValue& out, int interpolation, int32_t line);
void ActPrecision(TParseState& state, TParserValue& out, int token, int32_t line);
void ActInvariant(TParserValue& out, int32_t line);
void ActPrecise(TParserValue& out, int32_t line);
// `afterType` keeps the existing record and changes its image access.
void ActMemory(TParseState& state, TParserValue& out, int token, int32_t line, bool afterType);

// `line` replaces the line carried by `list`.
void ActLayout(TParserValue& out, const TParserValue& list, int32_t line);
// The first invocation count stays when a later one differs.
void ActLayoutListAppend(TParseState& state, TParserValue& out, const TParserValue& list, const TParserValue& id);
void ActLayoutId(TParseState& state, TParserValue& out, const TParserValue& id);
// `value` is read as unsigned.
void ActLayoutIdValue(TParseState& state, TParserValue& out, const TParserValue& id, const TParserValue& value);

// Type specifiers.
void ActTypeKeyword(TParseState& state, TParserValue& out, int token, int32_t line, bool unsignedInt = false);
// May also set the state's default when there is none.
void ActDefaultPrecision(TParseState& state, TParserValue& out, const TParserValue& specifier);
// `memory` contributes its image access and its line for errors.
void ActTypeMemory(TParseState& state, TParserValue& out, const TParserValue& specifier,
                   const TParserValue& memory);

}  // namespace orv::glsl
