// Structural check of the IR: the invariants every pass and rewrite rule must
// leave intact. Tests run it after each rewrite; debug builds may run it
// after a pass. Release compiles never call it: it walks the whole graph.
//
// Contract:
// - `ValidateIR` only reads. It never follows a link it has not first found
//   in the graph's lists, operands or use lists, and it stops walking a list
//   that loops, so a broken graph gives findings, not a hang.
// - Each finding names the rule broken, the instruction or block at fault
//   and a short text; no findings means every checked invariant holds.
// - Use lists and use counts are checked only when the CFG keeps use lists;
//   operand links only in linked mode.
// - The blocks that name their construct (a footer's header, a jump's
//   loop, a call's callee, a mirror's block) and each block's dominator
//   links are compared with the graph's list before anything is read
//   through the link: a link to a removed block is a finding, not a read of
//   freed memory, and a footer's header must name that footer back. An
//   absent link, and a header's links to its own parts, are judged only as
//   structure. An if header's parent link, when set, names a live if header
//   whose branches hold it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::sc {

class Block;
class CFG;
class IRInst;

enum class IrRule : uint8_t {
  kListLinks,        // a block's (or the graph's) list: next and previous links disagree or loop
  kMarkers,          // a block's entry or exit marker is missing or not at its end of the list
  kWrongBlock,       // an instruction in a block's list names another block
  kInTwoBlocks,      // an instruction is listed twice (in one block or two)
  kNotInItsBlock,    // a live instruction names a block whose list lacks it
  kDetached,         // a live instruction the IR reaches sits in no block of the graph
  kMissingUse,       // an operand reads a definition whose use list lacks the reader
  kStaleUse,         // a use-list entry without a matching operand
  kUseCount,         // a use count differs from the number of operands reading the definition
  kPhiSources,       // a phi's source count differs from its block's predecessor count
  kEdge,             // a successor edge without its predecessor edge, or the reverse
  kDominance,        // a definition does not dominate a use (SSA form claimed)
  kStructure,        // structured blocks: entry/exit placement, if and loop links, break targets, nesting levels
  kPhiOrder,         // a phi below another instruction of its block
  kIfThenEdge,       // an if header's first successor is not its then-block
  kTrackedDead,      // the graph's tracked set holds an instruction no block holds
  kDeadLink,         // a live instruction links a removed one
  kBlockLink,        // a footer's header, a jump's loop, a call's callee, a dominator link is not a block of the graph, a header disowns its footer, or an if's parent link names no live enclosing if
  kUseIndex,         // a long use list's holes or reader index disagree with its entries
};

const char* IrRuleName(IrRule rule);

struct IrFinding {
  IrRule rule;
  const IRInst* inst;  // null for a finding about a block
  const Block* block;
  std::string text;
};

struct IrReport {
  std::vector<IrFinding> findings;

  bool Ok() const { return findings.empty(); }
  bool Has(IrRule rule) const;
  // One line per finding.
  std::string Text() const;
};

struct IrValidateOptions {
  // The IR is in SSA form: every definition dominates its uses (a phi's
  // source i at the end of predecessor i). Needs current dominators.
  bool ssa = false;
  // A fragment (as tests build): instructions outside any block and blocks
  // outside the graph's list are accepted; their lists are still checked.
  bool fragment = false;
  // The graph is structured as translation builds it: entry first and exit
  // last in the block list; an if's then, else and footer blocks and a loop's
  // footers linked both ways at the header's nesting level; a break or
  // continue targets a loop and sits deeper than it.
  bool structured = false;
  // The optimiser's further rules: phis open their block, an if header's
  // first successor is its then-block, the tracked set holds only placed
  // instructions, and no live instruction links a removed one.
  bool strict = false;
  // Further instructions to start from besides the graph's blocks.
  std::span<IRInst* const> roots = {};
};

IrReport ValidateIR(const CFG& cfg, const IrValidateOptions& options = {});

}  // namespace orv::sc
