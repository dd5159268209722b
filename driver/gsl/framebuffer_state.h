// The driver's framebuffer object: its attachments and draw-buffer maps, the
// per-layer records built from them for every slice of the current target,
// their validation into the hardware layer, and the records' assignment and
// destruction.
#pragma once

#include <array>
#include <cstdint>

#include "driver/gsl/mem_object.h"
#include "driver/iol/records.h"

namespace orv::gsl {

struct DriverContext;
struct Drawable;

// 38 words: the view of one colour slot for one layer.
struct ViewRecord {
  ViewRecord() = default;
  ViewRecord(const ViewRecord&) = delete;
  ViewRecord& operator=(const ViewRecord&) = delete;

  void Clear();
  // False (arrays left empty) when storage cannot be had.
  bool Assign(const ViewRecord& source);

  std::uint32_t head[2] = {};
  std::uint32_t description[10] = {};
  std::uint32_t words[9] = {};
  iol::WordArray wordArray;
  iol::QuadArray quadArray;
  std::uint32_t word = 0;
  std::uint32_t value = 0;
  std::uint32_t tail[11] = {};
};

// A view object of an attachment (sampler or texture view).
class AttachmentView {
 public:
  virtual ~AttachmentView() = default;
  // Its operation 14: the view of one layer.
  virtual void Describe(std::uint32_t layer, std::uint32_t viewWord, ViewRecord* out) = 0;
};

// What the framebuffer reads of an attached object (or of the default
// drawable).
class Attachment {
 public:
  virtual ~Attachment() = default;
  // The stencil attachment refreshes itself before each validation.
  virtual void Refresh() {}

  MemObject* memory = nullptr;  // layer 0: base description; layer l: extra l - 1
  std::uint32_t sliceCount = 0;
  std::uint32_t kind = 0;        // 1 selects the device's first sample word
  std::uint32_t layoutWord = 0;
  std::uint32_t sampleWord = 0;  // samples; above 1 is multi-sample
  AttachmentView* views[2] = {}; // sampler view, texture view
  MemObject* residentBuffer = nullptr;
};

inline constexpr std::uint32_t kColourSlots = 8;
inline constexpr std::uint32_t kDepthEntry = 8;
inline constexpr std::uint32_t kStencilEntry = 9;
inline constexpr std::uint32_t kTargetEntry = 26;
inline constexpr std::uint32_t kParentTargetEntry = 29;
inline constexpr std::uint32_t kAttachmentEntries = 30;
inline constexpr std::uint32_t kFeedbackUnits = 32;
inline constexpr std::uint32_t kNoDrawIndex = 0xffffffffu;
inline constexpr std::uint32_t kClearedSlotFormat = 41;
inline constexpr std::uint32_t kNewLayerFormat = 57;

enum FramebufferFlag : std::uint32_t {
  kRebuildColour = 0x01,
  kRebuildExtra = 0x10,  // also adds the extra-attachment mask
  kSecondTable = 0x80,
};

// The layer's first surface description with its own words.
struct LayerHeader {
  SurfaceDescription surface;
  std::uint32_t word44 = 0;  // 1 once the layer has its hardware objects
  std::uint8_t block16[16] = {};
  std::uint8_t block24[24] = {};
  std::uint8_t block152[152] = {};
  ViewRecord view;
};

// One layer's depth or stencil part.
struct LayerDepthPart {
  SurfaceDescription surface;
  std::uint32_t layoutWord = 0;
  std::uint32_t sampleWord = 0;
};

struct LayerRecord {
  LayerRecord() = default;
  LayerRecord(const LayerRecord&) = delete;
  LayerRecord& operator=(const LayerRecord&) = delete;

  void Init();
  // False when storage cannot be had.
  bool Assign(const LayerRecord& source);
  // Slot s emptied: format 41, views and slot words zero.
  void ClearSlot(std::uint32_t s);

  LayerHeader header;
  SurfaceDescription colour[kColourSlots];
  ViewRecord samplerViews[kColourSlots];
  ViewRecord textureViews[kColourSlots];
  std::uint32_t colourCount = 0;
  std::uint32_t writeMask = 0;  // four bits per slot
  std::uint32_t sampleWords[2] = {};
  std::uint32_t multiSample = 0;
  std::uint32_t slotLayout[kColourSlots] = {};
  std::uint32_t slotSample[kColourSlots] = {};
  std::uint32_t depthWord = 0;
  LayerDepthPart depth;
  LayerDepthPart stencil;
  std::uint32_t tail[124] = {};  // LayerTail
};

// Three attachments per entry.
struct AttachmentEntry {
  Attachment* words[3] = {};
};

struct FramebufferParent {
  std::uint32_t flagWord = 0;   // set: entry 29 is the current target
  std::uint32_t layerWord = 0;
};

struct FramebufferObject {
  FramebufferObject();
  ~FramebufferObject();
  FramebufferObject(const FramebufferObject&) = delete;
  FramebufferObject& operator=(const FramebufferObject&) = delete;

  // The attachment a code names; null for none.
  Attachment* AttachmentForCode(std::uint32_t code) const;
  // The colour entry at the draw index, entry 29 (parent flag), entry 26,
  // the default drawable: the first that exists.
  Attachment* CurrentTarget() const;

  // ---- FramebufferState ----
  // Exactly n layer records; 0 destroys the array. False (array kept) when
  // the records cannot be had.
  bool ResizeLayers(std::uint32_t n);
  void UpdateLayerCount(DriverContext& context);
  void BuildLayers(DriverContext& context);
  void Validate(DriverContext& context);

  AttachmentEntry entries[kAttachmentEntries];
  // Attachment numbers, one-based (0: none), for codes 0-7, 10-17, 20-27.
  std::array<std::uint32_t, kColourSlots> drawMaps[3] = {};
  std::uint32_t drawIndex = kNoDrawIndex;
  Attachment* defaultDrawable = nullptr;
  const FramebufferParent* parent = nullptr;
  // Colour slot of the n-th attachment a layer receives.
  std::array<std::uint32_t, kColourSlots> slotRemap = {0, 1, 2, 3, 4, 5, 6, 7};

  LayerRecord* layers = nullptr;
  std::uint32_t builtLayers = 0;  // records in layers
  std::uint32_t layerCount = 0;
  iol::Elem5Array layerEntries;
  std::uint32_t flags = 0;
  std::uint32_t extraMask = 0;  // bit u: feedback unit u; bit 0 also restarts the count
  const Drawable* seenDrawables[2] = {};
  std::array<Attachment*, kFeedbackUnits> feedback{};

 private:
  void AddAttachment(LayerRecord& layer, std::uint32_t l, const Attachment& attachment);
};

enum LayerEntryWord : std::uint32_t {
  kLayerObjectB = 0,
  kLayerObjectA = 1,
  kLayerObjectC = 2,
  kLayerObjectD = 3,
};

// The fragment program words the framebuffer step reads.
struct FragmentProgramWords {
  std::uint32_t layerWord = 0;
  std::uint32_t flags = 0;  // bit 2: the third flag
};

inline constexpr std::uint32_t kFragmentThirdFlag = 0x4;
inline constexpr std::uint32_t kDirtyBMiscState = 0x8;

// The validator's framebuffer step.
void ValidateFramebuffer(DriverContext& context, bool flag);

}  // namespace orv::gsl
