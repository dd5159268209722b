#include "sc/opt/ssa/phi_copies.h"

#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kCfgSsaForm = 1;        // flag bit
constexpr uint32_t kCfgPhisResolved = 5;   // flag bit
constexpr uint32_t kInstFlagFixedDest = 6;
constexpr uint32_t kInstFlagPhiCopy = 30;
constexpr uint32_t kInstFlagLongLatencySource = 10;
constexpr uint32_t kInstFlagPairedNext = 2;  // issued together with the next instruction
// Chips that issue two partial copies of complementary channels together.
constexpr uint32_t kChipFlagPairPartialCopies = 1u << 29;

bool IsLive(const IRInst* inst) { return inst->TestFlag(0); }

// Lowest and highest channel a write mask writes (4 and -1 for none).
int32_t LowestWritten(uint32_t mask) {
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(mask, ch) == kMaskWrite) return static_cast<int32_t>(ch);
  return 4;
}
int32_t HighestWritten(uint32_t mask) {
  for (uint32_t ch = 4; ch-- > 0;)
    if (ChannelByte(mask, ch) == kMaskWrite) return static_cast<int32_t>(ch);
  return -1;
}

bool SameLocation(const IROperand& a, const IROperand& b) { return a.number == b.number && a.kind == b.kind; }

// The join whose phis read along the edge out of `g`, and the phi source
// index of that edge; null when none.
Block* JoinOf(CFG* cfg, Block* g, uint32_t* k) {
  if (g->IsCall()) {
    auto* call = static_cast<CallBlock*>(g);
    SubrEntryBlock* callee = call->callee;
    if (!callee) return nullptr;
    const int32_t site = callee->CallSiteIndex(call);
    if (site < 0) return nullptr;
    *k = static_cast<uint32_t>(site) + 1;
    return callee;
  }
  Block* join = nullptr;
  Block* withPhis = nullptr;
  for (uint32_t s = 0; s < g->NumSuccessors(); ++s) {
    Block* succ = g->Successor(s);
    if (!succ) continue;
    IRInst* first = succ->FirstInst();
    const bool phis = first && first->Opcode() == IrOp::IrPhi;
    // A block with one predecessor joins nothing, but a phi left there with
    // one source (the footer of an if whose other branch breaks out) still
    // needs its register written on the way in.
    if (succ->NumPredecessors() < 2 && !phis) continue;
    join = succ;
    if (!phis || succ == withPhis) continue;
    // Copies at the end of g would run on the edges to both joins.
    if (withPhis) cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(g->id));
    withPhis = succ;
  }
  // The join holding phis, wherever it stands among the successors.
  if (withPhis) join = withPhis;
  if (!join) return nullptr;
  const int32_t index = join->PredecessorIndex(g);
  if (index < 0) return nullptr;
  *k = static_cast<uint32_t>(index) + 1;
  return join;
}

// Copies by their phi: open addressing over the phi's address; only the
// slots taken are cleared for the next edge.
class CopyIndex {
 public:
  void Reset(size_t entries) {
    for (size_t at : taken_) slots_[at] = Slot{};
    taken_.clear();
    size_t want = 16;
    while (want < 2 * entries) want <<= 1;
    if (want > slots_.size()) slots_.assign(want, Slot{});
  }
  void Add(const IRInst* key, size_t index) {
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(key, mask);; at = (at + 1) & mask) {
      if (slots_[at].key == key) return;
      if (!slots_[at].key) {
        slots_[at] = Slot{key, index};
        taken_.push_back(at);
        return;
      }
    }
  }
  // The copy of `key`'s phi, or -1.
  int64_t Find(const IRInst* key) const {
    if (!key || slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(key, mask);; at = (at + 1) & mask) {
      if (slots_[at].key == key) return static_cast<int64_t>(slots_[at].index);
      if (!slots_[at].key) return -1;
    }
  }

 private:
  struct Slot {
    const IRInst* key = nullptr;
    size_t index = 0;
  };
  static size_t Home(const IRInst* key, size_t mask) {
    const uint64_t k = reinterpret_cast<uintptr_t>(key);
    return static_cast<size_t>((k * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  }
  std::vector<Slot> slots_;
  std::vector<size_t> taken_;
};

class EdgeCopies {
 public:
  EdgeCopies(CFG* cfg, PhiCopyStats* stats) : cfg_(cfg), c_(cfg->compiler), stats_(stats) {}

  void Run(Block* g) {
    uint32_t k = 0;
    Block* join = JoinOf(cfg_, g, &k);
    if (!join) return;
    Collect(join, k);
    if (copies_.empty()) return;
    ChooseTargets(g);
    Sequence(k);
  }

 private:
  struct Copy {
    IRInst* phi;
    IRInst* value;
    int32_t readers = 0;  // pending copies reading this copy's phi register
    bool done = false;
    IRInst* saved = nullptr;  // the temporary holding the phi's value, in a cycle
  };

  void Collect(Block* join, uint32_t k) {
    copies_.clear();
    for (IRInst* p = join->FirstInst(); p; p = join->NextInst(p)) {
      if (!IsLive(p) || p->Opcode() != IrOp::IrPhi) continue;
      if (k > static_cast<uint32_t>(p->sourceCount)) continue;
      IRInst* v = p->GetSourceInst(k);
      if (!v || v == p) continue;
      copies_.push_back(Copy{p, v});
    }
    byPhi_.Reset(copies_.size());
    for (size_t i = 0; i < copies_.size(); ++i) byPhi_.Add(copies_[i].phi, i);
    // A copy reading another phi of the join must run before that phi's
    // register is written.
    for (const Copy& copy : copies_) {
      const int64_t at = byPhi_.Find(copy.value);
      if (at >= 0) ++copies_[static_cast<size_t>(at)].readers;
    }
  }

  // Where the copies go: a loop exit straight after its header hands them
  // to the header's predecessors, a break block to its predecessor.
  void ChooseTargets(Block* g) {
    targets_.clear();
    Block* first = g->Predecessor(0);
    Block* next = g->Successor(0);
    if (first && first->IsLoopHeader() && next && next->IsPostLoopFooter()) {
      const uint32_t preds = first->NumPredecessors();
      if (preds >= 1 && first->Predecessor(0)) targets_.push_back(first->Predecessor(0));
      if (preds >= 2 && first->Predecessor(1)) targets_.push_back(first->Predecessor(1));
      if (targets_.empty()) targets_.push_back(g);
      return;
    }
    if (g->IsBreak() && first) {
      targets_.push_back(first);
      return;
    }
    targets_.push_back(g);
  }

  // Where `v`'s value is now: a phi of the join saved in a cycle lives in
  // its temporary.
  IRInst* ValueOf(IRInst* v) const {
    const int64_t at = byPhi_.Find(v);
    IRInst* saved = at >= 0 ? copies_[static_cast<size_t>(at)].saved : nullptr;
    return saved ? saved : v;
  }

  // One copy in every target block; answers the last.
  IRInst* Emit(IRInst* value, const IROperand& result, uint32_t mask, bool fixed) {
    IRInst* made = nullptr;
    for (Block* b : targets_) {
      IRInst* mov = NewIRInst(IrOp::IrMovFloat, c_);
      mov->ops[0].reg = result.reg;
      mov->ops[0].number = result.number;
      mov->ops[0].kind = result.kind;
      mov->ops[0].swizzle = mask;
      mov->SetFlag(kInstFlagPhiCopy);
      if (fixed) mov->SetFlag(kInstFlagFixedDest);
      if (ThreadModel* threads = c_->GetThreadModel(); threads && threads->IsLongLatency(value))
        mov->SetFlag(kInstFlagLongLatencySource);
      if (mov->sourceCount < 1) mov->sourceCount = 1;
      uint32_t swizzle = kIdentitySwizzle;
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (ChannelByte(mask, ch) != kMaskWrite) swizzle = WithChannelByte(swizzle, ch, kSelectorUnused);
      mov->ops[1].swizzle = swizzle;
      Place(b, mov, value);
      mov->LinkOperandTo(1, value, cfg_);
      ++stats_->copies;
      made = mov;
    }
    return made;
  }

  // A full copy goes last. A partial one may pair with a neighbouring copy
  // of complementary channels: under option 83 a w-only copy with the copy
  // before it; otherwise, on chips that pair partial copies, among the
  // trailing copies of the block, next to one whose channels lie all below
  // or all above its own, never past a copy that writes the register its
  // value lives in or reads the register it writes.
  void Place(Block* b, IRInst* mov, const IRInst* value) {
    const uint32_t mask = mov->GetWriteMask();
    auto* last = b->exitMarker->previous != b->entryMarker ? static_cast<IRInst*>(b->exitMarker->previous) : nullptr;
    if (mask == kWriteAll) {
      b->Append(mov);
      return;
    }
    if (c_->IsOption(Option::ScalarizeW)) {
      b->Append(mov);
      if (mask == kWriteW && last && last->TestFlag(kInstFlagPhiCopy) &&
          ChannelByte(last->GetWriteMask(), 3) != kMaskWrite)
        last->SetFlag(kInstFlagPairedNext);
      return;
    }
    if (!c_->chip || !(c_->chip->flagWord & kChipFlagPairPartialCopies)) {
      b->Append(mov);
      return;
    }
    IRInst* candidate = nullptr;
    for (IRInst* x = last; x; x = x->previous != b->entryMarker ? static_cast<IRInst*>(x->previous) : nullptr) {
      if (candidate) {
        if (x->TestFlag(kInstFlagPairedNext)) continue;
        break;
      }
      const IRInst* read = x->GetSourceInst(1);
      if (!x->TestFlag(kInstFlagPhiCopy) || SameLocation(x->ops[0], value->ops[0]) ||
          (read && SameLocation(read->ops[0], mov->ops[0])))
        break;
      // Masked channels read nothing; the others must read themselves.
      if (!SwizzlesCompatible(x->GetOperandSwizzle(1), kIdentitySwizzle)) continue;
      const uint32_t written = x->GetWriteMask();
      if (HighestWritten(written) < LowestWritten(mask)) {
        b->InsertAfter(x, mov);
        (x->TestFlag(kInstFlagPairedNext) ? mov : x)->SetFlag(kInstFlagPairedNext);
        return;
      }
      if (LowestWritten(written) > HighestWritten(mask)) {
        candidate = x;
        continue;
      }
      break;  // overlapping channels: no pair here
    }
    if (candidate) {
      b->InsertBefore(candidate, mov);
      mov->SetFlag(kInstFlagPairedNext);
      return;
    }
    b->Append(mov);
  }

  void EmitCopy(Copy& copy, uint32_t k) {
    IRInst* made = Emit(ValueOf(copy.value), copy.phi->ops[0], copy.phi->GetWriteMask(),
                        copy.phi->TestFlag(kInstFlagFixedDest));
    copy.done = true;
    copy.phi->LinkOperandTo(k, made, cfg_);
    const int64_t at = byPhi_.Find(copy.value);
    if (at >= 0) {
      Copy& read = copies_[static_cast<size_t>(at)];
      if (--read.readers == 0 && !read.done) ready_.push_back(static_cast<size_t>(at));
    }
  }

  // Ready copies first; a cycle saves one phi's value in a fresh temporary
  // so that its own copy may go.
  void Sequence(uint32_t k) {
    ready_.clear();
    for (size_t i = copies_.size(); i-- > 0;)
      if (copies_[i].readers == 0) ready_.push_back(i);
    size_t scan = copies_.size();
    for (;;) {
      while (!ready_.empty()) {
        const size_t i = ready_.back();
        ready_.pop_back();
        if (!copies_[i].done) EmitCopy(copies_[i], k);
      }
      while (scan > 0 && copies_[scan - 1].done) --scan;
      if (scan == 0) return;
      Copy& blocked = copies_[scan - 1];
      IROperand temp{};
      temp.number = c_->nextInstId;  // the copy's own id
      temp.kind = 0;
      IRInst* saved = Emit(ValueOf(blocked.phi), temp, kWriteAll, false);
      if (!saved) return;
      blocked.saved = saved;
      ++stats_->temporaries;
      blocked.readers = 0;
      ready_.push_back(scan - 1);
    }
  }

  CFG* cfg_;
  Compiler* c_;
  PhiCopyStats* stats_;
  std::vector<Copy> copies_;
  CopyIndex byPhi_;
  std::vector<size_t> ready_;
  std::vector<Block*> targets_;
};

}  // namespace

PhiCopyStats InsertPhiCopies(CFG* cfg) {
  PhiCopyStats stats;
  if (!cfg || !cfg->compiler || !cfg->entry) return stats;
  cfg->regs.instIdMark = cfg->compiler->nextInstId;
  Block** order = cfg->DfsOrder();
  const int32_t n = cfg->OrderCount();
  std::vector<Block*> blocks(order + 1, order + 1 + n);
  // Subroutine bodies are not reached from the entry by edges: their
  // blocks follow, in list order.
  std::unordered_set<const Block*> ordered(blocks.begin(), blocks.end());
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (!ordered.contains(b)) blocks.push_back(b);
  EdgeCopies edge(cfg, &stats);
  for (Block* g : blocks) {
    if (!g || g->IsExit() || g->IsSubrExit()) continue;
    edge.Run(g);
  }
  cfg->ClearFlag(kCfgSsaForm);
  cfg->SetFlag(kCfgPhisResolved);
  return stats;
}

}  // namespace orv::sc
