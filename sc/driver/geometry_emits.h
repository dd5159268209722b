// Geometry shaders: emits past the declared maximum output vertex count are
// taken out where every path already reached it, and the emit-limit kill
// goes where no path can reach it.
//
// Contract (linked form, after the optimiser):
// - The ordering chain of an instruction is its source 1, or the last
//   source of `IrKillGEUint` and `IrExportRing`; `NextChainInst` follows it
//   to the first phi, emit (`IrEmit`, `IrEmitThenCut`) or instruction
//   without sources. Such an instruction, or a missing definition, is the
//   start of the chain: no vertex emitted yet.
// - The limit is the declared maximum output vertex count; without one
//   (0) nothing changes. A phi in a loop header (emits in a loop) sets CFG
//   flag 24 and changes nothing.
// - Walks use explicit stacks: long chains cannot overflow the stack.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

// The next element of `inst`'s ordering chain (see above), or null.
IRInst* NextChainInst(IRInst* inst);
// Answers whether anything changed.
bool LimitEmitChains(CFG* cfg);
// LimitEmitChains; after a change, unused instructions are removed and the
// block range normalised.
void OptimizeGeometryEmits(CFG* cfg);

}  // namespace orv::sc
