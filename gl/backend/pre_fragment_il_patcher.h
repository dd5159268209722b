// Patcher of the stages before the fragment stage (and of compute programs):
// every write of a known output goes to a temp, and the outputs are written
// from the temps at the end of the program and before every ret_dyn, or, in
// a geometry program, before every emit. The fixed-function passes add fog,
// clip distances, edge flags and the vertex index between the two.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "gl/backend/il_patcher.h"

namespace orv::backend {

class PreFragmentILPatcher : public ILPatcher {
 public:
  // Stage codes.
  static constexpr int32_t kVertex = 2, kGeometry = 3, kHull = 5, kDomain = 6, kCompute = 7;

  PreFragmentILPatcher(const PatchContext& context, ILTokenList& program, ILProgramInfo& info,
                       std::vector<LiteralDeclaration>& literalDeclarations,
                       const PatchTargetOptions& targetOptions, int32_t stageCode,
                       int32_t generation);

  int32_t RunPasses() override;
  int32_t GetPatchFlagA() const override { return pointSizeWritten; }
  void PatchDestination(il::IlDstOperand& d) override;
  void PatchSource(il::IlSrcOperand& s) override;
  int32_t GetStageCode() const override { return stageCode_; }

  void OnDclvout(ILCursor& c) override;
  void OnDclv(ILCursor& c) override { OnDclvout(c); }
  void OnDclpt(ILCursor& c) override;

  int32_t positionTemp = -1, primaryColorTemp = -1, secondaryColorTemp = -1,
          backPrimaryTemp = -1, backSecondaryTemp = -1, fogTemp = -1, pointSizeTemp = -1;
  std::array<int32_t, kTexCoords> texCoordTemps{};
  int32_t clipVertexTemp = -1, extraOutputATemp = -1, extraOutputBTemp = -1;

  int32_t positionWritten = 0, primaryColorWritten = 0, secondaryColorWritten = 0,
          backPrimaryWritten = 0, backSecondaryWritten = 0, fogWritten = 0, pointSizeWritten = 0;
  std::array<int32_t, kTexCoords> texCoordWritten{};
  int32_t clipVertexWritten = 0, extraOutputAWritten = 0, extraOutputBWritten = 0;

  struct ClipSlot {
    int32_t reg = -1;
    uint32_t mask = 0;
  };

 private:
  // Which output a register of the stage map stands for.
  enum class Output : uint8_t {
    kNone, kPosition, kPrimary, kSecondary, kBackPrimary, kBackSecondary, kPointSize, kFog,
    kClipVertex, kTexCoord, kExtraA, kExtraB
  };
  struct OutputWords {
    int position, pointSize, clipVertex, primary, secondary, backPrimary, backSecondary, fog,
        texCoordArray, extraA, extraB;
  };
  bool IsGeometry() const { return stageCode_ == kGeometry; }
  const OutputWords& Words() const;
  int32_t OutputRegister(int word) const { return info_.stageMap.Word(word); }
  int32_t TexCoordOutput(int i) const {
    return info_.stageMap.ArrayEntry(Words().texCoordArray, i);
  }

  // ---- passes (pre_fragment_passes.cpp) ----
  void InitOutputsForScalarGeneration();
  void AllocateBaseLiterals();
  void VertexIndexPass();
  void DeclareClipOutputs();
  void InputWorkaroundPass();
  void VertexFogPass();
  void EdgeFlagPass();
  void ExtraFlagPass();
  void ClipDistanceCopy(ILTokenList& l);
  void OutputEpilogue();
  void GeometryEmitCopy();
  // The output copies common to the epilogue and to every emit.
  void EmitOutputBlock(ILTokenList& l, bool geometry, int32_t reciprocalW);
  enum class CopyKind : uint8_t { kPlain, kColor, kScalar };
  void EmitOutputCopy(ILTokenList& l, int32_t temp, int32_t output, CopyKind kind,
                      int32_t scaleTemp = -1);

  int32_t stageCode_;
  int32_t generation_;
  ILTokenList invariantOutputs_;
  std::map<uint32_t, uint32_t> outputWriteMasks_;
  int32_t noInputRead_ = 1;
  int32_t noInputDeclared_ = 1;
  int32_t vertexIndexTemp_ = -1;
  std::array<ClipSlot, kUserClipPlanes> clipSlots_{};
  bool clipOutputsDeclared_ = false;
  uint32_t bitDepthLiteral_ = kNoRegister;
};

}  // namespace orv::backend
