// The texture built-ins of the translation: the argument walk of the
// sampling calls (constant texel offsets packed into the instruction's offset
// word), the sample-family instructions themselves and the GLSL 1.30
// deprecation warning of the old texture names.
//
// The emitters take the compiler they emit for; the aggregate visit of the
// stage compilers calls them with the parameters of its texture table. Each
// sampling call leaves exactly one operand, the result, on the stack, or
// fails the compile with a message and leaves the stack as it found it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "glsl/builtins/limits.h"

namespace orv::glsl {
class TIntermAggregate;
class TIntermTyped;
}  // namespace orv::glsl

namespace orv::SCL {

class GLCompiler;
class GLSymbol;
class ILEmitter;
struct GLOperand;

// An operand reading all of `symbol` with its own selectors.
GLOperand FullReadOperand(GLCompiler& compiler, GLSymbol* symbol);
// `operand` reading one selector in all four channels.
GLOperand ReplicatedOperand(GLOperand operand, uint32_t selector);

// Texel offsets the hardware can apply, per component.
inline constexpr int32_t kMinTexelOffset = -8;
inline constexpr int32_t kMaxTexelOffset = 7;

// Level information of a sampling call.
enum TextureLod : int32_t { kLodImplicit = 0, kLodBias = 1, kLodExplicit = 2, kLodGradients = 3 };

// Where a shadow sampler keeps its depth reference; kNoShadow: no comparison.
enum ShadowKind : int32_t { kShadowInZ = 0, kShadowInW = 1, kShadowSeparate = 3, kNoShadow = 4 };

// The level kind of a sampling node: by operator, else a bias when the node
// has one argument more than `argumentCount`.
int32_t TextureLodKind(const glsl::TIntermAggregate& node, int32_t argumentCount);

// The comparison class of a sampler's basic kind.
int32_t ShadowKindOfBasicKind(int32_t basicKind);

// Packs a constant offset argument (one byte of twice the clamped value per
// component); out-of-range components are clamped with warning 399. False
// with error 30 when the argument is not a constant.
bool PackTexelOffset(GLCompiler& compiler, glsl::TIntermTyped* argument, uint32_t& packed);

// The argument walk of every sampling call: visits the arguments (the
// constant offset is packed instead) and emits the sample instruction.
void PrepareSampleArguments(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t argumentCount,
                            bool projective, bool offset, bool sparse);

// One sample-family instruction from the `operands` topmost stack operands,
// pushed in argument order (sampler first).
void EmitTextureSample(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t operands, int32_t lodKind,
                       bool projective, bool offset, uint32_t packedOffsets, bool sparse);

// The comparison of a 1D or 2D array shadow sampler sampled with a level,
// computed from the sampler's compare parameters and fail value (internal
// uniform arrays, element = the sampler's number): replaces the sampled
// value on top of the stack with the compared, swizzled result.
void EmitShadowArrayCompare(GLCompiler& compiler, const GLSymbol& sampler, const GLOperand& reference);

// The depth reference read from a coordinate (saturated).
GLOperand MakeShadowReferenceOperand(const GLOperand& coordinate, int32_t shadowKind);

// Compile-information words the texel fetches read; the stage that owns
// the compile information hands them over.
struct TexelFetchWords {
  bool fragmentMaskFetch = false;   // multisample fetches remap through the fragment mask
  int32_t fragmentMaskBase = 0;     // resource number of sampler 0's fragment mask
  bool bufferSwizzle = false;       // buffer fetches rearranged by their descriptor
};

// Elements of the per-sampler internal uniform arrays (buffer swizzle,
// compare parameters, fail values): one per sampler resource number, the
// front end's declaration and the back end's state rows use the same count.
inline constexpr int32_t kMaxSamplerResources = glsl::kSamplerResourceCount;
inline constexpr const char* kTexBufferSwizzleName = "__ZEV_TexBufferSwizzle";

// Where the descriptor of sampler k comes from: element k of the internal
// uniform array above, declared by whoever declares the compile's uniforms
// (the operand it answers must name that element). Null: the swizzle cannot
// be applied and the fetch fails the compile when it is asked for.
using BufferSwizzleElement = GLOperand (*)(GLCompiler& compiler, int32_t k);

// texelFetch and texelFetchOffset: visits the arguments (a constant offset
// is packed instead) and emits the fetch.
void PrepareFetchArguments(GLCompiler& compiler, glsl::TIntermAggregate& node, bool offset,
                           const TexelFetchWords& words, BufferSwizzleElement swizzleElement);
// The fetch from the `count` topmost operands (sampler, coordinate and the
// level or sample index); leaves the result.
void EmitTexelFetch(GLCompiler& compiler, int32_t count, bool offset, uint32_t packedOffsets,
                    const TexelFetchWords& words, BufferSwizzleElement swizzleElement);
// The per-sampler rearrangement of a buffer fetch's value (on the stack).
void ApplyTexBufferSwizzle(GLCompiler& compiler, const GLSymbol& sampler, BufferSwizzleElement swizzleElement);

// textureSize: the sampler (and level) of a unary or aggregate node; a
// buffer sampler's size comes from the w of its swizzle descriptor.
void EmitTextureSize(GLCompiler& compiler, glsl::TIntermTyped& node, BufferSwizzleElement swizzleElement);

// The input a vertex fetch stands for, by key (sampler register x factor +
// index selector), from the current function's vertex-fetch map; null when
// the map has no entry for the key.
using VertexFetchLookup = GLSymbol* (*)(GLCompiler& compiler, int64_t key);

// vertexFetchZEV / vertexFetchZEVX: pushes the declared input; writes no
// instruction. A wrong index kind or a key without input reports 56.
void EmitVertexFetch(GLCompiler& compiler, glsl::TIntermAggregate& node, VertexFetchLookup lookup);

// The gather family (texture4, textureGather and their offset forms): one
// fetch4-family instruction, or four for textureGatherOffsets. A component
// argument that is not a constant reports 31 and gathers component 0.
void EmitTextureGather(GLCompiler& compiler, glsl::TIntermAggregate& node);

// The run-time index of a sampler chosen from an array, appended after the
// resource instruction as two yyyy sources of its register.
void AppendTwoYSources(std::vector<uint32_t>& stream, int32_t indexRegister);

// The sparse sampling forms (operators 425-436): the texel goes to the
// out-parameter and the residency code is the result.
void EmitSparseTextureSample(GLCompiler& compiler, glsl::TIntermAggregate& node);

// The GLSL name of a texture operator ("" for other operators).
std::string_view GetTextureFunctionName(int32_t op);

// Warning 55 for an old texture name in a GLSL 1.30 shader; `replacement`
// is the operator of its 1.30 name. The caller passes the compile's
// deprecation-off word (non-zero: silent).
void WarnDeprecatedTextureFunction(GLCompiler& compiler, int32_t op, int32_t replacement, int32_t deprecationOff);

}  // namespace orv::SCL
