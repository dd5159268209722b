// Global value numbering of a linked (SSA) CFG over the strongly connected
// components of its blocks, loops numbered optimistically.
//
// Contract:
// - Needs the linked form; otherwise nothing happens. Reads the block graph
//   and the instruction links; makes its own dominator tree and leaves the
//   CFG's (immediate dominators, orders) as they are.
// - Components of the block graph are numbered in forward topological
//   order. A component of one block without an edge to itself is numbered
//   once. A loop (several blocks, or one with a self edge) is numbered in
//   rounds: a phi ignores operands made inside the loop that have no number
//   yet (the back edge is assumed to agree), each round restarts the value
//   counter at the same value and uses a table of its own, cleared between
//   rounds, until no number changes; at most `roundLimit` rounds. A loop
//   that has not settled by then is numbered pessimistically: its phis get
//   numbers of their own, and no round's number reaches the final run.
// - Nothing in the IR changes while the rounds run. Afterwards an
//   instruction whose number an instruction of a dominating block (or an
//   earlier one of its own block) already has is replaced by it: its readers
//   read that one, and it goes. Use lists and counts follow the CFG's
//   use-list flag.
// - Only pure instructions are compared: plain register results whose
//   sources are all linked and whose value depends on nothing but the
//   opcode's fields, the operand fields and the sources' values. Memory
//   accesses, samples, derivatives, kills, exports, loads, constant
//   definitions and anything with a side effect get numbers of their own.
//   A phi's number depends on its block; a phi whose operands all carry one
//   number (read whole, without modifiers) takes that number.
// - Bad graphs (irreducible loops, blocks the entry does not reach,
//   self-referencing phis) end in a result; nothing recurses on the
//   machine stack.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;

// Rounds a loop gets before it is numbered pessimistically.
inline constexpr int32_t kSccVnRoundLimit = 64;

struct SccVnOptions {
  int32_t roundLimit = kSccVnRoundLimit;
};

// Counts of one run, for tests and statistics.
struct SccVnStats {
  int32_t components = 0;   // block components numbered
  int32_t loops = 0;        // of them numbered in rounds
  int32_t rounds = 0;       // rounds over all loops
  int32_t mostRounds = 0;   // most rounds one loop took
  int32_t unsettled = 0;    // loops numbered pessimistically at the bound
  int32_t replaced = 0;     // instructions (phis included) an equal one stands for
  int32_t phisReplaced = 0;
  int32_t valueCounter = 0;  // the value counter after the run
};

SccVnStats RunSccValueNumbering(CFG* cfg, const SccVnOptions& options = {});

// The optimiser's block value-numbering step. Answers whether it found
// blocks unreachable, for the removal that follows in loop mode; without a
// reachability mode it finds none, so loop mode numbers as the plain one.
bool SccBlk(CFG* cfg, bool loopMode);

}  // namespace orv::sc
