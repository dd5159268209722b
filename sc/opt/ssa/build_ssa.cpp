#include "sc/opt/ssa/build_ssa.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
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
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/value_numbering.h"
#include "sc/opt/fold_constant_ifs.h"
#include "sc/opt/scc/loop_invariants.h"
#include "sc/opt/ssa/export_packing.h"
#include "sc/opt/small_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindMem = 49;
constexpr uint32_t kKindSmi = 64;  // "SMI": not a constant the loop may read as a literal
constexpr uint32_t kCfgSsaForm = 0x2;
constexpr uint32_t kInstFlagFixedResult = 1;
constexpr uint32_t kInstFlagFixedDest = 6;
constexpr uint32_t kInstFlagKeepResult = 29;
constexpr uint32_t kInstKillKept = 0x08;

// Kinds that always take part in phi placement: shared and memory-like
// state whose every write must reach the joins.
constexpr uint32_t kAlwaysMergedKinds[] = {63, 80, 82, 90, 91, 96, 121};

// Selects on an integer condition: their sources are bit patterns the
// machine moves or tests as integers, so a float negate or absolute value
// on a move cannot ride along as a source modifier.
constexpr uint32_t kIntegerSelects[] = {IrOp::IrCndEInt, IrOp::IrCndGTInt, IrOp::IrCndGEInt};

bool IsIntegerSelect(const IRInst* inst) {
  return std::find(std::begin(kIntegerSelects), std::end(kIntegerSelects), inst->Opcode()) !=
         std::end(kIntegerSelects);
}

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

// Every result defines its register, a fixed one too (a ring export writes
// the ring its emit reads); only the renaming of the result skips those.
VRegInfo* ResultReg(const IRInst* inst) {
  if (inst->resultCount <= 0) return nullptr;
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

// The temporary kinds ("R", "Rt"): no index set reaches them.
constexpr uint32_t kNamedOnlyKinds[] = {0, 1};

// Calls active at once beyond which a callee is not entered.
constexpr size_t kMaxActiveCalls = 32;

// Registers numbered in the order they are first met: open addressing over
// the register's address, asked once per operand.
class RegisterIndex {
 public:
  uint32_t FindOrAdd(VRegInfo* reg, uint32_t next, bool* added) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(reg, mask);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.reg == reg) return s.index;
      if (!s.reg) {
        s = {reg, next};
        ++count_;
        *added = true;
        return next;
      }
    }
  }

 private:
  struct Slot {
    VRegInfo* reg = nullptr;
    uint32_t index = 0;
  };
  static std::size_t Home(const VRegInfo* reg, std::size_t mask) {
    const uint64_t k = reinterpret_cast<uintptr_t>(reg);
    return static_cast<std::size_t>((k * 0x9e3779b97f4a7c15ull) >> 32) & mask;
  }
  void Grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.reg) continue;
      std::size_t i = Home(s.reg, mask);
      while (slots_[i].reg) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

class SsaBuilder {
 public:
  explicit SsaBuilder(CFG* cfg)
      : cfg_(cfg),
        c_(cfg->compiler),
        vn_(cfg->compiler->valueNumbering),
        simplify_(cfg->compiler->IsOption(Option::ValueSimplification)) {
    if (cfg->compiler->chip && cfg->compiler->chip->PacksExports()) exports_ = std::make_unique<ExportPacking>(cfg);
  }

  SsaStats Run() {
    RemoveOrphanBlocks(cfg_);
    ComputeDominators();
    ComputeSubroutineTrees();
    // Without a join there is nowhere to place a phi: the registers are
    // met as the walk reads them.
    if (!subs_.empty() || HasJoin()) {
      ScanRegisters();
      AddCalleeDefinitions();
      NumberReversePostorder();
      PlacePhis();
      PlaceEntryPhis();
    } else {
      // Without joins, calls, a numbering or use lists, every link is made
      // in the walk after its definition is met: the walk's counts are the
      // final ones, and no recount pass is needed.
      countInWalk_ = !vn_ && !cfg_->KeepsUseLists();
    }
    cfg_->flags[0] |= kCfgLinkedMode;
    if (rpo_.empty()) NumberReversePostorder();
    // Room for a definition per instruction there is, and a record slot
    // for each, made once instead of grown on the way.
    const auto ids = static_cast<size_t>(std::clamp<int64_t>(c_->nextInstId, 0, kDenseRecordIds));
    defs_.reserve(ids);
    if (vn_) recordsById_.resize(ids + ids / 2 + 64);
    Walk();
    if (exports_) {
      exports_->Finish();
      stats_.exportValues = exports_->DistinctValues();
      stats_.removedExports = exports_->RemovedExports();
    }
    // Links made on the way by the core's helpers (entry definitions, the
    // default value's predicate) need not have been counted, and
    // instructions made before use lists were switched on have none: every
    // count, and list when kept, is made anew from the links. A walk that
    // counted every block itself, over none linked before, needs none.
    if (!countInWalk_ || linkedBefore_ || walkedBlocks_ != static_cast<size_t>(cfg_->NumBlocks()))
      RecountUses(cfg_, cfg_->KeepsUseLists());
    cfg_->flags[0] |= kCfgSsaForm;
    // Ifs whose side is known leave the graph with their dead side (footer
    // phis become moves of the live side's value); the dominator tree is
    // made anew for what remains.
    if (stats_.decidedBranches && FoldConstantIfs(cfg_).folded) ComputeDominators();
    if (const CompileSettingsRow* row = c_->stats.Current(); row && row->unnamed10)
      stats_.hoisted = HoistLoopInvariants(cfg_);
    return stats_;
  }

 private:
  struct RegState {
    VRegInfo* reg = nullptr;
    int32_t top = -1;  // the register's current definition in `defs_`
    bool nonLocal = false;
    bool entryAsked = false;
    Def entry{nullptr, nullptr};  // below every pushed one, never popped
    std::vector<Block*> defBlocks;
    std::vector<Block*> readBlocks;  // reading it before writing it
    std::vector<Block*> keptOnly;    // partial writes whose kept channels no source names
  };

  // The definitions pushed by the open blocks, every register's in one
  // stack: each remembers the one it hides.
  struct Pushed {
    Def def;
    uint32_t reg;
    int32_t below;
  };

  // What one body (0: the main program) reads and writes, and its calls.
  struct Body {
    std::vector<uint32_t> touched;
    std::vector<uint32_t> writes;
    std::vector<CallBlock*> calls;
  };
  enum class Descent : uint8_t { NotYet, Inside, Done };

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

  bool InTree(const Block* b) const { return b == cfg_->entry || b->idom || ContextOf(b) > 0; }

  bool HasJoin() const {
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b))
      if (b->FrontierSize()) return true;
    return false;
  }

  // 0 for the main program, k for the k-th subroutine body walked from a
  // call, -1 for a block outside both.
  int32_t ContextOf(const Block* b) const {
    return b && b->id >= 0 && static_cast<size_t>(b->id) < ctx_.size() ? ctx_[static_cast<size_t>(b->id)] : -1;
  }
  bool SameContext(const Block* a, const Block* b) const {
    const int32_t x = ContextOf(a), y = ContextOf(b);
    return x == y || (x <= 0 && y <= 0);
  }
  size_t Slot(const Block* b) const { return static_cast<size_t>(b->id); }

  // Subroutine bodies get no dominators from the core (only the entry is a
  // root): each body reachable from a call gets its own tree and
  // frontiers, kept here.
  void ComputeSubroutineTrees() {
    const size_t blocks = static_cast<size_t>(std::max(maxBlockId_, 0)) + 1;
    ctx_.assign(blocks, -1);
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b))
      if (b->id >= 0 && (b == cfg_->entry || b->idom)) ctx_[Slot(b)] = 0;
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      if (!b->IsSubrEntry() || b->id < 0 || ctx_[Slot(b)] >= 0) continue;
      auto* s = static_cast<SubrEntryBlock*>(b);
      if (!s->callSites || !s->callSites->size) continue;
      if (subIdom_.empty()) {
        subIdom_.assign(blocks, nullptr);
        subChildren_.assign(blocks, {});
        subFrontier_.assign(blocks, {});
        subIndex_.assign(blocks, -1);
      }
      subs_.push_back(s);
      ComputeBodyTree(s, static_cast<int32_t>(subs_.size()));
    }
  }

  // Iterative dominators over the body's reverse postorder.
  void ComputeBodyTree(SubrEntryBlock* s, int32_t ctx) {
    std::vector<Block*> post;
    std::vector<std::pair<Block*, uint32_t>> stack;
    ctx_[Slot(s)] = ctx;
    stack.emplace_back(s, 0);
    while (!stack.empty()) {
      auto& [b, next] = stack.back();
      if (next < b->NumSuccessors()) {
        Block* n = b->Successor(next++);
        if (n && n->id >= 0 && Slot(n) < ctx_.size() && ctx_[Slot(n)] < 0) {
          ctx_[Slot(n)] = ctx;
          stack.emplace_back(n, 0);
        }
        continue;
      }
      subIndex_[Slot(b)] = static_cast<int32_t>(post.size());
      post.push_back(b);
      stack.pop_back();
    }
    auto intersect = [&](Block* a, Block* b) {
      while (a != b) {
        while (subIndex_[Slot(a)] < subIndex_[Slot(b)]) a = subIdom_[Slot(a)];
        while (subIndex_[Slot(b)] < subIndex_[Slot(a)]) b = subIdom_[Slot(b)];
      }
      return a;
    };
    subIdom_[Slot(s)] = s;
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = post.rbegin(); it != post.rend(); ++it) {
        Block* b = *it;
        if (b == s) continue;
        Block* idom = nullptr;
        for (uint32_t k = 0; k < b->NumPredecessors(); ++k) {
          Block* p = b->Predecessor(k);
          if (!p || ContextOf(p) != ctx || !subIdom_[Slot(p)]) continue;
          idom = idom ? intersect(p, idom) : p;
        }
        if (idom && subIdom_[Slot(b)] != idom) {
          subIdom_[Slot(b)] = idom;
          changed = true;
        }
      }
    }
    for (Block* b : post) {
      if (b == s || !subIdom_[Slot(b)]) continue;
      subChildren_[Slot(subIdom_[Slot(b)])].push_back(b);
      uint32_t inBody = 0;
      for (uint32_t k = 0; k < b->NumPredecessors(); ++k)
        if (ContextOf(b->Predecessor(k)) == ctx) ++inBody;
      if (inBody < 2) continue;
      for (uint32_t k = 0; k < b->NumPredecessors(); ++k) {
        Block* runner = b->Predecessor(k);
        if (ContextOf(runner) != ctx || !subIdom_[Slot(runner)]) continue;
        while (runner != subIdom_[Slot(b)]) {
          auto& f = subFrontier_[Slot(runner)];
          if (f.empty() || f.back() != b) f.push_back(b);
          if (runner == s) break;
          runner = subIdom_[Slot(runner)];
        }
      }
    }
  }

  uint32_t FrontierCount(const Block* b) const {
    return ContextOf(b) > 0 ? static_cast<uint32_t>(subFrontier_[Slot(b)].size()) : b->FrontierSize();
  }
  Block* FrontierBlock(const Block* b, uint32_t k) const {
    return ContextOf(b) > 0 ? subFrontier_[Slot(b)][k] : b->FrontierAt(k);
  }
  uint32_t ChildCount(const Block* b) const {
    return ContextOf(b) > 0 ? static_cast<uint32_t>(subChildren_[Slot(b)].size()) : b->NumDomChildren();
  }
  Block* Child(const Block* b, uint32_t k) const {
    return ContextOf(b) > 0 ? subChildren_[Slot(b)][k] : b->DomChild(k);
  }

  // Reverse postorder numbers; children of the dominator tree are walked in
  // this order, so every predecessor over a forward edge is renamed before
  // the block it enters (phis are then complete but for back edges).
  void NumberReversePostorder() {
    const size_t blocks = static_cast<size_t>(std::max(maxBlockId_, 0)) + 1;
    rpo_.assign(blocks, -1);
    std::vector<int8_t> seen(blocks, 0);
    int32_t n = 0;
    auto number = [&](Block* root) {
      if (!root || root->id < 0 || static_cast<size_t>(root->id) >= blocks) return;
      const int32_t ctx = ContextOf(root);
      std::vector<std::pair<Block*, uint32_t>> stack;
      std::vector<Block*> post;
      seen[Slot(root)] = 1;
      stack.emplace_back(root, 0);
      while (!stack.empty()) {
        auto& [b, next] = stack.back();
        if (next < b->NumSuccessors()) {
          Block* s = b->Successor(next++);
          if (s && s->id >= 0 && Slot(s) < blocks && !seen[Slot(s)] && (ctx <= 0 || ContextOf(s) == ctx)) {
            seen[Slot(s)] = 1;
            stack.emplace_back(s, 0);
          }
          continue;
        }
        post.push_back(b);
        stack.pop_back();
      }
      for (auto it = post.rbegin(); it != post.rend(); ++it) rpo_[Slot(*it)] = n++;
    };
    number(cfg_->entry);
    for (Block* s : subs_) number(s);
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
    bool added = false;
    const uint32_t at = index_.FindOrAdd(reg, static_cast<uint32_t>(regs_.size()), &added);
    if (added) {
      regs_.emplace_back();
      regs_.back().reg = reg;
      written_.push_back(-1);
      namedChannels_.push_back(0);
    }
    return at;
  }

  // Registers, the blocks that write them, and whether some block reads one
  // before writing it (only those need phis). With subroutines, also which
  // registers each body reads and writes, and the calls in each.
  void ScanRegisters() {
    int32_t serial = 0;
    const bool subs = !subs_.empty();
    if (subs) bodies_.assign(subs_.size() + 1, {});
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b), ++serial) {
      if (!InTree(b)) continue;
      const int32_t ctx = ContextOf(b);
      Body* body = subs && ctx >= 0 ? &bodies_[static_cast<size_t>(ctx)] : nullptr;
      if (body && b->IsCall() && static_cast<CallBlock*>(b)->callee) body->calls.push_back(static_cast<CallBlock*>(b));
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (!IsLive(inst)) continue;
        for (int32_t i = 1; i <= inst->sourceCount; ++i) {
          VRegInfo* reg = inst->GetOperandReg(static_cast<uint32_t>(i));
          if (!reg) continue;
          const uint32_t r = IndexOf(reg);
          if (written_[r] != serial) ReadBefore(regs_[r], b);
          if (body) body->touched.push_back(r);
          namedChannels_[r] |= ChannelsNamed(inst, static_cast<uint32_t>(i));
        }
        VRegInfo* result = ResultReg(inst);
        if (!result) continue;
        const uint32_t r = IndexOf(result);
        if (ImplicitPartialWrite(inst, result) && written_[r] != serial) {
          if (subs || !NamedOnlyKind(result->kind)) ReadBefore(regs_[r], b);
          else keptReads_.push_back(KeptRead{r, b, KeptChannels(inst)});
        }
        written_[r] = serial;
        RegState& s = regs_[r];
        if (s.defBlocks.empty() || s.defBlocks.back() != b) s.defBlocks.push_back(b);
        if (body) body->writes.push_back(r);
      }
    }
    for (const KeptRead& k : keptReads_)
      if (namedChannels_[k.reg] & k.kept) {
        ReadBefore(regs_[k.reg], k.block);
      } else {
        RegState& st = regs_[k.reg];
        st.nonLocal = true;
        ++stats_.keptOnlyReads;
        if (st.keptOnly.empty() || st.keptOnly.back() != k.block) st.keptOnly.push_back(k.block);
      }
    keptReads_.clear();
  }

  // The register channels source `i` can name: its selectors, or all four
  // for a previous value (kept whole) or a selector of unknown meaning.
  static uint8_t ChannelsNamed(const IRInst* inst, uint32_t i) {
    if ((inst->flags[0] & kInstPredicateLast) && i == static_cast<uint32_t>(inst->sourceCount)) return 0xf;
    uint8_t named = 0;
    const uint32_t swizzle = inst->GetOperandSwizzle(i);
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t sel = ChannelByte(swizzle, p);
      if (sel < 4) named |= static_cast<uint8_t>(1u << sel);
      else if (sel != kSelectorUnused) return 0xf;
    }
    return named;
  }

  static bool NamedOnlyKind(uint32_t kind) {
    return std::find(std::begin(kNamedOnlyKinds), std::end(kNamedOnlyKinds), kind) != std::end(kNamedOnlyKinds);
  }
  // The channels a partial write keeps from the previous value.
  static uint8_t KeptChannels(const IRInst* inst) {
    const uint32_t mask = inst->GetWriteMask();
    uint8_t kept = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const uint32_t byte = ChannelByte(mask, ch);
      if (byte != kMaskWrite && byte != kMaskZero && byte != kMaskOne) kept |= static_cast<uint8_t>(1u << ch);
    }
    return kept;
  }

  // A read of the register's value from before the block.
  static void ReadBefore(RegState& s, Block* b) {
    s.nonLocal = true;
    if (s.readBlocks.empty() || s.readBlocks.back() != b) s.readBlocks.push_back(b);
  }

  // Marks with `stamp` the blocks the register is live into: from the
  // blocks reading it before writing it, back over blocks not writing it.
  // Without subroutines only (calls read and write what their bodies do).
  // Only joins reached from a writing block can get a phi, so the walk
  // need not climb above where the register's writes can flow: without
  // that, every temporary whose first write is partial was walked up to
  // the entry, and a long program cost its square.
  void MarkLiveIn(const RegState& s, int32_t stamp, std::vector<int32_t>& liveIn, std::vector<int32_t>& writes,
                  std::vector<Block*>& work) {
    const int32_t bound = FlowBound(s);
    for (Block* b : s.defBlocks)
      if (b->id >= 0) writes[b->id] = stamp;
    for (Block* b : s.readBlocks)
      if (b->id >= 0 && liveIn[b->id] != stamp) {
        liveIn[b->id] = stamp;
        work.push_back(b);
      }
    while (!work.empty()) {
      Block* b = work.back();
      work.pop_back();
      for (uint32_t i = 0; i < b->NumPredecessors(); ++i) {
        Block* p = b->Predecessor(i);
        if (!p || p->id < 0 || static_cast<size_t>(p->id) >= liveIn.size()) continue;
        if (writes[p->id] == stamp || liveIn[p->id] == stamp) continue;
        if (const int32_t r = RpoOf(p); r >= 0 && r < bound) continue;
        liveIn[p->id] = stamp;
        work.push_back(p);
      }
    }
    if (s.keptOnly.empty()) return;
    // A kept read that no source names is live only up to the header of
    // its innermost loop (see `KeptRead`); a block reached again under a
    // wider bound is walked again. Without a loop it is an ordinary read.
    if (!innerMade_) ComputeInnermostHeaders();
    if (reach_.size() != liveIn.size()) reach_.assign(liveIn.size(), {-1, 0});
    auto visit = [&](Block* b, Block* h) {
      const int32_t wide = h ? RpoOf(h) : -1;
      if (liveIn[b->id] == stamp && (reach_[b->id].first != stamp || reach_[b->id].second <= wide)) return;
      liveIn[b->id] = stamp;
      reach_[b->id] = {stamp, wide};
      bounded_.emplace_back(b, h);
    };
    for (Block* b : s.keptOnly)
      if (b->id >= 0 && static_cast<size_t>(b->id) < liveIn.size()) visit(b, InnermostHeader(b));
    while (!bounded_.empty()) {
      auto [b, h] = bounded_.back();
      bounded_.pop_back();
      for (uint32_t i = 0; i < b->NumPredecessors(); ++i) {
        Block* p = b->Predecessor(i);
        if (!p || p->id < 0 || static_cast<size_t>(p->id) >= liveIn.size() || writes[p->id] == stamp) continue;
        if (const int32_t r = RpoOf(p); r >= 0 && r < bound) continue;
        if (h && !Dominates(h, p)) continue;
        visit(p, h);
      }
    }
  }

  // Each reached block's innermost loop header (null outside loops), for
  // a reducible graph: loops innermost first, a loop already walked taken
  // whole through its outermost walked header.
  void ComputeInnermostHeaders() {
    innerMade_ = true;
    if (!floorsMade_) ComputeFlowFloors();
    if (floor_.empty()) return;
    const size_t blocks = rpo_.size();
    inner_.assign(blocks, nullptr);
    std::vector<Block*> up(blocks, nullptr);  // a walked header's enclosing walked header
    auto top = [&](Block* h) {
      Block* t = h;
      while (up[Slot(t)]) t = up[Slot(t)];
      while (up[Slot(h)] && up[Slot(h)] != t) {
        Block* next = up[Slot(h)];
        up[Slot(h)] = t;
        h = next;
      }
      return t;
    };
    std::vector<std::pair<Block*, Block*>> edges = backEdges_;
    std::stable_sort(edges.begin(), edges.end(),
                     [&](const auto& x, const auto& y) { return RpoOf(x.second) > RpoOf(y.second); });
    std::vector<Block*> work;
    for (auto [latch, header] : edges) {
      if (!inner_[Slot(header)]) inner_[Slot(header)] = header;
      work.push_back(latch);
      while (!work.empty()) {
        Block* b = work.back();
        work.pop_back();
        if (!b || b->id < 0 || Slot(b) >= blocks || RpoOf(b) < 0) continue;
        if (Block* in = inner_[Slot(b)]) {
          Block* t = top(in);
          if (t == header) continue;
          up[Slot(t)] = header;
          for (uint32_t i = 0; i < t->NumPredecessors(); ++i)
            if (Block* p = t->Predecessor(i); p && p->id >= 0 && Slot(p) < blocks && !Dominates(t, p))
              work.push_back(p);
          continue;
        }
        inner_[Slot(b)] = header;
        for (uint32_t i = 0; i < b->NumPredecessors(); ++i) work.push_back(b->Predecessor(i));
      }
    }
  }

  Block* InnermostHeader(const Block* b) const {
    return b->id >= 0 && Slot(b) < inner_.size() ? inner_[Slot(b)] : nullptr;
  }
  bool Dominates(const Block* a, const Block* b) const {
    return domIn_[Slot(a)] >= 0 && domIn_[Slot(b)] >= 0 && domIn_[Slot(a)] <= domIn_[Slot(b)] &&
           domOut_[Slot(b)] <= domOut_[Slot(a)];
  }

  static void SortUnique(std::vector<uint32_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  static bool MergeInto(std::vector<uint32_t>& to, const std::vector<uint32_t>& from) {
    std::vector<uint32_t> merged;
    merged.reserve(to.size() + from.size());
    std::set_union(to.begin(), to.end(), from.begin(), from.end(), std::back_inserter(merged));
    if (merged.size() == to.size()) return false;
    to.swap(merged);
    return true;
  }

  // A call writes what its callee (and the callees it calls) writes: for
  // phi placement the call block is a definition of each such register.
  // Every body reads and writes what its callees do.
  void AddCalleeDefinitions() {
    if (subs_.empty()) return;
    for (Body& body : bodies_) {
      SortUnique(body.writes);
      for (uint32_t r : body.writes) body.touched.push_back(r);
      SortUnique(body.touched);
    }
    // Each round takes one more level of calls; a body has at most as many
    // levels below it as there are bodies (recursion included).
    for (size_t round = 0; round <= subs_.size(); ++round) {
      bool changed = false;
      for (size_t k = 0; k < bodies_.size(); ++k) {
        for (CallBlock* call : bodies_[k].calls) {
          const int32_t callee = ContextOf(call->callee);
          if (callee <= 0 || static_cast<size_t>(callee) == k) continue;
          const Body& from = bodies_[static_cast<size_t>(callee)];
          changed |= MergeInto(bodies_[k].writes, from.writes);
          changed |= MergeInto(bodies_[k].touched, from.touched);
        }
      }
      if (!changed) break;
    }
    for (const Body& body : bodies_) {
      for (CallBlock* call : body.calls) {
        const int32_t callee = ContextOf(call->callee);
        if (callee <= 0) continue;
        for (uint32_t r : bodies_[static_cast<size_t>(callee)].writes) {
          RegState& s = regs_[r];
          if (s.defBlocks.empty() || s.defBlocks.back() != call) s.defBlocks.push_back(call);
        }
      }
    }
  }

  bool AlwaysMerged(const RegState& s) const {
    const uint32_t kind = s.reg->kind;
    return kind == kKindMem ||
           std::find(std::begin(kAlwaysMergedKinds), std::end(kAlwaysMergedKinds), kind) != std::end(kAlwaysMergedKinds);
  }

  bool TakesPart(const RegState& s) const {
    if (s.nonLocal) return true;
    const uint32_t kind = s.reg->kind;
    if (kind == kKindMem) return cfg_->readsMemory != 0;
    return std::find(std::begin(kAlwaysMergedKinds), std::end(kAlwaysMergedKinds), kind) !=
           std::end(kAlwaysMergedKinds);
  }

  // The lowest reverse-postorder number a register's values can flow to:
  // from a block, values reach only blocks numbered at least the number of
  // the outermost loop header whose loop holds it (a reducible graph's
  // only backward edges enter loop headers). -1 (no bound) when a writing
  // block is unreached or the graph is not reducible.
  int32_t FlowBound(const RegState& s) {
    if (!floorsMade_) ComputeFlowFloors();
    if (floor_.empty()) return -1;
    int32_t bound = INT32_MAX;
    for (Block* b : s.defBlocks) {
      const int32_t f = b->id >= 0 && Slot(b) < floor_.size() ? floor_[Slot(b)] : -1;
      if (f < 0) return -1;
      bound = std::min(bound, f);
    }
    return bound;
  }

  // Each reached block's floor: the number of the outermost loop header
  // whose natural loop holds it, else its own number. Left empty (no
  // bound anywhere) when the entry has predecessors or a backward edge
  // enters a block that does not dominate its source.
  void ComputeFlowFloors() {
    floorsMade_ = true;
    Block* entry = cfg_->entry;
    if (!entry || entry->NumPredecessors() != 0 || rpo_.empty()) return;
    const size_t blocks = rpo_.size();
    // Dominator-tree intervals, for the dominance test of backward edges.
    std::vector<int32_t>& in = domIn_;
    std::vector<int32_t>& out = domOut_;
    in.assign(blocks, -1);
    out.assign(blocks, -1);
    int32_t clock = 0;
    std::vector<std::pair<Block*, uint32_t>> stack{{entry, 0}};
    in[Slot(entry)] = clock++;
    while (!stack.empty()) {
      auto& [b, next] = stack.back();
      if (next < b->NumDomChildren()) {
        Block* c = b->DomChild(next++);
        if (c && c->id >= 0 && Slot(c) < blocks && in[Slot(c)] < 0) {
          in[Slot(c)] = clock++;
          stack.emplace_back(c, 0);
        }
        continue;
      }
      out[Slot(b)] = clock++;
      stack.pop_back();
    }
    auto dominates = [&](const Block* a, const Block* b) {
      return in[Slot(a)] >= 0 && in[Slot(b)] >= 0 && in[Slot(a)] <= in[Slot(b)] && out[Slot(b)] <= out[Slot(a)];
    };
    std::vector<std::pair<Block*, Block*>>& backEdges = backEdges_;  // (latch, header)
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      const int32_t rb = RpoOf(b);
      if (rb < 0) continue;
      for (uint32_t i = 0; i < b->NumSuccessors(); ++i) {
        Block* h = b->Successor(i);
        const int32_t rh = h ? RpoOf(h) : -1;
        if (rh < 0 || rh > rb) continue;
        if (!dominates(h, b)) return;
        backEdges.emplace_back(b, h);
      }
    }
    std::vector<int32_t> floor(blocks, -1);
    for (size_t k = 0; k < blocks; ++k) floor[k] = rpo_[k];
    // Outermost headers first: a loop inside one already walked lies wholly
    // in it, its blocks' floors already lower.
    std::stable_sort(backEdges.begin(), backEdges.end(),
                     [&](const auto& x, const auto& y) { return RpoOf(x.second) < RpoOf(y.second); });
    std::vector<size_t> seen(blocks, SIZE_MAX);
    std::vector<Block*> work;
    for (size_t e = 0; e < backEdges.size(); ++e) {
      auto [latch, header] = backEdges[e];
      const int32_t rh = RpoOf(header);
      if (floor[Slot(header)] < rh) continue;
      seen[Slot(header)] = e;
      if (seen[Slot(latch)] != e) {
        seen[Slot(latch)] = e;
        work.push_back(latch);
      }
      while (!work.empty()) {
        Block* b = work.back();
        work.pop_back();
        floor[Slot(b)] = std::min(floor[Slot(b)], rh);
        for (uint32_t i = 0; i < b->NumPredecessors(); ++i) {
          Block* p = b->Predecessor(i);
          if (!p || p->id < 0 || Slot(p) >= blocks || RpoOf(p) < 0 || seen[Slot(p)] == e) continue;
          seen[Slot(p)] = e;
          work.push_back(p);
        }
      }
    }
    floor_ = std::move(floor);
  }

  // The iterated dominance frontier of each register's writing blocks; the
  // blocks are marked by stamps (the register's index), never cleared.
  void PlacePhis() {
    const size_t blocks = static_cast<size_t>(std::max(maxBlockId_, 0)) + 1;
    std::vector<int32_t> hasPhi(blocks, -1), queued(blocks, -1), liveIn(blocks, -1), writes(blocks, -1);
    phisOf_.assign(blocks, {});
    std::vector<Block*> work, search;
    const uint32_t count = static_cast<uint32_t>(regs_.size());
    for (uint32_t r = 0; r < count; ++r) {
      RegState& s = regs_[r];
      if (s.defBlocks.empty() || !TakesPart(s)) continue;
      const auto stamp = static_cast<int32_t>(r);
      // A join the register is not live into gets no phi: nothing would
      // read it (a temporary written in nested ifs would otherwise get one
      // at every enclosing join). Liveness is asked only of registers with
      // a join to place at: one written once, high up, may be live over
      // most of the program.
      const bool pruned = subs_.empty() && !AlwaysMerged(s);
      bool marked = false;
      for (Block* b : s.defBlocks) {
        if (b->id >= 0 && queued[b->id] != stamp) {
          queued[b->id] = stamp;
          work.push_back(b);
        }
      }
      while (!work.empty()) {
        Block* b = work.back();
        work.pop_back();
        for (uint32_t k = 0, n = FrontierCount(b); k < n; ++k) {
          Block* f = FrontierBlock(b, k);
          if (!f || f->id < 0 || hasPhi[f->id] == stamp || !InTree(f)) continue;
          hasPhi[f->id] = stamp;
          if (pruned && !marked) {
            MarkLiveIn(s, stamp, liveIn, writes, search);
            marked = true;
          }
          if (!pruned || liveIn[f->id] == stamp) phisOf_[f->id].push_back(MakePhi(f, s.reg));
          if (queued[f->id] != stamp) {
            queued[f->id] = stamp;
            work.push_back(f);
          }
        }
      }
    }
  }

  // A subroutine entry merges, for every register its body (or a callee of
  // it) reads or writes that takes part, the values of its call sites: one
  // source per site, set when the walk reaches the site.
  void PlaceEntryPhis() {
    for (size_t k = 0; k < subs_.size(); ++k) {
      SubrEntryBlock* s = subs_[k];
      auto& phis = entryPhis_[s];
      for (uint32_t r : bodies_[k + 1].touched) {
        RegState& st = regs_[r];
        if (st.defBlocks.empty() || !TakesPart(st)) continue;
        phis.push_back(MakePhi(s, st.reg, s->callSites->size));
      }
    }
  }

  IRInst* MakePhi(Block* f, VRegInfo* reg) { return MakePhi(f, reg, f->NumPredecessors()); }
  IRInst* MakePhi(Block* f, VRegInfo* reg, uint32_t preds) {
    IRInst* phi = NewIRInst(IrOp::IrPhi, c_);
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
    RegState& s = regs_[r];
    defs_.push_back(Pushed{d, r, s.top});
    s.top = static_cast<int32_t>(defs_.size() - 1);
    if (d.record) SetRecord(d.inst, d.record);
  }

  // The definition current for register `r`, if any (valid until the next
  // push).
  Def* Top(uint32_t r) {
    RegState& s = regs_[r];
    if (s.top >= 0) return &defs_[static_cast<size_t>(s.top)].def;
    return s.entry.inst ? &s.entry : nullptr;
  }

  void PopTo(size_t mark) {
    while (defs_.size() > mark) {
      const Pushed& p = defs_.back();
      regs_[p.reg].top = p.below;
      defs_.pop_back();
    }
  }

  // Records by instruction id; ids far beyond the instructions there are
  // (or negative) go to a map.
  void SetRecord(IRInst* inst, CurrentValue* record) {
    const int64_t id = inst->id;
    if (id >= 0 && id < kDenseRecordIds) {
      const auto at = static_cast<size_t>(id);
      if (at >= recordsById_.size()) recordsById_.resize(at + at / 2 + 64);
      recordsById_[at] = {inst, record};
      return;
    }
    records_[inst] = record;
  }

  CurrentValue* RecordOf(IRInst* inst) const {
    const int64_t id = inst->id;
    if (id >= 0 && id < kDenseRecordIds) {
      const auto at = static_cast<size_t>(id);
      return at < recordsById_.size() && recordsById_[at].first == inst ? recordsById_[at].second : nullptr;
    }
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
    if (!same || !IsLive(same) || !SameContext(same->block, b)) return false;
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
    if (!simplify_ || !c_->chip) return;
    int32_t last = inst->sourceCount;
    if (inst->flags[0] & kInstPredicateLast) --last;  // the previous value stays whole
    for (int32_t i = 1; i <= last; ++i) {
      const auto k = static_cast<uint32_t>(i);
      for (int32_t steps = 0; steps < 64; ++steps) {
        IRInst* m = inst->GetSourceInst(k);
        if (!FoldableMove(m) || m == inst) break;
        if (IsIntegerSelect(inst) && m->HasOperandModifier(1)) break;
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
        if (countInWalk_) --m->useCounter;  // without lists the relink keeps m's count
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
    if (!simplify_ || !IsPlainCopy(inst, result) || !inst->HasNoUses(cfg_))
      return false;
    IRInst* from = inst->GetSourceInst(1);
    // A body's result is overwritten by its next call: a copy of it stays.
    if (!IsLive(from) || !SameContext(from->block, inst->block)) return false;
    Push(IndexOf(result), Def{from, RecordOf(from)});
    if (countInWalk_) --from->useCounter;  // without lists removal keeps the count
    inst->RemoveWithUses(c_);
    ++stats_.removedCopies;
    return true;
  }

  // The definition reaching a read of `reg`; asks the value numbering for an
  // entry definition when the shader never wrote it.
  Def* Current(VRegInfo* reg) {
    const uint32_t r = IndexOf(reg);
    RegState& s = regs_[r];
    if (s.top < 0 && !s.entry.inst && vn_ && !s.entryAsked) {
      s.entryAsked = true;
      if (CurrentValue* record = CreateEntryDef(reg, cfg_->entry, c_))
        if (IRInst* inst = vn_->Instruction(*record)) regs_[r].entry = Def{inst, record};
    }
    return Top(r);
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
    if (!found || !simplify_) return false;
    IRInst* by = vn_->Instruction(*found);
    if (!by || by == inst || !IsLive(by) || by->Opcode() == IrOp::IrPhi || inst->Opcode() == IrOp::IrPhi) return false;
    // A body is numbered once for all its call sites: nothing of one caller
    // stands for its instructions.
    if (!SameContext(by->block, inst->block)) return false;
    if ((inst->flags[0] & (kInstTracked | kInstKillKept)) || !HasPlainRegisterResult(inst) ||
        !HasPlainRegisterResult(by) || !inst->HasNoUses(cfg_))
      return false;
    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      const auto k = static_cast<uint32_t>(i);
      if (inst->GetOperandReg(k) && !inst->GetSourceInst(k)) return false;
    }
    return vn_->SameKnownResult(*found, own);
  }

  // A link the walk did not make would go uncounted by it.
  bool HasLinks(const IRInst* inst) const {
    for (int32_t i = 1; i <= inst->sourceCount; ++i)
      if (inst->GetSourceInst(static_cast<uint32_t>(i))) return true;
    return false;
  }

  void Rename(Block* b) {
    ++walkedBlocks_;
    for (IRInst* inst = b->FirstInst(); inst;) {
      if (!IsLive(inst)) {
        inst = b->NextInst(inst);
        continue;
      }
      if (countInWalk_ && !linkedBefore_ && HasLinks(inst)) linkedBefore_ = true;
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
        if (exports_ && inst->info && (inst->info->FlagByte(17) & 0x60) && !exports_->RecordExport(inst)) {
          inst = following;
          continue;
        }
      }
      // Its readers all come later in the walk: the count starts here.
      if (countInWalk_) inst->useCounter = cfg_->useCountBase;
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
      if (RegKindFlagBit0(result->kind) && !inst->TestFlag(kInstFlagFixedResult) &&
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
          const Def in = succ->IsLoopHeader() ? LoopEntryConstants(b, phi, *d) : *d;
          phi->LinkOperandTo(k + 1, in.inst, cfg_);
          if (vn_ && in.record) vn_->SetPhiSourceValue(phi, k + 1, in.record);
        }
      }
    }
  }

  // Option 7: the channels of a value entering a loop header's phi that
  // are known constants no constant definition holds (a folded value, a
  // literal, an "SMI" definition) are
  // written by moves of those constants at the end of the entering block
  // (before a loop footer: in its one predecessor), each over the value
  // before it; the last move is what the phi reads. The value is the same,
  // and the loop sees its constants as literals.
  Def LoopEntryConstants(Block* from, IRInst* phi, Def in) {
    if (!vn_ || !in.record || !in.inst || !simplify_) return in;
    VRegInfo* reg = phi->GetOperandReg(0);
    if (!reg || !RegKindFlagBit0(reg->kind) || !reg->IsTempValue() || in.inst->TestFlag(kInstFlagFixedDest))
      return in;
    Block* at = from;
    if (from->IsLoopFooter() && from->NumPredecessors() == 1 && from->Predecessor(0) &&
        !from->Predecessor(0)->IsContinue())
      at = from->Predecessor(0);
    Def out = in;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      uint32_t bits = 0;
      IRInst* def = nullptr;
      if (!vn_->KnownChannelConstant(*in.record, ch, &bits, &def)) continue;
      // A constant its own constant definition holds needs no move.
      const uint32_t defKind = def && def->GetOperandReg(0) ? def->GetOperandReg(0)->kind : 0;
      if (def && IsLive(def) && def->info && (def->info->FlagByte(18) & 0x08) && defKind != kKindSmi) continue;
      IRInst* mov = NewIRInst(IrOp::IrMovFloat, c_);
      mov->ops[0].reg = reg;
      mov->ops[0].kind = reg->kind;
      mov->ops[0].swizzle = 0x01010101u & ~(0xffu << (8 * ch));  // this channel only
      // Known values, as a folded move's literal has: raw bits have no
      // known channel, and the assembler can neither inline them nor (on
      // chips without spare constant slots) place them.
      const TypedValue value{kValueFloat, bits};
      const TypedValue values[4] = {value, value, value, value};
      SetSourceLiteral(mov, cfg_, 1, values);
      at->Append(mov);
      mov->AppendSourceKeepResult(reg, c_);
      mov->LinkOperandTo(static_cast<uint32_t>(mov->sourceCount), out.inst, cfg_);
      reg->AddDef(mov, c_);
      mov->ops[0].number = mov->id;
      mov->ops[0].kind = 0;
      reg->StampResultLocation(mov);
      out = Def{mov, vn_->MakeRecord(mov, c_)};
      ++stats_.loopEntryConstants;
    }
    return out;
  }

  // The entry phis of `call`'s callee read, for this call site, the
  // definitions current at the call.
  void FillEntryPhis(CallBlock* call) {
    auto it = entryPhis_.find(call->callee);
    if (it == entryPhis_.end()) return;
    const int32_t site = call->callee->CallSiteIndex(call);
    if (site < 0) return;
    const auto k = static_cast<uint32_t>(site) + 1;
    for (IRInst* phi : it->second) {
      if (!IsLive(phi) || k > static_cast<uint32_t>(phi->sourceCount)) continue;
      Def* d = Current(phi->GetOperandReg(0));
      if (!d) continue;
      phi->LinkOperandTo(k, d->inst, cfg_);
      if (vn_ && d->record) vn_->SetPhiSourceValue(phi, k, d->record);
    }
  }

  // What a walked body leaves in the registers it (or a callee of it)
  // writes, as its exit block saw them.
  void SaveExitDefs(Block* exit) {
    const int32_t ctx = ContextOf(exit);
    if (ctx <= 0) return;
    SubrEntryBlock* s = subs_[static_cast<size_t>(ctx - 1)];
    auto& saved = exitDefs_[s];
    saved.clear();
    for (uint32_t r : bodies_[static_cast<size_t>(ctx)].writes)
      if (const Def* d = Top(r)) saved.emplace_back(r, *d);
  }

  // After a call the callee's results are the current definitions, each a
  // value of this call's own.
  void PushExitDefs(CallBlock* call) {
    auto it = exitDefs_.find(call->callee);
    if (it == exitDefs_.end()) return;
    std::vector<Def> renewed;  // one new value per instruction, however many registers hold it
    for (const auto& [r, d] : it->second) {
      Def now = d;
      if (vn_ && d.record) {
        IRInst* inst = d.inst;
        auto same = std::find_if(renewed.begin(), renewed.end(), [inst](const Def& x) { return x.inst == inst; });
        if (same != renewed.end()) {
          now.record = same->record;
        } else if (CurrentValue* fresh = vn_->NewValueAtCall(d.inst, c_)) {
          now.record = fresh;
          renewed.push_back(now);
        }
      }
      Push(r, now);
    }
  }

  // Preorder over the dominator tree with an explicit stack; leaving a block
  // pops the definitions it pushed. A call enters its callee's body (its
  // tree is walked at the first call site reached, with the call's values
  // in the entry phis); the call block's own children follow with the
  // body's results current. Later sites of a walked body only set their
  // entry phi sources and take the body's results. Recursive calls, and
  // calls with 32 calls active, are not entered.
  void Walk() {
    if (!cfg_->entry) return;
    struct Frame {
      Block* block;
      size_t first;
      size_t child;
      size_t childEnd;
      size_t mark;
      CallBlock* site;  // the call whose callee body this frame's block starts
    };
    std::vector<Frame> stack;
    std::vector<Block*> children;  // every open frame's children, in walk order
    auto enter = [&](Block* b, CallBlock* site) -> SubrEntryBlock* {
      const size_t first = children.size();
      for (uint32_t k = 0, n = ChildCount(b); k < n; ++k)
        if (Block* child = Child(b, k)) children.push_back(child);
      std::stable_sort(children.begin() + static_cast<std::ptrdiff_t>(first), children.end(),
                       [&](const Block* x, const Block* y) { return RpoOf(x) < RpoOf(y); });
      stack.push_back(Frame{b, first, first, children.size(), defs_.size(), site});
      if (vn_) {
        vn_->EnterScope();
        vn_->EnterBlockValues(b);
      }
      Rename(b);
      if (vn_) vn_->DecideBranchByClass(b);
      DecideBranch(b);
      // Before the targets are entered: they file what the condition proves.
      if (vn_ && b->IsIfHeader()) vn_->RecordBranchValues(b);
      if (b->IsSubrExit()) SaveExitDefs(b);
      if (b->IsCall() && static_cast<CallBlock*>(b)->callee && ContextOf(static_cast<CallBlock*>(b)->callee) > 0) {
        auto* call = static_cast<CallBlock*>(b);
        FillEntryPhis(call);
        Descent& d = descent_[call->callee];
        if (d == Descent::NotYet && activeCalls_ < kMaxActiveCalls) {
          d = Descent::Inside;
          ++activeCalls_;
          ++stats_.enteredCalls;
          call->callee->treeDepth = 0;
          return call->callee;  // its frame is entered next; the call's successors wait
        }
        if (d == Descent::Done) PushExitDefs(call);
        else ++stats_.callsNotEntered;
      }
      FillSuccessorPhis(b);
      return nullptr;
    };
    auto enterWithCalls = [&](Block* b) {
      CallBlock* site = nullptr;
      while (SubrEntryBlock* callee = enter(b, site)) {
        site = static_cast<CallBlock*>(b);
        b = callee;
      }
    };
    enterWithCalls(cfg_->entry);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.child < f.childEnd) {
        Block* next = children[f.child++];
        if (next) {
          next->treeDepth = f.block->treeDepth + 1;
          enterWithCalls(next);
        }
        continue;
      }
      PopTo(f.mark);
      if (vn_) vn_->LeaveScope();
      children.resize(f.first);
      CallBlock* site = f.site;
      stack.pop_back();
      if (site) {
        // The body is done: the call's successors see its results.
        descent_[site->callee] = Descent::Done;
        --activeCalls_;
        PushExitDefs(site);
        FillSuccessorPhis(site);
      }
    }
  }

  CFG* cfg_;
  Compiler* c_;
  ValueNumbering* vn_;
  const bool simplify_;  // option 7
  SsaStats stats_;
  int32_t maxBlockId_ = 0;
  RegisterIndex index_;
  std::vector<RegState> regs_;
  std::vector<int32_t> written_;
  std::vector<uint8_t> namedChannels_;  // per register, see `ChannelsNamed`
  // A partial write's read of the channels it keeps counts in full only
  // when some source anywhere names one of them. A kept channel goes only
  // where the register's channels go: into the same channel of later
  // partial writes and phis of the register, and finally to sources naming
  // it. If no source names a kept channel, what the previous value holds
  // there is never seen, so the value linked for it need not be the one
  // reaching around the enclosing loops: the read counts only up to the
  // header of the write's innermost loop (the write still reads a value of
  // that loop, which later passes place and hoist it by), not beyond (no
  // phis at the outer headers, whose number grew with the nesting squared).
  // Only for the temporary kinds, whose every read names the register
  // itself: the reader refuses loop-relative temporaries and reads
  // address-relative ones as the named register, and indexed arrays live
  // in their own kind and are always merged. Other kinds (inputs an index
  // set can reach among them), bodies (one renaming serves every call site)
  // and predicated writes (their previous value is an explicit source, read
  // whole) count it in full.
  struct KeptRead {
    uint32_t reg;
    Block* block;
    uint8_t kept;
  };
  std::vector<KeptRead> keptReads_;
  std::vector<std::vector<IRInst*>> phisOf_;
  std::vector<Pushed> defs_;
  std::vector<int32_t> rpo_;
  std::vector<int32_t> floor_;  // per block id, see `ComputeFlowFloors`
  bool floorsMade_ = false;
  std::vector<int32_t> domIn_, domOut_;  // dominator-tree intervals, per block id
  std::vector<std::pair<Block*, Block*>> backEdges_;  // (latch, header)
  std::vector<Block*> inner_;  // per block id, see `ComputeInnermostHeaders`
  bool innerMade_ = false;
  std::vector<std::pair<int32_t, int32_t>> reach_;  // per block id: stamp, widest bound walked
  std::vector<std::pair<Block*, Block*>> bounded_;  // bounded walks: block, bound header
  static constexpr int64_t kDenseRecordIds = int64_t{1} << 22;
  std::vector<std::pair<IRInst*, CurrentValue*>> recordsById_;
  std::unordered_map<IRInst*, CurrentValue*> records_;
  // Subroutine bodies entered from calls.
  std::vector<int32_t> ctx_;
  std::vector<SubrEntryBlock*> subs_;
  std::vector<Block*> subIdom_;
  std::vector<std::vector<Block*>> subChildren_;
  std::vector<std::vector<Block*>> subFrontier_;
  std::vector<int32_t> subIndex_;
  std::vector<Body> bodies_;
  std::unordered_map<Block*, std::vector<IRInst*>> entryPhis_;
  std::unordered_map<Block*, std::vector<std::pair<uint32_t, Def>>> exitDefs_;
  std::unordered_map<Block*, Descent> descent_;
  size_t activeCalls_ = 0;
  // Counting uses in the walk instead of a recount afterwards.
  bool countInWalk_ = false;
  bool linkedBefore_ = false;
  size_t walkedBlocks_ = 0;
  // Export packing, when the chip asks for it.
  std::unique_ptr<ExportPacking> exports_;
};

}  // namespace

SsaStats BuildSsa(CFG* cfg) {
  if (!cfg || !cfg->compiler) return {};
  return SsaBuilder(cfg).Run();
}

}  // namespace orv::sc
