// Texture size queries: resinfo with the level (0 when none is given); a
// buffer's size is kept in its swizzle descriptor instead.
#include <string>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_view.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

// Traverses the arguments of a size query onto the operand stack, takes the sampler off and leaves
// the destination holding the size on top. EmitTextureSize checks the operands and declares the
// destination, and EmitResInfo writes the query with a given or zero level. For buffer shapes a
// final mov overwrites the destination from the descriptor element that the swizzleElement
// callback returns. The two functions share the stack layout: destination on top, with the level,
// if there is one, just below.
constexpr int32_t kFirstBufferShape = 58, kLastBufferShape = 60;
constexpr int32_t kOpTextureSizeBuffer = 247;
// Component word of the constant 0 without a symbol.
constexpr uint32_t kConstantZeroWord = 0xB6D;

void EmitResInfo(GLCompiler& compiler, std::vector<uint32_t>& stream, const GLOperand& sampler, int32_t arguments) {
  // With one argument the stack holds just the destination. Zero and a new int temporary are
  // pushed, the mov leaves the temporary on top, and the reversal puts the destination back above
  // it.
  if (arguments == 1) {
    GLOperand zero;
    zero.components = kConstantZeroWord;
    compiler.PushOperand(zero);
    GLOperand level;
    level.symbol = compiler.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
    compiler.ResetOperandSwizzle(level);
    compiler.PushOperand(level);
    compiler.EmitComponentwiseFromStack(IlOp("mov"), 2);
    compiler.ReverseOperandStackTop(2);
  }
  if (!compiler.compileOk) return;
  const GLOperand destination = compiler.PopOperand();
  const GLOperand level = compiler.PopOperand();
  il::IlInstruction record;
  record.InitResourceOp(IlOp("resinfo"), GLOperandView(sampler), false, 0, false, 0, 0, 0, 0);
  ILEmitter emitter(compiler, stream);
  emitter.emitInstruction(record, destination, &level, 1, false);
  if (sampler.indexReg > 0 && compiler.compileOk) AppendTwoYSources(stream, sampler.indexReg);
  // Pushed back because the caller expects the destination on the stack, either as the finished
  // result or to be overwritten for a buffer.
  compiler.PushOperand(destination);
}

}  // namespace

void EmitTextureSize(GLCompiler& compiler, glsl::TIntermTyped& node, BufferSwizzleElement swizzleElement) {
  int32_t arguments = 0;
  if (glsl::TIntermUnary* unary = node.AsUnary()) {
    if (compiler.compileOk) compiler.TraverseChild(unary->GetOperand());
    // A unary node has no place for a level. A node of neither form keeps the count at 0 and is
    // rejected below.
    arguments = 1;
  } else if (glsl::TIntermAggregate* aggregate = node.AsAggregate()) {
    for (glsl::TIntermNode* argument : aggregate->GetSequence()) {
      if (!compiler.compileOk) break;
      compiler.TraverseChild(argument);
    }
    arguments = static_cast<int32_t>(aggregate->GetSequence().size());
  }
  if (!compiler.compileOk) return;
  if (arguments < 1 || arguments > 2 || static_cast<size_t>(arguments) > compiler.operandStack.size()) {
    compiler.ReportError("internal error: a size query with " + std::to_string(arguments) + " arguments");
    return;
  }
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    compiler.ReportError("internal error: a texture call outside a function");
    return;
  }
  // Brings the sampler to the top, so that after its pop only an explicit level remains.
  compiler.ReverseOperandStackTop(arguments);
  const GLOperand sampler = compiler.PopOperand();
  if (sampler.symbol == nullptr || sampler.symbol->registerNumber < 0) {
    compiler.ReportError("internal error: a size query on a sampler without a resource");
    return;
  }
  const int32_t shape = sampler.symbol->typeDesc.shape;
  const bool buffer = shape >= kFirstBufferShape && shape <= kLastBufferShape;
  // Tested before anything is emitted, since a buffer cannot be answered without the callback.
  if (buffer && swizzleElement == nullptr) {
    compiler.ReportError("internal error: a buffer size without the swizzle descriptor array");
    return;
  }
  // Puts the destination on the stack above the level, the order EmitResInfo pops them in.
  compiler.DeclareFromType(&node);
  // The buffer form of the unary query reads the descriptor alone; the
  // others' resinfo only stands in for a buffer.
  if (node.AsUnary() == nullptr || node.AsUnary()->GetOp() != kOpTextureSizeBuffer)
    EmitResInfo(compiler, *stream, sampler, arguments);
  if (!buffer || !compiler.compileOk) return;
  // The size is the descriptor's w.
  GLOperand size = swizzleElement(compiler, sampler.symbol->registerNumber & ~0x80);
  if (size.symbol == nullptr) {
    compiler.ReportError("internal error: a buffer sampler past the resource limit");
    return;
  }
  size.SetSwizzle(kSelW, kSelW, kSelW, kSelW);
  // A dynamically indexed sampler needs the same index applied to its descriptor, or the size of
  // the base element would be read.
  if (sampler.indexReg > 0) {
    if (size.symbol->kind == kSymConstantBuffer || size.symbol->kind == kSymUniformBlock) {
      size.indexReg = sampler.indexReg;
    } else {
      // Constant-file elements are indexed by a float register.
      GLOperand index;
      index.symbol = compiler.NewTempAtRegister(kShapeVec2, sampler.indexReg);
      compiler.ResetOperandSwizzle(index);
      GLOperand converted;
      converted.symbol = compiler.NewTempOfKind(kShapeVec2, glsl::kTypeFloat);
      compiler.ResetOperandSwizzle(converted);
      compiler.PushOperand(index);
      compiler.PushOperand(converted);
      compiler.EmitConversionFromStack(IlOp("itof"));
      const GLOperand floatIndex = compiler.PopOperand();
      // The register is taken from the operand left by the conversion, not from the temporary that
      // was pushed. A value of 0 means no index.
      size.indexReg = floatIndex.symbol != nullptr ? floatIndex.symbol->registerNumber : 0;
    }
  }
  // The mov takes its source below its destination, so the destination is lifted off and put back
  // above the size.
  const GLOperand destination = compiler.PopOperand();
  compiler.PushOperand(size);
  compiler.PushOperand(destination);
  compiler.EmitStackOp(IlOp("mov"), 2);
}

}  // namespace orv::SCL
