// Copy coalescing (base body): repeated interference builds, merging copies
// and partial writes with the values they extend while the merged nodes do
// not interfere.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/liveness_bits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

// Readers of removed copies read the copies' sources instead, so that no live
// instruction keeps a link to an instruction that left its block.
void RelinkReaders(CFG* cfg, const std::unordered_map<IRInst*, IRInst*>& removed, Compiler* compiler) {
  // Follows chains of removed copies: if c2 copied c1, c1 copied v and both left, a reader of c2
  // ends at v. The bound of 64 steps keeps the walk finite.
  auto target = [&](IRInst* s) {
    for (int32_t guard = 0; guard < 64; ++guard) {
      auto it = removed.find(s);
      if (it == removed.end()) break;
      s = it->second;
    }
    return s;
  };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i));
        if (s && removed.count(s)) inst->SetSource(static_cast<uint32_t>(i), target(s), true, compiler);
      }
}

}  // namespace

// Gives inst a fresh copy of pred to extend, on a new node and in a group of its own before
// groupStart, so pred's register stays untouched. Flag 28 keeps the copy pass from merging it away
// again, and with flag 6 clear a later pass takes the merge path for inst and the copy instead of
// inserting another. Returns the copy.
IRInst* InsertChainCopy(Interference* g, IRInst* inst, IRInst* pred, IRInst* groupStart, Block* block, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  const int32_t node = g->NewNode();
  IrBuilder build(compiler);
  build.SetInsertBefore(groupStart);
  IRInst* copy = build.Create(IrOp::IrMovFloat, {pred});
  copy->ops[0].number = node;
  copy->ops[0].kind = pred->ops[0].kind;
  copy->ops[0].swizzle = 0;
  copy->SetOperandSwizzle(1, kIdentitySwizzle);
  copy->ClearFlag(6);
  copy->SetFlag(28);
  copy->ClearFlag(2);
  inst->SetPredicate(copy, true, compiler);
  ++cfg->regs.copiesMade;
  // Live-out sets hold only what is live, so they need no regrowth.
  if (BlockLiveSets* s = g->FindLiveSets(block)) s->liveOut.ForEach([&](int32_t e) { g->AddEdge(node, g->Find(e / 4, true)); });
  return copy;
}

// Each pass rebuilds the graph, then walks the blocks in the given order, trying an instruction's
// chained predecessor before its copy source. It stops after a pass that changes nothing or at
// maxCoalescePasses. One pass runs even when that limit is 0; it may merge chain operands but
// removes no copies.
void CoalesceCopiesBase(Interference* g, CFG* cfg, bool conservative, ArenaVector*, ArenaVector*,
                        Block* const* order, int32_t blockCount, Compiler* compiler) {
  RegisterTables& t = cfg->regs;
  HwLimits* chip = compiler->chip;
  const int32_t maxPasses = t.maxCoalescePasses;
  const int32_t maxMoves = t.maxCoalescedMoves;
  bool changed = false;
  bool lastChanged = false;
  for (int32_t pass = 0;; ++pass) {
    t.failedMerges = 0;
    // Lists and matrix left by an earlier build must go first; only the very first build starts
    // without them.
    if (t.coalescePasses > 0 || pass > 0) {
      g->ClearNeighbourLists();
      g->ClearMatrix();
    }
    chip->BuildInterferenceGraph(g, cfg, changed, compiler);
    // Entry 1 keeps the first build's figure and entry 2 the growth since: 40 after the first
    // build and 100 after a later one gives 60.
    if (pass == 0)
      t.buildStatistics[1] = t.buildStatistics[0];
    else
      t.buildStatistics[2] = t.buildStatistics[0] - t.buildStatistics[1];
    // Saved before the reset below, since F needs to know whether the previous pass merged nodes.
    const bool compress = changed;
    changed = false;
    auto F = [&](int32_t x) { return g->Find(x, compress); };
    std::unordered_map<IRInst*, IRInst*> removed;
    for (int32_t k = 0; k < blockCount; ++k) {
      Block* b = order[k];
      if (!b) continue;
      // Set while a removed copy's flag 10 waits for an instruction to carry it.
      bool pendingMark = false;
      IRInst* firstMember = nullptr;
      for (IRInst* m = b->FirstInst(); m;) {
        // The successor and the end-of-group state are read now, because m may be unlinked below.
        IRInst* next = b->NextInst(m);
        const bool endsGroup = !m->TestFlag(2);
        if (m->TestFlag(0) && m->Opcode() != IrOp::IrPhi) {
          if (!m->TestFlag(16) && !firstMember) {
            firstMember = m;
            if (pendingMark) {
              m->SetFlag(10);
              pendingMark = false;
            }
          }
          IRInst* p = m->TestFlag(8) ? ChainedPredecessor(m) : nullptr;
          if (p && p->TestFlag(0) && HasPlainRegisterResult(p) && HasPlainRegisterResult(m)) {
            const int32_t a = F(m->ops[0].number), bn = F(p->ops[0].number);
            if (a != bn) {
              if (m->TestFlag(6) && p->TestFlag(6)) {
                InsertChainCopy(g, m, p, GroupFirst(m), b, cfg);
              } else if (g->ClassOf(a) == g->ClassOf(bn) && (!conservative || g->CanShareDegree(a, bn)) &&
                         g->Union(a, bn)) {
                ++t.mergedChainOperands;
                changed = true;
              } else {
                ++t.failedMerges;
                // The kept channels must come from the register the instruction
                // writes: when the previous value cannot live there (it is
                // still needed later), a copy of it can.
                if (g->ClassOf(a) == g->ClassOf(bn) && !p->TestFlag(28) && g->Interferes(a, bn)) {
                  InsertChainCopy(g, m, p, GroupFirst(m), b, cfg);
                  changed = true;
                }
              }
            }
          }
          IRInst* s = m->GetSourceInst(1);
          if (IsCoalescableCopy(m) && !m->TestFlag(28) && s && HasPlainRegisterResult(s)) {
            const int32_t A = F(m->ops[0].number), B = F(s->ops[0].number);
            const bool sameClass = g->ClassOf(A) == g->ClassOf(B);
            if (maxPasses > 0 && t.coalescedMoves < maxMoves && sameClass && CopiesChannelsInPlace(m) &&
                !m->TestFlag(6) && (!conservative || g->CanShareDegree(A, B)) && g->Union(A, B)) {
              ++t.coalescedMoves;
              changed = true;
              // Flag 10 must outlive the copy: it moves to the group's first member, or waits for
              // the next one when the copy was itself first.
              if (m->TestFlag(10)) {
                if (firstMember && firstMember != m)
                  firstMember->SetFlag(10);
                else
                  pendingMark = true;
              }
              if (firstMember == m) firstMember = nullptr;
              // The group loses a member: the previous one now ends it if m did.
              if (endsGroup)
                if (IRInst* prev = m->previous != b->entryMarker ? static_cast<IRInst*>(m->previous) : nullptr;
                    prev && prev->block == b && prev->TestFlag(2))
                  prev->ClearFlag(2);
              removed[m] = s;
              m->RemoveWithUses(compiler);
            } else if (A >= t.physicalOffset && sameClass) {
              g->AddPreference(A, B);
            }
          }
        }
        if (endsGroup) firstMember = nullptr;
        m = next;
      }
      // No later instruction in this block could take the mark, so the successor blocks carry it.
      if (pendingMark)
        for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
          if (Block* succ = b->Successor(i)) succ->flags |= kBlockAssemblerFlag;
    }
    // Done after the whole walk, when the map is complete, so that chains resolve through copies
    // removed in any block.
    if (!removed.empty()) RelinkReaders(cfg, removed, compiler);
    ++t.coalescePasses;
    lastChanged = changed;
    if (!changed) break;
    for (int32_t v = 0; v < g->NodeCount(); ++v) g->Find(v, true);
    if (pass + 1 >= maxPasses) break;
  }
  t.phase = 5;
  // Reached with a change only when the pass limit ended the loop; the last merges and removals
  // came after that pass's build, so the graph is built once more.
  if (lastChanged) {
    g->ClearNeighbourLists();
    g->ClearMatrix();
    chip->BuildInterferenceGraph(g, cfg, false, compiler);
  }
}

}  // namespace orv::sc
