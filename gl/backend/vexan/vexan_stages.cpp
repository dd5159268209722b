#include "gl/backend/vexan/vexan_stages.h"

#include "gl/backend/transform_feedback.h"
#include "sc/core/stage_output_record.h"

namespace orv::backend::vexan {

namespace {

// Hardware-information words these classes set beyond the oldest generation's.
enum InfoWord : uint32_t {
  kInfoVertexLimit = 11, kInfoStageValues = HwShaderInfo::kWordStageValues, kInfoSpriteValue = 63,
  kInfoVertexWord = 74, kInfoGeometryLast = 79,
};
enum OutWord : uint32_t { kOutVertexInfo = 923, kOutGeometryControl = 863, kOutFragmentInfo = 850 };
// Shader-information words of the result.
enum ResultWord : uint32_t { kResultFlagA = 1, kResultFlagB = 2, kResultSampleIndex = 11, kResultExtended = 14,
                             kResultFragmentInfo = 17 };
constexpr uint32_t kExportModeCoordinates = 3;

}  // namespace

VexanDescribeCode VexanDescribeCodeFor(KivoStage stage, const BackendOptions& options) {
  // The program layer hands over no program words: the second one reads 0.
  switch (stage) {
    case KivoStage::kVertex:
      if (options.optionWords[1] != 0) return VexanDescribeCode::kVertexSecondOption;
      return options.optionWords[0] != 0 ? VexanDescribeCode::kVertexCoordinates : VexanDescribeCode::kVertex;
    case KivoStage::kGeometry: return VexanDescribeCode::kGeometry;
    case KivoStage::kFragment: break;
  }
  return options.optionWords[1] != 0 ? VexanDescribeCode::kFragmentOption : VexanDescribeCode::kFragment;
}

void BeiVexanStage::AllocateStageOutput() {
  BeiBase::AllocateStageOutput();
  if (Kind() != KivoStage::kVertex) return;
  if (sc::VertexStageBlock* block = NumberDeclaredInputs(kVexanVertexOutputBytes))
    block->exportMode = options_.optionWords[0] != 0 ? kExportModeCoordinates : 0u;
}

void BeiVexanStage::FillTargetDescription(BeiHelper& helper) {
  auto* vexanHelper = dynamic_cast<BeiVexanHelper*>(&helper);
  if (vexanHelper) {
    vexanHelper->DescribeStage(VexanDescribeCodeFor(Kind(), options_));
    variantWord_ = vexanHelper->Description().variantWord;
  }
  if (Kind() == KivoStage::kFragment) return;
  DescribeStageVaryings(vexanHelper);
  if (status_ == 0 && streamOut->enabled && streamOut->count > kRecordStreamOutElements) {
    result_->log.Append(kStreamOutLimitText);
    status_ = kStatusHwCompileFailed;
  }
}

void BeiVexanStage::RunILScan(BeiHelper& helper) {
  BeiBase::RunILScan(helper);
  description_.assign(input_.targetDescription, input_.targetDescription + (input_.targetDescription ? input_.targetDescriptionWords : 0));
}

void BeiVexanStage::CollectGenerationResults() {
  if (image_.code.empty()) return;
  VexanRecordOptions o;
  o.base = recordOptions;
  o.base.texCoordMap = texCoordMap;
  o.variantWord = variantWord_;
  o.description = description_;
  hwOutput = BuildVexanHardwareShaderRecord(Kind(), image_, o);
}

void BeiVexanStage::BuildGenerationHwInfo() {
  BeiKivoStage::BuildGenerationHwInfo();
  const std::span<const uint32_t> ids = info_ ? std::span<const uint32_t>(info_->extraTable) : std::span<const uint32_t>();
  FillVexanInfoBlocks(hwInfo, image_, Kind(), context_.familyCode, context_.revision, ids);
  uint32_t* w = hwInfo.words;
  // The stage values stay unset: no stage map gives them here.
  if (Kind() != KivoStage::kFragment)
    for (uint32_t i = 0; i < HwShaderInfo::kStageValueCount; ++i) w[kInfoStageValues + i] = 0xFFFFFFFFu;
  if (Kind() == KivoStage::kVertex) {
    w[kInfoVertexLimit] = static_cast<uint32_t>(options_.vertexLimitB);
    w[kInfoVertexWord] = image_.Word(kOutVertexInfo);
  } else if (Kind() == KivoStage::kGeometry) {
    w[kInfoSpriteValue] = 0xFFFFFFFFu;
    const uint32_t control = image_.Word(kOutGeometryControl);
    w[kInfoGeometryLast] = (control & 1u) ? (control >> 2) & 0x7Fu : 1u;
  }
}

uint32_t BeiVexanStage::UsedResources() const {
  if (info_ && info_->usesExtendedForms) return static_cast<uint32_t>(result_->shaderInfo.words[kResultExtended]);
  return kivo::UsedResourceMask(image_);
}

void BeiVexanStage::StoreResultInfo() {
  std::array<int32_t, ShaderInfoWords::kCount>& w = result_->shaderInfo.words;
  w[ShaderInfoWords::kUsedResources] = static_cast<int32_t>(UsedResources());
  if (Kind() == KivoStage::kFragment) {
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
  return kivo::CreateVliwStage<BeiVexanStage>(stage, context, options, program, targetOptions, result);
}

std::unique_ptr<BeiBase> MakeVexanIlStage(BackendStage stage, const BackendContext& context,
                                          const BackendOptions& options, const void*) {
  return CreateVexanStage(stage, context, options, kivo::EmptyProgramView(), PatchTargetOptions{}, nullptr);
}

}  // namespace orv::backend::vexan
