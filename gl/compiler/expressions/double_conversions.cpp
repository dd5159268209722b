// Conversions to and from double. The chip converts only between float and
// double, so an integer goes through float: whole, it would lose every bit
// past float's 24, so its upper and lower 16-bit halves are converted apart
// (each exact in float) and added in double, which holds the sum exactly;
// the way back splits the floored double into halves the same way.
#include <bit>
#include <cstdint>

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

// Pops the result D (on top), the source X under it and `dropped` operands
// under X; false, with D pushed back, when nothing can be emitted.
bool PopSourceAndResult(GLCompiler& c, GLOperand& X, GLOperand& D, int dropped = 0) {
  D = c.PopOperand();
  X = c.PopOperand();
  for (int k = 0; k < dropped; ++k) c.PopOperand();
  if (!c.compileOk || X.symbol == nullptr || D.symbol == nullptr) {
    c.PushOperand(D);
    return false;
  }
  return true;
}

// A double constant in both pairs of a literal.
GLOperand DoubleLiteral(GLCompiler& c, double value) { return c.WholeOperand(c.NewDoubleLiteralSymbol(value, value)); }

// floor(x) = x - frac(x), exact in double.
GLOperand Floor(GLCompiler& c, const GLOperand& x) {
  const SCLTypeDesc& desc = x.symbol->typeDesc;
  const GLOperand fraction = Temp(c, desc, glsl::kTypeDouble);
  c.EmitOperation(IlOp("dfrac"), fraction, {x});
  const GLOperand whole = Temp(c, desc, glsl::kTypeDouble);
  c.EmitOperation(IlOp("dmad"), whole, {fraction, DoubleLiteral(c, -1.0), x});
  return whole;
}

// Stack: X (double), D on top; leaves D = int(X) or uint(X), truncated toward
// zero and exact. Through float whole, every bit past float's 24 would be
// lost, so X is floored in double and split into upper and lower 16-bit
// halves, each exact in float, and the integer halves are joined; a negative
// X with a fraction then gets 1 back. Out of range saturates, as the chip's
// own double conversions do: told by the upper half, exact, or by X in float
// for what lies far out (infinities included). NaN is left to the float
// conversion. No double min or max is used, which not every chip's compiler
// takes.
void EmitDoubleToInteger(GLCompiler& c, bool isUnsigned) {
  GLOperand X, D;
  if (!PopSourceAndResult(c, X, D)) return;
  const SCLTypeDesc& xDesc = X.symbol->typeDesc;
  const SCLTypeDesc& dDesc = D.symbol->typeDesc;
  const int32_t kind = isUnsigned ? glsl::kTypeUInt : glsl::kTypeInt;
  const auto single = [&](float f) { return Replicated(c, std::bit_cast<uint32_t>(f)); };
  const auto toFloat = [&](const GLOperand& x) { return Convert(c, x, IlOp("d2f"), dDesc, glsl::kTypeFloat); };
  const auto op = [&](uint32_t opcode, std::initializer_list<GLOperand> sources) {
    const GLOperand t = Temp(c, dDesc, kind);
    c.EmitOperation(opcode, t, sources);
    return t;
  };

  const GLOperand whole = Floor(c, X);
  const GLOperand scaled = Temp(c, xDesc, glsl::kTypeDouble);
  c.EmitOperation(IlOp("dmul"), scaled, {whole, DoubleLiteral(c, 1.0 / 65536.0)});
  const GLOperand upper = Floor(c, scaled);
  const GLOperand lower = Temp(c, xDesc, glsl::kTypeDouble);
  c.EmitOperation(IlOp("dmad"), lower, {upper, DoubleLiteral(c, -65536.0), whole});

  const GLOperand upperFloat = toFloat(upper);
  const GLOperand upperInt = Convert(c, upperFloat, IlOp("ftoi"), dDesc, kind);
  const GLOperand lowerInt = Convert(c, toFloat(lower), IlOp("ftoi"), dDesc, kind);
  GLOperand value = op(IlOp("imad"), {upperInt, Replicated(c, 0x10000u), lowerInt});
  if (!isUnsigned) {
    // The upper half is negative exactly when X is; the fraction of a
    // negative X is at least its ulp, never lost in float.
    const GLOperand fraction = Temp(c, xDesc, glsl::kTypeDouble);
    c.EmitOperation(IlOp("dfrac"), fraction, {X});
    const GLOperand negative = op(IlOp("lt"), {upperFloat, single(0.0f)});
    const GLOperand partial = op(IlOp("ne"), {toFloat(fraction), single(0.0f)});
    const GLOperand one = op(IlOp("iand"), {op(IlOp("iand"), {negative, partial}), Replicated(c, 1u)});
    value = op(IlOp("iadd"), {value, one});
  }
  const GLOperand whole32 = toFloat(X);
  const float top = isUnsigned ? 65536.0f : 32768.0f, bottom = isUnsigned ? 0.0f : -32768.0f;
  const GLOperand over =
      op(IlOp("ior"), {op(IlOp("ge"), {upperFloat, single(top)}), op(IlOp("ge"), {whole32, single(0x1p32f)})});
  const GLOperand under =
      op(IlOp("ior"), {op(IlOp("lt"), {upperFloat, single(bottom)}), op(IlOp("lt"), {whole32, single(-0x1p32f)})});
  const GLOperand high = op(IlOp("cmov_logical"), {over, Replicated(c, isUnsigned ? 0xFFFFFFFFu : 0x7FFFFFFFu), value});
  c.EmitOperation(IlOp("cmov_logical"), D, {under, Replicated(c, isUnsigned ? 0u : 0x80000000u), high});
  c.PushOperand(D);
}

}  // namespace

void EmitIntegerToDouble(GLCompiler& c, bool isUnsigned) {
  GLOperand X, D;
  if (!PopSourceAndResult(c, X, D)) return;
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
      GLOperand X, D;
      if (!PopSourceAndResult(c, X, D)) break;
      const GLOperand single = Temp(c, X.symbol->typeDesc, glsl::kTypeFloat);
      c.EmitOperation(IlOp("iand"), single, {X, Replicated(c, kFloatOneBits)});
      c.PushOperand(single);
      c.PushOperand(D);
      c.EmitConversionFromStack(IlOp("f2d"));
      break;
    }
    case glsl::EOpConvDoubleToBool: {
      // D = (float(X * 2^1200) != 0): a double below float's smallest would
      // turn 0 in float, scaled it cannot; a large one turns infinite, still
      // not 0. The scale takes two steps, each within double's range.
      GLOperand X, D;
      if (!PopSourceAndResult(c, X, D, 1)) break;  // the constant zero under X
      GLOperand scaled = X;
      for (int step = 0; step < 2; ++step) {
        const GLOperand next = Temp(c, X.symbol->typeDesc, glsl::kTypeDouble);
        c.EmitOperation(IlOp("dmul"), next, {scaled, DoubleLiteral(c, 0x1p600)});
        scaled = next;
      }
      const GLOperand single = Convert(c, scaled, IlOp("d2f"), D.symbol->typeDesc, glsl::kTypeFloat);
      c.EmitOperation(IlOp("ne"), D, {zero, single});
      c.PushOperand(D);
      break;
    }
    case glsl::EOpConvIntToDouble: EmitIntegerToDouble(c, false); break;
    case glsl::EOpConvUIntToDouble: EmitIntegerToDouble(c, true); break;
    case glsl::EOpConvDoubleToInt: EmitDoubleToInteger(c, false); break;
    case glsl::EOpConvDoubleToUInt: EmitDoubleToInteger(c, true); break;
    case glsl::EOpConvFloatToDouble: c.EmitConversionFromStack(IlOp("f2d")); break;
    case glsl::EOpConvDoubleToFloat: c.EmitConversionFromStack(IlOp("d2f")); break;
    default: break;
  }
  return true;
}

}  // namespace orv::SCL
