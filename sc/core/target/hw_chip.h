// The chip holder: owns the chip model(s) of one GPU generation and points the
// compiler at the model of each shader's stage.
#pragma once

#include "sc/core/target/hw_limits.h"

namespace orv::sc {

// Scheduling models the chip creates; their bodies come with the schedulers.
class ResourceModel {
 public:
  virtual ~ResourceModel() = default;
};
class ThreadModel {
 public:
  virtual ~ThreadModel() = default;
};

class HwChip {
 public:
  HwChip() = default;
  HwChip(const HwChip&) = delete;
  HwChip& operator=(const HwChip&) = delete;
  virtual ~HwChip() = default;

  virtual void SelectPixelStage() = 0;
  virtual void SelectVertexStage() = 0;
  virtual void SelectGeometryStage() = 0;
  virtual void SelectComputeStage() {}

  // Points the compiler at the model of an IL shader type (0 vertex, 1 pixel,
  // 2 geometry, 3 compute, 4 hull, 5 domain) and prepares it; other types
  // change nothing.
  void SelectStage(int32_t shaderType, Compiler* compiler);

  // Releases the vertex model and, when it is another object, the pixel model:
  // scheduling models, capability table, then the model, all through the client.
  void ReleaseModels(Compiler* compiler);

  HwLimits* vertexModel = nullptr;
  HwLimits* pixelModel = nullptr;
  HwLimits* geometryModel = nullptr;
  HwLimits* computeModel = nullptr;
};

inline constexpr uint32_t kStageMapRows = 63;

// Register maps by IL register type: pixel, vertex/compute, geometry.
const StageRegisterRow* PixelStageMap();
const StageRegisterRow* VertexStageMap();
const StageRegisterRow* GeometryStageMap();

// The stage selectors every VLIW holder shares: the stage's map goes into the
// model and its float constant count returns to 256.
class VliwChipHolder : public HwChip {
 public:
  void SelectPixelStage() override;
  void SelectVertexStage() override;
  void SelectGeometryStage() override;
  void SelectComputeStage() override;
};

}  // namespace orv::sc
