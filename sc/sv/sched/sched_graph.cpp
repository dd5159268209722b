// The dependence graph of one block: nodes, edges, the register tracker and
// the barrier renumbering of the typed modes.
#include <algorithm>

#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/sched/sched_kinds.h"

namespace orv::sc {

namespace {

// Turns one block into a dependence graph and checks orders against it. BuildGraph walks the
// instructions once: virtual operands are linked through their definer, physical registers through
// the tracker's last writer and the readers since then. In the typed modes a block with barriers
// is then renumbered. Edges go through AddEdge and RemoveEdge, which keep the key set, the
// successor list and the predecessor list in step. A node's serial is its fixed place in storage
// and indexes the side arrays; its index is a position that renumbering may change.
uint64_t EdgeKey(const SCSchedNode* from, const SCSchedNode* to, SCSchedEdgeKind kind) {
  // The kind fills the low 3 bits, so its value must stay below 8, and the target serial starts at
  // bit 3. From serial 1 to serial 2 with kind value 3 gives 2^35 + 16 + 3. Source serials must
  // stay below 2^29 or their top bits are shifted out.
  return (static_cast<uint64_t>(static_cast<uint32_t>(from->serial)) << 35) |
         (static_cast<uint64_t>(static_cast<uint32_t>(to->serial)) << 3) | static_cast<uint64_t>(kind);
}

// Rounds up to whole dwords: 5 bytes give 2, 0 bytes give 0, so callers that need at least one
// register clamp the result.
int32_t Dwords(uint32_t bytes) { return static_cast<int32_t>((bytes + 3) / 4); }

// Register k of a run from `first`: numbers near the int32 edge wrap rather
// than overflow (they name no register of the files anyway).
int32_t Wrapped(int32_t first, int32_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(first) + static_cast<uint32_t>(k));
}

}  // namespace

// Erases one match and returns at once, since the erase invalidates the iterator. AddEdge admits a
// pair and kind once, so one match is enough.
void SCSchedNode::RemoveSuccessorEdge(const SCSchedNode* node, SCSchedEdgeKind kind) {
  for (auto it = succs.begin(); it != succs.end(); ++it) {
    if (it->node == node && it->kind == kind) {
      succs.erase(it);
      return;
    }
  }
}

void SCSchedNode::RemovePredecessorEdge(const SCSchedNode* node, SCSchedEdgeKind kind) {
  for (auto it = preds.begin(); it != preds.end(); ++it) {
    if (it->node == node && it->kind == kind) {
      preds.erase(it);
      return;
    }
  }
}

bool SCSchedNode::WritesScalar() const {
  // A carry-out without a destination operand (index -1) shows up in no operand, so the loop below
  // would miss it.
  if ((inst->Row().attributes & kSCAttrVccCarry) && inst->CarryOutDstIndex() == -1) return true;
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (d && (d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::VirtualScalar ||
              d->kind == SCOperandKind::VirtualLaneMask))
      return true;
  }
  return false;
}

bool SCSchedNode::AllPredecessorsPlaced() const {
  for (const SCSchedEdge& e : preds) {
    if (!e.node->scheduled) return false;
  }
  return true;
}

// Virtual kinds are absent because BuildGraph links them through their definer instead of a
// last-writer entry.
bool SCSchedRegisterTracker::Tracked(SCOperandKind kind) {
  switch (kind) {
    case SCOperandKind::Vgpr:
    case SCOperandKind::Sgpr:
    case SCOperandKind::Exec:
    case SCOperandKind::Vcc:
    case SCOperandKind::Scc:
    case SCOperandKind::LiveMask:
      return true;
    default:
      return SCIsMemoryState(kind);
  }
}

SCSchedRegisterUse& SCSchedRegisterTracker::Use(SCOperandKind kind, int32_t number) {
  const bool perNumber = kind == SCOperandKind::Vgpr || kind == SCOperandKind::Sgpr;
  // The kind sits in the upper half of the key. The number is cast to uint32 first, so that a
  // negative one does not sign-extend into the kind. Kinds other than Vgpr and Sgpr use number 0
  // and so share one entry per kind.
  const uint64_t key = (static_cast<uint64_t>(kind) << 32) | (perNumber ? static_cast<uint32_t>(number) : 0u);
  return uses_[key];
}

SCSchedBlock::SCSchedBlock(Compiler* compiler, SCBlock* block, SCSchedMode mode, SCSchedUses* uses)
    : compiler(compiler), block(block), mode(mode), uses(uses) {
  // BuildGraph reserves its node storage from this count, so instructions must not be added to the
  // block between construction and BuildGraph.
  for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) ++instructionCount;
}

SCSchedNode* SCSchedBlock::NodeOf(const SCInst* inst) const {
  auto it = nodeOf.find(inst);
  return it == nodeOf.end() ? nullptr : it->second;
}

bool SCSchedBlock::HasEdge(const SCSchedNode* from, const SCSchedNode* to, SCSchedEdgeKind kind) const {
  return edgeKeys.count(EdgeKey(from, to, kind)) != 0;
}

// Null ends, self edges, two nodes of one instruction, nodes of different blocks and repeated
// edges are dropped quietly, and the result is true on those paths too. Two kinds between the same
// pair remain two edges, and each counts as a predecessor of its own.
bool SCSchedBlock::AddEdge(SCSchedNode* from, SCSchedNode* to, SCSchedEdgeKind kind) {
  if (!from || !to || from == to || from->inst == to->inst) return true;
  if (!from->inst->block || !to->inst->block || from->inst->block->id != to->inst->block->id) return true;
  if (!edgeKeys.insert(EdgeKey(from, to, kind)).second) return true;
  const int32_t latency = SCSchedEdgeLatency(from, to);
  from->succs.push_back({to, kind, latency});
  to->preds.push_back({from, kind, latency});
  // Reachability is kept up to date only in chain mode and only once the descendant sets exist;
  // edges added earlier must be picked up when those sets are filled.
  if (mode == SCSchedMode::kChain && !descendants.empty()) UpdateReachability(from, to);
  return true;
}

void SCSchedBlock::RemoveEdge(SCSchedNode* from, SCSchedNode* to, SCSchedEdgeKind kind) {
  // The key set decides whether the edge exists; without a key neither list is touched.
  if (edgeKeys.erase(EdgeKey(from, to, kind)) == 0) return;
  from->RemoveSuccessorEdge(to, kind);
  to->RemovePredecessorEdge(from, kind);
}

void SCSchedBlock::BuildGraph() {
  tracker.Reset();
  storage.clear();
  // Raw pointers into storage are kept in nodes, nodeOf and the edges. Reserving for the full
  // count keeps emplace_back from moving the nodes and leaving those pointers dangling.
  storage.reserve(static_cast<size_t>(instructionCount));
  nodes.assign(static_cast<size_t>(instructionCount), nullptr);
  auto make = [&](SCInst* inst, int32_t index) {
    storage.emplace_back();
    SCSchedNode* g = &storage.back();
    g->owner = this;
    g->inst = inst;
    g->serial = static_cast<int32_t>(storage.size() - 1);
    g->index = index;
    g->firstDst = inst->GetDstOperand(0);
    g->dstDwords = g->firstDst ? Dwords(g->firstDst->size) : 0;
    g->list = SCSchedListOf(inst);
    nodes[static_cast<size_t>(index)] = g;
    nodeOf[inst] = g;
    return g;
  };
  SCInst* last = SCBlockLastControlFlowInst(block);
  if (last && last->block != block) last = nullptr;
  // Made before the walk so that the other nodes can be linked to it as they appear. It therefore
  // has serial 0 but the last index: of 5 instructions, the others get 0 to 3 and the terminator
  // 4.
  if (last) terminator = make(last, instructionCount - 1);
  int32_t nextIndex = 0;
  const bool typed = mode != SCSchedMode::kChain;
  bool leading = true;
  for (SCInst* inst = block->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    SCSchedNode* g = inst == last ? terminator : make(inst, nextIndex++);
    // Marks the node as walked, which the virtual source lookup below tests to keep its edges
    // pointing forward.
    g->visited = true;
    if (g != terminator && terminator) AddEdge(g, terminator, SCSchedEdgeKind::kOrder);
    if (typed && SCSchedIsBarrier(inst)) barriers.push_back(g);
    const bool phiLike = inst->opcode == SCOpcode::phi || inst->opcode == SCOpcode::callrtn;
    // Phis and callrtn take no edges from their operands and leave the tracker alone. Those ahead
    // of the first other instruction are also remembered, so that later nodes can be ordered
    // behind them.
    if (phiLike) {
      roots.push_back(g);
      if (leading) leadingPhis.push_back(g);
      continue;
    }
    leading = false;
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      SCOperand* s = inst->GetSrcOperand(i);
      if (!s) continue;
      if (SCKindIsVirtual(s->kind)) {
        // Only a definer already walked: anything else would point backwards.
        SCSchedNode* d = s->definer && s->definer->block == block ? NodeOf(s->definer) : nullptr;
        if (d && d->visited && d != g) AddEdge(d, g, SCSchedEdgeKind::kTrue);
        continue;
      }
      if (!SCSchedRegisterTracker::Tracked(s->kind)) continue;
      int32_t first = s->number;
      int32_t count = 1;
      if (s->kind == SCOperandKind::Vgpr || s->kind == SCOperandKind::Sgpr) {
        // A source size of 0 means the whole operand is read. A partial read starts at its own
        // offset: 4 bytes at offset 8 of an operand at register 4 touch just register 6.
        const uint16_t read = inst->GetSrcSize(i) ? inst->GetSrcSize(i) : s->size;
        count = std::max(1, Dwords(read));
        if (read != s->size) first = Wrapped(first, inst->GetSrcOffset(i) / 4);
      }
      for (int32_t r = 0; r < count; ++r) {
        SCSchedRegisterUse& u = tracker.Use(s->kind, Wrapped(first, r));
        if (u.writer) AddEdge(u.writer, g, SCSchedEdgeKind::kTrue);
        u.readers.push_back(g);
      }
    }
    // Vector instructions read Exec without naming it as a source. The entry is the one explicit
    // Exec operands use, so a later Exec write also gets anti edges from these readers.
    if (inst->IsVector()) {
      SCSchedRegisterUse& u = tracker.Use(SCOperandKind::Exec, 0);
      if (u.writer) AddEdge(u.writer, g, SCSchedEdgeKind::kExec);
      u.readers.push_back(g);
    }
    // Destinations come after sources, so an instruction that reads and writes one register
    // depends on the earlier writer and not on itself. Write A, read B, write C gives A to B true,
    // A to C output and B to C anti.
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      SCOperand* d = inst->GetDstOperand(i);
      if (!d || SCKindIsVirtual(d->kind) || !SCSchedRegisterTracker::Tracked(d->kind)) continue;
      const bool single = d->kind != SCOperandKind::Vgpr && d->kind != SCOperandKind::Sgpr;
      const int32_t count = single ? 1 : std::max(1, Dwords(d->size));
      for (int32_t r = 0; r < count; ++r) {
        SCSchedRegisterUse& u = tracker.Use(d->kind, Wrapped(d->number, r));
        if (u.writer) AddEdge(u.writer, g, SCSchedEdgeKind::kOutput);
        for (SCSchedNode* reader : u.readers) AddEdge(reader, g, SCSchedEdgeKind::kAnti);
        u.writer = g;
        // Older readers can be forgotten: a later writer is ordered behind this one, which is
        // already behind them.
        u.readers.clear();
      }
    }
    // Tested before the phi edges are added, and barrier edges may come later still, so a root can
    // end up with predecessors. The schedulers test preds again before they insert roots.
    if (g->preds.empty()) roots.push_back(g);
    for (SCSchedNode* p : leadingPhis) AddEdge(p, g, SCSchedEdgeKind::kOrder);
  }
  // A terminator that is not last gets the slot after the others.
  if (!last) nodes.resize(static_cast<size_t>(nextIndex));
  if (!typed || barriers.empty()) return;

  // Barrier-related nodes first, each group in its previous order.
  const auto n = static_cast<int32_t>(nodes.size());
  std::vector<uint8_t> related(storage.size(), 0);
  std::vector<uint8_t> isBarrier(storage.size(), 0);
  for (SCSchedNode* b : barriers) isBarrier[static_cast<size_t>(b->serial)] = 1;
  const bool vertexStage = SCSchedIsVertexStage(compiler);
  std::vector<SCSchedNode*> renumbered(static_cast<size_t>(n), nullptr);
  std::vector<SCSchedNode*> collected;
  int32_t slot = n;
  // Going down from the last index lets a node read the flags its successors have already set. If
  // nodes 1 and 3 of 0 to 4 are related, the new order is 1, 3, 0, 2, 4.
  for (int32_t i = n - 1; i >= 0; --i) {
    SCSchedNode* g = nodes[static_cast<size_t>(i)];
    bool rel = isBarrier[static_cast<size_t>(g->serial)] || (vertexStage && SCSchedIsVectorMemory(g->inst));
    for (size_t k = 0; !rel && k < g->succs.size(); ++k) rel = related[static_cast<size_t>(g->succs[k].node->serial)];
    if (rel) {
      related[static_cast<size_t>(g->serial)] = 1;
      collected.push_back(g);
      continue;
    }
    renumbered[static_cast<size_t>(--slot)] = g;
    if (g->inst->IsMemory() && g->inst->IsLoad()) {
      // Keeps an unrelated load behind the barriers. It has no related successor, otherwise it
      // would have been collected, so this edge does not run against one of its own.
      for (SCSchedNode* b : barriers) AddEdge(b, g, SCSchedEdgeKind::kAnti);
    }
  }
  std::reverse(collected.begin(), collected.end());
  for (size_t k = 0; k < collected.size(); ++k) renumbered[k] = collected[k];
  nodes.swap(renumbered);
  // Only the index changes. Edge keys and side arrays go by serial and stay valid.
  for (int32_t i = 0; i < n; ++i) nodes[static_cast<size_t>(i)]->index = i;
}

// Counts predecessor edges down to zero, parallel edges included, so counts and releases balance.
// The work list is a stack, so the result is not in index order. On a cycle the result is false
// and out holds just the nodes that came free.
bool SCSchedBlock::TopologicalOrder(std::vector<SCSchedNode*>* out) const {
  out->clear();
  std::vector<int32_t> waiting(storage.size(), 0);
  std::vector<SCSchedNode*> work;
  for (SCSchedNode* g : nodes) {
    waiting[static_cast<size_t>(g->serial)] = static_cast<int32_t>(g->preds.size());
    if (g->preds.empty()) work.push_back(g);
  }
  while (!work.empty()) {
    SCSchedNode* g = work.back();
    work.pop_back();
    out->push_back(g);
    for (const SCSchedEdge& e : g->succs) {
      if (--waiting[static_cast<size_t>(e.node->serial)] == 0) work.push_back(e.node);
    }
  }
  return out->size() == nodes.size();
}

bool SCSchedBlock::IsValidOrder(const std::vector<SCSchedNode*>& order) const {
  if (order.size() != nodes.size()) return false;
  std::vector<int32_t> position(storage.size(), -1);
  for (size_t k = 0; k < order.size(); ++k) {
    // The owner is tested before the serial is used, since a serial means nothing in another
    // block's arrays. With equal sizes, refusing repeats proves that each node occurs exactly
    // once.
    if (!order[k] || order[k]->owner != this || position[static_cast<size_t>(order[k]->serial)] >= 0) return false;
    position[static_cast<size_t>(order[k]->serial)] = static_cast<int32_t>(k);
  }
  for (const SCSchedNode* g : nodes) {
    for (const SCSchedEdge& e : g->succs) {
      // Chain order is a preference of chain mode, not a dependence.
      if (e.kind == SCSchedEdgeKind::kChain) continue;
      if (position[static_cast<size_t>(g->serial)] >= position[static_cast<size_t>(e.node->serial)]) return false;
    }
  }
  return true;
}

}  // namespace orv::sc
