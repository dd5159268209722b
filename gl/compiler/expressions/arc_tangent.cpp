// Arc tangents: the IL's atan serves magnitudes up to 1, so atan(x) reduces
// larger ones through 1/|x|, and atan(y, x) corrects atan(y / x) by the
// quadrant, one component at a time inside conditional blocks.
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// pi/2, pi, 0.5, 0 as float bits: the half-turn and quarter-turn the
// reduction and the quadrant correction add.
constexpr uint32_t kQuarterTurn = 0x3FC90FDBu;
constexpr uint32_t kHalfTurn = 0x40490FDBu;
constexpr uint32_t kHalf = 0x3F000000u;

constexpr uint32_t kInfElseMax = 3u << 16;

int LaneCount(const GLOperand& o) {
  if (o.componentIndexReg > 0) return 1;
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (SelectorOf(o.components, i) != kSelAbsent) ++n;
  return n;
}

// Lane l of an operand, in place.
GLOperand Lane(GLOperand o, int l) {
  o.KeepComponent(l);
  return o;
}

// A condition of lane l: its selector first (if_logicalnz tests x).
GLOperand Condition(GLOperand o, int l) {
  o.SetSwizzle(SelectorOf(o.components, l), 0, 0, 0);
  return o;
}

GLOperand Constant(uint32_t word) {
  GLOperand o;
  o.components = word;
  return o;
}

}  // namespace

void GLCompiler::EmitAtan() {
  const GLOperand D = PopOperand();
  const GLOperand x = PopOperand();
  const int n = LaneCount(x);
  const SCLTypeDesc desc = D.symbol != nullptr ? D.symbol->typeDesc : SCLTypeDesc{};
  const auto temp = [&] { return WholeOperand(NewTempSymbol(desc)); };
  const GLOperand T1 = temp(), T2 = temp(), T3 = temp(), T4 = temp(), T5 = temp();
  GLSymbol* turns = NewFloatLiteralSymbol(kQuarterTurn, kHalfTurn, kHalf, 0);
  GLOperand quarter = WholeOperand(turns);
  quarter.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
  EmitOperation(IlOp("mov"), T5, {Constant(kConstantZeroSelection)});
  EmitOperation(IlOp("sgn"), T1, {x});
  EmitOperation(IlOp("abs"), T2, {x});
  EmitOperation(IlOp("lt"), T3, {Constant(kConstantOneSelection), T2});  // |x| > 1
  for (int l = 0; l < n; ++l) {
    PushOperand(Condition(T3, l));
    EmitUnaryFromStack(IlOp("if_logicalnz"));
    EmitOperation(IlOp("rcp"), Lane(T2, l), {Lane(T2, l)});
    EmitOperation(IlOp("mul"), Lane(T5, l), {Lane(T1, l), Lane(quarter, l)});
    GLOperand minus = Lane(T1, l);
    minus.components ^= operand_bits::kNegateAll;
    EmitOperation(IlOp("mov"), Lane(T1, l), {minus});
    EmitControlWord(IlOp("endif"));
  }
  PushOperand(T2);
  PushOperand(T4);
  EmitComponentwiseFromStack(IlOp("atan"), 2);
  PopOperand();
  EmitOperation(IlOp("mad"), D, {T1, T4, T5});
  PushOperand(D);
}

void GLCompiler::EmitAtan2(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  SwapOperandStackTop();
  const GLOperand y = PopOperand();
  const GLOperand x = operandStack.empty() ? GLOperand{} : operandStack.back();
  PopOperand();
  const GLOperand D = NewResultTemp(node);
  EmitWithWord(IlOp("div") | kInfElseMax, D, {y, x});
  const GLOperand q = D;
  PushOperand(D);
  PushOperand(D);
  EmitAtan();
  EmitAtan2Fixup(x, y, q);
}

void GLCompiler::EmitAtan2Fixup(const GLOperand& x, const GLOperand& y, const GLOperand& q) {
  const GLOperand r = PopOperand();
  const int n = LaneCount(r);
  const SCLTypeDesc desc = r.symbol != nullptr ? r.symbol->typeDesc : SCLTypeDesc{};
  const auto temp = [&] { return WholeOperand(NewTempSymbol(desc)); };
  GLSymbol* turns = NewFloatLiteralSymbol(kQuarterTurn, kHalfTurn, kHalf, 0);
  GLOperand quarter = WholeOperand(turns);
  quarter.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
  GLOperand half = WholeOperand(turns);
  half.SetSwizzle(kSelY, kSelY, kSelY, kSelY);
  const GLOperand A = temp(), B = temp(), C = temp(), E = temp(), G = temp();
  const GLOperand zero = Constant(kConstantZeroSelection);
  EmitOperation(IlOp("sgn"), A, {y});
  EmitOperation(IlOp("sgn"), B, {q});
  EmitOperation(IlOp("eq"), C, {x, zero});
  EmitOperation(IlOp("eq"), E, {y, zero});
  EmitOperation(IlOp("lt"), G, {x, zero});
  // x < 0 and y == 0: the masks are combined bitwise (as floats an all-ones
  // mask is a NaN, and a product with it never reads as false).
  EmitOperation(IlOp("iand"), E, {G, E});
  for (int l = 0; l < n; ++l) {
    PushOperand(Condition(C, l));
    EmitUnaryFromStack(IlOp("if_logicalnz"));
    EmitOperation(IlOp("mul"), Lane(r, l), {Lane(A, l), Lane(quarter, l)});
    EmitControlWord(IlOp("else"));
    PushOperand(Condition(E, l));
    EmitUnaryFromStack(IlOp("if_logicalnz"));
    EmitOperation(IlOp("mov"), Lane(r, l), {Lane(half, l)});
    EmitControlWord(IlOp("else"));
    // Lane l of E is tested already: it holds the correction.
    const GLOperand S = Lane(E, l);
    EmitOperation(IlOp("sub"), S, {Lane(B, l), Lane(A, l)});
    EmitOperation(IlOp("mul"), S, {S, Lane(quarter, l)});
    EmitOperation(IlOp("sub"), Lane(r, l), {Lane(r, l), S});
    EmitControlWord(IlOp("endif"));
    EmitControlWord(IlOp("endif"));
  }
  PushOperand(r);
}

}  // namespace orv::SCL
