// Copies of a block range with their instructions and structure, for the
// chip models that replicate code.
//
// Contract:
// - The range is `first` up to (not including) `end` in block-list order.
//   Every predecessor of a range block must lie in the range (the caller cuts
//   the edges that enter it); otherwise the compile fails with 13 before
//   anything is copied.
// - Copies keep edge positions (an if's first successor stays its then-path,
//   a phi's operands stay in predecessor order). Links inside the range
//   (instruction sources, construct links, break targets) name the copies;
//   links leaving it name the originals. Edges leaving the range are not
//   copied.
// - Under the loop-cloning option a loop header's copy gets its own empty
//   break list, and a copied break joins its copied loop's list; under the
//   continue-list option a copied continue joins the CFG's continue list.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orv::sc {

class Block;
class CFG;
class IRInst;
class LoopHeader;

// Appends a copy of every instruction of `source` to `target`, in order
// (an entry marker skipped, stopping at an exit marker),
// with the copy's links still naming the originals' sources (the caller
// relinks them). In linked form a copy with a plain register result not
// pinned to a register is named by its own id. The copies of the header's
// condition and loop start become the target's; tracked copies join the
// tracked set. With `map` each original maps to its copy; without it a
// copied early exit joins the CFG's early-exit list (keeping its function
// word).
void CloneBlockInstructions(CFG* cfg, Block* source, Block* target, std::unordered_map<const IRInst*, IRInst*>* map);

// The copies go after `after`; `copies` receives them by position. Answers
// the first copy (null for an empty range).
Block* CloneBlockRange(CFG* cfg, Block* first, Block* end, Block* after, std::vector<Block*>* copies);

// One more round of a loop body, in translation form (operands bound to
// registers, no links): the body is the blocks from the loop header's list
// successor to `last`, copied after `after` with their inner edges and
// construct links. A copied break of `loop` gets its own edge to the
// loop's post-loop footer and raises the loop's break count; under the
// loop-cloning option and option 65 it joins the loop's break list. The
// caller wires the way into the first copy and out of the last. Answers
// the copy of `last`; `copies` receives the copies by body position. A
// `last` not reached from the header in the block list fails with 13.
Block* CloneLoopBody(CFG* cfg, LoopHeader* loop, Block* last, Block* after, std::vector<Block*>* copies);

// The same in linked form: `newMap` receives each body instruction's copy
// and the copies' sources name the copies of this round; a source reading
// a phi of the loop header reads its back-edge value as `oldMap` (the
// previous round's copies) maps it, or the value itself where unmapped. Each copy's immediate dominator is the
// copy of its block's, or `after` where the header dominated.
Block* CloneLoopBody(CFG* cfg, LoopHeader* loop, Block* last, Block* after, std::vector<Block*>* copies,
                     const std::unordered_map<const IRInst*, IRInst*>& oldMap,
                     std::unordered_map<const IRInst*, IRInst*>* newMap);

// inst's copy in `map`; inst itself when it has none (or is null).
IRInst* MappedInst(const std::unordered_map<const IRInst*, IRInst*>& map, IRInst* inst);

}  // namespace orv::sc
