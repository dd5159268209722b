// Conversions to and from double. The chip converts only between float and
// double, so an integer goes through float: whole, it would lose every bit
// past float's 24, so its upper and lower 16-bit halves are converted apart
// (each exact in float) and added in double, which holds the sum exactly.
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

constexpr int kDiagNoDoubleConversion = 18;
constexpr uint32_t kFloatOneBits = 0x3F800000u;

GLOperand Temp(GLCompiler& c, const SCLTypeDesc& like, int32_t basicKind) {
  return c.WholeOperand(c.CreateTempSymbol(like, basicKind));
}

GLOperand Replicated(GLCompiler& c, uint32_t value) {
  GLOperand literal = c.WholeOperand(c.NewLiteralSymbol(value, value, value, value));
  literal.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
  return literal;
}

// `from` converted by `opcode` into a new temporary of `like`'s shape and
// `basicKind`, through the conversion routine every conversion shares.
GLOperand Convert(GLCompiler& c, const GLOperand& from, uint32_t opcode, const SCLTypeDesc& like, int32_t basicKind) {
  c.PushOperand(from);
  c.PushOperand(Temp(c, like, basicKind));
  c.EmitConversionFromStack(opcode);
  return c.PopOperand();
}

// Stack: X (int or uint), D on top; leaves D = double(X), exact.
void EmitIntegerToDouble(GLCompiler& c, bool isUnsigned) {
  const GLOperand D = c.PopOperand();
  const GLOperand X = c.PopOperand();
  if (!c.compileOk || X.symbol == nullptr || D.symbol == nullptr) {
    c.PushOperand(D);
    return;
  }
  const SCLTypeDesc& xDesc = X.symbol->typeDesc;
  const uint32_t toFloat = isUnsigned ? IlOp("utof") : IlOp("itof");
  GLOperand halves[2];
  for (int k = 0; k < 2; ++k) {
    // The upper half keeps its place (k * 65536 needs 16 bits of float).
    const GLOperand bits = Temp(c, xDesc, xDesc.basicKind);
    c.EmitOperation(IlOp("iand"), bits, {X, Replicated(c, k == 0 ? 0xFFFF0000u : 0x0000FFFFu)});
    const GLOperand single = Convert(c, bits, toFloat, xDesc, glsl::kTypeFloat);
    halves[k] = Convert(c, single, IlOp("f2d"), D.symbol->typeDesc, glsl::kTypeDouble);
  }
  c.EmitOperation(IlOp("dadd"), D, {halves[0], halves[1]});
  c.PushOperand(D);
}

// Stack: X (double), D on top; D = X through float, then `opcode`.
void EmitDoubleThroughFloat(GLCompiler& c, uint32_t opcode) {
  const GLOperand D = c.PopOperand();
  const GLOperand X = c.PopOperand();
  if (!c.compileOk || X.symbol == nullptr || D.symbol == nullptr) {
    c.PushOperand(D);
    return;
  }
  const GLOperand single = Convert(c, X, IlOp("d2f"), D.symbol->typeDesc, glsl::kTypeFloat);
  c.PushOperand(single);
  c.PushOperand(D);
  c.EmitConversionFromStack(opcode);
}

}  // namespace

bool EmitDoubleConversion(GLCompiler& c, glsl::TIntermUnary* node) {
  const int32_t op = node->GetOp();
  if (op < glsl::EOpConvBoolToDouble || op > glsl::EOpConvDoubleToFloat) return false;
  // Still translated after the report, so the stack stays as the tree expects.
  if (c.translatorFlags.nativeDoubles == 0) c.Report(kDiagNoDoubleConversion);
  GLOperand zero;
  if (op == glsl::EOpConvDoubleToBool) {
    zero.components = kConstantZeroSelection;
    c.PushOperand(zero);
  }
  c.TraverseChild(node->GetOperand());
  c.PushNodeResultTemp(node);
  if (!c.compileOk) return true;
  switch (op) {
    case glsl::EOpConvBoolToDouble: {
      // 1.0 where the bool is set, then to double.
      const GLOperand D = c.PopOperand();
      const GLOperand X = c.PopOperand();
      if (X.symbol == nullptr || D.symbol == nullptr) {
        c.PushOperand(D);
        break;
      }
      const GLOperand single = Temp(c, X.symbol->typeDesc, glsl::kTypeFloat);
      c.EmitOperation(IlOp("iand"), single, {X, Replicated(c, kFloatOneBits)});
      c.PushOperand(single);
      c.PushOperand(D);
      c.EmitConversionFromStack(IlOp("f2d"));
      break;
    }
    case glsl::EOpConvDoubleToBool: {
      // D = (float(X) != 0).
      const GLOperand D = c.PopOperand();
      const GLOperand X = c.PopOperand();
      c.PopOperand();  // the constant zero under it
      if (X.symbol == nullptr || D.symbol == nullptr) {
        c.PushOperand(D);
        break;
      }
      const GLOperand single = Convert(c, X, IlOp("d2f"), D.symbol->typeDesc, glsl::kTypeFloat);
      c.EmitOperation(IlOp("ne"), D, {zero, single});
      c.PushOperand(D);
      break;
    }
    case glsl::EOpConvIntToDouble: EmitIntegerToDouble(c, false); break;
    case glsl::EOpConvUIntToDouble: EmitIntegerToDouble(c, true); break;
    case glsl::EOpConvDoubleToInt: EmitDoubleThroughFloat(c, IlOp("ftoi")); break;
    case glsl::EOpConvDoubleToUInt: EmitDoubleThroughFloat(c, IlOp("ftou")); break;
    case glsl::EOpConvFloatToDouble: c.EmitConversionFromStack(IlOp("f2d")); break;
    case glsl::EOpConvDoubleToFloat: c.EmitConversionFromStack(IlOp("d2f")); break;
    default: break;
  }
  return true;
}

}  // namespace orv::SCL
