// Loops that always leave on their first round become their body: the
// body's one path, from the header's first successor, reaches a break of
// the loop before anything could send it round again.
//
// Contract:
// - Only under the run-once-loop option; loops qualify with a break and
//   either a while condition or a known positive count.
// - The path may step over ifs without breaks or continues and over whole
//   nested loops; a continue, a jump table or the loop's own footer on it
//   keeps the loop. A loop whose body reads the loop counter is kept (its
//   counter would lose its definition).
// - The walk along the path is bounded by the block count: a path that
//   runs longer is a malformed cycle and fails the compile with 13.
// - The header, the break, the exit path, the footers go; the body's
//   blocks lose one nesting level.
#pragma once

namespace orv::sc {

class CFG;

// True when a loop was collapsed.
bool RemoveRunOnceLoops(CFG* cfg);

}  // namespace orv::sc
