// Entry points of the texture, sampler and image built-in families that the
// stage tables run. Each declares its functions into the builder's top level;
// `stageFlag` is 1 when the fragment (or compute) stage runs it.
#pragma once

#include <cstdint>

#include "glsl/builtins/builtin_builder.h"

namespace orv::glsl::builtins {

void BuildBuiltInTextureFunctions(BuiltInBuilder& b);
void BuildBuiltInTextureOffsetGradFunctions(BuiltInBuilder& b);
void BuildBuiltInRectBufferTextureFunctions(BuiltInBuilder& b);
void BuildBuiltInSparseTextureFunctions(BuiltInBuilder& b);
void BuildBuiltInMatrixInverseFunctions(BuiltInBuilder& b);
void BuildBuiltInGradARBFunctions(BuiltInBuilder& b, int32_t stageFlag);
void BuildBuiltInTextureRectFunctions(BuiltInBuilder& b);
void BuildBuiltInLegacyTextureFunctions(BuiltInBuilder& b, int32_t stageFlag);
void BuildBuiltInGlobalMemoryFunctions(BuiltInBuilder& b);
void BuildBuiltInTextureArrayFunctions(BuiltInBuilder& b, int32_t stageFlag);
void BuildBuiltInVertexFetchFunctions(BuiltInBuilder& b);
void BuildBuiltInVertexFetchXFunctions(BuiltInBuilder& b);
void BuildBuiltInRenderbufferFunctions(BuiltInBuilder& b);
void BuildBuiltInMultisampleFunctions(BuiltInBuilder& b);
void BuildBuiltInTexture4Functions(BuiltInBuilder& b);
void BuildBuiltInTextureGatherFunctions(BuiltInBuilder& b);
void BuildBuiltInTexture4OffsetFunctions(BuiltInBuilder& b);
void BuildBuiltInDoubleFunctions(BuiltInBuilder& b);
void BuildBuiltInImageFunctions(BuiltInBuilder& b);
void BuildBuiltInCubeMapArrayFunctions(BuiltInBuilder& b, int32_t stageFlag);
void BuildBuiltInTextureQueryLODFunctions(BuiltInBuilder& b);

}  // namespace orv::glsl::builtins
