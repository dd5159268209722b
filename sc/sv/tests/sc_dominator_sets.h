// Dominator links for test programs from iterative dominator sets over the
// block list: slow, and independent of the compiler's own dominator tree.
// The entry (the first block when none is given) and every block without
// predecessors are roots; earlier links are dropped first.
#pragma once

#include <unordered_map>
#include <vector>

#include "sc/sv/sc_block.h"

namespace orv::sc::testing {

inline void SetDominatorsBySets(SCCFG* cfg, const SCBlock* entry = nullptr) {
  std::vector<SCBlock*> blocks;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    if (b->idom) SCBlockRemoveDominatorChild(b->idom, b);
    blocks.push_back(b);
  }
  if (!entry && !blocks.empty()) entry = blocks.front();
  const size_t n = blocks.size();
  std::unordered_map<const SCBlock*, size_t> at;
  for (size_t i = 0; i < n; ++i) at[blocks[i]] = i;
  auto isRoot = [&](size_t i) { return blocks[i] == entry || blocks[i]->PredCount() == 0; };
  std::vector<std::vector<bool>> dom(n, std::vector<bool>(n, true));
  for (size_t i = 0; i < n; ++i) {
    if (!isRoot(i)) continue;
    dom[i].assign(n, false);
    dom[i][i] = true;
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (isRoot(i)) continue;
      std::vector<bool> d(n, true);
      for (uint32_t q = 0; q < blocks[i]->PredCount(); ++q) {
        const size_t pi = at[SCBlockPredecessor(blocks[i], static_cast<int32_t>(q))];
        for (size_t k = 0; k < n; ++k) d[k] = d[k] && dom[pi][k];
      }
      d[i] = true;
      if (d != dom[i]) {
        dom[i] = d;
        changed = true;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (isRoot(i)) continue;
    // The immediate dominator: the strict dominator dominated by all others.
    for (size_t k = 0; k < n; ++k) {
      if (k == i || !dom[i][k]) continue;
      bool immediate = true;
      for (size_t m = 0; m < n && immediate; ++m) {
        if (m != i && m != k && dom[i][m] && !dom[k][m]) immediate = false;
      }
      if (immediate) {
        SCBlockSetImmediateDominator(blocks[k], blocks[i]);
        break;
      }
    }
  }
}

}  // namespace orv::sc::testing
