// The oldest VLIW generation's stage classes (vertex, fragment, geometry):
// after a compile they take the stage's output record and machine code, fill
// the hardware information, build the ".text" hardware shader record and,
// when asked, the flat output form. Plus the small predicates the stage
// classes share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "gl/backend/kivo/kivo_helper.h"
#include "gl/backend/kivo/kivo_records.h"
#include "gl/backend/stage_preparation.h"
#include "gl/backend/stage_records.h"
#include "sc/core/stage_output_record.h"

namespace orv::backend::kivo {

// GL types of the double family (or any type when the flag byte is set).
bool IsDoubleGLType(uint8_t flag, uint32_t glType);
bool IsStageModeNot1(int32_t stageMode);

// The description code a stage's compile asks its helper for.
DescribeCode DescribeCodeFor(KivoStage stage, const BackendOptions& options, int32_t secondProgramWord);

// The first texture coordinate (below 16) whose input register is `reg`; -1.
int32_t TexCoordIndexOfInput(std::span<const int32_t> texCoordInputs, int32_t reg);
// Input registers -> texture coordinates; the input mask is consumed.
uint32_t TexCoordMaskOfInputs(uint32_t& inputMask, std::span<const int32_t> texCoordInputs);

// The fragment result's two shader-info words the stage state is built of.
struct FragmentStateWords {
  int32_t flag = 0;         // shader-info word 1
  int32_t outputWord = -1;  // shader-info word 19
};
void GetStageState(const FragmentStateWords& fragment, StageStateRecord& record);
bool MatchesStageState(const FragmentStateWords& fragment, const StageStateRecord& record);

// The hardware information's words every VLIW stage takes from its output,
// with the four values its caller gives.
void FillHwShaderInfoFromOutput(HwShaderInfo& info, const StageOutputImage& output, const uint32_t values[4]);

// The resources the compiled code uses: out words 91 and 83.
uint32_t UsedResourceMask(const StageOutputImage& output);

class BeiKivoStage : public BeiProgramStage {
 public:
  BeiKivoStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
               const LinkedProgramView& program, const PatchTargetOptions& targetOptions, StageResult* result);

  KivoStage Kind() const { return kind_; }
  const StageOutputImage& OutputImage() const { return image_; }
  void GetStageState(StageStateRecord& record) const override;

  RecordOptions recordOptions;
  FragmentStateWords fragmentState;
  // Vertex and geometry: the stream-out elements and strides for the
  // compiler's target description, and the info words they give.
  std::unique_ptr<StreamOutLayout> streamOut = std::make_unique<StreamOutLayout>();
  StreamOutInfo streamOutInfo;
  std::vector<int32_t> texCoordMap;  // fragment: input index -> texture coordinate
  // Vertex and geometry: the compile's export list (usage, index) the
  // output records were built from, kept for the driver.
  std::vector<HardwareOutput> outputTable;
  // Fragment: the generic inputs the compile kept (bit per index), turned
  // into texture coordinates by the hardware-information step.
  uint32_t inputUsageMask = 0;

 protected:
  uint32_t StageRecordBytes() const override { return OutputRecordBytes(kind_); }
  // The vertex record starts with its 32 declared-input slots numbered.
  void AllocateStageOutput() override;
  // Numbers the declared-input slots of a vertex output laid out with
  // `recordBytes`; its stage block, or null when the output is smaller.
  sc::VertexStageBlock* NumberDeclaredInputs(uint32_t recordBytes);
  // The vertex stage maps its attributes after the common preparation.
  int32_t PrepareFromIL() override;
  // The stage's description in the helper; vertex and geometry also lay
  // out the program's transform-feedback varyings into it. A refused layout
  // fails the stage with its status.
  void FillTargetDescription(BeiHelper& helper) override;
  // The input declarations the compile left (counts bounded by the tables),
  // then the resources the code uses; with the stage-mode word not 1 also
  // the symbols' slots.
  void BuildSemanticMaps() override;
  // Vertex and geometry: output records from the compile's export list and
  // the program's linked varyings; fragment: the colour targets.
  void BuildGenerationInterfaceRecords() override;
  // The resources the compiled code uses.
  virtual uint32_t UsedResources() const { return UsedResourceMask(image_); }
  // Vertex and geometry: lays out the program's transform-feedback varyings
  // and hands the layout to the helper (null: none); a refused layout fails
  // the stage with its status.
  void DescribeStageVaryings(BeiKivoHelper* helper);
  void BuildGenerationHwInfo() override;
  void StoreResultInfo() override;
  void CollectGenerationResults() override;
  ContainerImage WriteFlatOutput() override;

 private:
  KivoStage kind_;
};

// The input declarations of a compile output: the vertex stage's 8-byte
// declared inputs (count bounded by 32), the fragment stage's 20-byte input
// entries (count bounded by 48).
std::vector<InputDeclaration> InputDeclarations(KivoStage stage, const StageOutputImage& output);

// The export list of a vertex or geometry compile output (count bounded by
// its 48 entries); with the point-size flag clear a "pointsize" export reads
// as "generic", as the hardware shader record writes it.
std::vector<HardwareOutput> HardwareOutputs(KivoStage stage, const StageOutputImage& output, int32_t pointSize);

// A VLIW generation's object of a vertex, fragment or geometry stage; null
// for hull, domain and compute.
template <class Stage>
std::unique_ptr<Stage> CreateVliwStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                                       const LinkedProgramView& program, const PatchTargetOptions& targetOptions,
                                       StageResult* result) {
  if (stage != BackendStage::kVertex && stage != BackendStage::kFragment && stage != BackendStage::kGeometry)
    return nullptr;
  return std::make_unique<Stage>(stage, context, options, program, targetOptions, result);
}

// The Kivo object of a stage; null for hull, domain and compute, which the
// generation does not have.
std::unique_ptr<BeiKivoStage> CreateKivoStage(BackendStage stage, const BackendContext& context,
                                              const BackendOptions& options, const LinkedProgramView& program,
                                              const PatchTargetOptions& targetOptions, StageResult* result);

// Compiles an ARB vertex or fragment program with the generation's object
// into the caller's result (kind 0 or 1) and answers its status; other
// stages do nothing and answer 0. The ARB compiler's entries call it.
int32_t CompileKivoArbStage(BackendStage stage, const BackendContext& context, const ShaderCompileRecord& record,
                            ArbProgram& program, const ResourceLimits* vertexLimits, StageResult& result);

// A program view with nothing in it (IL-source objects).
const LinkedProgramView& EmptyProgramView();

// The Kivo object of an IL-source stage (the IL factories' StageObjectFactory).
std::unique_ptr<BeiBase> MakeKivoIlStage(BackendStage stage, const BackendContext& context,
                                         const BackendOptions& options, const void* user);

}  // namespace orv::backend::kivo
