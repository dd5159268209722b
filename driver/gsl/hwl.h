// The hardware-layer entry table: entry points the driver objects call, each
// with the context's hardware handle first. The system gives them no body; a
// client supplies the table.
#pragma once

#include <cstdint>

#include "analysis/util/grow_array.h"
#include "driver/iol/surfaces.h"

namespace orv::gsl {

// Forward declarations are enough because the entries take these types only by pointer or
// reference. An implementation that reads their fields needs the defining headers, such as
// framebuffer_state.h for LayerRecord.
struct LayerRecord;
class MemObject;
struct ShaderSlotRecord;
struct SurfaceDescription;
struct SamplerEntry;
struct ResourceEntry;
struct StreamEntry;

using HwHandle = std::uintptr_t;

// Every entry but the destructor is pure, so a client's table can be instantiated only once it
// defines them all, and an entry added here breaks such a table until it is defined there too.
// Creators hand back 32-bit handles; the void entries return nothing by which a failure could be
// told.
class HwlTable {
 public:
  virtual ~HwlTable() = default;

  // The four hardware objects of one framebuffer layer.
  virtual std::uint32_t HwlCreateLayerObjectA(HwHandle hw) = 0;
  // In a five-word layer entry object B is word 0 and object A is word 1 (LayerEntryWord), so fill
  // entries by those names and not in the order of the letters.
  virtual std::uint32_t HwlCreateLayerObjectB(HwHandle hw) = 0;
  virtual std::uint32_t HwlCreateLayerObjectC(HwHandle hw) = 0;
  virtual std::uint32_t HwlCreateLayerObjectD(HwHandle hw) = 0;
  // count five-word layer entries.
  virtual void HwlSetLayers(HwHandle hw, std::uint32_t count, const WordRecord<5>* entries) = 0;
  // The parameters match those of HwlSetLayers exactly, so mixing up the two calls still compiles.
  virtual void HwlSetLayerViews(HwHandle hw, std::uint32_t count, const WordRecord<5>* entries) = 0;
  // LayerRecord cannot be copied by value. Code that must keep a record beyond the call needs
  // LayerRecord::Assign and has to handle its false result.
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

  // Program objects. A shader handle of 0 is none.
  virtual std::uint32_t HwlCreateVertexShader(HwHandle device, const std::uint8_t* code, std::uint32_t codeSize,
                                              std::uint32_t zero, std::uint32_t creationArgument,
                                              std::uint32_t programWord, ShaderSlotRecord* slots) = 0;
  virtual void HwlDestroyShader(HwHandle hw, std::uint32_t shader) = 0;
  virtual void HwlSetShaderOutputMap(HwHandle hw, std::uint32_t shader, const std::uint32_t* map,
                                     std::uint32_t count) = 0;
  // The first argument is the device handle, as in HwlCreateVertexShader, while the other program
  // entries take hw. Both have type HwHandle, so the compiler cannot tell them apart.
  virtual std::uint32_t HwlBindVertexShader(HwHandle device, std::uint32_t shader,
                                            const SurfaceDescription* surface) = 0;

  // Validation.
  virtual void HwlBeginValidation(HwHandle hw) = 0;
  virtual std::uint32_t HwlCreateSampler(HwHandle hw, const std::uint32_t* block) = 0;
  virtual void HwlSetTextures(HwHandle hw, std::uint32_t stageCode, std::uint32_t mask,
                              const SamplerEntry* entries) = 0;
  virtual void HwlSetBorderIndex(HwHandle hw, std::uint32_t stageCode, std::uint32_t unit,
                                 std::uint32_t index) = 0;
  virtual void HwlSetConstantBuffers(HwHandle hw, std::uint32_t entry, std::uint32_t mask,
                                     const std::uint32_t* handles) = 0;
  virtual void HwlSetResources(HwHandle hw, std::uint32_t stageCode, std::uint32_t first, std::uint32_t last,
                               const ResourceEntry* entries) = 0;
  virtual void HwlSetCountedObject(HwHandle hw, std::uint32_t stageCode, std::uint32_t count,
                                   std::uint32_t object) = 0;
  virtual void HwlSetStream(HwHandle hw, std::uint32_t stream, const StreamEntry& entry) = 0;
  virtual void HwlSetAllStreams(HwHandle hw, std::uint32_t count, const StreamEntry* entries) = 0;
  virtual void HwlSetIndexedBufferRecord(HwHandle hw, std::uint32_t index, const std::uint32_t* record,
                                         std::uint32_t mode) = 0;
  // size and end are neighbours of the same 64-bit type, so swapped arguments compile without
  // complaint.
  virtual void HwlSetIndexedBuffer(HwHandle hw, std::uint32_t index, const SurfaceDescription* memory,
                                   std::uint64_t size, std::uint64_t end) = 0;
  // The handles go in the order geometry, hull, domain, although the pipeline runs hull, domain,
  // geometry. All are plain words, so a wrong order also compiles.
  virtual void HwlSetStageEnable(HwHandle hw, std::uint32_t word, std::uint32_t geometryShader,
                                 std::uint32_t hullShader, std::uint32_t domainShader) = 0;
  virtual void HwlSetProgramWord(HwHandle hw, std::uint32_t word) = 0;
  virtual void HwlSetStageEntry(HwHandle hw, std::uint32_t stageCode, std::uint32_t code, std::uint32_t value) = 0;
  virtual void HwlCommit(HwHandle hw) = 0;
  virtual void HwlStateReset(HwHandle hw) = 0;
  virtual void HwlInvalidate(HwHandle hw) = 0;
  virtual void HwlSetDeviceState(HwHandle hw) = 0;
};

}  // namespace orv::gsl
