/*
 * Merges equal pure instructions even when neither one's block dominates the other's, then moves
 * each survivor to a block above its readers. One CodeMotion object does this in fixed steps: it
 * numbers the reached blocks and builds its own dominator data, collects readers, pins what must
 * stay, merges from the first block down, collects readers again and moves from the last block up.
 * Block numbers are positions in order_ and index the per-block vectors. Between merging and
 * moving, a reader may sit where its source does not dominate it, so the two steps belong
 * together.
 */
#include "sc/opt/scc/global_code_motion.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/opt/scc/pure_values.h"
#include "sc/opt/vn/current_value.h"

namespace orv::sc {

namespace {
namespace motion {

// Compares, logic and conditional moves stay where they are: their users
// (branches, selects) expect them close by.
constexpr IrOp kPinnedOpcodes[] = {
    IrOp::IrCndEFloat, IrOp::IrCndGEFloat, IrOp::IrCndGTFloat, IrOp::IrCndEInt,   IrOp::IrCndGTInt,
    IrOp::IrCndGEInt,  IrOp::IrSetEFloat,  IrOp::IrSetGTFloat, IrOp::IrSetGEFloat, IrOp::IrSetNEFloat,
    IrOp::IrSetE_Dx10, IrOp::IrSetGTDx10,  IrOp::IrSetGE_Dx10, IrOp::IrSetNE_Dx10, IrOp::IrAndInt,
    IrOp::IrOrInt,     IrOp::IrNotInt,     IrOp::IrSetEInt,    IrOp::IrSetGTInt,   IrOp::IrSetGEInt,
    IrOp::IrSetGTUint, IrOp::IrSetGEUint,  IrOp::IrSetNEInt,
};

bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// The predicate, when there is one, is the last counted operand, so loops over 1..sourceCount meet
// it too; ReplaceUses must link it through SetPredicate instead of SetSource.
bool IsPredicateSlot(const IRInst* inst, int32_t i) {
  return (inst->flags[0] & kInstPredicateLast) && i == inst->sourceCount;
}

// Structured blocks keep only the instructions that belong to them.
bool CanHoldCode(const Block* b) {
  return !(b->IsIfHeader() || b->IsIfFooter() || b->IsLoopHeader() || b->IsLoopFooter() || b->IsPostLoopFooter() ||
           b->IsBreak() || b->IsContinue() || b->IsAny() || b->IsSyncBarrier() || b->IsMirror() ||
           b->IsInlineFuncEnd() || b->IsJumpTableFooter() || b->IsJumpTableHeader());
}

// A use: the reader and its operand.
struct Use {
  IRInst* user;
  // Counted from 1; for a phi, operand k belongs to predecessor k - 1.
  int32_t operand;
};

// One object serves one run: index_, pinned_, early_, late_ and stats_ are filled but never
// cleared.
class CodeMotion {
 public:
  explicit CodeMotion(CFG* cfg) : cfg_(cfg) {}

  GcmStats Run() {
    BuildGraph();
    if (order_.empty()) return stats_;
    FindUsers();
    MarkPinned();
    Place();
    // Place removed instructions and redirected operands, so the reader lists are rebuilt before
    // Destination relies on them.
    FindUsers();
    Move();
    return stats_;
  }

 private:
  // Blocks in reverse postorder, dominators, dominator-tree intervals and
  // loop depths; all walks use explicit stacks.
  void BuildGraph() {
    Block* entry = cfg_->entry;
    if (!entry) return;
    std::vector<Block*> post;
    std::unordered_set<const Block*> seen{entry};
    // Successors taken from the last, so that the reverse postorder lists
    // a then-arm before its else-arm, as the program does.
    std::vector<std::pair<Block*, uint32_t>> stack{{entry, entry->NumSuccessors()}};
    while (!stack.empty()) {
      auto& [b, k] = stack.back();
      if (k > 0) {
        Block* s = b->Successor(--k);
        if (s && !s->IsSubrEntry() && seen.insert(s).second) stack.push_back({s, s->NumSuccessors()});
        continue;
      }
      post.push_back(b);
      stack.pop_back();
    }
    // For an entry whose then and else arms meet in a join, the walk finishes join, else, then,
    // entry; reversed, that numbers them entry 0, then 1, else 2, join 3.
    order_.assign(post.rbegin(), post.rend());
    const std::size_t n = order_.size();
    for (std::size_t i = 0; i < n; ++i) index_[order_[i]] = static_cast<int32_t>(i);
    idom_.assign(n, -1);
    idom_[0] = 0;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t i = 1; i < n; ++i) {
        int32_t best = -1;
        for (uint32_t k = 0; k < order_[i]->NumPredecessors(); ++k) {
          const int32_t p = Index(order_[i]->Predecessor(k));
          // Skips predecessors outside the listed blocks and those without a dominator so far,
          // such as the source of a back edge in the first round.
          if (p < 0 || idom_[static_cast<std::size_t>(p)] < 0) continue;
          best = best < 0 ? p : Intersect(best, p);
        }
        if (best >= 0 && idom_[i] != best) {
          idom_[i] = best;
          changed = true;
        }
      }
    }
    // Reverse postorder puts a dominator before the blocks it dominates.
    domDepth_.assign(n, 0);
    std::vector<std::vector<int32_t>> children(n);
    for (std::size_t i = 1; i < n; ++i) {
      const auto d = static_cast<std::size_t>(idom_[i]);
      domDepth_[i] = domDepth_[d] + 1;
      children[d].push_back(static_cast<int32_t>(i));
    }
    // Enter and leave times turn a dominance test into two comparisons. A root with children A and
    // B gets enter times 0, 1, 2 and leave times 3, 2, 3: B's enter 2 is not below A's leave 2, so
    // A does not dominate B.
    enter_.assign(n, 0);
    leave_.assign(n, 0);
    int32_t clock = 0;
    std::vector<std::pair<int32_t, std::size_t>> walk{{0, 0}};
    enter_[0] = clock++;
    while (!walk.empty()) {
      auto& [b, k] = walk.back();
      const auto& kids = children[static_cast<std::size_t>(b)];
      if (k < kids.size()) {
        const int32_t c = kids[k++];
        enter_[static_cast<std::size_t>(c)] = clock++;
        walk.push_back({c, 0});
        continue;
      }
      leave_[static_cast<std::size_t>(b)] = clock;
      walk.pop_back();
    }
    // Natural loops of the back edges (a target dominating its source);
    // an irreducible cycle adds no depth, which only costs placement.
    loopDepth_.assign(n, 0);
    std::vector<int32_t> mark(n, -1), work;
    int32_t loop = 0;
    for (std::size_t t = 0; t < n; ++t) {
      for (uint32_t k = 0; k < order_[t]->NumSuccessors(); ++k) {
        const int32_t h = Index(order_[t]->Successor(k));
        if (h < 0 || !Dominates(h, static_cast<int32_t>(t))) continue;
        // Marking the header first stops the backward walk there. For a block that branches to
        // itself the walk ends at once, with its depth raised by one. Marks hold the loop number,
        // so they need no clearing between loops.
        mark[static_cast<std::size_t>(h)] = loop;
        ++loopDepth_[static_cast<std::size_t>(h)];
        work.assign(1, static_cast<int32_t>(t));
        while (!work.empty()) {
          const int32_t b = work.back();
          work.pop_back();
          if (mark[static_cast<std::size_t>(b)] == loop) continue;
          mark[static_cast<std::size_t>(b)] = loop;
          ++loopDepth_[static_cast<std::size_t>(b)];
          for (uint32_t j = 0; j < order_[static_cast<std::size_t>(b)]->NumPredecessors(); ++j) {
            const int32_t p = Index(order_[static_cast<std::size_t>(b)]->Predecessor(j));
            if (p >= 0 && mark[static_cast<std::size_t>(p)] != loop) work.push_back(p);
          }
        }
        ++loop;
      }
    }
  }

  int32_t Index(const Block* b) const {
    auto it = b ? index_.find(b) : index_.end();
    return it == index_.end() ? -1 : it->second;
  }
  // Usable while the tree is still being built, since it needs only the numbering: a dominator has
  // a smaller index, so the larger side climbs. For join 3 with predecessors 1 and 2, first 2
  // climbs to 0, then 1 does, and 0 is the answer.
  int32_t Intersect(int32_t a, int32_t b) const {
    while (a != b) {
      while (a > b) a = idom_[static_cast<std::size_t>(a)];
      while (b > a) b = idom_[static_cast<std::size_t>(b)];
    }
    return a;
  }
  bool Dominates(int32_t a, int32_t b) const {
    const auto ua = static_cast<std::size_t>(a), ub = static_cast<std::size_t>(b);
    return enter_[ua] <= enter_[ub] && enter_[ub] < leave_[ua];
  }
  // Nearest common dominator; -1 stands for none yet.
  int32_t Common(int32_t a, int32_t b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    while (domDepth_[static_cast<std::size_t>(a)] > domDepth_[static_cast<std::size_t>(b)]) a = idom_[static_cast<std::size_t>(a)];
    while (domDepth_[static_cast<std::size_t>(b)] > domDepth_[static_cast<std::size_t>(a)]) b = idom_[static_cast<std::size_t>(b)];
    while (a != b) {
      a = idom_[static_cast<std::size_t>(a)];
      b = idom_[static_cast<std::size_t>(b)];
    }
    return a;
  }
  Block* At(int32_t i) const { return order_[static_cast<std::size_t>(i)]; }

  void FindUsers() {
    users_.clear();
    for (Block* b : order_)
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
        if (!Live(i)) continue;
        for (int32_t k = 1; k <= i->sourceCount; ++k)
          if (IRInst* s = i->GetSourceInst(static_cast<uint32_t>(k))) users_[s].push_back({i, k});
      }
  }

  bool PinnedByItself(const IRInst* inst) const {
    if (inst->Opcode() == IrOp::IrPhi || !IsPureValue(inst)) return true;
    for (IrOp op : kPinnedOpcodes)
      if (inst->Opcode() == op) return true;
    const Block* b = inst->block;
    if (b->IsEntry() || b->IsAny() || b->IsSyncBarrier()) return true;
    if (IsMoveOpcode(inst) && IsConstDef(inst->GetSourceInst(1))) return true;
    for (int32_t k = 1; k <= inst->sourceCount; ++k) {
      const IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(k));
      // A null source, or one outside the listed blocks, pins the reader; FindEarly depends on
      // this when it reads s->block without a test.
      if (!s || Index(s->block) < 0) return true;
      if (!HasPlainRegisterResult(s) && !IsConstDef(s)) return true;
    }
    return false;
  }

  // Pinned instructions, and, block by block from the last instruction up,
  // those read only by pinned instructions of their own block.
  void MarkPinned() {
    for (Block* b : order_) {
      std::vector<IRInst*> insts;
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (Live(i)) insts.push_back(i);
      // From the bottom up, a reader's verdict is known before that of its source, so a chain
      // feeding a pinned compare is pinned link by link.
      for (auto it = insts.rbegin(); it != insts.rend(); ++it) {
        IRInst* i = *it;
        bool pinned = PinnedByItself(i);
        if (!pinned) {
          const auto found = users_.find(i);
          pinned = found != users_.end() && !found->second.empty() &&
                   std::all_of(found->second.begin(), found->second.end(), [&](const Use& u) {
                     return u.user->block == b && pinned_.count(u.user) != 0;
                   });
        }
        if (pinned) pinned_.insert(i);
      }
    }
  }

  // Stamps in program order, the earliest legal blocks, and the merging of
  // equal instructions.
  void Place() {
    int64_t stamp = 1;
    std::unordered_map<std::vector<int64_t>, IRInst*, WordsHash> table;
    std::vector<int64_t> key;
    for (std::size_t bi = 0; bi < order_.size(); ++bi) {
      Block* b = order_[bi];
      for (IRInst* i = b->FirstInst(); i;) {
        IRInst* next = b->NextInst(i);
        stamp_[i] = stamp++;
        // FindEarly comes last because it has effects: it records early_ or pins i. Whatever
        // passes this test therefore has an early block, and so has everything in the table.
        if (!Live(i) || pinned_.count(i) || !FindEarly(i)) {
          i = next;
          continue;
        }
        key.clear();
        AppendOperationWords(i, key);
        // Sources are compared by identity. As ReplaceUses redirects readers at once, merging a
        // second a + b gives the later (a + b) * c the same source pointer as its twin, so that
        // pair can merge too.
        for (int32_t k = 1; k <= i->sourceCount; ++k) {
          const IROperand* op = i->GetOperand(static_cast<uint32_t>(k));
          key.push_back(op->kind);
          key.push_back(op->swizzle);
          key.push_back(op->modifiers);
          key.push_back(static_cast<int64_t>(reinterpret_cast<uintptr_t>(op->source)));
        }
        auto [it, made] = table.try_emplace(key, i);
        IRInst* q = it->second;
        if (made || !Live(q) || q == i) {
          it->second = i;
          i = next;
          continue;
        }
        const int32_t at = static_cast<int32_t>(bi);
        const int32_t qAt = Index(q->block);
        // Say q is in then-block 1, i in else-block 2, and both sources come from block 0, which
        // can hold code. Block 1 does not dominate 2, but q's early block 0 does, so they merge
        // and late_[q] becomes Common(1, 2) = 0, from which Move lifts q.
        if (Dominates(qAt, at) || Dominates(early_[q], at)) {
          if (!Dominates(qAt, at)) {
            const auto found = late_.find(q);
            late_[q] = Common(found == late_.end() ? qAt : found->second, at);
          }
          ReplaceUses(i, q);
          ++stats_.merged;
        } else {
          it->second = i;
        }
        i = next;
      }
    }
  }

  // The deepest source block dominating inst, lowered to the nearest block
  // on the way down to inst's own that can hold code.
  bool FindEarly(IRInst* inst) {
    const int32_t own = Index(inst->block);
    int32_t early = 0;
    for (int32_t k = 1; k <= inst->sourceCount; ++k) {
      const IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(k));
      const auto found = early_.find(s);
      // A source that can itself rise counts at its early block, not its present one; Move later
      // brings it up after its readers.
      const int32_t b = found != early_.end() ? found->second : Index(s->block);
      if (b >= 0 && domDepth_[static_cast<std::size_t>(b)] > domDepth_[static_cast<std::size_t>(early)] && Dominates(b, own))
        early = b;
    }
    int32_t holding = -1;
    // Climbs from inst's own block and keeps overwriting holding, so the highest suitable block at
    // or below early wins.
    for (int32_t x = own;; x = idom_[static_cast<std::size_t>(x)]) {
      if (CanHoldCode(At(x))) holding = x;
      if (x == early || x == 0) break;
    }
    if (holding < 0) {
      pinned_.insert(inst);
      return false;
    }
    early_[inst] = holding;
    return true;
  }

  void ReplaceUses(IRInst* y, IRInst* x) {
    Compiler* c = cfg_->compiler;
    const bool track = cfg_->KeepsUseLists();
    std::vector<Use> readers;
    // Swapped out before users_[x] is touched, since that may insert and rehash, which invalidates
    // the iterator.
    if (auto it = users_.find(y); it != users_.end()) readers.swap(it->second);
    std::vector<Use>& xUsers = users_[x];
    for (const Use& u : readers) {
      // The lists date from before the merging, so a reader may have been removed or redirected
      // meanwhile; such entries must not be counted.
      if (!Live(u.user) || u.user->GetSourceInst(static_cast<uint32_t>(u.operand)) != y) continue;
      if (IsPredicateSlot(u.user, u.operand)) {
        u.user->SetPredicate(x, track, c);
      } else {
        u.user->SetSource(static_cast<uint32_t>(u.operand), x, track, c);
      }
      if (!track) {
        --y->useCounter;
        x->IncUseCount(cfg_->useCountBase);
      }
      xUsers.push_back(u);
    }
    // The reads y makes end with it, so each source loses one use per operand, taken off before y
    // is removed.
    if (!track)
      for (int32_t k = 1; k <= y->sourceCount; ++k)
        if (IRInst* s = y->GetSourceInst(static_cast<uint32_t>(k))) --s->useCounter;
    y->RemoveWithUses(c);
  }

  // Blocks nearest the exit first, instructions from the last up: readers
  // move before what they read, so a source follows its moved readers.
  void Move() {
    for (std::size_t bi = order_.size(); bi-- > 0;) {
      Block* b = order_[bi];
      std::vector<IRInst*> insts;
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if (Live(i)) insts.push_back(i);
      for (auto it = insts.rbegin(); it != insts.rend(); ++it) {
        IRInst* i = *it;
        if (i->block != b || pinned_.count(i) || !early_.count(i)) continue;
        const int32_t to = Destination(i);
        if (to < 0 || At(to) == b) continue;
        Insert(i, At(to));
        ++stats_.moved;
      }
    }
  }

  int32_t Destination(const IRInst* inst) const {
    const auto found = late_.find(inst);
    int32_t late = found == late_.end() ? -1 : found->second;
    if (auto u = users_.find(inst); u != users_.end()) {
      for (const Use& use : u->second) {
        if (!Live(use.user) || use.user->GetSourceInst(static_cast<uint32_t>(use.operand)) != inst) continue;
        // The reader's present block counts, so readers that have already moved up pull their
        // source along.
        const Block* ub = use.user->block;
        if (use.user->Opcode() == IrOp::IrPhi) ub = ub->Predecessor(static_cast<uint32_t>(use.operand - 1));
        const int32_t at = Index(ub);
        if (at < 0) return -1;
        late = Common(late, at);
      }
    }
    const int32_t own = Index(inst->block);
    if (late < 0 || Dominates(own, late)) return -1;
    const int32_t early = early_.at(inst);
    int32_t best = -1;
    for (int32_t x = late;; x = idom_[static_cast<std::size_t>(x)]) {
      const auto ux = static_cast<std::size_t>(x);
      // With loop depths 2, 1, 1 from late upward, the first block of depth 1 is chosen: the
      // strict comparison lets a later equal one change nothing.
      if (CanHoldCode(At(x)) && (best < 0 || loopDepth_[ux] < loopDepth_[static_cast<std::size_t>(best)])) best = x;
      if (x == early) return best;
      if (x == 0) return -1;  // early does not dominate the uses: leave it
    }
  }

  // Before the first instruction of the destination that came later in the
  // program, after its phis.
  void Insert(IRInst* inst, Block* to) {
    // Stamps date from Place and are not changed by moves. With stamps 5 and 9 in the destination,
    // an instruction stamped 7 goes before 9. A source is stamped before its reader, so it lands
    // above it although it is moved later.
    const int64_t mine = stamp_[inst];
    IRInst* before = nullptr;
    for (IRInst* i = to->FirstInst(); i && !before; i = to->NextInst(i)) {
      if (i->Opcode() == IrOp::IrPhi) continue;
      const auto s = stamp_.find(i);
      if (s != stamp_.end() && s->second > mine) before = i;
    }
    // A moved instruction stays live and keeps its source position.
    const auto position = inst->ilPosition;
    inst->Unlink();
    if (before) {
      to->InsertBefore(before, inst);
    } else {
      to->Append(inst);
    }
    inst->ilPosition = position;
    inst->flags[0] |= kInstInBlock;
  }

  struct WordsHash {
    std::size_t operator()(const std::vector<int64_t>& w) const {
      uint64_t h = 0xcbf29ce484222325ull;
      for (int64_t x : w) {
        h ^= static_cast<uint64_t>(x);
        h *= 0x100000001b3ull;
        h ^= h >> 29;
      }
      return static_cast<std::size_t>(h);
    }
  };

  CFG* cfg_;
  GcmStats stats_;
  std::vector<Block*> order_;
  std::unordered_map<const Block*, int32_t> index_;
  std::vector<int32_t> idom_, domDepth_, enter_, leave_, loopDepth_;
  // Readers of each instruction, one entry per operand; entries can go stale during Place.
  std::unordered_map<const IRInst*, std::vector<Use>> users_;
  std::unordered_set<const IRInst*> pinned_;
  // Program order as Place met it; fixes the order inside a destination.
  std::unordered_map<const IRInst*, int64_t> stamp_;
  // Highest block each movable instruction may take; pinned ones have no entry.
  std::unordered_map<const IRInst*, int32_t> early_;
  // Only for merge survivors whose block does not dominate a twin they replaced: the common
  // dominator of both blocks, a starting point for Destination.
  std::unordered_map<const IRInst*, int32_t> late_;
};

}  // namespace motion
}  // namespace

GcmStats RunGlobalCodeMotion(CFG* cfg) {
  if (!cfg || !cfg->LinkedMode()) return {};
  motion::CodeMotion run(cfg);
  return run.Run();
}

void GlobalCodeMotion(CFG* cfg) { RunGlobalCodeMotion(cfg); }

}  // namespace orv::sc
