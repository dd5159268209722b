// What the stage compilers ask of the GLSL-to-IL translation: the
// declarations of variables (registers, uniforms, interface symbols) and the
// emitters that the aggregate dispatch selects. The symbol visit, the
// dispatch and the stage hooks live in the program layer; the work behind
// these operations lives in gl/compiler and is bound here as it lands.
//
// The compile entry and the link driver bind the GL compiler's own
// (compiler_translation.h). A stage compiler without a bound translation
// (tests of the visit and hooks alone) still builds, maps and pushes
// every symbol and still reports what the visit itself checks, but declares
// nothing: symbols keep register -1, no emitter runs (the dispatch only walks
// the call's arguments) and the stage leaves no IL program behind. Nothing in
// that state pretends to have translated.
#pragma once

#include <cstdint>
#include <string_view>

#include "gl/compiler/type_desc.h"

namespace orv::glsl {
class TIntermAggregate;
class TIntermSymbol;
class TIntermTyped;
class TType;
}  // namespace orv::glsl

namespace orv::SCL {

class GLStageCompiler;
class GLSymbol;

// Declaration actions of the symbol visit that belong to the translation.
enum class DeclareAction : uint8_t {
  kTemporary,      // AssignSymbolRegisters (indexed flag given)
  kUniform,        // DeclareUniform
  kBindable,       // DeclareBindableUniform
  kBlock,          // DeclareUniformBlockSymbol
  kParameter,      // the function-parameter declaration
  kArrayBuffer,    // DeclareArrayBuffer
  kVertexOutput,   // DeclareVertexOutput
};

// Register counters the visit draws from.
enum class RegisterSource : uint8_t {
  kInput,           // AllocateInputRegisters, per-vertex flag clear
  kInputPerVertex,  // AllocateInputRegisters, per-vertex flag set
  kOutput,          // AllocateOutputRegisters
  kTemporary,       // ReserveTempRegisters
};

// Emitter families of the aggregate dispatch.
enum class EmitterFamily : uint8_t {
  kSequence,
  kFunctionCall,
  kSubroutineCall,
  kFunctionDefinition,
  kNamedBuiltIn,        // one emitter per operator (Mul, Atan, Pow, Min, ...)
  kComparison,          // the shared comparison emitter
  kVectorConstructor,   // params.componentKind: 4 int, 3 uint, 5 bool, 2 float, 1 double
  kMatrixConstructor,
  kStructConstructor,
  kTexture,             // params: the texture table row
  kTexelFetch,          // params.offset, params.genericOp
  kGather,
  kTextureSize,
  kVertexFetch,
  kCarryBorrow,         // uaddc, usubb
  kImageOperation,
  kMemoryBarrier,
  kSharedByOperator,    // one shared emitter given the operator (381-383, 386-392, 402-403, 417-418)
  kSingle385,
  kDoubleOrShared,      // 400, 401
  kPair412,             // 412, 413
  kSparseSampling,      // 425-436: params.operandCount, flagA, flagB
};

struct EmitParams {
  int32_t argumentCount = 0;
  bool projective = false;
  bool offset = false;
  bool compare = false;
  int32_t genericOp = 0;
  int32_t componentKind = 0;
  int32_t operandCount = 0;
  bool flagA = false;
  bool flagB = false;
};

// The interpolation class of a declaration and whether it was defaulted.
struct InterpolationClass {
  int32_t mode = 0;
  int32_t interpolated = 0;
};

class StageTranslation {
 public:
  virtual ~StageTranslation() = default;

  virtual int32_t AllocateRegisters(GLStageCompiler& compiler, GLSymbol& symbol, const glsl::TType& type,
                                    RegisterSource source) = 0;
  virtual void Declare(GLStageCompiler& compiler, DeclareAction action, GLSymbol& symbol,
                       glsl::TIntermSymbol& node, bool indexed) = 0;
  virtual InterpolationClass GetInterpolationMode(int32_t storage, int32_t interpolation) = 0;
  // The member symbol of a uniform block declared by layout (null: none).
  virtual GLSymbol* GetOrCreateUniformBlock(GLStageCompiler& compiler, glsl::TIntermSymbol& node) = 0;
  // Flattens a struct's fields into the symbol's struct-element list under
  // the prefix; answers whether a sampler or image was met.
  virtual bool FillStructElementInfo(GLStageCompiler& compiler, GLSymbol& symbol, const glsl::TType& type,
                                     std::string_view prefix) = 0;
  // The GLSL 1.30 deprecation warnings of one declared name.
  virtual void CheckDeprecatedAttributeName(GLStageCompiler& compiler, std::string_view name, int32_t storage) = 0;

  // The IL interpolation mode (bits 21-23 of dcl_input) of an
  // interpolation class.
  virtual int32_t InputInterpolationMode(int32_t interpolationClass, int32_t basicKind, bool perSample) = 0;

  // Whether constants and operators go through the GL compiler's own
  // visits (otherwise the stage only walks their children).
  virtual bool TranslatesOperators() const { return false; }

  virtual void Emit(GLStageCompiler& compiler, EmitterFamily family, glsl::TIntermAggregate& node,
                    const EmitParams& params) = 0;
  // Runs after the texture, texel-fetch and size emitters.
  virtual void WarnDeprecatedTextureFunction(GLStageCompiler& compiler, glsl::TIntermAggregate& node,
                                             int32_t op, int32_t genericOp) = 0;
};

}  // namespace orv::SCL
