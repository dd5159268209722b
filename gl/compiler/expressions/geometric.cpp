// The geometric built-ins: dot, cross, faceforward, reflect, refract and
// distance, one instruction each on floats and expanded into multiply-adds
// on native doubles, plus the double length and distance.
#include "gl/compiler/emission.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Looks at the type of the built-in's result. Without native doubles it is false even for a double
// node, which then takes the single-instruction path.
bool NativeDouble(const GLCompiler& c, const glsl::TIntermTyped* node) {
  return node->GetBasicType() == glsl::kTypeDouble && c.translatorFlags.nativeDoubles != 0;
}

// Selector k (0-3) of s alone, moved to the first position.
GLOperand Component(GLOperand s, int k) {
  const int32_t indices[1] = {k};
  SelectComponents(s, 1, indices);
  return s;
}

// s with its selectors rearranged to s.(f[a] f[b] f[c]).
GLOperand Rotated(GLOperand s, int a, int b, int c) {
  const int32_t indices[3] = {a, b, c};
  SelectComponents(s, 3, indices);
  return s;
}

// Toggles the sign bits instead of setting them, so an operand that already carries a negation
// becomes positive again.
GLOperand Negated(GLOperand o) {
  o.components ^= operand_bits::kNegateAll;
  return o;
}


}  // namespace

// Zero-filling one of the two operands is enough for the four-component dp4: whatever the other
// holds in its unused channels is multiplied by 0.
void GLCompiler::EmitDot(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  if (!operandStack.empty()) ZeroFillOperandComponents(operandStack.back());
  PushNodeResultTemp(node);
  if (NativeDouble(*this, node))
    EmitDoubleDot();
  else
    EmitStackOp(IlOp("dp4"), 3);  // dp4 T, bz, a
}

// The arguments are swapped because the stack operation takes the destination from the top and
// then its sources downwards; a has to lie directly under T.
void GLCompiler::EmitCross(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  SwapOperandStackTop();
  PushNodeResultTemp(node);
  if (NativeDouble(*this, node))
    EmitDoubleCross();
  else
    EmitStackOp(IlOp("crs"), 3);  // crs T, a, b
}

// The top argument, Nref, is the one zero-filled, as it is a factor of the dot product that
// decides the sign.
void GLCompiler::EmitFaceforward(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  if (!operandStack.empty()) ZeroFillOperandComponents(operandStack.back());
  PushNodeResultTemp(node);
  if (NativeDouble(*this, node))
    EmitDoubleFaceforward();
  else
    EmitStackOp(IlOp("faceforward"), 4);  // faceforward T, Nrefz, I, N
}

void GLCompiler::EmitReflect(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  if (!operandStack.empty()) ZeroFillOperandComponents(operandStack.back());
  SwapOperandStackTop();
  PushNodeResultTemp(node);
  if (NativeDouble(*this, node))
    EmitDoubleReflect();
  else
    EmitStackOp(IlOp("reflect"), 3);  // reflect T, I, Nz
}

// Expects the two vectors with the destination on top and leaves the destination pushed, so
// callers that hold it themselves pop it again. The sum builds up in d, one dmad per further
// component.
void GLCompiler::EmitDoubleDot() {
  const GLOperand d = PopOperand();
  const GLOperand b = PopOperand();
  const GLOperand a = PopOperand();
  EmitOperation(IlOp("dmul"), d, {Component(b, 0), Component(a, 0)});
  // A constant selector (a zero-filled operand) adds nothing.
  const auto real = [](const GLOperand& o, int k) {
    const uint32_t s = SelectorOf(o.components, k);
    return s >= kSelX && s <= kSelW;
  };
  // For a zero-filled vec3 the fourth selector is a constant, so the chain stops after one dmul
  // and two dmads.
  for (int k = 1; k < 4; ++k)
    if (real(a, k) && real(b, k))
      EmitOperation(IlOp("dmad"), d, {Component(b, k), Component(a, k), d});
  PushOperand(d);
}

// Pops in the order EmitCross leaves after its swap: destination, a, then b.
void GLCompiler::EmitDoubleCross() {
  const GLOperand d = PopOperand();
  const GLOperand a = PopOperand();
  const GLOperand b = PopOperand();
  // a.zxy b.yzx - a.yzx b.zxy, for plain operands.
  EmitOperation(IlOp("dmul"), d, {Rotated(a, 2, 0, 1), Rotated(b, 1, 2, 0)});
  // Subtracts the first product held in d, so x becomes a.y b.z - a.z b.y. For a = (1,0,0) and b =
  // (0,1,0), d is 0 and the result is (0,0,1).
  EmitOperation(IlOp("dmad"), d, {Rotated(a, 1, 2, 0), Rotated(b, 2, 0, 1), Negated(d)});
  PushOperand(d);
}

void GLCompiler::EmitDoubleFaceforward() {
  const GLOperand T = PopOperand();
  // Turns N, I, Nref into Nref, I, N from the bottom up, so N can be popped and the two factors of
  // the dot product stay behind for EmitDoubleDot.
  ReverseOperandStackTop(3);
  const GLOperand N = PopOperand();
  // Stack (Nref, I): d = dot(I, Nref).
  const GLOperand d = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
  PushOperand(d);
  EmitDoubleDot();
  PopOperand();
  GLOperand zero = WholeOperand(NewDoubleLiteralSymbol(0.0, 0.0));
  zero.SetSwizzle(kSelX, 0, 0, 0);
  const GLOperand b = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeBool));
  EmitOperation(IlOp("dlt"), b, {d, zero});
  // Picks N where the dot product is below zero and -N otherwise, so a product of exactly 0 gives
  // -N.
  EmitOperation(IlOp("dmovc"), T, {b, N, Negated(N)});
  PushOperand(T);
}

void GLCompiler::EmitDoubleReflect() {
  const GLOperand T = PopOperand();
  const GLOperand I = PopOperand();
  // Nz is copied but left on the stack, because EmitDoubleDot consumes it together with I.
  const GLOperand Nz = operandStack.empty() ? GLOperand{} : operandStack.back();
  PushOperand(I);
  const GLOperand d = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
  PushOperand(d);
  EmitDoubleDot();  // d = dot(Nz, I)
  PopOperand();
  GLOperand two = WholeOperand(NewDoubleLiteralSymbol(2.0, 0.0));
  two.SetSwizzle(kSelX, 0, 0, 0);
  const GLOperand d2 = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
  EmitOperation(IlOp("dmul"), d2, {two, d});
  // Computes I - 2 dot(N, I) N. With I = (1,-1) and N = (0,1), d is -1 and d2 is -2, which gives
  // (1,1).
  EmitOperation(IlOp("dmad"), T, {d2, Negated(Nz), I});
  PushOperand(T);
}

// Pops the value to test and opens an if block; the caller has to emit the matching else and
// endif.
void GLCompiler::EmitIfcAgainstConstant(uint32_t relation, uint32_t value) {
  const GLOperand X = PopOperand();
  GLOperand c;
  // Multiplying by 0x249 repeats a 3-bit selector in all four positions: 5 becomes 0xB6D, the
  // constant-zero selection. The operand has no symbol, since it reads a constant and not a
  // register.
  c.components = (value & 7u) * 0x249u;
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    // Reports only while the compile is still good, so an earlier error is not followed by this
    // one.
    if (compileOk) ReportError("internal error: an instruction outside a function");
    return;
  }
  ILEmitter(*this, *stream).EmitSourceOnly(IlOp("ifc"), X, relation & 7u, &c);
}

// With d = dot(N, I) and k = 1 - eta^2 (1 - d^2), the result is 0 for negative k, else eta I -
// (eta d + sqrt(k)) N. For eta 1.5 and d -0.5, k is -0.6875 and the result is zero.
void GLCompiler::EmitRefract(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  const GLOperand eta = PopOperand();
  GLOperand Nz = PopOperand();
  GLOperand Iz = PopOperand();
  ZeroFillOperandComponents(Nz);
  ZeroFillOperandComponents(Iz);
  const GLOperand R = NewResultTemp(node);
  const bool D = NativeDouble(*this, node);
  const int32_t kind = D ? glsl::kTypeDouble : glsl::kTypeFloat;
  const auto scalar = [&] { return WholeOperand(NewTempOfKind(kShapeScalar, kind)); };
  const uint32_t mul = D ? IlOp("dmul") : IlOp("mul");
  const GLOperand d1 = scalar();
  // EmitDoubleDot works on the stack, so the popped operands are pushed back for it and its result
  // is dropped again, d1 being held here.
  if (D) {
    PushOperand(Iz);
    PushOperand(Nz);
    PushOperand(d1);
    EmitDoubleDot();
    PopOperand();
  } else {
    EmitOperation(IlOp("dp4"), d1, {Nz, Iz});
  }
  const GLOperand d2 = scalar();
  EmitOperation(mul, d2, {d1, d1});
  const GLOperand d3 = scalar();
  EmitOperation(mul, d3, {eta, eta});
  const GLOperand d4 = scalar();
  EmitOperation(mul, d4, {d3, d2});
  // 1 - eta^2: the invert modifier, or a double subtraction.
  GLOperand oneMinus = d3;
  if (D) {
    // The double path needs a temporary of its own for the difference, whereas the float path just
    // marks its copy of the d3 operand.
    oneMinus = WholeOperand(NewTempSymbol(d3.symbol != nullptr ? d3.symbol->typeDesc : SCLTypeDesc{}));
    GLOperand one = WholeOperand(NewDoubleOneLiteral());
    one.SetSwizzle(kSelX, 0, 0, 0);
    EmitOperation(IlOp("dadd"), oneMinus, {one, Negated(d3)});
  } else {
    oneMinus.components |= operand_bits::kInvert;
  }
  // d5 = k = 1 - eta^2 (1 - dot(N, I)^2).
  const GLOperand d5 = scalar();
  EmitOperation(D ? IlOp("dadd") : IlOp("add"), d5, {d4, oneMinus});
  // k is spread over R because the branch below tests R. Both branches then overwrite it.
  EmitOperation(D ? IlOp("dmov") : IlOp("mov"), R, {d5});
  if (D) {
    GLOperand zero = WholeOperand(NewDoubleLiteralSymbol(0.0, 0.0));
    zero.SetSwizzle(kSelX, 0, 0, 0);
    const GLOperand b = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeBool));
    // Doubles are compared into a bool first and the branch tests that; floats are compared by the
    // branch instruction itself.
    EmitOperation(IlOp("dlt"), b, {R, zero});
    PushOperand(b);
    EmitUnaryFromStack(IlOp("if_logicalnz"));
  } else {
    PushOperand(R);
    EmitIfcAgainstConstant(kRelLt, kSelZero);
  }
  GLOperand zero;
  zero.components = kConstantZeroSelection;
  // A plain mov serves doubles too, since a double 0.0 is all zero bits.
  EmitOperation(IlOp("mov"), R, {zero});
  EmitControlWord(IlOp("else"));
  // Placed in the else branch so that the root is not taken of a k found negative. d5 holds the
  // root from here on.
  EmitOperation(D ? IlOp("dsqrt") : IlOp("sqrt"), d5, {d5});
  const GLOperand t6 = scalar();
  // t6 = -(eta d1) - sqrt(k), the factor of N in the result.
  EmitOperation(D ? IlOp("dmad") : IlOp("mad"), t6, {eta, Negated(d1), Negated(d5)});
  const GLOperand t7 = NewResultTemp(node);
  GLOperand etaAll = eta;
  const uint32_t first = SelectorOf(eta.components, 0);
  // Repeats eta's first selector so that the one scalar multiplies every component of I.
  etaAll.SetSwizzle(first, first, first, first);
  EmitOperation(mul, t7, {etaAll, Iz});
  EmitOperation(D ? IlOp("dmad") : IlOp("mad"), R, {Nz, t6, t7});
  EmitControlWord(IlOp("endif"));
  PushOperand(R);
}

// Both operands are zero-filled, unlike in EmitDot: the distance is built on a difference, where a
// stray channel in either one would add to the result.
void GLCompiler::EmitDistance(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  if (operandStack.size() >= 2) {
    ZeroFillOperandComponents(operandStack.back());
    ZeroFillOperandComponents(operandStack[operandStack.size() - 2]);
  }
  PushNodeResultTemp(node);
  if (NativeDouble(*this, node))
    EmitDoubleDistance();
  else
    EmitStackOp(IlOp("dist"), 3);
}

// Expects the vector with the destination on top. The vector is pushed a second time so that the
// dot product takes it as both factors.
void GLCompiler::EmitDoubleLength() {
  const GLOperand D = PopOperand();
  const GLOperand v = operandStack.empty() ? GLOperand{} : operandStack.back();
  PushOperand(v);
  PushOperand(D);
  EmitDoubleDot();  // D = dot(v, v)
  // D is already on the stack as the dot product; this second push makes it the destination too,
  // so the root is taken in place.
  PushOperand(D);
  EmitStackOp(IlOp("dsqrt"), 2);
}

void GLCompiler::EmitDoubleDistance() {
  const GLOperand D = PopOperand();
  // Negating one operand turns dadd into a subtraction. The sign of the difference has no effect,
  // because the length squares it.
  NegateStackOperand(1);
  const GLOperand b = operandStack.empty() ? GLOperand{} : operandStack.back();
  // The difference needs the vector shape of an argument, as D itself is the scalar result.
  const int32_t shape = b.symbol != nullptr ? b.symbol->typeDesc.shape : kShapeScalar;
  const int32_t kind = D.symbol != nullptr ? D.symbol->typeDesc.basicKind : glsl::kTypeDouble;
  PushOperand(WholeOperand(NewTempOfKind(shape, kind)));
  EmitStackOp(IlOp("dadd"), 3);  // a - b
  // The difference now lies under D, the layout EmitDoubleLength expects.
  PushOperand(D);
  EmitDoubleLength();
}

void GLCompiler::EmitFtransform(glsl::TIntermAggregate* node) {
  // The deprecation is reported for version 130 alone, and not when the flag turns it off;
  // translation goes on either way.
  if (version == 130 && translatorFlags.deprecationOff == 0)
    Report2(kDiagDeprecatedFunction, "ftransform()", "invariant");
  glsl::TType vec4;
  vec4.SetBasic(glsl::kTypeFloat, 4, 1, false);
  vec4.SetQualifier(glsl::kQualAttribute);
  PushOperand(GetBuiltinUniformOperand("gl_Vertex", glsl::kTypeFloat, vec4));
  glsl::TType mat4;
  mat4.SetBasic(glsl::kTypeFloat, 4, 4, true);
  mat4.SetQualifier(glsl::kQualUniform);
  // The flag picks both the matrix and the product, and the two must stay paired: a row vector
  // times the transposed matrix equals the matrix times the column vector.
  const bool untransposed = translatorFlags.untransposedProjection != 0;
  PushOperand(GetBuiltinUniformOperand(
      untransposed ? "gl_ModelViewProjectionMatrix" : "gl_ModelViewProjectionMatrixTranspose", glsl::kTypeFloat, mat4));
  PushNodeResultTemp(node);
  if (untransposed)
    EmitMatrixTimesVector();
  else
    EmitVectorTimesMatrix();
}

}  // namespace orv::SCL
