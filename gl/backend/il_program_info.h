// What one stage's IL program declares and uses, gathered in one walk. The
// patchers read it to choose their rewrites and take free registers from it;
// the stage classes read it while they fill the compile request and the
// container. A program the walk cannot finish (an unknown opcode, a
// truncated instruction) is recorded in scanStatus and must not be patched.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "gl/backend/il_scanner.h"
#include "gl/backend/stage_resource_map.h"

namespace orv::backend {

// Resource kinds recorded per declared resource.
namespace reskind {
inline constexpr int32_t kNone = -1, k1D = 0, k2D = 1, k2DUnnormalized = 2, k3D = 3, kCube = 4,
                         k1DArray = 5, k2DArray = 6, kCubeArray = 7, kBuffer = 8,
                         k2DArrayUnnormalized = 11;
}

// Per mova of the program: whether a relatively addressed source below it
// reaches a negative base, the lowest such base, the number of relative uses,
// and the literal that carries the base when the patcher rebases.
struct RelativeUseTracker {
  // The four vectors share one index; Open extends all of them, which keeps their length at
  // scanIndex + 1.
  std::vector<int32_t> negativeBase;
  std::vector<int32_t> lowestBase;
  std::vector<int32_t> useCount;
  std::vector<int32_t> baseLiteral;
  int32_t rebaseTemp = 0;
  int32_t scanIndex = -1;   // last entry the walk opened
  int32_t patchIndex = -1;  // entry of the mova the patcher copied last
  int32_t growFlag = 0;

  void Open();
  // False until patchIndex is set to an entry, and also if the patcher has passed more movas than
  // the walk opened, for instance patchIndex 2 with scanIndex 1; indexing the vectors would then
  // be out of range.
  bool PatchEntryValid() const { return patchIndex >= 0 && patchIndex <= scanIndex; }
};

// The walk's records are complete when the constructor returns. A handler has to consume its whole
// instruction even where it records nothing, or the next token would be taken for an opcode.
class ILProgramInfo final : public ILScanner {
 public:
  using RegisterSet = std::bitset<256>;

  // Walk catches IlScanFault and stores its status, so the caller learns of a failed walk from
  // scanStatus and not from an exception.
  ILProgramInfo(std::span<const uint32_t> tokens, int32_t unnormalizedTracking,
                StageResourceMap stageMap, int32_t creatorWord);
  // The back-end object's copy: aux words cleared, owned tables deep-copied.
  ILProgramInfo(const ILProgramInfo& other);
  // Copying goes through the constructor above, which leaves some fields behind; an implicit
  // assignment would carry them along.
  ILProgramInfo& operator=(const ILProgramInfo&) = delete;

  PatchStatus scanStatus = PatchStatus::kOk;

  // A set bit means free: the sets start full, and reads found in the walk clear bits in
  // freeConstants and freeLiterals.
  RegisterSet freeConstants;
  RegisterSet freeSecondConstants;
  RegisterSet freeLiterals;
  std::array<int32_t, kRenderTargets> colorTargetWritten{};
  std::array<int32_t, kRenderTargets> colorTargetAux{};
  int32_t depthWritten = 0, stencilWritten = 0, maskWritten = 0;
  int32_t usesPrimaryColor = 0, usesSecondaryColor = 0;
  int32_t twoSidedPrimary = 0, twoSidedSecondary = 0;
  int32_t usesFog = 0;
  int32_t usesWindowPosition = 0;
  // Indexed by texture coordinate; set by dclpi from the register number or by dcl_input through
  // the stage map.
  std::array<int32_t, kTexCoords> usesTexCoord{};
  int32_t usesUsage12Input = 0;
  int32_t usesSpriteCoord = 0;
  int32_t usesLoad = 0;
  int32_t usesMappedInputA = 0, usesMappedInputB = 0;
  int32_t reservedWord = 0, fogSetUp = 0, fogRegister = 0;
  int32_t unusedMinusOne = -1;
  // Derived once the walk has ended, so later changes to usesTexCoord or resourceDeclared do not
  // move them.
  int32_t lastFreeSampler = 0, firstFreeTexCoord = 0;
  int32_t lastFreeSamplerCopy = 0, firstFreeTexCoordCopy = 0;
  int32_t fogMode = 0;
  uint32_t unnormalizedSamplers = 0;
  // One bit per sampler number that a sample_c instruction or one of its variants uses.
  uint32_t shadowSamplers = 0;
  std::array<int32_t, kResources> resourceKind{};
  // Set for a slot even if its type code has no kind, in which case resourceKind can still be -1.
  std::array<int32_t, kResources> resourceDeclared{};
  std::array<int32_t, 16> zeroWords{};
  int32_t positionInput = -1, fogCoordInput = -1;
  int32_t edgeFlagInput = -1, extraFlagInput = -1;
  int32_t creatorWord = 0;
  int32_t fogCoordInputFixed = 0;
  int32_t primaryColorOut0 = 0, secondaryColorOut0 = 0, primaryColorOut1 = 0,
          secondaryColorOut1 = 0;
  int32_t spriteWritten = 0;
  int32_t zeroWord = 0;
  int32_t relativeDestination = 0;
  int32_t unnormalizedTracking = 0;
  int32_t creatorFlag = 0;
  int32_t readsVertexIndex = 0;
  RelativeUseTracker relativeUseTracker;
  int32_t clipOutputDeclared = 0;
  // Two bits per component, OR-ed over all destinations that write the register.
  std::array<uint32_t, kTexCoords> texCoordWriteModes{};
  std::array<uint32_t, kRenderTargets> colorTargetWriteModes{};
  // Highest declared input number plus one, so gaps count as well.
  int32_t inputCount = 0;
  // Stays -1 until a temp is read as a source; a temp that is only written does not raise it.
  int32_t maxTemp = -1;
  uint32_t sawOpcode74 = 0;
  StageResourceMap stageMap;
  // Starts at 8, one past the last render target, and only lower UAV ids replace it.
  int32_t lowestUav = kRenderTargets;
  int32_t reservedTail = 0;
  // Highest number plus one over dcl_cb and dcl_indexed_temp_array; buffer 2 and array 4 together
  // give 5.
  int32_t constantBufferCount = 0;
  uint32_t uavMask = 0;
  std::vector<uint32_t> extraTable;
  int32_t windowOriginFlag = 0, windowCenterFlag = 0;
  // Second token of the program; stays 0 when Walk rejects the header.
  uint32_t version = 0;
  int32_t interfacePointerCount = 0;
  std::map<uint32_t, uint32_t> functionTables;  // last entry (body number) -> table id
  int32_t usesSampleIndexEval = 0;
  int32_t usesExtendedForms = 0;
  int32_t usesSqrt = 0;

  // Bits 16 to 23 of the version: 0x10200 gives 1 and 0x200 gives 0.
  uint32_t ShaderType() const { return version >> 16 & 0xFF; }
  bool IsPixelVersion20() const { return version == 0x10200; }
  bool IsVertexVersion20() const { return version == 0x200; }

  // ILScanner handlers: the walk's records. Nobody outside calls them.
  void ScanOneSource(ILCursor& c) override { ScanArity(c, true, 1); }
  // The arity handlers differ only in their operand counts; ScanArity reads the destination first
  // and then the sources, in token order.
  void ScanTwoSources(ILCursor& c) override { ScanArity(c, true, 2); }
  void ScanThreeSources(ILCursor& c) override { ScanArity(c, true, 3); }
  void ScanFourSources(ILCursor& c) override { ScanArity(c, true, 4); }
  void ScanOneSourceNoDest(ILCursor& c) override { ScanArity(c, false, 1); }
  void ScanTwoSourcesNoDest(ILCursor& c) override { ScanArity(c, false, 2); }
  void ScanThreeSourcesNoDest(ILCursor& c) override { ScanArity(c, false, 3); }
  void ScanDestOnly(ILCursor& c) override { ScanArity(c, true, 0); }
  void ScanLoad(ILCursor& c) override { ScanResource(c, ScanGroup::kLoad); }
  void ScanComment(ILCursor& c) override;
  void ScanResinfo(ILCursor& c) override { ScanResource(c, ScanGroup::kResinfo); }
  void ScanBufinfo(ILCursor& c) override { ScanResource(c, ScanGroup::kBufinfo); }
  void ScanSample(ILCursor& c) override { ScanResource(c, ScanGroup::kSample); }
  void ScanSampleBiasOrLod(ILCursor& c) override { ScanResource(c, ScanGroup::kSampleBiasOrLod); }
  void ScanSampleGrad(ILCursor& c) override { ScanResource(c, ScanGroup::kSampleGrad); }
  void ScanSampleCompare(ILCursor& c) override { ScanCompare(c, ScanGroup::kSampleCompare); }
  void ScanSampleCompareLod(ILCursor& c) override { ScanCompare(c, ScanGroup::kSampleCompareLod); }
  void ScanSampleCompareBias(ILCursor& c) override { ScanCompare(c, ScanGroup::kSampleCompareBias); }
  void ScanSampleCompareGrad(ILCursor& c) override { ScanCompare(c, ScanGroup::kSampleCompareGrad); }
  void ScanFetch4(ILCursor& c) override { ScanResource(c, ScanGroup::kFetch4); }
  void ScanFetch4Compare(ILCursor& c) override { ScanResource(c, ScanGroup::kFetch4Compare); }
  void ScanFetch4Offset(ILCursor& c) override { ScanResource(c, ScanGroup::kFetch4Offset); }
  void ScanFetch4OffsetCompare(ILCursor& c) override {
    ScanResource(c, ScanGroup::kFetch4OffsetCompare);
  }
  // A switch goes through the resource path although it has no destination; ResourceShapeOf
  // answers it with one source.
  void ScanSwitch(ILCursor& c) override { ScanResource(c, ScanGroup::kSwitch); }
  // Handlers that call SkipShape directly keep the cursor aligned and record nothing.
  void ScanCase(ILCursor& c) override { SkipShape(c, ScanGroup::kCase); }
  void ScanGetLod(ILCursor& c) override { ScanResource(c, ScanGroup::kGetLod); }
  void ScanFcall(ILCursor& c) override;
  void ScanEvalSampleIndex(ILCursor& c) override;
  void ScanSqrt(ILCursor& c) override;
  void ScanOneToken(ILCursor& c) override { SkipShape(c, ScanGroup::kOneToken); }
  void ScanTwoTokens(ILCursor& c) override { SkipShape(c, ScanGroup::kTwoTokens); }
  void ScanThreeTokens(ILCursor& c) override { SkipShape(c, ScanGroup::kThreeTokens); }
  void ScanDef(ILCursor& c) override { SkipShape(c, ScanGroup::kDef); }
  void ScanDclpt(ILCursor& c) override;
  void ScanDclpi(ILCursor& c) override;
  void ScanDclOutput(ILCursor& c) override;
  void ScanDclInput(ILCursor& c) override;
  void ScanDclLiteral(ILCursor& c) override { SkipShape(c, ScanGroup::kDclLiteral); }
  void ScanDclResource(ILCursor& c) override;
  void ScanDclv(ILCursor& c) override;
  void ScanDclvout(ILCursor& c) override;
  // SkipShape treats the dclpin and dclvout groups alike, so forwarding under the other group's
  // name consumes the same words.
  void ScanDclpin(ILCursor& c) override { ScanDclvout(c); }
  void ScanDclCb(ILCursor& c) override;
  void ScanDclIndexedTempArray(ILCursor& c) override;
  void ScanDclUav(ILCursor& c) override;
  // Has its own scan group, yet is recorded like any one-source instruction.
  void ScanInvariantMove(ILCursor& c) override { ScanArity(c, true, 1); }
  void ScanEndMain(ILCursor& c) override { SkipShape(c, ScanGroup::kEndMain); }
  void ScanRetDyn(ILCursor& c) override { SkipShape(c, ScanGroup::kRetDyn); }
  void ScanDclFunctionBody(ILCursor& c) override { SkipShape(c, ScanGroup::kDclFunctionBody); }
  void ScanDclFunctionTable(ILCursor& c) override;
  void ScanDclInterfacePtr(ILCursor& c) override;
  void ScanDsy(ILCursor& c) override { ScanArity(c, true, 1); }

 private:
  // Called once, from the constructor; a second call would add to the existing records instead of
  // starting afresh.
  void Walk(std::span<const uint32_t> tokens);
  static void Skip(ILCursor& c, uint64_t words);
  void ScanArity(ILCursor& c, bool hasDestination, int sources);
  void ScanResource(ILCursor& c, ScanGroup group);
  void ScanCompare(ILCursor& c, ScanGroup group);
  void RecordDestination(const il::IlDstOperand& d, bool anyRelative);
  void RecordSource(const il::IlSrcOperand& s);
  void TrackRelativeSource(const il::IlSrcOperand& s);
};

}  // namespace orv::backend
