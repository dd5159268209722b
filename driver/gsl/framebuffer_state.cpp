/*
 * Keeps one record per framebuffer layer and sends the records to the hardware layer.
 * ValidateFramebuffer turns a change in the fragment program into a rebuild flag and calls
 * Validate, which sizes the layers from the current target, rebuilds them if a flag is set, and
 * sends them. The flags member carries requests from whoever changes the framebuffer to
 * BuildLayers and is cleared after each build. builtLayers counts the records that exist and
 * layerCount those in use, which must not exceed it.
 */
#include "driver/gsl/framebuffer_state.h"

#include <cstring>
#include <new>

#include "driver/gsl/driver_context.h"

namespace orv::gsl {

// ---- Records ----

void ViewRecord::Clear() {
  std::memset(head, 0, sizeof head);
  std::memset(description, 0, sizeof description);
  std::memset(words, 0, sizeof words);
  wordArray.Free();
  quadArray.Free();
  word = 0;
  value = 0;
  std::memset(tail, 0, sizeof tail);
}

// Plain words are copied first because only the two arrays can run out of memory. On failure both
// arrays are freed, so the record keeps the source's words but no arrays, and the caller learns of
// it through false.
bool ViewRecord::Assign(const ViewRecord& source) {
  if (this == &source) return true;
  std::memcpy(head, source.head, sizeof head);
  std::memcpy(description, source.description, sizeof description);
  std::memcpy(words, source.words, sizeof words);
  word = source.word;
  value = source.value;
  std::memcpy(tail, source.tail, sizeof tail);
  try {
    wordArray = source.wordArray;
    quadArray = source.quadArray;
  } catch (const std::bad_alloc&) {
    wordArray.Free();
    quadArray.Free();
    return false;
  }
  return true;
}

// ResizeLayers runs this on each record straight after allocation, so layers with no older record
// to copy start out zeroed and without views.
void LayerRecord::Init() {
  header.surface.Init(0);
  header.word44 = 0;
  std::memset(header.block16, 0, sizeof header.block16);
  std::memset(header.block24, 0, sizeof header.block24);
  std::memset(header.block152, 0, sizeof header.block152);
  header.view.Clear();
  for (std::uint32_t s = 0; s < kColourSlots; ++s) {
    colour[s].Init(0);
    samplerViews[s].Clear();
    textureViews[s].Clear();
  }
  colourCount = 0;
  writeMask = 0;
  sampleWords[0] = sampleWords[1] = 0;
  multiSample = 0;
  std::memset(slotLayout, 0, sizeof slotLayout);
  std::memset(slotSample, 0, sizeof slotSample);
  depthWord = 0;
  for (LayerDepthPart* part : {&depth, &stencil}) {
    part->surface.Init(0);
    part->layoutWord = 0;
    part->sampleWord = 0;
  }
  std::memset(tail, 0, sizeof tail);
}

bool LayerRecord::Assign(const LayerRecord& source) {
  if (this == &source) return true;
  // Uses &= and not &&, so a view that fails does not stop the remaining views and words from
  // being copied; false means at least one view lost its arrays.
  bool whole = true;
  header.surface.Assign(source.header.surface);
  header.word44 = source.header.word44;
  std::memcpy(header.block16, source.header.block16, sizeof header.block16);
  std::memcpy(header.block24, source.header.block24, sizeof header.block24);
  std::memcpy(header.block152, source.header.block152, sizeof header.block152);
  whole &= header.view.Assign(source.header.view);
  for (std::uint32_t s = 0; s < kColourSlots; ++s) colour[s].Assign(source.colour[s]);
  for (std::uint32_t s = 0; s < kColourSlots; ++s) {
    whole &= samplerViews[s].Assign(source.samplerViews[s]);
    whole &= textureViews[s].Assign(source.textureViews[s]);
  }
  colourCount = source.colourCount;
  writeMask = source.writeMask;
  std::memcpy(sampleWords, source.sampleWords, sizeof sampleWords);
  multiSample = source.multiSample;
  std::memcpy(slotLayout, source.slotLayout, sizeof slotLayout);
  std::memcpy(slotSample, source.slotSample, sizeof slotSample);
  depthWord = source.depthWord;
  depth.surface.Assign(source.depth.surface);
  depth.layoutWord = source.depth.layoutWord;
  depth.sampleWord = source.depth.sampleWord;
  stencil.surface.Assign(source.stencil.surface);
  stencil.layoutWord = source.stencil.layoutWord;
  stencil.sampleWord = source.stencil.sampleWord;
  std::memcpy(tail, source.tail, sizeof tail);
  return whole;
}

// Leaves writeMask and colourCount alone; those belong to the caller.
void LayerRecord::ClearSlot(std::uint32_t s) {
  colour[s].Init(kClearedSlotFormat);
  samplerViews[s].Clear();
  textureViews[s].Clear();
  slotLayout[s] = 0;
  slotSample[s] = 0;
}

// ---- Attachment lookup ----

namespace {

enum CodeSource : std::uint8_t { kFromMap, kFromEntry };

// Codes first..last name either the entry a draw-buffer map holds or a fixed
// entry; word picks one of the entry's three attachments.
struct CodeRow {
  std::uint32_t first;
  std::uint32_t last;
  CodeSource source;
  std::uint32_t which;  // map or entry
  std::uint32_t word;
};
// The ranges do not overlap, so row order does not matter. Code 12 falls in 10..17 and reads
// drawMaps[1][2]; if that holds 3, the result is entries[2].words[0]. Codes above 29 match no row
// and give null.
constexpr CodeRow kCodeRows[] = {
    {0, 7, kFromMap, 0, 0},
    {8, 8, kFromEntry, kDepthEntry, 0},
    {9, 9, kFromEntry, kStencilEntry, 0},
    {10, 17, kFromMap, 1, 0},
    {18, 18, kFromEntry, kDepthEntry, 1},
    {19, 19, kFromEntry, kStencilEntry, 0},
    {20, 27, kFromMap, 2, 1},
    {28, 28, kFromEntry, kStencilEntry, 1},
    {29, 29, kFromEntry, kStencilEntry, 2},
};

// Layers past a gibibyte of records are refused like a failed allocation.
constexpr std::uint64_t kMaxLayerBytes = std::uint64_t{1} << 30;

// Layer 0 is the base surface and layer n is extra item n - 1, so layer 3 needs at least three
// extra surfaces. Null means the attachment has nothing for that layer, which callers use as their
// presence test.
const SurfaceDescription* SurfaceForLayer(const Attachment* attachment, std::uint32_t layer) {
  if (attachment == nullptr || attachment->memory == nullptr) return nullptr;
  if (layer == 0) return &attachment->memory->BaseSurface();
  const SurfaceArray& extra = attachment->memory->ExtraSurfaces();
  return layer - 1 < extra.length ? &extra.items[layer - 1] : nullptr;
}

// The word a view object takes for the layer's view.
std::uint32_t ViewWordOf(const SurfaceDescription& surface) { return surface.word43; }

std::uint32_t DeviceSampleIsOne(const DriverContext& context, const Attachment* target) {
  if (context.device == nullptr) return 0;
  // A missing target is treated like one whose kind is not 1 and reads the second word.
  const std::uint32_t word = context.device->sampleWords[target != nullptr && target->kind == 1 ? 0 : 1];
  return word == 1 ? 1 : 0;
}

void FillDepthPart(LayerDepthPart& part, const Attachment* attachment, std::uint32_t layer) {
  const SurfaceDescription* surface = SurfaceForLayer(attachment, layer);
  if (surface == nullptr) {
    // Resetting the whole part keeps a surface from an earlier build out of a layer that no longer
    // has one.
    part.surface.Init(kClearedSlotFormat);
    part.layoutWord = 0;
    part.sampleWord = 0;
    return;
  }
  part.surface.Assign(*surface);
  part.layoutWord = attachment->layoutWord;
  part.sampleWord = attachment->sampleWord;
}

}  // namespace

FramebufferObject::FramebufferObject() = default;

FramebufferObject::~FramebufferObject() { ResizeLayers(0); }

Attachment* FramebufferObject::AttachmentForCode(std::uint32_t code) const {
  for (const CodeRow& row : kCodeRows) {
    if (code < row.first || code > row.last) continue;
    std::uint32_t entry = row.which;
    if (row.source == kFromMap) {
      // Numbers are one-based: 0 names no attachment.
      const std::uint32_t number = drawMaps[row.which][code - row.first];
      if (number == 0 || number > kAttachmentEntries) return nullptr;
      entry = number - 1;
    }
    return entries[entry].words[row.word];
  }
  return nullptr;
}

// The first attachment found wins: the draw entry, then the parent's target entry if the parent's
// flagWord is set, then the general target entry, then the default drawable. The result can still
// be null.
Attachment* FramebufferObject::CurrentTarget() const {
  if (drawIndex < kColourSlots && entries[drawIndex].words[0] != nullptr) return entries[drawIndex].words[0];
  if (parent != nullptr && parent->flagWord != 0 && entries[kParentTargetEntry].words[0] != nullptr)
    return entries[kParentTargetEntry].words[0];
  if (entries[kTargetEntry].words[0] != nullptr) return entries[kTargetEntry].words[0];
  return defaultDrawable;
}

// ---- Layers ----

bool FramebufferObject::ResizeLayers(std::uint32_t n) {
  if (n == builtLayers) return true;
  if (n == 0) {
    delete[] layers;
    layers = nullptr;
    builtLayers = 0;
    layerCount = 0;
    return true;
  }
  // The product is taken in 64 bits, so a huge n is refused here instead of wrapping to a small
  // size.
  if (std::uint64_t{n} * sizeof(LayerRecord) > kMaxLayerBytes) return false;
  LayerRecord* fresh = new (std::nothrow) LayerRecord[n];
  if (fresh == nullptr) return false;
  for (std::uint32_t i = 0; i < n; ++i) fresh[i].Init();
  const std::uint32_t keep = n < builtLayers ? n : builtLayers;
  for (std::uint32_t i = 0; i < keep; ++i) {
    // The old records are released only after every kept one has been copied. A failure here drops
    // the new array and leaves layers, builtLayers and layerCount unchanged.
    if (!fresh[i].Assign(layers[i])) {
      delete[] fresh;
      return false;
    }
  }
  delete[] layers;
  layers = fresh;
  builtLayers = n;
  // Layers past the records are never built or sent.
  if (layerCount > n) layerCount = n;
  return true;
}

void FramebufferObject::UpdateLayerCount(DriverContext& context) {
  const Attachment* target = CurrentTarget();
  // A slice count of all ones would wrap to no layers at all.
  const std::uint64_t wanted = std::uint64_t{target != nullptr ? target->sliceCount : 0} + 1;
  // Shrinking only lowers layerCount. With six layers built and two wanted, the other four keep
  // their records and hardware objects, and a later return to six creates nothing.
  if (wanted <= builtLayers) {
    layerCount = static_cast<std::uint32_t>(wanted);
    return;
  }
  // A slice count of all ones gives 2^32 layers, which stops here, before the cast to 32 bits
  // would turn it into 0. The previous layerCount stays in use.
  if (wanted * sizeof(LayerRecord) > kMaxLayerBytes) return;
  const std::uint32_t n = static_cast<std::uint32_t>(wanted);
  const std::uint32_t old = builtLayers;
  // Entries first: more entries than records is harmless, fewer is not.
  if (!iol::ResizeElem5Array(layerEntries, n)) return;
  if (!ResizeLayers(n)) return;
  layerCount = n;
  // Only layers from the old count up get hardware objects; lower ones keep theirs, since creating
  // them again would lose the handles stored in the entries.
  for (std::uint32_t l = old; l < n; ++l) {
    WordRecord<5>& entry = layerEntries[l];
    entry[kLayerObjectA] = context.hwl->HwlCreateLayerObjectA(context.hw);
    entry[kLayerObjectB] = context.hwl->HwlCreateLayerObjectB(context.hw);
    entry[kLayerObjectC] = context.hwl->HwlCreateLayerObjectC(context.hw);
    entry[kLayerObjectD] = context.hwl->HwlCreateLayerObjectD(context.hw);
    entry[4] = 0;
    LayerRecord& layer = layers[l];
    layer.header.word44 = 1;
    for (ViewRecord& view : layer.samplerViews) view.head[0] = 0;
    layer.header.surface.format = kNewLayerFormat;
  }
}

// Requires that the attachment has a surface for layer l, because the result of SurfaceForLayer is
// dereferenced unchecked; both loops in BuildLayers test this first. colourCount picks the remap
// entry, and the remap picks the slot.
void FramebufferObject::AddAttachment(LayerRecord& layer, std::uint32_t l, const Attachment& attachment) {
  if (layer.colourCount >= kColourSlots) return;
  const std::uint32_t slot = slotRemap[layer.colourCount];
  // A remap past the eight slots names no slot: the attachment is skipped.
  if (slot >= kColourSlots) return;
  const SurfaceDescription& surface = *SurfaceForLayer(&attachment, l);
  layer.colour[slot].Assign(surface);
  layer.slotLayout[slot] = attachment.layoutWord;
  layer.slotSample[slot] = attachment.sampleWord;
  // Four mask bits belong to each slot: slot 2 sets 0xF00.
  layer.writeMask |= 0xFu << (4 * slot);
  ViewRecord* views[2] = {&layer.samplerViews[slot], &layer.textureViews[slot]};
  for (std::uint32_t v = 0; v < 2; ++v) {
    // Cleared first so that an attachment without this view does not inherit the slot's previous
    // one.
    views[v]->Clear();
    if (attachment.views[v] != nullptr) attachment.views[v]->Describe(l, ViewWordOf(surface), views[v]);
  }
  if (attachment.sampleWord > 1) layer.multiSample = 1;
  ++layer.colourCount;
}

void FramebufferObject::BuildLayers(DriverContext& context) {
  const std::uint32_t deviceSample = DeviceSampleIsOne(context, CurrentTarget());
  for (std::uint32_t l = 0; l < layerCount; ++l) {
    LayerRecord& layer = layers[l];
    // AddAttachment continues from colourCount, so a colour rebuild has to begin at zero or its
    // attachments would land behind those of the last build.
    if ((flags & (kRebuildColour | kRebuildExtra)) != 0) {
      layer.colourCount = 0;
      layer.writeMask = 0;
      layer.sampleWords[0] = parent != nullptr && parent->layerWord == 1 ? 1 : 0;
      layer.sampleWords[1] = deviceSample;
    }
    for (std::uint32_t s = 0; s < kColourSlots; ++s) {
      if (drawMaps[0][s] == 0) continue;
      const Attachment* attachment = AttachmentForCode(s);
      // A zero map entry is merely skipped, but a mapped one with no surface for this layer ends
      // the colour attachments: slots from colourCount up are cleared and later entries are not
      // tried.
      if (SurfaceForLayer(attachment, l) == nullptr) {
        for (std::uint32_t r = layer.colourCount; r < kColourSlots; ++r) layer.ClearSlot(r);
        break;
      }
      AddAttachment(layer, l, *attachment);
    }
    if ((flags & kRebuildExtra) != 0) {
      // Bit 0 makes the feedback attachments replace the colour ones by restarting the count.
      // Without it they follow on: after two colour attachments, extraMask 6 sends units 1 and 2
      // through slotRemap[2] and slotRemap[3], if both have a surface.
      if ((extraMask & 1) != 0) {
        layer.colourCount = 0;
        layer.writeMask = 0;
      }
      for (std::uint32_t u = 0; u < kFeedbackUnits; ++u)
        if ((extraMask >> u & 1) != 0 && SurfaceForLayer(feedback[u], l) != nullptr)
          AddAttachment(layer, l, *feedback[u]);
    }
    const Attachment* depthAttachment = entries[kDepthEntry].words[0];
    FillDepthPart(layer.depth, depthAttachment, l);
    FillDepthPart(layer.stencil, entries[kStencilEntry].words[0], l);
    // Depends on the depth attachment alone; a layer with only a stencil surface gets 0.
    layer.depthWord = SurfaceForLayer(depthAttachment, l) != nullptr ? 1 : 0;
  }
}

void FramebufferObject::Validate(DriverContext& context) {
  if (context.device != nullptr) {
    seenDrawables[0] = context.device->primary;
    seenDrawables[1] = context.device->second;
  }
  // Has to precede BuildLayers, which indexes the records up to layerCount. The stencil refresh
  // also comes first, since the build copies that attachment's surface and words.
  UpdateLayerCount(context);
  if (Attachment* stencil = entries[kStencilEntry].words[0]) stencil->Refresh();
  bool secondTable = false;
  if (flags != 0) {
    BuildLayers(context);
    // Read before flags is cleared, because the views are sent only after the build.
    secondTable = (flags & kSecondTable) != 0;
    flags = 0;
  }
  // Sent on every call, even when no flag asked for a rebuild; the records of the last build are
  // then sent again.
  context.hwl->HwlSetLayers(context.hw, layerCount, layerEntries.Data());
  if (secondTable) context.hwl->HwlSetLayerViews(context.hw, layerCount, layerEntries.Data());
  context.hwl->HwlSetFramebuffer(context.hw, layerCount, layers, DeviceSampleIsOne(context, CurrentTarget()));
}

void ValidateFramebuffer(DriverContext& context, bool flag) {
  FramebufferObject& framebuffer = *context.framebuffer;
  if (const FragmentProgramWords* program = context.fragmentProgram) {
    if (!flag && program->layerWord != 0) context.dirtyB |= kDirtyBMiscState;
    // Only this one flag is compared and stored, so other differences in the program's flags
    // neither trigger a rebuild nor get lost. The rebuild flag must be set before Validate, which
    // consumes it.
    const std::uint32_t third = program->flags & kFragmentThirdFlag;
    if (third != (context.fragmentFlags & kFragmentThirdFlag)) {
      context.fragmentFlags = (context.fragmentFlags & ~kFragmentThirdFlag) | third;
      framebuffer.flags |= kRebuildColour;
    }
  }
  framebuffer.Validate(context);
  if (context.device == nullptr || context.device->config.bufferTextureSwitch == 0) return;
  for (std::uint32_t s = 0; s < kColourSlots; ++s) {
    const Attachment* attachment = framebuffer.entries[s].words[0];
    if (attachment != nullptr && attachment->residentBuffer != nullptr)
      context.hwl->HwlMakeResident(context.hw, attachment->residentBuffer);
  }
}

}  // namespace orv::gsl
