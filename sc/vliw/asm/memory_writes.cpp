// Writes that leave the ALU world as words of their own: UAV (RAT) writes
// and their combined form, local-memory writes through the fetch path, and
// the global wave-sync word. Only the encoders that decode a word get it;
// elsewhere the compile fails rather than emit a word the chip would reject.
#include <cstdint>
#include <iterator>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/ilreader/il_synchronisation.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr int32_t kStatusResource = 5;
// The UAV access word: the memory-order pass's marks (the write is to be
// acknowledged; the write waits for earlier ones first), the value-returning
// form and the indexed UAV, whose record is in the second table.
constexpr uint32_t kWordUavMarks = kWordFormat;
constexpr uint32_t kMarkReturnsValue = 0x01;
constexpr uint32_t kMarkAcknowledge = 0x04;
constexpr uint32_t kMarkWait = 0x08;
constexpr uint32_t kMarkIndexedUav = 0x80;
// RAT word types: an indexed write and its acknowledged form; the combined
// write is direct.
constexpr uint32_t kRatIndexed = 1;
constexpr uint32_t kRatIndexedAck = 3;
constexpr uint32_t kRatDirect = 0;
constexpr uint32_t kRatDirectAck = 2;
constexpr uint32_t kUavKindRaw = 1;
constexpr uint32_t kAllChannels = 0xf;
// The typed store of the newest encoder: a cached write of it keeps its
// channel mask.
constexpr uint32_t kRatTypedStoreWyran = 20;
constexpr uint32_t kResourceTypeTyped = 3;

// RAT operations of the UAV-store family (first row: opcode 348), with and
// without a returned value; 479 and 480 follow.
constexpr uint8_t kRatReturning[] = {39, 40, 41, 42, 44, 43, 45, 46, 47, 48, 36, 34, 32};
constexpr uint8_t kRatPlain[] = {7, 8, 9, 10, 12, 11, 13, 14, 15, 16, 4, 0, 0};
static_assert(std::size(kRatReturning) == IrOp::IrUavReadNop - IrOp::IrUavAdd + 1 &&
              std::size(kRatPlain) == std::size(kRatReturning));
constexpr uint8_t kRatReturningIncDec[] = {50, 51};
constexpr uint8_t kRatPlainIncDec[] = {18, 19};

constexpr uint32_t kKindLocalMemory = 90;  // LDS
constexpr uint32_t kFetchMemory = 2;
constexpr uint32_t kWriteLocal = 4;
constexpr uint32_t kWriteGlobal = 6;
constexpr uint32_t kSelectMasked = 7;
constexpr uint32_t kInstNoValidPixel = 0x1000;
constexpr uint32_t kLocalModeAbsolute = 1;

// The wave-sync word names the semaphore in the first resource word and
// the value or count in the second.
static_assert(kWordGwsId == kWordTextureResource && kWordGwsValue == kWordFetchResource);

// A data or address selector as the local-memory word takes it: the two
// constant selectors move down one.
uint32_t DataSelect(uint32_t selector) {
  if (selector == 5) return 4;
  if (selector == 6) return 5;
  return selector;
}

// The channels (bit n: channel n) a source swizzle reads.
uint32_t ReadChannels(uint32_t swizzle) {
  const uint32_t used = SwizzleUsedMask(swizzle);
  uint32_t bits = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (((used >> (8 * ch)) & 0xffu) != kMaskKeep) bits |= 1u << ch;
  return bits;
}

}  // namespace

int32_t TovanProgramAssembler::UavOpcode(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  const bool returns = (inst->OpWord(kWordUavMarks) & kMarkReturnsValue) != 0;
  if (op >= IrOp::IrUavAdd && op <= IrOp::IrUavReadNop) {
    const uint32_t i = op - IrOp::IrUavAdd;
    if (returns) return kRatReturning[i];
    return kRatPlain[i];
  }
  if (op == IrOp::IrUavIncUint || op == IrOp::IrUavDecUint) {
    const uint32_t i = op == IrOp::IrUavIncUint ? 0 : 1;
    return returns ? kRatReturningIncDec[i] : kRatPlainIncDec[i];
  }
  const int32_t typed = Enc().Query(EncQuery::RatTypedStore);
  if (op == IrOp::IrUavStore) {
    const int32_t type = GetResourceType(inst, compiler());
    return type == static_cast<int32_t>(kResourceTypeTyped) ? 1 : typed;
  }
  if (op == IrOp::IrUavStoreCombined) return typed;
  return 0;
}

int32_t TovanProgramAssembler::UavIdOf(const IRInst* inst) {
  if (inst->info->FlagByte(20) >= 32) return static_cast<int16_t>(inst->OpWord(kWordTextureResource) & 0xffffu);
  return HasResourceId(inst) ? GetResourceId(inst) : -1;
}

void TovanProgramAssembler::BeginCfWrite(IRInst* inst) {
  // A CF word: nothing of the group may be pending.
  if (slotMask_ != 0 || fetchPending_) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
  if (OpenClauseKind() != kClauseNone) CloseClause();
}

bool TovanProgramAssembler::ProgramReadsUav() {
  if (readsUavKnown_) return readsUav_;
  readsUavKnown_ = true;
  CFG* cfg = compiler()->cfg;
  for (Block* b = cfg ? cfg->FirstBlock() : nullptr; b && !readsUav_; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i && !readsUav_; i = b->NextInst(i))
      readsUav_ = i->info && (i->info->Has(OpProp::IsUavLoad) || i->info->Has(OpProp::IsRbufLoad));
  return readsUav_;
}

int32_t TovanProgramAssembler::EmitUavStore(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  CFG* cfg = c->cfg;
  if (!Enc().HasField(EncField::RatId) || !cfg) c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst);
  const uint32_t marks = inst->OpWord(kWordUavMarks);
  const int32_t u = UavIdOf(inst);
  const CfgUavRecord* record = cfg->UavRecord(u);
  // The RAT id field holds what the UAV masks and the chip can name.
  if (!record || !Enc().FieldFits(EncField::RatId, static_cast<uint32_t>(u))) c->Fail(kStatusResource, static_cast<uint32_t>(u));
  int32_t cachedFlag = record->cached;
  if (marks & kMarkIndexedUav) {
    const CfgUavRecord* indexed = cfg->IndexedUavRecord(inst->OpWord(kWordTextureResource) & 0xffffu);
    if (!indexed) c->Fail(kStatusResource, inst->OpWord(kWordTextureResource) & 0xffffu);
    cachedFlag = indexed->cached;
  }
  const bool cached = cachedFlag == 1;
  const bool ack = (marks & kMarkAcknowledge) != 0;
  const int32_t ratOp = UavOpcode(inst);
  IRInst* value = inst->GetSourceInst(1);
  IRInst* address = inst->GetSourceInst(2);
  const int32_t valueGpr = value && HasPlainRegisterResult(value) ? DestGpr(value) : -1;
  const int32_t addressGpr = address && HasPlainRegisterResult(address) ? DestGpr(address) : -1;
  if (ratOp <= 0 || valueGpr < 0 || valueGpr > 127 || addressGpr < 0 || addressGpr > 127)
    c->Fail(kStatusAssemblerContract, op);

  BeginCfWrite(inst);
  if (marks & kMarkWait) EmitWaitAck();
  uint32_t w[2] = {};
  Enc().Set(EncField::RatId, w, static_cast<uint32_t>(u));
  CheckFits(EncField::RatInst, static_cast<uint32_t>(ratOp));
  Enc().Set(EncField::RatInst, w, static_cast<uint32_t>(ratOp));
  Enc().Set(EncField::RatIndexMode, w, 0);
  const bool acknowledged = ack || (Option(sc::Option::A11AckExperiment) && cached);
  Enc().Set(EncField::RatType, w, acknowledged ? kRatIndexedAck : kRatIndexed);
  Enc().Set(EncField::RatRwGpr, w, static_cast<uint32_t>(valueGpr));
  Enc().Set(EncField::RatRwRel, w, 0);
  Enc().Set(EncField::RatIndexGpr, w, static_cast<uint32_t>(addressGpr));
  Enc().Set(EncField::RatElemSize, w, 0);
  Enc().Set(EncField::ExpValidPixelMode, w, 1);
  Enc().Set(EncField::ExpCfInst, w,
            static_cast<uint32_t>(Enc().Query(cached ? EncQuery::RatCachedWrite : EncQuery::RatUncachedWrite)));
  bool mark = ProgramReadsUav() || ack;
  if (cached && Option(sc::Option::ExportRatMarkBug164460Workaround)) mark = false;
  Enc().Set(EncField::ExpMark, w, mark ? 1u : 0u);
  Enc().Set(EncField::ExpBarrier, w, 1);
  Enc().Set(EncField::ExpArraySize, w, 0);
  uint32_t mask = ReadChannels(inst->GetOperandSwizzle(1));
  uint32_t burst = 0;
  if (cached && ratOp != static_cast<int32_t>(kRatTypedStoreWyran)) {
    mask = kAllChannels;
  } else if (record->kind == static_cast<int32_t>(kUavKindRaw) && static_cast<int32_t>(inst->OpWord(kWordFetchResource)) > 0) {
    burst = inst->OpWord(kWordFetchResource);
    CheckFits(EncField::ExpBurstCnt, burst);
  }
  Enc().Set(EncField::ExpBurstCnt, w, burst);
  Enc().Set(EncField::ExpCompMask, w, mask);
  PushCf(w);
  if (ack && !cached) EmitMemWriteAck(cfg->uavReturnFlag);
  cfg->uavUsedMask |= 1u << u;
  if (op != IrOp::IrUavStore) cfg->uavWrittenMask |= 1u << u;
  return 0;
}

int32_t TovanProgramAssembler::EmitUavStoreCombined(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  CFG* cfg = c->cfg;
  if (!Enc().HasField(EncField::RatId) || !cfg) c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst);
  const int32_t u = UavIdOf(inst);
  if (!cfg->UavRecord(u) || !Enc().FieldFits(EncField::RatId, static_cast<uint32_t>(u)))
    c->Fail(kStatusResource, static_cast<uint32_t>(u));
  const bool ack = (inst->OpWord(kWordUavMarks) & kMarkAcknowledge) != 0;
  const int32_t ratOp = UavOpcode(inst);
  IRInst* value = inst->GetSourceInst(1);
  const int32_t valueGpr = value && HasPlainRegisterResult(value) ? DestGpr(value) : -1;
  if (ratOp <= 0 || valueGpr < 0 || valueGpr > 127) c->Fail(kStatusAssemblerContract, op);

  BeginCfWrite(inst);
  uint32_t w[2] = {};
  Enc().Set(EncField::RatId, w, static_cast<uint32_t>(u));
  CheckFits(EncField::RatInst, static_cast<uint32_t>(ratOp));
  Enc().Set(EncField::RatInst, w, static_cast<uint32_t>(ratOp));
  Enc().Set(EncField::RatIndexMode, w, 0);
  Enc().Set(EncField::RatType, w, ack ? kRatDirectAck : kRatDirect);
  Enc().Set(EncField::RatRwGpr, w, static_cast<uint32_t>(valueGpr));
  Enc().Set(EncField::RatRwRel, w, 0);
  Enc().Set(EncField::RatElemSize, w, 0);
  Enc().Set(EncField::ExpBurstCnt, w, 0);
  Enc().Set(EncField::ExpValidPixelMode, w, 1);
  Enc().Set(EncField::ExpCfInst, w, static_cast<uint32_t>(Enc().Query(EncQuery::RatCombinedUncachedWrite)));
  Enc().Set(EncField::ExpMark, w, ProgramReadsUav() || ack ? 1u : 0u);
  Enc().Set(EncField::ExpBarrier, w, 1);
  Enc().Set(EncField::ExpCompMask, w, ReadChannels(inst->GetOperandSwizzle(1)));
  PushCf(w);
  if (ack) EmitMemWriteAck(cfg->uavReturnFlag);
  cfg->uavUsedMask |= 1u << u;
  return 0;
}

int32_t TovanProgramAssembler::EmitLdsStore(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  // Only the data-sharing revisions decode the write word.
  if (target()->IsPlainRevision()) c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst);
  IRInst* data = inst->GetSourceInst(1);
  const int32_t dataGpr = data && HasPlainRegisterResult(data) ? DestGpr(data) : -1;
  if (dataGpr < 0 || dataGpr > 127) c->Fail(kStatusAssemblerContract, op);
  // The word carries the per-thread size of local memory in seven bits.
  const uint32_t size = shader_ ? shader_->localStorage : 0;
  if (!Enc().FieldFits(EncField::LdsWrSize, size)) c->Fail(kStatusLocalStorage, size);
  const bool local = ResultKind(inst) == kKindLocalMemory;

  ClauseKind clause = ClauseKindOf(OpenClauseKind(), inst);
  if (clause == kClauseNone || clause == kClauseAlu) clause = kClauseVertex;
  BeginFetchWord(clause);
  Enc().Set(EncField::LdsWrOpcode, fetch_, kFetchMemory);
  Enc().Set(EncField::LdsWrOperation, fetch_, local ? kWriteLocal : kWriteGlobal);
  Enc().Set(EncField::LdsWrDataReg, fetch_, static_cast<uint32_t>(dataGpr));
  Enc().Set(EncField::LdsWrDataRel, fetch_, 0);
  constexpr EncField kSel[4] = {EncField::LdsWrDataSelX, EncField::LdsWrDataSelY, EncField::LdsWrDataSelZ,
                                EncField::LdsWrDataSelW};
  const uint32_t written = WrittenChannels(inst);
  const uint32_t swizzle = inst->GetOperandSwizzle(1);
  for (uint32_t ch = 0; ch < 4; ++ch)
    Enc().Set(kSel[ch], fetch_, (written >> ch) & 1u ? DataSelect((swizzle >> (8 * ch)) & 0xffu) : kSelectMasked);
  // No instruction field names a write value: the plain write.
  Enc().Set(EncField::LdsWrOpWord, fetch_, 0);
  Enc().Set(EncField::LdsWrSize, fetch_, size);
  const bool absolute = inst->ldsElementMode == kLocalModeAbsolute ||
                        (shader_ && shader_->localStorageMode == static_cast<int32_t>(kLocalModeAbsolute));
  Enc().Set(EncField::LdsWrD1Bit31, fetch_, absolute ? 0u : 1u);
  if ((inst->flags[0] & kInstNoValidPixel) && local) SetNoValidPixel();
  return 0;
}

int32_t TovanProgramAssembler::EmitGws(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const int32_t cfOp = Enc().Query(EncQuery::CfWaveSync);
  const int32_t hw = HwOpcode(op);
  // The plain revisions have no wave-sync word.
  if (cfOp == 0 || !Enc().HasField(EncField::WaveSyncD0Bits30) || hw < 0) c->Fail(kStatusAssemblerContract, op);
  const uint32_t id = inst->OpWord(kWordGwsId);
  const uint32_t value = inst->OpWord(kWordGwsValue);
  BeginCfWrite(inst);
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(cfOp));
  CheckFits(EncField::WaveSyncD0Bits30, static_cast<uint32_t>(hw));
  Enc().Set(EncField::WaveSyncD0Bits30, w, static_cast<uint32_t>(hw));
  Enc().Set(EncField::WaveSyncD0Bits26, w, 0);
  Enc().Set(EncField::WaveSyncD0Bits28, w, 0);
  Enc().Set(EncField::WaveSyncD0Bit25, w, inst->OpWord(kWordGwsFlags) != 0 ? 1u : 0u);
  // A semaphore id or a count the word cannot hold is refused, not cut.
  CheckFits(EncField::WaveSyncD0Bits16, id);
  Enc().Set(EncField::WaveSyncD0Bits16, w, id);
  CheckFits(EncField::WaveSyncD0Bits0, value);
  Enc().Set(EncField::WaveSyncD0Bits0, w, value);
  Enc().Set(EncField::CfCond, w, 0);
  Enc().Set(EncField::CfBarrier, w, 1);
  PushCf(w);
  return 0;
}

}  // namespace orv::sc::vliw
