// Patcher of fragment programs: colour, depth and mask outputs and the special
// inputs go through temps of its own, so that the fixed-function passes can
// add a prologue (in the declarations) and an epilogue around the program.
#pragma once

#include <array>
#include <cstdint>

#include "gl/backend/il_patcher.h"

namespace orv::backend {

// The parts of the back-end object's stage result the fragment patcher uses.
struct FragmentStageResult {
  static constexpr int32_t kGenericOutputForm = 4;  // colour outputs written as o<n>
  int32_t outputForm = 0;
  std::array<int32_t, kSamplers> samplerUse{};  // 1 texture kill, 3 coverage pattern
};

class FragmentILPatcher : public ILPatcher {
 public:
  static constexpr int32_t kStageCode = 4;

  FragmentILPatcher(const PatchContext& context, ILTokenList& program, ILProgramInfo& info,
                    std::vector<LiteralDeclaration>& literalDeclarations,
                    const PatchTargetOptions& targetOptions, FragmentStageResult& stageResult,
                    int32_t generation, int32_t smoothingFlag, int32_t depthMode);

  int32_t RunPasses() override;
  int32_t GetPatchFlagB() const override { return usesPrimCoord_; }
  void PatchDestination(il::IlDstOperand& d) override;
  void PatchSource(il::IlSrcOperand& s) override;
  int32_t GetStageCode() const override { return kStageCode; }
  virtual void PatchFragmentInputs();

  void ScanDsy(ILCursor& c) override;
  void OnDclpi(ILCursor& c) override;
  void OnDclpt(ILCursor& c) override;
  void OnDclInput(ILCursor& c) override;
  void OnDclpin(ILCursor& c) override;

  // Temps, in the order they are taken (tests read them).
  std::array<int32_t, kRenderTargets> colorTargetTemps{};
  int32_t depthTemp = -1;
  std::array<int32_t, kTexCoords> texCoordTemps{};
  int32_t primaryColorTemp = -1, secondaryColorTemp = -1, backPrimaryTemp = -1,
          backSecondaryTemp = -1, faceTemp = -1, coverageAlphaTemp = -1, spriteSampleTemp = -1,
          spriteCoordTemp = -1, fogTemp = -1, mappedInputATemp = -1, mappedInputBTemp = -1,
          maskTemp = -1;
  int32_t smoothTempA = -1, smoothTempB = -1;

 private:
  // ---- passes (fragment_passes.cpp); non-zero results abort ----
  int32_t DeclareBackColorInputs();
  int32_t WindowPositionPass();
  int32_t CoverageMaskPass();
  void TwoSidedColorPass();
  void MappedInputsPass();
  int32_t InputCopyPass();
  int32_t CoverageShapingPass();
  int32_t PolygonStipplePass();
  int32_t InputPatternPass();
  int32_t CombinedPatternPass();
  int32_t SmoothingPass();
  int32_t PrimitiveSmoothing(bool select, bool points, bool lines, bool extraInput);
  int32_t TextureKillPass(int32_t texCoord);
  void AlphaTransformPass(uint8_t mode, float a, float b, float c);
  void FogPass();
  void ApplyCoverageToAlpha();
  void AlphaConversionPass();
  void AlphaTestPass();
  void ColorOutputPass();
  void DepthOutputPass();
  void MaskOutputPass();

  void OpenConditional();
  void CloseConditional();
  // The stage map's colour bank: primary, secondary, back primary, back secondary.
  int BankWord(int entry) const;
  int32_t BankEntry(int entry) const { return info_.stageMap.Word(BankWord(entry)); }
  int32_t InterpolationMode() const;
  void RecordSamplerUse(int32_t sampler, int32_t code);
  int32_t SampleCoverageAndKill(ILTokenList& l, uint32_t sampler, uint32_t coord, uint32_t eps);
  void EmitSample(ILTokenList& l, uint32_t sampler, int32_t dst, uint32_t srcType,
                  uint32_t srcNumber, uint32_t srcModifier);
  void EmitKill(ILTokenList& l, int32_t temp);

  int32_t winCoordUsed_ = 0;
  int32_t winCoordTemp_ = -1;
  int32_t coverageDeclared_ = 0;
  int32_t coverageInput_ = -1;
  int32_t coverageTemp_ = -1;
  int32_t coveragePassDone_ = 0;
  int32_t smoothingFlag_ = 0;
  int32_t depthMode_ = 0;
  int32_t generation_ = 0;
  int32_t fogTexCoordIndex_ = -1;
  int32_t usesPrimCoord_ = 0;
  bool conditionalOpen_ = false;
  FragmentStageResult& stageResult_;
};

}  // namespace orv::backend
