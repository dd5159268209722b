// The third and fourth VLIW generations' stage classes (vertex, fragment,
// geometry). They share the oldest generation's preparation, interface and
// symbol steps, and differ in their description of the stage, the shorter
// output records the compiler fills for these chips, the hardware shader
// records and the information blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/vexan/vexan_records.h"

namespace orv::backend::vexan {

// The description code of a stage's compile.
VexanDescribeCode VexanDescribeCodeFor(KivoStage stage, const BackendOptions& options);

class BeiVexanStage final : public kivo::BeiKivoStage {
 public:
  using BeiKivoStage::BeiKivoStage;
  // The variant word the stage's description had (the vertex record keeps it).
  int32_t VariantWord() const { return variantWord_; }

 protected:
  uint32_t StageRecordBytes() const override { return VexanOutputBytes(Kind()); }
  // The vertex record starts with its 32 export slots numbered and its mode
  // word set from the first option word.
  void AllocateStageOutput() override;
  // More stream-out elements than the records hold fail the stage like the
  // layout's own element limit.
  void FillTargetDescription(BeiHelper& helper) override;
  // Keeps the description the compiler reads: the records copy its
  // stream-out words.
  void RunILScan(BeiHelper& helper) override;
  void CollectGenerationResults() override;
  void BuildGenerationHwInfo() override;
  void StoreResultInfo() override;
  // With IL-declared extended forms, the result's resource word; else the
  // output's two usage words.
  uint32_t UsedResources() const override;

 private:
  int32_t variantWord_ = 0;
  std::vector<uint32_t> description_;
};

// The Vexan object of a stage; null for hull, domain and compute, which have
// no class here yet.
std::unique_ptr<BeiVexanStage> CreateVexanStage(BackendStage stage, const BackendContext& context,
                                                const BackendOptions& options, const LinkedProgramView& program,
                                                const PatchTargetOptions& targetOptions, StageResult* result);

// The Vexan object of an IL-source stage (the IL factories' StageObjectFactory).
std::unique_ptr<BeiBase> MakeVexanIlStage(BackendStage stage, const BackendContext& context,
                                          const BackendOptions& options, const void* user);

}  // namespace orv::backend::vexan
