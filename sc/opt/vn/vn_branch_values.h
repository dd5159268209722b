// Facts a two-way branch proves in the blocks it guards. An if header's
// zero test (`IrCmp1D`, condition codes 0, 1, 6, 7) on a temporary tells its
// then-target one thing about the tested value (zero, or not zero) and its
// else-target the other; the walk then follows the chain that made the
// value through integer not-equal sets and exclusive ors and derives facts
// for their sources.
//
// Contract:
// - A fact is a copy of the value's published record with the proven
//   channels changed: an exact value (its constant's number) or a sign class
//   (3 zero, 4 not zero, 8 and 10 not all ones). It goes on the target's
//   pending list and is filed in the target's scope when the walk enters the
//   target, so a repeat of the same expression there reads the fact. No
//   instruction and no published record changes.
// - A target gets facts only when the header is its one predecessor. Only
//   one tested channel counts (a replicated selector, no modifiers).
// - A float zero test proves "zero" as a class (-0.0 passes it), never the
//   bits 0; integer chains are followed only from exact facts.
// - An `IrSetNEInt` known true is its opcode's true (all ones); a not-equal
//   or exclusive or is followed only from the value 0 (its sources equal)
//   or from "not zero" (they differ); any other value ends the walk, as do
//   other opcodes.
// - A two-source if-footer phi whose other source is a constant the fact
//   rules out tells which arm ran: that if's own test gives facts in the
//   target too (a walk of its own), and a phi source carries the fact on.
//   Loop-header phis end the walk (their back edge holds the round before).
//   Each phi and test is passed once a walk; the walk is bounded.
// - Runs with option 7 only.
#pragma once

namespace orv::sc {

class Block;
class VnSession;

void RecordBranchValues(VnSession& session, Block* header);
// The header's own condition, an `IrCmp1D` whose tested value's sign class
// decides it (constants are the constant folder's), becomes a compare of a
// literal: 0.0 where the test holds, 1.0 where it fails, with "equal"; the
// walk then reads the branch as decided. Only the header's condition
// counts; option 7 only; one rewrite of the budget.
bool DecideBranchByClass(VnSession& session, Block* header);
// Files the block's pending records in the innermost open scope; the list
// is emptied (the records leave with the scope).
void EnterBlockValues(VnSession& session, Block* block);

}  // namespace orv::sc
