// Loops with a known trip count unrolled whole or by a factor, and loops
// that never run deleted, in translation form (operands bound to
// registers).
//
// Contract:
// - `UnrollLoops` does nothing when the attempt's unroll budget is below 1,
//   or when the unroll option of the CFG's form is off (3 in translation
//   form, 38 in linked form, where only whole unrolls of counted loops are
//   made: `unroll_linked.h`); it
//   offers every loop, innermost and last first, to `UnrollLoop` and
//   normalises the block range after a change. The shader's size is
//   summed once per run and raised by each unroll's copies; besides the
//   chip's cost, its blocks and instructions may not pass 16 x the chip's
//   instruction budget (at least 16 x 512), so that blocks the chip counts
//   as free cannot multiply without bound.
// - A counted loop without breaks whose count is 0 is deleted (its exit
//   path still runs); one whose whole unroll fits is replaced by its body
//   once per round; one too large for that is unrolled by a factor that
//   divides its count when it is a repeat loop. A while loop with two or
//   more breaks (options 65 or 66) is unrolled by a factor, every copy
//   keeping its own breaks.
// - Kept as loops: a loop with exactly one break, continues, or a body
//   whose whole unroll would have to rewrite loop-relative operands (the
//   loop counter, registers indexed by it); whole unrolls of loops of more
//   rounds than the chip's trip-count limit.
#pragma once

namespace orv::sc {

class Block;
class CFG;
class IRInst;
class LoopHeader;
class PostLoopFooter;

// True when a loop was unrolled or deleted.
bool UnrollLoops(CFG* cfg);

// One loop, in either form; true when it was unrolled or deleted.
bool UnrollLoop(CFG* cfg, LoopHeader* loop);

// Some operand (result or source) names a register relative to the loop
// counter: such loops are never unrolled.
bool HasLoopRelativeOperand(const IRInst* inst);

// Blocks from the header's list successor through `last` leave the loop:
// each nested deeper than the header moves out one level.
void ShiftNesting(CFG* cfg, LoopHeader* loop, Block* last);

// The exit path's and the post-loop footer's instructions, in order, to the
// front of the block after the loop (behind its phis): they run once the
// loop is done.
void MoveExitInstructions(Block* exitPath, PostLoopFooter* post, Block* after);

}  // namespace orv::sc
