// The step both if-to-select passes share: an if with single-block
// branches whose code may run unconditionally becomes straight-line code at
// the end of the block before its header.
//
// Contract:
// - The caller has checked the construct: single-block branches, footer
//   phis with two operands and plain register results, a header with one
//   predecessor `p` that leads only to it.
// - Order at the end of p: what the header computes besides its
//   condition, the condition value (an `IrCmp2` as a set-compare), the
//   then-block's and else-block's code, then the footer's code with each
//   phi as a select. Each phi operand is placed by its side through the
//   footer's predecessor order. IL positions stay.
// - The emptied construct leaves the graph; p leads to the footer's
//   successor.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class CFG;
class IfHeader;
class IRInst;

// Two-source compare codes that have a set-compare form.
inline constexpr uint32_t kSetCompareCodeCount = 18;

struct IfSelectCondition {
  // Tests zero or non-zero of a one-source compare's value; an `IrCmp2`
  // selects on its set-compare (non-zero when it holds).
  bool thenOnZero = false;
  bool integer = false;
  // A float test on -|v| >= 0 (the one-source form) rather than v == 0.
  bool negatedAbsolute = false;
};

// The zero test of a one-source compare code, or false for a code that
// tests anything else.
bool OneSourceZeroTest(uint32_t code, IfSelectCondition* out);

// A block that may take the construct's code: one successor (the header).
Block* SelectTargetBlock(const IfHeader* h);

// Answers false, with nothing changed, when the condition cannot be
// rebuilt (an `IrCmp2` code without a set-compare form).
bool CollapseIfIntoSelects(CFG* cfg, IfHeader* h, const IfSelectCondition& condition);

}  // namespace orv::sc
