// Compare and select chains folded to lane-mask logic.
#include <bit>

#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

// The inner select's arm k (node 0, source 2) is nonzero under the root
// compare's reading: a float compare treats -0.0 as zero and a NaN as not.
bool NonZeroArmPredicate(PeepholeMatch& m) {
  const auto k = static_cast<uint32_t>(BoundImmediate(m, 0, 2));
  if (MatchedRoot(m)->opcode == SCOpcode::v_cmp_f32) return std::bit_cast<float>(k) != 0.0f;
  return k != 0;
}

// The difference's subtrahend (node 4, source 1) carries the negate bit;
// the notation cannot mark an inner source.
void NegatedSelectSetup(PeepholePattern* pattern, Compiler*) { pattern->matchNodes[4]->SetSrcNeg(1, true); }

}  // namespace orv::sc::patterns
