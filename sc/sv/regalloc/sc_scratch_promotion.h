// Scratch-array promotion: after register allocation, whole scratch arrays
// move into vector registers the allocator left free; their loads and
// stores become register moves, compare-and-select chains or indexed
// register accesses, and the scratch accesses go.
//
// Contract:
// - Arrays are named by the register number of their scratch memory states
//   (kind 23); their size S (dwords) and base come from the stage's scratch
//   table, S as a 64-bit product of the entry's two factors.
// - An array stays in scratch when any access is an atomic, is not 4 bytes
//   wide, uses the index flag, or has a constant offset outside the array;
//   when it does not fit below the target's vector count above the
//   registers in use (and the two vector temporaries); or when it is the
//   allocator's spill record (its stores do not chain through one another).
// - Arrays are placed promotable first, smaller first, fewer dynamic
//   accesses first, more static accesses first; each takes S registers
//   above the previous one.
// - Constant-offset loads become v_mov_b32 from the array's range, constant
//   stores a v_mov_b32 into the element and a merge naming the new range
//   (no code). Register-offset loads of small arrays (S >> k <= 4, k from a
//   v_lshlrev_b32 of the offset) become a v_cmp_i32 / v_cndmask_b32 chain
//   over VCC (saved and restored when live); others read_array and
//   write_array with M0 (when used and live) and EXEC saved around them.
// - When no scratch load, store or atomic is left, the stage's scratch table
//   is emptied. The stage's register counts grow to cover what was used.
// - Returns true when an array moved into registers; false, with the
//   program untouched, when the pass gives up.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class SCCFG;

// What the pass needs of the allocation, kept past the allocator's arena.
struct SCScratchPromotionInput {
  int32_t highestScalarUsed = 0;  // 0 when none
  int32_t highestVectorUsed = 0;  // 0 when none
  int32_t spillArray = -1;        // the allocator's spill record, or -1
};

bool SCRunScratchPromotion(Compiler* compiler, SCCFG* cfg, const SCScratchPromotionInput& input);

}  // namespace orv::sc
