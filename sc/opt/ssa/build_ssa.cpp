#include "sc/opt/ssa/build_ssa.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/dominator.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/const_sources.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/value_numbering.h"
#include "sc/opt/fold_constant_ifs.h"
#include "sc/opt/small_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindMem = 49;
constexpr uint32_t kCfgSsaForm = 0x2;
constexpr uint32_t kInstFlagNoResult = 1;
constexpr uint32_t kInstFlagFixedDest = 6;
constexpr uint32_t kInstFlagKeepResult = 29;
constexpr uint32_t kInstKillKept = 0x08;

// Kinds that always take part in phi placement: shared and memory-like
// state whose every write must reach the joins.
constexpr uint32_t kAlwaysMergedKinds[] = {63, 80, 82, 90, 91, 96, 121};

bool IsLive(const IRInst* inst) { return inst->TestFlag(0); }

bool IsMove(const IRInst* inst) { return inst->info && (inst->info->FlagByte(19) & 0x20); }

// A move that only copies its source's value: every channel, unchanged, to
// a renamed register, with nothing the move itself must keep.
bool IsPlainCopy(const IRInst* inst, const VRegInfo* result) {
  if (!IsMove(inst) || inst->sourceCount != 1 || !result || !RegKindFlagBit0(result->kind)) return false;
  if (inst->GetWriteMask() != kWriteAll || !IsIdentitySwizzle(inst->GetOperandSwizzle(1))) return false;
  if (inst->HasOperandModifier(1) || inst->clamp || inst->outputShift || HasSideLinks(inst)) return false;
  if (inst->flags[0] & (kInstTracked | kInstKillKept | kInstPredicateLast | kInstFixedDest | kInstNoSingleUse))
    return false;
  const VRegInfo* from = inst->GetOperandReg(1);
  return from && !RegKindFlagBit6(from->kind) && inst->GetSourceInst(1);
}

VRegInfo* ResultReg(const IRInst* inst) {
  if (inst->resultCount <= 0 || inst->TestFlag(kInstFlagNoResult)) return nullptr;
  return inst->GetOperandReg(0);
}

// A write of a renamed temporary that leaves channels to the previous value
// and does not read that value yet.
bool ImplicitPartialWrite(const IRInst* inst, const VRegInfo* reg) {
  return reg && RegKindFlagBit0(reg->kind) && reg->IsTempValue() && inst->GetWriteMask() != kWriteAll &&
         !(inst->flags[0] & kInstPredicateLast) && inst->Opcode() != IrOp::IrPhi;
}

struct Def {
  IRInst* inst;
  CurrentValue* record;
};

class SsaBuilder {
 public:
  explicit SsaBuilder(CFG* cfg) : cfg_(cfg), c_(cfg->compiler), vn_(cfg->compiler->valueNumbering) {}

  SsaStats Run() {
    RemoveOrphanBlocks(cfg_);
    ComputeDominators();
    ScanRegisters();
    PlacePhis();
    cfg_->flags[0] |= kCfgLinkedMode;
    NumberReversePostorder();
    Walk();
    // Links made on the way by the core's helpers (entry definitions, the
    // default value's predicate) need not have been counted, and
    // instructions made before use lists were switched on have none: every
    // count, and list when kept, is made anew from the links.
    RecountUses(cfg_, cfg_->KeepsUseLists());
    cfg_->flags[0] |= kCfgSsaForm;
    // Ifs whose side is known leave the graph with their dead side (footer
    // phis become moves of the live side's value); the dominator tree is
    // made anew for what remains.
    if (stats_.decidedBranches && FoldConstantIfs(cfg_).folded) ComputeDominators();
    return stats_;
  }

 private:
  struct RegState {
    VRegInfo* reg = nullptr;
    bool nonLocal = false;
    bool entryAsked = false;
    std::vector<Block*> defBlocks;
    std::vector<Def> stack;
  };

  void ComputeDominators() {
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      b->ClearDomChildren();
      b->idom = nullptr;
      b->frontier.size = 0;
      b->treeDepth = 0;
      maxBlockId_ = std::max(maxBlockId_, b->id);
    }
    if (!cfg_->entry) return;
    ComputeDominanceFrontiers(cfg_);
  }

  bool InTree(const Block* b) const { return b == cfg_->entry || b->idom; }

  // Reverse postorder numbers; children of the dominator tree are walked in
  // this order, so every predecessor over a forward edge is renamed before
  // the block it enters (phis are then complete but for back edges).
  void NumberReversePostorder() {
    const size_t blocks = static_cast<size_t>(std::max(maxBlockId_, 0)) + 1;
    rpo_.assign(blocks, -1);
    if (!cfg_->entry || cfg_->entry->id < 0) return;
    std::vector<int8_t> seen(blocks, 0);
    std::vector<std::pair<Block*, uint32_t>> stack;
    std::vector<Block*> post;
    seen[static_cast<size_t>(cfg_->entry->id)] = 1;
    stack.emplace_back(cfg_->entry, 0);
    while (!stack.empty()) {
      auto& [b, next] = stack.back();
      if (next < b->NumSuccessors()) {
        Block* s = b->Successor(next++);
        if (s && s->id >= 0 && static_cast<size_t>(s->id) < blocks && !seen[static_cast<size_t>(s->id)]) {
          seen[static_cast<size_t>(s->id)] = 1;
          stack.emplace_back(s, 0);
        }
        continue;
      }
      post.push_back(b);
      stack.pop_back();
    }
    int32_t n = 0;
    for (auto it = post.rbegin(); it != post.rend(); ++it) rpo_[static_cast<size_t>((*it)->id)] = n++;
  }

  // An if header whose compare reads a constant takes one side only.
  void DecideBranch(Block* b) {
    if (!b->IsIfHeader()) return;
    IRInst* cond = static_cast<IfHeader*>(b)->condition;
    if (!cond || !IsLive(cond) || cond->Opcode() != IrOp::IrCmp1D) return;
    TypedValue v;
    if (!GetSourceConstScalar(cond, 1, nullptr, &v)) return;
    const int32_t then = ConstantIfTakesThen(CompareConditionCode(cond), v.value);
    if (then < 0) return;
    ++stats_.decidedBranches;
  }

  int32_t RpoOf(const Block* b) const {
    return b->id >= 0 && static_cast<size_t>(b->id) < rpo_.size() ? rpo_[static_cast<size_t>(b->id)] : -1;
  }

  uint32_t IndexOf(VRegInfo* reg) {
    auto [it, added] = index_.try_emplace(reg, static_cast<uint32_t>(regs_.size()));
    if (added) {
      regs_.emplace_back();
      regs_.back().reg = reg;
      written_.push_back(-1);
    }
    return it->second;
  }

  // Registers, the blocks that write them, and whether some block reads one
  // before writing it (only those need phis).
  void ScanRegisters() {
    int32_t serial = 0;
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b), ++serial) {
      if (!InTree(b)) continue;
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (!IsLive(inst)) continue;
        for (int32_t i = 1; i <= inst->sourceCount; ++i) {
          VRegInfo* reg = inst->GetOperandReg(static_cast<uint32_t>(i));
          if (!reg) continue;
          const uint32_t r = IndexOf(reg);
          if (written_[r] != serial) regs_[r].nonLocal = true;
        }
        VRegInfo* result = ResultReg(inst);
        if (!result) continue;
        const uint32_t r = IndexOf(result);
        if (ImplicitPartialWrite(inst, result) && written_[r] != serial) regs_[r].nonLocal = true;
        written_[r] = serial;
        RegState& s = regs_[r];
        if (s.defBlocks.empty() || s.defBlocks.back() != b) s.defBlocks.push_back(b);
      }
    }
  }

  bool TakesPart(const RegState& s) const {
    if (s.nonLocal) return true;
    const uint32_t kind = s.reg->kind;
    if (kind == kKindMem) return cfg_->readsMemory != 0;
    return std::find(std::begin(kAlwaysMergedKinds), std::end(kAlwaysMergedKinds), kind) !=
           std::end(kAlwaysMergedKinds);
  }

  // The iterated dominance frontier of each register's writing blocks; the
  // blocks are marked by stamps (the register's index), never cleared.
  void PlacePhis() {
    const size_t blocks = static_cast<size_t>(std::max(maxBlockId_, 0)) + 1;
    std::vector<int32_t> hasPhi(blocks, -1), queued(blocks, -1);
    phisOf_.assign(blocks, {});
    std::vector<Block*> work;
    const uint32_t count = static_cast<uint32_t>(regs_.size());
    for (uint32_t r = 0; r < count; ++r) {
      RegState& s = regs_[r];
      if (s.defBlocks.empty() || !TakesPart(s)) continue;
      const auto stamp = static_cast<int32_t>(r);
      for (Block* b : s.defBlocks) {
        if (b->id >= 0 && queued[b->id] != stamp) {
          queued[b->id] = stamp;
          work.push_back(b);
        }
      }
      while (!work.empty()) {
        Block* b = work.back();
        work.pop_back();
        for (uint32_t k = 0; k < b->FrontierSize(); ++k) {
          Block* f = b->FrontierAt(k);
          if (!f || f->id < 0 || hasPhi[f->id] == stamp || !InTree(f)) continue;
          hasPhi[f->id] = stamp;
          phisOf_[f->id].push_back(MakePhi(f, s.reg));
          if (queued[f->id] != stamp) {
            queued[f->id] = stamp;
            work.push_back(f);
          }
        }
      }
    }
  }

  IRInst* MakePhi(Block* f, VRegInfo* reg) {
    IRInst* phi = NewIRInst(IrOp::IrPhi, c_);
    const uint32_t preds = f->NumPredecessors();
    phi->sourceCount = static_cast<int32_t>(preds);
    if (preds) phi->GrowOperand(preds, c_);
    phi->ops[0].reg = reg;
    phi->ops[0].number = reg->number;
    phi->ops[0].kind = reg->kind;
    phi->ops[0].swizzle = reg->kind == kKindMem ? kWriteX : kWriteAll;
    f->Prepend(phi);
    reg->AddDef(phi, c_);
    ++stats_.phis;
    return phi;
  }

  void Push(uint32_t r, Def d) {
    regs_[r].stack.push_back(d);
    pushed_.push_back(r);
    if (d.record) records_[d.inst] = d.record;
  }

  CurrentValue* RecordOf(IRInst* inst) const {
    auto it = records_.find(inst);
    return it == records_.end() ? nullptr : it->second;
  }

  // A phi all of whose sources from reachable predecessors are one
  // instruction (or the phi itself) stands for nothing: that instruction is
  // the register's value. A source not set yet (a back edge not walked, a
  // path without a definition) keeps the phi: it is only collapsed on what
  // is known.
  bool TryCollapsePhi(Block* b, IRInst* phi, VRegInfo* result) {
    if (!result) return false;
    IRInst* same = nullptr;
    const uint32_t preds = b->NumPredecessors();
    for (uint32_t k = 0; k < preds && k < static_cast<uint32_t>(phi->sourceCount); ++k) {
      Block* pred = b->Predecessor(k);
      if (!pred || !InTree(pred)) continue;  // never reached from the entry
      IRInst* s = phi->GetSourceInst(k + 1);
      if (!s) return false;
      if (s == phi) continue;
      if (same && s != same) return false;
      same = s;
    }
    if (!same || !IsLive(same)) return false;
    Push(IndexOf(result), Def{same, RecordOf(same)});
    phi->RemoveWithUses(c_);
    ++stats_.collapsedPhis;
    return true;
  }

  // A move a source may read through: a plain register result the
  // allocator is free to place, no extra operands, no clamp or shift, from
  // a constant or input register kind.
  static bool FoldableMove(const IRInst* m) {
    if (!m || !IsLive(m) || !IsMove(m) || !HasPlainRegisterResult(m) || (m->flags[0] & kInstFixedDest)) return false;
    if (m->clamp || m->outputShift || HasSideLinks(m) || HasExtraSource(m)) return false;
    const bool partial = (m->flags[0] & kInstPredicateLast) != 0;
    if (m->sourceCount != (partial ? 2 : 1)) return false;
    const VRegInfo* from = m->GetOperandReg(1);
    return from && (RegKindFlagBit7(from->kind) || RegKindFlagBit8(from->kind));
  }

  // Option 7: a source reading a move of a constant or input reads what the
  // move reads, with the selectors composed and the modifiers combined, as
  // far as the chip allows.
  void FoldThroughMoves(IRInst* inst) {
    if (!c_->IsOption(Option::ValueSimplification) || !c_->chip) return;
    int32_t last = inst->sourceCount;
    if (inst->flags[0] & kInstPredicateLast) --last;  // the previous value stays whole
    for (int32_t i = 1; i <= last; ++i) {
      const auto k = static_cast<uint32_t>(i);
      for (int32_t steps = 0; steps < 64; ++steps) {
        IRInst* m = inst->GetSourceInst(k);
        if (!FoldableMove(m) || m == inst) break;
        bool neg = inst->GetOperandNeg(k), abs = inst->GetOperandAbs(k);
        if (!abs) {
          abs = m->GetOperandAbs(1);
          neg = neg != m->GetOperandNeg(1);
        }
        IRInst* target = m->GetSourceInst(1);
        if (!c_->chip->CanPropagateThrough(inst, i, target, abs, neg, c_)) break;
        if (!ReadsOnlyWrittenChannels(inst, k, m, cfg_)) break;
        const uint32_t positions = SourceChannelsRead(inst, k, cfg_, inst->GetWriteMask());
        const uint32_t own = inst->GetOperandSwizzle(k), through = m->GetOperandSwizzle(1);
        uint32_t composed = 0;
        for (uint32_t p = 0; p < 4; ++p) {
          const uint32_t sel = ChannelByte(own, p);
          const uint32_t byte = ChannelByte(positions, p) && sel < 4 ? ChannelByte(through, sel) : 4;
          composed |= byte << (8 * p);
        }
        if (!c_->chip->CanFoldIntoSource(inst, i, composed, 0)) break;
        inst->SetOperandReg(k, m->GetOperandReg(1), c_);
        if (target) inst->LinkOperandTo(k, target, cfg_);
        else inst->GetOperand(k)->source = nullptr;  // counts and lists are remade after the walk
        inst->SetOperandSwizzle(k, composed);
        inst->SetOperandNeg(k, neg);
        inst->SetOperandAbs(k, abs);
        ++stats_.foldedSources;
      }
    }
  }

  // Copy propagation: readers of a plain copy read its source's value.
  bool TryPropagateCopy(IRInst* inst, VRegInfo* result) {
    if (!c_->IsOption(Option::ValueSimplification) || !IsPlainCopy(inst, result) || !inst->HasNoUses(cfg_))
      return false;
    IRInst* from = inst->GetSourceInst(1);
    if (!IsLive(from)) return false;
    Push(IndexOf(result), Def{from, RecordOf(from)});
    inst->RemoveWithUses(c_);
    ++stats_.removedCopies;
    return true;
  }

  // The definition reaching a read of `reg`; asks the value numbering for an
  // entry definition when the shader never wrote it.
  Def* Current(VRegInfo* reg) {
    const uint32_t r = IndexOf(reg);
    RegState& s = regs_[r];
    if (s.stack.empty() && vn_ && !s.entryAsked) {
      s.entryAsked = true;
      if (CurrentValue* record = CreateEntryDef(reg, cfg_->entry, c_))
        if (IRInst* inst = vn_->Instruction(*record)) s.stack.push_back(Def{inst, record});  // never popped
    }
    return s.stack.empty() ? nullptr : &s.stack.back();
  }

  void LinkSource(IRInst* inst, uint32_t i, VRegInfo* reg) {
    if (Def* d = Current(reg)) {
      inst->LinkOperandTo(i, d->inst, cfg_);
      ++stats_.linkedSources;
    } else {
      ++stats_.unlinkedReads;
    }
  }

  // Whether `by`, found with the same key in the open scopes, computes what
  // `inst` computes in every channel a reader may read, and `inst` may go:
  // a plain temporary nobody reads yet, with every register source linked.
  bool CanStandFor(const CurrentValue* found, const CurrentValue& own, IRInst* inst) const {
    if (!found || !c_->IsOption(Option::ValueSimplification)) return false;
    IRInst* by = vn_->Instruction(*found);
    if (!by || by == inst || !IsLive(by) || by->Opcode() == IrOp::IrPhi || inst->Opcode() == IrOp::IrPhi) return false;
    if ((inst->flags[0] & (kInstTracked | kInstKillKept)) || !HasPlainRegisterResult(inst) ||
        !HasPlainRegisterResult(by) || !inst->HasNoUses(cfg_))
      return false;
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const auto k = static_cast<uint32_t>(i);
      if (inst->GetOperandReg(k) && !inst->GetSourceInst(k)) return false;
    }
    return vn_->SameKnownResult(*found, own);
  }

  void Rename(Block* b) {
    for (IRInst* inst = b->FirstInst(); inst;) {
      if (!IsLive(inst)) {
        inst = b->NextInst(inst);
        continue;
      }
      VRegInfo* result = ResultReg(inst);
      const bool phi = inst->Opcode() == IrOp::IrPhi;
      IRInst* following = b->NextInst(inst);
      if (phi && TryCollapsePhi(b, inst, result)) {
        inst = following;
        continue;
      }
      if (!phi) {
        for (int32_t i = 1; i <= inst->sourceCount; ++i) {
          const auto k = static_cast<uint32_t>(i);
          if (VRegInfo* reg = inst->GetOperandReg(k)) LinkSource(inst, k, reg);
        }
        if (ImplicitPartialWrite(inst, result) && Current(result)) {
          inst->AppendSourceKeepResult(result, c_);
          LinkSource(inst, static_cast<uint32_t>(inst->sourceCount), result);
        }
        if (TryPropagateCopy(inst, result)) {
          inst = following;
          continue;
        }
        FoldThroughMoves(inst);
      }
      if (!result) {
        inst = b->NextInst(inst);
        continue;
      }
      CurrentValue* record = nullptr;
      if (vn_ && !phi) {
        // An equal value computed in a dominating block stands for this one:
        // later readers link to it and this instruction goes.
        CurrentValue* found = vn_->NumberInScope(inst, c_, &record);
        if (record && CanStandFor(found, *record, inst)) {
          Push(IndexOf(result), Def{vn_->Instruction(*found), found});
          IRInst* next = b->NextInst(inst);
          inst->RemoveWithUses(c_);
          ++stats_.redundant;
          inst = next;
          continue;
        }
      } else if (vn_) {
        record = vn_->MakeRecord(inst, c_);
      }
      if (RegKindFlagBit0(result->kind) && !inst->TestFlag(kInstFlagNoResult) &&
          !inst->TestFlag(kInstFlagFixedDest) && !inst->TestFlag(kInstFlagKeepResult))
        result->StampResultLocation(inst);
      Push(IndexOf(result), Def{inst, record});
      inst = b->NextInst(inst);
    }
  }

  // Each phi of a successor reads, for the edge from `b`, the definition
  // reaching the end of `b`.
  void FillSuccessorPhis(Block* b) {
    for (uint32_t s = 0; s < b->NumSuccessors(); ++s) {
      Block* succ = b->Successor(s);
      if (!succ || succ->id < 0 || static_cast<size_t>(succ->id) >= phisOf_.size()) continue;
      if (s > 0 && succ == b->Successor(s - 1)) continue;
      for (uint32_t k = 0; k < succ->NumPredecessors(); ++k) {
        if (succ->Predecessor(k) != b) continue;
        for (IRInst* phi : phisOf_[succ->id]) {
          if (!IsLive(phi)) continue;
          Def* d = Current(phi->GetOperandReg(0));
          if (!d) continue;
          phi->LinkOperandTo(k + 1, d->inst, cfg_);
          if (vn_ && d->record) vn_->SetPhiSourceValue(phi, k + 1, d->record);
        }
      }
    }
  }

  // Preorder over the dominator tree with an explicit stack; leaving a block
  // pops the definitions it pushed.
  void Walk() {
    if (!cfg_->entry) return;
    struct Frame {
      Block* block;
      size_t first;
      size_t child;
      size_t childEnd;
      size_t mark;
    };
    std::vector<Frame> stack;
    std::vector<Block*> children;  // every open frame's children, in walk order
    auto enter = [&](Block* b) {
      const size_t first = children.size();
      for (uint32_t k = 0; k < b->NumDomChildren(); ++k)
        if (Block* child = b->DomChild(k)) children.push_back(child);
      std::stable_sort(children.begin() + static_cast<std::ptrdiff_t>(first), children.end(),
                       [&](const Block* x, const Block* y) { return RpoOf(x) < RpoOf(y); });
      stack.push_back(Frame{b, first, first, children.size(), pushed_.size()});
      if (vn_) vn_->EnterScope();
      Rename(b);
      DecideBranch(b);
      FillSuccessorPhis(b);
    };
    enter(cfg_->entry);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.child < f.childEnd) {
        Block* next = children[f.child++];
        if (next) {
          next->treeDepth = f.block->treeDepth + 1;
          enter(next);
        }
        continue;
      }
      while (pushed_.size() > f.mark) {
        regs_[pushed_.back()].stack.pop_back();
        pushed_.pop_back();
      }
      if (vn_) vn_->LeaveScope();
      children.resize(f.first);
      stack.pop_back();
    }
  }

  CFG* cfg_;
  Compiler* c_;
  ValueNumbering* vn_;
  SsaStats stats_;
  int32_t maxBlockId_ = 0;
  std::unordered_map<VRegInfo*, uint32_t> index_;
  std::vector<RegState> regs_;
  std::vector<int32_t> written_;
  std::vector<std::vector<IRInst*>> phisOf_;
  std::vector<uint32_t> pushed_;
  std::vector<int32_t> rpo_;
  std::unordered_map<IRInst*, CurrentValue*> records_;
};

}  // namespace

SsaStats BuildSsa(CFG* cfg) {
  if (!cfg || !cfg->compiler) return {};
  return SsaBuilder(cfg).Run();
}

}  // namespace orv::sc
