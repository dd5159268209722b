// The cycle-and-occupancy cost model, register pressure and use counts.
#include <algorithm>

#include "sc/sv/sched/sc_inst_scheduler.h"
#include "sc/sv/sched/sched_kinds.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// CountUses and ApplyPressure must filter sources by the same kinds, or remaining would not reach
// zero at the last read.
bool CountedKind(SCOperandKind k) {
  return k == SCOperandKind::Vgpr || k == SCOperandKind::Sgpr || k == SCOperandKind::VirtualVector ||
         k == SCOperandKind::VirtualScalar || k == SCOperandKind::VirtualLaneMask;
}

bool VectorKind(SCOperandKind k) { return k == SCOperandKind::Vgpr || k == SCOperandKind::VirtualVector; }

constexpr int32_t kVectorFile = 256;
constexpr int32_t kScalarFile = 512;
constexpr int32_t kMaxWaves = 10;
constexpr int32_t kLdsBytes = 0x8000;
constexpr int32_t kDefaultGroupWaves = 16;
constexpr int64_t kWaveLanes = 64;

// Waves per thread group for the data-share limit.
int64_t GroupWaves(const Compiler* c) {
  const SCShaderInfo* info = c->scShaderInfo;
  if (!info || !info->IsCS()) return kDefaultGroupWaves;
  const auto* cs = static_cast<const SCShaderInfoCS*>(info);
  const int64_t x = cs->threadGroupSize[0], y = cs->threadGroupSize[1], z = cs->threadGroupSize[2];
  if (y == 0 && z == 0) return kDefaultGroupWaves;
  // A zero y or z counts as 1 here and the result rounds up: sizes 65, 1, 0 give 65 lanes and 2
  // waves.
  const int64_t lanes = x * std::max<int64_t>(y, 1) * std::max<int64_t>(z, 1);
  return (lanes + kWaveLanes - 1) / kWaveLanes;
}

}  // namespace

void SCSchedBlock::ApplyPressure(const SCInst* inst) {
  int32_t dv = 0, ds = 0;
  SCSchedWeights* w = weights.get();
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (!d || !CountedKind(d->kind)) continue;
    const int32_t n = SCSchedDwords(d);
    if (VectorKind(d->kind)) {
      dv += n;
      if (w && SCSchedIsShareLoad(inst)) w->liveDwords[1] += n;
      if (w && SCSchedIsVectorMemoryLoad(inst)) w->liveDwords[0] += n;
    } else {
      ds += n;
      if (w && SCSchedIsScalarLoad(inst)) w->liveDwords[2] += n;
    }
  }
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (!s || !CountedKind(s->kind)) continue;
    auto it = uses->find(s);
    // Each read takes one from remaining, just as CountUses added one per source slot, so an
    // operand named twice in an instruction still reaches zero at its last read. A source without
    // a use record is left out of the pressure.
    if (it == uses->end() || --it->second.remaining != 0) continue;
    const int32_t n = SCSchedDwords(s);
    (VectorKind(s->kind) ? dv : ds) -= n;
    const SCInst* def = s->definer;
    if (!w || !def) continue;
    if (SCSchedIsVectorMemoryLoad(def)) w->liveDwords[0] -= n;
    if (SCSchedIsShareLoad(def)) w->liveDwords[1] -= n;
    if (SCSchedIsScalarLoad(def)) w->liveDwords[2] -= n;
  }
  // Results and last reads are netted before the peak is taken: an instruction that ends two
  // one-dword values and writes one lowers the pressure by 1 and leaves the peak alone.
  scalarPressure += ds;
  vectorPressure += dv;
  scalarPeak = std::max(scalarPeak, scalarPressure);
  vectorPeak = std::max(vectorPeak, vectorPressure);
}

float SCSchedBlock::EstimateCost(int32_t startCycle, bool commit) {
  int64_t stall = 0;
  int64_t vectorIssues = 0, scalarIssues = 0;
  int64_t cycle = startCycle;
  bool haveLoad = false, haveExport = false;
  int64_t lastLoad = 0, lastExport = 0;
  for (SCSchedNode* g : schedule) {
    const SCInst* inst = g->inst;
    int64_t issue = cycle + 1;
    int64_t s = 0;
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* src = inst->GetSrcOperand(i);
      if (!src || !CountedKind(src->kind)) continue;
      auto it = uses->find(src);
      if (it != uses->end()) {
        // A trial puts back the counts that ApplyPressure used up, so the next order starts from
        // the same state; a commit makes the reduced counts the new base instead.
        if (commit) {
          it->second.uses = it->second.remaining;
        } else {
          it->second.remaining = it->second.uses;
        }
      }
      const SCInst* d = src->definer;
      SCSchedNode* dn = d && d->block == block ? NodeOf(d) : nullptr;
      if (!dn) continue;
      // u is minus the distance from the definer, so adding a latency gives the wait still left: a
      // vector memory load issued at 10 and read at 15 gives 10 - 15 + 80 = 75. Negative waits
      // drop out because s starts at 0.
      const int64_t u = static_cast<int64_t>(dn->issueCycle) - issue;
      int64_t add = 0;
      bool some = false;
      const bool vectorRead = d->IsVector() && d->IsAtomic() && VectorKind(src->kind);
      if (d->IsVector() && (d->IsLoad() || vectorRead)) {
        if (d->IsDataShare()) {
          add = u + kSCShortLatency, some = true;
        } else if (d->IsMemory()) {
          add = u + kSCVectorMemoryLatency, some = true;
        }
      } else if (d->IsVector() && !d->IsStore() && !d->IsAtomic()) {
        if (dn->WritesScalar()) add = u + kSCShortLatency, some = true;
      } else if (d->IsVector()) {
        // What is left here is vector stores, and atomics read through a kind that is not vector;
        // they delay loads and fences but no other reader.
        if (inst->IsLoad() || inst->opcode == SCOpcode::fence) {
          if (d->IsDataShare()) {
            add = u + kSCShortLatency, some = true;
          } else if (d->IsMemory()) {
            add = u + kSCVectorMemoryLatency, some = true;
          }
        }
      } else if (SCSchedIsScalarLoad(d)) {
        add = u + kSCShortLatency, some = true;
      }
      if (some) s = std::max(s, add);
    }
    // A VirtualVector result keeps a gap from the last export or vector memory store: after an
    // export at 20, an instruction due at 21 waits 3 cycles.
    if (haveExport && g->firstDst && g->firstDst->kind == SCOperandKind::VirtualVector)
      s = std::max(s, lastExport + kSCExportGap - issue);
    issue += s;
    stall += s;
    if (inst->IsVector()) {
      ++vectorIssues;
      if (SCSchedIsVectorMemoryLoad(inst)) haveLoad = true, lastLoad = issue;
      if (inst->IsExport() || (SCSchedIsVectorMemory(inst) && inst->IsStore())) haveExport = true, lastExport = issue;
    } else if (inst->IsScalar()) {
      ++scalarIssues;
    }
    // Cycles beyond int32 only come from absurd blocks; keep the record sane.
    g->issueCycle = static_cast<int32_t>(std::min<int64_t>(issue, INT32_MAX));
    cycle = issue;
  }
  // A load still in flight when the block ends is charged to it: loaded at 50 with the last issue
  // at 60, it adds 70.
  if (haveLoad && lastLoad + kSCVectorMemoryLatency - cycle > 0) stall += lastLoad + kSCVectorMemoryLatency - cycle;

  // Peaks round up to multiples of 4 and 8: 30 vector dwords count as 32 and allow 8 waves, 100
  // scalar dwords count as 104 and allow 4, so 4 is taken.
  const int32_t v = std::min((vectorPeak + 3) / 4 * 4, kVectorFile);
  const int32_t sp = std::min((scalarPeak + 7) / 8 * 8, kScalarFile);
  int64_t waves = v > 0 ? kVectorFile / v : 0;
  if (sp > 0) waves = std::min<int64_t>(waves, kScalarFile / sp);
  waves = std::min<int64_t>(waves, kMaxWaves);
  const int64_t lds = compiler->scShaderInfo ? compiler->scShaderInfo->ldsBytes : 0;
  // With 16384 bytes and 2 waves per group this gives 2 * 2 / 4 = 1 wave.
  if (lds > 0 && lds < kLdsBytes) waves = std::min(waves, ((kLdsBytes / lds) * GroupWaves(compiler)) / 4);
  if (waves < 1) waves = 1;

  int64_t penalty = 0;
  // The penalty starts before the budget is reached. A vector peak of 120 against 128 is 8 over
  // the margin and costs 1600; a scalar peak of 100 against 104 is 4 over and costs 8.
  const int64_t vectorOver = static_cast<int64_t>(vectorPeak) - vectorBudget + 16;
  if (vectorOver > 0) penalty += 200 * vectorOver;
  const int64_t scalarOver = static_cast<int64_t>(scalarPeak) + 8 - scalarBudget;
  if (scalarOver > 0) penalty += 2 * scalarOver;
  if (waves < 2) return static_cast<float>(stall + penalty + vectorIssues + scalarIssues);
  // More waves hide stalls but not issues. With a stall of 80, 20 vector and 12 scalar issues, 8
  // waves cost 10 + 20 = 30, while a single wave costs 80 + 20 + 12 = 112.
  return static_cast<float>(static_cast<double>(stall + penalty) / static_cast<double>(waves) +
                            static_cast<double>(std::max(vectorIssues, scalarIssues)));
}

void SCSchedulerBudgets(Compiler* c, int32_t* scalar, int32_t* vector) {
  constexpr uint32_t kVectorCap = 128;
  const SCShaderInfo* info = c->scShaderInfo;
  const uint32_t clientVector = info ? info->GetClientVectorBudget() : 0;
  const uint32_t clientScalar = info ? info->GetClientScalarBudget() : 0;
  auto held = [](uint32_t x) { return static_cast<int32_t>(std::min<uint32_t>(x, INT32_MAX)); };
  if (clientVector != 0 && clientScalar != 0) {
    *scalar = held(clientScalar);
    *vector = held(clientVector);
    return;
  }
  const SCTargetInfo* t = c->scTargetInfo;
  *scalar = t ? held(t->GetScalarRegisterLimit()) : 0;
  *vector = t ? held(std::min(t->GetVectorRegisterLimit(), kVectorCap)) : 0;
}

void SCInstScheduler::CountUses(SCSchedUses* uses) {
  SCCFG* cfg = compiler->scCfg;
  ++cfg->visitEpoch;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      // Records for the results of all blocks come first, because a block may read a value defined
      // in a later one, as around a loop; the second pass counts only sources that have a record.
      for (uint32_t k = 0; k < i->DstCount(); ++k) {
        if (const SCOperand* d = i->GetDstOperand(k)) (*uses)[d];
      }
    }
  }
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    if (b->visitMark == cfg->visitEpoch) continue;
    b->visitMark = cfg->visitEpoch;
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      for (uint32_t k = 0; k < i->SrcCount(); ++k) {
        const SCOperand* s = i->GetSrcOperand(k);
        if (!s || !CountedKind(s->kind)) continue;
        auto it = uses->find(s);
        if (it == uses->end()) continue;
        ++it->second.uses;
        ++it->second.remaining;
      }
    }
  }
}

void SCInstScheduler::FinalOrder(const std::vector<SCSchedNode*>& schedule, std::vector<SCSchedNode*>* out) {
  out->clear();
  for (SCSchedNode* g : schedule) g->scheduled = false;
  auto isMerge = [](const SCSchedNode* g) { return g->inst->opcode == SCOpcode::merge; };
  std::vector<SCSchedNode*> pending;
  std::vector<SCSchedNode*> stack;
  // Merges are held back until an instruction that depends on them comes up, and the stack writes
  // a merge's own unwritten predecessors before it. A schedule of m, a, b where b needs the merge
  // m becomes a, m, b.
  for (SCSchedNode* g : schedule) {
    if (isMerge(g)) {
      pending.push_back(g);
      continue;
    }
    if (!pending.empty()) {
      for (const SCSchedEdge& e : g->preds) {
        if (!isMerge(e.node) || e.node->scheduled) continue;
        stack.push_back(e.node);
        while (!stack.empty()) {
          SCSchedNode* k = stack.back();
          // A node can be pushed more than once through different successors; later copies are
          // dropped here.
          if (k->scheduled) {
            stack.pop_back();
            continue;
          }
          bool pushed = false;
          for (const SCSchedEdge& p : k->preds) {
            if (!p.node->scheduled) stack.push_back(p.node), pushed = true;
          }
          if (pushed) continue;
          auto at = std::find(pending.begin(), pending.end(), k);
          if (at != pending.end()) pending.erase(at);
          out->push_back(k);
          stack.pop_back();
          k->scheduled = true;
        }
      }
    }
    out->push_back(g);
    g->scheduled = true;
  }
  // Merges that no other instruction needed go last, in schedule order, so the result still holds
  // each node once.
  for (SCSchedNode* k : pending) {
    if (!k->scheduled) out->push_back(k), k->scheduled = true;
  }
}

}  // namespace orv::sc
