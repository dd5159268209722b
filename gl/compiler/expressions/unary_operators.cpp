// The unary operator visit for straight-line code: negation, logical and
// bitwise not, increments and decrements, the scalar conversions and the
// one-argument built-ins.
#include "analysis/il/il_tokens.h"
#include "gl/compiler/builtins/builtin_calls.h"
#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// IL register type of stage inputs ("v").
constexpr int32_t kIlRegInput = 33;

// Bool counts as an integer here, so a step on it takes the iadd path and not the float one.
bool IsIntegerLike(int32_t basic) {
  return basic == glsl::kTypeInt || basic == glsl::kTypeBool || basic == glsl::kTypeUInt;
}

// Conversions: what goes below the operand, and the emission.
enum class Below { kNothing, kIntZero, kConstantZero, kIntOne, kFloatOne };
// kStack3 takes two sources and the result from the operand stack, kMove one source and the
// result, and kConversion leaves the work to EmitConversionFromStack.
enum class Emit { kStack3, kMove, kConversion };
struct ConversionRow {
  int32_t op;
  Below below;
  Emit emit;
  uint32_t opcode;
};
// Bool to number is a mask: true has all bits set, so 0xFFFFFFFF & 0x3F800000 is the bit pattern
// of 1.0f, and false stays 0. Float to bool needs the float compare, because -0.0 has a nonzero
// bit pattern yet must give false. Int and uint share their bits, so a mov is enough.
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

// One-instruction built-ins of float operands: componentwise (one
// instruction per written component) or whole-register.
struct BuiltInRow {
  // Matched against the node's operator; the first row that fits is used.
  int32_t op;
  uint32_t opcode;
  bool componentwise;
  bool fine;  // the derivative's fine flag (bit 23 of the opcode token)
};
// The IL mnemonics do not line up with the GLSL names: exn and ln are the base e forms, while exp
// and log are base 2. The bit casts are plain moves, since a register has no type of its own.
const BuiltInRow kBuiltIns[] = {
    {glsl::EOpAsin, IlOp("asin"), true, false},    {glsl::EOpAcos, IlOp("acos"), true, false},
    {glsl::EOpRcp, IlOp("rcp"), true, false},      {glsl::EOpExp, IlOp("exn"), true, false},
    {glsl::EOpLog, IlOp("ln"), true, false},       {glsl::EOpExp2, IlOp("exp"), true, false},
    {glsl::EOpLog2, IlOp("log"), true, false},     {glsl::EOpSqrt, IlOp("sqrt"), true, false},
    {glsl::EOpInverseSqrt, IlOp("rsq"), true, false},
    {glsl::EOpFloor, IlOp("flr"), false, false},   {glsl::EOpCeil, IlOp("clg"), false, false},
    {glsl::EOpFract, IlOp("frc"), false, false},   {glsl::EOpTruncate, IlOp("trc"), false, false},
    {glsl::EOpRound, IlOp("round_nearest"), false, false},
    {glsl::EOpDPdx, IlOp("dsx"), false, false},    {glsl::EOpDPdxFine, IlOp("dsx"), false, true},
    {glsl::EOpDPdy, IlOp("dsy"), false, false},    {glsl::EOpDPdyFine, IlOp("dsy"), false, true},
    {glsl::EOpFwidth, IlOp("fwidth"), false, false},
    {glsl::EOpFloatBitsToInt, IlOp("mov"), false, false}, {glsl::EOpIntBitsToFloat, IlOp("mov"), false, false},
};
constexpr uint32_t kFineBit = 1u << 23;

// Bit, half and media built-ins of one instruction. Some check their
// operand's kind or the chip's media instructions first; the report does
// not stop the instruction.
enum class Check { kNone, kFloatOperand, kIntOperand, kMedia };
// The diagnostic is read only when the row's check fails; rows with kNone carry 0 there.
struct PlainRow {
  int32_t op;
  uint32_t opcode;
  Check check;
  int diagnostic;
};
constexpr PlainRow kPlainBuiltIns[] = {
    {glsl::EOpCountbits, IlOp("icbits"), Check::kNone, 0},
    {glsl::EOpBfrev, IlOp("ubit_reverse"), Check::kNone, 0},
    {glsl::EOpF32ToF16, IlOp("f2f16"), Check::kFloatOperand, 19},
    {glsl::EOpF16ToF32, IlOp("f162f"), Check::kIntOperand, 20},
    {glsl::EOpFloatToUint4, IlOp("f2u4"), Check::kMedia, 22},
    {glsl::EOpUByte0Flt, IlOp("unpack0"), Check::kMedia, 23},
    {glsl::EOpUByte1Flt, IlOp("unpack1"), Check::kMedia, 24},
    {glsl::EOpUByte2Flt, IlOp("unpack2"), Check::kMedia, 25},
    {glsl::EOpUByte3Flt, IlOp("unpack3"), Check::kMedia, 26},
};

// Native double forms of one instruction; the ones that need the chip's
// double square-root unit say so.
struct DoubleRow {
  // Abs, sign and floor are absent from this table because EmitDoubleBuiltIn hands them to helpers
  // of their own.
  int32_t op;
  uint32_t opcode;
  bool needsShaderModel5;
};
constexpr DoubleRow kDoubleBuiltIns[] = {
    {glsl::EOpRcp, IlOp("drcp"), true},
    {glsl::EOpInverseSqrt, IlOp("drsq"), true},
    {glsl::EOpSqrt, IlOp("dsqrt"), true},
    {glsl::EOpFract, IlOp("dfrac"), false},
};

}  // namespace

// Returns true once the operator is found in the table, even if a diagnostic was reported, and
// then the result is on the operand stack. It returns false before visiting the operand, so the
// caller can go on to another handler.
bool GLCompiler::EmitPlainBuiltIn(glsl::TIntermUnary* node) {
  const int32_t op = node->GetOp();
  for (const PlainRow& row : kPlainBuiltIns) {
    if (row.op != op) continue;
    // Reported before the operand is visited, so this diagnostic comes ahead of those from inside
    // the argument.
    if (row.check == Check::kMedia && translatorFlags.mediaInstructions == 0) Report(row.diagnostic);
    VisitUnaryOperand(node);
    if (row.check == Check::kFloatOperand || row.check == Check::kIntOperand) {
      // The kind is known only after the visit. An operand without a symbol, such as a constant
      // selection, is not checked; otherwise the kind must match exactly, so a uint operand of
      // f162f is reported too.
      const GLSymbol* operand = operandStack.empty() ? nullptr : operandStack.back().symbol;
      const int32_t wanted = row.check == Check::kFloatOperand ? glsl::kTypeFloat : glsl::kTypeInt;
      if (operand != nullptr && operand->typeDesc.basicKind != wanted) Report(row.diagnostic);
    }
    PushNodeResultTemp(node);
    // The count includes the destination: one source and the result temporary pushed just above
    // it.
    EmitStackOp(row.opcode, 2);
    return true;
  }
  return false;
}

// Handles an operator with a double result, again returning false only while the stack is still
// untouched. EmitUnaryBuiltIn relies on that, as it visits the operand itself for length and
// normalize.
bool GLCompiler::EmitDoubleBuiltIn(glsl::TIntermUnary* node) {
  const int32_t op = node->GetOp();
  for (const DoubleRow& row : kDoubleBuiltIns) {
    if (row.op != op) continue;
    // Without the chip's double rcp, rsq and sqrt nothing is emitted.
    if (row.needsShaderModel5 && Request().shaderModel5 == 0) {
      Report(kDiagDoubleNotSupported);
      // The result temporary is pushed although nothing writes it, so the enclosing expression
      // still finds the one operand it expects. The argument is not visited on this path.
      PushNodeResultTemp(node);
      return true;
    }
    VisitUnaryOperand(node);
    PushNodeResultTemp(node);
    EmitStackOp(row.opcode, 2);
    return true;
  }
  // Must stay ahead of the visit below: declining after it would leave a stray operand and make
  // the next handler evaluate the argument twice.
  if (op != glsl::EOpAbs && op != glsl::EOpSign && op != glsl::EOpFloor) return false;
  VisitUnaryOperand(node);
  PushNodeResultTemp(node);
  if (op == glsl::EOpAbs)
    EmitAbsFromStack(true);
  else if (op == glsl::EOpSign)
    EmitSignFromStack(true);
  else
    EmitDoubleFloorFromStack(node);
  return true;
}

// Doubles are split off first by the type of the result, then the two tables are searched, then
// the operators that need several steps. False means that nothing was visited or pushed.
bool GLCompiler::EmitUnaryBuiltIn(glsl::TIntermUnary* node) {
  const int32_t op = node->GetOp();
  const int32_t basic = node->GetBasicType();
  if (basic == glsl::kTypeDouble) {
    if (translatorFlags.nativeDoubles == 0) return false;
    if (EmitDoubleBuiltIn(node)) return true;
    if (op != glsl::EOpLength && op != glsl::EOpNormalize) return false;
    VisitUnaryOperand(node);
    // The length takes no component count, so the components a short vector lacks must read as 0:
    // (3, 4) gives sqrt(9 + 16 + 0) = 5.
    if (!operandStack.empty()) ZeroFillOperandComponents(operandStack.back());
    if (op == glsl::EOpLength) {
      PushNodeResultTemp(node);
      EmitDoubleLength();
      return true;
    }
    // v / length(v), the length in a scalar double.
    const GLOperand v = operandStack.empty() ? GLOperand{} : operandStack.back();
    // EmitDoubleLength consumes v and leaves the length, so v is pushed again from the saved copy.
    // The operand nearest the top below the result is source 0, which makes the ddiv v / length:
    // (3, 4) becomes (0.6, 0.8).
    PushOperand(WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble)));
    EmitDoubleLength();
    PushOperand(v);
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("ddiv"), 3);
    return true;
  }
  if (EmitPlainBuiltIn(node)) return true;
  for (const BuiltInRow& row : kBuiltIns) {
    if (row.op != op) continue;
    VisitUnaryOperand(node);
    PushNodeResultTemp(node);
    if (row.componentwise) {
      EmitComponentwiseFromStack(row.opcode, 2);
    } else {
      il::IlInstruction record;
      record.Init(row.opcode, nullptr);
      // The fine flag travels in the record, never patched into the
      // stream afterwards.
      if (row.fine) record.token |= kFineBit;
      EmitFromOperandStack(record, 2);
    }
    return true;
  }
  const bool integer = basic == glsl::kTypeInt || basic == glsl::kTypeBool || basic == glsl::kTypeUInt;
  switch (op) {
    case glsl::EOpSin:
    case glsl::EOpCos:
    case glsl::EOpTan: {
      VisitUnaryOperand(node);
      // The angle is first reduced into T. T stays on the stack as the destination of the first
      // instruction and so becomes the source of the second.
      const GLOperand T = NewResultTemp(node);
      PushOperand(T);
      EmitComponentwiseFromStack(IlOp("pireduce"), 2);
      PushNodeResultTemp(node);
      EmitComponentwiseFromStack(op == glsl::EOpSin ? IlOp("sin") : op == glsl::EOpCos ? IlOp("cos") : IlOp("tan"), 2);
      return true;
    }
    case glsl::EOpAtan:
      VisitUnaryOperand(node);
      PushNodeResultTemp(node);
      EmitAtan();
      return true;
    case glsl::EOpRadians:
    case glsl::EOpDegrees: {
      GLOperand factor;
      // The factor can go below the operand because the product does not depend on the order of
      // its sources.
      SharedFloatConstant(factor, op == glsl::EOpRadians ? 3 : 2);
      PushOperand(factor);
      VisitUnaryOperand(node);
      PushNodeResultTemp(node);
      EmitStackOp(IlOp("mul"), 3);
      return true;
    }
    case glsl::EOpAbs:
    case glsl::EOpSign:
      VisitUnaryOperand(node);
      PushNodeResultTemp(node);
      // Integer values need the integer sequences, because the abs and sgn instructions treat the
      // bits as a float. The false argument selects the form that is not double.
      if (integer && op == glsl::EOpAbs) EmitAbsFromStack(false);
      else if (integer) EmitSignFromStack(false);
      else EmitStackOp(op == glsl::EOpAbs ? IlOp("abs") : IlOp("sgn"), 2);
      return true;
    case glsl::EOpLength:
    case glsl::EOpNormalize:
      VisitUnaryOperand(node);
      // As in the double form, missing components are cleared so that stale register contents do
      // not enter the sum of squares.
      if (!operandStack.empty()) ZeroFillOperandComponents(operandStack.back());
      PushNodeResultTemp(node);
      EmitStackOp(op == glsl::EOpLength ? IlOp("len") : IlOp("nrm"), 2);
      return true;
    case glsl::EOpIsNan: {
      // NaN is the one value unequal to itself.
      const bool isDouble = node->GetOperand() != nullptr && node->GetOperand()->GetBasicType() == glsl::kTypeDouble;
      VisitUnaryOperand(node);
      // The value is duplicated on the stack rather than visited twice, so an argument with side
      // effects runs once.
      DuplicateTopOperand();
      PushNodeResultTemp(node);
      EmitStackOp(isDouble ? IlOp("dne") : IlOp("ne"), 3);
      return true;
    }
    case glsl::EOpNoise1:
    case glsl::EOpNoise2:
    case glsl::EOpNoise3:
    case glsl::EOpNoise4: {
      // Every noise function returns 0.
      const size_t depth = operandStack.size();
      VisitUnaryOperand(node);
      PopOperandsTo(depth);
      GLOperand zero;
      zero.components = kConstantZeroSelection;
      PushOperand(zero);
      // The shape is the distance from EOpNoise1, 0 for the scalar up to 3 for four components, so
      // the four enumerators must stay consecutive and in this order.
      PushOperand(WholeOperand(NewTempOfKind(op - glsl::EOpNoise1, glsl::kTypeFloat)));
      if (op == glsl::EOpNoise1)
        EmitComponentwiseFromStack(IlOp("mov"), 2);
      else
        EmitStackOp(IlOp("mov"), 2);
      return true;
    }
    case glsl::EOpAny:
    case glsl::EOpAll:
      VisitUnaryOperand(node);
      PushNodeResultTemp(node);
      // Bools are full masks, so or-ing the components gives any and and-ing them gives all, with
      // a proper bool as the result.
      EmitComponentReduction(op == glsl::EOpAny ? IlOp("ior") : IlOp("iand"));
      return true;
    case glsl::EOpFirstbitLo:
    case glsl::EOpFirstbitHi:
    case glsl::EOpFirstbitShi:
    case glsl::EOpFindMSB: {
      // Taken from the operand because findMSB returns int for a uint argument as well; the node's
      // type would then pick the signed search.
      const int32_t operandBasic = node->GetOperand() != nullptr ? node->GetOperand()->GetBasicType() : basic;
      uint32_t control = 1;
      if (op == glsl::EOpFirstbitLo) control = 0;
      // Control 0 searches from the low end, 1 from the high end, and 2 from the high end for the
      // first bit that differs from the sign. findMSB takes 2 for int and 1 for uint.
      if (op == glsl::EOpFirstbitShi || (op == glsl::EOpFindMSB && operandBasic == glsl::kTypeInt)) control = 2;
      VisitUnaryOperand(node);
      PushNodeResultTemp(node);
      il::IlInstruction record;
      record.Init(IlOp("ffb"), nullptr);
      // The search mode sits in the opcode token from bit 16 up.
      record.token = IlOp("ffb") | control << 16;
      EmitFromOperandStack(record, 2);
      if (control != 0) {
        // ffb_hi and ffb_shi count from bit 31; the language counts from
        // bit 0: 31 - p is p ^ 31 for p in 0..31, and -1 (none) stays -1
        // through the or with its own sign.
        const GLOperand p = PopOperand();
        // For the value 8 the search gives p = 28, and 28 ^ 31 = 3. For p = -1 the shift gives -1,
        // and the or forces every bit back on.
        GLOperand thirtyOne = WholeOperand(NewLiteralSymbol(31, 31, 31, 31));
        const GLOperand sign = NewResultTemp(node);
        const GLOperand flipped = NewResultTemp(node);
        EmitOperation(IlOp("ishr"), sign, {p, thirtyOne});
        EmitOperation(IlOp("ixor"), flipped, {p, thirtyOne});
        // p is overwritten last, since both earlier instructions read it. It then goes back on the
        // stack as the result.
        EmitOperation(IlOp("ior"), p, {flipped, sign});
        PushOperand(p);
      }
      return true;
    }
    default:
      return false;
  }
}

// The centroid form is a unary node, the other two are aggregates with two arguments. When the
// arguments cannot be used, a result temporary or a leftover operand stands for the value, so the
// enclosing expression can continue.
void GLCompiler::EmitInterpolateAt(glsl::TIntermTyped* node, int32_t op) {
  uint32_t opcode = IlOp("eval_centroid");
  int n = 2;
  if (op == glsl::EOpInterpolateAtCentroid) {
    glsl::TIntermUnary* unary = node->AsUnary();
    TraverseChild(unary != nullptr ? unary->GetOperand() : nullptr);
  } else {
    glsl::TIntermAggregate* aggregate = node->AsAggregate();
    if (aggregate == nullptr) return PushNodeResultTemp(node);
    const size_t depth = operandStack.size();
    for (glsl::TIntermNode* child : aggregate->GetSequence()) TraverseChild(child);
    // The steps below take exactly two operands. If the arguments left any other number, the stack
    // is cut back to where it began before the result is pushed.
    if (!compileOk || operandStack.size() != depth + 2) {
      PopOperandsTo(depth);
      return PushNodeResultTemp(node);
    }
    n = 3;
    opcode = IlOp("eval_sample_index");
    if (op == glsl::EOpInterpolateAtOffset) {
      opcode = IlOp("eval_snapped");
      // Only the offset is converted to its parameter type. The interpolant has to stay the input
      // register that the check below looks for.
      ConvertArgumentOperand(aggregate, 1);
      const GLOperand offset = operandStack.back();
      const bool literal = offset.symbol != nullptr &&
                           (offset.symbol->kind == kSymLiteral || offset.symbol->kind == kSymLiteralAlt);
      // offset is a copy of the stack entry, so it survives the pop; the temporary then takes its
      // place on the stack.
      if (offset.symbol != nullptr && !literal) {
        PopOperand();
        const GLOperand copy = WholeOperand(NewTempSymbol(offset.symbol->typeDesc));
        EmitOperation(IlOp("mov"), copy, {offset});
        PushOperand(copy);
      }
    }
    // Puts the interpolant on top, where the check below reads it and where it becomes source 0 of
    // the instruction.
    ReverseOperandStackTop(2);
  }
  if (operandStack.empty()) return PushNodeResultTemp(node);
  // The interpolant: a stage input read in place, no index registers.
  const GLOperand& x = operandStack.back();
  // x refers to an entry of the stack, so all tests on it come before the push of the result.
  const bool input = x.symbol != nullptr && x.symbol->GetILRegisterType() == kIlRegInput;
  // A swizzle such as v.yx is refused, as is an element chosen through any of the index registers.
  if (input && !x.HasSwizzle() && x.indexReg <= 0 && x.outerIndexReg <= 0 && x.altIndexReg <= 0 &&
      x.componentIndexReg <= 0) {
    PushNodeResultTemp(node);
    EmitStackOp(opcode, n);
    return;
  }
  Report(kDiagInterpolantNotInput);
  // The two-argument forms still have both operands here; dropping one leaves a single operand as
  // the value of the call.
  if (n == 3) PopOperand();
}

// Visits the operand and converts it to the parameter's type for the listed built-ins, so trunc of
// the int 3 works on 3.0.
void GLCompiler::VisitUnaryOperand(glsl::TIntermUnary* node) {
  const size_t depth = operandStack.size();
  TraverseChild(node->GetOperand());
  const int32_t op = node->GetOp();
  // The ranges follow the order of the operator enumeration: an operator inserted between two
  // bounds is converted as well.
  const bool coerced = (op >= glsl::EOpRadians && op <= glsl::EOpRcp) || (op >= glsl::EOpExp && op <= glsl::EOpFract) ||
                       (op >= glsl::EOpTruncate && op <= glsl::EOpLength) || op == glsl::EOpFloatBitsToInt ||
                       (op >= glsl::EOpPackUnorm2x16 && op <= glsl::EOpPackSnorm4x8) || op == glsl::EOpPackHalf2x16;
  // Conversion works on the top operand, so it is done only if the visit added exactly one.
  if (coerced && compileOk && operandStack.size() == depth + 1) CoerceBuiltinArgument(node);
}

// Returns false on every path: the operand is visited from here, in the order the instruction
// needs, and the traversal must not descend into it a second time.
bool GLCompiler::OnUnary(bool, glsl::TIntermUnary* node) {
  if (node == nullptr) return false;
  const int32_t op = node->GetOp();
  const int32_t basic = node->GetBasicType();
  if (op == glsl::EOpInput_dcl || op == glsl::EOpOutput_dcl) {
    const int32_t flag = op == glsl::EOpInput_dcl ? translatorFlags.inputInterfaceReport
                                                  : translatorFlags.outputInterfaceReport;
    // These nodes have no value. The operand is visited only when reporting is on, and whatever it
    // pushes is removed.
    if (flag != 0) {
      const size_t depth = operandStack.size();
      VisitUnaryOperand(node);
      PopOperandsTo(depth);
    }
    return false;
  }
  if (op == glsl::EOpNegative) {
    VisitUnaryOperand(node);
    if (!compileOk) return false;
    // Integers negate in two's complement; a float negate modifier would
    // only flip an unsigned value's top bit.
    if (basic == glsl::kTypeInt || basic == glsl::kTypeUInt || basic == glsl::kTypeBool) {
      PushNodeResultTemp(node);
      // The uint 5 must become 0xFFFFFFFB; with just the top bit flipped it would be 0x80000005.
      EmitComponentwiseFromStack(IlOp("inegate"), 2);
    } else {
      // No instruction is emitted here: the negation is recorded on the operand already on the
      // stack.
      NegateStackOperand(1);
    }
    return false;
  }
  if (op == glsl::EOpLogicalNot || op == glsl::EOpVectorLogicalNot) {
    VisitUnaryOperand(node);
    GLOperand zero = WholeOperand(NewLiteralSymbol(0, 0, 0, 0));
    // Selecting x four times gives every component the same zero, whatever the width of the
    // operand.
    zero.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
    PushOperand(zero);
    SwapOperandStackTop();
    // Stack [zero, x]: the result is x == 0.
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("ieq"), 3);
    return false;
  }
  if (op == glsl::EOpBitwiseNot) {
    VisitUnaryOperand(node);
    PushNodeResultTemp(node);
    EmitStackOp(IlOp("inot"), 2);
    return false;
  }
  if (op >= glsl::EOpPostIncrement && op <= glsl::EOpPreDecrement) {
    VisitUnaryOperand(node);
    if (!compileOk || operandStack.empty()) return false;
    const bool up = op == glsl::EOpPostIncrement || op == glsl::EOpPreIncrement;
    const bool post = op == glsl::EOpPostIncrement || op == glsl::EOpPostDecrement;
    // V names the variable's own register, and the add below writes straight to it.
    const GLOperand V = PopOperand();
    GLOperand old;
    // The postfix forms save the value before the write: with i = 5, i++ leaves 6 in V and yields
    // the 5 held in old.
    if (post) {
      old = NewResultTemp(node);
      EmitOperation(IlOp("mov"), old, {V});
    }
    if (IsIntegerLike(basic)) {
      GLOperand step = WholeOperand(NewLiteralSymbol(1, 1, 1, 1));
      // Decrement adds the literal 1 with its negate bits flipped, so 5 becomes 5 + (-1) = 4.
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
  if (EmitDoubleConversion(*this, node)) return false;
  for (const ConversionRow& row : kConversions) {
    if (row.op != op) continue;
    // The zero goes on before the operand is visited and so lies below it, which makes the
    // converted value source 0 of the compare.
    if (row.below == Below::kIntZero) PushOperand(WholeOperand(NewLiteralSymbol(0, 0, 0, 0)));
    if (row.below == Below::kConstantZero) {
      GLOperand zero;
      zero.components = kConstantZeroSelection;
      PushOperand(zero);
    }
    VisitUnaryOperand(node);
    if (row.below == Below::kIntOne || row.below == Below::kFloatOne) {
      const uint32_t one = row.below == Below::kIntOne ? 1u : 0x3F800000u;
      // The mask is pushed after the visit and then swapped, which ends in the same order as the
      // zero cases.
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
  // determinant came with 1.50 and inverse with 1.40 (1.10 shaders take both).
  const bool tooEarly = (op == glsl::EOpDeterminant && version > 110 && version < 150) ||
                        (op == glsl::EOpInverse && version > 110 && version < 140);
  // At version 130 both functions are refused, at 140 only determinant. The operand is still
  // visited so that its own diagnostics appear, and an unwritten temporary serves as the result.
  if (tooEarly) {
    const size_t depth = operandStack.size();
    VisitUnaryOperand(node);
    PopOperandsTo(depth);
    Report2(kDiagNotBeforeVersion, op == glsl::EOpDeterminant ? "determinant" : "inverse",
            op == glsl::EOpDeterminant ? "150" : "140");
    PushNodeResultTemp(node);
    return false;
  }
  if (op == glsl::EOpInterpolateAtCentroid) {
    EmitInterpolateAt(node, op);
    return false;
  }
  // The first handler that returns true ends the visit. One that declines must leave the stack as
  // it was, because the next starts again from the node and visits the operand itself.
  if (EmitPackingFunction(*this, node)) return false;
  if (EmitMathExpansion(*this, node)) return false;
  if (EmitMatrixFunction(*this, node)) return false;
  if (EmitUnaryBuiltIn(node)) return false;
  if (EmitBuiltInUnary(*this, *node)) return false;
  // No handler took the operator: the operand is visited and dropped, the operator reported, and a
  // result temporary pushed to keep the stack balanced for the parent node.
  const size_t depth = operandStack.size();
  VisitUnaryOperand(node);
  PopOperandsTo(depth);
  ReportUntranslatedOperator(node->GetOp());
  PushNodeResultTemp(node);
  return false;
}

}  // namespace orv::SCL
