// The machinery both IL patchers share: the program is copied token by token
// into four lists (declarations, body, epilogue, functions) while register
// hooks rewrite operands and the passes add code of their own; the lists are
// then joined back into the caller's token list.
//
// Failures: a program whose walk fails (unknown opcode, truncated stream) is
// left as it was and its status returned. Running out of temps, constants or
// literals fails the patch with its own status instead of writing a register
// number that does not exist.
#pragma once

#include <cstdint>
#include <vector>

#include "gl/backend/il_program_info.h"
#include "gl/backend/il_registers.h"
#include "gl/backend/literal_declaration.h"
#include "gl/backend/patch_environment.h"

namespace orv::backend {

using ILTokenList = std::vector<uint32_t>;

// Register numbers the allocators hand out when nothing is left.
inline constexpr uint32_t kNoRegister = 257;
inline constexpr int32_t kNoTemp = -1;
inline constexpr int32_t kFirstPatcherTemp = 3500, kLastPatcherTemp = 9998;
// Bound on the movs that initialise indexed temp arrays.
inline constexpr uint64_t kMaxIndexedTempInitElements = 1u << 16;

// Driver-constant kinds the patchers request.
namespace dconst {
inline constexpr int32_t kTransform = 2, kClipPlane = 8, kFog = 17, kSamplerCompare = 18,
                         kAlphaReference = 19, kWinCoordBias = 21, kWinCoordBiasFlipped = 22,
                         kMappedInputScale = 23, kSmoothing = 25, kCoverageCondition = 26,
                         kCubeArrayLayers = 31, kCoverageMask = 33;
}

class ILPatcher : public ILScanner {
 public:
  ILPatcher(const PatchContext& context, ILTokenList& program, ILProgramInfo& info,
            std::vector<LiteralDeclaration>& literalDeclarations,
            const PatchTargetOptions& targetOptions);

  // Runs the stage's passes and replaces the program; 0 on success.
  virtual int32_t RunPasses() = 0;
  virtual int32_t GetPatchFlagA() const { return 0; }
  virtual int32_t GetPatchFlagB() const { return 0; }
  // 1 when the patch placed driver constants in constant buffer 0.
  int32_t UsedDriverConstants() const { return usedDriverConstants_; }
  virtual void PatchDestination(il::IlDstOperand& d) = 0;
  virtual void PatchSource(il::IlSrcOperand& s) = 0;
  virtual int32_t GetStageCode() const = 0;

  // The input as it was at construction.
  const ILTokenList& InputCopy() const { return inputCopy_; }

  // ---- allocation ----
  uint32_t TakeFreeConstant();
  uint32_t TakeFreeLiteral();
  uint32_t RequestDriverConstant(int32_t kind, int32_t index, int32_t component);
  uint32_t FindDriverConstant(int32_t key) const;
  uint32_t AllocateLiteral(ILTokenList& list, uint32_t x, uint32_t y, uint32_t z, uint32_t w);
  uint32_t AllocateFloatLiteral(ILTokenList& list, float x, float y, float z, float w);
  void EmitConstantSource(ILTokenList& list, uint32_t reg, bool asLiteral) const;
  void EmitConstantSourceModified(ILTokenList& list, uint32_t modifier, uint32_t reg,
                                  bool asLiteral) const;
  int32_t NewTemp();

  PatchStatus Failure() const { return failure_; }
  int32_t NextTemp() const { return nextTemp_; }

  // ---- scanner handlers: the copies ----
  void ScanOneSource(ILCursor& c) override { CopyInstruction(c, true, 1); }
  void ScanTwoSources(ILCursor& c) override { CopyInstruction(c, true, 2); }
  void ScanThreeSources(ILCursor& c) override { CopyInstruction(c, true, 3); }
  void ScanFourSources(ILCursor& c) override { CopyInstruction(c, true, 4); }
  void ScanOneSourceNoDest(ILCursor& c) override { CopyInstruction(c, false, 1); }
  void ScanTwoSourcesNoDest(ILCursor& c) override { CopyInstruction(c, false, 2); }
  void ScanThreeSourcesNoDest(ILCursor& c) override { CopyInstruction(c, false, 3); }
  void ScanDestOnly(ILCursor& c) override { CopyInstruction(c, true, 0); }
  void ScanLoad(ILCursor& c) override;
  void ScanComment(ILCursor& c) override;
  void ScanResinfo(ILCursor& c) override;
  void ScanBufinfo(ILCursor& c) override { CopyResource(c, ScanGroup::kBufinfo); }
  void ScanSample(ILCursor& c) override { ScanPlainSample(c, ScanGroup::kSample); }
  void ScanSampleBiasOrLod(ILCursor& c) override { ScanPlainSample(c, ScanGroup::kSampleBiasOrLod); }
  void ScanSampleGrad(ILCursor& c) override { ScanPlainSample(c, ScanGroup::kSampleGrad); }
  void ScanSampleCompare(ILCursor& c) override;
  void ScanSampleCompareLod(ILCursor& c) override;
  void ScanSampleCompareLevel(ILCursor& c, ScanGroup group, uint32_t plainOpcode);
  void ScanSampleCompareBias(ILCursor& c) override;
  void ScanSampleCompareGrad(ILCursor& c) override;
  void ScanFetch4(ILCursor& c) override { CopyResource(c, ScanGroup::kFetch4); }
  void ScanFetch4Compare(ILCursor& c) override { CopyResource(c, ScanGroup::kFetch4Compare); }
  void ScanFetch4Offset(ILCursor& c) override { CopyResource(c, ScanGroup::kFetch4Offset); }
  void ScanFetch4OffsetCompare(ILCursor& c) override {
    CopyResource(c, ScanGroup::kFetch4OffsetCompare);
  }
  void ScanSwitch(ILCursor& c) override;
  void ScanCase(ILCursor& c) override;
  void ScanGetLod(ILCursor& c) override { CopyResource(c, ScanGroup::kGetLod); }
  void ScanFcall(ILCursor& c) override;
  void ScanEvalSampleIndex(ILCursor& c) override { CopyInstruction(c, true, 2); }
  void ScanSqrt(ILCursor& c) override;
  void ScanOneToken(ILCursor& c) override { CopyShape(c, body_); }
  void ScanTwoTokens(ILCursor& c) override { CopyShape(c, body_); }
  void ScanThreeTokens(ILCursor& c) override { CopyShape(c, body_); }
  void ScanDef(ILCursor& c) override { OnDef(c); }
  // Declarations met after the first instruction keep their place among the declarations.
  void ScanDclpt(ILCursor& c) override { OnDclpt(c); }
  void ScanDclpi(ILCursor& c) override { OnDclpi(c); }
  void ScanDclOutput(ILCursor& c) override { OnDclOutput(c); }
  void ScanDclInput(ILCursor& c) override { OnDclInput(c); }
  void ScanDclLiteral(ILCursor& c) override { OnDclLiteral(c); }
  void ScanDclResource(ILCursor& c) override { OnDclResource(c); }
  void ScanDclv(ILCursor& c) override { OnDclv(c); }
  void ScanDclvout(ILCursor& c) override { OnDclvout(c); }
  void ScanDclpin(ILCursor& c) override { OnDclpin(c); }
  void ScanDclCb(ILCursor& c) override { OnDclCb(c); }
  void ScanDclIndexedTempArray(ILCursor& c) override { OnDclIndexedTempArray(c); }
  void ScanDclUav(ILCursor& c) override { OnDclUav(c); }
  void ScanInvariantMove(ILCursor& c) override { CopyInstruction(c, true, 1); }
  void ScanEndMain(ILCursor& c) override;
  void ScanRetDyn(ILCursor& c) override;
  void ScanDclFunctionBody(ILCursor& c) override { OnDclFunctionBody(c); }
  void ScanDclFunctionTable(ILCursor& c) override { OnDclFunctionTable(c); }
  void ScanDclInterfacePtr(ILCursor& c) override { OnDclInterfacePtr(c); }
  void ScanDsy(ILCursor& c) override { CopyInstruction(c, true, 1); }

  // ---- declaration hooks ----
  virtual void OnDeclArray(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclLiteral(ILCursor& c);
  virtual void OnDef(ILCursor& c);
  virtual void OnDclpi(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclpt(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclUav(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclResource(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclOutput(ILCursor& c);
  virtual void OnDclInput(ILCursor& c);
  virtual void OnDclvout(ILCursor& c);
  virtual void OnDclpin(ILCursor& c) { OnDclvout(c); }
  virtual void OnDclv(ILCursor& c);
  virtual void OnHeader(ILCursor& c) { CopyWords(c, 2, declarations_); }
  virtual void OnOneTokenDecl(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclCb(ILCursor& c);
  virtual void OnDclIndexedTempArray(ILCursor& c);
  virtual void OnTessDecl(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnTwoTokenDecl(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclFunctionBody(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclFunctionTable(ILCursor& c) { CopyShape(c, declarations_); }
  virtual void OnDclInterfacePtr(ILCursor& c) { CopyShape(c, declarations_); }

 protected:
  // ---- walks ----
  // Runs f; a walk fault becomes the patch status. Returns false on any fault.
  template <class F>
  bool Guarded(F&& f) {
    try {
      f();
      return true;
    } catch (const IlScanFault& fault) {
      Fail(fault.status);
      return false;
    }
  }
  // The cursor over the input, on its first token.
  ILCursor Start() const { return {inputCopy_.data(), inputCopy_.data() + inputCopy_.size()}; }
  void CopyDeclarations(ILCursor& c);
  // Copies every instruction up to the end; `before` runs ahead of each one.
  template <class Before>
  void InstructionPass(ILCursor& c, Before&& before) {
    while (!c.AtEnd()) {
      before(*c.pos);
      if (!ScanInstruction(c, &info_.sawOpcode74)) throw IlScanFault{PatchStatus::kUnknownOpcode};
    }
  }
  void InstructionPass(ILCursor& c) {
    InstructionPass(c, [](uint32_t) {});
  }

  // ---- copies ----
  void CopyWords(ILCursor& c, uint64_t words, ILTokenList& list);
  // Copies one fixed-shape instruction as the IL format reads it; returns its first word.
  const uint32_t* CopyShape(ILCursor& c, ILTokenList& list);
  // Copies the first word, its bit-31 word, then a declared register through PatchDestination.
  void CopyPatchedDeclaration(ILCursor& c, ILTokenList& list);
  // Returns the destination token as written (0 without a destination).
  uint32_t CopyInstruction(ILCursor& c, bool hasDestination, int sources);
  void CopyResource(ILCursor& c, ScanGroup group);
  void AppendDestination(il::IlDstOperand d, ILTokenList& list);
  void AppendSource(il::IlSrcOperand s, ILTokenList& list);

  // ---- writers of new instructions ----
  static void EmitOp(ILTokenList& l, uint32_t opcodeWord) { l.push_back(opcodeWord); }
  static void EmitDst(ILTokenList& l, uint32_t type, uint32_t number, uint32_t modifier);
  static void EmitSrc(ILTokenList& l, uint32_t type, uint32_t number, uint32_t modifier);
  static void EmitSrcBare(ILTokenList& l, uint32_t type, uint32_t number);
  static void EmitTempDst(ILTokenList& l, int32_t temp, uint32_t modifier) {
    EmitDst(l, reg::kTemp, static_cast<uint32_t>(temp), modifier);
  }
  static void EmitTempSrc(ILTokenList& l, int32_t temp, uint32_t modifier = kSwizzleXYZW) {
    EmitSrc(l, reg::kTemp, static_cast<uint32_t>(temp), modifier);
  }
  // A driver constant d(kind, index, component) as a source with the given selects.
  void EmitDriverConstant(ILTokenList& l, int32_t kind, int32_t index, int32_t component,
                          uint32_t modifier);
  static void EmitDclInput(ILTokenList& l, uint32_t usageCode, uint32_t interpolation,
                           uint32_t number);
  static void EmitDclOutput(ILTokenList& l, uint32_t usageCode, uint32_t number,
                            uint32_t modifier, bool withModifier);

  // ---- shared rewrites and passes ----
  uint32_t SamplerNumber(uint32_t token) const { return il::IlBits(token, 16, 8); }
  const SamplerFixup* FixupOf(uint32_t sampler) const;
  bool NeedsSamplerFixup(uint32_t s) const;
  bool CompareDisabled(uint32_t s) const;
  bool IsArrayFixup(uint32_t s) const;
  bool IsShadowArray(uint32_t s) const;
  bool IsShadowSampler(uint32_t s) const { return s < 32 && (info_.shadowSamplers >> s & 1); }
  int32_t ResourceKindOf(uint32_t s) const {
    return s < static_cast<uint32_t>(kResources) ? info_.resourceKind[s] : reskind::kNone;
  }
  void ScanPlainSample(ILCursor& c, ScanGroup group);
  void CopySample(ILCursor& c, ScanGroup group, uint32_t token, bool dropReference);
  void CopySampleWithCompare(ILCursor& c, ScanGroup group, uint32_t token, bool arrayFixup);
  void EmitSamplerComponentFix(const il::IlDstOperand& d, uint32_t s);
  void EmitCompareBlend(const il::IlDstOperand& d, uint32_t s);
  void RebaseMova(il::IlSrcOperand& source);
  void RedirectIndexedInput(il::IlSrcOperand& s);
  void InitIndexedTempArrays();
  void InitTempsForScalarGeneration();

  // ---- list surgery ----
  void SplitFunctions();
  void InsertEpilogues();
  void DeclareConstantBuffer0();
  void AssembleOutput();

  void Fail(PatchStatus s) {
    if (failure_ == PatchStatus::kOk) failure_ = s;
  }
  bool PlacesInBuffer0() const {
    return options_.constantPlacementMode == 0 || options_.constantPlacementMode == 2;
  }

  const PatchContext& context_;
  const PatchTargetOptions& options_;
  ILTokenList& program_;
  ILProgramInfo& info_;
  std::vector<LiteralDeclaration>& literalDeclarations_;
  ILTokenList inputCopy_;
  ILTokenList declarations_, body_, epilogue_, functions_;
  int32_t endMainPosition_ = -1;
  std::vector<int32_t> indexedArraySizes_;
  int32_t trackReturns_ = 1;
  std::vector<size_t> returnPositions_;
  int32_t usedDriverConstants_ = 0;
  uint32_t sqrtFloorLiteral_ = 0;
  int32_t maxGenericInput_ = 0;
  int32_t highestIndexedArray_ = -1;
  int32_t inputArrayNumber_ = -1;
  int32_t maxGenericOutput_ = -1;
  int32_t nextTemp_ = kFirstPatcherTemp;
  int32_t maxOutputDeclared_ = -1;
  int32_t constantBuffer0Size_ = 0;
  int32_t driverConstantCount_ = 0;
  PatchStatus failure_ = PatchStatus::kOk;
  // Only the pre-fragment patcher allocates base literals, so only it rebases.
  bool rebasesRelativeBases_ = false;
};

}  // namespace orv::backend
