// Texel fetches: the argument walk, the load (with the fragment-mask remap
// of multisample samples) and the per-sampler buffer swizzle.
#include <array>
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

// Sampler shapes by what a fetch from them gives.
struct ShapeRange {
  // Both ends are inclusive.
  int32_t first, last;
};
// The gaps matter: 36 and 40 here, like 47 and 51 in the unsigned table, match no range and so
// fetch as float.
constexpr ShapeRange kIntResultShapes[] = {{33, 35}, {37, 39}, {41, 43}, {59, 59}};
constexpr ShapeRange kUIntResultShapes[] = {{44, 46}, {48, 50}, {52, 54}, {60, 60}};
// These overlap the result tables: 42 and 43 give int, 53 and 54 give unsigned int, and 31 and 32
// are in neither table and give float.
constexpr int32_t kMultisampleShapes[] = {31, 32, 42, 43, 53, 54};
// One shape per result kind: 58 fetches float, 59 int and 60 unsigned int.
constexpr ShapeRange kBufferShapes = {58, 60};

template <size_t N>
bool InShapes(const ShapeRange (&ranges)[N], int32_t shape) {
  for (const ShapeRange& r : ranges)
    if (shape >= r.first && shape <= r.last) return true;
  return false;
}

// Float is the fallback for any shape outside both tables, so a new integer shape must be added to
// one of them or its result temporary gets the wrong kind.
int32_t FetchResultKind(int32_t shape) {
  if (InShapes(kIntResultShapes, shape)) return glsl::kTypeInt;
  if (InShapes(kUIntResultShapes, shape)) return glsl::kTypeUInt;
  return glsl::kTypeFloat;
}

bool IsMultisampleShape(int32_t shape) {
  for (int32_t s : kMultisampleShapes)
    if (s == shape) return true;
  return false;
}

// Only the component `selector` written.
GLOperand WritingOnly(GLOperand operand, int component) {
  // The operand was passed by value, so narrowing it leaves the caller's copy with its full
  // swizzle.
  operand.KeepComponent(component);
  return operand;
}

// Writes one load into `result`. With a third operand the coordinate is first rebuilt in a
// temporary that carries the index in w; without one the coordinate is used as it comes, so the
// caller must already have arranged its w.
void EmitLoad(GLCompiler& compiler, ILEmitter& emitter, std::vector<uint32_t>& stream, const GLOperand& result,
              const GLOperand& sampler, const GLOperand& coordinate, const GLOperand* third, bool offset,
              uint32_t packedOffsets) {
  il::IlInstruction record;
  record.InitResourceOp(IlOp("load"), GLOperandView(sampler), offset, packedOffsets, false, 0, 0, 0, 0);
  GLOperand source = coordinate;
  if (third != nullptr) {
    // The level or sample index travels in the coordinate's w.
    const GLOperand moved = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat));
    // The full copy has to come before the write of w; the other way round it would overwrite the
    // index.
    emitter.EmitOp(IlOp("mov"), moved, &coordinate, 1);
    // The index may sit in any component, so its first selector is replicated and the w channel
    // reads the right value.
    const GLOperand index = ReplicatedOperand(*third, SelectorOf(third->components, 0));
    emitter.EmitOp(IlOp("mov"), WritingOnly(moved, 3), &index, 1);
    source = moved;
  }
  emitter.emitInstruction(record, result, &source, 1, false);
  // The stream must receive these words directly after the load they belong to. An index register
  // of 0 or less means that the sampler was not chosen at run time.
  if (sampler.indexReg > 0 && compiler.compileOk) AppendTwoYSources(stream, sampler.indexReg);
}

// Computes (mask >> (sample << 2)) & 15 and loads that sample instead. For sample 2 and a mask of
// 0x1100 the shift is 8, 0x1100 >> 8 is 0x11, and & 15 leaves 1, so the load reads sample 1.
void EmitMultisampleFetch(GLCompiler& compiler, ILEmitter& emitter, std::vector<uint32_t>& stream,
                          const GLOperand& result,
                          const GLOperand& sampler, const GLOperand& coordinate, const GLOperand& sample,
                          bool offset, uint32_t packedOffsets, const TexelFetchWords& words) {
  GLOperand literal;
  // x holds the four-bit field mask and y the shift that multiplies the sample index by four; the
  // selectors used below depend on this order.
  literal.symbol = compiler.NewLiteralSymbol(15, 2, 0, 0);
  const GLOperand mask = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeScalar, glsl::kTypeUInt));
  const GLOperand shift = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeScalar, glsl::kTypeUInt));
  // The fragment mask holds four bits per sample.
  il::IlInstruction fmask;
  // Reads through the same sampler operand and coordinate as the final load, but places the
  // fragment mask base in the instruction record.
  fmask.InitResourceOp(IlOp("load_fptr"), GLOperandView(sampler), offset, packedOffsets, false, 0, 0,
                       static_cast<uint32_t>(words.fragmentMaskBase), 0);
  emitter.emitInstruction(fmask, mask, &coordinate, 1, false);
  // Bit 28 of the mask read announces the run-time sampler index, as on the load.
  if (sampler.indexReg > 0 && compiler.compileOk) AppendTwoYSources(stream, sampler.indexReg);
  const std::array<GLOperand, 2> shl = {sample, ReplicatedOperand(literal, kSelY)};
  emitter.EmitOp(IlOp("ishl"), shift, shl.data(), 2);
  const std::array<GLOperand, 2> shr = {mask, shift};
  // `shift` is source and destination here: the shift amount is no longer needed once the mask has
  // been shifted.
  emitter.EmitOp(IlOp("ishr"), shift, shr.data(), 2);
  const std::array<GLOperand, 2> bits = {shift, ReplicatedOperand(literal, kSelX)};
  // The remapped index replaces the raw mask in `mask`, which EmitLoad then takes as its third
  // operand and moves into w.
  emitter.EmitOp(IlOp("iand"), mask, bits.data(), 2);
  EmitLoad(compiler, emitter, stream, result, sampler, coordinate, &mask, offset, packedOffsets);
}

}  // namespace

// Arguments are visited in order, so the sampler ends up deepest on the operand stack, which is
// the layout EmitTexelFetch expects.
void PrepareFetchArguments(GLCompiler& compiler, glsl::TIntermAggregate& node, bool offset,
                           const TexelFetchWords& words, BufferSwizzleElement swizzleElement) {
  glsl::TIntermAggregate::Sequence& arguments = node.GetSequence();
  const auto total = static_cast<int32_t>(arguments.size());
  // An offset adds one to the upper limit but not to the lower one. An offset call with two
  // arguments passes here, leaves a single operand, and is then reported by EmitTexelFetch.
  if (total < 2 || total > (offset ? 4 : 3)) {
    compiler.ReportError("internal error: a texel fetch with " + std::to_string(total) + " arguments");
    return;
  }
  uint32_t packed = 0;
  for (int32_t i = 0; i < total; ++i) {
    if (offset && i == total - 1) {
      // The offset is packed and not visited, so it pushes no operand; this is why the count
      // handed on below is one less than the number of arguments.
      if (!PackTexelOffset(compiler, arguments[static_cast<size_t>(i)]->AsTyped(), packed)) return;
      continue;
    }
    // Tested before each visit, so that no further argument is translated after one has failed.
    if (!compiler.compileOk) return;
    compiler.TraverseChild(arguments[static_cast<size_t>(i)]);
  }
  EmitTexelFetch(compiler, offset ? total - 1 : total, offset, packed, words, swizzleElement);
}

// Takes the operands off the stack, writes the load in its plain or multisample form and pushes
// the result. The checks on the count and the stream come before the stack is touched.
void EmitTexelFetch(GLCompiler& compiler, int32_t count, bool offset, uint32_t packedOffsets,
                    const TexelFetchWords& words, BufferSwizzleElement swizzleElement) {
  if (!compiler.compileOk) return;
  if (count < 2 || count > 3 || static_cast<size_t>(count) > compiler.operandStack.size()) {
    compiler.ReportError("internal error: a texel fetch with " + std::to_string(count) + " operands");
    return;
  }
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    compiler.ReportError("internal error: a texture call outside a function");
    return;
  }
  // Operands were pushed sampler first, so the last one is on top. Reversing (sampler, coordinate,
  // level) lets them be popped in argument order.
  compiler.ReverseOperandStackTop(count);
  const GLOperand sampler = compiler.PopOperand();
  if (sampler.symbol == nullptr || sampler.symbol->registerNumber < 0) {
    compiler.ReportError("internal error: a texel fetch from a sampler without a resource");
    return;
  }
  const int32_t shape = sampler.symbol->typeDesc.shape;
  const bool buffer = shape >= kBufferShapes.first && shape <= kBufferShapes.last;
  // Tested before any instruction is written, since the swizzle is applied only after the load.
  if (buffer && words.bufferSwizzle && swizzleElement == nullptr) {
    compiler.ReportError("internal error: the buffer swizzle has no descriptor array");
    return;
  }
  // The kind must fit the sampler: shape 59, for example, needs an int temporary.
  // ApplyTexBufferSwizzle later reads this kind to choose its filling value of one.
  const GLOperand result = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeVec4, FetchResultKind(shape)));
  GLOperand coordinate = compiler.PopOperand();
  GLOperand third;
  if (count == 3) {
    third = compiler.PopOperand();
  } else {
    // Level 0, read from w.
    coordinate.SetSwizzle(SelectorOf(coordinate.components, 0), SelectorOf(coordinate.components, 1),
                          SelectorOf(coordinate.components, 2), kSelZero);
  }
  ILEmitter emitter(compiler, *stream);
  // Without a third operand there is no sample index to remap, so such a fetch takes the plain
  // load.
  if (words.fragmentMaskFetch && IsMultisampleShape(shape) && count == 3) {
    EmitMultisampleFetch(compiler, emitter, *stream, result, sampler, coordinate, third, offset, packedOffsets,
                         words);
  } else {
    EmitLoad(compiler, emitter, *stream, result, sampler, coordinate, count == 3 ? &third : nullptr, offset, packedOffsets);
  }
  compiler.PushOperand(result);
  // The result must be on the stack by now, because the swizzle pops it and pushes the rearranged
  // value.
  if (buffer && words.bufferSwizzle) ApplyTexBufferSwizzle(compiler, *sampler.symbol, swizzleElement);
}

// Rearranges in three conditional moves steered by descriptor e. With e.x set, (x, y, z, w)
// becomes (x, x, x, y); with e.y set as well it becomes (x, x, x, x); with e.y alone only w
// changes, to x. The bits of e.z then replace components by constants.
void ApplyTexBufferSwizzle(GLCompiler& compiler, const GLSymbol& sampler, BufferSwizzleElement swizzleElement) {
  if (!compiler.compileOk || swizzleElement == nullptr) return;
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) return;
  // Samplers inside temporary structures carry bit 0x80 on their number;
  // every sampler reads its own descriptor.
  const int32_t k = sampler.registerNumber & ~0x80;
  if (k < 0 || k >= kMaxSamplerResources) {
    compiler.ReportError("internal error: a buffer sampler past the resource limit");
    return;
  }
  const GLOperand e = swizzleElement(compiler, k);
  GLOperand v = compiler.PopOperand();
  ILEmitter emitter(compiler, *stream);

  GLOperand bitsLiteral;
  // Bits 1, 2, 4 and 8 of e.z stand for x, y, z and w. With e.z = 14 `missing` is (0, 2, 4, 8), so
  // x is kept and the other three are filled.
  bitsLiteral.symbol = compiler.NewLiteralSymbol(1, 2, 4, 8);
  const GLOperand missing = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat));
  const std::array<GLOperand, 2> andSources = {ReplicatedOperand(e, kSelZ), bitsLiteral};
  emitter.EmitOp(IlOp("iand"), missing, andSources.data(), 2);

  // w takes y when x is set (before y is overwritten below).
  const std::array<GLOperand, 3> first = {ReplicatedOperand(e, kSelX), ReplicatedOperand(v, kSelY), ReplicatedOperand(v, kSelW)};
  emitter.EmitOp(IlOp("cmov_logical"), WritingOnly(v, 3), first.data(), 3);

  compiler.ResetOperandSwizzle(v);
  GLOperand yzw = v;
  // The absent selector keeps x from being written; x is the source for the other channels.
  yzw.SetSwizzle(kSelAbsent, kSelY, kSelZ, kSelW);
  GLOperand control = e;
  // y and z are decided by e.x, w by e.y. Where the control is zero a channel keeps its value,
  // including the w written by the first move.
  control.SetSwizzle(kSelX, kSelX, kSelX, kSelY);
  const std::array<GLOperand, 3> second = {control, ReplicatedOperand(v, kSelX), v};
  emitter.EmitOp(IlOp("cmov_logical"), yzw, second.data(), 3);

  v.SetSwizzle(kSelX, kSelY, kSelZ, kSelW);
  GLOperand fill;
  const bool isFloat = v.symbol != nullptr && v.symbol->typeDesc.basicKind == glsl::kTypeFloat;
  // 0x3F800000 is the bit pattern of 1.0f; integer results need a plain 1. The xxxy swizzle below
  // gives 0 to x, y and z and the one to w.
  fill.symbol = compiler.NewLiteralSymbol(0, isFloat ? 0x3F800000u : 1u, 0, 0);
  fill.SetSwizzle(kSelX, kSelX, kSelX, kSelY);
  const std::array<GLOperand, 3> third = {missing, fill, v};
  emitter.EmitOp(IlOp("cmov_logical"), v, third.data(), 3);
  compiler.PushOperand(v);
}

GLOperand FullReadOperand(GLCompiler& compiler, GLSymbol* symbol) {
  GLOperand operand;
  operand.symbol = symbol;
  compiler.ResetOperandSwizzle(operand);
  return operand;
}

// Takes a raw selector. To replicate the first component an operand already reads, pass
// SelectorOf(operand.components, 0), as EmitLoad does.
GLOperand ReplicatedOperand(GLOperand operand, uint32_t selector) {
  operand.SetSwizzle(selector, selector, selector, selector);
  return operand;
}

}  // namespace orv::SCL
