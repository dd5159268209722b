// A hardware layer that only counts its calls, for fuzz targets and
// benchmarks where a log would cost more than the code under test.
#pragma once

#include <cstdint>

#include "driver/gsl/hwl.h"

namespace orv::gsl::testing {

// Each override ignores its arguments and adds one to the shared `calls`, so a target can read how
// many entries were reached but not which ones. No pointer or reference argument is read, so
// callers may pass records that were never filled in. The creation entries also need a result, and
// apart from the shader build they return the new count as the handle.
class CountingHwl : public HwlTable {
 public:
  // The handle is the counter after the increment: 1 on a fresh object, then whatever the total
  // has reached, so calls to other entries in between leave gaps. Handles are non-zero and
  // distinct until the count passes 32 bits.
  std::uint32_t HwlCreateLayerObjectA(HwHandle) override { return static_cast<std::uint32_t>(++calls); }
  std::uint32_t HwlCreateLayerObjectB(HwHandle) override { return static_cast<std::uint32_t>(++calls); }
  std::uint32_t HwlCreateLayerObjectC(HwHandle) override { return static_cast<std::uint32_t>(++calls); }
  std::uint32_t HwlCreateLayerObjectD(HwHandle) override { return static_cast<std::uint32_t>(++calls); }
  void HwlSetLayers(HwHandle, std::uint32_t, const WordRecord<5>*) override { ++calls; }
  void HwlSetLayerViews(HwHandle, std::uint32_t, const WordRecord<5>*) override { ++calls; }
  void HwlSetFramebuffer(HwHandle, std::uint32_t, const LayerRecord*, std::uint32_t) override { ++calls; }
  void HwlMakeResident(HwHandle, const MemObject*) override { ++calls; }
  void HwlMakeResidentSurface(HwHandle, const MemObject*) override { ++calls; }
  void HwlFlushCaches(HwHandle, std::uint32_t) override { ++calls; }
  std::uint32_t HwlCreateRingHandle(HwHandle) override { return static_cast<std::uint32_t>(++calls); }
  void HwlSetTessRing(HwHandle, std::uint32_t, const iol::SurfaceInfo&) override { ++calls; }
  void HwlSetScratchRing(HwHandle, std::uint32_t, std::uint32_t, const iol::SurfaceInfo&) override { ++calls; }
  void HwlCommitScratchRings(HwHandle, const std::uint32_t*, std::uint32_t, std::uint64_t, std::uint32_t) override {
    ++calls;
  }
  // Returns `nextShader` without advancing it, so successive builds hand out the same handle,
  // unlike the other creation entries. The slot record is left as the caller passed it.
  std::uint32_t HwlCreateVertexShader(HwHandle, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                                      std::uint32_t, ShaderSlotRecord*) override {
    ++calls;
    return nextShader;
  }
  void HwlDestroyShader(HwHandle, std::uint32_t) override { ++calls; }
  void HwlSetShaderOutputMap(HwHandle, std::uint32_t, const std::uint32_t*, std::uint32_t) override { ++calls; }
  // The result is the running count narrowed to 32 bits, which reads as a non-zero success value
  // until the low 32 bits wrap.
  std::uint32_t HwlBindVertexShader(HwHandle, std::uint32_t, const SurfaceDescription*) override { return ++calls; }
  void HwlBeginValidation(HwHandle) override { ++calls; }
  std::uint32_t HwlCreateSampler(HwHandle, const std::uint32_t*) override { return ++calls; }
  void HwlSetTextures(HwHandle, std::uint32_t, std::uint32_t, const SamplerEntry*) override { ++calls; }
  void HwlSetBorderIndex(HwHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { ++calls; }
  void HwlSetConstantBuffers(HwHandle, std::uint32_t, std::uint32_t, const std::uint32_t*) override { ++calls; }
  void HwlSetResources(HwHandle, std::uint32_t, std::uint32_t, std::uint32_t, const ResourceEntry*) override {
    ++calls;
  }
  void HwlSetCountedObject(HwHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { ++calls; }
  void HwlSetStream(HwHandle, std::uint32_t, const StreamEntry&) override { ++calls; }
  void HwlSetAllStreams(HwHandle, std::uint32_t, const StreamEntry*) override { ++calls; }
  void HwlSetIndexedBufferRecord(HwHandle, std::uint32_t, const std::uint32_t*, std::uint32_t) override { ++calls; }
  void HwlSetIndexedBuffer(HwHandle, std::uint32_t, const SurfaceDescription*, std::uint64_t, std::uint64_t) override {
    ++calls;
  }
  void HwlSetStageEnable(HwHandle, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { ++calls; }
  void HwlSetProgramWord(HwHandle, std::uint32_t) override { ++calls; }
  void HwlSetStageEntry(HwHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { ++calls; }
  void HwlCommit(HwHandle) override { ++calls; }
  void HwlStateReset(HwHandle) override { ++calls; }
  void HwlInvalidate(HwHandle) override { ++calls; }
  void HwlSetDeviceState(HwHandle) override { ++calls; }

  // Kept at 64 bits so that long runs do not wrap the total. It is also the source of the handles
  // above, so setting it back to 0 makes earlier handle values come round again.
  std::uint64_t calls = 0;
  std::uint32_t nextShader = 1;  // 0: pass-through builds fail
};

}  // namespace orv::gsl::testing
