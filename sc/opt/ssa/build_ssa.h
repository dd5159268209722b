// SSA construction: takes the CFG that the IL translation built (virtual
// registers written many times) into SSA form, where every source operand
// links to the one instruction that defines its value.
//
// Contract:
// - Phis (`IrPhi`, one source per predecessor) go on the iterated dominance
//   frontier of the blocks writing a register that some block reads before
//   writing it (a partial write reads the channels it keeps; of a
//   temporary outside subroutine bodies whose kept channels no source
//   names, only up to the header of its innermost loop), and of the
//   registers of the shared kinds (memory, scratch, LDS, ...).
// - One preorder walk of the dominator tree, with explicit work stacks (no
//   recursion, so deep nesting cannot exhaust the stack), renames: every
//   source is linked to the current definition of its register, a partial
//   write of a temporary gets its previous value as last source, every
//   result takes its instruction's location, and each phi source takes the
//   definition reaching the end of its predecessor.
// - When a value numbering is installed on the compiler, every instruction
//   gets its record through that interface, numbered in scopes that follow
//   the dominator tree, and registers read before any write get their entry
//   definitions from it; without one the renaming alone runs and such reads
//   stay unlinked.
// - With option 7, an instruction whose value an instruction of a dominating
//   block (or earlier in its own) already computes in every channel goes:
//   readers link to the earlier one. Only plain temporaries with every
//   register source linked go; phis, tracked instructions and fixed results
//   stay.
// - Children of the dominator tree are walked in reverse postorder, so a
//   block is renamed after every predecessor over a forward edge. A phi all
//   of whose sources from blocks the entry reaches name one instruction (or
//   the phi itself) is collapsed into that instruction; a source not set yet
//   (a back edge not walked) keeps the phi.
// - When the walk finds an if whose compare reads a constant, constant ifs
//   are folded once the walk is over (the dead side leaves the graph, the
//   footer's phis become moves of the live side's value) and the dominator
//   tree is made anew.
// - With option 7, a plain copy (a move of every channel, unswizzled,
//   without modifiers, clamp or shift, of a register kind that need not stay
//   behind a move) goes: its readers read its source. A source reading a
//   move of a constant or input register reads that register instead
//   (selectors composed, modifiers combined) when it reads only channels the
//   move writes and the chip allows it (`CanPropagateThrough`,
//   `CanFoldIntoSource`); the move stays for dead-code removal.
// - With option 7 and a value numbering, a value entering a loop header's
//   phi whose channels are known constants reaches it through moves of
//   those constants (one per channel, each over the value before it) at the
//   end of the entering block; a constant some constant definition holds
//   needs none.
// - Afterwards every live instruction's use count equals the number of
//   source operands linking to it, and with use lists kept its list holds
//   each of those readers (also for instructions made before lists were
//   switched on, and for the entry definitions made during the walk).
// - A subroutine body called from the walked code gets its own dominator
//   tree and is renamed once, at the first call site the walk reaches: its
//   entry holds a phi per register the body (or a callee of it) reads or
//   writes, with one source per call site, and every call site, entered or
//   not, sets its source. After each call the registers the body writes
//   read what its exit saw, so inner calls count at every site. Recursive
//   calls, calls made with 32 calls active, and bodies no walked call
//   reaches are not renamed.
// - When the current attempt's settings row asks for it (byte H), loop
//   invariants are hoisted and always-firing kills in an if's arm become
//   conditional kills before it, once the tree is final (loop_invariants.h).
// - Never fails: bad graphs end with whatever could be renamed; the CFG is
//   marked as linked (SSA) afterwards either way.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Counts of one run, for tests and statistics.
struct SsaStats {
  int32_t phis = 0;           // phis placed
  int32_t linkedSources = 0;  // sources linked to a definition
  int32_t unlinkedReads = 0;  // register reads without any definition
  int32_t redundant = 0;      // instructions an equal dominating one stands for
  int32_t collapsedPhis = 0;  // phis that merged one value
  int32_t removedCopies = 0;  // plain copies whose readers read the source
  int32_t foldedSources = 0;  // sources that read through a move
  int32_t decidedBranches = 0;  // if headers whose compare reads a constant
  int32_t loopEntryConstants = 0;  // constant moves made for values entering loops
  int32_t enteredCalls = 0;     // calls whose callee body the walk entered
  int32_t callsNotEntered = 0;  // calls met with 32 active or a callee being walked
  int32_t hoisted = 0;          // loop invariants moved above their loop, kills before their if
  int32_t exportValues = 0;     // distinct values of the last export class packed
  int32_t removedExports = 0;   // exports whose values another export holds
  int32_t keptOnlyReads = 0;    // partial writes' reads of kept channels no source names
};

SsaStats BuildSsa(CFG* cfg);

}  // namespace orv::sc
