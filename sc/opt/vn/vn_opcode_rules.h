// The per-opcode rule lists value numbering runs after an opcode's Simplify
// body found nothing: float multiplies and multiply-adds by 0 and +-1,
// minimum and maximum of one value, dot products with unit vectors or a
// zero w. Whole-instruction rules only.
//
// Contract: answers as `FoldView::RunOpcodeRules` does: 0 ends the round
// (the instruction was rewritten and is final), 1 asks for another round
// (it became another arithmetic opcode), 3 goes on to publishing. Each rule
// applies completely, the record re-evaluated, or leaves it untouched.
#pragma once

#include <cstdint>

namespace orv::sc {

struct CurrentValue;

int32_t RunOpcodeRuleList(CurrentValue& v);

}  // namespace orv::sc
