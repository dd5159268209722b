/*
 * Walks the structured graph along first-successor edges to find where constructs end.
 * ConstructFooter lets a walk jump from a header over the whole body, so a footer reached by plain
 * stepping belongs to a construct around the starting block. NextConstructEnd stops at such a
 * footer, while OuterConstructBefore passes through it and remembers its header. The step limit
 * keeps a cycle in the edges from hanging either walk.
 */
#include "sc/opt/construct_walks.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"

namespace orv::sc {

Block* ConstructFooter(CFG* cfg, Block* header) {
  if (header->IsIfHeader()) return static_cast<IfHeader*>(header)->footer;
  if (header->IsLoopHeader()) return static_cast<LoopHeader*>(header)->postFooter;
  if (header->IsJumpTableHeader()) {
    // A jump table keeps no footer link: its footer names it.
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      if (b->IsJumpTableFooter() && static_cast<JumpTableFooter*>(b)->header == header) return b;
    }
  }
  return nullptr;
}

namespace {

bool IsHeader(const Block* b) { return b->IsIfHeader() || b->IsLoopHeader() || b->IsJumpTableHeader(); }

// A jump table footer is not an end, so a walk that starts inside a case runs on through it.
// Inline function ends with another value are passed as well.
bool EndsConstruct(const Block* b, int32_t mainFlag, int32_t function) {
  if (b->IsIfFooter() || b->IsLoopFooter() || b->IsPostLoopFooter() || b->IsExit() || b->IsSubrExit()) return true;
  if (mainFlag == 0 && b->IsInlineFuncEnd()) {
    return static_cast<const InlineFuncEndBlock*>(b)->value == function;
  }
  return false;
}

Block* FooterHeader(Block* b) {
  if (b->IsIfFooter()) return static_cast<IfFooter*>(b)->header;
  if (b->IsLoopFooter()) return static_cast<LoopFooter*>(b)->header;
  if (b->IsPostLoopFooter()) return static_cast<PostLoopFooter*>(b)->header;
  if (b->IsJumpTableFooter()) return static_cast<JumpTableFooter*>(b)->header;
  return nullptr;
}

}  // namespace

Block* NextConstructEnd(CFG* cfg, int32_t mainFlag, int32_t function, Block* s, Block** last) {
  *last = nullptr;
  Block* at = s;
  Block* previous = nullptr;
  const uint32_t limit = cfg->NumBlocks() + 1;
  for (uint32_t steps = 0; at && steps <= limit; ++steps) {
    if (EndsConstruct(at, mainFlag, function)) {
      *last = previous;
      return at;
    }
    if (IsHeader(at)) {
      Block* footer = ConstructFooter(cfg, at);
      if (!footer) return nullptr;
      // Moving on from the nested footer without testing it keeps it from being taken for the end;
      // it can still become *last.
      at = footer;
    }
    previous = at;
    at = at->Successor(0);
  }
  return nullptr;
}

Block* NextConstructEndSide(CFG* cfg, int32_t mainFlag, int32_t function, Block* s, bool* onFirst) {
  *onFirst = true;
  Block* last = nullptr;
  Block* end = NextConstructEnd(cfg, mainFlag, function, s, &last);
  if (end && last && end->IsIfFooter()) *onFirst = end->Predecessor(0) == last;
  return end;
}

Block* OuterConstructBefore(CFG* cfg, int32_t function, Block* p) {
  Block* closed = nullptr;
  Block* at = p;
  const uint32_t limit = cfg->NumBlocks() + 1;
  for (uint32_t steps = 0; at && steps <= limit; ++steps) {
    if (at->IsExit() || at->IsSubrExit()) break;
    if (function >= 0 && at->IsInlineFuncEnd() && static_cast<InlineFuncEndBlock*>(at)->value == function) break;
    // The exception for p lets a walk that starts on a loop footer leave that loop.
    if (function < 0 && at->IsLoopFooter() && at != p) break;
    if (IsHeader(at)) {
      Block* footer = ConstructFooter(cfg, at);
      if (!footer) break;
      at = footer->Successor(0);
      continue;
    }
    if (Block* header = FooterHeader(at)) {
      // A footer reached directly closes a construct around p.
      closed = header;
      if (at->IsLoopFooter()) {
        Block* post = static_cast<LoopHeader*>(header)->postFooter;
        // Resumes behind the post-loop footer instead of following the loop footer's own edge;
        // closed already holds this loop's header.
        at = post ? post->Successor(0) : nullptr;
        continue;
      }
    }
    at = at->Successor(0);
  }
  // Each enclosing footer overwrote closed, so it now holds the outermost header.
  return closed ? closed->Predecessor(0) : nullptr;
}

}  // namespace orv::sc
