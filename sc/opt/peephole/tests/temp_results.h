// Built instructions write no register until given one: each computing
// instruction of the graph gets a temporary of its own, as the IL reader
// gives them.
#pragma once

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/opt/tests/opt_graph.h"

namespace orv::sc::testing {

inline void GiveTempResults(OptGraph& f) {
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->resultCount > 0 && i->ops[0].kind == kRegKindUnset && i->Opcode() != IrOp::IrLoadConst)
        f.build.SetResultLocation(i, 1000 + i->id, 0 /* "R" */);
}

}  // namespace orv::sc::testing
