// Selects combined by logic operations.
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/match_access.h"

namespace orv::sc::patterns {

// (a and b) ? (k & m) : 0: k is the inner select's arm (node 0, source 2),
// m the root's immediate, wherever the commuted root holds it.
void AndOfSelectConstantsHook(PeepholeMatch& m) {
  const auto k = static_cast<uint32_t>(BoundImmediate(m, 0, 2));
  const auto mask = static_cast<uint32_t>(BoundImmediate(m, 2, 1));
  Replacement(m, 1)->SetSrcImmed(2, k & mask, m.GetCompiler());
}

}  // namespace orv::sc::patterns
