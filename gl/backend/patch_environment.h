// What the IL patchers read from outside the IL: the front-end context
// (behind PatchContext) and the stage's target options (PatchTargetOptions,
// filled from the compile record by the back-end object). The patchers never
// write either.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gl/backend/il_registers.h"

namespace orv::backend {

// Result of a walk or a patch. 0 is success; 1, 3, 4 and 13 are the fragment
// passes' own abort codes; the rest stop damaged or oversized programs.
enum class PatchStatus : int32_t {
  kOk = 0,
  kBadSmoothingMode = 1,
  kTexCoordInUse = 3,
  kNoTempLeft = 4,
  kTextureKillCoordInUse = 13,
  kUnknownOpcode = 20,       // an opcode no handler knows: the program is not patchable
  kTruncated = 21,           // an instruction runs past the end of the stream
  kNoConstantLeft = 22,      // the 256 constant registers are taken
  kNoLiteralLeft = 23,       // the 256 literal registers are taken
  kIndexedTempsTooLarge = 24,  // initialising the indexed temp arrays would exceed the bound
  kMissingHeader = 25,       // fewer than the two header tokens
  kAmbiguous = 26,           // control bits announce words the IL format does not read
};

constexpr int32_t StatusCode(PatchStatus s) { return static_cast<int32_t>(s); }

// Base and stride of one driver-constant kind; a request's location key is
// base + stride * index + component.
struct DriverConstantLayout {
  int32_t base = 0;
  int32_t stride = 0;
};

class PatchContext {
 public:
  virtual ~PatchContext() = default;
  // Chip family code (110, 120, 125 are the scalar/vector generation).
  virtual int32_t FamilyCode() const = 0;
  virtual DriverConstantLayout ConstantLayout(int32_t kind) const = 0;
  // Hardware colour-output slot for the n-th remapped render target.
  virtual int32_t RenderTargetSlot(int32_t n) const = 0;
  // Scalar-generation programs write every generic output once up front.
  virtual bool ScalarOutputs() const = 0;
};

constexpr bool IsScalarFamily(int32_t family) {
  return family == 110 || family == 120 || family == 125;
}

// Per sampler of one stage: component codes (0 leave, 1 keep, 2 force 0,
// 3 force 1) and the compare-enable word.
struct SamplerFixup {
  std::array<int32_t, 4> component{};
  int32_t compareEnable = 0;
};
using SamplerFixupTable = std::array<SamplerFixup, kSamplerFixupRows>;

// Row of the sampler fix-up tables per stage.
namespace fixuprow {
inline constexpr int kVertex = 0, kFragment = 1, kGeometry = 2, kHull = 3, kDomain = 4,
                     kCompute = 5;
}

// Render-target remap entry values.
namespace remap {
inline constexpr int32_t kNone = 0, kOnlyWhenWritten = 2;
}

// Alpha-test functions.
namespace alphafunc {
inline constexpr int32_t kNever = 0, kLess = 1, kEqual = 2, kLessEqual = 3, kGreater = 4,
                         kNotEqual = 5, kGreaterEqual = 6, kAlways = 7;
}

struct PatchTargetOptions {
  int32_t fogOutput = 0;
  int32_t fogCoordinate = 0;
  int32_t positionToTexCoord = 0;  // also the fragment coverage-shaping group switch
  int32_t spriteTexCoordIndex = 0;
  int32_t stippleModeBits = 0;
  int32_t smoothing = 0;
  int32_t conditionalCoverage = 0;
  int32_t divideByW = 0;
  int32_t faceSelectsColor = 0;
  std::array<SamplerFixupTable, 6> samplerFixups{};
  int32_t fogEnable = 0;
  int32_t fogFromCoordinate = 0;
  int32_t fogMode = 0;  // 1 linear, 2 exp, 3 exp2
  int32_t fogInTexCoord = 0;
  int32_t fogOutputEnable = 0;
  int32_t polygonStipple = 0;
  std::vector<int32_t> renderTargetRemap;  // per render target: 0 none, 2 only when written, else always
  int32_t pointSize = 0;
  int32_t backColor = 0;
  int32_t twoSided = 0;
  int32_t colorBitDepth = 0;
  int32_t vertexColorClamp = 0;
  int32_t fragmentColorClamp = 0;
  int32_t alphaConversionA = 0;
  int32_t alphaConversionB = 0;
  int32_t constantPlacementMode = 1;  // 0 or 2: driver constants live in constant buffer 0
  uint8_t alphaTransformMode = 0;
  std::array<float, 3> alphaTransformValues{};
  int32_t secondFlag = 0;
  int32_t userClipPlaneMask = 0;
  int32_t spriteTextureKill = 0;
  int32_t flatInterpolation = 0;
  int32_t keepAllOutputs = 0;
  int32_t shadowEmulation = 0;
  int32_t geometryOverride = 0;
  int32_t edgeFlag = 0;
  int32_t sqrtFloor = 0;
  int32_t globalFlags = 0;
  int32_t alphaFunction = alphafunc::kAlways;
  int32_t alphaTestEnable = 0;
  int32_t alphaReferenceKey = -1;  // negative: driver constant kind 19
};

}  // namespace orv::backend
