// Median-of-three and constant results of a maximum and minimum with
// immediate bounds: a from the inner node's source 1, b from the root's.
#include <bit>

#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"

namespace orv::sc::rules {

namespace {

uint32_t A(const PeepholeMatch& m) { return MatchedImm(m, 0, 1); }
uint32_t B(const PeepholeMatch& m) { return MatchedImm(m, 1, 1); }
int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }
// Unordered comparisons are false, so a NaN bound matches nothing.
bool FloatLess(uint32_t a, uint32_t b) { return std::bit_cast<float>(a) < std::bit_cast<float>(b); }
bool FloatLessEqual(uint32_t a, uint32_t b) { return std::bit_cast<float>(a) <= std::bit_cast<float>(b); }

}  // namespace

bool MedianIPredicate(PeepholeMatch& m) { return Signed(A(m)) < Signed(B(m)); }
bool MedianUPredicate(PeepholeMatch& m) { return A(m) < B(m); }
bool MedianFPredicate(PeepholeMatch& m) { return FloatLess(A(m), B(m)); }
bool MedianIReversedPredicate(PeepholeMatch& m) { return Signed(B(m)) < Signed(A(m)); }
bool MedianUReversedPredicate(PeepholeMatch& m) { return B(m) < A(m); }
bool MedianFReversedPredicate(PeepholeMatch& m) { return FloatLess(B(m), A(m)); }
bool BoundMovIPredicate(PeepholeMatch& m) { return Signed(A(m)) >= Signed(B(m)); }
bool BoundMovUPredicate(PeepholeMatch& m) { return A(m) >= B(m); }
bool BoundMovFPredicate(PeepholeMatch& m) { return FloatLessEqual(B(m), A(m)); }
bool BoundMovIReversedPredicate(PeepholeMatch& m) { return Signed(A(m)) <= Signed(B(m)); }
bool BoundMovUReversedPredicate(PeepholeMatch& m) { return A(m) <= B(m); }
bool BoundMovFReversedPredicate(PeepholeMatch& m) { return FloatLessEqual(A(m), B(m)); }

}  // namespace orv::sc::rules
