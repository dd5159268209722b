// The analyzer's cost levels: pushed when a branch, predicated region or loop
// opens, merged into their parent when it closes (branch pairs by min/max and
// a weighted average, predicated regions by half their average, loops by the
// iteration counts).
#include "analysis/stats/tovan_analyzer.h"

namespace orv::stats {
namespace {

// The four kinds merged into parents; emits only count where they stay.
constexpr CostKind kMergedKinds[] = {kCostAlu, kCostTex, kCostVtx, kCostExp};

bool IsNormal(const LevelOpener& o, unsigned op) { return o.cls == vliw::kCfClassNormal && o.opcode == op; }
bool IsAlu(const LevelOpener& o, unsigned op) { return o.cls == vliw::kCfClassAlu && o.opcode == op; }

// A level whose opening pushed the predicate stack: a break, or a predicated
// ALU clause. Closing or discarding it pops that entry.
bool OwnsPredicate(const CostLevel& l) {
  return (IsNormal(l.opener, vliw::kCfLoopBreak) && l.predicated) || (IsAlu(l.opener, vliw::kAluCf) && l.predicated) ||
         IsAlu(l.opener, vliw::kAluCfBreak);
}

}  // namespace

void TovanAnalyzer::AddCost(CostKind k, float v) {
  CostTriple& c = Current().cost[k];
  c.min += v;
  c.max += v;
  c.avg += v;
}

bool TovanAnalyzer::PushLevel(LevelOpener opener, std::int64_t argument, bool predicated) {
  if (levels_.size() >= kMaxLevels) {
    overflow_ = true;
    return false;
  }
  CostLevel l;
  l.opener = opener;
  l.argument = argument;
  l.predicated = predicated;
  levels_.push_back(l);
  return true;
}

bool TovanAnalyzer::PopLevel(CostLevel* out) {
  if (levels_.size() <= 1) return false;
  *out = levels_.back();
  levels_.pop_back();
  return true;
}

bool TovanAnalyzer::MoveToPending() {
  if (pending_.size() >= kMaxLevels || levels_.size() <= 1) return false;
  pending_.push_back(levels_.back());
  levels_.pop_back();
  return true;
}

void TovanAnalyzer::PushPredicate() {
  if (predicates_.size() < kMaxPredicates) predicates_.push_back(predicated_);
}

bool TovanAnalyzer::PopPredicates(int n) {
  const bool enough = n >= 0 && predicates_.size() >= static_cast<std::size_t>(n);
  for (int i = 0; i < n && !predicates_.empty(); ++i) {
    predicated_ = predicates_.back();
    predicates_.pop_back();
  }
  return enough;
}

bool TovanAnalyzer::ClosePredicated() {
  CostLevel q;
  if (!PopLevel(&q)) return false;
  const float x = predicated_ ? 1.0f - d_ * 0.5f : 0.5f;
  CostLevel& p = Current();
  for (CostKind k : kMergedKinds) {
    p.cost[k].max += q.cost[k].max;
    p.cost[k].avg += x * q.cost[k].avg;
  }
  return true;
}

bool TovanAnalyzer::CloseBranchPair() {
  if (pending_.empty()) return false;
  CostLevel e;
  if (!PopLevel(&e)) return false;
  const CostLevel t = pending_.back();
  pending_.pop_back();
  CostLevel& p = Current();
  for (CostKind k : kMergedKinds) {
    const CostTriple& tc = t.cost[k];
    const CostTriple& ec = e.cost[k];
    p.cost[k].min += tc.min < ec.min ? tc.min : ec.min;
    const float s = tc.avg + ec.avg;
    if (predicated_) {
      p.cost[k].max += tc.max + ec.max;
      p.cost[k].avg += s * (1.0f - d_) + d_ * (s * 0.5f);
    } else {
      p.cost[k].max += tc.max > ec.max ? tc.max : ec.max;
      p.cost[k].avg += s * 0.5f;
    }
  }
  // A then side that ends in a break is that break's level: its predicate
  // entry goes with it, or the stack never balances.
  if (OwnsPredicate(t)) PopPredicates(1);
  return true;
}

bool TovanAnalyzer::PopLevels(int n) {
  const std::size_t size = levels_.size();
  const bool below = n >= 0 && static_cast<std::size_t>(n) < size;
  const std::size_t passes = below ? static_cast<std::size_t>(n) : size - 1;
  for (std::size_t i = 0; i < passes; ++i) {
    const CostLevel& top = Current();
    const LevelOpener o = top.opener;
    if (o.cls == vliw::kCfClassNormal) {
      if (o.opcode == vliw::kCfLoopBreak && top.predicated) {
        PopPredicates(1);
      } else if (o.opcode == vliw::kCfElse) {
        CloseBranchPair();
      } else if (o.opcode == 25 || o.opcode == 27 || o.opcode == 28 || o.opcode == 29 || o.opcode == 31 ||
                 o.opcode >= 33) {
        return false;
      }
    } else if (o.cls == vliw::kCfClassExport) {
      if (o.opcode != vliw::kExpExport && o.opcode != vliw::kExpExportDone) return false;
    } else if (IsAlu(o, vliw::kAluCf) && top.predicated) {
      PopPredicates(1);
    } else if (IsAlu(o, vliw::kAluCf) || IsAlu(o, vliw::kAluCfPushBefore) || IsAlu(o, vliw::kAluCfExtended)) {
      if (!ClosePredicated()) return false;
    } else if (IsAlu(o, vliw::kAluCfBreak)) {
      PopPredicates(1);
    } else if (IsAlu(o, vliw::kAluCfElseAfter)) {
      if (!CloseBranchPair()) return false;
    }
  }
  return below;
}

bool TovanAnalyzer::CloseLoop() {
  for (;;) {
    const CostLevel& top = Current();
    const LevelOpener o = top.opener;
    const bool loopStart =
        IsNormal(o, vliw::kCfLoopStart) || IsNormal(o, vliw::kCfLoopStartDx10) || IsNormal(o, vliw::kCfLoopStartNoAl);
    if (loopStart && levels_.size() > 1) {
      CostLevel r;
      PopLevel(&r);
      const float maxIter = static_cast<float>(maxIter_);
      const float f = ((maxIter + avgIter_) * 0.5f) * (1.0f - d_) + avgIter_ * d_;
      CostLevel& p = Current();
      for (CostKind k : kMergedKinds) {
        p.cost[k].min += r.cost[k].min;
        p.cost[k].max += r.cost[k].max * maxIter;
        p.cost[k].avg += r.cost[k].avg * f;
      }
      return true;
    }
    if (OwnsPredicate(top)) PopPredicates(1);
    // An else side left open by a break or continue takes its then side
    // along, so the pending stack stays paired with the levels around it.
    if ((IsNormal(o, vliw::kCfElse) || IsAlu(o, vliw::kAluCfElseAfter)) && levels_.size() > 1 && !pending_.empty()) {
      if (OwnsPredicate(pending_.back())) PopPredicates(1);
      pending_.pop_back();
    }
    CostLevel discarded;
    if (!PopLevel(&discarded)) {
      error_ = true;
      return false;
    }
  }
}

}  // namespace orv::stats
