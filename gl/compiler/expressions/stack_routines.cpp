// Small stack routines the operator and built-in emitters share, and the
// per-function shared float constants.
#include <array>

#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/fold_operators.h"

namespace orv::SCL {
namespace {

// The two literals of shared constants: 3, 2, 180/pi, pi/180; 0.5, 0, 0, 0.
constexpr std::array<std::array<uint32_t, 4>, 2> kSharedGroups = {{
    {0x40400000u, 0x40000000u, glsl::kDegreesPerRadianBits, glsl::kRadiansPerDegreeBits},
    {0x3F000000u, 0u, 0u, 0u},
}};

// Works on a copy, so the caller's operand keeps its own swizzle.
GLOperand Repeat(GLOperand o, uint32_t selector) {
  o.SetSwizzle(selector, selector, selector, selector);
  return o;
}

}  // namespace

// Each function gets its own literal for a group, made on first use and reused afterwards. An
// index outside 0 to 7 leaves out empty, and is reported unless an error has already stopped the
// compile.
void GLCompiler::SharedFloatConstant(GLOperand& out, int32_t k) {
  out = GLOperand{};
  if (k < 0 || k > 7) {
    if (compileOk) ReportError("internal error: shared constant " + std::to_string(k));
    return;
  }
  // k = 2 gives group 0 and selector 3, which is 180/pi; k = 4 gives group 1 and selector 1, which
  // is 0.5.
  const size_t group = static_cast<size_t>(k / 4);
  // Declared like every other literal, in the function's own literal
  // stream, so function linking renumbers it with the rest.
  GLSymbol*& literal = sharedFloatConstants_[currentFunction][group];
  if (literal == nullptr) {
    const auto& v = kSharedGroups[group];
    literal = NewFloatLiteralSymbol(v[0], v[1], v[2], v[3]);
    literal->roundScratch = 0;  // kept for the function
    NoteUsingFunction(*literal);
  }
  out.symbol = literal;
  out.components = 0;
  out = Repeat(out, static_cast<uint32_t>(k % 4) + 1);
}

// Takes the larger of s and -s: -5 writes 5 to d, then max(-5, 5) keeps 5. The destination lies
// above the source on the stack. It holds -s between the two instructions, so it must not share a
// register with s.
void GLCompiler::EmitAbsFromStack(bool isDouble) {
  const GLOperand d = PopOperand();
  const GLOperand s = PopOperand();
  if (isDouble) {
    GLOperand negated = s;
    negated.components ^= operand_bits::kNegateAll;
    EmitOperation(IlOp("mov"), d, {negated});
    EmitOperation(IlOp("dmax"), d, {s, d});
  } else {
    EmitOperation(IlOp("inegate"), d, {s});
    EmitOperation(IlOp("imax"), d, {s, d});
  }
  PushOperand(d);
}

// Integers go through float, where rounding a large value cannot change its sign. The operands go
// back source first, destination on top, the order in which they were popped.
void GLCompiler::EmitSignFromStack(bool isDouble) {
  const GLOperand d = PopOperand();
  const GLOperand s = PopOperand();
  if (!isDouble) {
    PushOperand(s);
    PushOperand(d);
    EmitConversionFromStack(IlOp("itof"));
    const GLOperand converted = PopOperand();
    EmitOperation(IlOp("sgn"), converted, {converted});
    PushOperand(converted);
    PushOperand(d);
    EmitConversionFromStack(IlOp("ftoi"));
    return;
  }
  const GLOperand z = WholeOperand(NewDoubleLiteralSymbol(0.0, 0.0));
  const GLOperand p = WholeOperand(NewDoubleLiteralSymbol(1.0, -1.0));
  const int32_t shape = d.symbol != nullptr ? d.symbol->typeDesc.shape : kShapeScalar;
  const GLOperand b1 = WholeOperand(NewTempOfKind(shape, glsl::kTypeBool));
  const GLOperand b2 = WholeOperand(NewTempOfKind(shape, glsl::kTypeBool));
  EmitOperation(IlOp("dlt"), b1, {Repeat(z, kSelX), s});
  EmitOperation(IlOp("dlt"), b2, {s, Repeat(z, kSelY)});
  // Writes 1 where s is above zero and 0 elsewhere. The cmov after it changes just the negative
  // components, so it has to come second: -2.5 gets 0, then -1.
  EmitOperation(IlOp("cmov_logical"), d, {b1, Repeat(p, kSelX), Repeat(z, kSelY)});
  EmitOperation(IlOp("cmov"), d, {b2, Repeat(p, kSelY)});
  PushOperand(d);
}

// Computes s - frac(s). For -2.25 the fraction is 0.75, so the result is -3.
void GLCompiler::EmitDoubleFloorFromStack(const glsl::TIntermTyped* node) {
  const GLOperand d = PopOperand();
  const GLOperand s = PopOperand();
  const GLOperand f = NewResultTemp(node);
  EmitOperation(IlOp("dfrac"), f, {s});
  GLOperand minus = f;
  minus.components ^= operand_bits::kNegateAll;
  EmitOperation(IlOp("dadd"), d, {s, minus});
  PushOperand(d);
}

// Sources are taken in pop order, so the last one pushed below the destination becomes the first
// source.
void GLCompiler::EmitCmpFromStack(uint32_t relation, uint32_t value) {
  const GLOperand d = PopOperand();
  std::array<GLOperand, 3> sources;
  for (GLOperand& source : sources) source = PopOperand();
  // The relation fills bits 16 to 18 and the value bits 22 to 24; higher bits of either are
  // dropped. Relation 1 with value 2 adds 0x00810000 to the opcode.
  const uint32_t word = IlOp("cmp") | (relation & 7u) << 16 | ((value << 6) & 0x1FFu) << 16;
  il::IlInstruction record;
  record.Init(word, nullptr);
  record.token = word;
  if (std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions))
    ILEmitter(*this, *stream).emitInstruction(record, d, sources.data(), 3, false);
  PushOperand(d);
}

}  // namespace orv::SCL
