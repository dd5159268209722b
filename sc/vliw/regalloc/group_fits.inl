// Template body of GroupFitsResources.
#pragma once

#include "sc/core/cfg/block.h"
#include "sc/core/ir_inst.h"

namespace orv::sc {

template <class Model>
bool GroupFitsResources(IRInst* groupStart, Model& model) {
  model.ResetGroup();
  for (IRInst* m = groupStart; m; m = m->block ? m->block->NextInst(m) : nullptr) {
    if (m->TestFlag(0)) {
      if (!model.CanPlace(m)) return false;
      model.Place(m);
    }
    if (!m->TestFlag(2)) break;
  }
  return true;
}

}  // namespace orv::sc
