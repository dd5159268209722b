#include "sc/driver/geometry_emits.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/opt/remove_unused.h"
#include "sc/core/regs/channels.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

// The emit chain is not one the classification can take (loops, paths of
// different lengths).
constexpr uint32_t kFlagEmitChainUnknown = 24;
// Counts past any real vertex limit stay there.
constexpr int32_t kCountCap = 1 << 20;

bool Live(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock); }
bool IsEmit(const IRInst* inst) {
  return inst->Opcode() == IrOp::IrEmit || inst->Opcode() == IrOp::IrEmitThenCut;
}
bool IsPhi(const IRInst* inst) { return inst->Opcode() == IrOp::IrPhi; }

uint32_t ChainOperand(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if ((op == IrOp::IrKillGEUint || op == IrOp::IrExportRing) && inst->sourceCount > 1)
    return static_cast<uint32_t>(inst->sourceCount);
  return 1;
}
IRInst* ChainSource(const IRInst* inst) { return inst->sourceCount > 0 ? inst->GetSourceInst(ChainOperand(inst)) : nullptr; }

// A chain element: the start (null, or no sources), a live phi or emit.
bool IsStop(const IRInst* inst) { return !inst || inst->sourceCount <= 0 || (Live(inst) && (IsPhi(inst) || IsEmit(inst))); }

// A live phi or emit; the other stops are the chain's start.
bool IsElement(const IRInst* inst) { return inst && Live(inst) && (IsPhi(inst) || IsEmit(inst)); }

// From `inst` down to the first chain element; a damaged cycle ends at the
// bound on something that is no element.
IRInst* ChainDown(IRInst* inst) {
  for (uint32_t steps = 0; !IsStop(inst) && steps < (1u << 22); ++steps) inst = ChainSource(inst);
  return inst;
}

struct Counts {
  int32_t fewest = 0, most = 0;
};

class EmitChainLimit {
 public:
  explicit EmitChainLimit(CFG* cfg) : cfg_(cfg), c_(cfg->compiler) {}

  bool Run() {
    IRInst* memory = cfg_->FindMemoryExport();
    if (!memory || memory->sourceCount < 1) return false;
    IRInst* top = memory->GetSourceInst(1);
    if (!top || !top->block) return false;
    if (top->block->subroutineEntry && top->block->subroutineEntry->IsSubrEntry()) return false;
    const bool trimmed = DropTrailingCuts(memory);
    cfg_->flags[0] &= ~(1u << kFlagEmitChainUnknown);
    const int32_t limit = cfg_->outputFacts.maxOutputVertices;
    if (!CountEmits(NextChainInst(memory)) || limit <= 0) {
      Apply();
      return trimmed;
    }
    Limit(limit);
    Apply();
    return trimmed || !removed_.empty() || relinked_;
  }

 private:
  // Cuts right before the end cut nothing: they go, and an emit-then-cut
  // there becomes an emit.
  bool DropTrailingCuts(IRInst* memory) {
    bool changed = false;
    IRInst* top = memory->GetSourceInst(1);
    for (uint32_t steps = 0; top && Live(top) && top->Opcode() == IrOp::IrCut && steps < (1u << 22); ++steps) {
      IRInst* below = ChainSource(top);
      Remove(top, below);
      memory->SetSource(1, below, false, c_);
      top = below;
      changed = true;
    }
    if (top && Live(top) && top->Opcode() == IrOp::IrEmitThenCut) {
      top->SetOpcodeInfo(IrOp::IrEmit, c_);
      changed = true;
    }
    return changed;
  }

  // Pairs (fewest, most) of emits at or below each element, depth first with
  // an explicit stack. False when a loop's phi or a cycle is met.
  bool CountEmits(IRInst* root) {
    enum class Mark : uint8_t { Open, Done };
    std::unordered_map<const IRInst*, Mark> marks;
    std::vector<IRInst*> stack{root};
    while (!stack.empty()) {
      IRInst* x = stack.back();
      if (!IsElement(x)) {
        stack.pop_back();
        if (!IsStop(x)) return Unknown();  // the walk's bound ended on no element
        continue;  // the start: (0, 0)
      }
      if (IsPhi(x) && x->block && x->block->IsLoopHeader()) return Unknown();
      auto [it, fresh] = marks.try_emplace(x, Mark::Open);
      if (!fresh && it->second == Mark::Done) {
        stack.pop_back();
        continue;
      }
      std::vector<IRInst*> below = Below(x);
      if (fresh) {
        for (IRInst* b : below) {
          if (!IsElement(b)) {
            if (!IsStop(b)) return Unknown();
            continue;
          }
          const auto found = marks.find(b);
          if (found == marks.end()) stack.push_back(b);
          else if (found->second == Mark::Open) return Unknown();  // a cycle
        }
        continue;
      }
      stack.pop_back();
      it->second = Mark::Done;
      Counts n;
      if (IsEmit(x)) {
        const Counts b = CountsOf(below[0]);
        n = {std::min(b.fewest + 1, kCountCap), std::min(b.most + 1, kCountCap)};
      } else {
        n = {kCountCap, 0};
        for (IRInst* b : below) {
          const Counts s = CountsOf(b);
          n.fewest = std::min(n.fewest, s.fewest);
          n.most = std::max(n.most, s.most);
        }
        if (below.empty()) n.fewest = 0;
        if (n.fewest == 0 && n.most != 0) cfg_->flags[0] |= 1u << kFlagEmitChainUnknown;
      }
      counts_[x] = n;
      order_.push_back(x);
    }
    return true;
  }

  bool Unknown() {
    cfg_->flags[0] |= 1u << kFlagEmitChainUnknown;
    return false;
  }

  static std::vector<IRInst*> Below(IRInst* x) {
    std::vector<IRInst*> out;
    if (IsEmit(x)) {
      out.push_back(NextChainInst(x));
    } else {
      for (int32_t k = 1; k <= x->sourceCount; ++k) out.push_back(ChainDown(x->GetSourceInst(static_cast<uint32_t>(k))));
    }
    return out;
  }

  Counts CountsOf(const IRInst* x) const {
    const auto found = counts_.find(x);
    return found == counts_.end() ? Counts{} : found->second;
  }

  void Limit(int32_t limit) {
    for (IRInst* x : order_) {
      if (IsEmit(x)) {
        IRInst* next = NextChainInst(x);
        const Counts b = CountsOf(next);
        if (b.fewest + 1 > limit) {
          // Every path already emitted the limit: this vertex never goes out.
          RemoveDownTo(x, next);
        } else if (b.most + 1 <= limit) {
          // No path reaches the limit here: the run-time check goes.
          IRInst* feed = x->GetSourceInst(1);
          if (feed && Live(feed) && feed->Opcode() == IrOp::IrKillGEUint) {
            IRInst* below = ChainSource(feed);
            x->SetSource(1, below, false, c_);
            Remove(feed, below);
            if (b.fewest == b.most) BypassRingExportMoves(below, next);
          }
        }
        continue;
      }
      // A phi: paths that reached the limit drop what follows their last emit.
      for (int32_t k = 1; k <= x->sourceCount; ++k) {
        IRInst* s = x->GetSourceInst(static_cast<uint32_t>(k));
        IRInst* element = ChainDown(s);
        const Counts below = CountsOf(element);
        if (s != element && below.fewest < limit && below.fewest == below.most) BypassRingExportMoves(s, element);
        if (s != element && below.fewest >= limit) {
          for (IRInst* i = s; i && i != element && !IsStop(i);) {
            IRInst* below = ChainSource(i);
            Remove(i, element);
            i = below;
          }
          x->SetSource(static_cast<uint32_t>(k), element, false, c_);
          relinked_ = true;
        }
      }
      IRInst* same = x->sourceCount > 0 ? Resolve(x->GetSourceInst(1)) : nullptr;
      bool allSame = same != nullptr;
      for (int32_t k = 2; allSame && k <= x->sourceCount; ++k)
        allSame = Resolve(x->GetSourceInst(static_cast<uint32_t>(k))) == same;
      if (allSame) Remove(x, same);
    }
  }

  // Where the vertex count is exact, a ring write whose element index is a
  // plain move of a constant reads the constant itself, so the write can
  // address its element directly.
  void BypassRingExportMoves(IRInst* from, IRInst* element) {
    IRInst* i = from;
    for (uint32_t steps = 0; i && i != element && !IsStop(i) && steps < (1u << 22); ++steps, i = ChainSource(i)) {
      if (!Live(i) || i->Opcode() != IrOp::IrExportRing || i->sourceCount < 3) continue;
      IRInst* move = i->GetSourceInst(2);
      if (!move || move->Opcode() != IrOp::IrMovFloat || move->HasOperandModifier(1) || HasSideLinks(move) ||
          (move->flags[0] & kInstPredicateLast))
        continue;
      IRInst* load = move->GetSourceInst(1);
      if (!load || !IsConstDef(load) || !HasConstComponent(load, 0)) continue;
      const uint32_t swizzle = SwizzleCompose(move->GetOperandSwizzle(1), i->GetOperandSwizzle(2));
      i->SetSource(2, load, false, c_);
      i->SetOperandSwizzle(2, swizzle);
      relinked_ = true;
    }
  }

  // `from` and the ordering instructions below it down to `element` go;
  // their readers read `element`.
  void RemoveDownTo(IRInst* from, IRInst* element) {
    IRInst* i = from;
    for (uint32_t steps = 0; i && i != element && steps < (1u << 22); ++steps) {
      IRInst* below = ChainSource(i);
      Remove(i, element);
      if (IsStop(below)) break;
      i = below;
    }
  }

  void Remove(IRInst* inst, IRInst* replacement) {
    if (!inst || replaced_.count(inst)) return;
    replaced_[inst] = replacement;
    removed_.push_back(inst);
  }

  IRInst* Resolve(IRInst* inst) const {
    for (uint32_t steps = 0; inst && steps < (1u << 22); ++steps) {
      const auto found = replaced_.find(inst);
      if (found == replaced_.end()) return inst;
      inst = found->second;
    }
    return inst;
  }

  // Readers of removed instructions read their replacements; then they go.
  void Apply() {
    if (removed_.empty()) return;
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (!Live(inst) || replaced_.count(inst)) continue;
        for (int32_t k = 1; k <= inst->sourceCount; ++k) {
          IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(k));
          if (s && replaced_.count(s)) inst->SetSource(static_cast<uint32_t>(k), Resolve(s), false, c_);
        }
      }
    for (IRInst* inst : removed_)
      if (Live(inst)) inst->RemoveKeepUses(c_);
  }

  CFG* cfg_;
  Compiler* c_;
  std::unordered_map<const IRInst*, Counts> counts_;
  std::vector<IRInst*> order_;  // elements, each after the ones below it
  std::unordered_map<IRInst*, IRInst*> replaced_;
  std::vector<IRInst*> removed_;
  bool relinked_ = false;
};

}  // namespace

IRInst* NextChainInst(IRInst* inst) { return inst ? ChainDown(ChainSource(inst)) : nullptr; }

bool LimitEmitChains(CFG* cfg) { return EmitChainLimit(cfg).Run(); }

void OptimizeGeometryEmits(CFG* cfg) {
  if (!LimitEmitChains(cfg)) return;
  RemoveUnusedInstructions(cfg, false);
  cfg->InvalidateOrders();
  NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
}

}  // namespace orv::sc
