#include "sc/opt/scc/scc_value_numbering.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/opcodes/opcode_properties.h"
#include "sc/core/regs/channels.h"
#include "sc/opt/scc/scc_base.h"
#include "sc/opt/scc/pure_values.h"

namespace orv::sc {

namespace {

// Numbers handed out by the counter start above this; the numbers an
// instruction keeps for itself lie above every counter number.
constexpr int64_t kCounterStart = 4;
constexpr int64_t kOwnNumberBase = int64_t{1} << 40;
// An operand of a phi not numbered yet in the loop being numbered.
constexpr int64_t kNotYet = 0;
// Stands before the register of an unlinked source in a key.
constexpr int64_t kUnlinkedSource = -2;
// Earlier instructions of one number a replacement looks at.
constexpr std::size_t kLeadersLooked = 16;

// Instruction flags that keep an instruction where and as it is.
constexpr uint32_t kFlagNoHoist = 3;
constexpr uint32_t kFlagKeepA = 4;
constexpr uint32_t kFlagKeepB = 13;

// Opcode properties whose instructions read or change state other than
// their sources, or whose value depends on where they run.
constexpr OpProp kStatefulProps[] = {
    OpProp::IsTextureInst, OpProp::IsSampleInst, OpProp::IsDerivative,  OpProp::IsVertexFetch,
    OpProp::HasGradients,  OpProp::IsMemoryAccess, OpProp::IsAlloc,     OpProp::IsCmp1D,
    OpProp::IsEntry,       OpProp::IsExit,       OpProp::IsExport,      OpProp::IsExportRing,
    OpProp::IsMemInit,     OpProp::IsKill,       OpProp::IsKill1,       OpProp::IsKill2,
    OpProp::IsLoadConst,   OpProp::IsLoadInterp, OpProp::IsLoadTemp,    OpProp::IsLoad,
    OpProp::IsLoopIndex,   OpProp::IsLoopStart,  OpProp::IsScratchOrCbLoad, OpProp::IsScratchFetch,
    OpProp::IsScratchStore, OpProp::IsMova,      OpProp::IsUndefined,   OpProp::IsWhileStart,
    OpProp::IsDsLoad,      OpProp::IsDsStore,    OpProp::IsFenceOrTimer, OpProp::IsUavLoad,
    OpProp::IsUavStore,    OpProp::IsRbufLoad,   OpProp::IsLds,         OpProp::IsGds,
    OpProp::UsesFetchUnit, OpProp::IsTimer,      OpProp::IsGws,
};

bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

bool IsPredicateSlot(const IRInst* inst, int32_t i) {
  return (inst->flags[0] & kInstPredicateLast) && i == inst->sourceCount;
}

bool WritesEveryChannel(const IRInst* inst) {
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) != kMaskWrite) return false;
  return true;
}

// A key's words with a hash.
struct Key {
  std::vector<int64_t> words;
  bool operator==(const Key& o) const { return words == o.words; }
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int64_t w : k.words) {
      h ^= static_cast<uint64_t>(w);
      h *= 0x100000001b3ull;
      h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
  }
};
using Table = std::unordered_map<Key, int64_t, KeyHash>;

}  // namespace

bool IsPureValue(const IRInst* inst) {
  if (!inst->info || !HasPlainRegisterResult(inst) || inst->sourceCount < 1) return false;
  if (inst->Opcode() == IrOp::IrCalleeDef || inst->sampler || IsNeverRemoved(inst) || IsConstDef(inst)) return false;
  if (inst->flags[0] & kInstTracked) return false;
  if (inst->TestFlag(kFlagNoHoist) || inst->TestFlag(kFlagKeepA) || inst->TestFlag(kFlagKeepB)) return false;
  if (HasSideLinks(inst) || HasMemoryDependency(inst) || WritesMemory(inst) || IsMemoryKindResult(inst)) return false;
  if (WritesIndexReg(inst) || WritesConstCacheReg(inst)) return false;
  for (OpProp p : kStatefulProps)
    if (inst->info->Has(p)) return false;
  // Channels left unwritten come from the previous value, a source after
  // the opcode's own: without it they are not known.
  const int32_t own = std::max(inst->NumSources(), 0);
  const int32_t sources = inst->sourceCount - ((inst->flags[0] & kInstPredicateLast) ? 1 : 0);
  return WritesEveryChannel(inst) || sources > own;
}

void AppendOperationWords(const IRInst* inst, std::vector<int64_t>& w) {
  w.push_back(static_cast<int64_t>(reinterpret_cast<uintptr_t>(inst->info)));
  w.push_back(inst->Opcode());
  w.push_back(inst->resultCount);
  w.push_back(inst->sourceCount);
  w.push_back(inst->flags[0] & kInstPredicateLast);
  w.push_back(inst->ops[0].kind);
  w.push_back(inst->ops[0].swizzle);
  w.push_back(inst->ops[0].modifiers);
  w.push_back(inst->clamp);
  w.push_back(inst->outputShift);
  w.push_back(inst->roundMode);
  w.push_back(inst->flushMode);
  w.push_back(inst->streamFlag);
  w.push_back(inst->ldsElementMode);
  w.push_back(inst->ldsNeighbourExchange);
  w.push_back(inst->wideSource);
  w.push_back(inst->channelMap);
  w.push_back(inst->writeChannels);
  w.push_back(inst->regInfoWord);
  w.push_back(inst->knownBits);
  w.push_back(inst->fetchWords[0]);
  w.push_back(inst->fetchWords[1]);
  for (uint32_t word : inst->opWords) w.push_back(word);
}

namespace {

// Dominators of the blocks the entry reaches, made here so that the CFG's
// own tree and orders stay as they are: iterative, over reverse postorder.
class LocalDominators {
 public:
  void Build(CFG* cfg, const std::vector<Block*>& listed) {
    const std::size_t n = listed.size();
    index_.clear();
    for (std::size_t i = 0; i < n; ++i) index_[listed[i]] = static_cast<int32_t>(i);
    rpo_.assign(n, -1);
    std::vector<int32_t> order;
    Block* entry = cfg->entry;
    if (!entry || !index_.count(entry)) return;
    // Postorder with an explicit stack.
    std::vector<uint8_t> seen(n, 0);
    std::vector<std::pair<int32_t, uint32_t>> stack;
    const int32_t e = index_[entry];
    seen[static_cast<std::size_t>(e)] = 1;
    stack.push_back({e, 0});
    while (!stack.empty()) {
      auto& [b, k] = stack.back();
      Block* block = listed[static_cast<std::size_t>(b)];
      if (k < block->NumSuccessors()) {
        Block* s = block->Successor(k++);
        auto it = s ? index_.find(s) : index_.end();
        if (it != index_.end() && !seen[static_cast<std::size_t>(it->second)]) {
          seen[static_cast<std::size_t>(it->second)] = 1;
          stack.push_back({it->second, 0});
        }
        continue;
      }
      order.push_back(b);
      stack.pop_back();
    }
    std::reverse(order.begin(), order.end());
    for (std::size_t i = 0; i < order.size(); ++i) rpo_[static_cast<std::size_t>(order[i])] = static_cast<int32_t>(i);
    idom_.assign(n, -1);
    idom_[static_cast<std::size_t>(e)] = e;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 1; i < order.size(); ++i) {
        const int32_t b = order[i];
        Block* block = listed[static_cast<std::size_t>(b)];
        int32_t best = -1;
        for (uint32_t k = 0; k < block->NumPredecessors(); ++k) {
          Block* p = block->Predecessor(k);
          auto it = p ? index_.find(p) : index_.end();
          if (it == index_.end() || idom_[static_cast<std::size_t>(it->second)] < 0) continue;
          best = best < 0 ? it->second : Intersect(best, it->second);
        }
        if (best >= 0 && idom_[static_cast<std::size_t>(b)] != best) {
          idom_[static_cast<std::size_t>(b)] = best;
          changed = true;
        }
      }
    }
    // Preorder intervals of the tree answer dominance in constant time.
    std::vector<std::vector<int32_t>> children(n);
    for (int32_t b : order)
      if (b != e) children[static_cast<std::size_t>(idom_[static_cast<std::size_t>(b)])].push_back(b);
    enter_.assign(n, -1);
    leave_.assign(n, -1);
    int32_t clock = 0;
    std::vector<std::pair<int32_t, std::size_t>> walk{{e, 0}};
    enter_[static_cast<std::size_t>(e)] = clock++;
    while (!walk.empty()) {
      auto& [b, k] = walk.back();
      auto& kids = children[static_cast<std::size_t>(b)];
      if (k < kids.size()) {
        const int32_t c = kids[k++];
        enter_[static_cast<std::size_t>(c)] = clock++;
        walk.push_back({c, 0});
        continue;
      }
      leave_[static_cast<std::size_t>(b)] = clock;
      walk.pop_back();
    }
  }
  bool Reached(const Block* b) const { return Enter(b) >= 0; }
  // a dominates b, both reached from the entry.
  bool Dominates(const Block* a, const Block* b) const {
    const int32_t ea = Enter(a), eb = Enter(b);
    if (ea < 0 || eb < 0) return false;
    return ea <= eb && eb < leave_[static_cast<std::size_t>(index_.at(a))];
  }

 private:
  int32_t Enter(const Block* b) const {
    auto it = index_.find(b);
    return it == index_.end() ? -1 : enter_.empty() ? -1 : enter_[static_cast<std::size_t>(it->second)];
  }
  int32_t Intersect(int32_t a, int32_t b) const {
    while (a != b) {
      while (rpo_[static_cast<std::size_t>(a)] > rpo_[static_cast<std::size_t>(b)]) a = idom_[static_cast<std::size_t>(a)];
      while (rpo_[static_cast<std::size_t>(b)] > rpo_[static_cast<std::size_t>(a)]) b = idom_[static_cast<std::size_t>(b)];
    }
    return a;
  }
  std::unordered_map<const Block*, int32_t> index_;
  std::vector<int32_t> rpo_, idom_, enter_, leave_;
};

class SccValueNumbering : public SccBase<Block> {
 public:
  SccValueNumbering(CFG* cfg, const SccVnOptions& options) : cfg_(cfg), options_(options) {}

  SccVnStats Numbered() {
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      position_[b] = static_cast<int32_t>(listed_.size());
      listed_.push_back(b);
    }
    FindFunctions();
    counter_ = kCounterStart;
    Run();
    stats_.valueCounter = static_cast<int32_t>(counter_);
    Replace();
    return stats_;
  }

 protected:
  void Init() override { ResetNodes(listed_.size(), 1); }
  // From the last block to the first over predecessor edges: a component
  // completes after every component that reaches it.
  void Drive() override {
    for (std::size_t i = listed_.size(); i-- > 0;)
      if (!Visited(listed_[i])) Walk(listed_[i]);
  }
  int32_t FirstEdge(Block*) override { return 0; }
  int32_t LastEdge(Block* b) override { return static_cast<int32_t>(b->NumPredecessors()) - 1; }
  bool EdgeValid(Block*, int32_t) override { return true; }
  Block* EdgeTarget(Block* b, int32_t i) override { return b->Predecessor(static_cast<uint32_t>(i)); }

  void ProcessSCC() override {
    // Members in program order, whatever shape the loop has; blocks outside
    // the list (not numbered elsewhere either) after them.
    members_ = CurrentSCC();
    std::stable_sort(members_.begin(), members_.end(), [this](Block* a, Block* b) { return Position(a) < Position(b); });
    ++stats_.components;
    inScc_.clear();
    for (Block* b : members_)
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (Live(i)) inScc_[i] = true;
    if (members_.size() == 1 && !HasSelfEdge(members_[0])) {
      NumberMembers(Mode::Valid);
      return;
    }
    ++stats_.loops;
    const int64_t start = counter_;
    int64_t highest = start;
    int32_t rounds = 0;
    bool settled = false;
    while (rounds < options_.roundLimit) {
      ++rounds;
      optimistic_.clear();
      counter_ = start;
      const bool changed = NumberMembers(Mode::Optimistic);
      highest = std::max(highest, counter_);
      if (!changed && rounds > 1) {
        settled = true;
        break;
      }
    }
    stats_.rounds += rounds;
    stats_.mostRounds = std::max(stats_.mostRounds, rounds);
    optimistic_.clear();
    counter_ = highest;
    if (!settled) {
      ++stats_.unsettled;
      for (auto& [inst, in] : inScc_) SetNumber(inst, kNotYet);
      NumberMembers(Mode::Pessimistic);
      return;
    }
    NumberMembers(Mode::Final);
  }

 private:
  enum class Mode { Valid, Optimistic, Final, Pessimistic };

  // The function each block belongs to: the main program's or a
  // subroutine's, by the blocks their entries reach. A value made in another
  // function changes with every call, so the equalities of one run of the
  // function do not hold for it; blocks no entry reaches each form their own.
  void FindFunctions() {
    std::vector<Block*> roots;
    if (cfg_->entry) roots.push_back(cfg_->entry);
    for (Block* b : listed_)
      if (b->IsSubrEntry()) roots.push_back(b);
    std::vector<Block*> work;
    for (std::size_t r = 0; r < roots.size(); ++r) {
      if (function_.count(roots[r])) continue;
      function_[roots[r]] = static_cast<int32_t>(r);
      work.assign(1, roots[r]);
      while (!work.empty()) {
        Block* b = work.back();
        work.pop_back();
        for (uint32_t k = 0; k < b->NumSuccessors(); ++k) {
          Block* s = b->Successor(k);
          if (s && !s->IsSubrEntry() && function_.try_emplace(s, static_cast<int32_t>(r)).second) work.push_back(s);
        }
      }
    }
  }
  bool SameFunction(const IRInst* a, const IRInst* b) const {
    if (!a->block || !b->block) return false;
    if (a->block == b->block) return true;
    auto fa = function_.find(a->block), fb = function_.find(b->block);
    return fa != function_.end() && fb != function_.end() && fa->second == fb->second;
  }

  bool InMainProgram(const IRInst* inst) const {
    auto it = inst->block ? function_.find(inst->block) : function_.end();
    return it != function_.end() && it->second == 0 && cfg_->entry;
  }

  int32_t Position(const Block* b) const {
    auto it = position_.find(b);
    return it == position_.end() ? static_cast<int32_t>(listed_.size()) : it->second;
  }
  // Instruction ids need not be unique (copies keep theirs): numbers are
  // kept by instruction.
  int64_t Number(const IRInst* inst) const {
    auto it = numbers_.find(inst);
    return it == numbers_.end() ? kNotYet : it->second;
  }
  void SetNumber(const IRInst* inst, int64_t n) { numbers_[inst] = n; }
  // A number no other instruction has, the same each time it is asked.
  int64_t OwnNumber(const IRInst* inst) {
    auto [it, made] = own_.try_emplace(inst, 0);
    if (made) it->second = kOwnNumberBase + static_cast<int64_t>(own_.size());
    return it->second;
  }
  // A source's number; one made outside the loop and not numbered yet
  // (a dead source, a block no walk reaches) stands for itself.
  int64_t SourceNumber(const IRInst* s, Mode mode) {
    const int64_t n = Number(s);
    if (n != kNotYet) return n;
    if (mode == Mode::Optimistic && inScc_.count(s)) return kNotYet;
    return OwnNumber(s);
  }

  bool NumberMembers(Mode mode) {
    bool changed = false;
    for (Block* b : members_) {
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
        if (!Live(i)) continue;
        const int64_t n = Evaluate(i, mode);
        if (n != Number(i)) changed = true;
        SetNumber(i, n);
      }
    }
    return changed;
  }

  int64_t Evaluate(IRInst* inst, Mode mode) {
    if (inst->Opcode() == IrOp::IrPhi) return EvaluatePhi(inst, mode);
    if (!IsPureValue(inst)) return OwnNumber(inst);
    // One key is filled for every lookup; only an insertion copies it.
    Key& key = scratch_;
    auto& w = key.words;
    w.clear();
    AppendOperationWords(inst, w);
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const IROperand* op = inst->GetOperand(static_cast<uint32_t>(i));
      w.push_back(op->kind);
      w.push_back(op->swizzle);
      w.push_back(op->modifiers);
      if (!op->source) {
        // A register no definition reaches holds its entry value: the same
        // everywhere in the main program, but a subroutine's caller sets it.
        if (!InMainProgram(inst)) return OwnNumber(inst);
        w.push_back(kUnlinkedSource);
        w.push_back(static_cast<int64_t>(reinterpret_cast<uintptr_t>(op->reg)));
        w.push_back(op->number);
        continue;
      }
      if (!SameFunction(op->source, inst)) return OwnNumber(inst);
      const int64_t n = SourceNumber(op->source, mode);
      // A source still to be numbered this round: the instruction stands
      // for itself until a later round knows it.
      if (n == kNotYet) return OwnNumber(inst);
      w.push_back(n);
    }
    return Lookup(key, inst, mode);
  }

  int64_t EvaluatePhi(IRInst* phi, Mode mode) {
    if (mode == Mode::Pessimistic) return OwnNumber(phi);
    // Operands read whole and unmodified can make the phi their value.
    bool whole = WritesEveryChannel(phi) && phi->ops[0].modifiers == 0;
    int64_t single = kNotYet;
    bool several = false;
    Key& key = scratch_;
    auto& w = key.words;
    w.clear();
    w.push_back(-1);  // no opcode record has this address
    w.push_back(phi->block ? phi->block->id : -1);
    w.push_back(phi->ops[0].kind);
    w.push_back(phi->ops[0].swizzle);
    w.push_back(phi->ops[0].modifiers);
    w.push_back(phi->sourceCount);
    w.push_back(phi->flags[0] & kInstPredicateLast);
    for (int32_t i = 1; i <= phi->sourceCount; ++i) {
      const IROperand* op = phi->GetOperand(static_cast<uint32_t>(i));
      IRInst* s = op->source;
      if (!s || IsPredicateSlot(phi, i) || !SameFunction(s, phi)) return OwnNumber(phi);
      const int64_t n = s == phi ? Number(phi) : SourceNumber(s, mode);
      w.push_back(op->kind);
      w.push_back(op->swizzle);
      w.push_back(op->modifiers);
      w.push_back(n);
      if (op->modifiers != 0 || op->swizzle != kIdentitySwizzle) whole = false;
      if (n == kNotYet) continue;  // assumed to agree
      if (single == kNotYet) {
        single = n;
      } else if (single != n) {
        several = true;
      }
    }
    if (single == kNotYet) return OwnNumber(phi);
    if (!several && whole) return single;
    return Lookup(key, phi, mode);
  }

  int64_t Lookup(const Key& key, IRInst* inst, Mode mode) {
    if (auto it = valid_.find(key); it != valid_.end()) return it->second;
    if (mode == Mode::Optimistic) {
      auto [it, made] = optimistic_.try_emplace(key, 0);
      if (made) it->second = ++counter_;
      return it->second;
    }
    // The settled loop's final run keeps the numbers of its last round.
    const int64_t kept = Number(inst);
    const int64_t n = mode == Mode::Final && kept != kNotYet && kept < kOwnNumberBase ? kept : ++counter_;
    valid_.emplace(key, n);
    return n;
  }

  // Instructions whose number a dominating one has read that one instead.
  void Replace() {
    LocalDominators dom;
    dom.Build(cfg_, listed_);
    Compiler* c = cfg_->compiler;
    const bool track = cfg_->KeepsUseLists();
    std::unordered_map<IRInst*, std::vector<IRInst*>> users;
    for (Block* b : listed_)
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
        if (!Live(i)) continue;
        for (int32_t k = 1; k <= i->sourceCount; ++k)
          if (IRInst* s = i->GetSourceInst(static_cast<uint32_t>(k))) users[s].push_back(i);
      }
    std::unordered_map<int64_t, std::vector<IRInst*>> leaders;
    for (Block* b : listed_) {
      if (!dom.Reached(b)) continue;
      for (IRInst* y = b->FirstInst(); y;) {
        IRInst* next = b->NextInst(y);
        const int64_t n = Number(y);
        if (!Live(y) || n == kNotYet || !HasPlainRegisterResult(y)) {
          y = next;
          continue;
        }
        // Only a phi can take the number another instruction has for itself.
        if (n >= kOwnNumberBase && y->Opcode() != IrOp::IrPhi) {
          leaders[n].push_back(y);
          y = next;
          continue;
        }
        std::vector<IRInst*>& list = leaders[n];
        IRInst* x = nullptr;
        for (std::size_t k = 0; k < list.size() && k < kLeadersLooked && !x; ++k) {
          IRInst* cand = list[k];
          if (Live(cand) && ResultKind(cand) == ResultKind(y) && dom.Dominates(cand->block, b)) x = cand;
        }
        if (!x) {
          list.push_back(y);
          y = next;
          continue;
        }
        ReplaceUses(y, x, users, track, c);
        if (y->Opcode() == IrOp::IrPhi) ++stats_.phisReplaced;
        ++stats_.replaced;
        y = next;
      }
    }
  }

  void ReplaceUses(IRInst* y, IRInst* x, std::unordered_map<IRInst*, std::vector<IRInst*>>& users, bool track,
                   Compiler* c) {
    std::vector<IRInst*> yUsers;
    if (auto it = users.find(y); it != users.end()) yUsers.swap(it->second);
    std::vector<IRInst*>& xUsers = users[x];
    for (IRInst* u : yUsers) {
      if (!Live(u)) continue;
      bool replaced = false;
      for (int32_t k = 1; k <= u->sourceCount; ++k) {
        const auto slot = static_cast<uint32_t>(k);
        if (u->GetSourceInst(slot) != y) continue;
        if (IsPredicateSlot(u, k)) {
          u->SetPredicate(x, track, c);
        } else {
          u->SetSource(slot, x, track, c);
        }
        if (!track) {
          --y->useCounter;
          x->IncUseCount(cfg_->useCountBase);
        }
        replaced = true;
      }
      if (replaced) xUsers.push_back(u);
    }
    if (!track)
      for (int32_t k = 1; k <= y->sourceCount; ++k)
        if (IRInst* s = y->GetSourceInst(static_cast<uint32_t>(k))) --s->useCounter;
    y->RemoveWithUses(c);
  }

  CFG* cfg_;
  SccVnOptions options_;
  SccVnStats stats_;
  std::vector<Block*> listed_;
  std::unordered_map<const Block*, int32_t> position_;
  std::unordered_map<const Block*, int32_t> function_;
  std::vector<Block*> members_;
  std::unordered_map<const IRInst*, bool> inScc_;
  std::unordered_map<const IRInst*, int64_t> numbers_;
  std::unordered_map<const IRInst*, int64_t> own_;
  Key scratch_;
  Table valid_;
  Table optimistic_;
  int64_t counter_ = kCounterStart;
};

}  // namespace

SccVnStats RunSccValueNumbering(CFG* cfg, const SccVnOptions& options) {
  if (!cfg || !cfg->LinkedMode()) return {};
  SccValueNumbering vn(cfg, options);
  return vn.Numbered();
}

bool SccBlk(CFG* cfg, bool) {
  RunSccValueNumbering(cfg);
  return false;
}

}  // namespace orv::sc
