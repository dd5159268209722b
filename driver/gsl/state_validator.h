// The state validator: the three dirty words a render-state change sets, and
// the pass that turns them into hardware-layer calls in a fixed order.
#pragma once

#include <array>
#include <cstdint>

#include "driver/gsl/framebuffer_feedback.h"
#include "driver/gsl/program_object.h"
#include "driver/gsl/sampler_state.h"

namespace orv::gsl {

struct DriverContext;

enum Stage : std::uint32_t {
  kStageFragment = 0,
  kStageVertex = 1,
  kStageFetch = 2,
  kStageSoftVertex = 3,
  kStageGeometry = 4,
  kStageHull = 5,
  kStageDomain = 6,
  kStageCompute = 7,
  kStageCount = 8,
};

// Where a stage's constant buffers go.
enum ConstantEntry : std::uint32_t {
  kConstantsFragment,
  kConstantsVertex,
  kConstantsVertexTessellated,  // hull and domain both enabled
  kConstantsGeometry,
  kConstantsHull,
  kConstantsDomain,
  kConstantsCompute,
};

// Codes of the per-stage entry.
enum StageEntryCode : std::uint32_t {
  kStageEntryTessFactor = 19,
  kStageEntryExtraConstants = 21,
  kStageEntryTessObjectA = 22,
  kStageEntryTessObjectB = 23,
};

inline constexpr std::uint32_t kTextureUnits = 32;
inline constexpr std::uint32_t kConstantBufferUnits = 16;
inline constexpr std::uint32_t kResourceUnits = 160;
inline constexpr std::uint32_t kResourceWords = kResourceUnits / 32;
inline constexpr std::uint32_t kVertexStreams = 32;
inline constexpr std::uint32_t kIndexedBufferRecords = 32;
inline constexpr std::uint32_t kPatchPrimitive = 14;

inline constexpr std::uint32_t kNothingBoundMask = 0xF0000000u;
inline constexpr std::uint32_t kNothingBoundBitmap = 0x80000000u;
inline constexpr std::uint32_t kUnsetIndexedBufferCount = 0xffffffffu;

// Stage-enable word bits.
enum StageEnableBit : std::uint32_t {
  kEnableGeometry = 0x2,
  kEnableDomain = 0x4,
  kEnableHull = 0x8,
  kEnableSoftVertex = 0x20,
};

struct TextureObject {
  SamplerState sampler;  // the texture's own sampler block
  float lodBias = 0;
  std::uint32_t borderMode = 0;
  float borderColour[4] = {};
  std::uint32_t swizzle = 0;
  bool cubeOrArray = false;
  std::uint32_t kind = 0;  // 1: buffer texture
  const MemObject* buffer = nullptr;
};

struct SamplerObject {
  SamplerBlock block{};
  float lodBias = 0;
  std::uint32_t borderMode = 0;
  float borderColour[4] = {};
};

struct ConstantBufferObject {
  std::uint32_t handle = 0;
};

struct ResourceObject {
  const MemObject* memory = nullptr;
  std::uint32_t flag = 0;
};

struct CountedObject {
  std::uint32_t handle = 0;
};

struct StreamBinding {
  const MemObject* memory = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t bufferSize = 0;
};

struct IndexedBufferRecord {
  std::uint32_t words[12] = {};  // word 0: kind; words 1-2: 64-bit offset
  const MemObject* memory = nullptr;
  std::uint64_t bufferSize = 0;
};

// The current render state, read only by the validator.
struct RenderState {
  ProgramObject* programs[kStageCount] = {};
  TextureObject* textures[kStageCount][kTextureUnits] = {};
  SamplerObject* samplers[kStageCount][kTextureUnits] = {};
  float lodBias[kStageCount][kTextureUnits] = {};
  bool swizzleOverride = false;
  ConstantBufferObject* constantBuffers[kStageCount][kConstantBufferUnits] = {};
  ResourceObject* resources[kStageCount][kResourceUnits] = {};
  CountedObject* countedObjects[kStageCount] = {};
  std::uint32_t extraConstants[kStageCount] = {};
  FeedbackStage* feedback[kStageCount] = {};  // the feedback step fills their tables
  std::uint32_t streamMask = 0;
  StreamBinding streams[kVertexStreams];
  std::uint32_t streamBypass = 0;  // 1: streams are not sent
  IndexedBufferRecord indexedBuffers[kIndexedBufferRecords];
  std::uint32_t geometryEnabled = 0;
  std::uint32_t hullEnabled = 0;
  std::uint32_t domainEnabled = 0;
  std::uint32_t softVertexWord = 0;
  std::uint32_t tessObjects[2][22] = {};
};

// A sent vertex stream.
struct StreamEntry {
  const SurfaceDescription* description = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct SamplerEntry {
  std::uint32_t samplerFlag = 0;
  std::uint32_t swizzle = 0;
  std::uint32_t hwSampler = 0;
  float lodBias = 0;
  std::uint32_t borderMode = 0;
  const SamplerState* sampler = nullptr;
};

struct ResourceEntry {
  std::uint32_t flag = 0;
  const MemObject* memory = nullptr;
};

// The shadow words of one bound program.
struct ProgramShadow {
  std::uint32_t textureMask = kNothingBoundMask;
  std::uint32_t constantMask = kNothingBoundMask;
  std::uint32_t bitmap[kResourceWords] = {kNothingBoundBitmap};
  std::uint32_t objectCount = 0;
};

class StateValidator {
 public:
  enum DirtyA : std::uint32_t {
    kAFetchProgram = 0x1,
    kADrawables = 0x2,
    kAFramebuffer = 0x4,
    kAFlushBits = 0x1F,
    kAVertexProgram = 0x20,
    kAFragmentProgram = 0x40,
    kAGeometryProgram = 0x100,
    kAHullProgram = 0x200,
    kADomainProgram = 0x400,
    kATessStages = 0x700,
    kAAnyProgram = 0x7E0,
    kAVertexStreams = 0x20000000,
    kAStageFlags = 0x80000000,
  };
  enum DirtyB : std::uint32_t {
    kBCommit = 0x1,
    kBRasterState = 0x2,
    kBMiscState = 0x8,
    kBStateReset = 0x10,
    kBInvalidate = 0x200,
    kBTessFactors = 0x10000,
    kBPendingFlush = 0x2000000,
    kBTessObjects = 0x80000000,
  };
  enum DirtyC : std::uint32_t {
    kCSecondTable = 0x1,
    kCStageBuffers = 0x2,
    kCDeviceState = 0x40,
  };
  static constexpr std::uint32_t kRasterMergeMask = 0x3FFFFFF7u;

  std::uint32_t dirtyA = 0;
  std::uint32_t dirtyB = 0;
  std::uint32_t dirtyC = 0;
  std::uint32_t pendingTextures[kStageCount] = {};
  std::uint32_t pendingConstants[kStageCount] = {};
  std::uint32_t pendingResources[kStageCount][kResourceWords] = {};
  ProgramShadow shadows[kStageCount];
  SamplerEntry samplers[kStageCount][kTextureUnits];
  std::uint32_t constantHandles[kStageCount][kConstantBufferUnits] = {};
  ResourceEntry resources[kStageCount][kResourceUnits];
  StreamEntry streams[kVertexStreams];
  std::uint32_t streamCount = 0;
  std::uint32_t stageEnable = 0;  // last sent
  std::uint32_t pendingFlush = 0;
  const RenderState* state = nullptr;
  std::uint32_t indexedBufferCount = kUnsetIndexedBufferCount;
  std::uint32_t indexedDirty[2] = {};  // memory, record
};

// One validation pass each; the context needs its validator with a render
// state.
void ValidateFull(DriverContext& context, std::uint32_t primitive);
void ValidateBasic(DriverContext& context, std::uint32_t primitive);

// The flush mask of the dirty words (sent as described); also its value.
std::uint32_t ComputeFlushMask(DriverContext& context);

}  // namespace orv::gsl
