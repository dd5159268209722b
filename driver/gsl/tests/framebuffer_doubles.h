// Doubles for the framebuffer tests: a hardware layer that logs every entry
// with its arguments, attachments over proxy memory objects, view objects
// that stamp the layer they describe, and a drawable device that logs its
// entries.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/gsl/driver_context.h"
#include "driver/gsl/program_object.h"
#include "driver/gsl/state_validator.h"

namespace orv::gsl::testing {

// Every entry appends one line to `log`, which fixes the order of calls across entries; tests
// compare the whole log or count lines by their prefix. Arguments that are not in a line are
// dropped, except for the few kept in `resident`, `lastLayers` and `samplerBlocks`. Changing the
// text of a line breaks the tests that compare it.
class RecordingHwl : public HwlTable {
 public:
  std::uint32_t HwlCreateLayerObjectA(HwHandle) override { return Created("A"); }
  std::uint32_t HwlCreateLayerObjectB(HwHandle) override { return Created("B"); }
  std::uint32_t HwlCreateLayerObjectC(HwHandle) override { return Created("C"); }
  std::uint32_t HwlCreateLayerObjectD(HwHandle) override { return Created("D"); }
  void HwlSetLayers(HwHandle, std::uint32_t count, const WordRecord<5>*) override {
    log.push_back("SetLayers " + std::to_string(count));
  }
  void HwlSetLayerViews(HwHandle, std::uint32_t count, const WordRecord<5>*) override {
    log.push_back("SetLayerViews " + std::to_string(count));
  }
  void HwlSetFramebuffer(HwHandle, std::uint32_t count, const LayerRecord* layers,
                         std::uint32_t inverted) override {
    // Only the address is kept, so it is good for comparing with the framebuffer's own array and
    // dangles once that array is reallocated or freed.
    lastLayers = layers;
    log.push_back("SetFramebuffer " + std::to_string(count) + " " + std::to_string(inverted));
  }
  void HwlMakeResident(HwHandle, const MemObject* buffer) override {
    // Both residency entries append to the same list, in call order; the log line tells which of
    // the two was used.
    resident.push_back(buffer);
    log.push_back("MakeResident");
  }
  void HwlMakeResidentSurface(HwHandle, const MemObject* memory) override {
    resident.push_back(memory);
    log.push_back("MakeResidentSurface");
  }
  void HwlFlushCaches(HwHandle, std::uint32_t mask) override { log.push_back("FlushCaches " + std::to_string(mask)); }
  std::uint32_t HwlCreateRingHandle(HwHandle) override {
    log.push_back("CreateRingHandle");
    // Ring handles come from the same counter as the layer objects, so creating a ring shifts the
    // handles of layers made after it.
    return ++next;
  }
  void HwlSetTessRing(HwHandle, std::uint32_t ring, const iol::SurfaceInfo&) override {
    log.push_back("SetTessRing " + std::to_string(ring));
  }
  void HwlSetScratchRing(HwHandle, std::uint32_t slot, std::uint32_t ring, const iol::SurfaceInfo&) override {
    log.push_back("SetScratchRing " + std::to_string(slot) + " " + std::to_string(ring));
  }
  void HwlCommitScratchRings(HwHandle, const std::uint32_t*, std::uint32_t count, std::uint64_t size,
                             std::uint32_t changed) override {
    log.push_back("CommitScratchRings " + std::to_string(count) + " " + std::to_string(size) + " " +
                  std::to_string(changed));
  }
  std::uint32_t HwlCreateVertexShader(HwHandle, const std::uint8_t*, std::uint32_t codeSize, std::uint32_t,
                                      std::uint32_t argument, std::uint32_t, ShaderSlotRecord* slots) override {
    log.push_back("CreateVertexShader " + std::to_string(codeSize) + " " + std::to_string(argument));
    // The hook runs before the handle is chosen, so the slot record is filled even when the build
    // is then reported as failed.
    if (fillSlots) fillSlots(*slots);
    // Zero is sticky: once `nextShader` is 0, every build fails until a test sets it again.
    // Otherwise the current value is returned and then advanced, so the first shader is 100 and
    // the second 101.
    return nextShader == 0 ? 0 : nextShader++;
  }
  void HwlDestroyShader(HwHandle, std::uint32_t shader) override {
    log.push_back("DestroyShader " + std::to_string(shader));
  }
  void HwlSetShaderOutputMap(HwHandle, std::uint32_t shader, const std::uint32_t* map, std::uint32_t count) override {
    // The map is written out word by word because the pointer may not outlive the call: shader 100
    // with the words 3 and 1 logs "SetShaderOutputMap 100 2: 3 1".
    std::string line = "SetShaderOutputMap " + std::to_string(shader) + " " + std::to_string(count) + ":";
    for (std::uint32_t i = 0; i < count; ++i) line += " " + std::to_string(map[i]);
    log.push_back(line);
  }
  std::uint32_t HwlBindVertexShader(HwHandle device, std::uint32_t shader, const SurfaceDescription*) override {
    log.push_back("BindVertexShader " + std::to_string(device) + " " + std::to_string(shader));
    // Binding reports 1 whatever the handle is, so no bind failure can be staged through this
    // class.
    return 1;
  }

  void HwlBeginValidation(HwHandle) override { log.push_back("BeginValidation"); }
  std::uint32_t HwlCreateSampler(HwHandle, const std::uint32_t* block) override {
    // Copies 36 words, so the caller's block must be at least that long. The copy lets a test look
    // at each block even if the caller reuses its buffer.
    samplerBlocks.emplace_back(block, block + 36);
    log.push_back("CreateSampler");
    // The size is read after the append, so the first sampler is 501, and handle minus 501 is the
    // index into `samplerBlocks`.
    return 500 + static_cast<std::uint32_t>(samplerBlocks.size());
  }
  void HwlSetTextures(HwHandle, std::uint32_t stageCode, std::uint32_t mask, const SamplerEntry*) override {
    log.push_back("SetTextures " + std::to_string(stageCode) + " " + Hex(mask));
  }
  void HwlSetBorderIndex(HwHandle, std::uint32_t stageCode, std::uint32_t unit, std::uint32_t index) override {
    log.push_back("SetBorderIndex " + std::to_string(stageCode) + " " + std::to_string(unit) + " " +
                  std::to_string(index));
  }
  void HwlSetConstantBuffers(HwHandle, std::uint32_t entry, std::uint32_t mask, const std::uint32_t*) override {
    log.push_back("SetConstantBuffers " + std::to_string(entry) + " " + Hex(mask));
  }
  void HwlSetResources(HwHandle, std::uint32_t stageCode, std::uint32_t first, std::uint32_t last,
                       const ResourceEntry*) override {
    log.push_back("SetResources " + std::to_string(stageCode) + " " + std::to_string(first) + "-" +
                  std::to_string(last));
  }
  void HwlSetCountedObject(HwHandle, std::uint32_t stageCode, std::uint32_t count, std::uint32_t object) override {
    log.push_back("SetCountedObject " + std::to_string(stageCode) + " " + std::to_string(count) + " " +
                  std::to_string(object));
  }
  void HwlSetStream(HwHandle, std::uint32_t stream, const StreamEntry&) override {
    log.push_back("SetStream " + std::to_string(stream));
  }
  void HwlSetAllStreams(HwHandle, std::uint32_t count, const StreamEntry*) override {
    log.push_back("SetAllStreams " + std::to_string(count));
  }
  void HwlSetIndexedBufferRecord(HwHandle, std::uint32_t index, const std::uint32_t*, std::uint32_t mode) override {
    log.push_back("SetIndexedBufferRecord " + std::to_string(index) + " " + std::to_string(mode));
  }
  void HwlSetIndexedBuffer(HwHandle, std::uint32_t index, const SurfaceDescription*, std::uint64_t size,
                           std::uint64_t) override {
    log.push_back("SetIndexedBuffer " + std::to_string(index) + " " + std::to_string(size));
  }
  void HwlSetStageEnable(HwHandle, std::uint32_t word, std::uint32_t, std::uint32_t, std::uint32_t) override {
    log.push_back("SetStageEnable " + Hex(word));
  }
  void HwlSetProgramWord(HwHandle, std::uint32_t word) override { log.push_back("SetProgramWord " + Hex(word)); }
  void HwlSetStageEntry(HwHandle, std::uint32_t stageCode, std::uint32_t code, std::uint32_t value) override {
    log.push_back("SetStageEntry " + std::to_string(stageCode) + " " + std::to_string(code) + " " +
                  std::to_string(value));
  }
  void HwlCommit(HwHandle) override { log.push_back("Commit"); }
  void HwlStateReset(HwHandle) override { log.push_back("StateReset"); }
  void HwlInvalidate(HwHandle) override { log.push_back("Invalidate"); }
  void HwlSetDeviceState(HwHandle) override { log.push_back("SetDeviceState"); }

  // Upper-case digits without padding, so 31 becomes "0x1F". The longest result is 10 characters,
  // which fits the buffer with its terminator.
  static std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
  }

  std::vector<std::vector<std::uint32_t>> samplerBlocks;
  std::uint32_t nextShader = 100;  // 0: builds fail
  std::function<void(ShaderSlotRecord&)> fillSlots;

  // Shared by the four layer-object entries: "A" logs "CreateA" and the handle is the advanced
  // counter.
  std::uint32_t Created(const char* which) {
    log.push_back(std::string("Create") + which);
    return ++next;
  }
  std::uint32_t Count(const std::string& entry) const {
    std::uint32_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line, and the
    // comparison adds 1 or 0. The match is by prefix, so "SetLayer" would count both "SetLayers 1"
    // and "SetLayerViews 1".
    for (const std::string& line : log) n += line.rfind(entry, 0) == 0;
    return n;
  }

  std::vector<std::string> log;
  std::vector<const MemObject*> resident;
  const LayerRecord* lastLayers = nullptr;
  // Advanced before use, so the first handle is 101 and the four objects of a first layer get 101
  // to 104. Tests rely on these numbers.
  std::uint32_t next = 100;
};

// Stamps the layer and the view word into the record it describes.
class StampView : public AttachmentView {
 public:
  explicit StampView(std::uint32_t mark) : mark_(mark) {}
  // Leaves a trace in the record: `head[0]` tells which view was asked and `head[1]` for which
  // layer, so a test can spot a view described for the wrong layer.
  void Describe(std::uint32_t layer, std::uint32_t viewWord, ViewRecord* out) override {
    out->head[0] = mark_;
    out->head[1] = layer;
    out->value = viewWord;
  }

 private:
  std::uint32_t mark_;
};

// An attachment with a memory object of `layers` surface descriptions whose
// head word 0 is mark * 100 + layer.
class TestAttachment : public Attachment {
 public:
  // The texture view's mark is 1000 higher than the sampler view's, so the two cannot be mixed up
  // unnoticed: mark 3 stamps 3 and 1003.
  TestAttachment(std::uint32_t mark, std::uint32_t layers)
      : object_(kDefaultCreationDescriptor, layers), samplerView_(mark), textureView_(mark + 1000) {
    // `memory` and `views` point at members of this same object. It must outlive the framebuffer
    // that names it, and a copy would still point into the original.
    memory = &object_;
    layoutWord = mark;
    // The base surface is layer 0 and extra surface i is layer i + 1: mark 1 with three layers
    // gives the head words 100, 101 and 102.
    object_.BaseSurface().head[0] = mark * 100;
    for (std::uint32_t i = 0; i < object_.ExtraSurfaces().length; ++i)
      object_.ExtraSurfaces().items[i].head[0] = mark * 100 + i + 1;
    views[0] = &samplerView_;
    views[1] = &textureView_;
  }
  void Refresh() override { ++refreshes; }

  std::uint32_t refreshes = 0;

 private:
  ProxyMemObject object_;
  StampView samplerView_;
  StampView textureView_;
};

// Stands in for the device behind a DrawableSet. Log lines name drawables by `deviceHandle`, and
// the public switches decide whether a resolve clears its bits and whether a wait succeeds.
class RecordingDrawableDevice : public DrawableDevice {
 public:
  void ResolveDrawable(DrawableSet& set, std::uint32_t, std::uint32_t bit, Drawable& drawable) override {
    log.push_back("Resolve " + std::to_string(bit) + " " + std::to_string(drawable.deviceHandle));
    // Clears every bit that names the drawable, not just the one being served. This comes before
    // the hook so that bits raised by `onResolve` stay pending.
    if (clearBits) set.pendingMask &= ~bitsOf(set, drawable);
    if (onResolve) onResolve();
  }
  bool WaitFences(Drawable& drawable, const iol::FenceSet& fences, std::uint64_t* timeout) override {
    // Only the first stamp is logged, so sets that differ further on look alike. The timeout is
    // read but not reduced, as if the wait took no time.
    log.push_back("Wait " + std::to_string(drawable.deviceHandle) + " " + std::to_string(fences.stamps[0]) +
                  (*timeout == iol::kNoTimeout ? " unlimited" : " limited"));
    return waitSucceeds;
  }
  void Flush(Drawable& drawable) override { log.push_back("Flush " + std::to_string(drawable.deviceHandle)); }
  void CopyStateForward(Drawable& from, Drawable& to, std::uint32_t value) override {
    log.push_back("CopyForward " + std::to_string(from.deviceHandle) + " " + std::to_string(to.deviceHandle) + " " +
                  std::to_string(value));
  }
  void CopyStateBackward(Drawable& from, Drawable& to, std::uint32_t value) override {
    log.push_back("CopyBackward " + std::to_string(from.deviceHandle) + " " + std::to_string(to.deviceHandle) +
                  " " + std::to_string(value));
  }
  void Copy(std::uint32_t code, std::uint32_t first, std::uint32_t second) override {
    log.push_back("Copy " + std::to_string(code) + " " + std::to_string(first) + " " + std::to_string(second));
  }

  // Finds the bits by asking `ForMask` about each of the 32 single bits, so it follows the set's
  // own mapping. In the fixture the second drawable yields 1 | 2 = 3 and the primary 8 | 16 | 32 =
  // 56.
  static std::uint32_t bitsOf(const DrawableSet& set, const Drawable& drawable) {
    std::uint32_t bits = 0;
    for (std::uint32_t b = 0; b < 32; ++b)
      if (set.ForMask(1u << b) == &drawable) bits |= 1u << b;
    return bits;
  }

  std::vector<std::string> log;
  bool clearBits = true;
  bool waitSucceeds = true;
  std::function<void()> onResolve;
};

// Four drawables with device handles 1 to 4, all enabled.
struct DrawableFixture {
  // The set stores pointers to this object's own drawables and device, so a fixture must be used
  // in place and not copied. Handles are index + 1, which is why the primary at index 0 shows up
  // as 1 in the log.
  DrawableFixture() {
    for (std::uint32_t i = 0; i < kDrawableCount; ++i) {
      drawable[i].deviceHandle = i + 1;
      set.drawables[i] = &drawable[i];
    }
    set.device = &device;
    // 0x7f covers bits 1 to 64, the seven bits that map to a drawable.
    set.enabledMask = 0x7f;
  }
  RecordingDrawableDevice device;
  Drawable drawable[kDrawableCount];
  DrawableSet set;
};

// The braces zero the set first, so unused stamps read as 0. Zero stamps that are passed in still
// count: {4, 0} has a count of 2. The list must not be longer than the stamp array, since nothing
// here limits the index.
inline iol::FenceSet Fences(std::initializer_list<std::uint64_t> stamps) {
  iol::FenceSet f{};
  for (std::uint64_t s : stamps) f.stamps[f.count++] = s;
  return f;
}

}  // namespace orv::gsl::testing
