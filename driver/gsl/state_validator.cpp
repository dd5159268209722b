/*
 * Turns the validator's three dirty words and its per-stage pending masks into hardware-layer
 * calls. RunPass computes and sends the flushes while the words are still in the validator, then
 * moves them into a local Pass and clears the originals. Group steps take their bits from that
 * copy, so an early step can raise work for a later one, as binding a program does for its
 * textures and constants. The full and basic entries share this pass, and the basic one treats
 * geometry, hull and domain as disabled. The context needs a validator with a render state before
 * either entry is called.
 */
#include "driver/gsl/state_validator.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "driver/gsl/driver_context.h"

namespace orv::gsl {
namespace {

// Per stage index: the hardware texture stage code.
constexpr std::uint32_t kTextureStageCode[kStageCount] = {0, 1, 0, 6, 2, 4, 5, 3};
constexpr std::uint32_t kTessellatedVertexTextureCode = 6;
// Shadow stage codes, also the code the other per-stage entries take.
constexpr std::uint32_t kShadowStageCode[kStageCount] = {5, 1, 7, 1, 4, 2, 3, 6};

// Entry n belongs to bit n of the first dirty word. Bits 0 and 2 together give 0x1000 | 0x291F =
// 0x391F.
constexpr std::uint32_t kFlushMaskOfBit[5] = {0x1000, 0xD60, 0x291F, 0x4000, 0x20000};
constexpr std::uint32_t kFetchFlush = 0x1000;
// These bits are served by resolving the drawables and are removed before the cache flush call. No
// table entry holds 0x8000, so it can only arrive through pendingFlush.
constexpr std::uint32_t kResolveFlushBits = 0x8000 | 0x20000;

constexpr std::uint32_t kBorderModePalette = 3;
constexpr std::uint32_t kBufferTextureKind = 1;
constexpr std::uint32_t kIdentitySwizzle = 0x03020100;
// Bits 16 to 19 of the 20-bit mask name units past the 16-entry tables.
constexpr std::uint32_t kConstantMaskBits = 0xFFFFF;

enum DirtyWord : std::uint8_t { kWordA, kWordB, kWordC };
struct DirtyBit {
  DirtyWord word;
  std::uint32_t bit;
};

// The dirty bits of one stage's groups, in the pass's stage order.
struct StageRow {
  Stage stage;
  DirtyBit program;
  DirtyBit textures;
  DirtyBit feedback;
  DirtyBit resources;
  DirtyBit constants;
  DirtyBit counted;
  DirtyBit extraConstants;
  ConstantEntry constantEntry;
  bool basic;  // also in ValidateBasic
};
constexpr StageRow kStageRows[] = {
    {kStageVertex,
     {kWordA, 0x20},
     {kWordA, 0x800},
     {kWordB, 0x40000},
     {kWordA, 0x80000},
     {kWordA, 0x800000},
     {kWordB, 0x800},
     {kWordB, 0x8000000},
     kConstantsVertex,
     true},
    {kStageGeometry,
     {kWordA, 0x100},
     {kWordA, 0x4000},
     {kWordB, 0x100000},
     {kWordC, 0x4},
     {kWordA, 0x4000000},
     {kWordB, 0x1000},
     {kWordB, 0x10000000},
     kConstantsGeometry,
     false},
    {kStageHull,
     {kWordA, 0x200},
     {kWordA, 0x8000},
     {kWordB, 0x200000},
     {kWordC, 0x8},
     {kWordA, 0x8000000},
     {kWordB, 0x2000},
     {kWordB, 0x20000000},
     kConstantsHull,
     false},
    {kStageDomain,
     {kWordA, 0x400},
     {kWordA, 0x10000},
     {kWordB, 0x400000},
     {kWordC, 0x10},
     {kWordA, 0x10000000},
     {kWordB, 0x4000},
     {kWordB, 0x40000000},
     kConstantsDomain,
     false},
    {kStageFragment,
     {kWordA, 0x40},
     {kWordA, 0x1000},
     {kWordB, 0x80000},
     {kWordA, 0x200000},
     {kWordA, 0x1000000},
     {kWordB, 0x400},
     {kWordB, 0x4000000},
     kConstantsFragment,
     true},
};
// The index depends on the fragment row staying fifth in kStageRows.
constexpr const StageRow& kFragmentRow = kStageRows[4];

// The pass's working copy of the dirty words.
struct Pass {
  DriverContext& context;
  StateValidator& v;
  const RenderState& state;
  std::uint32_t words[3];
  std::uint32_t primitive;
  bool full;
  bool enabled[kStageCount];

  bool Test(DirtyBit d) const { return (words[d.word] & d.bit) != 0; }
  // Reads and clears in one step, so a group runs once per raise. The bit is gone even if the
  // caller then decides to do nothing.
  bool Take(DirtyBit d) {
    const bool set = Test(d);
    words[d.word] &= ~d.bit;
    return set;
  }
  void Raise(DirtyBit d) { words[d.word] |= d.bit; }
  bool TakeA(std::uint32_t bit) { return Take({kWordA, bit}); }
  bool TakeB(std::uint32_t bit) { return Take({kWordB, bit}); }
  bool TakeC(std::uint32_t bit) { return Take({kWordC, bit}); }
  HwlTable& hwl() { return *context.hwl; }
  HwHandle hw() const { return context.hw; }
  // Both stages are required here, while IndexedMode accepts either one.
  bool Tessellated() const { return enabled[kStageHull] && enabled[kStageDomain]; }
};

void ResolveForFlush(DriverContext& context) {
  if (context.drawables == nullptr || context.device == nullptr || context.device->primary == nullptr ||
      context.device->second == nullptr) {
    return;
  }
  ResolveDrawables(*context.drawables, *context.device->primary, *context.device->second, kResolveDefault, false);
}

// ---- per-group updates ----

void BuildSamplerEntry(Pass& p, Stage stage, std::uint32_t unit, std::uint32_t stageCode) {
  // The caller has already checked that this unit holds a texture. The sampler object may be null,
  // and then the texture's own bias, border mode and border colour are used.
  TextureObject& texture = *p.state.textures[stage][unit];
  const SamplerObject* sampler = p.state.samplers[stage][unit];
  SamplerEntry& entry = p.v.samplers[stage][unit];
  entry.hwSampler = texture.sampler.Update(p.context, sampler != nullptr ? &sampler->block : nullptr);
  entry.sampler = &texture.sampler;
  // The unit's bias is added to the bias of the sampler or texture: 0.5 on the unit and -1 on the
  // sampler give -0.5.
  entry.lodBias = p.state.lodBias[stage][unit] + (sampler != nullptr ? sampler->lodBias : texture.lodBias);
  entry.borderMode = sampler != nullptr ? sampler->borderMode : texture.borderMode;
  entry.swizzle = !p.state.swizzleOverride && texture.cubeOrArray ? kIdentitySwizzle : texture.swizzle;
  const DeviceConfig* config = p.context.device != nullptr ? &p.context.device->config : nullptr;
  // The colour enters the palette, and its index is sent, only when the device switch is on and
  // the border mode is 3.
  if (config != nullptr && config->paletteSwitch != 0 && entry.borderMode == kBorderModePalette) {
    const float* colour = sampler != nullptr ? sampler->borderColour : texture.borderColour;
    const std::uint32_t index = p.context.palette.Add(p.context, colour[0], colour[1], colour[2], colour[3]);
    p.hwl().HwlSetBorderIndex(p.hw(), stageCode, unit, index);
  }
  if (config != nullptr && config->bufferTextureSwitch != 0 && texture.kind == kBufferTextureKind &&
      texture.buffer != nullptr) {
    p.hwl().HwlMakeResident(p.hw(), texture.buffer);
  }
}

void UpdateTextures(Pass& p, Stage stage) {
  const ProgramObject* program = p.state.programs[stage];
  // Only units that are both pending and used by the program are rebuilt. The whole pending mask
  // is cleared all the same, and CompareShadows adds a program's full mask again when it is bound.
  const std::uint32_t mask = p.v.pendingTextures[stage] & (program != nullptr ? program->usage.textureMask : 0);
  p.v.pendingTextures[stage] = 0;
  if (program == nullptr) return;
  std::uint32_t stageCode = kTextureStageCode[stage];
  if (stage == kStageVertex && p.Tessellated()) stageCode = kTessellatedVertexTextureCode;
  std::uint32_t changed = 0;
  std::uint32_t bound = 0;
  // The loop ends early once textureCount units have been built. Units skipped for a null texture
  // do not count towards that limit.
  for (std::uint32_t unit = 0; unit < kTextureUnits && bound < program->usage.textureCount; ++unit) {
    if ((mask & (1u << unit)) == 0 || p.state.textures[stage][unit] == nullptr) continue;
    BuildSamplerEntry(p, stage, unit, stageCode);
    changed |= 1u << unit;
    ++bound;
  }
  if (changed != 0) p.hwl().HwlSetTextures(p.hw(), stageCode, changed, p.v.samplers[stage]);
}

void UpdateConstantBuffers(Pass& p, const StageRow& row) {
  const Stage stage = row.stage;
  const ProgramObject* program = p.state.programs[stage];
  // A missing program gives an empty mask, so the pending bits are dropped and nothing is sent.
  std::uint32_t mask =
      p.v.pendingConstants[stage] & (program != nullptr ? program->usage.constantMask : 0) & kConstantMaskBits;
  p.v.pendingConstants[stage] = 0;
  // Units 16 to 19 have no table entry: left unbound.
  mask &= (1u << kConstantBufferUnits) - 1;
  std::uint32_t used = 0;
  for (std::uint32_t unit = 0; unit < kConstantBufferUnits; ++unit) {
    if ((mask & (1u << unit)) == 0) continue;
    const ConstantBufferObject* buffer = p.state.constantBuffers[stage][unit];
    if (buffer == nullptr) continue;
    p.v.constantHandles[stage][unit] = buffer->handle;
    // The mask names just the units with a buffer, so the hardware layer can tell which handles in
    // the full table belong to this call.
    used |= 1u << unit;
  }
  if (used == 0) return;
  ConstantEntry entry = row.constantEntry;
  // Vertex constants go to a separate entry while hull and domain are both enabled, in the same
  // way as the vertex texture code changes.
  if (stage == kStageVertex && p.Tessellated()) entry = kConstantsVertexTessellated;
  p.hwl().HwlSetConstantBuffers(p.hw(), entry, used, p.v.constantHandles[stage]);
}

void UpdateResources(Pass& p, Stage stage) {
  const ProgramObject* program = p.state.programs[stage];
  if (program == nullptr) return;
  // A count past the 160 resources is bounded by them.
  std::uint32_t words = kResourceWords;
  if (program->usage.resourceCountBounds != 0) {
    // Rounds up to whole bitmap words: 40 resources need (40 + 31) / 32 = 2 words. Pending words
    // past that number are not touched and stay pending.
    words = (std::min(program->usage.resourceCount, kResourceUnits) + 31) / 32;
  }
  std::uint32_t first = kResourceUnits;
  std::uint32_t last = 0;
  for (std::uint32_t w = 0; w < words; ++w) {
    std::uint32_t bits = program->usage.resourceBitmap[w] & p.v.pendingResources[stage][w];
    p.v.pendingResources[stage][w] = 0;
    // Each turn clears the lowest set bit, so the units come in rising order. Bit 3 of word 1 is
    // unit 35.
    for (; bits != 0; bits &= bits - 1) {
      const std::uint32_t unit = w * 32 + static_cast<std::uint32_t>(std::countr_zero(bits));
      const ResourceObject* resource = p.state.resources[stage][unit];
      // A null resource writes an empty entry and still widens the range, so removing a resource
      // reaches the hardware layer too.
      p.v.resources[stage][unit] =
          resource != nullptr ? ResourceEntry{resource->flag, resource->memory} : ResourceEntry{};
      first = std::min(first, unit);
      last = std::max(last, unit);
    }
  }
  // With no unit found, first is still 160 and last 0, so the call is skipped. Otherwise the range
  // is continuous: changes to units 2 and 9 also send the stored entries 3 to 8.
  if (first <= last) p.hwl().HwlSetResources(p.hw(), kShadowStageCode[stage], first, last, p.v.resources[stage]);
}

// The call is made even without a program or an object, with 0 in place of the missing value.
void UpdateCountedObject(Pass& p, Stage stage) {
  const ProgramObject* program = p.state.programs[stage];
  const CountedObject* object = p.state.countedObjects[stage];
  p.hwl().HwlSetCountedObject(p.hw(), kShadowStageCode[stage], program != nullptr ? program->tables.objectCount : 0,
                              object != nullptr ? object->handle : 0);
}

// A newly bound program's masks raise the groups whose usage changed.
void CompareShadows(Pass& p, const StageRow& row) {
  // A group bit is raised only when the mask differs from the shadow, but the program's units are
  // added to the pending masks either way. With an unchanged mask they wait there until something
  // else raises the group.
  const ProgramObject* program = p.state.programs[row.stage];
  ProgramShadow& shadow = p.v.shadows[row.stage];
  if (program == nullptr) return;
  if (program->usage.textureMask != shadow.textureMask) p.Raise(row.textures);
  p.v.pendingTextures[row.stage] |= program->usage.textureMask;
  shadow.textureMask = program->usage.textureMask;
  if (!std::equal(std::begin(shadow.bitmap), std::end(shadow.bitmap), std::begin(program->usage.resourceBitmap))) {
    p.Raise(row.resources);
  }
  for (std::uint32_t w = 0; w < kResourceWords; ++w) {
    p.v.pendingResources[row.stage][w] |= program->usage.resourceBitmap[w];
    shadow.bitmap[w] = program->usage.resourceBitmap[w];
  }
  if (program->usage.constantMask != shadow.constantMask) p.Raise(row.constants);
  p.v.pendingConstants[row.stage] |= program->usage.constantMask;
  shadow.constantMask = program->usage.constantMask;
  shadow.objectCount = program->tables.objectCount;
}

// The default shadow masks are not zero, so after a clear even a program with empty masks differs
// from them and raises its groups.
void ClearShadows(StateValidator& v, Stage stage) { v.shadows[stage] = ProgramShadow{}; }

// The program bit stays in the locals for the stage-enable and program-word
// steps.
void BindStageProgram(Pass& p, const StageRow& row) {
  if (!p.Test(row.program)) return;
  if (!p.enabled[row.stage]) {
    // The next program bound after the stage is enabled again is then compared with the
    // nothing-bound values, not with those of the earlier program.
    ClearShadows(p.v, row.stage);
    return;
  }
  if (ProgramObject* program = p.state.programs[row.stage]) program->Bind(p.context);
  CompareShadows(p, row);
  p.words[kWordB] |= StateValidator::kBMiscState;
}

void RunStageGroups(Pass& p, const StageRow& row, bool withReadBack) {
  if (!p.enabled[row.stage]) {
    // A disabled stage runs none of its group steps.
    for (DirtyBit d : {row.textures, row.feedback, row.resources, row.constants, row.counted, row.extraConstants})
      p.Take(d);
    return;
  }
  // Without read-back, the texture, feedback and resource bits stay set in the pass for a later
  // call on the same row. RunPass relies on this for the fragment stage.
  if (withReadBack) {
    if (p.Take(row.textures)) UpdateTextures(p, row.stage);
    if (p.Take(row.feedback)) {
      if (FeedbackStage* feedback = p.state.feedback[row.stage]) {
        // The feedback step gets the address of the pass's first word, so bits it sets there are
        // seen by the steps that follow.
        UpdateFramebufferTextures(p.context, *feedback, &p.words[kWordA]);
      }
    }
    if (p.Take(row.resources)) UpdateResources(p, row.stage);
  }
  if (p.Take(row.constants)) UpdateConstantBuffers(p, row);
  if (p.Take(row.counted)) UpdateCountedObject(p, row.stage);
  if (p.Take(row.extraConstants)) {
    p.hwl().HwlSetStageEntry(p.hw(), kShadowStageCode[row.stage], kStageEntryExtraConstants,
                             p.state.extraConstants[row.stage]);
  }
}

std::uint32_t ShaderOf(const RenderState& state, Stage stage) {
  const ProgramObject* program = state.programs[stage];
  return program != nullptr ? program->hwShader : 0;
}

void UpdateStageEnable(Pass& p) {
  std::uint32_t word = 0;
  if (p.enabled[kStageGeometry]) word |= kEnableGeometry;
  if (p.enabled[kStageHull]) word |= kEnableHull;
  if (p.enabled[kStageDomain]) word |= kEnableDomain;
  if (p.state.softVertexWord == 1) word |= kEnableSoftVertex;
  // Nothing is sent while the word equals the last one sent. Hull and domain together give 0x8 |
  // 0x4 = 0xC.
  if (word == p.v.stageEnable) return;
  p.v.stageEnable = word;
  p.hwl().HwlSetStageEnable(p.hw(), word, ShaderOf(p.state, kStageGeometry), ShaderOf(p.state, kStageHull),
                            ShaderOf(p.state, kStageDomain));
}

void UpdateVertexStreams(Pass& p) {
  const ProgramObject* fetch = p.state.programs[kStageFetch];
  // The fetch program's count is bounded by the stream table.
  const std::uint32_t count = std::min(fetch != nullptr ? fetch->tables.streamCount : 0, kVertexStreams);
  // Shifting a 32-bit value by 32 is undefined, so a full table is handled apart. A count of 3
  // gives the mask 0x7.
  const std::uint32_t below = count >= 32 ? 0xffffffffu : (1u << count) - 1;
  const std::uint32_t mask = p.state.streamMask & below;
  p.v.streamCount = count;
  bool sent = false;
  // No shared base is used: every enabled stream is sent.
  for (std::uint32_t s = 0; s < count; ++s) {
    if ((mask & (1u << s)) == 0) continue;
    const StreamBinding& binding = p.state.streams[s];
    StreamEntry& entry = p.v.streams[s];
    entry.description = binding.memory != nullptr ? &binding.memory->BaseSurface() : nullptr;
    entry.offset = binding.offset;
    // The size is what remains after the offset: 100 bytes with offset 40 leave 60. An offset at
    // or past the end gives 0 instead of wrapping round to a huge unsigned value.
    entry.size = binding.bufferSize > binding.offset ? binding.bufferSize - binding.offset : 0;
    p.hwl().HwlSetStream(p.hw(), s, entry);
    sent = true;
  }
  // When no enabled stream lies below the count, one call passes the whole table.
  if (!sent) p.hwl().HwlSetAllStreams(p.hw(), count, p.v.streams);
}

enum IndexedWord : std::uint32_t { kIndexedKind = 0, kIndexedOffsetLow = 1, kIndexedOffsetHigh = 2 };
constexpr std::uint32_t kIndexedKindMemory = 1;

// Hull or domain takes precedence over geometry. In a basic pass all three are disabled, so the
// mode is 0.
std::uint32_t IndexedMode(const Pass& p) {
  if (p.enabled[kStageHull] || p.enabled[kStageDomain]) return 2;
  return p.enabled[kStageGeometry] ? 1 : 0;
}

void UpdateStageBuffers(Pass& p) {
  StateValidator& v = p.v;
  // The sentinel marks the first run, which fixes the count and sends each record within it once
  // with mode 0. Later runs send only what the two dirty masks name.
  if (v.indexedBufferCount == kUnsetIndexedBufferCount) {
    const std::uint32_t configured = p.context.device != nullptr ? p.context.device->config.indexedBufferCount : 0;
    // The records and the 32-bit dirty masks bound the count.
    v.indexedBufferCount = std::min(configured, kIndexedBufferRecords);
    for (std::uint32_t i = 0; i < v.indexedBufferCount; ++i) {
      p.hwl().HwlSetIndexedBufferRecord(p.hw(), i, p.state.indexedBuffers[i].words, 0);
    }
  }
  const std::uint32_t within = v.indexedBufferCount >= 32 ? 0xffffffffu : (1u << v.indexedBufferCount) - 1;
  for (std::uint32_t bits = v.indexedDirty[0] & within; bits != 0; bits &= bits - 1) {
    const std::uint32_t i = static_cast<std::uint32_t>(std::countr_zero(bits));
    const IndexedBufferRecord& record = p.state.indexedBuffers[i];
    if (record.memory == nullptr) {
      // A record without memory is sent as an empty binding unless its kind is memory, in which
      // case nothing is sent for it.
      if (record.words[kIndexedKind] != kIndexedKindMemory) p.hwl().HwlSetIndexedBuffer(p.hw(), i, nullptr, 0, 0);
      continue;
    }
    // Word 1 is the low half and word 2 the high half, so 0x10 and 1 make 0x100000010. The cast to
    // 64 bits must come before the shift.
    const std::uint64_t offset =
        record.words[kIndexedOffsetLow] | (std::uint64_t{record.words[kIndexedOffsetHigh]} << 32);
    const std::uint64_t size = record.bufferSize > offset ? record.bufferSize - offset : 0;
    // The last argument is the end of the range, not another size. A buffer of 0x1000 bytes at
    // offset 0x400 passes size 0xC00 and end 0x1000.
    p.hwl().HwlSetIndexedBuffer(p.hw(), i, &record.memory->BaseSurface(), size, offset + size);
  }
  // Clears the whole mask, including bits at or past the count that the loop passed over.
  v.indexedDirty[0] = 0;
  for (std::uint32_t bits = v.indexedDirty[1] & within; bits != 0; bits &= bits - 1) {
    const std::uint32_t i = static_cast<std::uint32_t>(std::countr_zero(bits));
    p.hwl().HwlSetIndexedBufferRecord(p.hw(), i, p.state.indexedBuffers[i].words, IndexedMode(p));
  }
  v.indexedDirty[1] = 0;
}

void UpdateTessFactors(Pass& p) {
  const std::uint32_t factor = p.state.tessObjects[0][0];
  // The factor goes to all three stages whether or not they are enabled.
  for (Stage stage : {kStageHull, kStageDomain, kStageGeometry}) {
    p.hwl().HwlSetStageEntry(p.hw(), kShadowStageCode[stage], kStageEntryTessFactor, factor);
  }
}

void UpdateTessObjects(Pass& p) {
  p.hwl().HwlSetStageEntry(p.hw(), kShadowStageCode[kStageFetch], kStageEntryTessObjectA, p.state.tessObjects[0][0]);
  p.hwl().HwlSetStageEntry(p.hw(), kShadowStageCode[kStageFetch], kStageEntryTessObjectB, p.state.tessObjects[1][21]);
}

void RunPass(DriverContext& context, std::uint32_t primitive, bool full) {
  StateValidator& v = *context.validator;
  const RenderState& state = *v.state;
  // This must come before the dirty words are cleared below, since the flush mask is computed from
  // the validator's own copy.
  ComputeFlushMask(context);
  context.hwl->HwlBeginValidation(context.hw);
  Pass p{context, v, state, {v.dirtyA, v.dirtyB, v.dirtyC}, primitive, full, {}};
  // From here on, bits found in the validator were raised during this pass. The raster step below
  // collects them.
  v.dirtyA = v.dirtyB = v.dirtyC = 0;
  std::fill(std::begin(p.enabled), std::end(p.enabled), true);
  // Only the value 1 enables one of these stages; other nonzero values leave it disabled.
  p.enabled[kStageGeometry] = full && state.geometryEnabled == 1;
  p.enabled[kStageHull] = full && state.hullEnabled == 1;
  p.enabled[kStageDomain] = full && state.domainEnabled == 1;

  // Step 4.
  if (p.TakeB(StateValidator::kBStateReset)) p.hwl().HwlStateReset(p.hw());
  if (p.TakeC(StateValidator::kCDeviceState)) p.hwl().HwlSetDeviceState(p.hw());

  // Step 5: per stage; the fragment stage's read-back groups wait for step 7.
  for (const StageRow& row : kStageRows) {
    // A basic pass drops the group bits of the rows it skips. Their pending unit masks stay in the
    // validator.
    if (!full && !row.basic) {
      for (DirtyBit d : {row.textures, row.feedback, row.resources, row.constants, row.counted, row.extraConstants})
        p.Take(d);
      continue;
    }
    BindStageProgram(p, row);
    RunStageGroups(p, row, row.stage != kStageFragment);
  }

  // Step 6.
  if (full) {
    // The bit is taken before the primitive is compared, so it is cleared for other primitives as
    // well.
    if (p.TakeB(StateValidator::kBTessFactors) && primitive == kPatchPrimitive) UpdateTessFactors(p);
    if (p.TakeB(StateValidator::kBTessObjects)) UpdateTessObjects(p);
    // The program bits are tested and not taken, because the program-word step below looks at them
    // again.
    if ((p.words[kWordA] & StateValidator::kATessStages) != 0) UpdateStageEnable(p);
  }
  if (p.TakeB(StateValidator::kBInvalidate)) p.hwl().HwlInvalidate(p.hw());
  if ((p.words[kWordA] & StateValidator::kAAnyProgram) != 0) {
    p.hwl().HwlSetProgramWord(p.hw(), context.device != nullptr ? context.device->programWord : 0);
  }

  // Step 7.
  if (p.TakeA(StateValidator::kAFetchProgram)) {
    if (ProgramObject* fetch = state.programs[kStageFetch]) fetch->Bind(context);
    // The number of streams comes from the fetch program, so a change of program must send the
    // streams again on the next line.
    p.words[kWordA] |= StateValidator::kAVertexStreams;
  }
  if (p.TakeA(StateValidator::kAVertexStreams) && state.streamBypass != 1) UpdateVertexStreams(p);
  // Second run for the fragment row. Its constants, counted object and extra constants were taken
  // in step 5, so those steps repeat only if their bits were raised since.
  RunStageGroups(p, kFragmentRow, true);
  // Taken outside the condition, so the bit is used up even when no framebuffer is validated.
  const bool secondTable = p.TakeC(StateValidator::kCSecondTable);
  if (p.TakeA(StateValidator::kAFramebuffer) && context.framebuffer != nullptr) {
    if (secondTable) context.framebuffer->flags |= kSecondTable;
    // Cleared first so that the bits merged below come from this framebuffer validation alone. The
    // merge also raises the raster bit, which makes the next step run in this same pass.
    context.dirtyB = 0;
    ValidateFramebuffer(context, false);
    p.words[kWordB] |= context.dirtyB | StateValidator::kBRasterState;
    p.words[kWordA] |= StateValidator::kAStageFlags;
  }
  if (p.TakeB(StateValidator::kBRasterState)) {
    // What the steps raised on the object comes back into this pass.
    p.words[kWordA] |= v.dirtyA;
    p.words[kWordB] |= v.dirtyB;
    p.words[kWordC] |= v.dirtyC;
    // Removes bits 3, 30 and 31 from the validator's first word. The remaining bits stay there and
    // are seen again by the next pass.
    v.dirtyA &= StateValidator::kRasterMergeMask;
  }

  // Step 8.
  if (p.TakeB(StateValidator::kBCommit)) p.hwl().HwlCommit(p.hw());
  if (p.TakeC(StateValidator::kCStageBuffers)) UpdateStageBuffers(p);
}

}  // namespace

// Leaves the dirty words as they are and uses up only pendingFlush, so a second call before the
// words are cleared sends the table's flushes again.
std::uint32_t ComputeFlushMask(DriverContext& context) {
  StateValidator& v = *context.validator;
  std::uint32_t mask = 0;
  for (std::uint32_t bit = 0; bit < std::size(kFlushMaskOfBit); ++bit) {
    if ((v.dirtyA & (1u << bit)) != 0) mask |= kFlushMaskOfBit[bit];
  }
  if ((v.dirtyB & StateValidator::kBPendingFlush) != 0) {
    mask |= v.pendingFlush;
    v.pendingFlush = 0;
  }
  const ProgramObject* fetch = v.state != nullptr ? v.state->programs[kStageFetch] : nullptr;
  // A newly set fetch program whose flagWord is 0 removes 0x1000 from the mask, whether it came
  // from the table or from pendingFlush.
  if ((v.dirtyA & StateValidator::kAFetchProgram) != 0 && fetch != nullptr && fetch->tables.flagWord == 0) {
    mask &= ~kFetchFlush;
  }
  // Keeps the value from before the resolve bits are removed. Dirty bits 3 and 4 give 0x24000: the
  // resolve serves 0x20000, the cache flush gets 0x4000, and 0x24000 is returned.
  const std::uint32_t written = mask;
  if (mask == 0) return 0;
  if ((mask & kResolveFlushBits) != 0) {
    ResolveForFlush(context);
    mask &= ~kResolveFlushBits;
  }
  if (mask != 0) {
    context.hwl->HwlFlushCaches(context.device != nullptr ? context.device->handle : 0, mask);
  }
  return written;
}

void ValidateFull(DriverContext& context, std::uint32_t primitive) { RunPass(context, primitive, true); }

void ValidateBasic(DriverContext& context, std::uint32_t primitive) { RunPass(context, primitive, false); }

}  // namespace orv::gsl
