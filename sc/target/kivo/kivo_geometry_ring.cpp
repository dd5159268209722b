// A geometry shader writes each output vertex to the ring: every emit
// advances its stream's counter by the vertex size, and every ring export
// adds the counter to its address. With several streams declared, each ring
// export first takes the stream of the emit that sends its vertex.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr int32_t kStageGeometry = 2;
constexpr uint32_t kFlagEmitLimitA = 18;
constexpr uint32_t kFlagEmitLimitB = 19;
constexpr uint32_t kFlagSeveralStreams = 28;
constexpr uint32_t kSwizzleXXXX = 0;
// What the failure value names: an emit or ring export of a stream the
// chip keeps no counter for.
constexpr uint32_t kFailStreamWithoutCounter = 0x265;
constexpr uint32_t kKindUav = 96;
constexpr uint32_t kPayloadUavId = 9;

bool IsEmit(const IRInst* inst) {
  return inst->Opcode() == IrOp::IrEmit || inst->Opcode() == IrOp::IrEmitThenCut;
}

TypedValue Int(uint32_t v) { return {kValueInt, v}; }
void Literal(IrBuilder& build, IRInst* inst, uint32_t i, TypedValue v) {
  const TypedValue values[4] = {v, v, v, v};
  build.SetSourceLiteral(inst, i, values);
}

// A new temporary that a move of 0.0 in the entry block starts.
VRegInfo* ZeroedTemporary(Compiler* c, CFG* cfg, uint32_t mask) {
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* zero = build.Create(IrOp::IrMovFloat);
  build.SetResult(zero, t, mask);
  Literal(build, zero, 1, {kValueFloat, 0});
  return t;
}

// Inserts `reg` (read x x x x) as source i, moving the sources from i on
// (the ring operand last) one place up.
void InsertSourceAt(IRInst* inst, uint32_t i, VRegInfo* reg, Compiler* c) {
  for (auto k = static_cast<uint32_t>(inst->sourceCount); k >= i; --k) {
    IROperand moved = inst->ops[k];
    if (moved.reg) moved.reg->RemoveUse(inst);
    inst->SetOperandReg(k + 1, moved.reg, c);
    inst->ops[k + 1].swizzle = moved.swizzle;
    inst->ops[k + 1].modifiers = moved.modifiers;
    inst->ops[k + 1].source = moved.source;
    if (moved.reg) moved.reg->AddUse(k + 1, inst, c);
  }
  inst->sourceCount += 1;
  if (VRegInfo* old = inst->ops[i].reg) old->RemoveUse(inst);
  IrBuilder build(c);
  inst->ops[i].source = nullptr;
  inst->ops[i].modifiers = 0;
  build.SetSourceReg(inst, i, {reg, kSwizzleXXXX});
  reg->AddUse(i, inst, c);
}

}  // namespace

int32_t Kivo::GetStreamExportCount(int32_t stream, Compiler*) { return stream == 0 ? GetExportCount() : 0; }

void Kivo::BuildGeometryRing(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || cfg->stage != kStageGeometry || !cfg->entry) return;
  const bool shared = GetRingItemSize(c) == -1;
  const bool limited = cfg->TestFlag(kFlagEmitLimitA) || cfg->TestFlag(kFlagEmitLimitB);
  const bool counted = c->IsOption(Option::MultistreamPrimcountWorkaround);
  // The primitive count goes to UAV 0 at the end: without a UAV table
  // there is no record to claim for it.
  CfgUavRecord* countRecord = shared && counted ? cfg->UavRecord(0) : nullptr;
  if (shared && counted && !countRecord) c->Fail(kStatusInternal, kFailStreamWithoutCounter);
  const auto maxVertices = static_cast<uint32_t>(cfg->outputFacts.maxOutputVertices);
  VRegInfo* global = (limited || counted) && shared ? ZeroedTemporary(c, cfg, kWriteAll) : nullptr;
  const int32_t streams = GetConstantG();
  std::vector<VRegInfo*> counter(static_cast<size_t>(streams > 0 ? streams : 0));
  std::vector<uint32_t> stride(counter.size());
  for (size_t n = 0; n < counter.size(); ++n) {
    counter[n] = ZeroedTemporary(c, cfg, kWriteX);
    const int32_t count =
        cfg->TestFlag(kFlagSeveralStreams) ? GetStreamExportCount(static_cast<int32_t>(n), c) : GetExportCount();
    stride[n] = static_cast<uint32_t>(count);
  }
  // A stream past the counters has no ring space on this chip.
  auto streamOf = [&](const IRInst* inst) {
    const uint32_t b = inst->OpWord(kWordOutputStream);
    if (b >= counter.size()) c->Fail(kStatusInternal, kFailStreamWithoutCounter);
    return b;
  };
  IrBuilder build(c);
  for (Block* block = cfg->FirstBlock(); block; block = cfg->NextBlock(block)) {
    for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
      if (!PlacedInBlock(inst)) continue;
      if (IsEmit(inst)) {
        const uint32_t b = streamOf(inst);
        VRegInfo* chain = inst->ops[1].reg;
        if (limited && chain) {
          build.SetInsertBefore(inst);
          IRInst* kill = build.Create(IrOp::IrKillGEUint);
          build.SetResult(kill, chain, kWriteX);
          build.SetSourceReg(kill, 1, {shared ? global : counter[b], kSwizzleXXXX});
          Literal(build, kill, 2, Int(shared ? maxVertices : stride[b] * maxVertices));
        }
        IRInst* after = inst;
        if (shared && (limited || counted)) {
          build.SetInsertAfter(after);
          after = build.Create(IrOp::IrAddInt, global, kWriteX, {{global, kSwizzleXXXX}});
          Literal(build, after, 2, Int(1));
        }
        build.SetInsertAfter(after);
        IRInst* step = build.Create(IrOp::IrAddInt, counter[b], kWriteX, {{counter[b], kSwizzleXXXX}});
        Literal(build, step, 2, Int(stride[b]));
        inst = step;
      } else if (inst->Opcode() == IrOp::IrExportRing) {
        VRegInfo* at = counter[streamOf(inst)];
        if (inst->NumSources() >= 2 && inst->ops[2].reg) {
          VRegInfo* address = inst->ops[2].reg;
          build.SetInsertBefore(inst);
          build.Create(IrOp::IrAddInt, address, kWriteX,
                       {{address, inst->GetOperandSwizzle(2)}, {at, kSwizzleXXXX}});
        } else if (inst->NumSources() == 1) {
          InsertSourceAt(inst, 2, at, c);
        }
      }
    }
  }
  if (countRecord && cfg->exit) {
    // The count of emitted vertices is stored to UAV 0, which is then in use.
    build.SetInsertPoint(cfg->exit);
    IRInst* store = build.Create(IrOp::IrUavStore, VregFindOrCreate(c, kKindUav, 0, 0), kWriteAll,
                                 {{global, kSwizzleXXXX}});
    store->OpWord(kPayloadUavId) = 0;
    Literal(build, store, 2, Int(0));
    countRecord->kind = 1;
  }
}

void Kivo::TagRingExportStreams(Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!cfg || cfg->stage != kStageGeometry || !cfg->TestFlag(kFlagSeveralStreams)) return;
  TagRingExportStreamsBy(cfg, [this](int32_t stream, int32_t slot) { return IsStreamComponentUsed(stream, slot); });
}

bool TagRingExportStreamsBy(CFG* cfg, const std::function<bool(int32_t stream, int32_t slot)>& used) {
  Compiler* c = cfg->compiler;
  // Blocks by list position; entry[i]: the emit a walk entering block i
  // meets first; reached[i]: the one met leaving its end.
  std::vector<Block*> blocks;
  std::unordered_map<const Block*, size_t> position;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    position.emplace(b, blocks.size());
    blocks.push_back(b);
  }
  const size_t n = blocks.size();
  std::vector<IRInst*> entry(n, nullptr), reached(n, nullptr);
  std::vector<bool> ownEmit(n, false);
  std::vector<std::vector<IRInst*>> kept(n);
  auto tag = [&](IRInst* ring, const IRInst* emit) {
    const uint32_t stream = emit->OpWord(kWordOutputStream);
    const auto slot = static_cast<int32_t>(ring->OpWord(kWordExportRingSlot));
    if (used(static_cast<int32_t>(stream), slot)) {
      ring->OpWord(kWordOutputStream) = stream;
    } else {
      cfg->UntrackInstruction(ring);
      ring->RemoveWithUses(c);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    IRInst* current = nullptr;
    std::vector<IRInst*> list;
    for (IRInst* inst = blocks[i]->FirstInst(); inst; inst = blocks[i]->NextInst(inst))
      if (PlacedInBlock(inst)) list.push_back(inst);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      IRInst* inst = *it;
      if (IsEmit(inst)) {
        current = inst;
      } else if (inst->Opcode() == IrOp::IrExportRing) {
        if (current) tag(inst, current);
        else kept[i].push_back(inst);
      }
    }
    entry[i] = current;
    ownEmit[i] = current != nullptr;
  }
  auto indexOf = [&](const Block* b) -> size_t {
    const auto found = position.find(b);
    return found == position.end() ? n : found->second;
  };
  // Values flow backwards along the edges; each round can only settle more
  // blocks, so a round per block bounds the walk.
  bool settled = false;
  for (size_t round = 0; round <= n && !settled; ++round) {
    bool changed = false;
    for (size_t k = n; k-- > 0;) {
      IRInst* found = nullptr;
      for (uint32_t s = 0; s < blocks[k]->NumSuccessors() && !found; ++s) {
        const size_t j = indexOf(blocks[k]->Successor(s));
        if (j < n) found = entry[j];
      }
      if (found != reached[k]) {
        reached[k] = found;
        changed = true;
      }
      if (!ownEmit[k] && entry[k] != found) {
        entry[k] = found;
        changed = true;
      }
    }
    settled = !changed;
  }
  for (size_t i = 0; i < n; ++i)
    for (IRInst* ring : kept[i]) {
      if (reached[i]) {
        tag(ring, reached[i]);
      } else {
        cfg->UntrackInstruction(ring);
        ring->RemoveWithUses(c);
      }
    }
  return settled;
}

}  // namespace orv::sc
