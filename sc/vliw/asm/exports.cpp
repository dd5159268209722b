// Export CF words: position, parameter and pixel exports of the value an
// export instruction reads, with the constant selects of unwritten channels.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

// Export types.
constexpr uint32_t kExportPixel = 0;
constexpr uint32_t kExportPosition = 1;
constexpr uint32_t kExportParam = 2;
constexpr uint32_t kKindColourExport = 10;  // EC

// Select codes of the written word: 4 the constant 0, 5 the constant 1, 7 not written.
constexpr uint32_t kSelectZero = 4;
constexpr uint32_t kSelectOne = 5;
constexpr uint32_t kSelectMasked = 7;

// The register kinds this assembler exports, with array base, type and the
// swizzle selectors that stand in for unread channels (5: 0, 6: 1, 4: none).
// What an export records beside its word.
enum class ExportEffect : uint8_t { None, MiscDescriptor, DistanceMask };
// Array bases that are not a fixed number.
constexpr int32_t kBaseResultRegister = -1;
constexpr int32_t kBaseNextParameter = -2;
constexpr int32_t kBaseDistanceVector = -3;
struct ExportKind {
  uint32_t kind;
  int32_t arrayBase;  // a position, or one of the kBase values
  uint32_t type;
  uint8_t defaults[4];
  LastExport last;
  ExportEffect effect = ExportEffect::None;
};
constexpr ExportKind kExportKinds[] = {
    {6 /* EP */, 60, kExportPosition, {5, 5, 5, 6}, kLastPosition},
    // The misc vector (point size in x) names itself to the next stage's
    // table. Whichever position export comes last carries the done marking.
    {7 /* ES */, 61, kExportPosition, {4, 4, 4, 4}, kLastPosition, ExportEffect::MiscDescriptor},
    {67 /* RTA */, 61, kExportPosition, {5, 5, 5, 5}, kLastPosition},
    {70 /* VPA */, 61, kExportPosition, {5, 5, 5, 5}, kLastPosition},
    // Clip and cull distances: the first or second distance vector, after
    // the misc vector when the program exports one.
    {68 /* CLD */, kBaseDistanceVector, kExportPosition, {4, 4, 4, 4}, kLastPosition, ExportEffect::DistanceMask},
    {69 /* CUD */, kBaseDistanceVector, kExportPosition, {4, 4, 4, 4}, kLastPosition, ExportEffect::DistanceMask},
    {8 /* EZ */, 61, kExportPixel, {4, 4, 4, 4}, kLastPixel},
    {9 /* EZS */, 61, kExportPixel, {4, 4, 4, 4}, kLastPixel},
    {78 /* OMSK */, 61, kExportPixel, {4, 4, 4, 4}, kLastPixel},
    {10 /* EC */, kBaseResultRegister, kExportPixel, {4, 4, 4, 4}, kLastPixel},
    {24 /* INTEX */, kBaseNextParameter, kExportParam, {4, 4, 4, 4}, kLastParam},
    {25 /* INC0 */, kBaseNextParameter, kExportParam, {4, 4, 4, 4}, kLastParam},
};

const ExportKind* FindExportKind(uint32_t kind) {
  for (const ExportKind& k : kExportKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The vectors that take position 61 before the distances: the misc vector
// (point size), render-target and viewport indexes.
constexpr uint32_t kMiscVectorKinds[] = {7 /* ES */, 67 /* RTA */, 70 /* VPA */};
constexpr uint32_t kPositionMiscVector = 61;
// Component kinds whose parameter index is doubled (the odd one plus one).
constexpr uint32_t kComponentKindDoubled = 7;
constexpr uint32_t kComponentKindDoubledOdd = 8;
// The component kind that makes a distance channel a clip distance (else cull).
constexpr uint32_t kComponentClipDistance = 14;

bool IsOutput(const IRInst* inst) { return inst && inst->info && (inst->info->FlagByte(17) & 0x60) != 0; }

constexpr int32_t kStageVertex = 0;
constexpr int32_t kStageGeometry = 2;
constexpr int32_t kStageDomain = 5;
// The ring register an export stage's outputs are written to (MEM).
constexpr uint32_t kKindMemory = 49;
constexpr int32_t kAllChannels = 0xf;
// Ring writes: plain and indexed element, each with its acknowledged form.
constexpr uint32_t kRingDirect = 0;
constexpr uint32_t kRingIndexed = 1;
constexpr uint32_t kRingAcknowledged = 2;
constexpr uint32_t kCfgSeveralStreams = 0x10000000;
// Marked by the block visitor on a block's first ring write under the
// export-ordering workaround.
constexpr uint32_t kInstFirstExport = 0x8000;
// Streams a geometry shader may name.
constexpr uint32_t kStreamLimit = 4;

}  // namespace

// The export table the driver links the next stage's inputs by: one entry
// per group of written channels sharing a (component kind, value).
void TovanProgramAssembler::AppendParameterDescriptors(IRInst* inst, uint32_t parameter) {
  uint32_t grouped = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!Writes(inst, ch) || ((grouped >> ch) & 1u)) continue;
    const uint32_t kind = GetComponentKind(inst, ch), value = GetComponentValue16(inst, ch);
    uint32_t mask = 0;
    for (uint32_t other = ch; other < 4; ++other)
      if (Writes(inst, other) && GetComponentKind(inst, other) == kind && GetComponentValue16(inst, other) == value)
        mask |= 1u << other;
    grouped |= mask;
    auto index = static_cast<int32_t>(value);
    if (kind == kComponentKindDoubled) index *= 2;
    if (kind == kComponentKindDoubledOdd) index = index * 2 + 1;
    compiler()->chip->AppendExportDescriptor(parameter, MapChannelCode(kind), index, mask, index);
  }
}

int32_t TovanProgramAssembler::EmitExport(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  // A geometry shader's outputs leave through the ring; its copy program exports them.
  if (shader_ && shader_->stageKind == kStageGeometry) return 0;
  // A vertex or domain shader ahead of a geometry stage writes the ring.
  if (target()->vsExportShader || target()->dsExportShader) return EmitExportRing(inst, 0, c);
  const ExportKind* k = FindExportKind(RegKindCanonicalInput(ResultKind(inst)));
  if (!k) NotYet();
  bool anyWritten = false;
  for (uint32_t ch = 0; ch < 4; ++ch) anyWritten |= Writes(inst, ch);
  // A parameter export writing nothing takes no parameter number.
  if (k->type == kExportParam && !anyWritten) return 0;
  if (OpenClauseKind() != kClauseNone) CloseClause();
  IRInst* value = inst->GetSourceInst(1);
  // An undefined value has no register: every channel exports its default.
  const bool undefined = value && value->Opcode() == IrOp::IrUndefined;
  const int32_t reg = undefined ? 0 : value ? DestGpr(value) : -1;
  if (reg < 0 || reg > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  uint32_t w[2] = {};
  Enc().Set(EncField::ExpCfInst, w, static_cast<uint32_t>(HwOpcode(IrOp::IrExportFloat)));
  Enc().Set(EncField::ExpBarrier, w, IsOutput(Previous(inst)) ? 0 : 1);
  Enc().Set(EncField::ExpRwGpr, w, static_cast<uint32_t>(reg));
  Enc().Set(EncField::ExpType, w, k->type);
  uint32_t base = 0;
  const bool secondVector = inst->OpWord(kWordExportRingSlot) != 0;
  if (k->arrayBase == kBaseResultRegister) {
    base = static_cast<uint32_t>(inst->ops[0].number);
  } else if (k->arrayBase == kBaseNextParameter) {
    base = static_cast<uint32_t>(target()->paramExportCount);
  } else if (k->arrayBase == kBaseDistanceVector) {
    base = kPositionMiscVector + (secondVector ? 1 : 0) + (ExportsMiscVector() ? 1 : 0);
  } else {
    base = static_cast<uint32_t>(k->arrayBase);
  }
  if (!Enc().FieldFits(EncField::ExpArrayBase, base)) c->Fail(kStatusProgramLimit, base);
  Enc().Set(EncField::ExpArrayBase, w, base);
  // A merged colour export writes targets base, base + 1, ... from the
  // registers reg, reg + 1, ...: its last sources must sit exactly there.
  const uint32_t burst = inst->mergedRegisters;
  if (burst != 0) {
    if (k->kind != kKindColourExport || undefined || !Enc().FieldFits(EncField::ExpBurstCnt, burst) ||
        static_cast<int64_t>(burst) + 1 > inst->sourceCount || reg + static_cast<int32_t>(burst) > 127)
      c->Fail(kStatusAssemblerContract, inst->Opcode());
    for (uint32_t j = 1; j <= burst; ++j) {
      IRInst* more = inst->GetSourceInst(static_cast<uint32_t>(inst->sourceCount) - burst + j);
      if (!more || !HasPlainRegisterResult(more) || DestGpr(more) != reg + static_cast<int32_t>(j))
        c->Fail(kStatusAssemblerContract, inst->Opcode());
    }
    if (!Enc().FieldFits(EncField::ExpArrayBase, base + burst)) c->Fail(kStatusProgramLimit, base + burst);
    Enc().Set(EncField::ExpBurstCnt, w, burst);
  }
  uint8_t defaults[4] = {k->defaults[0], k->defaults[1], k->defaults[2], k->defaults[3]};
  if (k->type == kExportParam && GetComponentKind(inst, 0) != 2)
    for (uint32_t ch = 0; ch < 4; ++ch) defaults[ch] = ch == 3 ? 6 : 5;
  static constexpr EncField kSwizzle[4] = {EncField::ExpSwizzleX, EncField::ExpSwizzleY, EncField::ExpSwizzleZ,
                                           EncField::ExpSwizzleW};
  const uint32_t swizzle = undefined ? 0x04040404u : inst->GetOperandSwizzle(1);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    uint32_t s = (swizzle >> (8 * ch)) & 0xffu;
    if (s == 4) s = defaults[ch];
    uint32_t select = s;
    if (s == 5) select = kSelectZero;
    else if (s == 6) select = kSelectOne;
    else if (s >= 4) select = k->type == kExportPosition ? kSelectZero : kSelectMasked;
    Enc().Set(kSwizzle[ch], w, select);
  }
  const uint32_t index = PushCf(w);
  SetLastExportIndex(k->last, static_cast<int32_t>(index));
  if (k->effect == ExportEffect::MiscDescriptor && Writes(inst, 0) && c->chip)
    c->chip->AppendExportDescriptor(static_cast<uint32_t>(inst->ops[0].number), 1,
                                    static_cast<int32_t>(GetComponentValue16(inst, 0)), 1u, 0);
  if (k->effect == ExportEffect::DistanceMask) {
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!Writes(inst, ch)) continue;
      uint32_t& mask = GetComponentKind(inst, ch) == kComponentClipDistance ? target()->clipMask : target()->cullMask;
      mask |= 1u << (ch + (secondVector ? 4 : 0));
    }
  }
  if (k->type == kExportParam) {
    if (c->chip) AppendParameterDescriptors(inst, base);
    ++target()->paramExportCount;
  }
  // The highest colour target written, for the pixel output record.
  if (k->kind == kKindColourExport && c->cfg)
    c->cfg->outputFacts.colourExportWord =
        std::max(c->cfg->outputFacts.colourExportWord, static_cast<int32_t>(base + burst));
  // Without a geometry shader the vertex or domain stage streams its outputs
  // out itself, after each export (unless a stream of its own wrote it).
  if (shader_ && (shader_->stageKind == kStageVertex || shader_->stageKind == kStageDomain) &&
      inst->streamFlag == 0)
    EmitStreamOut(static_cast<int32_t>(inst->OpWord(kWordStreamKey)), reg, 0, nullptr);
  return 0;
}

bool TovanProgramAssembler::ExportsMiscVector() {
  if (miscVectorKnown_) return miscVector_;
  miscVectorKnown_ = true;
  miscVector_ = false;
  CFG* cfg = compiler()->cfg;
  for (Block* b = cfg ? cfg->FirstBlock() : nullptr; b && !miscVector_; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst && !miscVector_; inst = b->NextInst(inst))
      if (IsOutput(inst))
        for (uint32_t kind : kMiscVectorKinds)
          if (RegKindCanonicalInput(ResultKind(inst)) == kind) miscVector_ = true;
  return miscVector_;
}

void TovanProgramAssembler::EmitVertexControl(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t stream = inst->OpWord(kWordOutputStream);
  if (stream >= kStreamLimit || !Enc().FieldFits(EncField::CfCountLow, stream & 7u))
    c->Fail(kStatusAssemblerContract, inst->Opcode());
  const int32_t hw = HwOpcode(inst->Opcode());
  if (hw < 0) c->Fail(kStatusAssemblerContract, inst->Opcode());
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
  if (OpenClauseKind() != kClauseNone) CloseClause();
  uint32_t w[2] = {};
  Enc().Set(EncField::CfInst, w, static_cast<uint32_t>(hw));
  Enc().SetCfCount(w, stream);
  Enc().Set(EncField::CfCond, w, 0);
  Enc().Set(EncField::CfBarrier, w, 1);
  PushCf(w);
}

int32_t TovanProgramAssembler::EmitExportRing(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  CFG* cfg = c->cfg;
  if (!shader_ || !cfg || !c->chip) NotYet();
  // The geometry stage, and vertex and domain shaders ahead of one.
  const int32_t stage = shader_->stageKind;
  const bool exportStage = (stage == kStageVertex && target()->vsExportShader) ||
                           (stage == kStageDomain && target()->dsExportShader);
  if (stage != kStageGeometry && !exportStage) NotYet();
  const uint32_t stream = inst->OpWord(kWordOutputStream);
  if (stream >= kStreamLimit) c->Fail(kStatusAssemblerContract, inst->Opcode());
  int64_t o = static_cast<int32_t>(inst->OpWord(kWordExportRingSlot));
  // A merged write of registers reg, reg + 1, ... to offsets o, o + 1, ...:
  // one record per register says what the write it took over exported.
  const uint32_t burst = inst->mergedRegisters;
  if (burst != 0 && (burst + 1 != inst->mergedSourceCount || !Enc().FieldFits(EncField::ExpBurstCnt, burst)))
    c->Fail(kStatusAssemblerContract, inst->Opcode());
  if (exportStage) {
    // An export stage's output is its own ring slot: the register the next
    // stage reads, recorded in the ring layout with all four channels.
    const int64_t added = ResultKind(inst) == kKindMemory ? inst->ops[0].number : 0;
    o += added;
    if (o < 0) c->Fail(kStatusProgramLimit, static_cast<uint32_t>(o));
    auto declare = [&](int64_t at, uint32_t kind) {
      if (at < 0 || at > std::numeric_limits<int32_t>::max()) c->Fail(kStatusProgramLimit, static_cast<uint32_t>(at));
      const auto slot = static_cast<int32_t>(at);
      const int32_t layout[11] = {slot, MapChannelCode(kind), slot, static_cast<int32_t>(kSwizzleNone), 0, 0, 0,
                                  kAllChannels, 0, 0, static_cast<int32_t>(kSwizzleNone)};
      c->chip->DeclareOutput(layout, cfg);
    };
    if (burst == 0) declare(o, GetComponentKind(inst, 0));
    for (uint32_t k = 0; k < inst->mergedSourceCount && burst != 0; ++k)
      declare(inst->mergedSources[k].offset + added, inst->mergedSources[k].componentKind);
  }
  IRInst* value = inst->GetSourceInst(1);
  const int32_t reg = value && HasPlainRegisterResult(value) ? DestGpr(value) : -1;
  if (reg < 0 || reg + static_cast<int32_t>(burst) > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  // The further registers are the sources right before the chained write,
  // or the last ones when there is none.
  const int32_t end = inst->sourceCount - ((inst->flags[0] & kInstPredicateLast) ? 1 : 0);
  if (burst != 0 && end - static_cast<int32_t>(burst) < 1) c->Fail(kStatusAssemblerContract, inst->Opcode());
  for (uint32_t j = 1; j <= burst; ++j) {
    IRInst* more = inst->GetSourceInst(static_cast<uint32_t>(end) - burst + j);
    if (!more || !HasPlainRegisterResult(more) || DestGpr(more) != reg + static_cast<int32_t>(j))
      c->Fail(kStatusAssemblerContract, inst->Opcode());
  }
  // The vertex counter (or a constant element) is source 2 when the ring is
  // not: the ring itself is always the last of the sources a write had
  // before merging.
  const bool hasIndex = inst->sourceCount - static_cast<int32_t>(burst) >= 3;
  const MemoryIndex index = hasIndex ? IndexInChannelX(inst, MemoryIndexOf(inst, 2)) : MemoryIndex{};

  int32_t hw = HwOpcode(IrOp::IrExportRing);
  int64_t count = 0;
  if (stage != kStageVertex && (cfg->flags[0] & kCfgSeveralStreams) != 0) {
    hw = Enc().RingWriteOpcode(static_cast<int32_t>(stream));
    count = c->chip->GetStreamExportCount(static_cast<int32_t>(stream), c);
  } else {
    count = c->chip->GetExportCount();
  }
  if (hw < 0) c->Fail(kStatusAssemblerContract, inst->Opcode());
  // The ring holds the outputs of every vertex the shader may emit, `count`
  // registers each.
  int64_t base = o;
  int64_t size = burst;
  if (index.direct) {
    base = static_cast<int32_t>(index.value) + o;
  } else {
    size = int64_t{cfg->outputFacts.maxOutputVertices} * count - o - 1;
  }
  base *= 4;
  if (o < 0 || base < 0 || !Enc().FieldFits(EncField::ExpArrayBase, static_cast<uint64_t>(base)))
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(base));
  if (size < 0 || !Enc().FieldFits(EncField::ExpArraySize, static_cast<uint64_t>(size)))
    c->Fail(kStatusProgramLimit, static_cast<uint32_t>(size));

  const bool ordered = Option(sc::Option::UavNonUavSyncBug216513Workaround2);
  const bool acknowledged = ordered && (inst->flags[1] & kInstFirstExport) != 0;
  const uint32_t type = (index.direct ? kRingDirect : kRingIndexed) + (acknowledged ? kRingAcknowledged : 0);
  IRInst* previous = Previous(inst);
  const bool chained =
      previous && (previous->Opcode() == IrOp::IrExportRing || previous->Opcode() == IrOp::IrEmit);
  uint32_t w[2] = {};
  StartMemoryWord(w, hw, type, index, base, static_cast<uint32_t>(size), static_cast<uint32_t>(reg),
                  WrittenChannels(inst));
  Enc().Set(EncField::ExpBarrier, w, chained ? 0 : 1);
  Enc().Set(EncField::ExpBurstCnt, w, burst);
  if (ordered && Enc().HasField(EncField::ExpMark)) Enc().Set(EncField::ExpMark, w, 1);
  SetLastExportIndex(kLastRing, static_cast<int32_t>(PushCf(w)));
  if (acknowledged) EmitWaitAck();
  return 0;
}

}  // namespace orv::sc::vliw
