// The depth comparison of 1D and 2D array shadow samplers sampled with a
// level: the sampler returns the stored depth, and the comparison function,
// fail value and result swizzle the application set come in as internal
// uniforms, one element per sampler.
#include <array>
#include <initializer_list>
#include <string>

#include "gl/compiler/builtins/builtin_calls.h"
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

constexpr uint32_t kFloatOne = 0x3F800000u;

// Comparison functions 1-6 (less ... greater-or-equal, of the reference
// against the stored depth): the opcode and whether the stored depth is its
// first source.
struct CompareRow {
  uint32_t opcode;
  bool depthFirst;
};
constexpr CompareRow kCompareRows[] = {
    {IlOp("lt"), false},  // 1: reference <  depth
    {IlOp("eq"), false},  // 2: reference == depth
    {IlOp("ge"), true},   // 3: reference <= depth
    {IlOp("lt"), true},   // 4: reference >  depth
    {IlOp("ne"), false},  // 5: reference != depth
    {IlOp("ge"), false},  // 6: reference >= depth
};

// Result swizzle modes 1-4.
constexpr std::array<std::array<uint32_t, 4>, 4> kResultModes = {{
    {kSelX, kSelY, kSelZ, kSelOne},
    {kSelX, kSelY, kSelZ, kSelW},
    {kSelZero, kSelZero, kSelZero, kSelW},
    {kSelX, kSelZero, kSelZero, kSelOne},
}};

void Emit(ILEmitter& emitter, uint32_t opcode, const GLOperand& destination, std::initializer_list<GLOperand> sources) {
  emitter.EmitOp(opcode, destination, sources.begin(), static_cast<int>(sources.size()));
}

void OpenCase(ILEmitter& emitter, uint32_t label) {
  emitter.EmitWord(IlOp("case"));
  emitter.EmitWord(label);
}

}  // namespace

void EmitShadowArrayCompare(GLCompiler& compiler, const GLSymbol& sampler, const GLOperand& reference) {
  if (!compiler.compileOk) return;
  std::vector<uint32_t>* stream = compiler.FunctionTokens(compiler.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) {
    compiler.ReportError("internal error: a texture call outside a function");
    return;
  }
  const bool oneD = sampler.typeDesc.basicKind == glsl::kTypeSampler1DArrayShadow;
  const int32_t k = sampler.registerNumber & ~0x80;
  const GLOperand parameters = InternalArrayElement(
      compiler, oneD ? "__ZEV_TexCompareParam1DArray" : "__ZEV_TexCompareParam2DArray", glsl::kTypeInt, 4, k);
  const GLOperand failValue = InternalArrayElement(
      compiler, oneD ? "__ZEV_DepthFailValue1DArray" : "__ZEV_DepthFailValue2DArray", glsl::kTypeFloat, 1, k);
  if (parameters.symbol == nullptr || failValue.symbol == nullptr) {
    compiler.ReportError("internal error: sampler " + std::to_string(k) + " has no compare parameters");
    return;
  }
  const GLOperand sampled = compiler.PopOperand();
  ILEmitter emitter(compiler, *stream);

  GLOperand zero, one;
  zero.symbol = compiler.NewFloatLiteralSymbol(0, 0, 0, 0);
  one.symbol = compiler.NewFloatLiteralSymbol(kFloatOne, kFloatOne, kFloatOne, kFloatOne);
  const GLOperand n = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat));
  Emit(emitter, IlOp("mov"), n, {zero});

  // Comparison off (x = 0): the stored value as it is.
  GLOperand intZero;
  intZero.symbol = compiler.NewLiteralSymbol(0, 0, 0, 0);
  const GLOperand off = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeScalar, glsl::kTypeInt));
  Emit(emitter, IlOp("ieq"), off, {ReplicatedOperand(parameters, kSelX), ReplicatedOperand(intZero, kSelX)});
  emitter.EmitSourceOnly(IlOp("if_logicalnz"), off);
  Emit(emitter, IlOp("mov"), n, {sampled});
  emitter.EmitWord(IlOp("else"));

  // n = 1 where the comparison function passes, else 0.
  emitter.EmitSourceOnly(IlOp("switch"), ReplicatedOperand(parameters, kSelY));
  const GLOperand depth = ReplicatedOperand(sampled, kSelX);
  for (uint32_t f = 0; f < 8; ++f) {
    OpenCase(emitter, f);
    if (f == 0 || f == 7) {
      Emit(emitter, IlOp("mov"), n, {f == 0 ? zero : one});
    } else {
      const CompareRow& row = kCompareRows[f - 1];
      const GLOperand passed = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
      if (row.depthFirst)
        Emit(emitter, row.opcode, passed, {depth, reference});
      else
        Emit(emitter, row.opcode, passed, {reference, depth});
      emitter.EmitSourceOnly(IlOp("if_logicalnz"), passed);
      Emit(emitter, IlOp("mov"), n, {one});
      emitter.EmitWord(IlOp("endif"));
    }
    emitter.EmitWord(IlOp("break"));
  }
  emitter.EmitWord(IlOp("endswitch"));

  // A failed comparison yields the fail value: n = (1 - n) * fail + n.
  const GLOperand failed = FullReadOperand(compiler, compiler.NewTempOfKind(kShapeVec4, glsl::kTypeFloat));
  Emit(emitter, IlOp("sub"), failed, {one, n});
  Emit(emitter, IlOp("mad"), n, {failed, ReplicatedOperand(failValue, kSelX), n});
  emitter.EmitWord(IlOp("endif"));

  // The result swizzle the sampler's depth mode asks for.
  emitter.EmitSourceOnly(IlOp("switch"), ReplicatedOperand(parameters, kSelZ));
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    OpenCase(emitter, mode);
    GLOperand swizzled = n;
    const auto& s = kResultModes[mode - 1];
    swizzled.SetSwizzle(s[0], s[1], s[2], s[3]);
    Emit(emitter, IlOp("mov"), n, {swizzled});
    emitter.EmitWord(IlOp("break"));
  }
  emitter.EmitWord(IlOp("endswitch"));
  compiler.PushOperand(n);
}

}  // namespace orv::SCL
