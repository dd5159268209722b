// Flow control of ARB programs with the extended instruction set: the block
// pairing checked while parsing, and the pass after a good parse that turns
// labels, branches and calls into structured records.
//
// Contract:
// - ArbFlowNesting sees every flow statement in order (ParseArbStatement
//   calls Enter before reading the statement's operands) and refuses, at the
//   statement, an ELSE or ENDIF with no open IF, an ENDLOOP/ENDREP with no
//   open LOOP/REP, a BRK outside a loop and a 65th nested loop; Close refuses
//   a block still open at END. A program that passes has balanced blocks, so
//   every depth the pass computes is at least 0.
// - ResolveArbFlowControl runs once, after a parse that recorded no error,
//   with the extended set and the internal-bindings switch off. Its errors
//   are recorded at the current token (END); on success no BRA remains, CAL
//   records carry their function entry's label number, the called
//   subroutines follow the main program as function entries, the blocks
//   stay balanced and the records grow by at most ArbFlowInsertionCap.
//   Refused: an undefined or repeated label, more than kArbMaxBranches
//   branches, a branch into a block, out of an IF part that has an ELSE, or
//   backward around a BRK of a loop outside its label; a call to, or a
//   "main" label, inside a block (also one a branch's new IF took in); a
//   program the conversion would grow past the cap.
// - Each branch costs the records between it and its label (and the blocks
//   it leaves), not the whole program; extraction is linear in the records
//   copied. Nothing recurses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::arb {

class ArbParser;
class ArbScanner;

// Branches one program may hold; the IL keeps 64 loop counters, so as many
// LOOP/REP blocks may nest.
inline constexpr std::size_t kArbMaxBranches = 64;
inline constexpr std::size_t kArbMaxLoopDepth = 64;

// The records the branch conversion may add to a program of `parsed` records.
std::size_t ArbFlowInsertionCap(std::size_t parsed);

// The open IF and LOOP blocks while a program is parsed.
class ArbFlowNesting {
 public:
  // `opcode` is the statement's keyword value (REP and ENDREP as written).
  void Enter(ArbScanner& scanner, std::uint16_t opcode);
  // At END: a block still open is refused at the current token.
  void Close(ArbScanner& scanner);

 private:
  enum Block : std::uint8_t { kIfPart, kElsePart, kLoop };
  std::vector<Block> open_;
  std::size_t loops_ = 0;
};

// The post-parse pass; see the contract above.
void ResolveArbFlowControl(ArbParser& parser);

struct ArbInstruction;
// True when no BRA is left, every IF/ELSE/ENDIF and loop pair up by kind
// inside one function, and every BRK is inside a loop: what the pass leaves.
bool ArbFlowBalanced(const std::vector<ArbInstruction>& records);

}  // namespace orv::arb
