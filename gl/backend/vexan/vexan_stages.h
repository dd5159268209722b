// The third and fourth VLIW generations' stage classes (vertex, fragment,
// geometry, hull, domain, compute). They share the oldest generation's
// preparation, interface and symbol steps, and differ in their description
// of the stage, the shorter output records the compiler fills for these
// chips, the hardware shader records and the information blocks. Hull,
// domain and compute describe only their resources as inputs; hull and
// compute have no output records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/vexan/vexan_records.h"

namespace orv::backend::vexan {

// The description code of a stage's compile.
VexanDescribeCode VexanDescribeCodeFor(BackendStage stage, const BackendOptions& options);

// Chips whose hull and domain stages may ask for the tessellation flag.
bool HasTessellationFlag(int32_t chipIndex);

class BeiVexanStage final : public kivo::BeiKivoStage {
 public:
  using BeiKivoStage::BeiKivoStage;
  // The variant word the stage's description had (the vertex record keeps it).
  int32_t VariantWord() const { return variantWord_; }
  // Hull and domain: the input declarations the compile left (bounded).
  std::vector<InputDeclaration> inputDeclarations;

 protected:
  uint32_t StageRecordBytes() const override { return VexanOutputBytes(stage_); }
  // The vertex, hull and domain records start with their 32 export slots
  // numbered; the vertex mode word is set from the first option word.
  void AllocateStageOutput() override;
  void BuildSemanticMaps() override;
  // Vertex, geometry and domain: the stream-output records; hull and
  // compute have none.
  void BuildGenerationInterfaceRecords() override;
  // The flat record is the oldest generation's vertex and fragment form
  // only: these classes answer none (and the stage fails), every stage.
  ContainerImage WriteFlatOutput() override;
  // More stream-out elements than the records hold fail the stage like the
  // layout's own element limit.
  void FillTargetDescription(BeiHelper& helper) override;
  // Keeps the description the compiler reads: the records copy its
  // stream-out words.
  void RunILScan(BeiHelper& helper) override;
  void CollectGenerationResults() override;
  void BuildGenerationHwInfo() override;
  void StoreResultInfo() override;
  // With IL-declared extended forms, the result's resource word (compute:
  // the mask it already holds); else the output's two usage words.
  uint32_t UsedResources() const override;

 private:
  void BuildStageHwInfo();
  int32_t variantWord_ = 0;
  int32_t secondVariant_ = 0;
  std::vector<uint32_t> description_;
};

// The Vexan object of a stage.
std::unique_ptr<BeiVexanStage> CreateVexanStage(BackendStage stage, const BackendContext& context,
                                                const BackendOptions& options, const LinkedProgramView& program,
                                                const PatchTargetOptions& targetOptions, StageResult* result);

// The Vexan object of an IL-source stage (the IL factories' StageObjectFactory).
std::unique_ptr<BeiBase> MakeVexanIlStage(BackendStage stage, const BackendContext& context,
                                          const BackendOptions& options, const void* user);

}  // namespace orv::backend::vexan
