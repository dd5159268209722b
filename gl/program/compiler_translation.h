// The translation bound to the stage compilers of a real compile: each
// declaration and emitter the program layer asks for runs the GL compiler's
// own (gl/compiler). What that layer does not translate yet (uniform blocks,
// vertex-output blocks, texel fetches and the other emitter families it does
// not own) fails the compile with a message naming it; nothing is
// silently skipped.
#pragma once

#include "gl/program/stage_translation.h"

namespace orv::glsl {
struct TCompileInfo;
}

namespace orv::SCL {

class CompilerTranslation final : public StageTranslation {
 public:
  int32_t AllocateRegisters(GLStageCompiler& compiler, GLSymbol& symbol, const glsl::TType& type,
                            RegisterSource source) override;
  void Declare(GLStageCompiler& compiler, DeclareAction action, GLSymbol& symbol, glsl::TIntermSymbol& node,
               bool indexed) override;
  InterpolationClass GetInterpolationMode(int32_t storage, int32_t interpolation) override;
  GLSymbol* GetOrCreateUniformBlock(GLStageCompiler& compiler, glsl::TIntermSymbol& node) override;
  bool FillStructElementInfo(GLStageCompiler& compiler, GLSymbol& symbol, const glsl::TType& type,
                             std::string_view prefix) override;
  void CheckDeprecatedAttributeName(GLStageCompiler&, std::string_view, int32_t) override {}
  int32_t InputInterpolationMode(int32_t interpolationClass, int32_t basicKind, bool perSample) override;
  bool TranslatesOperators() const override { return true; }
  void Emit(GLStageCompiler& compiler, EmitterFamily family, glsl::TIntermAggregate& node,
            const EmitParams& params) override;
  void WarnDeprecatedTextureFunction(GLStageCompiler& compiler, glsl::TIntermAggregate& node, int32_t op,
                                     int32_t genericOp) override;
};

// The one shared binding (stateless).
StageTranslation& CompilerTranslationInstance();

// Binds the shared translation to a stage compiler of a real compile and
// fills the translator's words from the shader's compile information.
void BindCompilerTranslation(GLStageCompiler& compiler, const glsl::TCompileInfo& info);

}  // namespace orv::SCL
