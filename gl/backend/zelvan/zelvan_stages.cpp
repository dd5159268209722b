/*
 * Carries one shader stage from its compile settings to its finished hardware record and
 * information words. Before the compile, FillTargetDescription fills the helper's description
 * words and RunILScan keeps two of them; AllocateStageOutput then seeds the buffer the compile
 * writes into. After it, CollectStageOutput checks the counts and copies the resource entries, and
 * the remaining methods read image_ to build the input records, output records, header with code,
 * and information words. The order matters: BuildGenerationHwInfo counts the inputs that
 * BuildSemanticMaps gathered, and StoreResultInfo reads a mask that BuildGenerationHwInfo wrote. A
 * null helper_ or info_ skips the steps that depend on it.
 */
#include "gl/backend/zelvan/zelvan_stages.h"

#include <algorithm>
#include <cstring>

#include "gl/backend/container_sections.h"
#include "gl/backend/il_patcher.h"
#include "gl/backend/stage_records.h"
#include "gl/backend/transform_feedback.h"
#include "sc/core/zelvan_stage_record.h"

namespace orv::backend::zelvan {

namespace {

using W = ZelvanDescriptionWord;
using O = ZelvanOutWord;

// Per stage, in BackendStage order: the hardware stage the constructor
// sets, whether the stage lays out stream output, and whether it numbers
// its input entries.
constexpr HardwareStage kInitialStage[BeiStageSet::kStages] = {HardwareStage::kVertex,   HardwareStage::kPixel,
                                                               HardwareStage::kGeometry, HardwareStage::kHull,
                                                               HardwareStage::kVertex,   HardwareStage::kCompute};
// True for vertex and domain, the stages whose hardware stage comes from the description instead
// of kInitialStage. The same flag decides whether FillTargetDescription goes on to lay out the
// varyings.
constexpr bool kTakesDescriptionStage[BeiStageSet::kStages] = {true, false, false, false, true, false};
constexpr int kUavIdMode[BeiStageSet::kStages] = {0, 2, 1, 4, 3, 5};

// Hardware-information words these classes set beyond the common ones.
enum InfoWord : uint32_t {
  kInfoPixelMask = HwShaderInfo::kWordPixelMask, kInfoTexCoordMask = 8, kInfoVertexLimit = 11,
  kInfoContextFlag = 12, kInfoContextFirst = 13, kInfoContextSecond = 14, kInfoStageModeNot1 = 56,
  kInfoProgramWord = 57, kInfoStageValues = HwShaderInfo::kWordStageValues, kInfoSpriteValue = 63,
  kInfoVertexWord = 74, kInfoGeometryLast = 79, kInfoHullWord = 80, kInfoComputeWords = 81,
  kInfoFragmentFlags = 90, kInfoDescription41 = 99,
};
// Output words the information and the used-resource mask read.
enum StageOutWord : uint32_t {
  kOutConstantWord = 7, kOutResourcesA = 83, kOutResourcesB = 91, kOutInfoValue = 131, kOutFragmentFlags = 628,
  kOutParameterStride = 660, kOutOutputStride = 661,
};
// Index into the result's shader information words, not into the output record. UsedResources
// takes its mask from here when the program uses extended forms.
constexpr uint32_t kResultExtended = 14;
// Byte offsets of the two interface tables, each directly after its count: inputs are counted in
// word 588 and start at word 589 (2356 / 4), outputs are counted in word 621 and start at word
// 622. The 32 input words end exactly where the output count begins. Other stages use some of
// these words for other values, so check the stage before reading them.
constexpr uint32_t kInputEntryByte = 2356, kOutputEntryByte = 2488;
constexpr uint32_t kStageFlagBits = 0xFu;
constexpr uint32_t kStageRecordCapacity = 16;

bool IsTessellation(BackendStage stage) { return stage == BackendStage::kHull || stage == BackendStage::kDomain; }

// Maps everything but domain to vertex, which is enough because the one caller returns earlier for
// the other stages.
StreamStage StreamStageOf(BackendStage stage) {
  return stage == BackendStage::kDomain ? StreamStage::kDomain : StreamStage::kVertex;
}

// The output entries of a vertex-stage record as the interface records read them.
std::vector<HardwareOutput> OutputEntries(const StageOutputImage& out) {
  std::vector<HardwareOutput> list;
  // Clamped to the table size, so a count of 40 still reads 32 entries and stays out of the words
  // behind the table.
  const uint32_t n = std::min(out.Word(O::kOutputCount), kMaxInterfaceEntries);
  for (uint32_t i = 0; i < n; ++i) {
    // The low byte fills the first field and the next byte the second; the upper half is dropped.
    // For example 0x0205 gives {5, 2}.
    const uint32_t e = out.Word(kOutputEntryByte / 4 + i);
    list.push_back({static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8)});
  }
  return list;
}

}  // namespace

// For a vertex stage the second option word outranks the first, so {1, 1} gives
// kVertexSecondOption. The tests differ between stages: vertex accepts any non-zero first word,
// while domain needs exactly 1, so a 2 there still gives kDomain.
ZelvanStageCode ZelvanStageCodeFor(BackendStage stage, const BackendOptions& options) {
  // The program layer hands over no program words: the second one reads 0.
  switch (stage) {
    case BackendStage::kVertex:
      if (options.optionWords[1] != 0) return ZelvanStageCode::kVertexSecondOption;
      return options.optionWords[0] != 0 ? ZelvanStageCode::kVertexCoordinates : ZelvanStageCode::kVertex;
    case BackendStage::kGeometry: return ZelvanStageCode::kGeometry;
    case BackendStage::kHull: return ZelvanStageCode::kHull;
    case BackendStage::kDomain:
      return options.optionWords[0] == 1 ? ZelvanStageCode::kDomainOption : ZelvanStageCode::kDomain;
    case BackendStage::kCompute: return ZelvanStageCode::kCompute;
    case BackendStage::kFragment: break;
  }
  return options.optionWords[1] != 0 ? ZelvanStageCode::kFragmentOption : ZelvanStageCode::kFragment;
}

// Refuses only family 110 at revisions 1 and 40; 110 at revision 20, or another family at revision
// 1, is allowed.
bool AllowsTessellationFlag(uint32_t familyCode, uint32_t revision) {
  return !(familyCode == 110 && (revision == 1 || revision == 40));
}

// The table value is final for fragment, geometry, hull and compute. For vertex and domain it is a
// starting value that FillTargetDescription replaces.
BeiZelvanStage::BeiZelvanStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                               const LinkedProgramView& program, const PatchTargetOptions& targetOptions,
                               StageResult* result)
    : BeiKivoStage(stage, context, options, program, targetOptions, result),
      hardwareStage_(static_cast<uint32_t>(kInitialStage[static_cast<int>(stage)])) {}

void BeiZelvanStage::FillTargetDescription(BeiHelper& helper) {
  // Null when the helper is of another type. The stage then describes nothing and leaves status_
  // alone, and later methods test helper_ before using it.
  helper_ = dynamic_cast<BeiZelvanHelper*>(&helper);
  if (!helper_) return;
  helper_->AttachClientBuffers(input_);
  // A code the description has no row for is refused, never compiled with
  // an earlier stage's hardware stage.
  if (!helper_->DescribeStage(ZelvanStageCodeFor(stage_, options_))) {
    status_ = kStatusHwCompileFailed;
    return;
  }
  // The chip tables give family 110 from revision 60 no wave: nothing can
  // run there, so the stage is refused rather than compiled for a zero wave.
  if (helper_->Word(W::kWaveSize) == 0) {
    status_ = kStatusHwCompileFailed;
    return;
  }
  const int s = static_cast<int>(stage_);
  if (kTakesDescriptionStage[s]) {
    hardwareStage_ = helper_->Word(W::kHardwareStage);
    // Replaces the low four bits and keeps the rest: flags of 0x30 with a description word of 0x85
    // become 0x35.
    stageFlags_ = (stageFlags_ & ~kStageFlagBits) | (helper_->Word(W::kStageFlags) & kStageFlagBits);
  }
  // Set here, not after the scan: a threaded set hands the words on to the
  // next stage once the scan is done. The stage flags above are taken
  // before the bit, as they were on one thread.
  if (IsTessellation(stage_)) {
    // Cleared first, so a bit already in the word survives only if this stage requests it and the
    // chip allows it.
    uint32_t flags = helper_->Word(W::kStageFlags) & ~kStageFlagTessellation;
    if (options_.tessellationRequest != 0 && AllowsTessellationFlag(context_.familyCode, context_.revision))
      flags |= kStageFlagTessellation;
    helper_->SetWord(W::kStageFlags, flags);
  }
  // Must stay below the tessellation block, since hull needs its flag set but has no varyings to
  // describe here.
  if (!kTakesDescriptionStage[s]) return;
  int32_t status = 0;
  // A return of 0 means failure. Should the call leave status at 0 as well, 1 is stored so that
  // the failure is not lost.
  if (helper_->DescribeVaryings(StreamStageOf(stage_), Program().StageOutputs(stage_), Program().TransformFeedback(),
                                streamOutInfo, status, result_->log) == 0)
    status_ = status != 0 ? status : 1;
}

void BeiZelvanStage::RunILScan(BeiHelper& helper) {
  MapUavIds(kUavIdMode[static_cast<int>(stage_)]);
  BeiBase::RunILScan(helper);
  if (!helper_) return;
  // Copied after the scan, because the helper's words may pass to the next stage before the record
  // is built. For hull and domain this is the word that received the tessellation bit.
  descriptionWord22_ = helper_->Word(W::kStageFlags);
  descriptionWord41_ = helper_->Word(W::kPixelVariants);
}

void BeiZelvanStage::AllocateStageOutput() {
  BeiBase::AllocateStageOutput();
  uint8_t* block = StageBlockBytes(*output_, StageRecordBytes());
  // Without a block there is nothing to seed.
  if (!block) return;
  // Client word 578 (the block's first) starts as the buffers' capacity.
  const uint32_t capacity = kStageRecordCapacity;
  // The word works both ways: it goes in as the capacity and is read back in CollectStageOutput as
  // the number of resource entries.
  std::memcpy(block, &capacity, sizeof capacity);
  if (stage_ != BackendStage::kVertex && stage_ != BackendStage::kDomain) return;
  // Gives each input entry its own index in byte 1, the byte Declarations reads back. Offsets
  // count from the block, not the record: with the block starting at word 578 (byte 2312), entry 0
  // lies at 44 and entry 3 at 56.
  for (uint32_t i = 0; i < kMaxInterfaceEntries; ++i) {
    uint8_t* e = block + (kInputEntryByte - sc::kZelvanBlockOffset) + 4 * i;
    e[0] = 0;
    e[1] = static_cast<uint8_t>(i);
    e[2] = 0;
    e[3] = 0;
  }
}

bool BeiZelvanStage::CollectStageOutput() {
  // Emptied before anything can fail, so a false return never leaves an earlier compile's entries
  // behind.
  resourceEntries_.clear();
  copyResourceEntries_.clear();
  if (!BeiBase::CollectStageOutput()) return false;
  // Has to precede the entry reads below, which pass the record's own counts to the helper.
  if (!ZelvanCountsFit(stage_, image_)) return false;
  if (helper_) {
    const std::span<const uint32_t> stage = helper_->StageEntries(image_.Word(O::kResourceCount));
    resourceEntries_.assign(stage.begin(), stage.end());
    if (stage_ == BackendStage::kGeometry) {
      // The count comes from word 578 of the embedded record in its own numbering, not from word
      // 578 of the geometry record.
      const std::span<const uint32_t> copy = helper_->CopyEntries(CopyShaderRecordOf(image_).Word(O::kResourceCount));
      copyResourceEntries_.assign(copy.begin(), copy.end());
    }
  }
  return true;
}

std::vector<InputDeclaration> BeiZelvanStage::Declarations() const {
  std::vector<InputDeclaration> list;
  if (stage_ != BackendStage::kFragment && stage_ != BackendStage::kVertex) return list;
  const uint32_t n = std::min(image_.Word(O::kInputCount), kMaxInterfaceEntries);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t e = image_.Word(kInputEntryByte / 4 + i);
    // Fragment entries are three plain bytes. Vertex entries keep byte 1 and store bits 18-23 less
    // one: 0x00080300 gives {0, 3, 1}. A field of 0 wraps to 255.
    if (stage_ == BackendStage::kFragment)
      list.push_back({static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e >> 16)});
    else
      list.push_back({0, static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(((e >> 18) & 0x3Fu) - 1u)});
  }
  return list;
}

// Appends to inputs in a fixed order: the stage's own inputs, then resources, then symbol slots.
// Geometry, hull, domain and compute start with the resources.
void BeiZelvanStage::BuildSemanticMaps() {
  inputs.clear();
  if (stage_ == BackendStage::kVertex) {
    BuildVertexSemanticInputs(Declarations(), attributeMap, inputs);
  } else if (stage_ == BackendStage::kFragment) {
    FragmentInputContext context;
    inputUsageMask = 0;
    texCoordMap.clear();
    BuildFragmentSemanticInputs(Declarations(), context, inputs, texCoordMap, inputUsageMask);
  }
  const uint32_t column = static_cast<uint32_t>(Column());
  std::vector<int32_t> units;
  // One unit per linked sampler, in the program's order, taken from this stage's column.
  for (const LinkedSampler& s : Program().Samplers()) units.push_back(s.units[column]);
  const uint32_t used[1] = {UsedResources()};
  BuildResourceInputs(units, used, samplerTables.dimension, inputs);
  if (kivo::IsStageModeNot1(options_.stageMode)) {
    // The patcher can be null, in which case the driver-constant argument is false.
    const ILPatcher* patcher = Patcher();
    AddSymbolSlotInputs(symbols, Column(), patcher && patcher->UsedDriverConstants() == 1, inputs);
  }
}

void BeiZelvanStage::BuildGenerationInterfaceRecords() {
  outputs.clear();
  switch (stage_) {
    case BackendStage::kFragment:
      if (info_) BuildZelvanFragmentOutputRecords(*info_, renderTargetStates, image_, outputs);
      return;
    case BackendStage::kVertex:
    case BackendStage::kDomain: outputTable = OutputEntries(image_); break;
    // Geometry outputs are read from the embedded vertex record, whose count and table sit at the
    // same word numbers as a vertex stage's.
    case BackendStage::kGeometry: outputTable = OutputEntries(CopyShaderRecordOf(image_)); break;
    case BackendStage::kHull:
    case BackendStage::kCompute: return;
  }
  // With the point size off the record reads its point-size exports as generic.
  if (options_.pointSize == 0)
    for (HardwareOutput& h : outputTable)
      if (h.usage == ilusage::kPointSize) h.usage = static_cast<uint8_t>(ilusage::kGeneric);
  // outputTable already has its point-size entries rewritten, so the result does not depend on
  // whether CollectGenerationResults has yet made the same change in image_.
  BuildStreamOutputRecords(outputTable, Program().LinkedVaryings(stage_), true, outputs);
}

void BeiZelvanStage::CollectGenerationResults() {
  // With no machine code there is no record to build, and hwOutput keeps its previous contents.
  if (image_.code.empty()) return;
  // Several fields are spans over this object's members, so the options are good only for the call
  // below. recordWord230 and secondProgramWord keep their default of 0.
  ZelvanRecordOptions o;
  o.base = recordOptions;
  o.base.texCoordMap = texCoordMap;
  o.resourceEntries = resourceEntries_;
  o.copyResourceEntries = copyResourceEntries_;
  o.usesExtendedForms = info_ && info_->usesExtendedForms;
  o.shaderInfoWord14 = static_cast<uint32_t>(result_->shaderInfo.words[kResultExtended]);
  o.targetStates = renderTargetStates;
  if (info_) o.colorTargetWritten = info_->colorTargetWritten;
  o.descriptionWord41 = descriptionWord41_;
  o.hardwareStage = hardwareStage_;
  o.stageFlags = stageFlags_;
  o.optionWords[0] = options_.optionWords[0];
  o.optionWords[1] = options_.optionWords[1];
  o.descriptionWord22 = descriptionWord22_;
  // May modify image_: with the point size at 0, point-size outputs become generic in its record.
  hwOutput = BuildZelvanHardwareShaderRecord(stage_, image_, o);
}

void BeiZelvanStage::BuildGenerationHwInfo() {
  uint32_t* w = hwInfo.words;
  const StageOutputImage& out = image_;
  // Fragment counts constants in groups of four scalars, dropping a remainder (10 scalars give 2),
  // and takes its third value from the output record. Other stages pass the sizes of their
  // constant and input lists.
  const bool fragment = stage_ == BackendStage::kFragment;
  // The program layer hands over no program words: the second one reads 0.
  const uint32_t v[4] = {UsedResources(),
                         static_cast<uint32_t>(fragment ? constants.scalars.size() / 4 : constants.constants.size()),
                         fragment ? out.Word(kOutConstantWord) : static_cast<uint32_t>(inputs.size()), 0};
  // Runs before the switch, so the stage's own words are written last.
  FillZelvanHwShaderInfo(hwInfo, out, v, resourceEntries_);
  w[kInfoStageModeNot1] = kivo::IsStageModeNot1(options_.stageMode);
  if (!fragment)
    for (uint32_t i = 0; i < HwShaderInfo::kStageValueCount; ++i) w[kInfoStageValues + i] = 0xFFFFFFFFu;
  switch (stage_) {
    case BackendStage::kFragment:
      w[kInfoPixelMask] = 15;
      // The mapped mask also replaces the member, so BuildSemanticMaps must have made a fresh one;
      // a second run would map an already mapped mask.
      if (info_)
        if (const std::vector<int32_t>* texCoords = info_->stageMap.ArrayAt(mapword::kTexCoordInputArray))
          inputUsageMask = kivo::TexCoordMaskOfInputs(inputUsageMask, *texCoords);
      w[kInfoTexCoordMask] = inputUsageMask;
      w[kInfoProgramWord] = 0;
      w[kInfoFragmentFlags] = out.Word(kOutFragmentFlags) != 0 ? 1u : 0u;
      w[kInfoDescription41] = descriptionWord41_;
      break;
    case BackendStage::kVertex:
      w[kInfoContextFlag] = 0;  // the context's first word: none here
      w[kInfoContextFirst] = w[kInfoContextSecond] = 0;
      w[kInfoVertexLimit] = static_cast<uint32_t>(options_.vertexLimitB);
      // Only a stage running as kLocal takes the output stride unchanged. Otherwise the parameter
      // stride is multiplied by 4, so 6 becomes 24.
      w[kInfoVertexWord] = hardwareStage_ != static_cast<uint32_t>(HardwareStage::kLocal)
                               ? out.Word(kOutParameterStride) * 4u
                               : out.Word(kOutOutputStride);
      FillResourceKindWords(hwInfo, resourceEntries_);
      break;
    case BackendStage::kHull:
      w[kInfoHullWord] = static_cast<uint32_t>(options_.hullInfoWord);
      FillResourceKindWords(hwInfo, resourceEntries_);
      break;
    case BackendStage::kDomain:
      w[kInfoVertexLimit] = static_cast<uint32_t>(options_.vertexLimitB);
      for (uint32_t i = 0; i < 4; ++i) w[kInfoComputeWords + i] = static_cast<uint32_t>(options_.computeWords[i]);
      FillResourceKindWords(hwInfo, resourceEntries_);
      break;
    case BackendStage::kGeometry: {
      w[kInfoSpriteValue] = 0xFFFFFFFFu;
      const uint32_t instance = out.Word(O::kGeometryInstance);
      // Bit 0 says whether the count in bits 2-8 applies: 0x11 gives 4, while 0x10 has the bit
      // clear and gives 1.
      w[kInfoGeometryLast] = (instance & 1u) ? (instance >> 2) & 0x7Fu : 1u;
      break;
    }
    case BackendStage::kCompute:
      for (uint32_t i = 0; i < 4; ++i) w[kInfoComputeWords + i] = static_cast<uint32_t>(options_.computeWords[i]);
      break;
  }
  if (info_) FillExtraInfoWords(hwInfo, info_->interfacePointerCount, info_->functionTables);
}

// Shared by the resource inputs, the information words and the stored result, so that all three
// agree. With extended forms, result word 14 must be filled before the first call.
uint32_t BeiZelvanStage::UsedResources() const {
  if (info_ && info_->usesExtendedForms) return static_cast<uint32_t>(result_->shaderInfo.words[kResultExtended]);
  return image_.Word(kOutResourcesB) | image_.Word(kOutResourcesA);
}

void BeiZelvanStage::StoreResultInfo() {
  std::array<int32_t, ShaderInfoWords::kCount>& w = result_->shaderInfo.words;
  w[ShaderInfoWords::kUsedResources] = static_cast<int32_t>(UsedResources());
  if (stage_ == BackendStage::kFragment) {
    constexpr uint32_t kResultFlagA = 1, kResultFlagB = 2, kResultSampleIndex = 11;
    // Reads the finished mask from hwInfo, so BuildGenerationHwInfo has to run first.
    w[ShaderInfoWords::kTexCoordMask] = static_cast<int32_t>(hwInfo.words[kInfoTexCoordMask]);
    w[kResultFlagA] = w[kResultFlagB] = 0;
    w[kResultSampleIndex] = info_ ? info_->usesSampleIndexEval : 0;
  }
  BeiBase::StoreResultInfo();
}

std::unique_ptr<BeiZelvanStage> CreateZelvanStage(BackendStage stage, const BackendContext& context,
                                                  const BackendOptions& options, const LinkedProgramView& program,
                                                  const PatchTargetOptions& targetOptions, StageResult* result) {
  return std::make_unique<BeiZelvanStage>(stage, context, options, program, targetOptions, result);
}

}  // namespace orv::backend::zelvan
