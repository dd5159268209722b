// Semantic checks and node building behind the parser's expression rules:
// conversions, l-values, field selections, indexing, constructors, case
// labels and call resolution (checks answer true after reporting an error).
#pragma once

#include <cstdint>
#include <string_view>

#include "glsl/parse/tree_builder.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/symbols.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

class TParseState;

// Result of a matrix field selection such as "_1", "2_" or "01".
struct TMatrixFields {
  bool wholeFirst = false;
  bool wholeSecond = false;
  int32_t first = -1;
  int32_t second = -1;
};

bool CanConvertImplicitly(const TParseState& state, const TType& target, const TType& source);
bool CheckLValue(TParseState& state, int32_t line, const char* opText, TIntermTyped* node);
bool CheckConstant(TParseState& state, TIntermTyped* node);
bool CheckIntegerScalar(TParseState& state, TIntermTyped* node, const char* text);
bool CheckBoolExpression(TParseState& state, int32_t line, TIntermTyped* node);
bool CheckBoolType(TParseState& state, int32_t line, const TType& type);
// `out` starts as the constructor's return type and receives the result type.
bool CheckConstructor(TParseState& state, int32_t line, const TIntermAggregate::Sequence& args,
                      const TType& constructorType, int op, TType& out);

// False after reporting; the offsets go to `out`.
bool ParseSwizzle(TParseState& state, std::string_view text, int vectorSize, TVectorFields& out, int32_t line);
// True when the selection is valid.
bool ParseMatrixFields(TParseState& state, std::string_view text, int rows, int cols, TMatrixFields& out,
                       int32_t line);

// Selections from a constant operand; the caller prepares the result type.
TIntermTyped* SelectVectorComponents(TParseState& state, const TVectorFields& fields, const TType& resultType,
                                     TIntermTyped* operand, int32_t line);
TIntermTyped* SelectMatrixColumn(TParseState& state, int column, const TType& resultType, TIntermTyped* operand,
                                 int32_t line);
TIntermTyped* SelectArrayElement(TParseState& state, int index, const TType& arrayType, TIntermTyped* operand,
                                 int32_t line);
// Field `field` of a constant structure; null when the operand has no
// values to select from.
TIntermTyped* SelectStructField(TParseState& state, size_t field, const TType& fieldType, TIntermTyped* operand,
                                int32_t line);
// Builds the index node into `out`; leaves it null when a constant index
// selects from a non-array (the caller uses the selections above).
void MakeIndexNode(TParseState& state, TIntermTyped*& out, TIntermTyped* base, TIntermTyped* index);

TIntermTyped* AddConstructor(TParseState& state, TIntermNode* arguments, const TType& type, int op, int32_t line);
TIntermTyped* ConstructBasic(TParseState& state, const TType& type, int op, TIntermTyped* argument, int32_t line,
                             bool inner);
TIntermTyped* ConstructComponent(TParseState& state, TIntermTyped* argument, const TType& componentType, int op,
                                 int number, int32_t line, bool inner);
TIntermTyped* EvaluateConstantConstructor(TParseState& state, TIntermAggregate* aggregate, const TType& type);

TIntermNode* AddCaseLabel(TParseState& state, int32_t line, bool isDefault, TIntermTyped* expression);

// matchState: 1 when conversions were needed, 2 when the call is ambiguous.
TFunction* FindFunction(TParseState& state, int32_t line, const TFunction& call, bool* builtIn, int* matchState,
                        bool versioned);
bool CheckSymbolAvailability(TParseState& state, int32_t line, const TSymbol& symbol);

void ReportConversionError(TParseState& state, int32_t line, const TType& value, const TType& target);
void ReportUnaryOperandError(TParseState& state, int32_t line, const char* opText, const TType& operand);
void ReportBinaryOperandError(TParseState& state, int32_t line, const char* opText, const TType& left,
                              const TType& right);
bool WarnMatrixFromMatrix(TParseState& state, int32_t line, TIntermTyped* node);
bool WarnTranspose(TParseState& state, int32_t line, int op);

}  // namespace orv::glsl
