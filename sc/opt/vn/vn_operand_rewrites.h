// How an instruction reads its operands, improved by what value numbering
// knows of them: a clamp that cannot change a move's [0, 1] source goes,
// and an absolute-value bit goes where the source's sign class says the
// value is not negative (or, with negate, where it is negative).
//
// Contract: each answers whether it changed the instruction; it then has
// re-evaluated the record. Nothing changes once the session's rewrite
// budget is spent. Classes are read from the published record of the
// source's maker, channel by the operand's selector.
#pragma once

namespace orv::sc {

struct CurrentValue;

bool DropRedundantMoveClamp(CurrentValue& v);
bool DropRedundantAbsolute(CurrentValue& v);

}  // namespace orv::sc
