// The chip's rewrite of a shader's IR right after IL translation: special
// exports merged, then a scan that tells the assembler whether memory is
// read or written, then the constant clean-ups. Stage paths whose passes are
// not part of this build fail the compile (13) when the shader needs them,
// instead of leaving IR the hardware cannot run.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

bool PlacedInBlock(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock) && inst->info; }

IRInst* PreviousPlaced(Block* b, IRInst* inst) {
  IRInst* prev = nullptr;
  for (IRInst* i = b->FirstInst(); i && i != inst; i = b->NextInst(i))
    if (PlacedInBlock(i)) prev = i;
  return prev;
}

namespace {

constexpr uint32_t kKindExportSpecial = 7;  // `ES`
constexpr uint32_t kKindKn = 36;
constexpr uint32_t kKindG = 80;
constexpr uint32_t kKindP = 79;

// What the failure value names when a stage pass is missing.
constexpr uint32_t kFlagSeveralStreams = 28;
constexpr uint32_t kKindUav = 96;
constexpr uint32_t kPayloadUavId = 9;
constexpr uint32_t kPayloadMarks = 13;
constexpr uint32_t kMarkIndexedUav = 0x80;

// A UAV read placeholder is needed while its UAV's record has a positive
// return word; an indexed UAV's entry of the indexed-UAV map (which nothing
// builds) and an id past the table keep it, as before the table existed.
bool UavReadNopNeeded(const CFG* cfg, const IRInst* inst) {
  if (inst->OpWord(kPayloadMarks) & kMarkIndexedUav) return true;
  const CfgUavRecord* r = cfg->UavRecord(inst->OpWord(kPayloadUavId) & 0xffff);
  return !r || r->access > 0;
}


uint32_t OnlyChannelMask(uint32_t ch) { return kWriteNone & ~(0xffu << (8 * ch)); }

uint32_t Replicate(uint32_t selector) { return selector * 0x01010101u; }

// The channel an export writes when it writes exactly one, else 0.
uint32_t SingleWrittenChannel(const IRInst* inst) {
  uint32_t found = 0, n = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (WritesChannel(inst, ch)) {
      found = ch;
      ++n;
    }
  return n == 1 ? found : 0;
}

// A move into channel `ch` of t from source 1 of `from`, read through
// `swizzle`, placed before `position`.
IRInst* MoveSourceInto(Compiler* c, VRegInfo* t, uint32_t ch, IRInst* from, uint32_t swizzle, IRInst* position) {
  IrBuilder build(c);
  build.SetInsertBefore(position);
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResult(move, t, OnlyChannelMask(ch));
  move->CopyOperand(1, *from, 1, c);
  move->SetOperandSwizzle(1, swizzle);
  return move;
}

void ReadWhole(Compiler* c, IRInst* carrier, VRegInfo* t) {
  IrBuilder build(c);
  build.SetSourceReg(carrier, 1, {t, kIdentitySwizzle});
  carrier->SetOperandNeg(1, false);
  carrier->SetOperandAbs(1, false);
}

// Merges the present exports of `kinds` into the first present one; export
// i fills channel channels[i]. With `keepSelector` each value is read through
// the export's own swizzle, else through its selector of the single channel
// it writes (whose component word then moves with it).
void MergeSpecialExports(CFG* cfg, const uint32_t (&kinds)[3], const uint32_t (&channels)[3], bool vertexForm) {
  Compiler* c = cfg->compiler;
  IRInst* exports[3];
  int present = 0;
  for (int i = 0; i < 3; ++i) {
    exports[i] = cfg->special[kinds[i]];
    if (exports[i] && !PlacedInBlock(exports[i])) exports[i] = nullptr;
    present += exports[i] != nullptr;
  }
  if (present == 0 || (!vertexForm && present < 2)) return;
  VRegInfo* t = FreshTemporary(c);
  IRInst* carrier = exports[0] ? exports[0] : exports[1] ? exports[1] : exports[2];
  uint32_t mask = kWriteNone;
  for (int i = 0; i < 3; ++i) {
    IRInst* e = exports[i];
    if (!e) continue;
    const uint32_t ch = channels[i];
    if (vertexForm) {
      const uint32_t k = SingleWrittenChannel(e);
      MoveSourceInto(c, t, ch, e, Replicate(e->GetOperandSwizzleByte(1, k)), carrier);
      carrier->OpWord(9 + ch) = e->OpWord(9 + k);
    } else {
      MoveSourceInto(c, t, ch, e, e->GetOperandSwizzle(1), carrier);
    }
    mask &= OnlyChannelMask(ch);
    if (e != carrier) {
      // The tracked set must not keep naming an export that is gone.
      cfg->UntrackInstruction(e);
      e->RemoveWithUses(c);
      // Later readers of the table find the export that carries the value.
      cfg->special[kinds[i]] = carrier;
    }
  }
  carrier->ops[0].swizzle = mask;
  ReadWhole(c, carrier, t);
}

}  // namespace

void MergeVertexSpecialExports(CFG* cfg) {
  if (!cfg || (cfg->stage != 0 && cfg->stage != 4 && cfg->stage != 5)) return;
  MergeSpecialExports(cfg, {kSpecialVertexA, kSpecialVertexB, kSpecialVertexC}, {2, 3, 0}, true);
}

void Kivo::MergeOutputs(CFG* cfg) { MergePixelSpecialExports(cfg); }

void MergePixelSpecialExports(CFG* cfg) {
  if (!cfg || cfg->stage != 1) return;
  MergeSpecialExports(cfg, {kSpecialPixelA, kSpecialPixelB, kSpecialPixelC}, {0, 1, 2}, false);
}

void MergeExport50Into49(CFG* cfg) {
  if (!cfg || (cfg->stage != 0 && cfg->stage != 4 && cfg->stage != 5)) return;
  IRInst* y = cfg->special[kSpecialExport50];
  if (!y || !PlacedInBlock(y)) return;
  Compiler* c = cfg->compiler;
  const uint32_t s = Replicate(y->GetOperandSwizzleByte(1, 0));
  IRInst* x = cfg->special[kSpecialExport49];
  if (x && PlacedInBlock(x)) {
    VRegInfo* t = FreshTemporary(c);
    MoveSourceInto(c, t, 0, x, x->GetOperandSwizzle(1), x);
    MoveSourceInto(c, t, 1, y, s, y);
    x->ops[0].swizzle = 0x01010000;
    ReadWhole(c, x, t);
  } else {
    VregFindOrCreate(c, kKindExportSpecial, 0, 0);
    x = cfg->special[kSpecialExport49];
    if (!x) c->Fail(kStatusInternal, kSpecialExport49);
    x->ops[0].swizzle = 0x01010001;
    x->CopyOperand(1, *y, 1, c);
    x->SetOperandSwizzle(1, s);
  }
  cfg->UntrackInstruction(y);
  y->RemoveWithUses(c);
  cfg->special[kSpecialExport50] = x;
}

StageMemorySummary ScanStageMemoryUse(CFG* cfg) {
  StageMemorySummary seen;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  cfg->scanFlags[0] = cfg->scanFlags[1] = 0;
  IrBuilder build(c);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst;) {
      IRInst* next = b->NextInst(inst);
      if (!PlacedInBlock(inst)) {
        inst = next;
        continue;
      }
      const OpcodeInfo* info = inst->info;
      const uint32_t op = inst->Opcode();
      seen.constantLoads |= op == IrOp::IrCbLoad;
      seen.scratchAccesses |= op == IrOp::IrScratchStore || op == IrOp::IrScratchLoad;
      const uint32_t result = ResultKind(inst);
      const bool isUavNop = op == IrOp::IrUavReadNop;
      if ((info->FlagByte(19) & 0x08) && (result == kKindG || result == kKindP)) {
        cfg->scanFlags[1] = 1;
      } else if ((info->FlagByte(20) & 0x40) && !isUavNop) {
        cfg->scanFlags[1] = 1;
      } else if ((info->FlagByte(19) & 0x04) && inst->NumSources() >= 1 &&
                 (OperandKind(inst, 1) == kKindG || OperandKind(inst, 1) == kKindP)) {
        cfg->scanFlags[0] = 1;
      } else if (info->FlagByte(20) & 0xA0) {
        cfg->scanFlags[0] = 1;
      } else if ((info->FlagByte(18) & 0x01) && result == kKindKn &&
                 (chip->HasFeatureA() || c->IsOption(Option::SetVpmForScatter))) {
        // The instruction depends on every UAV in use (and on scatter
        // memory), each through a projection of its result.
        IRInst* at = inst;
        auto depend = [&](uint32_t kind, int32_t number) {
          build.SetInsertAfter(at);
          IRInst* proj = build.Create(IrOp::IrProjection);
          build.SetResult(proj, VregFindOrCreate(c, kind, number, 0), kWriteAll);
          if (inst->ops[0].reg) build.SetSourceReg(proj, 1, {inst->ops[0].reg, kIdentitySwizzle});
          inst->AppendSourceReg(proj->ops[0].reg, c);
          at = proj;
        };
        if (chip->HasFeatureA())
          for (int32_t u = 0; u < chip->uavSlotCount; ++u)
            if (const CfgUavRecord* r = cfg->UavRecord(u); r && r->kind != 0) depend(kKindUav, u);
        if (c->IsOption(Option::SetVpmForScatter)) depend(kKindG, 0);
        next = b->NextInst(at);
      } else if (isUavNop && !UavReadNopNeeded(cfg, inst)) {
        cfg->UntrackInstruction(inst);
        inst->RemoveWithUses(c);
      }
      inst = next;
    }
  }
  return seen;
}

void Kivo::FinishStageTranslation(int32_t stageKind, Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg) return;
  // The RunKivoStagePass hooks are empty here; later generations fill them,
  // and the order below is what they rely on.
  switch (stageKind) {
    case 0:
      if (c->IsOption(Option::GroupSpecialInputReads) && seams && seams->groupSpecialInputReads)
        seams->groupSpecialInputReads(cfg);
      RunKivoStagePassC(cfg);
      MaterializeSystemValues(cfg);
      MergeVertexSpecialExports(cfg);
      MergeExport50Into49(cfg);
      break;
    case 1:
      LowerPixelInputs(cfg);
      MaterializeSystemValues(cfg);
      RunKivoStagePassH(cfg);
      MergeOutputs(cfg);
      ReinterpolateKind18Input(cfg);
      break;
    case 2:
      GetStageWordE();
      if (cfg->TestFlag(kFlagSeveralStreams)) {
        RunKivoStagePassI(c);
        TagRingExportStreams(c);
      }
      RunKivoStagePassF(cfg);
      BuildGeometryRing(c);
      break;
    case 4:
      RunKivoStagePassD(cfg);
      break;
    case 5:
      if (HasDescriptorFlag(c)) InsertStagePrologue(c);
      RunKivoStagePassE(cfg);
      MergeVertexSpecialExports(cfg);
      break;
    default:
      break;
  }
  RunKivoStagePassA(c);
  if (IsVsLocalShader(c)) RunKivoStagePassB(cfg);
  // The scan has seen every instruction: the passes after it walk the
  // shader only when there is something for them.
  const StageMemorySummary seen = ScanStageMemoryUse(cfg);
  if (seen.constantLoads) SubstituteKnownConstants(c);
  if (seen.scratchAccesses) PromoteScratchToTemporaries(c);
}

}  // namespace orv::sc
