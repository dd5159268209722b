// The unary operator visit for straight-line code: negation, logical and
// bitwise not, increments and decrements, and the scalar conversions. The
// built-ins expanded by the math, matrix, packing and geometric emitters
// and the double conversions report diagnostic 17 until those land.
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

constexpr uint32_t kConstantZeroSelection = 0xB6D;
constexpr uint32_t kConstantOneSelection = 0xDB6;

bool IsIntegerLike(int32_t basic) {
  return basic == glsl::kTypeInt || basic == glsl::kTypeBool || basic == glsl::kTypeUInt;
}

// Conversions: what goes below the operand, and the emission.
enum class Below { kNothing, kIntZero, kConstantZero, kIntOne, kFloatOne };
enum class Emit { kStack3, kMove, kConversion };
struct ConversionRow {
  int32_t op;
  Below below;
  Emit emit;
  uint32_t opcode;
};
const ConversionRow kConversions[] = {
    {glsl::EOpConvIntToBool, Below::kIntZero, Emit::kStack3, IlOp("ine")},
    {glsl::EOpConvUIntToBool, Below::kIntZero, Emit::kStack3, IlOp("ine")},
    {glsl::EOpConvFloatToBool, Below::kConstantZero, Emit::kStack3, IlOp("ne")},
    {glsl::EOpConvBoolToFloat, Below::kFloatOne, Emit::kStack3, IlOp("iand")},
    {glsl::EOpConvBoolToInt, Below::kIntOne, Emit::kStack3, IlOp("iand")},
    {glsl::EOpConvBoolToUInt, Below::kIntOne, Emit::kStack3, IlOp("iand")},
    {glsl::EOpConvIntToFloat, Below::kNothing, Emit::kConversion, IlOp("itof")},
    {glsl::EOpConvUIntToFloat, Below::kNothing, Emit::kConversion, IlOp("utof")},
    {glsl::EOpConvUIntToInt, Below::kNothing, Emit::kMove, IlOp("mov")},
    {glsl::EOpConvIntToUInt, Below::kNothing, Emit::kMove, IlOp("mov")},
    {glsl::EOpConvFloatToInt, Below::kNothing, Emit::kConversion, IlOp("ftoi")},
    {glsl::EOpConvFloatToUInt, Below::kNothing, Emit::kConversion, IlOp("ftou")},
};

}  // namespace

bool GLCompiler::OnUnary(bool, glsl::TIntermUnary* node) {
  if (node == nullptr) return false;
  const int32_t op = node->GetOp();
  const int32_t basic = node->GetBasicType();
  if (op == glsl::EOpInput_dcl || op == glsl::EOpOutput_dcl) {
    const int32_t flag = op == glsl::EOpInput_dcl ? translatorFlags.inputInterfaceReport
                                                  : translatorFlags.outputInterfaceReport;
    if (flag != 0) {
      const size_t depth = operandStack.size();
      TraverseChild(node->GetOperand());
      PopOperandsTo(depth);
    }
    return false;
  }
  if (op == glsl::EOpNegative) {
    TraverseChild(node->GetOperand());
    if (!compileOk) return false;
    if (basic == glsl::kTypeInt || basic == glsl::kTypeBool) {
      PushNodeResultTemp(node);
      EmitComponentwiseFromStack(IlOp("inegate"), 2);
    } else {
      NegateStackOperand(1);
    }
    return false;
  }
  if (op == glsl::EOpLogicalNot || op == glsl::EOpVectorLogicalNot) {
    TraverseChild(node->GetOperand());
    GLOperand zero = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
    zero.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
    PushOperand(zero);
    SwapOperandStackTop();
    // Stack [zero, x]: the result is x == 0.
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("ieq"), 3);
    return false;
  }
  if (op == glsl::EOpBitwiseNot) {
    TraverseChild(node->GetOperand());
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("inot"), 2);
    return false;
  }
  if (op >= glsl::EOpPostIncrement && op <= glsl::EOpPreDecrement) {
    TraverseChild(node->GetOperand());
    if (!compileOk || operandStack.empty()) return false;
    const bool up = op == glsl::EOpPostIncrement || op == glsl::EOpPreIncrement;
    const bool post = op == glsl::EOpPostIncrement || op == glsl::EOpPostDecrement;
    const GLOperand V = PopOperand();
    GLOperand old;
    if (post) {
      old = NewResultTemp(node);
      EmitOperation(IlOp("mov"), old, {V});
    }
    if (IsIntegerLike(basic)) {
      GLOperand step = WholeOperand(NewLiteralSymbol(1, 1, 1, 1));
      if (!up) step.components ^= operand_bits::kNegateAll;
      EmitOperation(IlOp("iadd"), V, {step, V});
    } else {
      GLOperand one;
      one.components = kConstantOneSelection;
      if (up)
        EmitOperation(IlOp("add"), V, {one, V});
      else
        EmitOperation(IlOp("sub"), V, {V, one});
    }
    PushOperand(post ? old : V);
    return false;
  }
  for (const ConversionRow& row : kConversions) {
    if (row.op != op) continue;
    if (row.below == Below::kIntZero) PushOperand(WholeOperand(NewLiteralSymbol(0, 0, 0, 0)));
    if (row.below == Below::kConstantZero) {
      GLOperand zero;
      zero.components = kConstantZeroSelection;
      PushOperand(zero);
    }
    TraverseChild(node->GetOperand());
    if (row.below == Below::kIntOne || row.below == Below::kFloatOne) {
      const uint32_t one = row.below == Below::kIntOne ? 1u : 0x3F800000u;
      PushOperand(WholeOperand(NewLiteralSymbol(one, one, one, one)));
      SwapOperandStackTop();
    }
    PushNodeResultTemp(node);
    switch (row.emit) {
      case Emit::kStack3:
        EmitStackOp(row.opcode, 3);
        break;
      case Emit::kMove:
        EmitStackOp(row.opcode, 2);
        break;
      case Emit::kConversion:
        EmitConversionFromStack(row.opcode);
        break;
    }
    return false;
  }
  const size_t depth = operandStack.size();
  TraverseChild(node->GetOperand());
  PopOperandsTo(depth);
  if (compileOk) Report(kDiagUnexpectedOperator);
  PushNodeResultTemp(node);
  return false;
}

}  // namespace orv::SCL
