// Scratch buffers that fit into the registers left free become ranges of
// register-fixed registers before allocation: their stores become moves into
// the range and their loads moves out of it.
//
// Only buffers whose every access names a literal slot inside the buffer are
// moved; a computed or out-of-range slot keeps the whole buffer in memory.
#include <cstdint>
#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {
namespace {

// Chips that trade registers against scratch memory.
constexpr uint32_t kChipScratchRegisterTrade = 0x8000;
// Registers kept clear above a promoted buffer.
constexpr int32_t kPromotionHeadroom = 4;
constexpr uint32_t kFlagFixedDest = 6;
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kFlagNotCoalescable = 28;
constexpr uint32_t kKindPhysicalRegister = 0;

enum class Access { kNone, kStore, kLoad, kPhi, kOther };

// An access of a buffer as the first walk found it; the slot of a phi is 0.
struct Noted {
  IRInst* inst;
  Access kind;
  int32_t slot;
};

bool Has(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }

int32_t BufferOfResult(const IRInst* inst) {
  return inst && inst->ops[0].kind == kKindScratchBuffer ? inst->ops[0].number : -1;
}

// The buffer a load reads: its first source's buffer (the opening
// instruction, a store or a phi of the buffer), or the buffer it names.
int32_t BufferOfLoad(const IRInst* inst) {
  if (const int32_t b = BufferOfResult(inst->GetSourceInst(1)); b >= 0) return b;
  const IROperand* op = inst->GetOperand(1);
  return op && op->kind == kKindScratchBuffer ? op->number : -1;
}

Access Classify(const IRInst* inst, int32_t* buffer) {
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrPhi && BufferOfResult(inst) >= 0) {
    *buffer = BufferOfResult(inst);
    return Access::kPhi;
  }
  if (Has(inst, OpProp::IsScratchStore) && BufferOfResult(inst) >= 0) {
    *buffer = BufferOfResult(inst);
    return Access::kStore;
  }
  if (Has(inst, OpProp::IsScratchOrCbLoad) && op != IrOp::IrCbLoad && inst->NumSources() >= 1) {
    if (const int32_t b = BufferOfLoad(inst); b >= 0) {
      *buffer = b;
      return Access::kLoad;
    }
  }
  if (op == IrOp::IrMemInit) return Access::kNone;
  // Anything else reading a buffer keeps it in memory.
  for (int32_t i = 1; i <= inst->sourceCount; ++i)
    if (const int32_t b = BufferOfResult(inst->GetSourceInst(static_cast<uint32_t>(i))); b >= 0) {
      *buffer = b;
      return Access::kOther;
    }
  return Access::kNone;
}

// The literal slot an access names, or -1.
int64_t LiteralSlot(const IRInst* inst) {
  if (inst->NumSources() < 2) return -1;
  const IRInst* index = inst->GetSourceInst(2);
  const uint32_t c = inst->GetOperandSwizzleByte(2, 0);
  if (!index || c > 3 || !HasConstComponent(index, c)) return -1;
  return static_cast<int32_t>(GetConstComponent(index, c));
}

bool Requested(const Compiler* c) {
  const StageRecord* stage = c->request ? c->request->current : nullptr;
  return stage && !stage->keepScratchBuffers;
}

// The first run of `size` free, allocatable registers ending at or below
// `limit`, or -1.
int32_t FirstFreeRun(const CFG* cfg, int64_t size, int32_t limit) {
  int32_t run = 0;
  for (int32_t r = 0; r < limit; ++r) {
    run = cfg->IsRegisterFree(r) && cfg->IsAllocatable(r) ? run + 1 : 0;
    if (run == size) return r - run + 1;
  }
  return -1;
}

void DropSources(IRInst* inst, uint32_t from, Compiler* c) {
  for (int32_t i = from; i <= inst->sourceCount; ++i)
    if (inst->GetSourceInst(static_cast<uint32_t>(i))) inst->SetSource(static_cast<uint32_t>(i), nullptr, true, c);
}

void FixRegister(IRInst* inst, int32_t physical) {
  inst->ops[0].kind = kKindPhysicalRegister;
  inst->ops[0].number = physical;
  inst->ops[0].reg = nullptr;
  inst->SetFlag(kFlagFixedDest);
  inst->SetFlag(kFlagNotCoalescable);
}

void StoreToMove(IRInst* store, int32_t physical, Compiler* c) {
  DropSources(store, 2, c);
  store->ChangeOpcodeTruncate(IrOp::IrMovFloat, c);
  store->sourceCount = 1;
  FixRegister(store, physical);
}

void LoadToMove(Block* b, IRInst* load, int32_t physical, Compiler* c) {
  IrBuilder build(c);
  build.SetInsertBefore(load);
  IRInst* read = build.Create(IrOp::IrLoadTemp);
  FixRegister(read, physical);
  read->SetFlag(0);
  DropSources(load, 1, c);
  load->ChangeOpcodeTruncate(IrOp::IrMovFloat, c);
  load->sourceCount = 1;
  load->SetSource(1, read, true, c);
  load->SetOperandSwizzle(1, kIdentitySwizzle);
  load->ClearFlag(kFlagClauseStart);
  IRInst* before = load->previous != b->entryMarker ? static_cast<IRInst*>(load->previous) : nullptr;
  if (before && before->block == b && Has(before, OpProp::IsMemoryAccess)) before->SetFlag(kFlagClauseStart);
}

}  // namespace

bool CFG::PromoteScratchToRegisters() {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  if (!Requested(c) || !(chip->flagWord & kChipScratchRegisterTrade) || !scratchBufferSizes || !freeRegisters)
    return false;
  const uint32_t buffers = scratchBufferSizes->size;
  if (buffers == 0) return false;

  // Which buffers every access of names a literal slot inside the buffer,
  // and each buffer's accesses in program order: one walk, not one a buffer.
  std::vector<bool> movable(buffers, true);
  std::vector<std::vector<Noted>> accesses(buffers);
  for (Block* b = FirstBlock(); b; b = NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      int32_t n = -1;
      const Access kind = Classify(inst, &n);
      if (kind == Access::kNone || n < 0 || static_cast<uint32_t>(n) >= buffers) continue;
      const int64_t size = static_cast<uint32_t>(scratchBufferSizes->data[n]);
      if (kind == Access::kOther) movable[n] = false;
      int64_t slot = 0;
      if (kind == Access::kStore || kind == Access::kLoad) {
        slot = LiteralSlot(inst);
        if (slot < 0 || slot >= size) movable[n] = false;
      }
      if (kind != Access::kOther && movable[n]) accesses[n].push_back(Noted{inst, kind, static_cast<int32_t>(slot)});
    }

  const int32_t limit = chip->GetNumGprs(c) - kPromotionHeadroom;
  const BitVector* owned = allocatorScratchBuffers[0];
  bool moved = false;
  for (uint32_t n = 0; n < buffers; ++n) {
    const int64_t size = static_cast<uint32_t>(scratchBufferSizes->data[n]);
    if (size == 0 || !movable[n]) continue;
    if (owned && n < owned->bitCount && BitVectorTest(owned, n)) continue;
    if (spillScratchInit && spillScratchInit->ops[0].number == static_cast<int32_t>(n)) continue;
    const int32_t a = FirstFreeRun(this, size, limit);
    if (a < 0) continue;
    for (int32_t r = a; r < a + size; ++r) {
      MarkRegisterUsed(r);
      ClearAllocatable(r);
    }
    std::vector<IRInst*> phis;
    for (const Noted& access : accesses[n]) {
      if (access.kind == Access::kStore) StoreToMove(access.inst, a + access.slot, c);
      if (access.kind == Access::kLoad) LoadToMove(access.inst->block, access.inst, a + access.slot, c);
      if (access.kind == Access::kPhi) phis.push_back(access.inst);
    }
    // Phis of the buffer may read one another: all links go before any leaves.
    for (IRInst* phi : phis) DropSources(phi, 1, c);
    for (IRInst* phi : phis) phi->RemoveWithUses(c);
    moved = true;
  }
  return moved;
}

}  // namespace orv::sc
