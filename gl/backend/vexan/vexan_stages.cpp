/*
 * Adapts the shared VLIW stage compile to the later chips by overriding its hooks, keeping in
 * members what a later hook needs. FillTargetDescription picks the describe code, saves the two
 * variant words and lays out stream output; RunILScan copies the description words the compiler
 * reads. CollectGenerationResults hands these with the output image to the hardware record
 * builder, and the hardware-information hook fills its words from the same image. StoreResultInfo
 * reads hwInfo, so it has to run after that information is built.
 */
#include "gl/backend/vexan/vexan_stages.h"

#include "gl/backend/container_sections.h"
#include "gl/backend/transform_feedback.h"
#include "sc/core/stage_output_record.h"

namespace orv::backend::vexan {

namespace {

// Hardware-information words these classes set beyond the oldest generation's.
enum InfoWord : uint32_t {
  kInfoVertexLimit = 11, kInfoStageModeNot1 = 56, kInfoStageValues = HwShaderInfo::kWordStageValues,
  kInfoSpriteValue = 63, kInfoVertexWord = 74, kInfoGeometryLast = 79, kInfoHullWord = 80, kInfoComputeWords = 81,
};
// Output words the tessellation and compute information reads.
enum StageOutWord : uint32_t { kOutInfoValue = 131 };
enum OutWord : uint32_t { kOutVertexInfo = 923, kOutGeometryControl = 863, kOutFragmentInfo = 850 };
// Shader-information words of the result.
enum ResultWord : uint32_t { kResultFlagA = 1, kResultFlagB = 2, kResultSampleIndex = 11, kResultExtended = 14,
                             kResultFragmentInfo = 17 };
constexpr uint32_t kExportModeCoordinates = 3;

// Per stage, in BackendStage order: the UAV-id mode, and whether the stage
// lays out stream output.
constexpr int kUavIdMode[BeiStageSet::kStages] = {0, 2, 1, 4, 3, 5};
constexpr bool kStreamsOut[BeiStageSet::kStages] = {true, false, true, false, true, false};

bool IsTessellation(BackendStage stage) { return stage == BackendStage::kHull || stage == BackendStage::kDomain; }

}  // namespace

// Picks the code from the stage and at most two option words. For a vertex stage the second option
// word wins: words {1, 1} give kVertexSecondOption and {1, 0} gives kVertexCoordinates. The domain
// stage reacts only to the value 1, where vertex and fragment test for non-zero. Fragment leaves
// the switch and is decided by the last return.
VexanDescribeCode VexanDescribeCodeFor(BackendStage stage, const BackendOptions& options) {
  // The program layer hands over no program words: the second one reads 0.
  switch (stage) {
    case BackendStage::kVertex:
      if (options.optionWords[1] != 0) return VexanDescribeCode::kVertexSecondOption;
      return options.optionWords[0] != 0 ? VexanDescribeCode::kVertexCoordinates : VexanDescribeCode::kVertex;
    case BackendStage::kGeometry: return VexanDescribeCode::kGeometry;
    case BackendStage::kHull: return VexanDescribeCode::kHull;
    case BackendStage::kDomain:
      return options.optionWords[0] == 1 ? VexanDescribeCode::kDomainOption : VexanDescribeCode::kDomain;
    case BackendStage::kCompute: return VexanDescribeCode::kCompute;
    case BackendStage::kFragment: break;
  }
  return options.optionWords[1] != 0 ? VexanDescribeCode::kFragmentOption : VexanDescribeCode::kFragment;
}

bool HasTessellationFlag(int32_t chipIndex) {
  return chipIndex == 17 || chipIndex == 18 || chipIndex == 26 || chipIndex == 27;
}

void BeiVexanStage::AllocateStageOutput() {
  BeiBase::AllocateStageOutput();
  if (stage_ != BackendStage::kVertex && !IsTessellation(stage_)) return;
  sc::VertexStageBlock* block = NumberDeclaredInputs(kVexanVertexOutputBytes);
  if (block && stage_ == BackendStage::kVertex)
    block->exportMode = options_.optionWords[0] != 0 ? kExportModeCoordinates : 0u;
}

void BeiVexanStage::FillTargetDescription(BeiHelper& helper) {
  auto* vexanHelper = dynamic_cast<BeiVexanHelper*>(&helper);
  // With another kind of helper no describe code is set, both variant words stay 0, and
  // DescribeStageVaryings below gets a null helper.
  if (vexanHelper) {
    vexanHelper->DescribeStage(VexanDescribeCodeFor(stage_, options_));
    variantWord_ = vexanHelper->Description().variantWord;
    secondVariant_ = vexanHelper->Extra().secondVariant;
    // The description the compiler reads is made after this step, so the
    // flag is set here rather than after the scan.
    if (IsTessellation(stage_))
      vexanHelper->SetTessellationFlag(HasTessellationFlag(context_.chipIndex) && options_.tessellationRequest != 0);
  }
  if (!kStreamsOut[static_cast<int>(stage_)]) return;
  DescribeStageVaryings(vexanHelper);
  // A stage that already failed keeps its first status and gets no second message. Exactly 64
  // elements pass; a 65th would have no place in the record, so it fails the compile.
  if (status_ == 0 && streamOut->enabled && streamOut->count > kRecordStreamOutElements) {
    result_->log.Append(kStreamOutLimitText);
    status_ = kStatusHwCompileFailed;
  }
}

void BeiVexanStage::RunILScan(BeiHelper& helper) {
  // The scan hook copies the ids into the description.
  MapUavIds(kUavIdMode[static_cast<int>(stage_)]);
  BeiBase::RunILScan(helper);
  // Taken after the base scan, and as a copy, so the words can still be read when the record is
  // built. A null description pointer gives an empty vector, which the record builder takes as
  // zeros.
  description_.assign(input_.targetDescription, input_.targetDescription + (input_.targetDescription ? input_.targetDescriptionWords : 0));
}

void BeiVexanStage::BuildSemanticMaps() {
  BeiKivoStage::BuildSemanticMaps();
  if (IsTessellation(stage_)) inputDeclarations = TessellationInputDeclarations(image_);
}

void BeiVexanStage::BuildGenerationInterfaceRecords() {
  if (kStreamsOut[static_cast<int>(stage_)] || stage_ == BackendStage::kFragment)
    BeiKivoStage::BuildGenerationInterfaceRecords();
  else
    outputs.clear();
}

ContainerImage BeiVexanStage::WriteFlatOutput() { return {}; }

// Builds the hardware record, or leaves hwOutput as it was when the compile gave no code. The
// image is passed for writing: the builder can turn point-size entries generic in it, and whatever
// reads image_ afterwards sees that change.
void BeiVexanStage::CollectGenerationResults() {
  if (image_.code.empty()) return;
  VexanRecordOptions o;
  o.base = recordOptions;
  o.base.texCoordMap = texCoordMap;
  o.variantWord = variantWord_;
  o.secondVariant = secondVariant_;
  o.description = description_;
  hwOutput = BuildVexanHardwareShaderRecord(stage_, image_, o);
}

void BeiVexanStage::BuildGenerationHwInfo() {
  BuildStageHwInfo();
  // Every stage ends with the function-table map of its interface pointers.
  if (info_) FillExtraInfoWords(hwInfo, info_->interfacePointerCount, info_->functionTables);
}

// Works in layers: a general fill, then the information blocks, then single words for the stage.
// The order matters because the later writes replace whatever the fill left in the same words, as
// with the stage values below.
void BeiVexanStage::BuildStageHwInfo() {
  uint32_t* w = hwInfo.words;
  if (IsTessellation(stage_) || stage_ == BackendStage::kCompute) {
    // Compute takes the vertex stage's values too.
    const uint32_t v[4] = {image_.Word(kOutInfoValue), static_cast<uint32_t>(constants.constants.size()),
                           static_cast<uint32_t>(inputs.size()), 0};
    kivo::FillHwShaderInfoFromOutput(hwInfo, image_, v);
    w[kInfoStageModeNot1] = kivo::IsStageModeNot1(options_.stageMode);
    // The else branch serves domain as well as compute, so both get the four compute option words
    // in words 81 to 84, while hull gets one value in word 80.
    if (stage_ == BackendStage::kHull)
      w[kInfoHullWord] = static_cast<uint32_t>(options_.hullInfoWord);
    else
      for (uint32_t i = 0; i < 4; ++i) w[kInfoComputeWords + i] = static_cast<uint32_t>(options_.computeWords[i]);
  } else {
    BeiKivoStage::BuildGenerationHwInfo();
  }
  const std::span<const uint32_t> ids = info_ ? std::span<const uint32_t>(info_->extraTable) : std::span<const uint32_t>();
  FillVexanInfoBlocks(hwInfo, image_, stage_, context_.familyCode, context_.revision, ids);
  // The stage values stay unset: no stage map gives them here.
  if (stage_ != BackendStage::kFragment)
    for (uint32_t i = 0; i < HwShaderInfo::kStageValueCount; ++i) w[kInfoStageValues + i] = 0xFFFFFFFFu;
  if (stage_ == BackendStage::kVertex) {
    w[kInfoVertexLimit] = static_cast<uint32_t>(options_.vertexLimitB);
    w[kInfoVertexWord] = image_.Word(kOutVertexInfo);
  } else if (stage_ == BackendStage::kGeometry) {
    w[kInfoSpriteValue] = 0xFFFFFFFFu;
    const uint32_t control = image_.Word(kOutGeometryControl);
    // Bit 0 enables the seven-bit field that starts at bit 2; when it is clear the word is 1. A
    // control value of 0x0D has bit 0 set and gives 0x0D >> 2 = 3.
    w[kInfoGeometryLast] = (control & 1u) ? (control >> 2) & 0x7Fu : 1u;
  }
}

// With extended forms, compute returns the very word StoreResultInfo is about to write, so its
// mask is stored back unchanged; the other stages take theirs from result word 14.
uint32_t BeiVexanStage::UsedResources() const {
  if (info_ && info_->usesExtendedForms) {
    const uint32_t word = stage_ == BackendStage::kCompute ? uint32_t{ShaderInfoWords::kUsedResources} : uint32_t{kResultExtended};
    return static_cast<uint32_t>(result_->shaderInfo.words[word]);
  }
  return kivo::UsedResourceMask(image_);
}

void BeiVexanStage::StoreResultInfo() {
  std::array<int32_t, ShaderInfoWords::kCount>& w = result_->shaderInfo.words;
  w[ShaderInfoWords::kUsedResources] = static_cast<int32_t>(UsedResources());
  if (stage_ == BackendStage::kFragment) {
    w[ShaderInfoWords::kTexCoordMask] = static_cast<int32_t>(hwInfo.words[8]);
    w[kResultFragmentInfo] = static_cast<int32_t>(image_.Word(kOutFragmentInfo));
    w[kResultFlagA] = w[kResultFlagB] = 0;
    w[kResultSampleIndex] = info_ ? info_->usesSampleIndexEval : 0;
  }
  BeiBase::StoreResultInfo();
}

std::unique_ptr<BeiVexanStage> CreateVexanStage(BackendStage stage, const BackendContext& context,
                                                const BackendOptions& options, const LinkedProgramView& program,
                                                const PatchTargetOptions& targetOptions, StageResult* result) {
  return std::make_unique<BeiVexanStage>(stage, context, options, program, targetOptions, result);
}

std::unique_ptr<BeiBase> MakeVexanIlStage(BackendStage stage, const BackendContext& context,
                                          const BackendOptions& options, const void*) {
  return CreateVexanStage(stage, context, options, kivo::EmptyProgramView(), PatchTargetOptions{}, nullptr);
}

}  // namespace orv::backend::vexan
