// The common math built-ins with two or more arguments: the selections
// (min, max and the three-way forms), clamp, mix, step, smoothstep, mod,
// modf, pow, frexp and ldexp. Each traverses and converts its arguments,
// writes through a result temporary of the call's type and leaves it.
#include <array>

#include "gl/compiler/emission.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Opcode columns of the tables below, by the result's type class.
enum MathClass : size_t { kClassInteger, kClassUnsigned, kClassDouble, kClassFloat };

// Returns the column index into the opcode arrays, so the order of MathClass must match the order
// of their entries. Doubles use the float column unless nativeDoubles is set.
MathClass ClassOf(const GLCompiler& c, int32_t basic) {
  if (basic == glsl::kTypeInt || basic == glsl::kTypeBool) return kClassInteger;
  if (basic == glsl::kTypeUInt) return kClassUnsigned;
  if (basic == glsl::kTypeDouble && c.translatorFlags.nativeDoubles != 0) return kClassDouble;
  return kClassFloat;
}

struct SelectionRow {
  int32_t op;
  std::array<uint32_t, 4> opcodes;  // by MathClass
};
// Source 0 is the last argument: no reordering.
constexpr SelectionRow kSelections[] = {
    {glsl::EOpMin, {IlOp("imin"), IlOp("umin"), IlOp("dmin"), IlOp("min")}},
    {glsl::EOpMax, {IlOp("imax"), IlOp("umax"), IlOp("dmax"), IlOp("max")}},
    {glsl::EOpMin3, {IlOp("imin3"), IlOp("umin3"), IlOp("min3"), IlOp("min3")}},
    {glsl::EOpMax3, {IlOp("imax3"), IlOp("umax3"), IlOp("max3"), IlOp("max3")}},
    {glsl::EOpMid3, {IlOp("imed3"), IlOp("umed3"), IlOp("med3"), IlOp("med3")}},
};

// Zero-operation control "inf_else_max" of divides.
constexpr uint32_t kInfElseMax = 3u << 16;
// cmp control fields: relation (bits 16-18) and comparison value (22-24).
constexpr uint32_t kCmpValueZero = 0;

// The literal's operand reading its component (1-4) in every selector.
GLOperand Repeated(GLCompiler& c, GLSymbol* literal, uint32_t selector) {
  GLOperand o = c.WholeOperand(literal);
  o.SetSwizzle(selector, selector, selector, selector);
  return o;
}

// A double of a two-double literal: selector word 1 (first) or 2 (second).
GLOperand DoubleOf(GLCompiler& c, GLSymbol* literal, uint32_t which) {
  GLOperand o = c.WholeOperand(literal);
  o.SetSwizzle(which, 0, 0, 0);
  return o;
}

// Works on a copy, so the caller's operand keeps its sign and can be used again. Toggling also
// cancels a negation that is already there.
GLOperand Negated(GLOperand o) {
  o.components ^= operand_bits::kNegateAll;
  return o;
}

// An operand without a symbol: the word itself selects a built-in constant such as zero or one, so
// no literal is needed.
GLOperand ConstantSelection(uint32_t word) {
  GLOperand o;
  o.components = word;
  return o;
}

// An operand without a symbol counts as a scalar.
int32_t ShapeOf(const GLOperand& o) { return o.symbol != nullptr ? o.symbol->typeDesc.shape : kShapeScalar; }

}  // namespace

// For instructions whose control bits sit in the opcode word itself, such as a divide with
// kInfElseMax. It works like EmitOperation otherwise, with the same error outside a function.
void GLCompiler::EmitWithWord(uint32_t word, const GLOperand& destination, std::initializer_list<GLOperand> sources) {
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    if (compileOk) ReportError("internal error: an instruction outside a function");
    return;
  }
  il::IlInstruction record;
  record.Init(word, nullptr);
  // Set after Init, so the word goes out with its control bits whatever Init has stored there.
  record.token = word;
  ILEmitter(*this, *stream).emitInstruction(record, destination, sources.begin(), static_cast<int>(sources.size()), false);
}

void GLCompiler::EmitSelection(glsl::TIntermAggregate* node) {
  const int32_t op = node->GetOp();
  for (const SelectionRow& row : kSelections) {
    if (row.op != op) continue;
    TraverseArguments(node, true);
    PushNodeResultTemp(node);
    // The count is the arguments plus the destination: 3 for min and max, 4 for the three-way
    // forms. An operator without a row falls out of the loop with nothing traversed and nothing
    // pushed.
    EmitStackOp(row.opcodes[ClassOf(*this, node->GetBasicType())], static_cast<int>(node->GetSequence().size()) + 1);
    return;
  }
}

void GLCompiler::EmitClamp(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  const MathClass k = ClassOf(*this, node->GetBasicType());
  constexpr std::array<uint32_t, 4> kMax = {IlOp("imax"), IlOp("umax"), IlOp("dmax"), IlOp("max")};
  constexpr std::array<uint32_t, 4> kMin = {IlOp("imin"), IlOp("umin"), IlOp("dmin"), IlOp("min")};
  // The upper bound is set aside so that x, lo and T lie together for the first instruction. That
  // instruction leaves T on the stack as a source of the second. clamp(5, 0, 3) gives 5 and then
  // 3, and if lo exceeds hi the answer is hi, since min comes last.
  const GLOperand hi = PopOperand();
  const GLOperand T = NewResultTemp(node);
  PushOperand(T);
  EmitStackOp(kMax[k], 3);  // T = max(lo, x)
  PushOperand(hi);
  PushOperand(T);
  EmitStackOp(kMin[k], 3);  // T = min(hi, T)
}

void GLCompiler::EmitMix(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  const MathClass k = ClassOf(*this, node->GetBasicType());
  const GLOperand& top = operandStack.empty() ? GLOperand{} : operandStack.back();
  // The weight is the last argument and so lies on top. Its own type, not the call's, tells
  // selection from blending.
  const bool selects = top.symbol != nullptr && top.symbol->typeDesc.basicKind == glsl::kTypeBool;
  if (k != kClassDouble || selects) {
    // lrp T, a, y, x = a y + (1 - a) x; a bool a picks y where set.
    PushNodeResultTemp(node);
    EmitStackOp(k == kClassDouble ? IlOp("dmovc") : selects ? IlOp("cmov_logical") : IlOp("lrp"), 4);
    return;
  }
  const GLOperand a = PopOperand();
  const GLOperand y = PopOperand();
  const GLOperand x = PopOperand();
  GLSymbol* literal = NewDoubleOneLiteral();
  literal->typeDesc.shape = ShapeOf(a);
  const GLOperand one = Repeated(*this, literal, kSelX);
  const GLOperand T = NewResultTemp(node);
  // Takes the type of the weight and not of the call, since a scalar weight may blend vectors.
  const GLOperand t2 = WholeOperand(NewTempSymbol(a.symbol != nullptr ? a.symbol->typeDesc : SCLTypeDesc{}));
  // Computes 1 - a, then T = (1 - a) x, then adds a y. For mix(2, 6, 0.25) that is 0.75, 1.5 and
  // 3.
  EmitOperation(IlOp("dadd"), t2, {Negated(a), one});
  EmitOperation(IlOp("dmul"), T, {t2, x});
  EmitOperation(IlOp("dmad"), T, {a, y, T});
  PushOperand(T);
}

void GLCompiler::EmitStep(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  if (ClassOf(*this, node->GetBasicType()) != kClassDouble) {
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("sub"), 3);  // T = x - edge
    const GLOperand T = PopOperand();
    // The value for the false case goes lowest, then the one for the true case, then the compared
    // value and the destination. At x == edge the difference is 0, which is not below 0, so step
    // gives 1.
    PushOperand(ConstantSelection(kConstantOneSelection));
    PushOperand(ConstantSelection(kConstantZeroSelection));
    PushOperand(T);
    PushOperand(T);
    // 0 where x - edge < 0, else 1.
    EmitCmpFromStack(kRelLt, kCmpValueZero);
    return;
  }
  GLSymbol* literal = NewDoubleOneLiteral();
  const GLOperand T = NewResultTemp(node);
  const GLOperand b = WholeOperand(NewTempOfKind(ShapeOf(T), glsl::kTypeBool));
  const GLOperand x = PopOperand();
  const GLOperand edge = PopOperand();
  // The doubles are compared directly, with no subtraction. The mask then picks the literal's
  // second double where x < edge and its first elsewhere.
  EmitOperation(IlOp("dlt"), b, {x, edge});
  EmitOperation(IlOp("dmovc"), T, {b, DoubleOf(*this, literal, kSelY), DoubleOf(*this, literal, kSelX)});
  PushOperand(T);
}

// Computes t = (x - e0) / (e1 - e0) limited to 0 to 1, then t t (3 - 2 t). For smoothstep(0, 4,
// 1), t is 0.25, its square 0.0625, the other factor 2.5 and the result 0.15625.
void GLCompiler::EmitSmoothstep(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  const GLOperand x = PopOperand();
  const GLOperand e1 = PopOperand();
  const GLOperand e0 = PopOperand();
  const GLOperand s1 = NewResultTemp(node);
  GLOperand s2 = NewResultTemp(node);
  if (ClassOf(*this, node->GetBasicType()) != kClassDouble) {
    EmitOperation(IlOp("add"), s1, {e1, Negated(e0)});
    EmitOperation(IlOp("add"), s2, {x, Negated(e0)});
    // The clamp bit goes on a copy used for the divide alone. If s2 itself carried it, 3 - 2 t,
    // which runs from 1 to 3, would be cut to 1 when s2 is written again.
    GLOperand saturated = s2;
    saturated.components |= operand_bits::kClamp;
    EmitWithWord(IlOp("div") | kInfElseMax, saturated, {s2, s1});
    // The square must be saved before s2 is overwritten with 3 - 2 t. It can go into s1, because
    // the edge distance is no longer needed after the divide.
    EmitOperation(IlOp("mul"), s1, {s2, s2});
    GLOperand three, two;
    SharedFloatConstant(three, 0);
    SharedFloatConstant(two, 1);
    EmitOperation(IlOp("mad"), s2, {Negated(two), s2, three});  // 3 - 2 t
    EmitOperation(IlOp("mul"), s2, {s2, s1});
    PushOperand(s2);
    return;
  }
  EmitOperation(IlOp("dadd"), s1, {e1, Negated(e0)});
  EmitOperation(IlOp("dadd"), s2, {x, Negated(e0)});
  EmitWithWord(IlOp("ddiv") | kInfElseMax, s2, {s2, s1});
  GLSymbol* bounds = NewDoubleLiteralSymbol(0.0, 1.0);
  // The double path limits t with explicit instructions in place of the clamp bit: first to at
  // most 1, then to at least 0.
  EmitOperation(IlOp("dmin"), s2, {s2, DoubleOf(*this, bounds, kSelY)});
  EmitOperation(IlOp("dmax"), s2, {s2, DoubleOf(*this, bounds, kSelX)});
  EmitOperation(IlOp("dmul"), s1, {s2, s2});
  // The factor is stored as -2, so the multiply-add needs no negated source.
  GLSymbol* cubic = NewDoubleLiteralSymbol(3.0, -2.0);
  EmitOperation(IlOp("dmad"), s2, {s2, DoubleOf(*this, cubic, kSelY), DoubleOf(*this, cubic, kSelX)});
  EmitOperation(IlOp("dmul"), s2, {s2, s1});
  PushOperand(s2);
}

void GLCompiler::EmitMod(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  const GLOperand y = PopOperand();
  const GLOperand x = PopOperand();
  const GLOperand T = NewResultTemp(node);
  if (ClassOf(*this, node->GetBasicType()) != kClassDouble) {
    // floor((x - y) / y + 1) is the quotient; T = x - quotient y.
    EmitOperation(IlOp("sub"), T, {x, y});
    // For mod(7, 3) the steps are 4, 1.33, 2.33, 2 and 7 - 6 = 1. For mod(-1, 3) they are -4,
    // -1.33, -0.33, -1 and -1 + 3 = 2, so the result takes the sign of y.
    EmitWithWord(IlOp("div") | kInfElseMax, T, {T, y});
    const GLOperand one = WholeOperand(NewFloatLiteralSymbol(0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u));
    EmitOperation(IlOp("add"), T, {one, T});
    EmitOperation(IlOp("flr"), T, {T});
    EmitOperation(IlOp("mad"), T, {Negated(T), y, x});
    PushOperand(T);
    return;
  }
  // Typed after x, since y may be a scalar beside a vector x. It holds x / y, then its floor, then
  // y times that, while x stays intact for the final subtraction.
  const GLOperand d = WholeOperand(NewTempSymbol(x.symbol != nullptr ? x.symbol->typeDesc : SCLTypeDesc{}));
  EmitWithWord(IlOp("ddiv") | kInfElseMax, d, {x, y});
  PushOperand(d);
  PushOperand(d);
  EmitDoubleFloorFromStack(node);
  PopOperand();
  EmitOperation(IlOp("dmul"), d, {y, d});
  EmitOperation(IlOp("dadd"), T, {x, Negated(d)});
  PushOperand(T);
}

void GLCompiler::EmitModf(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  // The second argument is where the integral part goes: it is popped as an operand and written
  // directly, while the fraction is the call's own result.
  const GLOperand i = PopOperand();
  const GLOperand x = PopOperand();
  const GLOperand R = NewResultTemp(node);
  const GLOperand t1 = NewResultTemp(node);
  const GLOperand t2 = NewResultTemp(node);
  // The integral part truncates toward zero: sign(x) floor(|x|).
  if (ClassOf(*this, node->GetBasicType()) != kClassDouble) {
    EmitOperation(IlOp("sgn"), t1, {x});
    EmitOperation(IlOp("abs"), t2, {x});
    EmitOperation(IlOp("flr"), i, {t2});
    // Flooring the magnitude and putting the sign back avoids rounding away from zero. For -2.5
    // this gives 2, then -2, and a fraction of -0.5, where a plain floor would give -3.
    EmitOperation(IlOp("mul"), i, {t1, i});
    EmitOperation(IlOp("sub"), R, {x, i});
  } else {
    PushOperand(x);
    PushOperand(t1);
    EmitSignFromStack(true);
    // The stack helpers leave their destination behind. It is popped after each one, so that R is
    // the one operand left at the end.
    PopOperand();
    PushOperand(x);
    PushOperand(t2);
    EmitAbsFromStack(true);
    PopOperand();
    PushOperand(t2);
    PushOperand(i);
    EmitDoubleFloorFromStack(node);
    PopOperand();
    EmitOperation(IlOp("dmul"), i, {t1, i});
    EmitOperation(IlOp("dadd"), R, {x, Negated(i)});
  }
  PushOperand(R);
}

void GLCompiler::EmitPow(glsl::TIntermAggregate* node) {
  TraverseArguments(node, true);
  // Brings the base above the exponent, so that it becomes the first source of pow.
  SwapOperandStackTop();
  const GLOperand T = NewResultTemp(node);
  PushOperand(T);
  if (translatorFlags.powGuard == 0) {
    EmitComponentwiseFromStack(IlOp("pow"), 3);
    return;
  }
  PopOperand();
  // The operands are popped and pushed back in the same order to keep a copy of x, which the guard
  // below still needs after pow has consumed the stack.
  const GLOperand x = PopOperand();
  const GLOperand y = PopOperand();
  PushOperand(y);
  PushOperand(x);
  PushOperand(T);
  EmitComponentwiseFromStack(IlOp("pow"), 3);
  PopOperand();
  // Each component whose base is at or below zero answers zero on its own.
  GLOperand z = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
  z.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
  SCLTypeDesc desc;
  DescribeNode(desc, node);
  const GLOperand b = WholeOperand(CreateTempSymbol(desc, glsl::kTypeBool));
  // The mask is per component. pow(-2, 2) and pow(0, 0) both answer 0 under the guard, and
  // components with a positive base keep the value pow gave.
  EmitOperation(IlOp("ge"), b, {z, x});
  EmitOperation(IlOp("cmov_logical"), T, {b, z, T});
  PushOperand(T);
}

void GLCompiler::EmitFrexpNative(glsl::TIntermAggregate* node) {
  TraverseArguments(node, false);
  const GLOperand e = PopOperand();
  const GLOperand x = PopOperand();
  const GLOperand T = NewResultTemp(node);
  EmitOperation(IlOp("frexp"), T, {x, e});
  PushOperand(T);
}

void GLCompiler::EmitLdexpNative(glsl::TIntermAggregate* node) {
  TraverseArguments(node, false);
  const GLOperand e = PopOperand();
  const GLOperand x = PopOperand();
  const GLOperand T = NewResultTemp(node);
  EmitOperation(IlOp("ldexp"), T, {x, e});
  PushOperand(T);
}

// Does the work on the bits of the float, whose exponent is 8 bits wide, starts at bit 23 and is
// biased by 127. Signed zero and the range of the exponent are handled apart.
void GLCompiler::EmitFrexpLdexpBits(glsl::TIntermAggregate* node) {
  auto& args = node->GetSequence();
  const size_t depth = operandStack.size();
  for (size_t i = 0; i < args.size(); ++i) {
    TraverseChild(args[i]);
    // The exponent argument is left unconverted: frexp stores into it and ldexp adds it as an
    // integer.
    if (i == 0) ConvertArgumentOperand(node, 0);
  }
  // If the arguments left fewer than two operands, the stack is cut back to its entry depth and an
  // empty result temporary is pushed, so the caller still finds exactly one.
  if (operandStack.size() < depth + 2) {
    PopOperandsTo(depth);
    PushNodeResultTemp(node);
    return;
  }
  const GLOperand e = PopOperand();
  const GLOperand x = PopOperand();
  const bool frexp = node->GetOp() == glsl::EOpFrexp;
  // A biased exponent of 126 puts a magnitude in the range from 0.5 up to 1, the form frexp
  // returns. For ldexp the third value is the largest the 8-bit field can hold.
  GLSymbol* fields = NewLiteralSymbol(8, 23, frexp ? 126 : 255, 0);
  const GLOperand width = Repeated(*this, fields, kSelX);
  const GLOperand offset = Repeated(*this, fields, kSelY);
  const GLOperand third = Repeated(*this, fields, kSelZ);
  const GLOperand low = Repeated(*this, fields, kSelW);
  SCLTypeDesc desc;
  DescribeNode(desc, node);
  const GLOperand u = WholeOperand(CreateTempSymbol(desc, glsl::kTypeUInt));
  DeclareFromType(node);
  const GLOperand D = PopOperand();
  // The 8-bit exponent field at bit 23.
  EmitOperation(IlOp("ubit_extract"), u, {width, offset, x});
  // Zero has no exponent to rewrite: it stays zero (and its exponent 0).
  const GLOperand isZero = WholeOperand(CreateTempSymbol(desc, glsl::kTypeBool));
  EmitOperation(IlOp("eq"), isZero, {x, ConstantSelection(kConstantZeroSelection)});
  if (frexp) {
    EmitOperation(IlOp("iadd"), e, {Negated(third), u});  // biased exponent - 126
    // Keeps sign and mantissa and replaces the exponent. For 6.0 the field is 129, so e is 3 and
    // the result 0.75, and 0.75 times 8 is 6 again.
    EmitOperation(IlOp("ubit_insert"), D, {width, offset, third, x});
    EmitOperation(IlOp("cmov_logical"), e, {isZero, low, e});
  } else {
    EmitOperation(IlOp("iadd"), u, {e, u});
    // Both limits compare as signed although u is an unsigned temporary. A field of 5 with e = -10
    // gives -5, which becomes 0; an unsigned comparison would take it for a huge value and limit
    // it to 255.
    EmitOperation(IlOp("imax"), u, {low, u});
    EmitOperation(IlOp("imin"), u, {third, u});
    EmitOperation(IlOp("ubit_insert"), D, {width, offset, u, x});
  }
  // Inserting an exponent into zero would make it nonzero: with 126 it would read as 0.5.
  // Returning x itself also keeps the sign of a negative zero.
  EmitOperation(IlOp("cmov_logical"), D, {isZero, x, D});
  PushOperand(D);
}

}  // namespace orv::SCL
