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

  // Releases the vertex model and, when it is another object, the pixel model:
  // scheduling models, capability table, then the model, all through the client.
  void ReleaseModels(Compiler* compiler);

  HwLimits* vertexModel = nullptr;
  HwLimits* pixelModel = nullptr;
  HwLimits* geometryModel = nullptr;
  HwLimits* computeModel = nullptr;
};

}  // namespace orv::sc
