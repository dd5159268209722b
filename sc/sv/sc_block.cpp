/*
 * Maintains the control-flow graph of a scalar/vector program: instruction lists per block,
 * ordinary and wave edges kept on both ends, the dominator tree, and the orders and frontiers that
 * passes derive from them. The small edge helpers come first, and the graph edits are built on
 * them, keeping edges, instruction owners and dominator links in step. Blocks come from the shader
 * arena through the graph, which numbers them; walks keep their scratch in the pass arena.
 * Frontier computation reads the immediate dominators, so these must be set beforehand. Block
 * ordering needs only edges and each region's entry and exit.
 */
#include "sc/sv/sc_block.h"

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

constexpr uint32_t kEdgeCapacity = 2;

void InitEdgeVector(ArenaVector* vector, Arena* arena) {
  vector->arena = arena;
  vector->size = 0;
  vector->capacity = kEdgeCapacity;
  vector->data = static_cast<Slot*>(ArenaCalloc(arena, kEdgeCapacity, sizeof(Slot)));
}

// Answers null for a negative or too large index, so callers can ask for successor 0 or 1 without
// checking the count first.
SCBlock* At(const ArenaVector& v, int32_t i) {
  return i < 0 || static_cast<uint32_t>(i) >= v.size ? nullptr : reinterpret_cast<SCBlock*>(v.data[i]);
}

int32_t IndexOf(const ArenaVector& v, const SCBlock* b) {
  for (uint32_t i = 0; i < v.size; ++i) {
    if (v.data[i] == reinterpret_cast<Slot>(b)) return static_cast<int32_t>(i);
  }
  return -1;
}

void EraseFirst(ArenaVector* v, const SCBlock* b) {
  const int32_t i = IndexOf(*v, b);
  if (i >= 0) ArenaVectorRemoveAt(v, static_cast<uint32_t>(i));
}

// Overwrites in place, so the edge keeps its position and the indexes of the other edges do not
// move. Does nothing when the old block is absent.
void ReplaceFirst(ArenaVector* v, const SCBlock* oldBlock, SCBlock* newBlock) {
  const int32_t i = IndexOf(*v, oldBlock);
  if (i >= 0) v->data[i] = reinterpret_cast<Slot>(newBlock);
}

// Every insertion ends here. Clearing the removed flag lets an instruction taken out with
// SCBlockUnlink be inserted again, possibly into another block.
void Linked(SCBlock* block, SCInst* inst) {
  inst->block = block;
  inst->flags &= ~kSCInstRemoved;
}

}  // namespace

// ---- Blocks ----

SCBlock::SCBlock(SCCFG* cfgIn, int32_t idIn) : cfg(cfgIn), id(idIn) {
  Arena* arena = cfgIn->ShaderArena();
  InitEdgeVector(&succs, arena);
  InitEdgeVector(&preds, arena);
  InitEdgeVector(&waveSuccs, arena);
  InitEdgeVector(&wavePreds, arena);
}

SCBlock::~SCBlock() {
  insts.DestroyAll();
  ArenaFreeLast(preds.arena, preds.data);
  ArenaFreeLast(succs.arena, succs.data);
}

void SCBlockAppend(SCBlock* block, SCInst* inst) {
  block->insts.PushBack(inst);
  Linked(block, inst);
}

void SCBlockPrepend(SCBlock* block, SCInst* inst) {
  block->insts.PushFront(inst);
  Linked(block, inst);
}

// pos must already stand in this block: the list links come from pos but the owner comes from the
// argument, and SCBlock::Next finds the end of the list through the owner.
void SCBlockInsertAfter(SCBlock* block, SCInst* pos, SCInst* inst) {
  inst->InsertAfter(pos);
  Linked(block, inst);
}

void SCBlockInsertBefore(SCBlock* block, SCInst* pos, SCInst* inst) {
  inst->InsertBefore(pos);
  Linked(block, inst);
}

// With no instruction besides phis, or none at all, the new one goes to the end. Repeated calls
// with ordinary instructions stack up in reverse: inserting X and then Y leaves Y before X.
void SCBlockInsertAfterPhis(SCBlock* block, SCInst* inst) {
  SCInst* firstNonPhi = SCBlockFirstNonPhi(block);
  if (firstNonPhi) {
    SCBlockInsertBefore(block, firstNonPhi, inst);
  } else {
    SCBlockAppend(block, inst);
  }
}

// Only the last instruction is examined, so this relies on a control-flow instruction standing at
// the end of its block. Without one, the new instruction is appended.
void SCBlockInsertBeforeControlFlow(SCBlock* block, SCInst* inst) {
  SCInst* last = SCBlockLastControlFlowInst(block);
  if (last) {
    SCBlockInsertBefore(block, last, inst);
  } else {
    SCBlockAppend(block, inst);
  }
}

void SCBlockUnlink(SCInst* inst) {
  inst->flags |= kSCInstRemoved;
  inst->Unlink();
}

SCInst* SCBlockLastControlFlowInst(const SCBlock* block) {
  SCInst* last = block->LastInst();
  return last && last->IsControlFlow() ? last : nullptr;
}

SCInst* SCBlockFirstNonPhi(const SCBlock* block) {
  for (SCInst* inst = block->FirstInst(); inst; inst = SCBlock::Next(inst)) {
    if (inst->opcode != SCOpcode::phi) return inst;
  }
  return nullptr;
}

bool SCBlockHasInstructions(const SCBlock* block) { return !block->insts.IsEmpty(); }

bool SCBlockHasOneInstruction(const SCBlock* block) { return block->insts.HasOneNode(); }

// ---- Edges ----

void SCBlockAddEdge(SCBlock* from, SCBlock* to) {
  // Adding the same pair twice leaves one edge. The test reads only the target's predecessors, so
  // a successor entered through SCBlockPushSuccessor alone does not count as an edge here.
  if (SCBlockHasEdge(from, to)) return;
  ArenaVectorPush(&from->succs, reinterpret_cast<Slot>(to));
  ArenaVectorPush(&to->preds, reinterpret_cast<Slot>(from));
}

void SCBlockRemoveEdge(SCBlock* from, SCBlock* to) {
  EraseFirst(&from->succs, to);
  EraseFirst(&to->preds, from);
}

bool SCBlockHasEdge(const SCBlock* from, const SCBlock* to) { return IndexOf(to->preds, from) >= 0; }

// Writes one side only and does not look for duplicates; the caller must update the target's
// predecessors itself, as SCBlockMergeWithNext does with SCBlockReplacePredecessor.
void SCBlockPushSuccessor(SCBlock* block, SCBlock* to) { ArenaVectorPush(&block->succs, reinterpret_cast<Slot>(to)); }

// Changes only the source's side. The old and new targets' predecessor lists are left to the
// caller.
void SCBlockReplaceSuccessor(SCBlock* block, SCBlock* oldTo, SCBlock* newTo) { ReplaceFirst(&block->succs, oldTo, newTo); }

void SCBlockReplacePredecessor(SCBlock* block, SCBlock* oldFrom, SCBlock* newFrom) {
  ReplaceFirst(&block->preds, oldFrom, newFrom);
}

SCBlock* SCBlockSuccessor(const SCBlock* block, int32_t i) { return At(block->succs, i); }
SCBlock* SCBlockPredecessor(const SCBlock* block, int32_t i) { return At(block->preds, i); }
SCBlock* SCBlockWaveSuccessor(const SCBlock* block, int32_t i) { return At(block->waveSuccs, i); }
SCBlock* SCBlockWavePredecessor(const SCBlock* block, int32_t i) { return At(block->wavePreds, i); }
int32_t SCBlockSuccessorIndex(const SCBlock* block, const SCBlock* to) { return IndexOf(block->succs, to); }
int32_t SCBlockPredecessorIndex(const SCBlock* block, const SCBlock* from) { return IndexOf(block->preds, from); }
int32_t SCBlockWavePredecessorIndex(const SCBlock* block, const SCBlock* from) {
  return IndexOf(block->wavePreds, from);
}

void SCBlockAddWaveEdge(SCBlock* from, SCBlock* to) {
  if (SCBlockHasWaveEdge(from, to)) return;
  ArenaVectorPush(&from->waveSuccs, reinterpret_cast<Slot>(to));
  ArenaVectorPush(&to->wavePreds, reinterpret_cast<Slot>(from));
}

bool SCBlockHasWaveEdge(const SCBlock* from, const SCBlock* to) { return IndexOf(to->wavePreds, from) >= 0; }

// A null callee only sets the field and touches no call-site list. A negative index picks the slot
// just past the current end: with 3 call sites the block goes to slot 3.
void SCBlockSetCallTarget(SCBlock* block, FuncRegion* callee, int32_t index) {
  block->callTarget = callee;
  if (!callee) return;
  const uint32_t at = index < 0 ? callee->callSites.size : static_cast<uint32_t>(index);
  *VectorSlotAt(&callee->callSites, at) = reinterpret_cast<Slot>(block);
}

// ---- Dominator tree ----

void SCBlockSetImmediateDominator(SCBlock* parent, SCBlock* block) {
  block->idom = parent;
  if (!parent) return;
  block->nextSibling = nullptr;
  if (parent->lastChild) {
    parent->lastChild->nextSibling = block;
  } else {
    parent->firstChild = block;
  }
  parent->lastChild = block;
}

// Does nothing if child is not in the parent's chain. With children A, B, C, removing C makes B
// the last child; removing a sole child leaves both ends null, because previous is still null
// then.
void SCBlockRemoveDominatorChild(SCBlock* parent, SCBlock* child) {
  SCBlock* previous = nullptr;
  for (SCBlock* c = parent->firstChild; c; previous = c, c = c->nextSibling) {
    if (c != child) continue;
    if (previous) {
      previous->nextSibling = c->nextSibling;
    } else {
      parent->firstChild = c->nextSibling;
    }
    if (parent->lastChild == c) parent->lastChild = previous;
    child->idom = nullptr;
    return;
  }
}

// Climbs from b towards the root, so a block dominates itself and the cost is the depth of b in
// the tree.
bool SCBlockDominates(const SCBlock* a, const SCBlock* b) {
  for (const SCBlock* x = b; x; x = x->idom) {
    if (x == a) return true;
  }
  return false;
}

bool SCBlockDominatesFunctionExit(const SCBlock* block) {
  const FuncRegion* function = SCBlockEnclosingFunction(block);
  if (!function || !function->exit) return false;
  for (const SCBlock* x = function->exit; x; x = x->idom) {
    if (x == block) return true;
    // The test against block comes first, so the entry itself still counts. Stopping here keeps
    // blocks above the function's entry from being reported as dominating its exit.
    if (x == function->entry) return false;
  }
  return false;
}

// ---- Graph edits ----

SCBlock* SCBlockSplitEdge(SCBlock* from, SCBlock* to, bool placeAfterFrom) {
  // An absent edge has nothing to split; a new block would dangle.
  const int32_t succIndex = SCBlockSuccessorIndex(from, to);
  const int32_t predIndex = SCBlockPredecessorIndex(to, from);
  if (succIndex < 0 || predIndex < 0) return nullptr;
  SCCFG* cfg = from->cfg;
  // NewBlock appends to the end of the block list, so in that case the new block is moved to stand
  // directly before the target.
  SCBlock* n = placeAfterFrom ? cfg->NewBlockAfter(from) : cfg->NewBlock();
  if (!placeAfterFrom) {
    n->Unlink();
    n->InsertBefore(to);
  }
  ArenaVectorPush(&n->preds, reinterpret_cast<Slot>(from));
  ArenaVectorPush(&n->succs, reinterpret_cast<Slot>(to));
  // Both slots are overwritten rather than removed and appended, so the successor index in from
  // and the predecessor index in to stay what they were before the split.
  from->succs.data[succIndex] = reinterpret_cast<Slot>(n);
  to->preds.data[predIndex] = reinterpret_cast<Slot>(n);

  if (to->idom == from) {
    // n takes to's place among from's children.
    SCBlock* previous = nullptr;
    for (SCBlock* c = from->firstChild; c && c != to; c = c->nextSibling) previous = c;
    if (previous) {
      previous->nextSibling = n;
    } else {
      from->firstChild = n;
    }
    if (from->lastChild == to) from->lastChild = n;
    n->nextSibling = to->nextSibling;
    n->idom = from;
    to->idom = n;
    to->nextSibling = nullptr;
    n->firstChild = n->lastChild = to;
  } else if (from->idom && to->idom) {
    SCBlockSetImmediateDominator(from, n);
  }
  return n;
}

bool SCBlockMergeWithNext(SCBlock* b) {
  SCBlock* s = SCBlockNextInList(b);
  if (!s) return false;
  // The edge between the two must be the only way out of b and the only way into s; otherwise
  // joining them would change which paths run s's instructions.
  if (s->PredCount() != 1 || SCBlockPredecessor(s, 0) != b) return false;
  if (b->SuccCount() != 1 || SCBlockSuccessor(b, 0) != s) return false;
  if (b->callTarget || s->callTarget) return false;
  if ((b->flags & kSCBlockHasBody) != (s->flags & kSCBlockHasBody)) return false;
  // Wave edges would still name S after it is destroyed.
  if (b->waveSuccs.size || b->wavePreds.size || s->waveSuccs.size || s->wavePreds.size) return false;
  CFRegion* r = b->region;
  if (!r || s->region != r || r->entry == b) return false;
  // A control-flow instruction at the end of b would land in the middle of the merged block.
  if (SCBlockLastControlFlowInst(b)) return false;
  if (r->IsSEME()) {
    if (static_cast<IfWithBreak*>(r)->footer == s) return false;
  } else if (!r->IsSESE() || r->exit == s) {
    return false;
  }

  // Next() compares against the owner's end, so step before re-owning.
  for (SCInst* inst = s->FirstInst(); inst;) {
    SCInst* next = SCBlock::Next(inst);
    inst->block = b;
    inst = next;
  }
  if (!s->insts.IsEmpty()) {
    // Splice S's list onto B's end.
    DListNode* first = s->insts.head.next;
    DListNode* last = s->insts.tail.previous;
    DListNode* bLast = b->insts.tail.previous;
    bLast->next = first;
    first->previous = bLast;
    last->next = &b->insts.tail;
    b->insts.tail.previous = last;
    // The moved nodes now belong to b. Emptying s's list keeps its destructor, which destroys
    // whatever is still listed, from destroying them.
    s->insts.Init();
  }
  // This leaves b without successors, so the loop below gives it s's successors in the same order.
  // Each target has its predecessor replaced in place, which keeps its predecessor indexes.
  SCBlockRemoveEdge(b, s);
  for (uint32_t i = 0; i < s->succs.size; ++i) {
    auto* t = reinterpret_cast<SCBlock*>(s->succs.data[i]);
    SCBlockReplacePredecessor(t, s, b);
    SCBlockPushSuccessor(b, t);
  }
  // s was b's only successor and had no other predecessor, so it is the only child b can have in
  // the dominator tree. Taking over s's children therefore also drops s from the tree.
  b->firstChild = s->firstChild;
  b->lastChild = s->lastChild;
  for (SCBlock* c = b->firstChild; c; c = c->nextSibling) c->idom = b;
  if (r->IsWhileLoop() && static_cast<WhileLoop*>(r)->footer == s) static_cast<WhileLoop*>(r)->footer = b;
  s->Destroy();
  return true;
}

// ---- The graph ----

SCCFG::SCCFG(Compiler* compilerIn) : compiler(compilerIn) {
  // Entries are compared as pointers but hashed by instruction id, so an id must not change while
  // its instruction is pinned; a later lookup could search the wrong place.
  pinned.Init(ShaderArena(), &ComparePointers, [](Slot inst) {
    return WangHash32(static_cast<uint32_t>(reinterpret_cast<const SCInst*>(inst)->id));
  }, 16);
}

Arena* SCCFG::ShaderArena() const {
  compiler->EnsureArena(kSCShaderArena);
  return compiler->arenas[kSCShaderArena];
}

Arena* SCCFG::PassArena() const {
  compiler->EnsureTempArena();
  return compiler->tempArena;
}

SCBlock* SCCFG::NewBlock() {
  // Ids start at 0 and grow by one per block made, so blockCounter is above each id and can size
  // tables indexed by id. They say nothing about list position, since NewBlockAfter places a block
  // anywhere.
  SCBlock* block = ArenaMake<SCBlock>(ShaderArena(), this, blockCounter++);
  blocks.PushBack(block);
  return block;
}

SCBlock* SCCFG::NewBlockAfter(SCBlock* after) {
  SCBlock* block = ArenaMake<SCBlock>(ShaderArena(), this, blockCounter++);
  block->InsertAfter(after);
  return block;
}

namespace {

// Takes the first main function among the top-level regions; without one, the entry and exit
// queries answer null. The region kind is tested before the cast that reads isMain.
const FuncRegion* MainFunction(const DList& regions) {
  for (DListNode* n = regions.head.next; n != regions.End(); n = n->next) {
    auto* region = static_cast<CFRegion*>(n);
    if (region->IsFunction() && static_cast<FuncRegion*>(region)->isMain) return static_cast<FuncRegion*>(region);
  }
  return nullptr;
}

}  // namespace

SCBlock* SCCFG::GetMainEntryBlock() const {
  const FuncRegion* main = MainFunction(regions);
  return main ? main->entry : nullptr;
}

SCBlock* SCCFG::GetMainExitBlock() const {
  const FuncRegion* main = MainFunction(regions);
  return main ? main->exit : nullptr;
}

void SCCFG::Pin(SCInst* inst) {
  if (IsPinned(inst)) return;
  if (inst->id > highestPinnedId) highestPinnedId = inst->id;
  if (inst->id < lowestPinnedId) lowestPinnedId = inst->id;
  pinned.Insert(reinterpret_cast<Slot>(inst));
}

// The id range is not narrowed, so it may be wider than the ids still pinned. That costs extra
// lookups but never a wrong answer.
void SCCFG::Unpin(SCInst* inst) {
  if (IsPinned(inst)) pinned.Remove(reinterpret_cast<Slot>(inst));
}

bool SCCFG::IsPinned(const SCInst* inst) const {
  // Skips the hash lookup for ids outside the range seen so far. With ids 5 and 9 pinned, 12 is
  // rejected at once while 7 goes to the table. The initial bounds are reversed, so with nothing
  // pinned yet every id is rejected.
  if (inst->id < lowestPinnedId || inst->id > highestPinnedId) return false;
  return pinned.Lookup(reinterpret_cast<Slot>(inst)) != 0;
}

// Walks with an explicit stack instead of recursion, two slots per entry: the block and its next
// edge. For A with successors B and C, both leading to D, the walk goes down A, B, D and emits D,
// B, then C, then A; read backwards, this puts A first and D last.
uint32_t SCCFG::ComputeBlockOrder(bool useWaveEdges, ArenaVector* out) {
  uint32_t count = 0;
  Arena* arena = PassArena();
  // Each stack entry keeps the next edge to look at, so a block's edges are
  // scanned once however often the walk comes back to it.
  struct Frame {
    SCBlock* block;
    uint32_t nextEdge;
  };
  ArenaVector stack{};
  ArenaVectorInitEmpty(&stack, arena);
  for (DListNode* n = regions.tail.previous; n != &regions.head; n = n->previous) {
    const CFRegion* region = static_cast<CFRegion*>(n);
    if (!region->entry) continue;
    // A fresh epoch makes all marks of earlier walks stale, so no pass over the blocks is needed
    // to clear them.
    const int32_t epoch = ++visitEpoch;
    stack.size = 0;
    ArenaVectorPush(&stack, reinterpret_cast<Slot>(region->entry));
    ArenaVectorPush(&stack, 0);
    region->entry->visitMark = epoch;
    while (stack.size) {
      Frame top{reinterpret_cast<SCBlock*>(stack.data[stack.size - 2]), static_cast<uint32_t>(stack.data[stack.size - 1])};
      SCBlock* pushed = nullptr;
      // The exit block is emitted, but its edges are not followed, which keeps the walk inside the
      // region.
      if (top.block != region->exit) {
        const uint32_t ordinary = top.block->succs.size;
        const uint32_t total = ordinary + (useWaveEdges ? top.block->waveSuccs.size : 0);
        while (top.nextEdge < total && !pushed) {
          const uint32_t e = top.nextEdge++;
          auto* s = reinterpret_cast<SCBlock*>(e < ordinary ? top.block->succs.data[e]
                                                             : top.block->waveSuccs.data[e - ordinary]);
          if (s && s->visitMark != epoch) pushed = s;
        }
        // The position is stored before anything is pushed, because top is only a copy and the
        // entry is read again when the walk returns to this block.
        stack.data[stack.size - 1] = top.nextEdge;
      }
      if (pushed) {
        pushed->visitMark = epoch;
        ArenaVectorPush(&stack, reinterpret_cast<Slot>(pushed));
        ArenaVectorPush(&stack, 0);
        continue;
      }
      ArenaVectorPush(out, reinterpret_cast<Slot>(top.block));
      ++count;
      stack.data[--stack.size] = 0;
      stack.data[--stack.size] = 0;
    }
  }
  return count;
}

// Climbs the dominator tree from each predecessor of a join q up to q's immediate dominator,
// adding q to the frontier of every block passed. If A branches to B and C and both reach D, D
// enters the frontiers of B and C, and the climb stops at A.
void SCCFG::ComputeDominanceFrontiers(bool useWaveEdges, ArenaVector* frontiers, bool includeSelf) {
  Arena* arena = PassArena();
  // lastAdded[R] = 1 + the id of the last block added to R's frontier: each
  // Q is handled once, so that mark replaces a search of the frontier.
  auto* lastAdded = static_cast<int32_t*>(ArenaCalloc(arena, static_cast<uint32_t>(blockCounter) + 1, sizeof(int32_t)));
  for (DListNode* n = blocks.head.next; n != blocks.End(); n = n->next) {
    auto* q = static_cast<SCBlock*>(n);
    if (q->preds.size < 2) continue;
    const uint32_t ordinary = q->preds.size;
    const uint32_t total = ordinary + (useWaveEdges ? q->wavePreds.size : 0);
    for (uint32_t e = 0; e < total; ++e) {
      auto* p = reinterpret_cast<SCBlock*>(e < ordinary ? q->preds.data[e] : q->wavePreds.data[e - ordinary]);
      if (!p || p == q->idom) continue;
      for (SCBlock* r = p; r && r != q->idom; r = r->idom) {
        // The climb reaches q itself when q dominates the predecessor, as a loop header does its
        // back edge's source. Stopping here loses nothing else, since the next step would be q's
        // immediate dominator, where the climb ends anyway.
        if (!includeSelf && r == q) break;
        if (lastAdded[r->id] == q->id + 1) continue;
        lastAdded[r->id] = q->id + 1;
        Slot* entry = VectorSlotAt(frontiers, static_cast<uint32_t>(r->id));
        if (!*entry) {
          auto* v = ArenaMake<ArenaVector>(arena);
          ArenaVectorInit(v, arena);
          *entry = reinterpret_cast<Slot>(v);
        }
        ArenaVectorPush(reinterpret_cast<ArenaVector*>(*entry), reinterpret_cast<Slot>(q));
      }
    }
  }
}

}  // namespace orv::sc
