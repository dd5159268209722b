// Rewrites the VLIW chip models run on single instructions: constant-buffer
// loads with a known slot become constant-cache reads; an all-bits compare
// masked to 1 and converted to float becomes a float compare.
//
// Contract:
// - Linked form; use counters and lists stay in step.
// - A load the rewrite cannot place (unknown or out-of-buffer slot, index
//   not a literal, no buffer source) is left as it was.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

// The load reads constant-cache slot c (its literal index) of its buffer:
// with a CF-index buffer a projection of the index setter is placed before
// it and the load becomes a move of it; otherwise the load itself becomes
// the projection, moved to the user's block when it has that one use
// there. With `split` the user then reads a move of it. Answers whether
// it rewrote.
bool LowerCbLoadToConstCache(IRInst* user, IRInst* load, CFG* cfg, bool split);

// An all-bits compare (the four Dx10 forms) whose every use is an and with
// the integer 1 (in every channel the and reads through its swizzle) whose
// every use is an unpredicated conversion to float becomes the float
// compare; the conversions' users read it directly. A NaN operand may
// compare otherwise in the float form. Needs use lists; answers whether it
// rewrote (only an and's operand order may change otherwise).
bool FoldDx10CompareToFloat(IRInst* inst, CFG* cfg);

// A kill's sources, and theirs (two levels, none pinned, no other kill or
// constant-cache read), rise as early as their own sources allow, sources
// before users, the kill last.
void HoistKnSources(IRInst* inst, CFG* cfg);

// The peephole pass's step per live instruction: known-value folding, then
// add and multiply chains regrouped (when rounding differences may be
// ignored), identical commutatives merged, the compare-to-float rewrite.
void PeepholeAfterFold(IRInst* inst, CFG* cfg);

// The per-use step for the instruction the user's operand i reads (user
// null: inst alone): folding, the opcode's rewrites, copy propagation,
// output shifts, merge chains, constant-cache reads. Answers whether
// anything changed (true at once when the use is left without an
// instruction).
bool FoldInstruction(IRInst* user, uint32_t i, IRInst* inst, CFG* cfg);

}  // namespace orv::sc
