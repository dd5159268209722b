// The parent links of ifs that outlive an enclosing if a pass removed.
//
// Contract:
// - `Note` reads the header before it leaves the graph; nothing is read
//   through a noted pointer afterwards (it is only a key).
// - `Relink`, once the pass is done, hands every if of the graph that names
//   a removed if as its parent that if's own parent, through any chain of
//   removed ifs, so no parent link names a removed block.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"

namespace orv::sc {

class RemovedIfParents {
 public:
  void Note(const IfHeader* h) { parentOf_[h] = h->parentIf; }

  void Relink(CFG* cfg) const {
    if (parentOf_.empty()) return;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      if (!b->IsIfHeader()) continue;
      auto* h = static_cast<IfHeader*>(b);
      // Each step passes a removed if: the chain is no longer than the map.
      for (size_t steps = 0; h->parentIf && steps <= parentOf_.size(); ++steps) {
        const auto it = parentOf_.find(h->parentIf);
        if (it == parentOf_.end()) break;
        h->parentIf = it->second;
      }
    }
  }

 private:
  std::unordered_map<const IfHeader*, IfHeader*> parentOf_;
};

}  // namespace orv::sc
