// The scalar/vector generation's stage classes (fragment, vertex, geometry,
// hull, domain and compute). They share the VLIW classes' preparation,
// interface and symbol steps; their description is the 10548-byte one of
// BeiZelvanHelper, their output records are the scalar/vector back end's
// stage records, from which they build the ".text" hardware shader record
// and the hardware information.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/zelvan/zelvan_helper.h"
#include "gl/backend/zelvan/zelvan_records.h"

namespace orv::backend::zelvan {

// The description code of a stage's compile.
ZelvanStageCode ZelvanStageCodeFor(BackendStage stage, const BackendOptions& options);

// Whether a hull or domain stage may carry the tessellation stage flag on
// the chip (family 110 revisions 1 and 40 never do).
bool AllowsTessellationFlag(uint32_t familyCode, uint32_t revision);

class BeiZelvanStage final : public kivo::BeiKivoStage {
 public:
  BeiZelvanStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                 const LinkedProgramView& program, const PatchTargetOptions& targetOptions, StageResult* result);

  // The hardware stage the shader runs as and the stage flags (bits 0-3).
  uint32_t HardwareStageWord() const { return hardwareStage_; }
  uint32_t StageFlags() const { return stageFlags_; }
  // The compile's resource entries (four words each).
  const std::vector<uint32_t>& ResourceEntries() const { return resourceEntries_; }

 protected:
  uint32_t StageRecordBytes() const override { return ZelvanOutputBytes(stage_); }
  void FillTargetDescription(BeiHelper& helper) override;
  void RunILScan(BeiHelper& helper) override;
  // The record zero-filled, the client buffers' capacity word set and,
  // for vertex and domain, the 32 input entries numbered.
  void AllocateStageOutput() override;
  // The code and record, the client buffers' entries; counts past their
  // tables refuse the stage.
  bool CollectStageOutput() override;
  void BuildSemanticMaps() override;
  void BuildGenerationInterfaceRecords() override;
  ContainerImage WriteFlatOutput() override { return {}; }
  void CollectGenerationResults() override;
  void BuildGenerationHwInfo() override;
  void StoreResultInfo() override;
  uint32_t UsedResources() const override;

 private:
  std::vector<InputDeclaration> Declarations() const;
  BeiZelvanHelper* helper_ = nullptr;  // the compile's, while it runs
  uint32_t hardwareStage_;
  uint32_t stageFlags_ = 0;
  uint32_t descriptionWord22_ = 0;
  uint32_t descriptionWord41_ = 0;
  std::vector<uint32_t> resourceEntries_;
  std::vector<uint32_t> copyResourceEntries_;
};

// The Zelvan object of a stage.
std::unique_ptr<BeiZelvanStage> CreateZelvanStage(BackendStage stage, const BackendContext& context,
                                                  const BackendOptions& options, const LinkedProgramView& program,
                                                  const PatchTargetOptions& targetOptions, StageResult* result);

}  // namespace orv::backend::zelvan
