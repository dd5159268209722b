// Straight-line expression translation: constants, binary operators,
// selections, comparisons, matrix products and constructors. The visits are
// members of the GL compiler; this header holds what they share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gl/compiler/operand.h"
#include "glsl/tree/const_value.h"

namespace orv::glsl {
class TIntermTyped;
class TIntermUnary;
}

namespace orv::SCL {

// The value records of one constant node.
struct ConstantWriter {
  const glsl::TConstValue* values = nullptr;
  size_t count = 0;
};

// A value record read as the basic kind `basic` names.
double ConstValueToDouble(int32_t basic, const glsl::TConstValue& value);
// int and bool (all ones for true); a float truncates toward zero.
int32_t ConstValueToInt(int32_t basic, const glsl::TConstValue& value);
uint32_t ConstValueToUInt(int32_t basic, const glsl::TConstValue& value);

// The value of a constant index node: float truncated, int and unsigned
// int by value, bool -1 or 0.
int32_t ConstantIndexValue(const glsl::TIntermTyped* node);
// New selector k = old selector indices[k] (0 past 0-3); the rest cleared.
void SelectComponents(GLOperand& operand, int count, const int32_t* indices);

// Operand selector words reading the constant 0 and 1 in every component.
inline constexpr uint32_t kConstantZeroSelection = 0xB6D;
inline constexpr uint32_t kConstantOneSelection = 0xDB6;

class GLCompiler;
// The conversions to and from double (false: not one of them). Integers
// convert exactly.
bool EmitDoubleConversion(GLCompiler& compiler, glsl::TIntermUnary* node);
// The one-argument built-ins built from several instructions (hyperbolic
// functions, log10, isinf, the fine fwidth, double trunc, round and ceil);
// false for other operators.
bool EmitMathExpansion(GLCompiler& compiler, glsl::TIntermUnary* node);
// transpose, determinant and inverse; false for other operators. Double
// determinants and inverses need the chip's doubles: without them they
// report 18.
bool EmitMatrixFunction(GLCompiler& compiler, glsl::TIntermUnary* node);
// The packing built-ins (unorm, snorm, half and double forms); false for
// other operators.
bool EmitPackingFunction(GLCompiler& compiler, glsl::TIntermUnary* node);
// Stack: X (int or uint), D on top; leaves D = double(X), exact.
void EmitIntegerToDouble(GLCompiler& compiler, bool isUnsigned);

// Relation codes of the comparison emitter.
enum Relation : int32_t { kRelNe = 0, kRelEq = 1, kRelGe = 2, kRelGt = 3, kRelLe = 4, kRelLt = 5 };

// Catalogue ids the expression visits report.
enum ExpressionDiagnostic : int {
  kDiagUniformAssignment = 13,
  kDiagDoubleNotSupported = 18,
  kDiagBitwiseTypesDiffer = 47,
  kDiagBitwiseNotInteger = 48,
  kDiagArrayComparison = 50,
  kDiagDeprecatedFunction = 55,
  kDiagNotBeforeVersion = 309,
  kDiagInterpolantNotInput = 344,
};

// Signed division and remainder as the front end folds them: x / 0 gives
// INT_MAX (INT_MIN for x < 0 ... folded as the front end does), INT_MIN / -1
// gives INT_MIN; the remainder takes the dividend's sign.
int32_t ReferenceIntDivide(int32_t a, int32_t b);
int32_t ReferenceIntRemainder(int32_t a, int32_t b);

}  // namespace orv::SCL
