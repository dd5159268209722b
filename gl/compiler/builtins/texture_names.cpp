// Texture operator codes back to their GLSL names, for the GLSL 1.30
// deprecation warning.
#include <array>
#include <string_view>

#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/gl_compiler.h"

namespace orv::SCL {
namespace {

// Consecutive operator codes from `first`.
struct NameRun {
  // The name at position i belongs to code first + i, so inserting or removing a name shifts all
  // later codes of its run.
  int32_t first;
  // The arrays behind these lists live as long as the table because NameRun is an aggregate
  // initialised in place. A constructor that took the list and stored it would leave it dangling.
  std::initializer_list<std::string_view> names;
};

// Runs must not overlap, as the lookup takes the first match. Names may repeat: 245 and 246 are
// both "textureGatherOffset", so a name does not lead back to a single operator. Codes between
// runs, such as 348, have no name.
const NameRun kNameRuns[] = {
    {199, {"texture1D", "texture1DProj", "texture1DLod", "texture1DProjLod", "texture2D", "texture2DProj",
           "texture2DLod", "texture2DProjLod", "texture3D", "texture3DProj", "texture3DLod", "texture3DProjLod",
           "textureCube", "textureCubeLod"}},
    {213, {"shadow1D", "shadow1DProj", "shadow1DLod", "shadow1DProjLod", "shadow2D", "shadow2DProj", "shadow2DLod",
           "shadow2DProjLod", "shadowCube", "shadowCubeGrad", "textureCK", "VertexFetch"}},
    {225, {"texelFetch1D", "texelFetch2D", "texelFetch3D", "texelFetch1DArray", "texelFetch2DArray",
           "texelFetch2DRect", "texelFetch1DOffset", "texelFetch2DOffset", "texelFetch3DOffset",
           "texelFetch1DArrayOffset", "texelFetch2DArrayOffset", "texelFetch2DRectOffset", "texelFetchBuffer",
           "texelFetchRenderbuffer", "texelFetch2DMS", "texelFetch2DMSArray"}},
    {241, {"texture4", "texture4Cube"}},
    {244, {"textureGather", "textureGatherOffset", "textureGatherOffset"}},
    {247, {"textureSizeBuffer", "textureSize1D", "textureSize2D", "textureSize3D", "textureSizeCube",
           "textureSize2DRect", "textureSize1DArray", "textureSize2DArray", "textureSizeRenderbuffer",
           "textureSize2DMS", "textureSize2DMSArray"}},
    {258, {"texture1DArrayGrad", "texture2DArrayGrad", "shadow1DArrayGrad", "shadow2DArrayGrad"}},
    {262, {"texture1DOffset", "texture1DProjOffset", "texture1DLodOffset", "texture1DProjLodOffset",
           "texture2DOffset", "texture2DProjOffset", "texture2DLodOffset", "texture2DProjLodOffset",
           "texture3DOffset", "texture3DProjOffset", "texture3DLodOffset", "texture3DProjLodOffset",
           "texture2DRectOffset", "texture2DRectProjOffset", "texture1DArrayOffset", "texture2DArrayOffset",
           "texture1DArrayLodOffset", "texture2DArrayLodOffset"}},
    {280, {"shadow1DOffset", "shadow2DOffset", "shadow1DProjOffset", "shadow2DProjOffset", "shadow1DLodOffset",
           "shadow2DLodOffset", "shadow1DProjLodOffset", "shadow2DProjLodOffset", "shadow2DRectOffset",
           "shadow2DRectProjOffset", "shadow1DArrayOffset", "shadow1DArrayLodOffset", "shadow2DArrayOffset",
           "shadow1DGradOffset", "shadow1DProjGradOffset", "shadow1DArrayGradOffset", "shadow2DGradOffset",
           "shadow2DProjGradOffset", "shadow2DArrayGradOffset", "shadow2DRectGradOffset",
           "shadow2DRectProjGradOffset"}},
    {301, {"texture1DGrad", "texture1DProjGrad", "texture2DGrad", "texture2DProjGrad", "texture3DGrad",
           "texture3DProjGrad", "textureCubeGrad"}},
    {308, {"texture1DGradOffset", "texture1DProjGradOffset", "texture1DArrayGradOffset", "texture2DGradOffset",
           "texture2DProjGradOffset", "texture2DArrayGradOffset", "texture3DGradOffset", "texture3DProjGradOffset",
           "texture2DRectGradOffset", "texture2DRectProjGradOffset"}},
    {318, {"shadow1DGrad", "shadow1DProjGrad", "shadow2DGrad", "shadow2DProjGrad", "texture2DRect",
           "texture2DRectProj", "shadow2DRect", "shadow2DRectProj", "texture2DRectGrad", "texture2DRectProjGrad",
           "shadow2DRectGrad", "shadow2DRectProjGrad"}},
    {330, {"textureSize", "texture", "textureProj", "textureLod", "textureOffset", "texelFetch",
           "texelFetchOffset", "textureProjOffset", "textureLodOffset", "textureProjLod", "textureProjLodOffset",
           "textureGrad", "textureGradOffset", "textureProjGrad", "textureProjGradOffset"}},
    {345, {"textureCubeArray", "textureCubeArrayLod", "shadowCubeArray"}},
    {398, {"textureQueryLOD"}},
    {415, {"textureGatherOffsets"}},
    {422, {"textureQueryLod"}},
    {425, {"sparseTexture", "sparseTextureProj", "sparseTextureLod", "sparseTextureOffset",
           "sparseTextureProjOffset", "sparseTextureLodOffset", "sparseTextureProjLod", "sparseTextureProjLodOffset",
           "sparseTextureGrad", "sparseTextureGradOffset", "sparseTextureProjGrad", "sparseTextureProjGradOffset"}},
};

constexpr int kDiagDeprecatedName = 55;
// Compared for equality, so shaders of lower and of higher versions get no warning.
constexpr int32_t kDeprecatingVersion = 130;

}  // namespace

// Walks the runs in order. Code 206 falls in the run from 199, at position 7, and gives
// "texture2DProjLod". The views returned point at string literals and stay valid for the whole
// program.
std::string_view GetTextureFunctionName(int32_t op) {
  for (const NameRun& run : kNameRuns) {
    // The upper end is exclusive: a run of 14 names from 199 covers 199 to 212, and 213 belongs to
    // the next one.
    if (op < run.first || op >= run.first + static_cast<int32_t>(run.names.size())) continue;
    // The test above keeps the position within the list; initializer_list has no subscript
    // operator, hence the pointer arithmetic.
    return *(run.names.begin() + (op - run.first));
  }
  // Reached when no run holds the code; callers get an empty view and not an error.
  return {};
}

// Operator 203 with replacement 331, for example, warns that "texture2D" has given way to
// "texture". The compile itself carries on as far as this function is concerned.
void WarnDeprecatedTextureFunction(GLCompiler& compiler, int32_t op, int32_t replacement, int32_t deprecationOff) {
  // Equal operators mean that the name was not replaced, so there is nothing to warn about.
  if (op == replacement || deprecationOff != 0 || compiler.version != kDeprecatingVersion) return;
  // Copied into strings because Report2 is given C strings and a string_view does not promise a
  // terminating zero. Both locals last until the call returns. A code without a name appears as an
  // empty string in the message.
  const std::string oldName(GetTextureFunctionName(op));
  const std::string newName(GetTextureFunctionName(replacement));
  compiler.Report2(kDiagDeprecatedName, oldName.c_str(), newName.c_str());
}

}  // namespace orv::SCL
