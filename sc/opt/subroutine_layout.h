// Subroutines laid out after the main program in callee order: every
// subroutine follows the ones that call it, those nothing calls go, calls
// nested deeper than 32 are deleted and those called once are inlined.
//
// Contract:
// - Run right after translation and early-exit flattening: subroutines lie
//   after the exit block, chained exit -> entry -> ... -> subroutine exit ->
//   next entry, each entry listing its call blocks.
// - A subroutine reached only from subroutines nothing calls is deleted
//   with its blocks, and its own calls stop counting for their callees.
// - Main-program calls have depth 1; a call from a subroutine one more than
//   the subroutine's smallest depth; a call past depth 32 is removed (its
//   predecessor leads to its successor).
// - Recursion: a cycle of subroutines that the program reaches fails the
//   compile with 13; one it cannot reach is deleted.
// - A subroutine with one call site is inlined there, however large: its
//   body moves in front of the call's successor at the call's nesting
//   level, and the call, the entry and the exit go. One called more often
//   is inlined at every call when its body is a single block of at most six
//   instructions without a loop index; others stay called.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Active calls a program may nest.
inline constexpr int32_t kMaxCallDepth = 32;

void LayoutSubroutines(CFG* cfg);

}  // namespace orv::sc
