// Allocation liveness: per-block live-in, live-out and definition sets over
// node x 4 + channel, solved backwards to a fixed point, with subroutine
// exits taking their return points' sets in a second sweep.
#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/liveness_bits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {

// ---- LiveSet ----

std::size_t LiveSet::Lower(uint32_t index) const {
  // Sets grow mostly at their end (values are numbered in program order).
  if (words_.empty() || words_.back().index < index) return words_.size();
  return static_cast<std::size_t>(
      std::lower_bound(words_.begin(), words_.end(), index, [](const LiveWord& w, uint32_t i) { return w.index < i; }) -
      words_.begin());
}

bool LiveSet::Test(int32_t node, uint32_t c) const {
  if (node < 0) return false;
  const std::size_t bit = LiveBit(node, c);
  const auto index = static_cast<uint32_t>(bit / 64);
  const std::size_t at = Lower(index);
  return at < words_.size() && words_[at].index == index && ((words_[at].bits >> (bit % 64)) & 1u);
}

void LiveSet::Set(int32_t node, uint32_t c) {
  if (node < 0) return;
  const std::size_t bit = LiveBit(node, c);
  const auto index = static_cast<uint32_t>(bit / 64);
  const uint64_t mask = uint64_t{1} << (bit % 64);
  const std::size_t at = Lower(index);
  if (at < words_.size() && words_[at].index == index)
    words_[at].bits |= mask;
  else
    words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(at), LiveWord{index, mask});
}

void LiveSet::Reset(int32_t node, uint32_t c) {
  if (node < 0) return;
  const std::size_t bit = LiveBit(node, c);
  const auto index = static_cast<uint32_t>(bit / 64);
  const std::size_t at = Lower(index);
  if (at >= words_.size() || words_[at].index != index) return;
  words_[at].bits &= ~(uint64_t{1} << (bit % 64));
  if (!words_[at].bits) words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(at));
}

void LiveSet::AppendWord(uint32_t index, uint64_t bits) {
  if (!bits) return;
  const std::size_t at = Lower(index);
  if (at < words_.size() && words_[at].index == index)
    words_[at].bits |= bits;
  else
    words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(at), LiveWord{index, bits});
}

void LiveSet::OrWith(const LiveSet& other) {
  if (other.words_.empty()) return;
  if (words_.empty()) {
    words_ = other.words_;
    return;
  }
  if (other.words_.size() <= 2) {  // a change handed on: no rebuild
    for (const LiveWord& w : other.words_) AppendWord(w.index, w.bits);
    return;
  }
  std::vector<LiveWord> merged;
  merged.reserve(words_.size() + other.words_.size());
  auto a = words_.begin();
  auto b = other.words_.begin();
  while (a != words_.end() || b != other.words_.end()) {
    if (b == other.words_.end() || (a != words_.end() && a->index < b->index)) {
      merged.push_back(*a++);
    } else if (a == words_.end() || b->index < a->index) {
      merged.push_back(*b++);
    } else {
      merged.push_back(LiveWord{a->index, a->bits | b->bits});
      ++a, ++b;
    }
  }
  words_.swap(merged);
}

bool LiveSet::OrAndNot(const LiveSet& from, const LiveSet& kill, LiveSet* added) {
  // Bits into words already held go in at once; new words are merged in
  // from the back afterwards, moving each run of held words once.
  thread_local std::vector<LiveWord> newWords;  // reused: most calls hand on a word or two
  newWords.clear();
  bool grew = false;
  auto k = kill.words_.begin();
  std::size_t in = 0;
  auto byIndex = [](const LiveWord& w, uint32_t i) { return w.index < i; };
  for (const LiveWord& w : from.words_) {
    k = std::lower_bound(k, kill.words_.end(), w.index, byIndex);
    in = static_cast<std::size_t>(
        std::lower_bound(words_.begin() + static_cast<std::ptrdiff_t>(in), words_.end(), w.index, byIndex) -
        words_.begin());
    uint64_t bits = w.bits;
    if (k != kill.words_.end() && k->index == w.index) bits &= ~k->bits;
    const bool held = in < words_.size() && words_[in].index == w.index;
    if (held) bits &= ~words_[in].bits;
    if (!bits) continue;
    grew = true;
    if (added) added->AppendWord(w.index, bits);
    if (held)
      words_[in].bits |= bits;
    else
      newWords.push_back(LiveWord{w.index, bits});
  }
  if (!grew) return false;
  if (!newWords.empty()) {
    auto a = static_cast<std::ptrdiff_t>(words_.size());
    auto b = static_cast<std::ptrdiff_t>(newWords.size());
    words_.resize(words_.size() + newWords.size());
    const auto begin = words_.begin();
    for (; b > 0; --b) {
      const LiveWord& w = newWords[static_cast<std::size_t>(b - 1)];
      const std::ptrdiff_t at = std::lower_bound(begin, begin + a, w.index, byIndex) - begin;
      std::move_backward(begin + at, begin + a, begin + a + b);  // whole runs at once
      words_[static_cast<std::size_t>(at + b - 1)] = w;
      a = at;
    }
  }
  return true;
}

namespace {

// One block's set while the block is walked: word-indexed, so reads and
// writes cost the same however many nodes there are; only the words it
// touched are cleared or handed on.
class BlockScratch {
 public:
  explicit BlockScratch(int32_t nodes) : bits_((static_cast<std::size_t>(nodes) * 4 + 63) / 64, 0) {}
  void Load(const LiveSet& set) {
    for (const LiveWord& w : set.Words()) Or(w.index, w.bits);
  }
  bool Test(int32_t node, uint32_t c) const {
    const std::size_t bit = LiveBit(node, c);
    return bit / 64 < bits_.size() && ((bits_[bit / 64] >> (bit % 64)) & 1u);
  }
  void Set(int32_t node, uint32_t c) {
    const std::size_t bit = LiveBit(node, c);
    if (bit / 64 < bits_.size()) Or(static_cast<uint32_t>(bit / 64), uint64_t{1} << (bit % 64));
  }
  // Replaces `set` by the scratch's words and clears the scratch.
  void MoveTo(LiveSet& set) {
    std::sort(touched_.begin(), touched_.end());
    set.Clear();
    for (uint32_t index : touched_) {
      set.AppendWord(index, bits_[index]);
      bits_[index] = 0;
    }
    touched_.clear();
  }

 private:
  void Or(uint32_t index, uint64_t bits) {
    if (!bits_[index]) touched_.push_back(index);
    bits_[index] |= bits;
  }
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> touched_;
};

bool SkippedMember(const IRInst* m, bool kivo) {
  if (!m->TestFlag(0) || m->Opcode() == IrOp::IrPhi) return true;
  if (m->info && (m->info->FlagByte(17) & 0x18)) return true;
  return kivo && m->TestFlag(16);
}

// Function entries in list order, for blocks that have none yet.
void EnsureFunctionEntries(CFG* cfg) {
  Block* function = nullptr;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b->IsEntry() || b->IsSubrEntry()) function = b;
    if (!b->subroutineEntry) b->subroutineEntry = function;
  }
}

std::vector<IRInst*> ListOf(const ArenaVector* v) {
  std::vector<IRInst*> out;
  for (uint32_t i = 0; v && i < v->size; ++i) {
    Slot slot;
    if (ArenaVectorTryGet(v, i, &slot) && slot) out.push_back(reinterpret_cast<IRInst*>(slot));
  }
  return out;
}

bool InBlock(const IRInst* inst, const Block* b) { return inst && inst->block == b; }

}  // namespace

// The if header whose branches hold b: first predecessors upwards, over
// whole ifs and loops; null when none (or the walk does not end).
IfHeader* EnclosingIfHeader(Block* b, CFG* cfg) {
  int32_t budget = cfg->OrderCount() + 2;
  Block* at = b ? b->Predecessor(0) : nullptr;
  while (at && budget-- > 0) {
    if (at->IsIfHeader()) return static_cast<IfHeader*>(at);
    if (at->IsIfFooter()) {
      IfHeader* h = static_cast<IfFooter*>(at)->header;
      at = h ? h->Predecessor(0) : nullptr;
    } else if (at->IsPostLoopFooter()) {
      LoopHeader* h = static_cast<PostLoopFooter*>(at)->header;
      at = h ? h->FirstSimpleOrEntryPredecessor() : nullptr;
    } else if (at->IsLoopHeader()) {
      at = at->FirstSimpleOrEntryPredecessor();
    } else {
      at = at->Predecessor(0);
    }
  }
  return nullptr;
}

// Drops dead or resultless entries; a second-list entry's previous value
// from the block joins the second list. When anything was dropped, the
// values that gradient instructions after the block read, up to the end of
// the enclosing if, are listed again: from the block in the second list,
// from blocks dominating it in the first.
void RefreshAnyBlockLists(AnyBlock* a, CFG* cfg, Compiler* compiler) {
  bool removed = false;
  for (ArenaVector* list : {a->firstList, a->secondList})
    for (uint32_t i = list ? list->size : 0; i-- > 0;) {
      Slot slot;
      if (!ArenaVectorTryGet(list, i, &slot)) continue;
      auto* inst = reinterpret_cast<IRInst*>(slot);
      if (!inst || !inst->TestFlag(0) || !HasPlainRegisterResult(inst)) {
        ArenaVectorRemoveAt(list, i);
        removed = true;
      }
    }
  for (IRInst* inst : ListOf(a->secondList))
    if (inst->TestFlag(8))
      if (IRInst* p = ChainedPredecessor(inst); InBlock(p, a)) a->MoveToSecondList(p);
  if (!removed) return;
  IfHeader* header = EnclosingIfHeader(a, cfg);
  Block* end = header ? header->footer : nullptr;
  int32_t budget = cfg->OrderCount() + 2;
  for (Block* b = a->Successor(0); b && b != end && !b->IsBreak() && !b->IsContinue() && budget-- > 0;) {
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(0) || !UsesQuadGradients(inst, compiler ? compiler->chip : nullptr)) continue;
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i));
        if (!s || !HasPlainRegisterResult(s)) continue;
        if (InBlock(s, a))
          a->MoveToSecondList(s);
        else if (s->block && s->block->Dominates(a))
          a->MoveToFirstList(s);
      }
    }
    if (b->IsIfHeader() && static_cast<IfHeader*>(b)->footer)
      b = static_cast<IfHeader*>(b)->footer;
    else if (b->IsLoopHeader() && static_cast<LoopHeader*>(b)->postFooter)
      b = static_cast<LoopHeader*>(b)->postFooter;
    else
      b = b->Successor(0);
  }
}

namespace {

// Node numbering of a liveness run: through the graph's representatives,
// or the plain result numbers.
struct NodeMap {
  Interference* graph;
  bool coalesced;
  bool plain;
  int32_t count;
  int32_t operator()(const IRInst* inst) const {
    return plain ? inst->ops[0].number : graph->Find(inst->ops[0].number, coalesced);
  }
};

// The values of a mirror block's any block are live into it; those of the
// second list are written inside the enclosing if.
void MergeAnyBlockSets(MirrorBlock* m, Interference* g, CFG* cfg, const NodeMap& node, Compiler* compiler) {
  AnyBlock* a = m->mirrored;
  if (!a) return;
  RefreshAnyBlockLists(a, cfg, compiler);
  BlockLiveSets& s = g->LiveSets(m);
  BlockLiveSets* header = nullptr;
  if (IfHeader* h = EnclosingIfHeader(m, cfg)) header = g->FindLiveSets(h);
  auto add = [&](const std::vector<IRInst*>& list, bool second) {
    for (IRInst* inst : list) {
      if (!inst->TestFlag(0) || !HasPlainRegisterResult(inst)) continue;
      const int32_t n = node(inst);
      if (n < 0 || n >= node.count) continue;
      for (uint32_t c = 0; c < 4; ++c) {
        if (inst->GetWriteMaskByte(c) == 1) continue;
        s.liveIn.Set(n, c);
        if (second && header) header->defs.Set(n, c);
      }
    }
  };
  add(ListOf(a->firstList), false);
  add(ListOf(a->secondList), true);
}

void ComputeLiveSets(Interference* g, CFG* cfg, const NodeMap& node, Compiler* compiler, bool kivo) {
  cfg->flags[0] |= kCfgLivenessBuilt;
  EnsureFunctionEntries(cfg);
  auto valid = [&](int32_t n) { return n >= 0 && n < node.count; };
  Block** dfs = cfg->DfsOrder();
  const int32_t count = cfg->OrderCount();
  for (int32_t k = 1; k <= count; ++k) {
    BlockLiveSets& s = g->LiveSets(dfs[k]);
    s.liveIn.Clear();
    s.liveOut.Clear();
    s.defs.Clear();
  }
  HwLimits* chip = compiler->chip;
  std::vector<IRInst*> group;
  BlockScratch liveIn(node.count), defs(node.count);
  for (int32_t k = 1; k <= count; ++k) {
    Block* b = dfs[k];
    BlockLiveSets& s = g->LiveSets(b);
    // A mirror block walked earlier may have written into this block's defs.
    defs.Load(s.defs);
    liveIn.Load(s.liveIn);
    auto use = [&](int32_t n, uint32_t c) {
      if (valid(n) && !defs.Test(n, c)) liveIn.Set(n, c);
    };
    for (IRInst* inst = b->FirstInst(); inst;) {
      group.clear();
      for (; inst; inst = b->NextInst(inst)) {
        group.push_back(inst);
        if (!inst->TestFlag(2)) {
          inst = b->NextInst(inst);
          break;
        }
      }
      if (group.front()->Opcode() == IrOp::IrPhi) continue;
      for (IRInst* m : group) {
        if (SkippedMember(m, kivo)) continue;
        const int32_t last = m->sourceCount - (m->TestFlag(8) ? 1 : 0);
        for (int32_t i = 1; i <= last; ++i) {
          IRInst* def = m->GetSourceInst(static_cast<uint32_t>(i));
          if (!def || !HasPlainRegisterResult(def)) continue;
          const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(i)));
          if (kivo) {
            for (uint32_t c = 0; c < 4; ++c) {
              if (!ChannelNamed(read, c)) continue;
              uint32_t c2 = 0;
              IRInst* w = FindChannelDef(def, c, &c2);
              if (w && HasPlainRegisterResult(w) && std::find(group.begin(), group.end(), w) == group.end())
                use(node(w), c2);
            }
          } else if (!chip->IsDefinedInSameGroup(i, m)) {
            for (uint32_t c = 0; c < 4; ++c)
              if (ChannelNamed(read, c)) use(node(def), c);
          }
        }
        if (!kivo && m->TestFlag(8)) {
          IRInst* p = ChainedPredecessor(m);
          if (p && HasPlainRegisterResult(p) && !chip->IsDefinedInSameGroup(m->sourceCount, m))
            for (uint32_t c = 0; c < 4; ++c)
              if (m->GetWriteMaskByte(c) == 1 && ChannelHasDefinition(p, c)) use(node(p), c);
        }
      }
      for (IRInst* m : group) {
        if (SkippedMember(m, kivo) || !HasPlainRegisterResult(m)) continue;
        const int32_t n = node(m);
        if (!valid(n)) continue;
        IRInst* p = (!kivo && m->TestFlag(8)) ? ChainedPredecessor(m) : nullptr;
        if (p && !HasPlainRegisterResult(p)) p = nullptr;
        for (uint32_t c = 0; c < 4; ++c)
          if (m->GetWriteMaskByte(c) != 1 || (p && ChannelHasDefinition(p, c))) defs.Set(n, c);
      }
    }
    liveIn.MoveTo(s.liveIn);
    defs.MoveTo(s.defs);
    if (b->IsMirror()) MergeAnyBlockSets(static_cast<MirrorBlock*>(b), g, cfg, node, compiler);
    if (b->subroutineEntry && b->subroutineEntry != b && b->subroutineEntry->IsSubrEntry())
      if (BlockLiveSets* e = g->FindLiveSets(b->subroutineEntry)) e->defs.OrWith(s.defs);
  }
  // Fixed point in reverse DFS order. A pass skips a block none of whose
  // successors' live-in sets changed since its last visit, and a block
  // visited again takes only the bits its successors gained since then
  // (`incoming`): the least fixed point is the same, and its live-out set is
  // made once the sweep settles. A value live through n nested loops still
  // takes n passes to reach the innermost, but each pass costs what changed,
  // not every set it crosses. Calls and subroutine ends read other blocks'
  // sets and are always visited whole.
  Block** rdfs = cfg->ReverseDfsOrder();
  int32_t maxId = -1;
  for (int32_t k = 1; k <= count; ++k)
    if (rdfs[k]) maxId = std::max(maxId, rdfs[k]->id);
  std::vector<int32_t> position(static_cast<std::size_t>(maxId + 1), 0);  // by block id; 0: not in the order
  for (int32_t k = 1; k <= count; ++k)
    if (rdfs[k] && rdfs[k]->id >= 0) position[static_cast<std::size_t>(rdfs[k]->id)] = k;
  auto positionOf = [&](const Block* b) {
    return b && b->id >= 0 && b->id <= maxId && rdfs[position[static_cast<std::size_t>(b->id)]] == b
               ? position[static_cast<std::size_t>(b->id)]
               : 0;
  };
  std::vector<std::vector<int32_t>> readers(static_cast<std::size_t>(count) + 1);
  std::vector<char> always(static_cast<std::size_t>(count) + 1, 0);
  for (int32_t k = 1; k <= count; ++k) {
    Block* b = rdfs[k];
    if (!b) continue;
    always[k] = b->IsCall() || b->IsSubrExit() || b->IsSubrEntry();
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) {
      Block* t = b->Successor(i);
      if (const int32_t at = positionOf(t))
        readers[static_cast<std::size_t>(at)].push_back(k);
      else if (t)
        always[k] = 1;  // a successor not found by its id is read every pass
    }
  }
  // liveOut from the successors (the return points for a subroutine end in
  // sweep 2, the callee too for a call), then liveIn |= liveOut & ~defs; the
  // bits liveIn gained go to `added`.
  bool callSeen = false;
  LiveSet added;
  auto visitWhole = [&](Block* b, int32_t sweep) {
    BlockLiveSets& s = g->LiveSets(b);
    s.liveOut.Clear();
    if (!b->IsSubrExit()) {
      for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
        if (BlockLiveSets* t = b->Successor(i) ? g->FindLiveSets(b->Successor(i)) : nullptr) s.liveOut.OrWith(t->liveIn);
    } else if (sweep == 2 && b->subroutineEntry && b->subroutineEntry->IsSubrEntry()) {
      auto* entry = static_cast<SubrEntryBlock*>(b->subroutineEntry);
      for (uint32_t i = 0; entry->callSites && i < entry->callSites->size; ++i) {
        Slot slot;
        if (!ArenaVectorTryGet(entry->callSites, i, &slot)) continue;
        auto* call = reinterpret_cast<Block*>(slot);
        Block* ret = call ? call->Successor(0) : nullptr;
        if (BlockLiveSets* t = ret ? g->FindLiveSets(ret) : nullptr) s.liveOut.OrWith(t->liveIn);
      }
    }
    if (b->IsSubrEntry() && sweep == 2) return false;
    if (b->IsCall()) {
      callSeen = true;
      Block* callee = static_cast<CallBlock*>(b)->callee;
      if (BlockLiveSets* e = callee ? g->FindLiveSets(callee) : nullptr) {
        s.defs.OrWith(e->defs);
        s.liveOut.OrWith(e->liveIn);
      }
    }
    return s.liveIn.OrAndNot(s.liveOut, s.defs, &added);
  };
  std::vector<char> pending;
  std::vector<LiveSet> incoming(static_cast<std::size_t>(count) + 1);
  for (int32_t sweep = 1; sweep <= 2; ++sweep) {
    pending.assign(static_cast<std::size_t>(count) + 1, 1);
    for (LiveSet& set : incoming) set.Clear();
    for (bool changed = true, first = true; changed; first = false) {
      changed = false;
      for (int32_t k = 1; k <= count; ++k) {
        Block* b = rdfs[k];
        if (!b || b->IsExit()) continue;
        if (!pending[k] && !always[k]) continue;
        pending[k] = 0;
        added.Clear();
        LiveSet& gained = incoming[static_cast<std::size_t>(k)];
        bool grew;
        if (first || always[k]) {
          grew = visitWhole(b, sweep);
        } else {
          BlockLiveSets& s = g->LiveSets(b);
          grew = s.liveIn.OrAndNot(gained, s.defs, &added);
        }
        gained.Clear();
        if (!grew) continue;
        changed = true;
        for (int32_t r : readers[static_cast<std::size_t>(k)]) {
          incoming[static_cast<std::size_t>(r)].OrWith(added);
          pending[static_cast<std::size_t>(r)] = 1;
        }
      }
    }
    // The blocks visited by their changes take their settled successors'
    // sets; those always visited made theirs in the last pass.
    for (int32_t k = 1; k <= count; ++k) {
      Block* b = rdfs[k];
      if (!b || b->IsExit() || always[k]) continue;
      BlockLiveSets& s = g->LiveSets(b);
      s.liveOut.Clear();
      for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
        if (BlockLiveSets* t = b->Successor(i) ? g->FindLiveSets(b->Successor(i)) : nullptr) s.liveOut.OrWith(t->liveIn);
    }
    if (!callSeen) break;
  }
}

}  // namespace

bool LiveSetHasChannel(const LiveSet& set, int32_t node, uint32_t channel) {
  return node >= 0 && set.Test(node, channel);
}

void ComputeLiveSetsBase(Interference* g, CFG* cfg, bool coalesced, Compiler* compiler) {
  ComputeLiveSets(g, cfg, NodeMap{g, coalesced, false, g->NodeCount()}, compiler, false);
}

void ComputeLiveSetsKivo(Interference* g, CFG* cfg, bool coalesced, Compiler* compiler) {
  ComputeLiveSets(g, cfg, NodeMap{g, coalesced, false, g->NodeCount()}, compiler, true);
}

void RebuildLivenessKivo(CFG* cfg, Compiler* compiler, int32_t bitCount) {
  Interference* g = cfg->regs.graph;
  if (!g || bitCount < 0) return;
  ComputeLiveSets(g, cfg, NodeMap{g, false, true, bitCount / 4}, compiler, true);
}

}  // namespace orv::sc
