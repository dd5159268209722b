// Visitor over a binary IL token stream. The scanner classifies each
// instruction by its opcode into one operand-shape group and calls that
// group's handler, which must consume exactly the instruction's tokens.
// Every read is bounded by the cursor's end: a handler that would run past it
// throws IlScanFault, and an opcode outside every group is left unconsumed
// (ScanInstruction returns false) so that a walk can stop and report it.
#pragma once

#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "gl/backend/patch_environment.h"

namespace orv::backend {

struct ILCursor {
  const uint32_t* pos = nullptr;
  const uint32_t* end = nullptr;
  bool AtEnd() const { return pos >= end; }
};

struct IlScanFault {
  PatchStatus status;
};

enum class ScanGroup : uint8_t {
  kNone,
  kEnd,
  kOpcode74,
  kOneSource,
  kTwoSources,
  kThreeSources,
  kFourSources,
  kOneSourceNoDest,
  kTwoSourcesNoDest,
  kThreeSourcesNoDest,
  kDestOnly,
  kLoad,
  kComment,
  kResinfo,
  kBufinfo,
  kSample,
  kSampleBiasOrLod,
  kSampleGrad,
  kSampleCompare,
  kSampleCompareLod,
  kSampleCompareBias,
  kSampleCompareGrad,
  kFetch4,
  kFetch4Compare,
  kFetch4Offset,
  kFetch4OffsetCompare,
  kSwitch,
  kCase,
  kGetLod,
  kFcall,
  kEvalSampleIndex,
  kSqrt,
  kOneToken,
  kTwoTokens,
  kThreeTokens,
  kDef,
  kDclpt,
  kDclpi,
  kDclOutput,
  kDclInput,
  kDclLiteral,
  kDclResource,
  kDclv,
  kDclvout,
  kDclpin,
  kDclCb,
  kDclIndexedTempArray,
  kDclUav,
  kInvariantMove,
  kEndMain,
  kRetDyn,
  kDclFunctionBody,
  kDclFunctionTable,
  kDclInterfacePtr,
  kDsy,
  kCount
};

// The group of an instruction token (only its low 16 bits are read).
ScanGroup ScanGroupOf(uint32_t token);

// Token shape of the resource-operation groups (load to fetch4, getlod,
// switch): control words after the first token, then the operands. The
// words are those the IL format reads: the extension word (bit 31), the
// resource-type word of the "_ext" form (bit 28, which also adds two
// sources), and the texel-offset word (bit 29) of opcodes that take offsets.
// Bit 30 announces a word to some writers and none to the format's reader:
// such an instruction cannot be read unambiguously and is refused.
struct ResourceShape {
  int controlWords = 0;
  bool hasDestination = true;
  int sources = 0;
  bool extended = false;  // bit 28: the "_ext" form with two more sources
};
ResourceShape ResourceShapeOf(ScanGroup group, uint32_t token);

class ILScanner {
 public:
  virtual ~ILScanner() = default;

  // Handles one instruction. Returns false, consuming nothing, for an opcode
  // outside every group; throws IlScanFault when the stream ends inside it.
  bool ScanInstruction(ILCursor& cursor, uint32_t* flag);

  virtual void ScanOneSource(ILCursor& c) = 0;
  virtual void ScanTwoSources(ILCursor& c) = 0;
  virtual void ScanThreeSources(ILCursor& c) = 0;
  virtual void ScanFourSources(ILCursor& c) = 0;
  virtual void ScanOneSourceNoDest(ILCursor& c) = 0;
  virtual void ScanTwoSourcesNoDest(ILCursor& c) = 0;
  virtual void ScanThreeSourcesNoDest(ILCursor& c) = 0;
  virtual void ScanDestOnly(ILCursor& c) = 0;
  virtual void ScanLoad(ILCursor& c) = 0;
  virtual void ScanComment(ILCursor& c) = 0;
  virtual void ScanResinfo(ILCursor& c) = 0;
  virtual void ScanBufinfo(ILCursor& c) = 0;
  virtual void ScanSample(ILCursor& c) = 0;
  virtual void ScanSampleBiasOrLod(ILCursor& c) = 0;
  virtual void ScanSampleGrad(ILCursor& c) = 0;
  virtual void ScanSampleCompare(ILCursor& c) = 0;
  virtual void ScanSampleCompareLod(ILCursor& c) = 0;
  virtual void ScanSampleCompareBias(ILCursor& c) = 0;
  virtual void ScanSampleCompareGrad(ILCursor& c) = 0;
  virtual void ScanFetch4(ILCursor& c) = 0;
  virtual void ScanFetch4Compare(ILCursor& c) = 0;
  virtual void ScanFetch4Offset(ILCursor& c) = 0;
  virtual void ScanFetch4OffsetCompare(ILCursor& c) = 0;
  virtual void ScanSwitch(ILCursor& c) = 0;
  virtual void ScanCase(ILCursor& c) = 0;
  virtual void ScanGetLod(ILCursor& c) = 0;
  virtual void ScanFcall(ILCursor& c) = 0;
  virtual void ScanEvalSampleIndex(ILCursor& c) = 0;
  virtual void ScanSqrt(ILCursor& c) = 0;
  virtual void ScanOneToken(ILCursor& c) = 0;
  virtual void ScanTwoTokens(ILCursor& c) = 0;
  virtual void ScanThreeTokens(ILCursor& c) = 0;
  virtual void ScanDef(ILCursor& c) = 0;
  virtual void ScanDclpt(ILCursor& c) = 0;
  virtual void ScanDclpi(ILCursor& c) = 0;
  virtual void ScanDclOutput(ILCursor& c) = 0;
  virtual void ScanDclInput(ILCursor& c) = 0;
  virtual void ScanDclLiteral(ILCursor& c) = 0;
  virtual void ScanDclResource(ILCursor& c) = 0;
  virtual void ScanDclv(ILCursor& c) = 0;
  virtual void ScanDclvout(ILCursor& c) = 0;
  virtual void ScanDclpin(ILCursor& c) = 0;
  virtual void ScanDclCb(ILCursor& c) = 0;
  virtual void ScanDclIndexedTempArray(ILCursor& c) = 0;
  virtual void ScanDclUav(ILCursor& c) = 0;
  virtual void ScanInvariantMove(ILCursor& c) = 0;
  virtual void ScanEndMain(ILCursor& c) = 0;
  virtual void ScanRetDyn(ILCursor& c) = 0;
  virtual void ScanDclFunctionBody(ILCursor& c) = 0;
  virtual void ScanDclFunctionTable(ILCursor& c) = 0;
  virtual void ScanDclInterfacePtr(ILCursor& c) = 0;
  virtual void ScanDsy(ILCursor& c) = 0;

 protected:
  // Bounded readers: each throws IlScanFault{kTruncated} at the end of the stream.
  static uint32_t Take(ILCursor& c);
  static void Require(const ILCursor& c, uint64_t words);
  static il::IlDstOperand TakeDst(ILCursor& c);
  static il::IlSrcOperand TakeSrc(ILCursor& c);
  // Moves the cursor past one instruction of a fixed shape (declarations,
  // token groups, comment, case, fcall) as the IL format reads it: operand
  // tokens of declarations are decoded with their modifier, relative and
  // immediate words.
  static void SkipShape(ILCursor& c, ScanGroup group);
  // Refuses arity-group instructions whose controls add a source the group
  // does not have (the "_ext" form of the id-carrying UAV and GDS operations).
  static void CheckArityControls(uint32_t token);
};

}  // namespace orv::backend
