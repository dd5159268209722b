// Instruction set-up per opcode: counts, flags, fixed per-opcode words, CFG
// registration and the per-chip changes some opcodes make to their own object;
// plus the constant per-opcode answers (source counts, aux codes, compares).
#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/fetch_setup.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_ranges.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

using opranges::ForEach;
using opranges::Ranges;

// Picks the branch InitInst runs for an opcode. Kinds other than Counts exist where the numbers in
// a SetupRow are not enough, because the result depends on the chip, an option or extra
// instruction words.
enum class Setup : uint8_t {
  // The default for opcodes without a row: InitInst returns without changing the instruction.
  Nothing,
  Counts,  // results/sources, flags, registration from the row
  SourcesOnly,
  ResultOnly,
  ClearFirstWord,
  UavReadXchg,
  UavReadNop,
  GdsWrite,
  GdsAtomic,
  GdsAllocConsume,
  Lit,
  PredSet,
  LoadConst,
  LoadTemp,
  LoadInterp,
  LoopStart,
  Projection,
  Phi,
  Load,
  MemIndex,
  CbLoad,
  UavLoad,
  ScratchLoad,
  ScratchStore,
  Derivative,
  ExportRing,
};

// Not each field is used by each kind. The counts and flags take effect where a branch calls
// ApplyRow, and registered is read only after the switch, so a branch that returns early ignores
// it.
struct SetupRow {
  Setup kind = Setup::Nothing;
  int8_t results = 0;
  int8_t sources = 0;
  uint32_t flags = 0;
  bool registered = false;
};

// Masks for flags[0]: bit 3, bit 4, and bits 15 and 16 together (0x8000 + 0x10000 = 0x18000).
constexpr uint32_t kF3 = 0x8, kF4 = 0x10, kF1516 = 0x18000;

// Runs at compile time. Rows for the chip-dependent kinds carry a source count of 0 that InitInst
// replaces, so those zeros are not the final answer.
constexpr std::array<SetupRow, kOpcodeTableSize> BuildSetup() {
  std::array<SetupRow, kOpcodeTableSize> t{};
  using enum IrOp;
  // Assigns the whole row, so if two ranges overlap the later call decides, and nothing from the
  // earlier row is merged in.
  auto set = [&](Ranges r, SetupRow row) { ForEach(r, [&](uint32_t op) { t[op] = row; }); };
  set({{IrAddFloat, IrMulFloat}, IrMaxFloat, IrMinFloat, {IrCube, IrDot4}, IrDst, {IrSetEFloat, IrSetNEFloat},
       {IrPredSetEPush, IrPredSetGEPush}, {IrAdd, IrMul}, {IrMax, IrMin}, {IrAddConst0, IrSubConst1}, IrSetGT,
       IrMulPrev2, {IrCmovEQ, IrCmovNE}, {IrMulIEEE, IrSetNE_Dx10}, {IrAndInt, IrXorInt}, {IrAddInt, IrSetNEInt},
       {IrPredSetEInt, IrPredSetLEInt}, {IrPredSetEPushInt, IrPredSetLEPushInt}, {IrCarryInt, IrBorrowInt},
       {IrBitMaskUint, IrDot3IEEE}, {IrAshrInt, IrMulHiUInt}, {IrAddFlt64, IrMulFlt64}, IrLDEXP64,
       {IrPredSetGT64, IrPredSetGE64}, {IrMaxFlt64, IrDSLoad}, IrRbufLoad, {IrLDSRead2, IrLDSWrite},
       {IrLDSWrite2, IrLDSXor}, {IrLDSReadAdd, IrLDSReadXor}, IrLDSReadXchg, {IrInterpXY, IrInterpZW},
       {IrEvalSnapped, IrMulUint24}, {IrDivUInt, IrModUInt}, {IrSetE64, IrSetGE64}, IrMulInt24,
       {IrLDSWriteByte, IrLDEXP}, {IrClass, IrClass64}, IrTrigPreopF64, {IrLDSWrite64, IrLDSXor64},
       {IrLDSReadAdd64, IrLDSReadXor64}, IrLDSReadXchg64},
      {Setup::Counts, 1, 2});
  set({{IrFloorFloat, IrFractFloat}, IrMax4, IrTruncFloat, IrMovaRoundFloat, IrMovFloat, {IrExp, IrLogIEEE},
       {IrRecipClamp, IrTrunc}, {IrSin, IrCos}, IrPredSetInv, {IrPredSetRst, IrSetE}, IrSetGE, {IrAddPrev, IrMulPrev},
       {IrSubPrev, IrMovaFloor}, IrMov, IrCalleeDef, IrMovaFlr, IrPsColorFog, {IrCeil, IrRoundNearestEven},
       {IrMovaFloorGprInt, IrMovaFloorInt}, IrNotInt, {IrCountbitsInt, IrFirstbitLowInt}, IrBitReverseUint,
       {IrF2Int, IrUInt2F}, {IrRecipInt, IrRecipUInt}, {IrFlt32ToFlt16, IrFlt16ToFlt32}, IrEmit, IrCut,
       {IrEmitThenCut, IrF2UInt}, IrSetCFIndex, IrFREXP64, {IrFlt64To32, IrFlt32To64}, IrFractFlt64,
       {IrMbcnt64, IrBcnt64}, {IrLDSRead, IrLDSReadRel}, {IrInterpLoadP0, IrEvalCentroid}, {IrUnpack0, IrUnpack3},
       {IrF2u4, IrRsqClamped64}, IrMov64, {IrRecipIEEEAlias, IrTimer}, IrGDSRead, {IrLDSReadByte, IrLDSReadUShort},
       {IrFREXPExp, IrUIntToFlt64}, IrLDSRead64, IrGDSRead64},
      {Setup::Counts, 1, 1});
  set({IrMulAddFloat, IrDot2Add, {IrCndEFloat, IrCndGTFloat}, IrCnd05, IrDp3Add, {IrMad, IrCndGT1}, IrScatter,
       {IrBitExtractInt, IrBitExtractUint}, IrBitInsertUint, {IrCndEInt, IrCndGEInt}, {IrDot2AddIEEE, IrMulLit},
       IrMuladd64, IrLDSWriteRel, {IrLDSMskor, IrLDSCmp}, IrLDSReadMskor, {IrLDSReadXchgRel, IrLDSCmpXchg},
       IrMulAddUint24, IrMadUInt, {IrByteAlign, IrSadU32}, {IrUDivPreVn, IrUModPreVn}, {IrGDSCmpXchg, IrFMA},
       IrMulAddInt24, {IrMin3, IrMax3UInt}, IrF2uByte, IrDivScaleF32, {IrDivFixupF32, IrDivScaleF64}, IrDivFixupF64,
       {IrMsad, IrMqsad}, {IrLDSMskor64, IrLDSCmp64}, IrLDSReadMskor64, IrLDSCmpXchg64, IrGDSCmpXchg64},
      {Setup::Counts, 1, 3});
  set({IrSwGradient, IrDivFmasF32, IrDivFmasF64}, {Setup::Counts, 1, 4});
  set({{IrDot4_8S, IrDot4IEEE_8S}}, {Setup::Counts, 1, 8});
  set({IrPredSetClr, IrRegDefine, {IrCuId, IrWaveId}, IrStreamId}, {Setup::Counts, 1, 0});
  set({IrGetSampleReturnCode}, {Setup::SourcesOnly, 0, 0});
  set({{IrCall, IrRet}, IrDynamicReturn, IrDynamicReturnSwitch}, {Setup::Counts, 0, 0, kF3 | kF4 | kF1516});
  set({{IrEntry, IrExit}}, {Setup::Counts, 0, 0, kF1516});
  set({IrMerge, IrUndefined}, {Setup::Counts, 1, 0, kF1516});
  set({IrCmp1D, IrFetchShaderCall, IrJumpTable}, {Setup::Counts, 0, 1, kF3 | kF4, true});
  set({IrCmp1S}, {Setup::Counts, 0, 1, kF3 | kF4 | kF1516, true});
  set({IrCmp2}, {Setup::Counts, 0, 2, kF3 | kF4, true});
  set({{IrKillE, IrKillOne}, IrDSStore, IrTfWrite, IrUavStoreCombined}, {Setup::Counts, 1, 1, kF4, true});
  set({{IrKillEFloat, IrKillNEFloat}, {IrKillGTInt, IrKillGEUint}, {IrKillEInt, IrKillNEInt}},
      {Setup::ClearFirstWord, 1, 2, kF4, true});
  set({{IrUavStore, IrUavCmpSt}, {IrUavIncUint, IrUavDecUint}}, {Setup::Counts, 1, 2, kF4, true});
  set({IrUavReadXchg}, {Setup::UavReadXchg, 1, 2, kF4, true});
  set({IrUavReadNop}, {Setup::UavReadNop, 1, 2});
  set({IrFence}, {Setup::Counts, 1, 0, kF3 | kF4, true});
  set({{GwsSemaV, GwsBarrier}}, {Setup::Counts, 1, 1, kF3 | kF4, true});
  set({GwsInit}, {Setup::ResultOnly, 1, 0, kF3 | kF4, true});
  set({{IrGDSWrite, IrGDSCmpStore}, {IrGDSWrite64, IrGDSCmpStore64}}, {Setup::GdsWrite, 1, 0, kF4, true});
  set({{IrGDSReadAdd, IrGDSReadXchg}, {IrGDSReadAdd64, IrGDSReadXchg64}}, {Setup::GdsAtomic, 1, 0, kF4, true});
  set({{IrGdsAlloc, IrGdsConsume}}, {Setup::GdsAllocConsume, 1, 0, kF4, true});
  set({{IrAllocPos, IrAllocInterp}}, {Setup::ClearFirstWord, 1, 0, kF1516});
  set({IrLit}, {Setup::Lit, 1, 0});
  set({{IrPredSetE, IrPredSetGE}, IrPredSetPop}, {Setup::PredSet, 1, 0});
  set({IrLoadConst}, {Setup::LoadConst, 1, 0, kF1516, true});
  set({IrLoadTemp}, {Setup::LoadTemp, 1, 0, kF1516});
  set({IrLoadInterp}, {Setup::LoadInterp, 1, 0, kF1516});
  set({IrLoopStart}, {Setup::LoopStart, 1, 1, kF4 | kF3 | kF1516, true});
  set({IrWhileStart}, {Setup::Counts, 1, 1, kF3 | kF4 | kF1516, true});
  set({IrLoopIndex}, {Setup::Counts, 1, 1, kF1516});
  set({IrProjection}, {Setup::Projection, 1, 1, kF1516});
  set({IrPhi}, {Setup::Phi, 1, 0, kF1516});
  set({IrLoad}, {Setup::Load, 1, 0, kF1516});
  set({IrMemInit, IrImmedConstBuffer}, {Setup::Counts, 1, 0, kF1516});
  set({IrMemIndex}, {Setup::MemIndex, 1, 0, kF1516});
  set({IrLdVpmAcMask}, {Setup::Counts, 1, 0, kF3});
  set({IrCbLoad}, {Setup::CbLoad, 1, 2});
  set({IrUavLoad}, {Setup::UavLoad, 1, 2});
  set({IrScratchLoad}, {Setup::ScratchLoad, 1, 2});
  set({IrScratchStore}, {Setup::ScratchStore, 1, 2});
  set({{IrDsx, IrDsy1}}, {Setup::Derivative, 1, 1});
  set({IrExportRing}, {Setup::ExportRing, 1, 1, 0x12});
  return t;
}

constexpr std::array<SetupRow, kOpcodeTableSize> kSetup = BuildSetup();

// Counts are overwritten but flags are only ORed in, so bits already set on the instruction
// survive. A branch that needs a bit off has to clear it itself.
void ApplyRow(IRInst* inst, const SetupRow& row) {
  inst->resultCount = row.results;
  inst->sourceCount = row.sources;
  inst->flags[0] |= row.flags;
}

// Does nothing when the compiler has no CFG. It does not check the stage, unlike the export
// set-ups in fetch_setup.cpp.
void Register(IRInst* inst, Compiler* compiler) {
  if (compiler->cfg) compiler->cfg->AppendToSecondVector(inst);
}

// A missing chip counts as not scalar, and ChipFlags below gives 0 for it, so chip-dependent
// branches fall back to their plain form.
bool ScalarChip(Compiler* compiler) { return compiler->chip && compiler->chip->SupportsScalarBackEnd(); }
uint32_t ChipFlags(Compiler* compiler) { return compiler->chip ? compiler->chip->flagWord : 0; }

// Without a scalar back end the count is 1 for any opcode. With one it is 2, or 3 for the listed
// masked-or and compare-store forms: IrGDSCmpStore gives 3 on a scalar chip and 1 elsewhere.
int32_t GdsSourceCount(Compiler* compiler, uint32_t opcode) {
  if (!ScalarChip(compiler)) return 1;
  switch (opcode) {
    case IrOp::IrGDSMskor:
    case IrOp::IrGDSCmpStore:
    case IrOp::IrGDSMskor64:
    case IrOp::IrGDSCmpStore64:
    case IrOp::IrGDSReadMskor:
    case IrOp::IrGDSReadMskor64:
      return 3;
    default:
      return 2;
  }
}

}  // namespace

// Sets up the instruction and may also change this OpcodeInfo: extra and props are written here
// and read later by NumSources. Those answers therefore depend on InitInst having run for the same
// object and chip.
void OpcodeInfo::InitInst(IRInst* inst, Compiler* compiler) {
  const uint32_t op = static_cast<uint32_t>(opcode);
  // A negative opcode becomes a very large unsigned number in the cast above, so this one test
  // rejects both ends.
  if (op >= kOpcodeTableSize) return;
  // The fetch table is asked first, so a kSetup row for one of its opcodes would have no effect.
  // InitFetchOrExportInst looks up inst->Opcode() rather than op, so the instruction must already
  // carry this opcode.
  if (IsFetchOrExportSetup(op)) {
    InitFetchOrExportInst(inst, compiler);
    return;
  }
  const SetupRow& row = kSetup[op];
  switch (row.kind) {
    case Setup::Nothing:
      return;
    case Setup::Counts:
      ApplyRow(inst, row);
      break;
    // Leaves resultCount as it was and does not apply the row's flags.
    case Setup::SourcesOnly:
      inst->sourceCount = 0;
      break;
    // Leaves sourceCount as the caller had it, which is why ApplyRow is not used: it would write
    // the row's 0 over it.
    case Setup::ResultOnly:
      inst->resultCount = 1;
      inst->flags[0] |= row.flags;
      break;
    case Setup::ClearFirstWord:
      ApplyRow(inst, row);
      // Word 9 must start at zero for the float and integer kills as well as for the position and
      // interpolator allocations, which share this branch.
      inst->OpWord(9) = 0;
      break;
    case Setup::UavReadXchg:
      ApplyRow(inst, row);
      // Sets bit 0 and keeps the other bits of word 13.
      inst->OpWord(13) |= 1;
      break;
    case Setup::UavReadNop:
      ApplyRow(inst, row);
      inst->OpWord(13) |= 1;
      // The no-op form is neither flagged nor registered by its row, and the tracked bit is
      // cleared explicitly because ApplyRow cannot remove a bit that is already set.
      inst->flags[0] &= ~kInstTracked;
      break;
    case Setup::GdsWrite:
    case Setup::GdsAtomic:
      // The count is kept in extra because NumSources answers from there for these opcodes. It has
      // to be stored in sourceCount after ApplyRow, which writes the row's 0.
      extra = GdsSourceCount(compiler, op);
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::GdsAllocConsume:
      // A scalar chip takes no source here; other chips, and a missing chip, take one.
      extra = ScalarChip(compiler) ? 0 : 1;
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::Lit:
      // One source on a chip that reports IsSoftIlB, otherwise three, also when there is no chip.
      extra = (compiler->chip && compiler->chip->IsSoftIlB()) ? 1 : 3;
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::PredSet:
      // Two sources if the chip flag is set, otherwise one. NumSources reads this back from the
      // instruction's own count, not from extra.
      extra = (ChipFlags(compiler) & kChipFlagPredSetTwoSources) ? 2 : 1;
      ApplyRow(inst, row);
      inst->sourceCount = extra;
      break;
    case Setup::LoadConst:
      ApplyRow(inst, row);
      inst->OpWord(10) = 0xffffffffu;
      inst->ops[0].number = 0;
      inst->ops[0].kind = 2;
      // Registers here and returns, so the registered flag in the row does not add the instruction
      // a second time.
      Register(inst, compiler);
      return;
    case Setup::LoadTemp:
      ApplyRow(inst, row);
      inst->ops[0].number = 0;
      inst->ops[0].kind = 0;
      break;
    case Setup::LoadInterp:
      ApplyRow(inst, row);
      // The same number as kKindExportUnset in fetch_setup.cpp. The words and the four component
      // entries are written after ApplyRow, which does not touch them.
      inst->OpWord(13) = 54;
      inst->OpWord(14) = 0;
      inst->OpWord(18) = 0;
      for (uint32_t c = 0; c < 4; ++c) SetComponentInfo4(inst, c, 0, 6, 0);
      break;
    case Setup::LoopStart:
      ApplyRow(inst, row);
      break;
    case Setup::Projection:
      ApplyRow(inst, row);
      // Clears the low half and keeps the high half: 0x12345678 becomes 0x12340000.
      inst->OpWord(9) &= ~0xffffu;
      break;
    case Setup::Phi:
      ApplyRow(inst, row);
      // Only the low byte of word 13 is cleared; the upper three bytes keep their value.
      inst->OpWord(13) &= ~0xffu;
      // Counts set-ups, not distinct instructions: running InitInst twice on one phi raises the
      // counter twice.
      if (compiler->cfg) ++compiler->cfg->phiCounter;
      break;
    case Setup::Load:
      ApplyRow(inst, row);
      inst->OpWord(10) = 0;
      inst->OpWord(11) = 0;
      inst->ops[0].number = 0;
      inst->ops[0].kind = 29;
      // Adds bits 3 and 4 on top of the row's bits 15 and 16, so the loads carry the same flags as
      // IrWhileStart while the option is on.
      if (compiler->IsOption(Option::PreserveVertexInputs)) inst->flags[0] |= kF3 | kF4;
      break;
    case Setup::MemIndex:
      ApplyRow(inst, row);
      inst->ops[0].number = 0;
      inst->ops[0].kind = 64;
      break;
    case Setup::CbLoad:
      ApplyRow(inst, row);
      inst->OpWord(16) = 0;
      inst->OpWord(19) = kIdentitySwizzle;
      break;
    case Setup::UavLoad:
      ApplyRow(inst, row);
      // The identity swizzle goes to word 12 for an opcode marked as a UAV load but not as a
      // texture instruction, and to word 14 otherwise. The choice reads props, so they must be
      // filled in before this runs.
      inst->OpWord((Has(OpProp::IsUavLoad) && !Has(OpProp::IsTextureInst)) ? 12 : 14) = kIdentitySwizzle;
      break;
    case Setup::ScratchLoad:
      ApplyRow(inst, row);
      inst->OpWord(16) = 0;
      inst->OpWord(19) = kIdentitySwizzle;
      // Turns the opcode into a fetch by changing props on this OpcodeInfo, so later queries on
      // the same object see the change as well.
      if (compiler->chip && compiler->chip->HasFeatureR()) {
        props.Set(OpProp::UsesFetchUnit);
        props.Set(OpProp::IsScratchFetch);
        extra = 40;
      }
      // Must come after the block above: on a chip that meets both conditions, 39 replaces 40 in
      // extra while the fetch properties stay set. NumSources tests for 39. If neither condition
      // holds, extra keeps its former value.
      if (ChipFlags(compiler) & kChipFlagScratchAlt) {
        props.Clear(OpProp::IsMemoryAccess);
        extra = 39;
      }
      break;
    case Setup::ScratchStore:
      ApplyRow(inst, row);
      inst->OpWord(16) = 0;
      // Records the chip variant only; the source count for a scratch store stays at 2 either way.
      extra = (ChipFlags(compiler) & kChipFlagScratchAlt) ? 1 : 0;
      break;
    case Setup::Derivative:
      // With this chip flag a derivative becomes an ALU operation with two sources instead of a
      // fetch with one. The row's counts are not applied, since both paths write their own.
      if (ChipFlags(compiler) & kChipFlagAluDerivatives) {
        props.Clear(OpProp::UsesFetchUnit);
        props.Clear(OpProp::IsTextureInst);
        props.Clear(OpProp::IsDerivative);
        props.Clear(OpProp::IsMemoryAccess);
        // NumSources uses this property to tell the two forms apart, so it has to change together
        // with the source count below.
        props.Set(OpProp::IsAlu);
        inst->resultCount = 1;
        inst->sourceCount = 2;
      } else {
        inst->resultCount = 1;
        inst->sourceCount = 1;
        inst->OpWord(14) = kIdentitySwizzle;
      }
      // Set on both paths, because the ALU form still depends on implicit derivatives even though
      // its IsDerivative property is cleared.
      props.Set(OpWordProp::UsesImplicitDerivatives);
      return;
    case Setup::ExportRing:
      // The row's counts and flags are not applied here; the called function writes the same
      // values (one result, one source, 0x12) and does its own registration, hence the return.
      InitCopyToKind54(inst, compiler);
      return;
  }
  // Reached only by branches that break, after the counts and flags are in place.
  if (row.registered) Register(inst, compiler);
}

namespace {

// Source-count answers that are not plain numbers.
constexpr int8_t kSrcAny = -1;
// The special codes are negative so that they cannot be mistaken for a real count, which runs from
// 0 to 8. kSrcAny has no case in NumSources and is returned as it is, so callers receive -1 for
// it.
constexpr int8_t kSrcOwn = -2;
// Answered from OpcodeInfo::extra, which InitInst fills in.
constexpr int8_t kSrcExtra = -3;
constexpr int8_t kSrcExportRing = -4;
constexpr int8_t kSrcScratchLoad = -5;
constexpr int8_t kSrcDerivative = -6;
// Marks a slot that no list below has filled, and is checked at compile time.
constexpr int8_t kSrcUnset = -100;

// Separate from BuildSetup: this table answers queries, while that one initialises instructions,
// so a change to an opcode's sources usually has to be made in both. Later lists overwrite earlier
// ones where they overlap.
constexpr std::array<int8_t, kOpcodeTableSize> BuildSourceCounts() {
  std::array<int8_t, kOpcodeTableSize> t{};
  // Filling with the marker first makes a forgotten opcode detectable; zero would look like a
  // valid count.
  for (auto& v : t) v = kSrcUnset;
  using enum IrOp;
  auto set = [&](Ranges r, int8_t v) { ForEach(r, [&](uint32_t op) { t[op] = v; }); };
  set({{IrAddFloat, IrMulFloat}, IrMaxFloat, IrMinFloat, {IrCube, IrDot4}, {IrDst, IrKillNEFloat},
       {IrSetEFloat, IrSetNEFloat}, {IrPredSetEPush, IrPredSetGEPush}, {IrAdd, IrMul}, {IrMax, IrMin},
       {IrAddConst0, IrSubConst1}, IrSetGT, {IrAddPrev, IrSubPrev}, IrCmp2, {IrCmovEQ, IrCmovNE}, IrScratchStore,
       {IrMulIEEE, IrSetNE_Dx10}, {IrAndInt, IrXorInt}, {IrAddInt, IrPredSetLEPushInt}, {IrCarryInt, IrBorrowInt},
       {IrBitMaskUint, IrDot3IEEE}, {IrAshrInt, IrMulHiUInt}, IrCbLoad, {IrAddFlt64, IrMulFlt64}, IrLDEXP64,
       {IrPredSetGT64, IrPredSetGE64}, {IrMaxFlt64, IrDSLoad}, {IrUavLoad, IrRbufLoad}, {IrLDSRead2, IrLDSWrite},
       {IrLDSAdd, IrLDSXor}, {IrLDSReadAdd, IrLDSReadXor}, IrLDSReadXchg, {IrInterpXY, IrInterpZW}, IrMulUint24,
       {IrDivUInt, IrModUInt}, {IrSetE64, IrSetGE64}, {IrUavIncUint, IrMulInt24}, {IrLDSWriteByte, IrLDEXP},
       {IrClass, IrClass64}, IrTrigPreopF64, {IrLDSWrite64, IrLDSXor64}, {IrLDSReadAdd64, IrLDSReadXor64},
       IrLDSReadXchg64},
      2);
  set({IrMulAddFloat, IrDot2Add, {IrCndEFloat, IrCndGTFloat}, IrCnd05, IrDp3Add, {IrMad, IrCndGT1},
       {IrBitExtractInt, IrBitExtractUint}, IrBitInsertUint, {IrCndEInt, IrCndGEInt}, {IrDot2AddIEEE, IrMulLit},
       IrMuladd64, {IrLDSWriteRel, IrLDSWrite2}, {IrLDSMskor, IrLDSCmp}, IrLDSReadMskor,
       {IrLDSReadXchgRel, IrLDSCmpXchg}, IrMulAddUint24, IrMadUInt, {IrByteAlign, IrSadU32},
       {IrUDivPreVn, IrUModPreVn}, {IrGDSCmpXchg, IrFMA}, IrMulAddInt24, {IrMin3, IrMax3UInt}, IrF2uByte,
       IrDivScaleF32, {IrDivFixupF32, IrDivScaleF64}, IrDivFixupF64, {IrMsad, IrMqsad}, {IrLDSMskor64, IrLDSCmp64},
       IrLDSReadMskor64, IrLDSCmpXchg64, IrGDSCmpXchg64},
      3);
  set({{IrFloorFloat, IrFractFloat}, IrMax4, IrTruncFloat, IrMovaRoundFloat, {IrExportFloat, IrMovFloat},
       {IrExp, IrLogIEEE}, {IrRecipClamp, IrTrunc}, {IrSin, IrCos}, IrPredSetInv, {IrPredSetRst, IrSetE}, IrSetGE,
       {IrMovaRound, IrMov}, IrProjection, IrMovaFlr, IrPsColorFog, {IrCeil, IrRoundNearestEven},
       {IrMovaFloorGprInt, IrMovaFloorInt}, IrNotInt, {IrCountbitsInt, IrFirstbitLowInt}, IrBitReverseUint,
       {IrF2Int, IrUInt2F}, {IrRecipInt, IrRecipUInt}, {IrFlt32ToFlt16, IrFlt16ToFlt32}, IrEmit, IrCut,
       {IrEmitThenCut, IrF2UInt}, IrSetCFIndex, IrFREXP64, {IrFlt64To32, IrFlt32To64}, IrFractFlt64,
       {IrMbcnt64, IrBcnt64}, IrInterpLoadP0, {IrUnpack0, IrUnpack3}, {IrF2u4, IrRsqClamped64}, IrMov64,
       IrRecipIEEEAlias, {IrFREXPExp, IrUIntToFlt64}},
      1);
  set({{IrKillE, IrKillOne}, IrLoopStart, {IrCmp1D, IrCmp1S}, IrFetchShaderCall, IrDSStore, {IrTfWrite, IrLDSReadRel},
       IrJumpTable, {IrUavStoreCombined, IrGDSRead}, {IrLDSReadByte, IrLDSReadUShort}, IrLDSRead64, IrGDSRead64},
      1);
  set({IrSwGradient, IrDivFmasF32, IrDivFmasF64}, 4);
  set({{IrDot4_8S, IrDot4IEEE_8S}}, 8);
  set({IrPredSetClr, {IrEntry, IrExit}, IrLdVpmAcMask}, 0);
  set({IrLit, {IrGdsAlloc, IrGdsConsume}, {IrGDSWrite, IrGDSReadXchg}, {IrGDSWrite64, IrGDSReadXchg64}}, kSrcExtra);
  // A predicate set compares one source with 0 or two sources: its own count says which.
  set({IrMerge, IrPhi, IrFence, {IrEvalCentroid, IrEvalSnapped}, IrTimer, {IrPredSetE, IrPredSetGE}, IrPredSetPop},
      kSrcOwn);
  set({{IrCall, IrAlloc}, IrSetNE, {IrLoadConst, IrPixelLoopFetch}, IrLoopIndex, {IrUndefined, IrCalleeDef},
       {IrStartCallRoutine, IrOpSop}, IrLoad, IrScatter, IrRegDefine, IrMemInit, IrMovaFloorFloat, IrDynamicReturn,
       IrWhileStart, IrDynamicReturnSwitch, IrImmedConstBuffer, IrMemIndex, {IrGetSampleReturnCode, IrWaveId},
       {GwsSemaV, GwsInit}, IrStreamId},
      kSrcAny);
  set({IrExportRing}, kSrcExportRing);
  set({IrScratchLoad}, kSrcScratchLoad);
  set({{IrDsx, IrDsy1}}, kSrcDerivative);
  // Counts for the single-source sampling family are computed from the opcode's class instead of
  // being listed.
  ForEach({{IrFetchTextureMap, IrFetchTextureMapKill}, {IrFetchTextureLOD, IrFetchTextureUncached},
           {IrFetchLoad, IrSampleCLZ}, IrSampleCL, IrSampleCB, {IrGetResource, IrGetResourceEXT},
           {IrFetchTextureMapCA, IrSample_B_CA}, {IrSample_L_CA, IrSampleCL_CA}, {IrSampleCB_CA, IrSample_B_EXT},
           {IrSample_L_EXT, IrSampleCL_EXT}, {IrSampleCB_EXT, IrGather4_C_O_EXT},
           {IrGetSampleInfo, IrGetSampleInfoExt}, IrGetDX101LOD, {IrFetchLoadFptr, IrFetchLoadFptrExt}},
          [&](uint32_t op) {
            int base = (op == IrGather4_O || op == IrGather4_C_O || op == IrGather4_O_EXT || op == IrGather4_C_O_EXT)
                           ? 2
                       : (op == IrGetSampleInfo || op == IrGetSampleInfoExt) ? 0
                                                                             : 1;
            // The first test wins if both hold. An offset gather starts at 2, so it ends at 3
            // here, or at 4 if only the resource-load test below applies.
            if (IsSampleCAOpcode(op) || IsSampleExtOpcode(op)) {
              base += 1;
            } else if (IsResourceLoadExtOpcode(op)) {
              base += 2;
            }
            t[op] = static_cast<int8_t>(base);
          });
  ForEach(
      {IrFetchTextureMapGradients, IrSampleG, IrSampleCG, IrSample_G_CA, IrSampleCG_CA, IrSampleG_EXT, IrSampleCG_EXT},
      [&](uint32_t op) {
        // The gradient forms follow the same pattern from a base of 3: one more gives 4, two more
        // give 5.
        t[op] = (IsSampleCAOpcode(op) || IsSampleExtOpcode(op)) ? 4 : IsResourceLoadExtOpcode(op) ? 5 : 3;
      });
  set({IrFetchVertex, IrLdBuffer, IrLdSrvBufferZelvan, IrLdSrvStructBufferZelvan, IrImmedConstLoad, IrGetBufferInfoExt},
      1);
  set({IrLdBufferExt, IrLdSrvBufferZelvanExt, IrLdSrvStructBufferZelvanExt}, 2);
  set({IrGetBufferInfo}, 0);
  return t;
}

constexpr std::array<int8_t, kOpcodeTableSize> kSourceCounts = BuildSourceCounts();

// Expands the opcode list into one check per entry. The evaluation happens at compile time, so an
// opcode number past the end of the table is a compile error too, not a stray read.
constexpr bool EveryOpcodeHasSourceCount() {
#define IR_OPCODE(name, number, ...) \
  if (kSourceCounts[number] == kSrcUnset) return false;
// An alias goes through the same check by its number; the remaining arguments of a list entry are
// dropped.
#define IR_OPCODE_ALIAS(name, number, ...) IR_OPCODE(name, number)
#include "sc/core/opcodes/ir_opcodes.def"
  return true;
}
// Adding an opcode to the list without giving it a source count stops the build here.
static_assert(EveryOpcodeHasSourceCount());

// The defaults are the answers for opcodes that no list in BuildAnswers names: aux code 0 and
// false for the three questions.
struct Answers {
  int8_t aux = 0;
  bool intCompare = false;
  bool floatCompare = false;
  bool movaRound = false;
};

// Each loop writes a single field, so an opcode can appear in several lists and keep all its
// answers, unlike the row tables above.
constexpr std::array<Answers, kOpcodeTableSize> BuildAnswers() {
  std::array<Answers, kOpcodeTableSize> t{};
  using enum IrOp;
  ForEach({IrFetchMultiSample, IrGetCompTexLod, {IrFetchLoad, IrSampleL}, IrSampleCLZ, IrSampleCG, IrSample_L_CA,
           {IrSampleC_CA, IrSampleCLZCA}, IrSampleCG_CA, {IrGather4_C, IrGather4_C_O}, IrSample_L_EXT,
           {IrSampleC_EXT, IrSampleCLZ_EXT}, IrSampleCG_EXT, {IrGather4_C_EXT, IrGather4_C_O_EXT}},
          [&](uint32_t op) { t[op].aux = 8; });
  ForEach({{IrFetchTextureMapProj, IrFetchTextureMapBias}, IrFetchTextureLOD, IrSample_B_CA, IrSample_B_EXT},
          [&](uint32_t op) { t[op].aux = 11; });
  ForEach({IrSampleCL, IrSampleCB, IrSampleCL_CA, IrSampleCB_CA, IrSampleCL_EXT, IrSampleCB_EXT},
          [&](uint32_t op) { t[op].aux = 12; });
  // Wider than its name: the Dx10 compares and the class tests answer true as well as the integer
  // compares.
  ForEach({{IrSetE_Dx10, IrSetNE_Dx10}, {IrSetEInt, IrSetNEInt}, {IrClass, IrClass64}},
          [&](uint32_t op) { t[op].intCompare = true; });
  ForEach({{IrSetEFloat, IrSetNEFloat}, {IrSetE, IrSetNE}}, [&](uint32_t op) { t[op].floatCompare = true; });
  ForEach({IrMovaRoundFloat, IrMovaRound}, [&](uint32_t op) { t[op].movaRound = true; });
  return t;
}

constexpr std::array<Answers, kOpcodeTableSize> kAnswers = BuildAnswers();

// An opcode outside the table is mapped to entry 0, so queries never read past the array; -1 gets
// the answers of opcode 0. InitInst differs here and does nothing for such an opcode.
uint32_t Index(int32_t opcode) {
  return (opcode >= 0 && static_cast<uint32_t>(opcode) < kOpcodeTableSize) ? static_cast<uint32_t>(opcode) : 0;
}

}  // namespace

// Combines the fixed table with state left by InitInst. A result of -1 means the table gives no
// fixed number, so callers must not use it as a loop bound or size without checking.
int32_t OpcodeInfo::NumSources(const IRInst* inst) const {
  const int8_t code = kSourceCounts[Index(opcode)];
  // A null instruction is allowed and counts as zero own sources, so kSrcOwn then yields 0.
  const int32_t own = inst ? inst->sourceCount : 0;
  switch (code) {
    case kSrcOwn:
      return own;
    case kSrcExtra:
      // Meaningful only after InitInst has run on this object, since that is where the chip's
      // count is stored.
      return extra;
    case kSrcExportRing:
      // Leaves one source out of the answer when there is more than one: 3 gives 2, while 1 and 0
      // are returned unchanged.
      return own > 1 ? own - 1 : own;
    case kSrcScratchLoad:
      // One source only if InitInst chose the 39 variant and the instruction itself holds one; a
      // null instruction therefore gives 2.
      return (extra == 39 && own == 1) ? 1 : 2;
    case kSrcDerivative:
      // Follows the property that InitInst sets for chips with ALU derivatives; before that call
      // the answer rests on the initial properties.
      return Has(OpProp::IsAlu) ? 2 : 1;
    // Opcodes in the list cannot get here because of the static_assert, but unused numbers inside
    // the table can.
    case kSrcUnset:
      return -1;
    // Plain counts and kSrcAny are both returned unchanged.
    default:
      return code;
  }
}

// These four read the constant table alone, so unlike NumSources they do not depend on InitInst or
// on the chip.
int32_t OpcodeInfo::AuxCode() const { return kAnswers[Index(opcode)].aux; }
bool OpcodeInfo::IsIntCompare() const { return kAnswers[Index(opcode)].intCompare; }
bool OpcodeInfo::IsFloatCompare() const { return kAnswers[Index(opcode)].floatCompare; }
bool OpcodeInfo::IsMovaRound() const { return kAnswers[Index(opcode)].movaRound; }

}  // namespace orv::sc
