// Phis that merge a single value, and their removal.
//
// Contract:
// - `FindSinglePhiInput` looks through plain float copies (no modifiers,
//   side links or predicate) that read the channels the phi reads, to an
//   origin with a plain register result; sources that are null or the phi
//   itself do not count. Null when none or two different ones remain.
// - `RemoveTrivialPhis` needs the linked form; it keeps use lists and use
//   counts as the CFG's use-list flag says. Every use of a removed phi
//   reads the value instead; phis that used it are looked at again, so a
//   chain of such phis collapses completely. A phi whose operands read the
//   value through a swizzle other than the identity in the channels it
//   writes stays: its users would read other channels.
// - Answers the number of phis removed.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

IRInst* FindSinglePhiInput(const IRInst* phi);
int32_t RemoveTrivialPhis(CFG* cfg);

}  // namespace orv::sc
