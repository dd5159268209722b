// Inputs pinned so high in the register file that fewer than 16 registers
// stay free are saved to a scratch buffer at the start of the program and
// reloaded where they are read, so their registers are free past the saves.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {
namespace {

constexpr uint32_t kChipScratchRegisterTrade = 0x8000;
constexpr int32_t kStatusPinnedInputsTooWide = 21;
// Registers that must stay free above the pinned inputs.
constexpr int32_t kFreeRegisterMargin = 16;
constexpr int32_t kStageVertex = 0;
constexpr int32_t kStagePixel = 1;
constexpr uint32_t kKindIndexedProjection = 62;  // TBI

constexpr uint32_t kFlagFixedDest = 6;
constexpr uint32_t kFlagTracked = 4;
constexpr uint32_t kFlagPartialWrite = 8;
constexpr uint32_t kSecondFlagInsertedReload = 32 + 7;

bool Has(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }

bool IsPinnedInput(const IRInst* inst) {
  return inst->TestFlag(0) && HasPlainRegisterResult(inst) && inst->TestFlag(kFlagFixedDest) &&
         (Has(inst, OpProp::IsLoadConst) || Has(inst, OpProp::IsLoadInterp) || Has(inst, OpProp::IsLoad) ||
          Has(inst, OpProp::IsMemInit) || Has(inst, OpProp::IsUndefined));
}

// Sources a reload may replace: the opcode's own, and the partial-write
// operand of a ring export.
int32_t LastReplaceableSource(const IRInst* inst) {
  const int32_t fixed = std::min(inst->NumSources(), inst->sourceCount);
  if (inst->Opcode() == IrOp::IrExportRing && inst->TestFlag(kFlagPartialWrite)) return inst->sourceCount;
  return std::max(fixed, 0);
}

bool ReadsIndexedProjection(CFG* cfg) {
  for (Block* b = cfg->NextBlock(cfg->entry); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (const IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->ops[0].kind == kKindIndexedProjection)
          return true;
    }
  return false;
}

// A vertex shader's declared input range, as its inputs would lie: from
// its first register, or from the chip's first input register when it
// starts at 0. Only a range that can take every pinned input, one register
// each, within the register file, on registers free or held by those
// inputs, counts; otherwise the inputs keep their registers.
struct RecordedInputs {
  bool valid = false;
  int32_t first = 0, end = 0;
};

RecordedInputs RecordedVertexInputs(const CFG* cfg, int32_t gprs, const std::vector<IRInst*>& inputs) {
  const RegisterRange& declared = cfg->inputLayout.declared[1];
  if (cfg->stage != kStageVertex || declared.Empty() || declared.low < 0) return {};
  int64_t first = declared.low;
  int64_t end = static_cast<int64_t>(declared.high) + 1;
  if (first == 0) {
    first = cfg->compiler->chip->GetMinGprsVertex();
    end += first;
  }
  if (first < 0 || end > gprs || first + static_cast<int64_t>(inputs.size()) > end) return {};
  std::vector<bool> held(static_cast<std::size_t>(end), false);
  for (const IRInst* inst : inputs)
    if (inst->ops[0].number < end) held[static_cast<std::size_t>(inst->ops[0].number)] = true;
  for (int64_t r = first; r < first + static_cast<int64_t>(inputs.size()); ++r)
    if (!held[static_cast<std::size_t>(r)] && !cfg->IsRegisterFree(static_cast<int32_t>(r))) return {};
  return {true, static_cast<int32_t>(first), static_cast<int32_t>(end)};
}

}  // namespace

int32_t CFG::SpillPinnedInputs() {
  Compiler* c = compiler;
  HwLimits* chip = c->chip;
  if (!(chip->flagWord & kChipScratchRegisterTrade) || (flags[0] & kCfgPinnedInputsSpilled)) return 0;
  const int32_t n = chip->GetNumGprs(c);
  if (n <= 0 || (stage != kStageVertex && stage != kStagePixel)) return n;

  // The inputs open the program: in the entry block, or in the block after
  // it once the entry's instructions were moved there.
  Block* home = entry;
  bool any = false;
  for (IRInst* inst = entry->FirstInst(); inst && !any; inst = entry->NextInst(inst)) any = IsPinnedInput(inst);
  if (!any && NextBlock(entry) && NextBlock(entry) != exit) home = NextBlock(entry);
  std::vector<IRInst*> inputs;
  int32_t low = n, high = -1;
  for (IRInst* inst = home->FirstInst(); inst; inst = home->NextInst(inst)) {
    if (!IsPinnedInput(inst) || inst->ops[0].number < 0) continue;
    inputs.push_back(inst);
    low = std::min(low, inst->ops[0].number);
    // The largest, not the last met: the table below is indexed up to it.
    high = std::max(high, inst->ops[0].number);
  }
  if (high < low) return n;
  int32_t end = high + 1;
  int32_t first = low;
  const int64_t count = static_cast<int64_t>(high) - low + 1;
  // A vertex shader's declared range decides instead, and its inputs close
  // up from the range's first register.
  const RecordedInputs recorded = RecordedVertexInputs(this, n, inputs);
  if (recorded.valid) {
    first = recorded.first;
    end = recorded.end;
  }
  if (end <= 0 || end < n - kFreeRegisterMargin) return n;
  if (n < count) c->Fail(kStatusPinnedInputsTooWide, static_cast<uint32_t>(count));
  // The saves open the block after the entry, or follow the last input in
  // the block that holds them.
  Block* start = NextBlock(entry);
  // Indexed reads may reach the saved registers by a computed number: those
  // programs keep their inputs in registers.
  if (!start || start == exit || ReadsIndexedProjection(this)) return n;
  IRInst* lastInput = home == entry ? nullptr : inputs.back();

  if (recorded.valid) {
    // Every old register goes back before any new one is taken: an input
    // may move onto a register another one leaves.
    for (IRInst* inst : inputs) {
      MarkRegisterFree(inst->ops[0].number);
      SetAllocatable(inst->ops[0].number);
    }
    int32_t next = first;
    for (IRInst* inst : inputs) {
      VRegInfo* reg = inst->ops[0].reg;
      if (reg && (reg->flags & kVRegFixedLocation) && reg->location == inst->ops[0].number) reg->location = next;
      inst->ops[0].number = next++;
    }
  }
  std::vector<IRInst*> byRegister(static_cast<std::size_t>(end), nullptr);
  for (IRInst* inst : inputs) {
    const int32_t r = inst->ops[0].number;
    SetAllocatable(r);
    MarkRegisterUsed(r);
    byRegister[static_cast<std::size_t>(r)] = inst;
  }

  ++regs.spillAttempts;
  flags[0] |= kCfgPinnedInputsSpilled;
  const int32_t d = AllocScratchBuffer();
  IRInst* memInit = NewScratchMemInit(this, d, ScratchBufferOffset(d));
  SetScratchBufferSize(memInit, static_cast<uint32_t>(end));
  if (BitVector* owned = allocatorScratchBuffers[0]; owned && static_cast<uint32_t>(d) < owned->bitCount)
    BitVectorSet(owned, static_cast<uint32_t>(d));

  // Saves: runs of consecutive pinned registers, at most 16 a store, each
  // store ordered after the previous one.
  IrBuilder build(c);
  IRInst* startFirst = lastInput ? start->NextInst(lastInput) : start->FirstInst();
  if (startFirst)
    build.SetInsertBefore(startFirst);
  else
    build.SetInsertPoint(start);
  IRInst* previous = memInit;
  for (int32_t r = first; r < end;) {
    if (!byRegister[static_cast<std::size_t>(r)]) {
      ++r;
      continue;
    }
    int32_t size = 0;
    while (r + size < end && size < kScratchStoreRun && byRegister[static_cast<std::size_t>(r + size)]) ++size;
    IRInst* store = build.Create(IrOp::IrScratchStore);
    store->ops[0].number = d;
    store->ops[0].kind = kKindScratchBuffer;
    store->ops[0].swizzle = kWriteAll;
    IRInst* head = byRegister[static_cast<std::size_t>(r)];
    head->SetFlag(kFlagTracked);
    store->SetSource(1, head, true, c);
    store->SetOperandSwizzle(1, kIdentitySwizzle);
    SetSourceLiteralInt(store, this, 2, r, r, r, r);
    store->SetOperandNumKind(3, d, kKindScratchBuffer, c);
    store->SetSource(3, previous, true, c);
    store->sourceCount = std::max(store->sourceCount, 3);
    for (int32_t k = 1; k < size; ++k) {
      IRInst* more = byRegister[static_cast<std::size_t>(r + k)];
      more->SetFlag(kFlagTracked);
      const auto at = static_cast<uint32_t>(3 + k);
      store->SetSource(at, more, true, c);
      store->SetOperandSwizzle(at, kIdentitySwizzle);
      store->sourceCount = std::max(store->sourceCount, static_cast<int32_t>(at));
    }
    store->OpWord(kWordScratchStoreBurst) = static_cast<uint32_t>(size - 1);
    previous = store;
    r += size;
  }
  IRInst* lastStore = previous;

  // Reload results take numbers past every result's.
  int32_t counter = regs.registerCounter;
  for (Block* b = FirstBlock(); b; b = NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      if (HasPlainRegisterResult(inst) && !inst->TestFlag(kFlagFixedDest)) counter = std::max(counter, inst->ops[0].number);

  // Reloads: one per input and block, before its first reader there.
  for (Block* b = start; b; b = NextBlock(b)) {
    std::unordered_map<int32_t, IRInst*> loaded;
    IRInst* first = b == start && lastInput ? b->NextInst(lastStore) : b->FirstInst();
    for (IRInst* inst = first; inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0) || Has(inst, OpProp::IsScratchStore) || Has(inst, OpProp::IsMerge)) continue;
      // A phi reads at the end of its predecessor: its input stays live instead.
      if (inst->Opcode() == IrOp::IrPhi) continue;
      const int32_t last = LastReplaceableSource(inst);
      for (int32_t i = 1; i <= last; ++i) {
        const auto k = static_cast<uint32_t>(i);
        IRInst* s = inst->GetSourceInst(k);
        if (!s || s->block != home || !IsPinnedInput(s)) continue;
        const int32_t r = s->ops[0].number;
        if (r < 0 || r >= end || byRegister[static_cast<std::size_t>(r)] != s) continue;
        IRInst*& load = loaded[r];
        if (!load) {
          build.SetInsertBefore(inst);
          load = build.Create(IrOp::IrScratchLoad);
          load->ops[0].number = ++counter;
          load->ops[0].kind = 0;
          load->ops[0].swizzle = kWriteAll;
          load->SetOperandNumKind(1, d, kKindScratchBuffer, c);
          load->SetSource(1, lastStore, true, c);
          load->SetOperandSwizzle(1, kIdentitySwizzle);
          SetSourceLiteralInt(load, this, 2, r, r, r, r);
          load->SetFlag(kSecondFlagInsertedReload);
        }
        const uint32_t swizzle = inst->GetOperandSwizzle(k);
        inst->SetSource(k, load, true, c);
        inst->SetOperandSwizzle(k, swizzle);
      }
    }
  }
  regs.registerCounter = std::max(regs.registerCounter, counter);
  return n;
}

}  // namespace orv::sc
