// Parser actions for expressions: identifiers and literals, calls and
// constructors, unary, binary, conditional, assignment and comma operators.
#pragma once

#include <cstdint>

#include "glsl/parse/parser_value.h"

namespace orv::glsl {

void ActVariable(TParseState& state, TParserValue& out, const TParserValue& identifier);
// `token` is the literal's token code.
void ActLiteral(TParseState& state, TParserValue& out, int token, const TParserValue& literal);
void ActIndex(TParseState& state, TParserValue& out, const TParserValue& base, const TParserValue& bracket,
              const TParserValue& index);
void ActFieldSelection(TParseState& state, TParserValue& out, const TParserValue& base, const TParserValue& dot,
                       const TParserValue& field);
void ActIncDec(TParseState& state, TParserValue& out, int op, const char* text, const TParserValue& operand,
               int32_t line);
void ActIntegerExpression(TParseState& state, TParserValue& out, const TParserValue& expression);

// Calls and constructors.
void ActConstructorIdentifier(TParseState& state, TParserValue& out, const TParserValue& type);
void ActFunctionIdentifier(TParseState& state, TParserValue& out, const TParserValue& identifier);
void ActCallArgument(TParseState& state, TParserValue& out, const TParserValue& header, const TParserValue& argument,
                     bool first, int32_t commaLine);
void ActCallNoArguments(TParserValue& out, const TParserValue& header);
// The first argument of a call through an element of a subroutine-uniform
// array; further arguments go through ActCallArgument.
void ActIndexedCallFirstArgument(TParseState& state, TParserValue& out, const TParserValue& argument);
// `arguments` is null for an empty argument list.
void ActIndexedSubroutineCall(TParseState& state, TParserValue& out, const TParserValue& base,
                              const TParserValue& bracket, const TParserValue& index, const TParserValue* arguments);
void ActMethod(TParseState& state, TParserValue& out, const TParserValue& object, const TParserValue& call);
// False when the parse must be abandoned (a built-in unary call whose
// operand no operator node accepts).
bool ActFunctionCall(TParseState& state, TParserValue& out, const TParserValue& call);

void ActUnaryOperator(TParserValue& out, int op, int32_t line);
void ActUnary(TParseState& state, TParserValue& out, const TParserValue& op, const TParserValue& operand);
// `logical` operators yield bool false on failure instead of the left side.
void ActBinary(TParseState& state, TParserValue& out, int op, const char* text, bool logical,
               const TParserValue& left, const TParserValue& opToken, const TParserValue& right);
void ActConditional(TParseState& state, TParserValue& out, const TParserValue& condition,
                    const TParserValue& question, const TParserValue& whenTrue, const TParserValue& whenFalse);
void ActAssignmentOperator(TParserValue& out, int op);
void ActAssignment(TParseState& state, TParserValue& out, const TParserValue& target, const TParserValue& op,
                   const TParserValue& value);
void ActComma(TParseState& state, TParserValue& out, const TParserValue& left, const TParserValue& comma,
              const TParserValue& right);
void ActConstantExpression(TParseState& state, TParserValue& out, const TParserValue& expression);

}  // namespace orv::glsl
