// Kivo's answers to the optimiser's questions (may a value be folded into or
// propagated through an operand) and the output fix-ups around exports and
// pinned pixel loads.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/empty_then_swap.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindK = 13;
constexpr uint32_t kKindSlot = 5;
constexpr uint32_t kKindExportPosition = 6;
constexpr uint32_t kKindExportSpecial = 7;

// Opcode-information flag bytes: the exports (IsExport, IsExportRing), the
// memory accesses and the UAV stores.
constexpr uint8_t kExportBits = 0x60;        // byte 17
constexpr uint8_t kMemoryAccessBit = 0x20;   // byte 16
constexpr uint8_t kUavStoreBit = 0x40;       // byte 20
constexpr uint8_t kNoSwizzleSources = 0x40;  // byte 16
constexpr uint8_t kFetchSourceBits = 0x0A;   // byte 16

bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) && inst->info; }

// A ring export gains its address source after translation: the count the
// instruction carries can exceed its opcode's.
int32_t SourcesOf(const IRInst* inst) {
  return inst->NumSources() > inst->sourceCount ? inst->NumSources() : inst->sourceCount;
}

bool IsExportInst(const IRInst* inst) { return Live(inst) && (inst->info->FlagByte(17) & kExportBits); }

}  // namespace

bool Kivo::CanFoldIntoSource(IRInst* inst, int32_t s, uint32_t v, int32_t) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  const bool sourceIsK = inst->NumSources() >= 2 && OperandKind(inst, 2) == kKindK;
  if (op == IrOp::IrExportRing && SourcesOf(inst) >= 2 && s == 2 && v != 0) return false;
  if (op == IrOp::IrScratchStore && s == 2 && (v & 0xffu) != 0 && !sourceIsK) return false;
  if (op == IrOp::IrScratchLoad && s == 2 && v != 0 && !sourceIsK) return false;
  if (op == IrOp::IrExportRing && s == 1 && !SwizzlesCompatible(v, kIdentitySwizzle)) return false;
  if (op == IrOp::IrScratchStore && s == 1 && v != kIdentitySwizzle) return false;
  if (op == IrOp::IrScratchLoad && s == 2 && !IsReplicateSwizzle(v)) return false;
  if (inst->info && (inst->info->FlagByte(16) & kNoSwizzleSources)) {
    const int32_t n = inst->NumSources();
    for (int32_t i = 1; i <= n && i < 6; ++i)
      if (!SwizzlesCompatible(inst->GetOperandSwizzle(static_cast<uint32_t>(i)), kIdentitySwizzle)) return false;
  }
  return QueryTrueE(v);
}

// The last two arguments are the Part's two flags; the value's kind comes
// from its defining instruction when there is one.
bool Kivo::CanPropagateThrough(IRInst* inst, int32_t s, IRInst* other, int32_t f1, int32_t f2, Compiler*) {
  if (!inst || !inst->info) return false;
  const OpcodeInfo* info = inst->info;
  if ((info->FlagByte(16) & kFetchSourceBits) && s == 2) return true;
  if (!(info->FlagByte(16) & kMemoryAccessBit) && !(info->FlagByte(20) & kUavStoreBit)) {
    if (!(info->FlagByte(17) & kExportBits)) return true;
    if (f1 || f2) return false;
  }
  return RegKindFlagBit0(other ? ResultKind(other) : static_cast<uint32_t>(f2)) != 0;
}

void Kivo::RunCfgPassB(CFG* cfg) {
  if (!cfg || !cfg->exit) return;
  Block* exit = cfg->exit;
  for (IRInst* inst = exit->FirstInst(); inst; inst = exit->NextInst(inst)) {
    if (!IsExportInst(inst)) continue;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!WritesChannel(inst, ch)) continue;
      const uint32_t usage = GetComponentKind(inst, ch);
      if (usage == 12 || usage == 13 || usage == 1) {
        flagF1 = 1;
        if (usage == 12) flagF3 = 1;
        if (usage == 13) flagF4 = 1;
      }
      break;  // only the first written component counts
    }
  }
  if (!(cfg->inputLayout.flags & kInputPixelDeclared)) return;
  // Pinned in three rounds: kinds 25 and 26, then 27, then the others.
  for (int round = 0; round < 3; ++round) {
    for (IRInst* inst = exit->FirstInst(); inst; inst = exit->NextInst(inst)) {
      if (!IsExportInst(inst)) continue;
      const uint32_t kind = ResultKind(inst);
      if (kind == kKindExportPosition || kind == kKindExportSpecial || kind == kKindSlot) continue;
      const int r = (kind == 25 || kind == 26) ? 0 : kind == 27 ? 1 : 2;
      if (r != round) continue;
      inst->MakeFixedDest(cfg, inst->ops[0].number, kKindSlot);
    }
  }
}

void Kivo::FinalizeOutputs(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || !cfg->entry) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!Live(inst)) continue;
      const uint32_t kind = ResultKind(inst);
      if (kind == kKindTbi || kind == kKindVli) return;
    }
  bool unpinned = false;
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst)) {
    if (!Live(inst) || !inst->info->Has(OpProp::IsLoad) || !(inst->flags[0] & kInstFixedDest)) continue;
    const int32_t r = inst->ops[0].number;
    if (!cfg->IsAllocatable(r) || !cfg->IsRegisterFree(r)) {
      cfg->MarkRegisterFree(r);
      cfg->SetAllocatable(r);
    }
    cfg->UntrackInstruction(inst);
    inst->flags[0] &= ~kInstFixedDest;
    unpinned = true;
  }
  if (unpinned && seams && seams->removeUnusedInstructions) seams->removeUnusedInstructions(cfg, false);
}

namespace {

constexpr uint32_t kKindMem = 49;
constexpr uint32_t kKindSr = 82;
constexpr uint32_t kKindSbi = 95;
constexpr uint32_t kHeaderNoMix = 0x800;
constexpr uint32_t kHeaderForced = 0x40000;

bool HoldsOp(const Block* b, uint32_t op) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i) && i->Opcode() == op) return true;
  return false;
}

// A live instruction that must not run on both paths unguarded.
bool HoldsGuardedEffect(const Block* b) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i) && ((i->info->FlagByte(16) & 0x20) || ResultKind(i) == kKindMem) && i->Opcode() != IrOp::IrKillGEUint)
      return true;
  return false;
}

bool HoldsSharedRegisterWrite(const Block* b) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
    if (!Live(i)) continue;
    const uint32_t kind = ResultKind(i);
    if (kind == kKindSr || (kind == kKindSbi && (i->info->FlagByte(19) & 0x20))) return true;
  }
  return false;
}

}  // namespace

// The consent to turning a small if into selects. The cost budget of the
// heuristic modes belongs to if-conversion; until it passes one in, those
// modes consent only where the header forces it.
bool Kivo::CanMergeBlocks(Block* block, Compiler* c) {
  auto* header = block && block->IsIfHeader() ? static_cast<IfHeader*>(block) : nullptr;
  if (!header || !c || !header->HasSingleBlockBranches()) return false;
  if (header->BranchesWriteMemory()) return false;
  for (const Block* b : {header->thenBlock, header->elseBlock})
    if ((b->flags & kBlockTextureKill) || HoldsOp(b, IrOp::IrFetchTextureMapKill)) return false;
  if (c->options.ifConversionMode == 3) return true;
  if (!(header->flags & kHeaderNoMix)) {
    const bool a = HoldsGuardedEffect(header->thenBlock), b = HoldsGuardedEffect(header->elseBlock);
    if (a != b) return (header->flags & kHeaderForced) != 0;
    if (HoldsSharedRegisterWrite(header->thenBlock) || HoldsSharedRegisterWrite(header->elseBlock)) return false;
  }
  return (header->flags & kHeaderForced) != 0;
}

// An if whose then-block is empty gets its branches exchanged, so that the
// empty part is the else part.
void Kivo::ShrinkSingleBlockLoops(CFG* cfg) {
  if (seams) SwapEmptyThenBranches(cfg, seams->swapBranches);
}

void Kivo::RunKivoPassC(CFG* cfg) {
  if (!cfg || !cfg->compiler || cfg->compiler->options.ifConversionMode == 0) return;
  if (seams && seams->convertIfsToSelects) seams->convertIfsToSelects(cfg);
}

}  // namespace orv::sc
