// The texture, sampler and image families are not written yet: every entry
// point declares nothing until their own sources replace this file.
#include "glsl/builtins/texture_generators.h"

namespace orv::glsl::builtins {

// Defines each texture, sampler and image entry point with an empty body, so the callers link and
// run while the builder receives no declarations from them. The parameters are unnamed because
// nothing reads them, but their types must match the header for calls to resolve here. A program
// may hold only one definition of each function, so a stub cannot be linked together with a source
// that defines the same entry point.
void BuildBuiltInTextureFunctions(BuiltInBuilder&) {}
void BuildBuiltInTextureOffsetGradFunctions(BuiltInBuilder&) {}
void BuildBuiltInRectBufferTextureFunctions(BuiltInBuilder&) {}
void BuildBuiltInSparseTextureFunctions(BuiltInBuilder&) {}
void BuildBuiltInMatrixInverseFunctions(BuiltInBuilder&) {}
void BuildBuiltInGradARBFunctions(BuiltInBuilder&, int32_t) {}
void BuildBuiltInTextureRectFunctions(BuiltInBuilder&) {}
void BuildBuiltInLegacyTextureFunctions(BuiltInBuilder&, int32_t) {}
void BuildBuiltInGlobalMemoryFunctions(BuiltInBuilder&) {}
void BuildBuiltInTextureArrayFunctions(BuiltInBuilder&, int32_t) {}
void BuildBuiltInVertexFetchFunctions(BuiltInBuilder&) {}
void BuildBuiltInVertexFetchXFunctions(BuiltInBuilder&) {}
void BuildBuiltInRenderbufferFunctions(BuiltInBuilder&) {}
void BuildBuiltInMultisampleFunctions(BuiltInBuilder&) {}
void BuildBuiltInTexture4Functions(BuiltInBuilder&) {}
void BuildBuiltInTextureGatherFunctions(BuiltInBuilder&) {}
void BuildBuiltInTexture4OffsetFunctions(BuiltInBuilder&) {}
void BuildBuiltInDoubleFunctions(BuiltInBuilder&) {}
void BuildBuiltInImageFunctions(BuiltInBuilder&) {}
void BuildBuiltInCubeMapArrayFunctions(BuiltInBuilder&, int32_t) {}
void BuildBuiltInTextureQueryLODFunctions(BuiltInBuilder&) {}

}  // namespace orv::glsl::builtins
