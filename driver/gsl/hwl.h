// The hardware-layer entry table: entry points the driver objects call, each
// with the context's hardware handle first. The system gives them no body; a
// client supplies the table. Only the entries the framebuffer state calls are
// declared so far.
#pragma once

#include <cstdint>

#include "analysis/util/grow_array.h"
#include "driver/iol/surfaces.h"

namespace orv::gsl {

struct LayerRecord;
class MemObject;

using HwHandle = std::uintptr_t;

class HwlTable {
 public:
  virtual ~HwlTable() = default;

  // The four hardware objects of one framebuffer layer.
  virtual std::uint32_t HwlCreateLayerObjectA(HwHandle hw) = 0;
  virtual std::uint32_t HwlCreateLayerObjectB(HwHandle hw) = 0;
  virtual std::uint32_t HwlCreateLayerObjectC(HwHandle hw) = 0;
  virtual std::uint32_t HwlCreateLayerObjectD(HwHandle hw) = 0;
  // count five-word layer entries.
  virtual void HwlSetLayers(HwHandle hw, std::uint32_t count, const WordRecord<5>* entries) = 0;
  virtual void HwlSetLayerViews(HwHandle hw, std::uint32_t count, const WordRecord<5>* entries) = 0;
  virtual void HwlSetFramebuffer(HwHandle hw, std::uint32_t count, const LayerRecord* layers,
                                 std::uint32_t invertedSample) = 0;
  virtual void HwlMakeResident(HwHandle hw, const MemObject* buffer) = 0;
  virtual void HwlMakeResidentSurface(HwHandle hw, const MemObject* memory) = 0;
  virtual void HwlFlushCaches(HwHandle hw, std::uint32_t mask) = 0;

  // Rings of the geometry, tessellation and scratch stages.
  virtual std::uint32_t HwlCreateRingHandle(HwHandle hw) = 0;
  virtual void HwlSetTessRing(HwHandle hw, std::uint32_t ring, const iol::SurfaceInfo& surface) = 0;
  virtual void HwlSetScratchRing(HwHandle hw, std::uint32_t slot, std::uint32_t ring,
                                 const iol::SurfaceInfo& surface) = 0;
  virtual void HwlCommitScratchRings(HwHandle hw, const std::uint32_t* rings, std::uint32_t count,
                                     std::uint64_t size, std::uint32_t changed) = 0;
};

}  // namespace orv::gsl
