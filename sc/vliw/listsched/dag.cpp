// The per-block dependence graph: data, ordering, anti, partial-write,
// long-latency, index and SR edges with their latencies, the size windows,
// the cycle guard, and the register groups of nodes that share a register.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {

bool IsOrderedResourceDef(const IRInst* inst) {
  if (inst->resultCount != 0 && SchedOpFlag(inst, 16, 0x40)) return true;
  if (inst->TestFlag(6) || WritesSR(inst)) return true;
  switch (ResultKind(inst)) {
    case 63: case 90: case 91: case 92: case 80: case 96: case 97: case 89: case 35: case 37: case 94: case 93:
    case 121:
      return true;
    default:
      return false;
  }
}

uint64_t RegisterKey(const IRInst* inst) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(inst->ops[0].number)) << 32) | inst->ops[0].kind;
}

bool Reads(const IRInst* reader, const IRInst* def) {
  for (int32_t i = 1; i <= reader->sourceCount; ++i)
    if (reader->GetSourceInst(static_cast<uint32_t>(i)) == def) return true;
  return false;
}

bool HasEdgeTo(const ListNode* from, const ListNode* to) {
  for (const ListEdge* e : from->outEdges)
    if (e->to == to) return true;
  return false;
}

// A node of this instruction may join a register group.
bool Groupable(const IRInst* inst) {
  return HasPlainRegisterResult(inst) && !inst->TestFlag(5) && !inst->TestFlag(6);
}

bool IsKind36(const IRInst* inst) { return SchedOpFlag(inst, 18, 0x1) && ResultKind(inst) == 36; }

uint32_t ReadBits(const IRInst* inst, uint32_t operand, const CFG* cfg) {
  const uint32_t f = SourceChannelsReadFlags(inst, operand, 0x01010101u, cfg);
  uint32_t m = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(f, c)) m |= 1u << c;
  return m;
}

}  // namespace

int32_t IRListScheduler::EdgeLatency(IRInst* producer, IRInst* consumer, int32_t operand, EdgeKind kind) {
  if (kind == EdgeKind::Order) return 1;
  if (kind != EdgeKind::Data) return 0;
  int32_t latency = 0;
  if (resources->GetPairLatency(producer, consumer, operand, &latency)) return latency;
  if (SchedOpFlag(producer, 16, 0x40)) return 0;
  if (SchedOpFlag(consumer, 19, 0x80) && producer->Opcode() != IrOp::IrSetCFIndex && !WritesIndexReg(consumer))
    return 0;
  if (WritesConstCacheReg(producer)) return 0;
  return resources->GetDefaultLatency();
}

void IRListScheduler::AddOperandEdges(ListNode* node, IRInst* consumer, int32_t a, int32_t b) {
  IRInst* writer = nullptr;
  IRInst* def = consumer->GetSourceInst(static_cast<uint32_t>(a));
  uint32_t need = 0;
  if (b > 0) {
    writer = def;
    if (!writer) return;
    def = writer->GetSourceInst(static_cast<uint32_t>(b));
    need = ReadBits(writer, static_cast<uint32_t>(b), cfg);
  }
  if (!def) return;
  auto nodeFor = [&](IRInst* r) -> ListNode* {
    if (r->block == block && SchedIsLive(r) && !IsKeptInPlace(r)) {
      ListNode* n = NodeOf(r);
      return n && n->index < node->index ? n : nullptr;
    }
    return GetOutsideNode(r);
  };

  // The chained predecessor: the earlier value of the result's register.
  if (b == 0 && consumer->TestFlag(8) && a == consumer->sourceCount) {
    if (IsOn(Option::PredicatedChannelMoves) && attempt.registerAssignment && !consumer->TestFlag(5)) return;
    ListNode* p = nodeFor(def);
    if (!p) return;
    ListEdge* e = AddEdge(p, node, EdgeKind::PartialChain, 0);
    for (uint32_t c = 0; c < 4; ++c) e->channels[c] = ChannelByte(consumer->writeChannels, c) ? 1 : 0;
    return;
  }

  if (a > consumer->NumSources() && b == 0) {
    ListNode* p = nodeFor(def);
    if (!p) return;
    uint8_t ch[4];
    for (uint32_t c = 0; c < 4; ++c) ch[c] = ChannelByte(def->writeChannels, c) ? 1 : 0;
    ListEdge* e = AddDataEdge(p, node, a, 0, ch, false);
    SetLateProducer(e, threads->IsLongLatency(def));
    return;
  }

  if (b == 0) need = ReadBits(consumer, static_cast<uint32_t>(a), cfg);
  // The object's scratch list (one operand at a time): a block asks this for
  // every operand, most with one writer.
  std::vector<OperandWriter>& writers = operandWriters;
  writers.clear();
  bool first = true;
  int32_t edges = 0;
  IRInst* w = def;
  for (int32_t steps = 0; w && need && steps < 4096; ++steps) {
    const uint32_t written = WriteChannelBits(w);
    const uint32_t supplied = written & need;
    if (supplied) {
      if (ListNode* p = nodeFor(w)) {
        uint8_t ch[4];
        for (uint32_t c = 0; c < 4; ++c) ch[c] = (supplied >> c) & 1u;
        ListEdge* e = AddDataEdge(p, node, a, b, ch, false);
        // Producers feeding one operand may share a register.
        if (++edges > 1) sharedOperands = true;
        if (first && b == 0 && consumer->GetSourceInst(static_cast<uint32_t>(a)) != w)
          consumer->SetSource(static_cast<uint32_t>(a), w, cfg->KeepsUseLists(), compiler);
        first = false;
        bool late = threads->IsLongLatency(w);
        if (!late && SchedOpFlag(w, 19, 0x80) && w->sourceCount > 0 && !WritesIndexReg(w) && !WritesConstCacheReg(w))
          late = threads->IsLongLatency(w->GetSourceInst(1));
        SetLateProducer(e, late && !consumer->TestFlag(15));
      }
      need &= ~supplied;
      writers.push_back({w, written});
    }
    if (!w->TestFlag(8) || SchedOpFlag(w, 20, 0x1)) break;
    w = ChainedPredecessor(w);
  }
  // A memory read follows the last write before it, whatever element
  // channels that write stored: the channels of a memory result are no data.
  if (b == 0 && WritesMemory(def) && (writers.empty() || writers.front().inst != def))
    if (ListNode* p = nodeFor(def); p && !HasEdgeTo(p, node)) AddEdge(p, node, EdgeKind::Order, 1);
  // Writers of overlapping channels keep their order.
  for (size_t later = 0; later < writers.size(); ++later) {
    for (size_t earlier = later + 1; earlier < writers.size(); ++earlier) {
      const uint32_t overlap = writers[later].written & writers[earlier].written;
      if (!overlap) continue;
      ListNode* from = nodeFor(writers[earlier].inst);
      ListNode* to = nodeFor(writers[later].inst);
      if (!from || !to || from == to) continue;
      ListEdge* e = AddEdge(from, to, EdgeKind::PartialChain, 0);
      for (uint32_t c = 0; c < 4; ++c) e->channels[c] = (overlap >> c) & 1u;
    }
  }
}

void IRListScheduler::BuildDag(Block* b, bool strip) {
  block = b;
  sharedOperands = false;
  indexSlotCount = limits.indexSlots;
  resources->ClearCounters();
  const bool slot140 = compiler->chip->HasFeatureL();
  bool anyOrdered = false;
  // Some special-order edge runs towards an earlier node (it may close a cycle).
  bool backward = false;
  ListNode* previous = nullptr;
  ListNode* lastSr = nullptr;
  std::vector<ListNode*> class40, flag1, kind36;

  // With `strip`, the same walk leaves the block with its markers and
  // kept-in-place instructions only (the cycle loop refills it): a long
  // block's instruction records are read once instead of twice.
  IRInst* lastKept = nullptr;
  for (DListNode* p = b->instructions.First(); p && p != b->instructions.End();) {
    auto* inst = static_cast<IRInst*>(p);
    p = p->next;
    const bool marker = SchedIsMarker(inst) || inst == b->entryMarker || inst == b->exitMarker;
    if (!SchedIsLive(inst)) {
      if (strip && marker) inst->ClearFlag(2);
      else if (strip) inst->DListNode::Unlink();
      continue;
    }
    inst->ClearFlag(10);
    inst->schedIndex = 0;
    if (marker) {
      if (strip) inst->ClearFlag(2);
      continue;
    }
    if (IsKeptInPlace(inst)) {
      if (HasPlainRegisterResult(inst) && !inst->TestFlag(6) && (inst->TestFlag(5) || !attempt.registerAssignment))
        inst->ops[0].number = FreshRegister();
      if (strip) {
        inst->SetFlag(2);
        lastKept = inst;
      }
      continue;
    }
    // The block pointer stays: rewrites during scheduling (the model's LDS
    // pairing) keep use lists exact only for instructions of a block.
    if (strip) inst->DListNode::Unlink();
    if (IsOrderedResourceDef(inst)) anyOrdered = true;
    const uint32_t kind = ResultKind(inst);
    if (kind == 62 || kind == 95) indexSlotCount = 1;

    ListNode& n = nodeStore.emplace_back();
    n.inst = inst;
    n.index = static_cast<int32_t>(nodes.size());
    inst->schedIndex = n.index;
    n.unitGroup = resources->GetUnitGroup(inst);
    NoteResult(&n);
    n.groupable = Groupable(inst);

    for (int32_t i = 1; i <= inst->sourceCount; ++i) {
      AddOperandEdges(&n, inst, i, 0);
      IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i));
      if (s && WritesIndexReg(s) && slot140)
        for (int32_t j = 1; j <= s->sourceCount; ++j) AddOperandEdges(&n, inst, i, j);
    }
    bool readsSr = false;
    for (int32_t i = 1; i <= inst->sourceCount; ++i)
      if (WritesSR(inst->GetSourceInst(static_cast<uint32_t>(i)))) readsSr = true;
    if (readsSr && lastSr) AddEdge(lastSr, &n, EdgeKind::SrOrder, 0);
    if (WritesSR(inst)) lastSr = &n;

    if (RegClassIs2(GetSourceKindClass(inst, 0)) && !SchedOpFlag(inst, 19, 0x80)) {
      ListNode* indexWriter = nullptr;
      for (ListEdge* e : n.inEdges)
        if (WritesIndexReg(e->from->inst)) indexWriter = e->from;
      if (indexWriter) {
        std::vector<ListNode*> others;
        for (ListEdge* e : n.inEdges)
          if (e->from != indexWriter) others.push_back(e->from);
        for (ListNode* o : others) AddEdge(o, indexWriter, EdgeKind::IndexOrder, 0);
      }
    }
    if (SchedOpFlag(inst, 16, 0x40)) class40.push_back(&n);
    if (inst->TestFlag(1)) flag1.push_back(&n);
    if (IsKind36(inst)) kind36.push_back(&n);
    if (!IsOn(Option::Scheduler) && previous && !SchedOpFlag(previous->inst, 16, 0x40))
      AddEdge(previous, &n, EdgeKind::Order, 1);
    nodes.push_back(&n);
    previous = &n;
    if (threads->QueryFalseA(&n) || threads->QueryFalseB(&n)) anyOrdered = true;
  }
  if (lastKept) lastKept->ClearFlag(2);

  if (anyOrdered || !class40.empty() || !kind36.empty()) {
    std::unordered_map<uint64_t, IRInst*> later;
    std::vector<ListNode*> kind62Writers;
    ListNode* nextSr = nullptr;
    // The nearest later node of each thread-model chain.
    ListNode* chainNext[2] = {};
    const bool slot137 = compiler->chip->HasFeatureK();
    auto allocNode = [&](uint32_t entry) -> ListNode* {
      const IRInst* alloc = cfg->special[entry];
      for (ListNode* c : class40)
        if (alloc && c->inst == alloc) return c;
      return nullptr;
    };
    ListNode* positionAlloc = allocNode(kSpecialPositionAllocInst);
    ListNode* colourAlloc = allocNode(kSpecialColourAllocInst);
    const bool colourOverLimit =
        colourAlloc && static_cast<int64_t>(colourAlloc->inst->OpWord(kWordAllocExportCount)) + 1 >
                           static_cast<int64_t>(compiler->chip->exportLimit);
    for (size_t k = nodes.size(); k-- > 0;) {
      ListNode* n = nodes[k];
      IRInst* inst = n->inst;
      const bool ordered = IsOrderedResourceDef(inst);
      if (ordered) {
        auto it = later.find(RegisterKey(inst));
        if (it != later.end()) {
          IRInst* d = it->second;
          if (IsSrc1OliOrOri(d) && d->GetSourceInst(1)) {
            d = d->GetSourceInst(1);
            if (IRInst* s2 = d->GetSourceInst(2); s2 && ResultKind(s2) == 62) d = s2;
          }
          ListNode* dn = NodeOf(d);
          if (dn && dn != n && !Reads(d, inst) && !HasEdgeTo(n, dn)) AddEdge(n, dn, EdgeKind::Order, 1);
          later.erase(it);
        }
        later[RegisterKey(inst)] = inst;
        if (ResultKind(inst) == 0 && inst->TestFlag(6))
          for (ListNode* w : kind62Writers) AddEdge(n, w, EdgeKind::Order, 1);
      }
      if (ResultKind(inst) == 62) kind62Writers.push_back(n);
      // Thread-model chains: the nodes each predicate names keep their order;
      // ALU work (first) and fetch-class work (second) also go ahead of the
      // next chain node.
      const bool chainA = threads->QueryFalseA(n), chainB = threads->QueryFalseB(n);
      if (chainNext[0] && (chainA || (SchedOpFlag(inst, 16, 0x80) && !inst->TestFlag(1))))
        AddEdge(n, chainNext[0], EdgeKind::LongLatency, 0);
      if (chainNext[1] && (chainB || SchedOpFlag(inst, 16, 0x20))) AddEdge(n, chainNext[1], EdgeKind::LongLatency, 0);
      if (chainA) chainNext[0] = n;
      if (chainB) chainNext[1] = n;

      // Anti dependences: this reader before the next writer.
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i));
        if (!s) continue;
        if (SchedOpFlag(s, 19, 0x80) && s->GetSourceInst(1) && s->GetSourceInst(1)->Opcode() == IrOp::IrSetCFIndex)
          s = s->GetSourceInst(1);
        if (!IsOrderedResourceDef(s)) continue;
        auto it = later.find(RegisterKey(s));
        if (it == later.end()) continue;
        IRInst* d = it->second;
        if (d == s || d == inst) continue;
        ListNode* target = NodeOf(d);
        IRInst* d1 = d->GetSourceInst(1);
        if (SchedOpFlag(d, 19, 0x80) && ResultKind(d) != 94 && d1 && d1 != inst && d1->block == block &&
            !IsKeptInPlace(d1) && NodeOf(d1))
          target = NodeOf(d1);
        if (target && target != n) AddEdge(n, target, EdgeKind::Anti, 0);
      }
      const bool longLatency = threads->IsLongLatency(inst);
      if (longLatency)
        for (ListNode* c : class40)
          if (c != n) backward |= AddEdge(n, c, EdgeKind::LongLatency, 0)->to->index < n->index;
      if (slot137 && IsKind36(inst))
        for (ListNode* f : flag1)
          if (f != n) backward |= AddEdge(n, f, EdgeKind::Order, 1)->to->index < n->index;
      // Export allocation order: with the position exports last, the other
      // flagged exports go ahead of the position allocation; when the colour
      // allocation is over the chip's limit, the position exports go ahead of it.
      if (positionAlloc && positionAlloc != n && IsOn(Option::PositionExportLast) && inst->TestFlag(1) &&
          !resources->WritesSpecialExport(inst))
        backward |= AddEdge(n, positionAlloc, EdgeKind::Anti, 0)->to->index < n->index;
      if (colourAlloc && colourAlloc != n && colourOverLimit && !IsOn(Option::PositionExportLast) &&
          resources->WritesSpecialExport(inst))
        backward |= AddEdge(n, colourAlloc, EdgeKind::Anti, 0)->to->index < n->index;
      // SR order, reverse direction.
      bool readsSr = false;
      for (int32_t i = 1; i < inst->sourceCount; ++i)
        if (WritesSR(inst->GetSourceInst(static_cast<uint32_t>(i)))) readsSr = true;
      if ((WritesSR(inst) || readsSr) && nextSr && nextSr != n) AddEdge(n, nextSr, EdgeKind::SrOrder, 0);
      if (WritesSR(inst)) nextSr = n;
      n->leadsToKind36 = IsKind36(inst);
      // Without kind-36 nodes no successor leads to one: the walk over the
      // (scattered) successor edges is skipped.
      if (!kind36.empty())
        for (ListEdge* e : n->outEdges)
          if (e->to->leadsToKind36) n->leadsToKind36 = true;
      if (longLatency && !n->leadsToKind36)
        for (ListNode* k36 : kind36)
          if (k36 != n) backward |= AddEdge(k36, n, EdgeKind::Anti, 0)->to->index < k36->index;
    }
  }

  // Size windows bound the look-ahead of long blocks.
  const auto count = static_cast<int32_t>(nodes.size());
  blockNodeCount = count;
  if (IsOn(Option::Scheduler) && count >= kWindowThreshold) {
    ListNode* barrier = nullptr;
    for (int32_t k = 0; k < count / kWindowNodes; ++k) {
      const int32_t lo = k * kWindowNodes, hi = lo + kWindowNodes;
      IRInst* undef = NewIRInst(IrOp::IrUndefined, compiler);
      undef->resultCount = 1;
      undef->ops[0].number = undef->id;
      undef->ops[0].kind = 0;
      undef->ops[0].swizzle = kWriteNone;
      ListNode& bn = nodeStore.emplace_back();
      bn.inst = undef;
      bn.index = count + k;
      bn.barrier = true;
      bn.unitGroup = resources->GetUnitGroup(undef);
      NoteResult(&bn);
      bn.groupable = Groupable(undef);
      // Whether a node has an edge from or to a node of its window was noted
      // as the edges were linked (the barriers' edges never count: their
      // indexes lie past every window); a node is read only for an edge.
      for (int32_t i = lo; i < hi; ++i) {
        ListNode* x = nodes[static_cast<size_t>(i)];
        if (barrier && !(WindowLinks(i) & kWindowIn)) AddEdge(barrier, x, EdgeKind::Order, 1);
        if (!(WindowLinks(i) & kWindowOut)) AddEdge(x, &bn, EdgeKind::Order, 1);
      }
      undef->schedIndex = bn.index;
      nodes.push_back(&bn);
      barrier = &bn;
    }
  }
  if (backward) BreakCycles();
}

// Reverse-pass rules add edges towards earlier nodes; where such an edge
// closes a cycle, its nodes could never become ready. Every other edge runs
// forward, so dropping the backward special edges inside what a topological
// pass cannot order leaves an acyclic graph.
void IRListScheduler::BreakCycles() {
  const size_t n = nodes.size();
  std::vector<int32_t> indegree(n, 0);
  auto slot = [&](const ListNode* x) -> int64_t {
    if (x->outside) return -1;
    const auto i = static_cast<size_t>(x->index);
    return i < n && nodes[i] == x ? static_cast<int64_t>(i) : -1;
  };
  for (ListNode* x : nodes)
    for (ListEdge* e : x->inEdges)
      if (slot(e->from) >= 0) ++indegree[static_cast<size_t>(slot(x))];
  std::vector<ListNode*> queue;
  for (size_t i = 0; i < n; ++i)
    if (indegree[i] == 0) queue.push_back(nodes[i]);
  size_t done = 0;
  while (done < queue.size()) {
    ListNode* x = queue[done++];
    for (ListEdge* e : x->outEdges) {
      const int64_t t = slot(e->to);
      if (t >= 0 && --indegree[static_cast<size_t>(t)] == 0) queue.push_back(e->to);
    }
  }
  if (done == n) return;
  std::vector<ListEdge*> drop;
  for (size_t i = 0; i < n; ++i) {
    if (indegree[i] == 0) continue;
    for (ListEdge* e : nodes[i]->outEdges) {
      const int64_t t = slot(e->to);
      if (t >= 0 && indegree[static_cast<size_t>(t)] > 0 && e->to->index <= nodes[i]->index) drop.push_back(e);
    }
  }
  for (ListEdge* e : drop) RemoveEdge(e);
}

void IRListScheduler::BuildRegGroups() {
  // Nothing between the graph build and here changes what `groupable` notes.
  auto eligible = [](const ListNode* x) { return !x->outside && x->groupable; };
  auto add = [](RegGroup* g, ListNode* x) {
    x->regGroup = g;
    ++g->members;
    for (uint32_t c = 0; c < 4; ++c)
      if (ChannelByte(x->inst->writeChannels, c)) {
        g->writtenChannels[c] = 1;
        ++g->memberChannels[c];
      }
  };
  // Members are producers of one consumer operand: without two such
  // producers anywhere in the block there is no group to make.
  if (!sharedOperands) return;
  std::vector<ListNode*> work;
  for (ListNode* x : nodes) {
    if (x->regGroup || !eligible(x)) continue;
    // The group is made once a second member shows up; most nodes stay alone.
    RegGroup* g = nullptr;
    work.assign(1, x);
    while (!work.empty()) {
      ListNode* m = work.back();
      work.pop_back();
      for (ListEdge* e : m->outEdges) {
        if (e->kind != EdgeKind::Data) continue;
        for (ListEdge* f : e->to->inEdges) {
          ListNode* o = f->from;
          if (f == e || f->kind != EdgeKind::Data || f->operand != e->operand || f->auxOperand != e->auxOperand) continue;
          if (o == x || o->regGroup || !eligible(o)) continue;
          if (!g) {
            g = &groupStore.emplace_back();
            add(g, x);
          }
          add(g, o);
          work.push_back(o);
        }
      }
    }
  }
}

}  // namespace orv::sc
