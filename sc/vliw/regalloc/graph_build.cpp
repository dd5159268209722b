// Interference edges of the current program: every block is walked backwards
// from its live-out set, group by group (a group's reads happen before its
// writes).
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
namespace {

// Live elements node x 4 + channel with O(1) add, remove and walk.
class LiveElements {
 public:
  // index_ maps an element to its position in dense_, or to -1 when it is not live. perNode_
  // counts the live channels of each node, so AnyOf answers without testing four elements.
  explicit LiveElements(int32_t nodes) : index_(static_cast<std::size_t>(nodes) * 4, -1), perNode_(static_cast<std::size_t>(nodes), 0) {}
  void Add(int32_t n, uint32_t c) {
    const std::size_t e = LiveBit(n, c);
    // A duplicate add must stop here: a second entry in dense_ would survive a later Remove, and
    // perNode_ would count the channel twice.
    if (e >= index_.size() || index_[e] >= 0) return;
    index_[e] = static_cast<int32_t>(dense_.size());
    dense_.push_back(static_cast<int32_t>(e));
    ++perNode_[static_cast<std::size_t>(n)];
  }
  void Remove(int32_t n, uint32_t c) {
    const std::size_t e = LiveBit(n, c);
    if (e >= index_.size() || index_[e] < 0) return;
    const int32_t i = index_[e];
    // The last element fills the hole, so the walk order changes. With dense_ {5, 9, 14}, removing
    // 5 leaves {14, 9} and index_[14] becomes 0. index_[e] is reset only after the move, because e
    // may itself be the last element and the move would then have written its position back.
    const int32_t moved = dense_.back();
    dense_[static_cast<std::size_t>(i)] = moved;
    index_[static_cast<std::size_t>(moved)] = i;
    dense_.pop_back();
    index_[e] = -1;
    --perNode_[static_cast<std::size_t>(n)];
  }
  bool Has(int32_t n, uint32_t c) const {
    const std::size_t e = LiveBit(n, c);
    return e < index_.size() && index_[e] >= 0;
  }
  bool AnyOf(int32_t n) const { return n >= 0 && static_cast<std::size_t>(n) < perNode_.size() && perNode_[static_cast<std::size_t>(n)] > 0; }
  void Clear() {
    // Only the live entries are reset, so clearing between blocks costs as much as the set holds,
    // not as much as the graph has nodes.
    for (int32_t e : dense_) {
      index_[static_cast<std::size_t>(e)] = -1;
      perNode_[static_cast<std::size_t>(e / 4)] = 0;
    }
    dense_.clear();
  }
  // The list changes under Add and Remove, so a caller must not do either while it walks the
  // elements.
  const std::vector<int32_t>& Elements() const { return dense_; }

 private:
  std::vector<int32_t> index_;
  std::vector<int32_t> dense_;
  std::vector<int32_t> perNode_;
};

bool OpByte(const IRInst* inst, uint32_t byte, uint8_t bits) { return inst->info && (inst->info->FlagByte(byte) & bits); }

}  // namespace

// Expects result numbers that are already node ids, as RenumberNodes leaves them. Each group is
// handled in four steps whose order matters: edges of the definitions, edges of the dead
// definitions, kills, uses. The live set therefore means "after the group" for the edges and
// "before the group" once the uses are in.
void BuildInterferenceGraphBase(Interference* g, CFG* cfg, bool coalesced, Compiler* compiler) {
  HwLimits* chip = compiler->chip;
  const int32_t n = g->NodeCount();
  // Merged nodes are looked up through their representative, so edges and live channels of all the
  // copies folded together gather on one node.
  auto F = [&](int32_t x) { return g->Find(x, coalesced); };
  auto nodeOf = [&](const IRInst* inst) { return F(inst->ops[0].number); };
  auto valid = [&](int32_t x) { return x >= 0 && x < n; };
  // The nodes below FirstFree() all interfere with each other, whatever the program does: with
  // three of them the edges are 0-1, 0-2 and 1-2.
  for (int32_t a = 0; a < g->FirstFree(); ++a)
    for (int32_t b = a + 1; b < g->FirstFree(); ++b) g->AddEdge(a, b);
  cfg->regs.buildStatistics[0] = 0;
  LiveElements live(n);
  std::vector<int32_t> dead;
  std::vector<uint8_t> onStack(static_cast<std::size_t>(n), 0);
  std::vector<IRInst*> group;
  // One edge per node pair and definition: the live channels of a node share it.
  std::vector<uint32_t> edgeStamp(static_cast<std::size_t>(n), 0);
  // Raising the stamp empties edgeStamp without touching it. It is raised before each use, since
  // the entries start at 0 and a stamp of 0 would make every node look already handled.
  uint32_t stamp = 0;
  Block** dfs = cfg->DfsOrder();
  // The order array is read from 1 up to and including OrderCount().
  for (int32_t k = 1; k <= cfg->OrderCount(); ++k) {
    Block* b = dfs[k];
    live.Clear();
    if (BlockLiveSets* s = g->FindLiveSets(b))
      s->liveOut.ForEach([&](int32_t e) {
        // Two live-out nodes with the same representative fall onto the same elements here, and
        // Add drops the duplicates.
        const int32_t node = F(e / 4);
        if (valid(node)) live.Add(node, static_cast<uint32_t>(e % 4));
      });
    // Groups from the last to the first.
    std::vector<IRInst*> insts;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) insts.push_back(inst);
    for (std::size_t end = insts.size(); end > 0;) {
      // Flag 2 says that the group goes on after the instruction. With five instructions and the
      // flag clear on 1 and 4 only, the groups come out as [2, 5) and then [0, 2).
      std::size_t start = end - 1;
      while (start > 0 && insts[start - 1]->TestFlag(2)) --start;
      group.assign(insts.begin() + static_cast<std::ptrdiff_t>(start), insts.begin() + static_cast<std::ptrdiff_t>(end));
      // The members are already copied into group, so end can move to the next group before they
      // are processed.
      end = start;
      // Definitions.
      for (IRInst* m : group) {
        if (!m->TestFlag(0) || m->Opcode() == IrOp::IrPhi || !HasPlainRegisterResult(m)) continue;
        const int32_t B = nodeOf(m);
        if (!valid(B)) continue;
        // -1 matches no live node, so without a qualifying copy nothing is exempt.
        int32_t exempt = -1;
        // A copy need not interfere with its source when it leaves every
        // channel where it is; a swizzling copy must.
        if (IsCoalescableCopy(m) && CopiesChannelsInPlace(m))
          if (IRInst* s = m->GetSourceInst(1); s && HasPlainRegisterResult(s)) exempt = nodeOf(s);
        if (live.AnyOf(B)) {
          // A chained instruction takes the channels it does not write from its predecessor, so
          // its result occupies more than its own write mask shows.
          IRInst* p = m->TestFlag(8) ? ChainedPredecessor(m) : nullptr;
          if (p && !HasPlainRegisterResult(p)) p = nullptr;
          const int32_t pn = p ? nodeOf(p) : -1;
          ++stamp;
          for (int32_t e : live.Elements()) {
            const int32_t c = e / 4;
            const auto ch = static_cast<uint32_t>(e % 4);
            if (c == exempt || edgeStamp[static_cast<std::size_t>(c)] == stamp) continue;
            // A mask byte of 1 means that the channel is not written.
            const bool writes = m->GetWriteMaskByte(ch) != 1;
            // Without a predecessor only the written channels clash: a node live in x and y,
            // against a write of y, gets its edge at y, and x leaves it unstamped. With a
            // predecessor every live node clashes in any channel, except the predecessor's own
            // node in the channels that pass through unchanged.
            if (p ? (c != pn || writes) : writes) {
              edgeStamp[static_cast<std::size_t>(c)] = stamp;
              g->AddEdge(B, c);
            }
          }
          const bool lit = m->Opcode() == IrOp::IrLit;
          // These instructions must not share a node's register with their first source, even when
          // that source is not live after the group.
          if (lit || (OpByte(m, 16, 0x08) && m->sourceCount >= 1))
            if (IRInst* s = m->GetSourceInst(1); s && HasPlainRegisterResult(s)) g->AddEdge(B, nodeOf(s));
        } else if (!onStack[static_cast<std::size_t>(B)]) {
          // Several members may write the same dead node; onStack lets it onto the list once.
          onStack[static_cast<std::size_t>(B)] = 1;
          dead.push_back(B);
        }
      }
      // Dead definitions interfere with everything live, the group's other
      // results included: they are written in the same instruction word.
      while (!dead.empty()) {
        const int32_t D = dead.back();
        dead.pop_back();
        onStack[static_cast<std::size_t>(D)] = 0;
        ++stamp;
        // The channel is ignored here: a result nobody reads still gets an edge to a node that is
        // live in any channel.
        for (int32_t e : live.Elements())
          if (edgeStamp[static_cast<std::size_t>(e / 4)] != stamp) {
            edgeStamp[static_cast<std::size_t>(e / 4)] = stamp;
            g->AddEdge(D, e / 4);
          }
      }
      // Kills.
      for (IRInst* m : group) {
        if (!m->TestFlag(0) || m->Opcode() == IrOp::IrPhi || !HasPlainRegisterResult(m)) continue;
        const int32_t B = nodeOf(m);
        if (!valid(B)) continue;
        IRInst* p = m->TestFlag(8) ? ChainedPredecessor(m) : nullptr;
        // A channel passed through from the predecessor also ends here, because above this point
        // its value belongs to the predecessor's node. The uses below make that node live instead.
        // A channel that neither defines stays live in B.
        for (uint32_t c = 0; c < 4; ++c)
          if (m->GetWriteMaskByte(c) != 1 || (p && ChannelHasDefinition(p, c))) live.Remove(B, c);
      }
      // Uses.
      for (IRInst* m : group) {
        // 0x01010101 has all four bytes at 1: nothing is written, so the sources are not made
        // live.
        if (!m->TestFlag(0) || m->Opcode() == IrOp::IrPhi || m->GetWriteMask() == 0x01010101u ||
            OpByte(m, 17, 0x18))
          continue;
        // With flag 8 the last source is the chained predecessor. It is left out here because it
        // is read by the unwritten channels, not through a swizzle.
        const int32_t last = m->sourceCount - (m->TestFlag(8) ? 1 : 0);
        for (int32_t i = 1; i <= last; ++i) {
          IRInst* s = m->GetSourceInst(static_cast<uint32_t>(i));
          // A value produced inside the group does not exist before it, so it must not become live
          // above.
          if (!s || !HasPlainRegisterResult(s) || chip->IsDefinedInSameGroup(i, m)) continue;
          const int32_t sn = nodeOf(s);
          if (!valid(sn)) continue;
          const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(i)));
          for (uint32_t c = 0; c < 4; ++c)
            if (ChannelNamed(read, c)) live.Add(sn, c);
        }
        // If m writes x and y and the predecessor defines x and z, only z of the predecessor
        // becomes live: x is overwritten and y and w were never defined there.
        if (m->TestFlag(8)) {
          IRInst* p = ChainedPredecessor(m);
          if (p && HasPlainRegisterResult(p) && !chip->IsDefinedInSameGroup(m->sourceCount, m)) {
            const int32_t pn = nodeOf(p);
            if (valid(pn))
              for (uint32_t c = 0; c < 4; ++c)
                if (m->GetWriteMaskByte(c) == 1 && ChannelHasDefinition(p, c)) live.Add(pn, c);
          }
        }
      }
    }
  }
}

// Same backward walk, with other rules: copies get no exemption from their source, and reads are
// charged to the instruction that really wrote the channel. Besides adding edges it changes the
// program's marks, setting flags on phis and on moves, and counts groups in buildStatistics[0].
void BuildInterferenceGraphKivo(Interference* g, CFG* cfg, bool, Compiler*) {
  const int32_t n = g->NodeCount();
  auto F = [&](int32_t x) { return g->Find(x, false); };
  auto nodeOf = [&](const IRInst* inst) { return F(inst->ops[0].number); };
  auto valid = [&](int32_t x) { return x >= 0 && x < n; };
  for (int32_t a = 0; a < g->FirstFree(); ++a)
    for (int32_t b = a + 1; b < g->FirstFree(); ++b) g->AddEdge(a, b);
  int32_t& statistics = cfg->regs.buildStatistics[0];
  statistics = 0;
  LiveElements live(n);
  std::vector<int32_t> dead;
  std::vector<uint8_t> onStack(static_cast<std::size_t>(n), 0);
  std::vector<IRInst*> insts;
  Block** dfs = cfg->DfsOrder();
  for (int32_t k = 1; k <= cfg->OrderCount(); ++k) {
    Block* b = dfs[k];
    live.Clear();
    if (BlockLiveSets* s = g->FindLiveSets(b))
      s->liveOut.ForEach([&](int32_t e) {
        const int32_t node = g->Find(e / 4, true);
        if (valid(node)) live.Add(node, static_cast<uint32_t>(e % 4));
      });
    insts.clear();
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) insts.push_back(inst);
    for (std::size_t end = insts.size(); end > 0;) {
      std::size_t start = end - 1;
      while (start > 0 && insts[start - 1]->TestFlag(2)) --start;
      // The previous group: [prevStart, start).
      std::size_t prevStart = start;
      // For the first group of the block prevStart stays equal to start, which gives an empty
      // range that contains nothing.
      if (prevStart > 0) {
        --prevStart;
        while (prevStart > 0 && insts[prevStart - 1]->TestFlag(2)) --prevStart;
      }
      auto inGroup = [&](const IRInst* x, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
          if (insts[i] == x) return true;
        return false;
      };
      bool clauseStart = false, alu = false;
      // Collected over the whole group first, since the statistics and the test on moves below
      // both need the answer for all members.
      for (std::size_t i = start; i < end; ++i) {
        IRInst* m = insts[i];
        if (!m->TestFlag(0)) continue;
        clauseStart |= m->TestFlag(10);
        alu |= OpByte(m, 16, 0x80);
      }
      if ((alu && clauseStart) || (OpByte(insts[start], 16, 0x20) && insts[start]->TestFlag(10))) ++statistics;
      auto member = [&](IRInst* m) {
        return m->TestFlag(0) && m->Opcode() != IrOp::IrPhi && !m->TestFlag(16) && !OpByte(m, 17, 0x18);
      };
      for (std::size_t i = start; i < end; ++i) {
        IRInst* m = insts[i];
        // Phis are marked before the member filter, which rejects them.
        if (m->TestFlag(0) && m->Opcode() == IrOp::IrPhi && !b->IsIfFooter() && !b->IsPostLoopFooter())
          m->SetFlag(32 + 0);
        if (!member(m) || !HasPlainRegisterResult(m)) continue;
        const int32_t B = nodeOf(m);
        if (!valid(B)) continue;
        if (live.AnyOf(B)) {
          // Only written channels clash. No stamp is kept, so the same pair may be passed to
          // AddEdge up to four times.
          for (int32_t e : live.Elements())
            if (m->GetWriteMaskByte(static_cast<uint32_t>(e % 4)) != 1) g->AddEdge(B, e / 4);
          if (m->Opcode() == IrOp::IrLit)
            if (IRInst* s = m->GetSourceInst(1); s && HasPlainRegisterResult(s)) g->AddEdge(B, nodeOf(s));
        } else if (!onStack[static_cast<std::size_t>(B)]) {
          onStack[static_cast<std::size_t>(B)] = 1;
          dead.push_back(B);
        }
      }
      while (!dead.empty()) {
        const int32_t D = dead.back();
        dead.pop_back();
        onStack[static_cast<std::size_t>(D)] = 0;
        for (int32_t e : live.Elements()) g->AddEdge(D, e / 4);
      }
      for (std::size_t i = start; i < end; ++i) {
        IRInst* m = insts[i];
        if (!member(m) || !HasPlainRegisterResult(m)) continue;
        const int32_t B = nodeOf(m);
        if (!valid(B)) continue;
        // Unwritten channels stay live in B even for a chained instruction; the readers find their
        // true writer through FindChannelDef instead.
        for (uint32_t c = 0; c < 4; ++c)
          if (m->GetWriteMaskByte(c) != 1) live.Remove(B, c);
      }
      for (std::size_t i = start; i < end; ++i) {
        IRInst* m = insts[i];
        if (!member(m) || m->GetWriteMask() == 0x01010101u) continue;
        const int32_t last = m->sourceCount - (m->TestFlag(8) ? 1 : 0);
        for (int32_t src = 1; src <= last; ++src) {
          IRInst* s = m->GetSourceInst(static_cast<uint32_t>(src));
          if (!s || !HasPlainRegisterResult(s)) continue;
          const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(src)));
          for (uint32_t c = 0; c < 4; ++c) {
            if (!ChannelNamed(read, c)) continue;
            uint32_t c2 = 0;
            // The writer w may be an earlier instruction than s, and c2 is the channel in w.
            // Liveness goes to w's node, so a partial write in between is not taken for the source
            // of the value.
            IRInst* w = FindChannelDef(s, c, &c2);
            if (!w || !HasPlainRegisterResult(w) || inGroup(w, start, end)) continue;
            const int32_t wn = nodeOf(w);
            if (valid(wn)) live.Add(wn, c2);
            // A move feeding the next group directly is read as a previous
            // result, so it must stay.
            if (w->info && w->info->Has(OpProp::IsMove) && !clauseStart && inGroup(w, prevStart, start) &&
                w->GetWriteMaskByte(c2) == 0)
              w->SetFlag(28);
          }
        }
      }
      // end moves only now, because the loops above and the inGroup tests still use it as the
      // group's upper bound.
      end = start;
    }
    // The second list of a mirrored any block is written at the top of the
    // mirror block: its values interfere with everything live there.
    if (b->IsMirror())
      if (AnyBlock* a = static_cast<MirrorBlock*>(b)->mirrored)
        for (uint32_t i = 0; a->secondList && i < a->secondList->size; ++i) {
          Slot slot;
          if (!ArenaVectorTryGet(a->secondList, i, &slot)) continue;
          auto* v = reinterpret_cast<IRInst*>(slot);
          if (!v || !v->TestFlag(0) || !HasPlainRegisterResult(v)) continue;
          const int32_t vn = nodeOf(v);
          if (!valid(vn)) continue;
          // After the last group, live holds what is live at the top of the block. Each value gets
          // its edges before its own channels are removed, so of two listed values that are both
          // live in the written channels, the first gets the edge to the second while the second
          // is still in the set.
          for (int32_t e : live.Elements())
            if (v->GetWriteMaskByte(static_cast<uint32_t>(e % 4)) != 1) g->AddEdge(vn, e / 4);
          for (uint32_t c = 0; c < 4; ++c)
            if (v->GetWriteMaskByte(c) != 1) live.Remove(vn, c);
        }
  }
}

}  // namespace orv::sc
