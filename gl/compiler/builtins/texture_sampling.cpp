// The sampling built-ins: the argument walk with its packed texel offsets
// and the sample-family instruction each call becomes.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_view.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

// Turns a sampling call into an instruction of the sample family, followed for sparse forms by one
// that fetches the return code. PrepareSampleArguments walks the arguments onto the compiler's
// operand stack, folds a constant texel offset into a packed word instead of pushing it, and
// settles the level kind. EmitTextureSample reverses those operands, pops them into
// SampleOperands, hands them to WriteSampleInstruction and pushes the result for the enclosing
// expression. The operand count passed between the two must match what was really pushed, and the
// steps test compileOk so that emission stops after an error.
constexpr int kDiagOffsetNotConstant = 30;
constexpr int kDiagUnsupportedFetch = 42;
constexpr int kDiagOffsetClamped = 399;

// Operators that carry an explicit level, and those that carry gradients,
// as inclusive ranges.
struct OpRange {
  // Both ends belong to the range, so a lone operator is written with first equal to last, as in
  // {212, 212}.
  int16_t first, last;
};
constexpr OpRange kExplicitLevelOps[] = {
    {201, 202}, {205, 206}, {209, 210}, {212, 212}, {215, 216}, {219, 220}, {264, 265}, {268, 269},
    {272, 273}, {278, 279}, {284, 287}, {291, 291}, {333, 333}, {338, 340}, {346, 346}, {427, 427},
    {430, 432},
};
constexpr OpRange kGradientOps[] = {
    {222, 222}, {258, 261}, {293, 321}, {326, 329}, {341, 344}, {433, 436},
};

template <size_t N>
constexpr bool InRanges(const OpRange (&ranges)[N], int32_t op) {
  // A linear scan, so the ranges need no particular order. Operator 286 matches {284, 287} in the
  // explicit-level table, while 288 falls between two entries and matches nothing there.
  return std::any_of(std::begin(ranges), std::end(ranges), [op](OpRange r) { return op >= r.first && op <= r.last; });
}

// Sampling opcodes by level kind, without and with comparison.
constexpr std::array<std::array<uint32_t, 2>, 4> kSampleOpcodes = {{
    {IlOp("sample"), IlOp("sample_c")},
    {IlOp("sample_b"), IlOp("sample_c_b")},
    {IlOp("sample_l"), IlOp("sample_c_l")},
    {IlOp("sample_g"), IlOp("sample_c_g")},
}};

// The basic type of the sampler argument: an array element or a structure
// member answers with its left child's.
int32_t SamplerArgumentBasicType(glsl::TIntermNode* argument) {
  // A missing or untyped argument yields 0 instead of a sampler kind.
  glsl::TIntermTyped* typed = argument != nullptr ? argument->AsTyped() : nullptr;
  if (typed == nullptr) return 0;
  if (glsl::TIntermBinary* selection = typed->AsBinary()) {
    const int32_t op = selection->GetOp();
    // Only one selection is looked through: for an indexed sampler array the array on the left
    // gives the type, and the index expression plays no part.
    if ((op == glsl::EOpIndexDirect || op == glsl::EOpIndexIndirect || op == glsl::EOpIndexDirectStruct) &&
        selection->GetLeft() != nullptr)
      return selection->GetLeft()->GetBasicType();
  }
  return typed->GetBasicType();
}

bool IsShadowSamplerType(int32_t basicType) { return ShadowKindOfBasicKind(basicType) != kNoShadow; }

// One offset component as an integer: floats truncate, bools are -1 or 0.
int64_t OffsetComponent(const glsl::TConstValue& v) {
  switch (v.Tag()) {
    case glsl::TConstValue::kFloat: {
      const float f = v.GetFloat();
      // A NaN passes through std::clamp unchanged, and converting it to an integer is undefined,
      // so it counts as offset 0.
      if (std::isnan(f)) return 0;
      // Limiting the value first keeps the conversion defined for huge floats and infinities.
      // PackTexelOffset applies the real texel limits afterwards.
      return static_cast<int64_t>(std::clamp(f, -1e9f, 1e9f));
    }
    case glsl::TConstValue::kDouble: {
      const double d = v.GetDouble();
      if (std::isnan(d)) return 0;
      return static_cast<int64_t>(std::clamp(d, -1e9, 1e9));
    }
    case glsl::TConstValue::kBool: return v.GetBool() ? -1 : 0;
    // Widening keeps a large unsigned value positive: 0xFFFFFFFF stays 4294967295 and is caught by
    // the upper bound instead of turning into -1.
    case glsl::TConstValue::kUInt: return static_cast<int64_t>(v.GetUInt());
    default: return v.GetInt();
  }
}

std::vector<uint32_t>* InstructionStream(GLCompiler& compiler) {
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  // The error is raised only while the compile is still good, so an earlier failure is not
  // followed by this one. Callers must still test for null.
  if (stream == nullptr && compiler.compileOk) compiler.ReportError("internal error: a texture call outside a function");
  return stream;
}

// The operands of one sampling call, in the order the instruction takes
// them.
struct SampleOperands {
  GLOperand sampler;
  GLOperand coordinate;
  // Filled in pop order and read back in the same order by WriteSampleInstruction, so a separate
  // shadow reference has to come before the level.
  std::array<GLOperand, 3> extra;  // reference or level, second gradient
  // The next free slot of extra. It also advances for the literal level 0 that is added without a
  // pop.
  int extraCount = 0;
  GLOperand texel;  // sparse forms: the out-parameter
};

void WriteSampleInstruction(GLCompiler& compiler, ILEmitter& emitter, std::vector<uint32_t>& stream,
                            const GLOperand& result,
                            const SampleOperands& ops, int32_t lodKind, bool projective, int32_t shadowKind,
                            bool offset, uint32_t packedOffsets, bool sparse) {
  // The level kind indexes the opcode table directly, so the kinds must run from 0 as implicit,
  // bias, explicit, gradients. EmitTextureSample checks the range before calling here.
  const uint32_t opcode =
      kSampleOpcodes[static_cast<size_t>(lodKind)][shadowKind != kNoShadow ? 1 : 0];
  il::IlInstruction record;
  const GLOperandView samplerView(ops.sampler);
  record.InitResourceOp(opcode, samplerView, offset, packedOffsets, false, 0, 0, 0, sparse ? 1 : 0);

  std::array<GLOperand, GLCompiler::kMaxWriterSources> sources;
  int count = 0;
  GLOperand coordinate = ops.coordinate;
  // Set on a local copy before the shadow reference is derived from it, so a reference taken out
  // of the coordinate carries the same divide flag.
  if (projective) coordinate.components |= operand_bits::kDivideByW;
  sources[static_cast<size_t>(count++)] = coordinate;
  int next = 0;
  // A cube array's coordinate uses all four components, so its reference is an operand of its own.
  // Taking it here moves next on to the level.
  if (shadowKind == kShadowSeparate) {
    sources[static_cast<size_t>(count++)] = ops.extra[static_cast<size_t>(next++)];
  } else if (shadowKind != kNoShadow) {
    sources[static_cast<size_t>(count++)] = MakeShadowReferenceOperand(coordinate, shadowKind);
  }
  // Example: an implicit cube array shadow lookup outside the fragment stage arrives as explicit,
  // and its sources are the coordinate, the reference and the literal level, three in all.
  const int levelOperands = lodKind == kLodGradients ? 2 : (lodKind == kLodImplicit ? 0 : 1);
  for (int k = 0; k < levelOperands && count < GLCompiler::kMaxWriterSources; ++k)
    sources[static_cast<size_t>(count++)] = ops.extra[static_cast<size_t>(next++)];

  // In the sparse forms the texel goes to the caller's out-parameter, because the value of the
  // call itself is the return code written below.
  emitter.emitInstruction(record, sparse ? ops.texel : result, sources.data(), count, false);
  // The index register's sources are appended to the end of the stream, so this must directly
  // follow the instruction they belong to.
  if (ops.sampler.indexReg > 0 && compiler.compileOk) AppendTwoYSources(stream, ops.sampler.indexReg);
  if (sparse && compiler.compileOk) {
    // The copy keeps the sample's record intact. Only the token is marked present, so the offset
    // and resource words are not written a second time.
    il::IlInstruction code = record;
    code.token = IlOp("sample_return_code");
    code.presence = il::IlInstruction::kToken;
    emitter.emitInstruction(code, result, nullptr, 0, true);
  }
}

}  // namespace

// Tells where the comparison reference is found: in z, in w, or in an argument of its own. Every
// other kind, including the 0 of an untyped argument, means no comparison.
int32_t ShadowKindOfBasicKind(int32_t basicKind) {
  switch (basicKind) {
    case glsl::kTypeSampler1DShadow:
    case glsl::kTypeSampler2DShadow:
    case glsl::kTypeSampler2DRectShadow:
    case glsl::kTypeSampler1DArrayShadow:
    case glsl::kTypeSampler2DArrayShadow: return kShadowInZ;
    case glsl::kTypeSamplerCubeShadow: return kShadowInW;
    case glsl::kTypeSamplerCubeArrayShadow: return kShadowSeparate;
    default: return kNoShadow;
  }
}

// The operator decides first. For the rest, one argument beyond argumentCount is the optional
// bias: with argumentCount 2, three arguments give kLodBias and two give kLodImplicit.
int32_t TextureLodKind(const glsl::TIntermAggregate& node, int32_t argumentCount) {
  const int32_t op = node.GetOp();
  if (InRanges(kExplicitLevelOps, op)) return kLodExplicit;
  if (InRanges(kGradientOps, op)) return kLodGradients;
  return static_cast<int64_t>(node.GetSequence().size()) == int64_t{argumentCount} + 1 ? kLodBias : kLodImplicit;
}

GLOperand MakeShadowReferenceOperand(const GLOperand& coordinate, int32_t shadowKind) {
  GLOperand reference = coordinate;
  // Selectors are read through the coordinate's own swizzle, so the reference follows a reordered
  // coordinate and not the raw z or w of its register.
  const uint32_t w = SelectorOf(coordinate.components, 3);
  const uint32_t first = shadowKind == kShadowInZ ? SelectorOf(coordinate.components, 2) : w;
  // With an identity swizzle the z kind yields z, w, w, w and the other kind yields w in all four
  // places.
  reference.SetSwizzle(first, w, w, w);
  // The flag goes on the copy only; the coordinate operand stays unclamped.
  reference.components |= operand_bits::kClamp;
  return reference;
}

// Packs one byte per component, the first in the lowest byte. A non-constant argument is reported
// and returns false with packed at 0; an out-of-range component is reported, clamped and still
// returns true.
bool PackTexelOffset(GLCompiler& compiler, glsl::TIntermTyped* argument, uint32_t& packed) {
  packed = 0;
  glsl::TIntermConstantUnion* constant = argument != nullptr ? argument->AsConstantUnion() : nullptr;
  if (constant == nullptr || constant->GetConstArray() == nullptr) {
    compiler.Report(kDiagOffsetNotConstant);
    return false;
  }
  // The packed word has room for four bytes, which bounds the loop whatever the size of the
  // constant's type.
  const int components = std::clamp(constant->GetType().GetNominalSize(), 1, 4);
  for (int j = 0; j < components; ++j) {
    int64_t v = OffsetComponent(constant->GetConstArray()[j]);
    if (v > kMaxTexelOffset) {
      compiler.Report1(kDiagOffsetClamped, "greater than upper bound");
      v = kMaxTexelOffset;
    } else if (v < kMinTexelOffset) {
      compiler.Report1(kDiagOffsetClamped, "less than lower bound");
      v = kMinTexelOffset;
    }
    // The byte holds twice the offset.
    const auto doubled = static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(v, -64, 64) * 2));
    // The mask drops the sign extension so that a negative component cannot spill into the next
    // byte. Offsets (-1, 3), if within the limits, double to -2 and 6 and pack as 0x06FE.
    packed |= (doubled & 0xFFu) << (8 * j);
  }
  return true;
}

void PrepareSampleArguments(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t argumentCount,
                            bool projective, bool offset, bool sparse) {
  glsl::TIntermAggregate::Sequence& arguments = node.GetSequence();
  const auto total = static_cast<int32_t>(arguments.size());
  if (total < 2) {
    compiler.Report(kDiagUnsupportedFetch);
    return;
  }
  // An argument beyond argumentCount is a trailing bias, which is left out when looking for the
  // offset. With argumentCount 4 and five arguments, listed is 4 and the offset is at index 3.
  const int32_t listed = argumentCount < total ? total - 1 : total;
  // The sparse forms list the texel out-parameter last, so the offset sits one place earlier:
  // sampler, coordinate, offset, texel gives index 2.
  const int32_t offsetIndex = sparse ? listed - 2 : listed - 1;  // zero-based
  uint32_t packed = 0;
  for (int32_t i = 0; i < total; ++i) {
    if (offset && i == offsetIndex) {
      // The offset is folded into the instruction and never traversed, so it leaves no operand on
      // the stack. That is why one operand fewer is passed on below.
      if (!PackTexelOffset(compiler, arguments[static_cast<size_t>(i)]->AsTyped(), packed)) return;
      continue;
    }
    if (!compiler.compileOk) return;
    compiler.TraverseChild(arguments[static_cast<size_t>(i)]);
    compiler.ConvertArgumentOperand(&node, i);
  }
  const int32_t samplerType = SamplerArgumentBasicType(arguments.front());
  const bool shadow = IsShadowSamplerType(samplerType);
  // A plain cube array shadow call already has three arguments because of its separate reference.
  // Counted against 2, that reference would be taken for a bias.
  const int32_t lodKind =
      TextureLodKind(node, samplerType == glsl::kTypeSamplerCubeArrayShadow ? 3 : argumentCount);
  EmitTextureSample(compiler, node, offset ? total - 1 : total, lodKind, projective, offset, packed, sparse);
  (void)shadow;  // the comparison comes from the sampler operand itself
}

void EmitTextureSample(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t operands, int32_t lodKind,
                       bool projective, bool offset, uint32_t packedOffsets, bool sparse) {
  if (!compiler.compileOk) return;
  // Checked before the first pop, so that the reversal and the pops below cannot run past the
  // stack.
  if (operands < 2 || static_cast<size_t>(operands) > compiler.operandStack.size()) {
    compiler.ReportError("internal error: a texture call with " + std::to_string(operands) + " operands");
    return;
  }
  if (lodKind < kLodImplicit || lodKind > kLodGradients) {
    compiler.Report(kDiagUnsupportedFetch);
    return;
  }
  if (node.GetBasicType() == glsl::kTypeDouble) {
    // No sampler returns doubles; converting one component of four would
    // hand back a half-set value.
    compiler.ReportError("a texture call cannot return a double value");
    return;
  }
  std::vector<uint32_t>* stream = InstructionStream(compiler);
  if (stream == nullptr) return;

  // Arguments were pushed in call order, which leaves the last on top. After the reversal the
  // sampler comes off first, then the coordinate, then the extras.
  compiler.ReverseOperandStackTop(operands);
  SampleOperands ops;
  ops.sampler = compiler.PopOperand();
  if (ops.sampler.symbol == nullptr || ops.sampler.symbol->registerNumber < 0) {
    compiler.ReportError("internal error: a texture call on a sampler without a resource");
    return;
  }
  const int32_t samplerKind = ops.sampler.symbol->typeDesc.basicKind;
  const int32_t shadowKind = ShadowKindOfBasicKind(samplerKind);

  SCLTypeDesc nodeDesc;
  compiler.DescribeNode(nodeDesc, &node);
  // The temporary is a float vec4 while the instruction is written; the node's own basic type is
  // put on it only afterwards.
  GLSymbol* resultSymbol = compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  resultSymbol->typeDesc.precision = nodeDesc.precision;
  resultSymbol->typeDesc.blockPacking = nodeDesc.blockPacking;
  resultSymbol->typeDesc.matrixLayout = nodeDesc.matrixLayout;
  // The sparse result holds the return code and not a texel, so it takes the node's shape.
  if (sparse) resultSymbol->typeDesc.shape = nodeDesc.shape;
  GLOperand result;
  result.symbol = resultSymbol;
  compiler.ResetOperandSwizzle(result);

  ops.coordinate = compiler.PopOperand();
  const auto popExtra = [&] { ops.extra[static_cast<size_t>(ops.extraCount++)] = compiler.PopOperand(); };
  const bool fragment = compiler.Stage() == kStageFragment;
  switch (lodKind) {
    case kLodImplicit:
      if (shadowKind == kShadowSeparate) popExtra();
      if (!fragment) {
        // Implicit derivatives exist only for pixels: level 0 elsewhere.
        GLOperand level;
        level.symbol = compiler.NewLiteralSymbol(0, 0, 0, 0);
        level.SetSwizzle(kSelX, kSelX, kSelX, kSelX);
        ops.extra[static_cast<size_t>(ops.extraCount++)] = level;
        // Changing the kind selects the explicit-level opcode and makes the writer expect the
        // literal just stored.
        lodKind = kLodExplicit;
      }
      break;
    case kLodBias:
      // Without derivatives there is nothing to bias, so outside the fragment stage the bias
      // argument is passed as the level itself.
      if (!fragment) lodKind = kLodExplicit;
      popExtra();
      break;
    case kLodExplicit: popExtra(); break;
    default:
      popExtra();
      popExtra();
      break;
  }
  if (sparse) ops.texel = compiler.PopOperand();

  ILEmitter emitter(compiler, *stream);
  WriteSampleInstruction(compiler, emitter, *stream, result, ops, lodKind, projective, shadowKind, offset,
                         packedOffsets, sparse);
  resultSymbol->typeDesc.basicKind = node.GetBasicType();
  compiler.PushOperand(result);
  // Since lodKind was rewritten above, this also covers array shadow lookups without a level
  // argument outside the fragment stage.
  if ((samplerKind == glsl::kTypeSampler1DArrayShadow || samplerKind == glsl::kTypeSampler2DArrayShadow) &&
      (lodKind == kLodBias || lodKind == kLodExplicit) && compiler.compileOk) {
    // With a level the sampler does not compare: the comparison is computed
    // from the sampler's parameters, against z (1D) or w (2D).
    GLOperand reference = ops.coordinate;
    const uint32_t selector =
        SelectorOf(ops.coordinate.components, samplerKind == glsl::kTypeSampler1DArrayShadow ? 2 : 3);
    reference.SetSwizzle(selector, kSelAbsent, kSelAbsent, kSelAbsent);
    EmitShadowArrayCompare(compiler, *ops.sampler.symbol, reference);
  }
  if (!sparse && nodeDesc.shape == kShapeScalar && compiler.compileOk) {
    // A comparison's value is one float: the register's other components
    // must not reach a constructor that counts what it is handed.
    GLOperand value = compiler.PopOperand();
    value.KeepComponent(0);
    compiler.PushOperand(value);
  }
}

void EmitSparseTextureSample(GLCompiler& compiler, glsl::TIntermAggregate& node) {
  // (argument count, projective, offset) of operators 425-436.
  struct SparseRow {
    int8_t arguments;
    bool projective, offset;
  };
  static constexpr SparseRow kSparseRows[] = {
      {3, false, false}, {3, true, false}, {4, false, false}, {4, false, true}, {4, true, true}, {5, false, true},
      {4, true, false},  {5, true, true},  {5, false, false}, {6, false, true}, {5, true, false}, {6, true, true},
  };
  // The table is indexed by distance from the first sparse operator: 428 gives 3, the row with
  // four arguments and an offset.
  const int32_t i = node.GetOp() - glsl::EOpSparseTexture;
  if (i < 0 || i >= static_cast<int32_t>(std::size(kSparseRows))) {
    compiler.ReportError("internal error: an unexpected sparse texture operator");
    return;
  }
  const SparseRow& row = kSparseRows[static_cast<size_t>(i)];
  PrepareSampleArguments(compiler, node, row.arguments, row.projective, row.offset, true);
}

}  // namespace orv::SCL
