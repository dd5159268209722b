// Preparation of a GLSL program's stage before the hardware compile: the
// stage's IL and resource map from the linked program, the IL program
// information, the uniform and sampler symbols, the IL patcher and the
// program's extra symbol lists.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "gl/backend/arb_program.h"
#include "gl/backend/backend_object.h"
#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/il_patcher.h"
#include "gl/backend/stage_records.h"
#include "gl/backend/uniform_layout.h"
#include "gl/backend/transform_feedback.h"
#include "gl/backend/vertex_attributes.h"

namespace orv::backend {

struct FragmentOutputItem {
  const char* name;
  uint32_t glType;
  int32_t location;
};

// What the back end reads of the linked program (the program layer owns it).
class LinkedProgramView {
 public:
  virtual ~LinkedProgramView() = default;
  // The stage's IL tokens; empty when the program has none for it.
  virtual std::span<const uint32_t> StageIl(BackendStage stage) const = 0;
  virtual const StageResourceMap& ResourceMap() const = 0;
  virtual std::span<const LinkedUniform> Uniforms() const = 0;
  virtual std::span<const LinkedSampler> Samplers() const = 0;
  virtual std::span<const LinkedImage> Images() const { return {}; }
  // The stage's blocks (the newer generations' block symbols).
  virtual std::span<const LinkedBlock> Blocks(BackendStage) const { return {}; }
  // The two extra symbol lists (classes 71 and 72).
  virtual std::span<const InterfaceItem> ExtraList(int which) const = 0;
  virtual std::span<const FragmentOutputItem> FragmentOutputs() const = 0;
  // The vertex stage's linked attributes.
  virtual std::span<const LinkedAttribute> Attributes() const { return {}; }
  // The transform-feedback request and a stage's output varyings.
  virtual TransformFeedbackRequest TransformFeedback() const { return {}; }
  virtual std::span<const StageOutputVarying> StageOutputs(BackendStage) const { return {}; }
  // A stage's linked output varyings as the output records name them.
  virtual std::span<const LinkedVarying> LinkedVaryings(BackendStage) const { return {}; }
};

// The back-end context's fixed words as the IL patchers read them: driver
// constants of kind k from register 128 + 8k, an identity render-target
// slot table.
class BackendPatchContext final : public PatchContext {
 public:
  explicit BackendPatchContext(const BackendContext& context) : family_(static_cast<int32_t>(context.familyCode)) {}
  int32_t FamilyCode() const override { return family_; }
  DriverConstantLayout ConstantLayout(int32_t kind) const override { return {128 + 8 * kind, 1}; }
  int32_t RenderTargetSlot(int32_t n) const override { return n; }
  bool ScalarOutputs() const override { return false; }

 private:
  int32_t family_;
};

// State blocks of the built-in uniforms: block b at 256 b, stride 16.
StateBlockLayout FixedStateLayout(int32_t block);

// Status of a stage the program has no IL for.
inline constexpr int32_t kStatusNoStageIl = 1;

// A stage object of a GLSL program.
class BeiProgramStage : public BeiBase {
 public:
  BeiProgramStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                  const LinkedProgramView& program, const PatchTargetOptions& targetOptions, StageResult* result);

  SamplerTables samplerTables;
  ImageTables imageTables;
  ResourceLimits vertexLimits{};  // the ARB vertex program's limits
  const ILPatcher* Patcher() const { return patcher_.get(); }

  // An ARB program's compile (vertex and fragment; other stages do
  // nothing): preparation, hardware compile, results and container. The
  // result takes kind 0 or 1; a refused compile answers the stage's message.
  int32_t CompileArbProgram(ArbProgram& program, BeiHelper& helper);

 protected:
  const LinkedProgramView& Program() const { return program_; }
  const PatchTargetOptions& TargetOptions() const { return targetOptions_; }
  int32_t PrepareFromIL() override;
  int32_t PrepareFromArbProgram(ArbProgram& program);
  // Vertex: slots for the edge flag and the second flag when asked.
  int32_t AddFlagSlots();

 private:
  // The stage's patcher over the working IL, run; the container keeps the IL
  // it saw first.
  int32_t RunPatcher();
  void FillArbHwShaderInfo(const ArbProgram& program);
  // The result's status and message after a refused ARB compile.
  void ReportArbFailure();

  const LinkedProgramView& program_;
  PatchTargetOptions targetOptions_;
  BackendPatchContext patchContext_;
  FragmentStageResult fragmentResult_;
  std::unique_ptr<ILPatcher> patcher_;
};

}  // namespace orv::backend
