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

namespace orv::glsl {
class TIntermAggregate;
class TIntermTyped;
}  // namespace orv::glsl

namespace orv::SCL {

class GLCompiler;
class ILEmitter;
struct GLOperand;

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

// The depth reference read from a coordinate (saturated).
GLOperand MakeShadowReferenceOperand(const GLOperand& coordinate, int32_t shadowKind);

// The GLSL name of a texture operator ("" for other operators).
std::string_view GetTextureFunctionName(int32_t op);

// Warning 55 for an old texture name in a GLSL 1.30 shader; `replacement`
// is the operator of its 1.30 name. The caller passes the compile's
// deprecation-off word (non-zero: silent).
void WarnDeprecatedTextureFunction(GLCompiler& compiler, int32_t op, int32_t replacement, int32_t deprecationOff);

}  // namespace orv::SCL
