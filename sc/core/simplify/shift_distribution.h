// The known-value fold of left shifts: a shift of a sum whose base several
// other shifts by the same amount also start from shares one shift of that
// base with them.
#pragma once

namespace orv::sc {

class Compiler;
class IRInst;

// OpcodeInfo::FoldWithKnown of IrLshlInt; true when the instructions changed.
bool DistributeShiftOverSharedBase(IRInst* inst, Compiler* compiler);

}  // namespace orv::sc
