// Implementation limits of the GLSL front end and the GL compiler: the
// values of the built-in constants and the sizes of built-in arrays, set per
// chip family. One record per front-end context, so contexts for different
// chips never overwrite each other's limits.
#pragma once

#include <cstdint>

namespace orv::glsl {

// Resource numbers samplers (and array buffers) may take in one stage. The
// per-sampler internal uniform arrays have one element per resource number:
// they are indexed by it, and it runs past the texture-unit count's 16.
inline constexpr int32_t kSamplerResourceCount = 32;

struct ImplementationLimits {
  int32_t maxLights = 0;
  int32_t maxTextureUnits = 0;
  int32_t maxVertexAttribs = 0;
  int32_t maxVertexUniformComponents = 0;
  int32_t maxVaryingFloats = 0;
  int32_t maxVaryingComponents = 0;
  int32_t maxVertexTextureImageUnits = 0;
  int32_t maxCombinedTextureImageUnits = 0;
  int32_t maxTextureImageUnits = 0;
  int32_t maxFragmentUniformComponents = 0;
  int32_t maxDrawBuffers = 0;
  int32_t maxDualSourceDrawBuffers = 0;
  int32_t remapTableSize = 0;
  int32_t maxTextureCoords = 0;
  int32_t maxClipDistances = 0;
  int32_t maxClipPlanes = 0;
  int32_t maxVertexOutputComponents = 0;
  int32_t maxGeometryInputComponents = 0;
  int32_t maxGeometryOutputComponents = 0;
  int32_t maxFragmentInputComponents = 0;
  int32_t maxGeometryOutputVertices = 0;
  int32_t maxGeometryTotalOutputComponents = 0;
  int32_t maxGeometryUniformComponents = 0;
  int32_t maxGeometryVaryingComponents = 0;
  int32_t maxGeometryTextureImageUnits = 0;
  int32_t maxSamplerResources = 0;
  // Element count of the per-texture-unit uniform arrays ("TextureCoordUnits").
  int32_t textureArraySize = 0;
  int32_t maxVertexBindables = 0;
  int32_t maxFragmentBindables = 0;
  int32_t maxGeometryBindables = 0;
  int32_t maxTessControlBindables = 0;
  int32_t maxTessEvaluationBindables = 0;
  int32_t bindableSpan = 0;
  int32_t sampleMaskWords = 0;
  int32_t maxUniformBufferBindings = 0;
  int32_t minProgramTexelOffset = 0;
  int32_t maxProgramTexelOffset = 0;
  int32_t maxArrayBufferBindings = 0;
  int32_t vertexStreamCount = 1;
  int32_t maxPatchVertices = 0;
  int32_t maxTessGenLevel = 0;
  int32_t maxTessControlUniformComponents = 0;
  int32_t maxTessEvaluationUniformComponents = 0;
  int32_t maxTessControlTextureImageUnits = 0;
  int32_t maxTessEvaluationTextureImageUnits = 0;
  int32_t maxTessControlInputComponents = 0;
  int32_t maxTessControlOutputComponents = 0;
  int32_t maxTessEvaluationInputComponents = 0;
  int32_t maxTessEvaluationOutputComponents = 0;
  int32_t maxTessPatchComponents = 0;
  int32_t maxTessControlTotalOutputComponents = 0;
  int32_t maxImageUnits = 0;
  int32_t maxCombinedImageUnitsAndFragmentOutputs = 0;
  int32_t maxImageSamples = 0;
  int32_t maxAtomicCounters = 0;
  int32_t maxCombinedAtomicCounters = 0;
  int32_t maxGeometryInvocations = 1;
  int32_t backEndValueA = 4;
  int32_t backEndValueB = 22;
  int32_t backEndValueC = 25;
};

// The chip record of a front-end context; familyCode is derived from index.
struct ChipDescriptor {
  int32_t index = 0;
  int32_t revision = 0;
  int32_t flag = 0;
  int32_t familyCode = 0;
};

enum class LimitSet : int32_t { kNone, kGeneration0, kGeneration1, kGeneration1Variant, kGeneration2 };

void SetLimitsGeneration0(ImplementationLimits& limits);
void SetLimitsGeneration1(ImplementationLimits& limits);
void SetLimitsGeneration1Variant(ImplementationLimits& limits);
void SetLimitsGeneration2(ImplementationLimits& limits);

// The family code and limit set of a chip index; kNone (family unchanged)
// outside the known indices.
struct ChipFamilyEntry {
  int32_t familyCode;
  LimitSet set;
};
ChipFamilyEntry ChipFamilyOfIndex(int32_t index);

// Copies index, revision and flag into the descriptor, derives the family
// code and applies the index's limit set. An unknown index changes neither
// the family code nor the limits.
void SetChipFamilyFromIndex(ChipDescriptor& chip, ImplementationLimits& limits, int32_t index, int32_t revision,
                            int32_t flag);

}  // namespace orv::glsl
