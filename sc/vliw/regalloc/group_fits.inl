// Template body of GroupFitsResources.
#pragma once

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_chip.h"

namespace orv::sc {

template <class Model>
bool GroupFitsResources(IRInst* groupStart, Model& model) {
  // Only a question: placing on a reset model marks the first member as a
  // clause start, and a mark left behind would cut the clause where the
  // scheduler counted on reading the previous group's results.
  std::vector<IRInst*> unmarked;
  auto fits = [&] {
    model.ResetGroup();
    for (IRInst* m = groupStart; m; m = m->block ? m->block->NextInst(m) : nullptr) {
      if (m->TestFlag(0)) {
        if (!model.CanPlace(m)) return false;
        if (!m->TestFlag(kInstFlagClauseStart)) unmarked.push_back(m);
        model.Place(m);
      }
      if (!m->TestFlag(2)) break;
    }
    return true;
  }();
  for (IRInst* m : unmarked) m->ClearFlag(kInstFlagClauseStart);
  return fits;
}

}  // namespace orv::sc
