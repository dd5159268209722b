// The pixel-shader half of the if step: derivative users leave conditional
// code, and fetches and moves needed only inside an if sink into an ANY
// block heading that branch, with a MIRROR block on the opposite branch of
// every enclosing if (the hardware runs ANY blocks for whole pixel quads).
//
// Contract:
// - Both steps need current dominators and do nothing without them.
// - "On every path" is block flag 0x40 or, when nothing has set it yet, the
//   exit block's dominator chain (worked out per run, not written).
// - Nothing that writes memory, reads memory the shader can write, kills,
//   exports or is tracked moves: moving it into or out of a branch would
//   change what the program does.
// - New edges take the place of the old ones (a header's then-edge stays
//   its first), so successor order keeps its meaning; sunk instructions go
//   after a block's phis.
#pragma once

namespace orv::sc {

class Block;
class CFG;
class IRInst;

// The block x may move into: the nearest common dominator of x's users
// (a phi user counts as the predecessor it reads x through, an if header
// as its first predecessor); null when a user lies in a subroutine entry
// or on every path, when x has no users, when the common block branches
// right after x's own block, or when it lies inside no if.
Block* SinkTarget(IRInst* x, CFG* cfg);

// Moves fetches and moves of top-level blocks on every path into the
// branch that alone needs them; those needing quad execution go into an
// ANY block with its mirrors. Returns the instructions moved.
int SinkIntoAnyBlocks(CFG* cfg);

// Moves implicit-derivative instructions of conditional blocks, with the
// operand tree they have in their block, to the end of the program's first
// block when everything else they read is defined before it. Blocks of
// subroutines and of jump-table cases are left alone. Returns the
// instructions moved.
int HoistDerivativeUsers(CFG* cfg);

}  // namespace orv::sc
