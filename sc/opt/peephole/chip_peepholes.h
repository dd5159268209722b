// Rewrites the VLIW chip models run on single instructions: constant-buffer
// loads with a known slot become constant-cache reads.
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

}  // namespace orv::sc
