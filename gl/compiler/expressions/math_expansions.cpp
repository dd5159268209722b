// One-argument math built-ins the IL has no instruction for, built from
// those it has: the hyperbolic functions, log10, isinf, the fine fwidth,
// and trunc, round and ceil of native doubles.
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Emits instruction sequences for one-operand math nodes and leaves a single result on the
// compiler's operand stack. EmitMathExpansion picks the sequence from the node's operator and
// type; where it returns false it has not yet visited the operand, so nothing has been emitted.
// Otherwise a method of Expansion visits the operand, pops it, computes through temporaries and
// pushes the last one. Expansion only refers to the compiler and the node, so the steps share
// nothing but the operand stack and the temporaries they pass along.
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr uint32_t kFloatMinusOne = 0xBF800000u;
constexpr uint32_t kFloatHalf = 0x3F000000u;
// log10(2), about 0.30103: the factor that turns a base 2 logarithm into a base 10 one.
constexpr uint32_t kLog10Of2 = 0x3E9A209Bu;
constexpr uint32_t kTanhLimit = 0x42300000u;  // 44
constexpr uint32_t kInfElseMax = 3u << 16;
constexpr uint32_t kFineBit = 1u << 23;

// The sign bits are flipped, not set, so negating an operand that arrives negated gives the plain
// value. With a set, Exp(x) and Exp(Negated(x)) would read the same value for such an operand.
GLOperand Negated(GLOperand o) {
  o.components ^= operand_bits::kNegateAll;
  return o;
}

// A float literal with one value in every component (or x alone).
GLOperand FloatConstant(GLCompiler& c, uint32_t bits, bool xOnly) {
  GLOperand o = c.WholeOperand(xOnly ? c.NewFloatLiteralSymbol(bits, 0, 0, 0)
                                     : c.NewFloatLiteralSymbol(bits, bits, bits, bits));
  // The literal holds the value in x and zeros elsewhere, so x has to be repeated in each lane;
  // otherwise a vector operation would read 0 in y, z and w.
  if (xOnly) o.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
  return o;
}

// Lane k of a double operand alone, moved to the first position.
GLOperand DoubleLane(GLOperand o, int k) {
  const int32_t indices[1] = {k};
  SelectComponents(o, 1, indices);
  return o;
}

// A literal here holds two doubles: kSelX picks the first and kSelY the second. DoubleTrunc and
// DoubleCeil rely on NewDoubleOneLiteral giving 1.0 first and 0.0 second.
GLOperand DoubleOf(GLCompiler& c, GLSymbol* literal, uint32_t which) {
  GLOperand o = c.WholeOperand(literal);
  o.SetSwizzle(which, 0, 0, 0);
  return o;
}

struct Expansion {
  GLCompiler& c;
  glsl::TIntermUnary* node;

  // The temporary has the type of the node's result, not of its operand. IsInf, whose result is
  // boolean, therefore has to make its own temporary for the difference.
  GLOperand Temp() const { return c.NewResultTemp(node); }
  GLOperand Apply(uint32_t opcode, std::initializer_list<GLOperand> sources) const {
    const GLOperand out = Temp();
    c.EmitOperation(opcode, out, sources);
    return out;
  }
  // e^x and e^-x, one instruction per component.
  GLOperand Exp(const GLOperand& x) const {
    // Operands for the stack emitters go on with the destination last, on top of the sources. The
    // emitter leaves one operand behind, which the pop returns as the result.
    c.PushOperand(x);
    c.PushOperand(Temp());
    c.EmitComponentwiseFromStack(IlOp("exn"), 2);
    return c.PopOperand();
  }
  GLOperand Componentwise(uint32_t opcode, const GLOperand& x) const {
    c.PushOperand(x);
    c.PushOperand(Temp());
    c.EmitComponentwiseFromStack(opcode, 2);
    return c.PopOperand();
  }

  void Hyperbolic(int32_t op) const {
    c.VisitUnaryOperand(node);
    GLOperand x = c.PopOperand();
    if (op == glsl::EOpTanh) {
      // Past +-44 tanh is +-1 in float, while e^x overflows from 89 on and
      // inf / inf would give NaN: the argument is clamped first.
      const GLOperand limit = FloatConstant(c, kTanhLimit, false);
      // The bounds are applied in two steps on one temporary: x = 100 stays 100 after the max with
      // -44 and becomes 44 after the min.
      const GLOperand clamped = Apply(IlOp("max"), {Negated(limit), x});
      c.EmitOperation(IlOp("min"), clamped, {limit, clamped});
      x = clamped;
    }
    if (op == glsl::EOpSinh || op == glsl::EOpCosh || op == glsl::EOpTanh) {
      const GLOperand P = Exp(x), Q = Exp(Negated(x));
      if (op == glsl::EOpTanh) {
        // The halves of sinh and cosh cancel in the quotient, so tanh is (P - Q) / (P + Q) without
        // the 0.5. For x = 0 that is 0 / 2; the divisor is never below about 2, so it cannot be
        // zero.
        const GLOperand S = Apply(IlOp("sub"), {P, Q});
        const GLOperand A = Apply(IlOp("add"), {P, Q});
        const GLOperand R = Temp();
        c.EmitWithWord(IlOp("div") | kInfElseMax, R, {S, A});
        c.PushOperand(R);
        return;
      }
      // sinh is (P - Q) / 2 and cosh is (P + Q) / 2, so only the opcode differs.
      const GLOperand R = Apply(op == glsl::EOpSinh ? IlOp("sub") : IlOp("add"), {P, Q});
      c.PushOperand(Apply(IlOp("mul"), {R, FloatConstant(c, kFloatHalf, false)}));
      return;
    }
    if (op == glsl::EOpAsinh || op == glsl::EOpAcosh) {
      const bool asinh = op == glsl::EOpAsinh;
      // Both functions are ln(base + sqrt(x x + K)), with K = 1 for asinh and -1 for acosh.
      const GLOperand K = asinh ? FloatConstant(c, kFloatOne, true) : FloatConstant(c, kFloatMinusOne, false);
      // asinh is odd: taken of |x| and given x's sign, since for a large
      // negative x the sum x + sqrt(x x + 1) cancels to 0.
      const GLOperand base = asinh ? Apply(IlOp("abs"), {x}) : x;
      const GLOperand T = Apply(IlOp("mad"), {x, x, K});
      const GLOperand S = Componentwise(IlOp("sqrt"), T);
      const GLOperand U = Apply(IlOp("add"), {base, S});
      const GLOperand L = Componentwise(IlOp("ln"), U);
      if (asinh) {
        // For x = -3 the logarithm is ln(3 + sqrt(10)), about 1.818, and the sign makes it -1.818.
        // For x = 0 both factors are 0.
        const GLOperand sign = Apply(IlOp("sgn"), {x});
        c.PushOperand(Apply(IlOp("mul"), {sign, L}));
      } else {
        c.PushOperand(L);
      }
      return;
    }
    // atanh: 0.5 (ln(1 + x) - ln(1 - x)).
    const GLOperand one = FloatConstant(c, kFloatOne, true);
    // For x = 0.5 this gives ln 1.5 - ln 0.5 = 0.405 + 0.693 = 1.099, and half of that is 0.549.
    const GLOperand A = Apply(IlOp("add"), {one, x});
    const GLOperand B = Apply(IlOp("sub"), {one, x});
    const GLOperand D = Apply(IlOp("sub"), {Componentwise(IlOp("ln"), A), Componentwise(IlOp("ln"), B)});
    c.PushOperand(Apply(IlOp("mul"), {D, FloatConstant(c, kFloatHalf, false)}));
  }

  void Log10() const {
    c.VisitUnaryOperand(node);
    const GLOperand x = c.PopOperand();
    const GLOperand D = Temp();
    c.EmitWithWord(IlOp("log_vec") | kInfElseMax, D, {x});
    GLOperand factor = c.WholeOperand(c.NewFloatLiteralSymbol(kLog10Of2, 0, 0, 0));
    factor.SetSwizzle(kSelX, 0, 0, 0);
    // D holds the base 2 logarithm and is scaled in place: for x = 8 it goes from 3 to about
    // 0.903.
    c.EmitOperation(IlOp("mul"), D, {factor, D});
    c.PushOperand(D);
  }

  // (x == x) and (x - x != x - x): infinities only. A double is tested as
  // a double: one beyond float's range is not infinite.
  void IsInf() const {
    glsl::TIntermTyped* operand = node->GetOperand();
    c.TraverseChild(operand);
    const GLOperand X = c.PopOperand();
    // The type must come from the operand, since the node itself yields a boolean.
    const bool isDouble = operand != nullptr && operand->GetBasicType() == glsl::kTypeDouble;
    const GLOperand A = Apply(isDouble ? IlOp("deq") : IlOp("eq"), {X, X});
    GLOperand C;
    if (isDouble) {
      // The shape is borrowed from the boolean result A, which has one lane for each component
      // tested; only the kind changes to double.
      const int32_t shape = A.symbol != nullptr ? A.symbol->typeDesc.shape : kShapeScalar;
      C = c.WholeOperand(c.NewTempOfKind(shape, glsl::kTypeDouble));
      c.EmitOperation(IlOp("dadd"), C, {X, Negated(X)});
    } else {
      C = c.WholeOperand(c.NewTempSymbol(X.symbol != nullptr ? X.symbol->typeDesc : SCLTypeDesc{}));
      c.EmitOperation(IlOp("sub"), C, {X, X});
    }
    // An infinity minus itself is NaN, which differs from itself, so B is true. A finite value
    // gives 0 and B is false. A NaN input also makes B true, but A is false for it, and the final
    // and removes it.
    const GLOperand B = Apply(isDouble ? IlOp("dne") : IlOp("ne"), {C, C});
    c.PushOperand(Apply(IlOp("iand"), {A, B}));
  }

  void FineFwidth() const {
    c.VisitUnaryOperand(node);
    const GLOperand x = c.PopOperand();
    const auto fine = [&](uint32_t opcode) {
      const GLOperand t = Temp();
      c.EmitWithWord(opcode | kFineBit, t, {x});
      // The absolute value is taken of each derivative before the sum; otherwise slopes of
      // opposite sign, such as 2 and -2, would add up to 0 instead of 4.
      c.EmitOperation(IlOp("abs"), t, {t});
      return t;
    };
    const GLOperand dx = fine(IlOp("dsx"));
    const GLOperand dy = fine(IlOp("dsy"));
    c.PushOperand(Apply(IlOp("add"), {dy, dx}));
  }

  // Stack (S, D) after the visit: D = trunc S, lane by lane.
  void DoubleTrunc() const {
    c.VisitUnaryOperand(node);
    const GLOperand S = c.PopOperand();
    const GLOperand D = Temp();
    GLSymbol* L = c.NewDoubleOneLiteral();
    // One scalar flag serves both tests of each lane. That works because each comparison is
    // consumed by its own if before the flag is written again.
    const GLOperand B = c.WholeOperand(c.NewTempOfKind(kShapeScalar, glsl::kTypeBool));
    for (int k = 0; k < 4; ++k) {
      // Lanes the result type does not have carry no selector and are skipped, so a scalar emits
      // one round and a two-component vector two.
      if (SelectorOf(D.components, k) == kSelAbsent) continue;
      const GLOperand Dk = DoubleLane(D, k), Sk = DoubleLane(S, k);
      // Dk first holds the fraction above the floor, then the floor itself. For -2.5 the fraction
      // is 0.5 and the floor -3; being negative and above its floor, the value gets 1 added and
      // ends as -2. For -2.0 the floor equals the value and stays, and 2.7 keeps its floor 2
      // because the outer test fails.
      c.EmitOperation(IlOp("dfrac"), Dk, {Sk});
      c.EmitOperation(IlOp("dadd"), Dk, {Sk, Negated(Dk)});  // floor
      c.EmitOperation(IlOp("dlt"), B, {Sk, DoubleOf(c, L, kSelY)});
      c.PushOperand(B);
      c.EmitUnaryFromStack(IlOp("if_logicalnz"));
      // A negative value with a fraction: one above its floor.
      c.EmitOperation(IlOp("dlt"), B, {Dk, Sk});
      c.PushOperand(B);
      c.EmitUnaryFromStack(IlOp("if_logicalnz"));
      c.EmitOperation(IlOp("dadd"), Dk, {Dk, DoubleOf(c, L, kSelX)});
      // Two ends close the two nested ifs of this lane, so the next lane starts outside both
      // conditions.
      c.EmitControlWord(IlOp("endif"));
      c.EmitControlWord(IlOp("endif"));
    }
    c.PushOperand(D);
  }

  // Half to even: floor(S + 0.5), one less where that was a tie at an odd value.
  void DoubleRound() const {
    c.VisitUnaryOperand(node);
    const GLOperand S = c.PopOperand();
    const GLOperand D = Temp();
    GLSymbol* H = c.NewDoubleLiteralSymbol(0.5, 0.0);
    GLSymbol* M = c.NewDoubleLiteralSymbol(-1.0, 0.0);
    const GLOperand T = c.WholeOperand(c.NewTempSymbol(D.symbol != nullptr ? D.symbol->typeDesc : SCLTypeDesc{}));
    GLOperand half = c.WholeOperand(H);
    // 0x249 is the x selector in all four 3-bit fields, which repeats the first double, 0.5, in
    // each lane. 0x492 below does the same with y, which picks the 0.0 of the same literal.
    half.components = (half.components & ~operand_bits::kSelectorMask) | 0x249u;
    c.EmitOperation(IlOp("dadd"), T, {S, half});
    c.PushOperand(T);
    c.PushOperand(D);
    c.EmitDoubleFloorFromStack(node);
    c.PopOperand();
    const int32_t shape = D.symbol != nullptr ? D.symbol->typeDesc.shape : kShapeScalar;
    const GLOperand B1 = c.WholeOperand(c.NewTempOfKind(shape, glsl::kTypeBool));
    const GLOperand B2 = c.WholeOperand(c.NewTempOfKind(shape, glsl::kTypeBool));
    // S + 0.5 equal to its own floor marks a tie. This test has to come before the next line,
    // which reuses T and destroys the sum.
    c.EmitOperation(IlOp("deq"), B1, {D, T});
    c.EmitOperation(IlOp("dmul"), T, {half, D});
    // Half of an odd integer has the fraction 0.5 and half of an even one has 0, so a nonzero
    // fraction means D is odd.
    c.EmitOperation(IlOp("dfrac"), T, {T});
    GLOperand zero = half;
    zero.components = (zero.components & ~operand_bits::kSelectorMask) | 0x492u;
    c.EmitOperation(IlOp("dne"), B2, {T, zero});
    c.EmitOperation(IlOp("iand"), B1, {B2, B1});
    GLOperand minusOne = c.WholeOperand(M);
    minusOne.components = (minusOne.components & ~operand_bits::kSelectorMask) | 0x249u;
    c.EmitOperation(IlOp("dadd"), T, {D, minusOne});
    // D changes only where B1 holds. 2.5 gives the sum 3, a tie at an odd value, and becomes 2;
    // 3.5 gives 4, which is even and stays; -1.5 gives -1, which is odd, and becomes -2.
    c.EmitOperation(IlOp("cmov"), D, {B1, T});
    c.PushOperand(D);
  }

  // Takes the floor and adds 1 where the floor lies below the value: 2.3 goes to 2 and then 3,
  // -2.3 to -3 and then -2, while 2.0 equals its floor and is left alone.
  void DoubleCeil() const {
    c.VisitUnaryOperand(node);
    const GLOperand S = c.PopOperand();
    const GLOperand D = Temp();
    c.PushOperand(S);
    c.PushOperand(D);
    c.EmitDoubleFloorFromStack(node);
    c.PopOperand();
    GLSymbol* L = c.NewDoubleOneLiteral();
    const int32_t shape = D.symbol != nullptr ? D.symbol->typeDesc.shape : kShapeScalar;
    const GLOperand B = c.WholeOperand(c.NewTempOfKind(shape, glsl::kTypeBool));
    c.EmitOperation(IlOp("dlt"), B, {D, S});
    const GLOperand F1 = c.WholeOperand(c.NewTempOfKind(shape, glsl::kTypeDouble));
    // Sources are pushed last to first, so the instruction reads B, then 1.0, then 0.0: F1 is 1.0
    // where the floor was below S and 0.0 elsewhere.
    c.PushOperand(DoubleOf(c, L, kSelY));
    c.PushOperand(DoubleOf(c, L, kSelX));
    c.PushOperand(B);
    c.PushOperand(F1);
    c.EmitComponentwiseFromStack(IlOp("cmov_logical"), 4);
    c.PopOperand();
    c.EmitOperation(IlOp("dadd"), D, {D, F1});
    c.PushOperand(D);
  }
};

}  // namespace

bool EmitMathExpansion(GLCompiler& compiler, glsl::TIntermUnary* node) {
  const Expansion e{compiler, node};
  const int32_t op = node->GetOp();
  // Truncate, round and ceil are expanded only when this holds; for float nodes, and for doubles
  // without the native flag, the function returns false.
  const bool nativeDouble = node->GetBasicType() == glsl::kTypeDouble && compiler.translatorFlags.nativeDoubles != 0;
  switch (op) {
    case glsl::EOpSinh:
    case glsl::EOpCosh:
    case glsl::EOpTanh:
    case glsl::EOpAsinh:
    case glsl::EOpAcosh:
    case glsl::EOpAtanh:
      if (node->GetBasicType() == glsl::kTypeDouble) return false;
      e.Hyperbolic(op);
      return true;
    case glsl::EOpLog10: e.Log10(); return true;
    // No type check is made here because IsInf looks at the operand's type itself and has a form
    // for both float and double.
    case glsl::EOpIsInf: e.IsInf(); return true;
    case glsl::EOpFwidthFine: e.FineFwidth(); return true;
    case glsl::EOpTruncate:
      if (!nativeDouble) return false;
      e.DoubleTrunc();
      return true;
    case glsl::EOpRound:
      if (!nativeDouble) return false;
      e.DoubleRound();
      return true;
    case glsl::EOpCeil:
      if (!nativeDouble) return false;
      e.DoubleCeil();
      return true;
    default: return false;
  }
}

}  // namespace orv::SCL
