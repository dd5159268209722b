/*
 * Prepares one stage of a linked program for compiling: it copies the stage's IL, derives program
 * information from it, collects symbols and runs a patcher over the copy. PrepareFromIL drives the
 * sequence, and each step leaves its result in members that later steps read. RunPatcher picks the
 * fragment or the pre-fragment patcher, while AddFlagSlots needs the program information and so
 * has an effect only once that exists.
 */
#include "gl/backend/stage_preparation.h"

#include "gl/backend/pre_fragment_il_patcher.h"

namespace orv::backend {

// 512 words a block: the per-sampler arrays take 32 elements of 16 words.
StateBlockLayout FixedStateLayout(int32_t block) { return {512 * block, 16}; }

BeiProgramStage::BeiProgramStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                                 const LinkedProgramView& program, const PatchTargetOptions& targetOptions,
                                 StageResult* result)
    : BeiBase(stage, context, options, result),
      program_(program),
      targetOptions_(targetOptions),
      patchContext_(context) {
  // Indexed by the stage's numeric value, so the entries must follow the order of BackendStage, as
  // must kPreFragmentCode in RunPatcher.
  static constexpr int32_t kGlslKind[] = {2, 4, 3, 5, 6, 7};
  result_->resultKind = kGlslKind[static_cast<int>(stage)];
}

int32_t BeiProgramStage::PrepareFromIL() {
  // The stage's IL and resource map.
  const std::span<const uint32_t> il = program_.StageIl(stage_);
  if (il.empty()) return kStatusNoStageIl;
  il_.assign(il.begin(), il.end());
  // The information is built over a view of il_, so the copy has to be filled first.
  info_ = std::make_unique<ILProgramInfo>(std::span<const uint32_t>(il_), 0, program_.ResourceMap(), 0);

  const StageColumn column = Column();
  BuildStageSymbols(program_.Uniforms(), column, &FixedStateLayout, info_.get(), literals, symbols);
  AddSamplerSymbols(program_.Samplers(), column, samplerTables, symbols);
  AddImageSymbols(program_.Images(), imageTables, symbols);
  // Block symbols exist on the newer generations; hull stages never add them.
  if ((context_.generation == 1 || context_.generation == 2) && stage_ != BackendStage::kHull)
    BuildGenerationSymbols(program_.Blocks(stage_), symbols);

  // Runs after BuildStageSymbols because the patcher is given the same literals and info_. A
  // nonzero status returns at once, leaving out the extra-list and fragment-output symbols below.
  const int32_t patched = RunPatcher();
  if (patched != 0) return patched;

  for (int which = 0; which < 2; ++which)
    for (const InterfaceItem& item : program_.ExtraList(which)) {
      BeiSymbol s;
      s.symbolClass = which == 0 ? 71 : 72;
      BeiSymbolFromInterfaceItem(item, options_.flatOutput, s);
      symbols.push_back(s);
    }
  if (stage_ == BackendStage::kFragment)
    for (const FragmentOutputItem& out : program_.FragmentOutputs()) {
      BeiSymbol s;
      s.symbolClass = 66;
      // A GL type with no known data type falls back to 11.
      s.dataType = DataTypeForGlType(out.glType).value_or(11);
      // The location goes into both the vertex and the fragment column, so a lookup through either
      // finds the same binding.
      s.stageSlots[static_cast<uint32_t>(StageColumn::kVertex)].binding = out.location;
      s.stageSlots[static_cast<uint32_t>(StageColumn::kFragment)].binding = out.location;
      s.name = out.name;
      symbols.push_back(s);
    }
  return 0;
}

int32_t BeiProgramStage::RunPatcher() {
  // The 0 fills the fragment stage's place and is never read, since that stage takes the other
  // patcher.
  static constexpr int32_t kPreFragmentCode[] = {PreFragmentILPatcher::kVertex, 0, PreFragmentILPatcher::kGeometry,
                                                 PreFragmentILPatcher::kHull, PreFragmentILPatcher::kDomain,
                                                 PreFragmentILPatcher::kCompute};
  if (stage_ == BackendStage::kFragment)
    patcher_ = std::make_unique<FragmentILPatcher>(patchContext_, il_, *info_, literals, targetOptions_,
                                                   fragmentResult_, context_.generation, 0, 0);
  else
    patcher_ = std::make_unique<PreFragmentILPatcher>(patchContext_, il_, *info_, literals, targetOptions_,
                                                      kPreFragmentCode[static_cast<int>(stage_)], context_.generation);
  const int32_t patched = patcher_->RunPasses();
  // Taken before the status is returned, so the input copy is kept even when a pass fails.
  unpatchedIl_ = patcher_->InputCopy();
  return patched;
}

int32_t BeiProgramStage::AddFlagSlots() {
  // Other stages, and a vertex stage without program information, succeed with nothing added.
  // Below, a nonzero answer for the edge flag ends the call before the second flag is tried.
  if (stage_ != BackendStage::kVertex || !info_) return 0;
  if (targetOptions_.edgeFlag != 0)
    if (const int32_t r = AddEdgeFlagSlot(attributeMap, info_->edgeFlagInput, 8, symbols)) return r;
  if (targetOptions_.secondFlag != 0)
    if (const int32_t r = AddEdgeFlagSlot(attributeMap, info_->extraFlagInput, 65, symbols)) return r;
  return 0;
}

}  // namespace orv::backend
