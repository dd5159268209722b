// Compare-or-NaN folding: an ordered compare or-ed with NaN tests of its
// operands is the unordered-or compare of the same relation.
#include <bit>
#include <cstdint>

#include "sc/peephole/patterns/arithmetic_patterns.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

// By condition code (F, EQ, NE, GT, GE, LT, LE, LG, NGT, NGE, NLT, NLE, NLG).
constexpr int32_t kUnordered[] = {-1, -1, -1, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1};

const SCInst* OrderedCompare(PeepholeMatch& match) { return match.Matched(match.pattern->matchNodes[0]); }

bool IsNan32(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0; }
bool IsNan64(uint64_t bits) {
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}

}  // namespace

int32_t UnorderedCondition(int32_t condition) {
  if (condition < 0 || condition >= static_cast<int32_t>(std::size(kUnordered))) return -1;
  return kUnordered[condition];
}

bool CompareOrNanOrdered(PeepholeMatch& match) {
  const SCInst* cmp = OrderedCompare(match);
  return cmp && UnorderedCondition(cmp->GetCondition()) >= 0;
}

bool CompareOrNanConstantOrdered(PeepholeMatch& match) {
  const SCInst* cmp = OrderedCompare(match);
  if (!cmp || cmp->SrcCount() < 2) return false;
  const SCOperand* k = cmp->GetSrcOperand(1);
  if (!k || k->kind != SCOperandKind::Immediate) return false;
  if (cmp->opcode == SCOpcode::v_cmp_f64) {
    if (IsNan64((static_cast<uint64_t>(k->valueHigh) << 32) | k->valueLow)) return false;
  } else if (IsNan32(k->valueLow)) {
    return false;
  }
  return UnorderedCondition(cmp->GetCondition()) >= 0;
}

void CompareOrNanSetUnordered(PeepholeMatch& match) {
  const SCInst* cmp = OrderedCompare(match);
  auto* out = dynamic_cast<SCInstVectorOpc*>(match.Matched(match.pattern->replaceNodes[0]));
  if (!cmp || !out) return;
  const int32_t u = UnorderedCondition(cmp->GetCondition());
  if (u >= 0) out->condition = u;
}

}  // namespace orv::sc
