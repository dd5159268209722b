// The shader's body between the entry and the exit made one path of an if
// that a new block after the entry tests, for the chip models whose
// prologues choose at run time between the body and another path (a copy of
// it, or a short path that skips it).
//
// Contract:
// - `CutEntryBody` expects a body of its own: the entry's first successor
//   is not the exit, and the exit has exactly one predecessor, not the
//   entry. The caller checks that shape (and decides what another shape
//   means); the cut itself changes only the two edges and adds the test
//   block.
// - `BranchAroundBody` expects the other path already placed after the test
//   block with no edges into it; the if's header follows the test block and
//   its footer goes before the exit, at nesting level 0.
#pragma once

namespace orv::sc {

class Block;
class CFG;
class IRInst;

struct EntryBody {
  Block* test;   // the new block after the entry
  Block* first;  // the body's first and last blocks, cut loose
  Block* last;
};

// Cuts entry -> first and last -> exit; the test block takes the body's
// place after the entry.
EntryBody CutEntryBody(CFG* cfg);

// `compare` (detached) in a new if header after the test block: its then
// path [thenFirst, thenLast], its else path the body; both join in the
// footer, which leads to the exit.
void BranchAroundBody(CFG* cfg, const EntryBody& body, IRInst* compare, Block* thenFirst, Block* thenLast);

}  // namespace orv::sc
