// Doubles for the framebuffer tests: a hardware layer that logs every entry
// with its arguments, attachments over proxy memory objects, view objects
// that stamp the layer they describe, and a drawable device that logs its
// entries.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/gsl/driver_context.h"

namespace orv::gsl::testing {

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
    lastLayers = layers;
    log.push_back("SetFramebuffer " + std::to_string(count) + " " + std::to_string(inverted));
  }
  void HwlMakeResident(HwHandle, const MemObject* buffer) override {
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

  std::uint32_t Created(const char* which) {
    log.push_back(std::string("Create") + which);
    return ++next;
  }
  std::uint32_t Count(const std::string& entry) const {
    std::uint32_t n = 0;
    for (const std::string& line : log) n += line.rfind(entry, 0) == 0;
    return n;
  }

  std::vector<std::string> log;
  std::vector<const MemObject*> resident;
  const LayerRecord* lastLayers = nullptr;
  std::uint32_t next = 100;
};

// Stamps the layer and the view word into the record it describes.
class StampView : public AttachmentView {
 public:
  explicit StampView(std::uint32_t mark) : mark_(mark) {}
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
  TestAttachment(std::uint32_t mark, std::uint32_t layers)
      : object_(kDefaultCreationDescriptor, layers), samplerView_(mark), textureView_(mark + 1000) {
    memory = &object_;
    layoutWord = mark;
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

class RecordingDrawableDevice : public DrawableDevice {
 public:
  void ResolveDrawable(DrawableSet& set, std::uint32_t, std::uint32_t bit, Drawable& drawable) override {
    log.push_back("Resolve " + std::to_string(bit) + " " + std::to_string(drawable.deviceHandle));
    if (clearBits) set.pendingMask &= ~bitsOf(set, drawable);
    if (onResolve) onResolve();
  }
  bool WaitFences(Drawable& drawable, const iol::FenceSet& fences, std::uint64_t* timeout) override {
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
  DrawableFixture() {
    for (std::uint32_t i = 0; i < kDrawableCount; ++i) {
      drawable[i].deviceHandle = i + 1;
      set.drawables[i] = &drawable[i];
    }
    set.device = &device;
    set.enabledMask = 0x7f;
  }
  RecordingDrawableDevice device;
  Drawable drawable[kDrawableCount];
  DrawableSet set;
};

inline iol::FenceSet Fences(std::initializer_list<std::uint64_t> stamps) {
  iol::FenceSet f{};
  for (std::uint64_t s : stamps) f.stamps[f.count++] = s;
  return f;
}

}  // namespace orv::gsl::testing
