// Parser actions for function headers, prototypes and definitions, blocks,
// control flow and jumps, and the translation unit.
#pragma once

#include "glsl/parse/parser_value.h"

namespace orv::glsl {

// Function headers and parameters.
void ActFunctionHeader(TParseState& state, TParserValue& out, const TParserValue& type, const TParserValue& name);
// The header read so far comes in const and the extended one leaves through out, so a parameter
// list grows by feeding each result into the next call. afterComma tells a parameter that follows
// a comma from the first one, and commaLine goes with that comma.
void ActAppendParameter(TParseState& state, TParserValue& out, const TParserValue& header, const TParserValue& param,
                        bool afterComma, int32_t commaLine);
void ActParameterDeclarator(TParseState& state, TParserValue& out, const TParserValue& type,
                            const TParserValue& name);
void ActArrayParameter(TParseState& state, TParserValue& out, const TParserValue& type, const TParserValue& name,
                       const TParserValue& bracket, const TParserValue& size);
// Takes neither a parse state nor a separate input: it works on what out already holds, so out
// must be filled before the call.
void ActPrototypeDeclaration(TParserValue& out);
void ActUnnamedParameter(TParserValue& out, const TParserValue& type);
void ActPlainParameter(TParserValue& out);
void ActQualifiedParameter(TParseState& state, TParserValue& out, const TParserValue& qualifiers,
                           const TParserValue& param);
void ActParameterStorage(TParserValue& out, int storage, int parameterCode, int32_t line);
void ActFunctionPrototype(TParseState& state, TParserValue& out, const TParserValue& declarator,
                          const TParserValue& paren);

// Blocks and statement lists.
void ActOpenBlock(TParseState& state);
// Counterpart of ActOpenBlock. Neither call yields a value, so their whole effect lies in state,
// and the two have to stay paired.
void ActCloseBlock(TParseState& state);
void ActSequence(TParserValue& out, const TParserValue& list);
void ActStatementListStart(TParseState& state, TParserValue& out, const TParserValue& statement);
void ActStatementListAppend(TParseState& state, TParserValue& out, const TParserValue& list,
                            const TParserValue& statement);

// Control flow.
void ActIf(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& condition,
           const TParserValue& rest);
void ActCondition(TParseState& state, TParserValue& out, const TParserValue& expression);
// expression is a pointer so that a label without one, default, can share this action with case
// labels by passing null.
void ActCaseLabel(TParseState& state, TParserValue& out, int32_t line, const TParserValue* expression);
void ActSwitchOpen(TParseState& state);
void ActSwitch(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& selector,
               const TParserValue& body);
// Yields no value: what it sets up goes into state. newScope leaves it to the caller whether the
// loop brings a scope of its own.
void ActLoopOpen(TParseState& state, int context, bool newScope);
void ActWhile(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& condition,
              const TParserValue& body);
// The arguments follow source order, so the body comes before the keyword and the condition, the
// reverse of ActWhile. Both are TParserValue references, so the compiler does not catch a swap.
void ActDoWhile(TParseState& state, TParserValue& out, const TParserValue& body, const TParserValue& whileKeyword,
                const TParserValue& condition);
void ActFor(TParseState& state, TParserValue& out, const TParserValue& keyword, const TParserValue& paren,
            const TParserValue& init, const TParserValue& rest, const TParserValue& body);

// Jumps.
void ActContinue(TParseState& state, TParserValue& out, int32_t line);
void ActBreak(TParseState& state, TParserValue& out, int32_t line);
// A null value stands for a bare return.
void ActReturn(TParseState& state, TParserValue& out, int32_t line, const TParserValue* value);
void ActDiscard(TParseState& state, TParserValue& out, int32_t line);

// Translation unit and function definitions.
void ActTranslationUnit(TParseState& state, TParserValue& out, const TParserValue* list,
                        const TParserValue& declaration);
// Takes the prototype non-const, so changes made here are seen by ActFunctionDefinition when it
// gets the same value as const after the body.
void ActBeginFunctionBody(TParseState& state, TParserValue& prototype);
// prefix is a pointer, like list in ActTranslationUnit, so that a definition with nothing before
// it can pass null.
void ActFunctionDefinition(TParseState& state, TParserValue& out, const TParserValue* prefix,
                           const TParserValue& prototype, const TParserValue& body);

}  // namespace orv::glsl
