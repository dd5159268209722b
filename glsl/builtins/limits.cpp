/*
 * Turns a chip index into a family code and fills the context's limits record to match. The index
 * selects a table row, whose limit set picks one of four setters. The setters are layered: each
 * later one first runs an earlier one and then overwrites what differs, so the base call has to
 * stay at the top. Fields that a setter doesn't write keep their previous value, which means the
 * results rely on starting from a freshly constructed record.
 */
#include "glsl/builtins/limits.h"

#include <array>
#include <cstddef>

namespace orv::glsl {

namespace {

// Returned for indices outside the table. Its kNone makes SetChipFamilyFromIndex stop before it
// uses the family code of 0.
constexpr ChipFamilyEntry kUnknownChip = {0, LimitSet::kNone};

// Indexed by chip index.
constexpr std::array<ChipFamilyEntry, 33> kChipFamilies = {{
    {70, LimitSet::kGeneration0},          // 0
    {71, LimitSet::kGeneration0},          // 1
    {71, LimitSet::kGeneration0},          // 2
    {71, LimitSet::kGeneration0},          // 3
    {81, LimitSet::kGeneration0},          // 4
    {71, LimitSet::kGeneration0},          // 5
    {81, LimitSet::kGeneration0},          // 6
    {81, LimitSet::kGeneration0},          // 7
    {85, LimitSet::kGeneration0},          // 8
    {90, LimitSet::kGeneration1},          // 9
    {90, LimitSet::kGeneration1},          // 10
    {81, LimitSet::kGeneration0},          // 11
    {90, LimitSet::kGeneration1},          // 12
    {90, LimitSet::kGeneration1},          // 13
    {95, LimitSet::kGeneration1},          // 14
    {95, LimitSet::kGeneration1},          // 15
    {95, LimitSet::kGeneration1},          // 16
    {100, LimitSet::kGeneration1Variant},  // 17
    {100, LimitSet::kGeneration1Variant},  // 18
    {100, LimitSet::kGeneration1},         // 19
    {100, LimitSet::kGeneration1},         // 20
    {100, LimitSet::kGeneration1},         // 21
    {110, LimitSet::kGeneration2},         // 22
    {110, LimitSet::kGeneration2},         // 23
    {110, LimitSet::kGeneration2},         // 24
    {110, LimitSet::kGeneration2},         // 25
    {105, LimitSet::kGeneration1Variant},  // 26
    {105, LimitSet::kGeneration1Variant},  // 27
    {120, LimitSet::kGeneration2},         // 28
    {120, LimitSet::kGeneration2},         // 29
    {125, LimitSet::kGeneration2},         // 30
    {125, LimitSet::kGeneration2},         // 31
    {125, LimitSet::kGeneration2},         // 32
}};

}  // namespace

// The base that the other sets build on. It doesn't write the tessellation, image and
// atomic-counter limits, so on a fresh record they stay at 0 and maxGeometryInvocations at 1.
// Applied to a record that held a later generation, it would leave that generation's values in
// place.
void SetLimitsGeneration0(ImplementationLimits& l) {
  l.maxLights = 8;
  l.maxTextureUnits = 32;
  l.maxVertexAttribs = 32;
  l.maxVertexUniformComponents = 16384;
  l.maxVaryingFloats = 128;
  l.maxVaryingComponents = 128;
  l.maxVertexTextureImageUnits = 16;
  l.maxCombinedTextureImageUnits = 32;
  l.maxTextureImageUnits = 16;
  l.maxFragmentUniformComponents = 16384;
  l.maxDrawBuffers = 8;
  l.maxDualSourceDrawBuffers = 1;
  l.remapTableSize = 12;
  l.maxTextureCoords = 16;
  l.maxClipDistances = 8;
  l.maxClipPlanes = 6;
  l.maxVertexOutputComponents = 128;
  l.maxGeometryInputComponents = 128;
  l.maxGeometryOutputComponents = 128;
  l.maxFragmentInputComponents = 128;
  l.maxGeometryOutputVertices = 1024;
  l.maxGeometryTotalOutputComponents = 16384;
  l.maxGeometryUniformComponents = 16384;
  l.maxGeometryVaryingComponents = 128;
  l.maxGeometryTextureImageUnits = 16;
  l.maxSamplerResources = kSamplerResourceCount;
  l.textureArraySize = 16;
  l.maxVertexBindables = 15;
  l.maxFragmentBindables = 15;
  l.maxGeometryBindables = 15;
  l.maxTessControlBindables = 15;
  l.maxTessEvaluationBindables = 15;
  l.bindableSpan = 4096;
  l.sampleMaskWords = 1;
  l.maxUniformBufferBindings = 75;
  // Both ends are inclusive, so offsets span 16 values.
  l.minProgramTexelOffset = -8;
  l.maxProgramTexelOffset = 7;
  l.maxArrayBufferBindings = 16;
  l.vertexStreamCount = 1;
}

void SetLimitsGeneration1(ImplementationLimits& l) {
  SetLimitsGeneration0(l);
  l.maxGeometryTextureImageUnits = 16;
  // Overrides the single stream set by the base call, which is why that call must come first.
  l.vertexStreamCount = 4;
  l.maxPatchVertices = 32;
  l.maxTessGenLevel = 64;
  l.maxTessControlUniformComponents = 16384;
  l.maxTessEvaluationUniformComponents = 16384;
  l.maxTessControlTextureImageUnits = 16;
  l.maxTessEvaluationTextureImageUnits = 16;
  l.maxTessControlInputComponents = 128;
  l.maxTessControlOutputComponents = 128;
  l.maxTessEvaluationInputComponents = 128;
  l.maxTessEvaluationOutputComponents = 128;
  l.maxTessPatchComponents = 120;
  l.maxTessControlTotalOutputComponents = 4096;
  l.maxImageUnits = 8;
  l.maxCombinedImageUnitsAndFragmentOutputs = 8;
  // No multisample images at this level; generation 2 raises this to 8.
  l.maxImageSamples = 0;
  l.maxAtomicCounters = 8;
  l.maxCombinedAtomicCounters = 8;
  l.maxGeometryInvocations = 32;
}

// Differs from generation 1 in one field, which otherwise keeps its default of 4.
void SetLimitsGeneration1Variant(ImplementationLimits& l) {
  SetLimitsGeneration1(l);
  l.backEndValueA = 0;
}

void SetLimitsGeneration2(ImplementationLimits& l) {
  SetLimitsGeneration1(l);
  l.backEndValueA = 0;
  l.maxImageUnits = 32;
  // Reads maxDrawBuffers, so it depends on the base call having set it: 8 + 32 = 40.
  l.maxCombinedImageUnitsAndFragmentOutputs = l.maxDrawBuffers + 32;
  l.maxImageSamples = 8;
  // No setter writes backEndValueC, so with its default of 25 this gives 26 in place of the
  // default 22.
  l.backEndValueB = l.backEndValueC + 1;
  l.maxDualSourceDrawBuffers = 1;
}

// Valid indices are 0 to 32. The family code alone doesn't determine the limits: indices 17 and 19
// both give 100, but the first uses the generation 1 variant and the second plain generation 1.
ChipFamilyEntry ChipFamilyOfIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= kChipFamilies.size()) return kUnknownChip;
  return kChipFamilies[static_cast<size_t>(index)];
}

void SetChipFamilyFromIndex(ChipDescriptor& chip, ImplementationLimits& limits, int32_t index, int32_t revision,
                            int32_t flag) {
  // Stored before the lookup, so the descriptor records the requested chip even when its index is
  // unknown.
  chip.index = index;
  chip.revision = revision;
  chip.flag = flag;
  const ChipFamilyEntry entry = ChipFamilyOfIndex(index);
  switch (entry.set) {
    case LimitSet::kNone:
      // Leaves the function, not just the switch, so the assignment after it is skipped and
      // familyCode keeps the value of whichever chip was set before.
      return;
    case LimitSet::kGeneration0:
      SetLimitsGeneration0(limits);
      break;
    case LimitSet::kGeneration1:
      SetLimitsGeneration1(limits);
      break;
    case LimitSet::kGeneration1Variant:
      SetLimitsGeneration1Variant(limits);
      break;
    case LimitSet::kGeneration2:
      SetLimitsGeneration2(limits);
      break;
  }
  chip.familyCode = entry.familyCode;
}

}  // namespace orv::glsl
