/*
 * Copies runs of blocks, either a closed range or a loop's body, and puts the copies into the
 * block list. Both ways work in two passes: first each block and its instructions are copied while
 * maps from original to copy are filled, then sources, edges and construct links are redirected
 * through those maps. The second pass has to wait, since a link may point forward to a block or
 * definition copied later. A name missing from the maps lies outside the copied code and mostly
 * stays as it was. Loop bodies can be copied round after round, each round reading the values of
 * the one before. Both ways end by invalidating the CFG's cached orders.
 */
#include "sc/opt/clone_blocks.h"

#include <unordered_map>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/arena_vector.h"

namespace orv::sc {

namespace {

// Null stays null and a block that was not copied maps to itself, so a link leaving the range
// keeps its target. The cast relies on a copy having the same block kind as its original.
template <class T>
T* Map(const std::unordered_map<const Block*, Block*>& copies, T* b) {
  if (!b) return nullptr;
  auto it = copies.find(b);
  return it == copies.end() ? b : static_cast<T*>(it->second);
}

// Construct links of each copy name the copies where the linked block was
// copied too; a copied break whose loop was copied joins that copy's list.
template <class InstMap>
void LinkCopiedConstructs(const std::vector<Block*>& range, const std::unordered_map<const Block*, Block*>& copyOf,
                          InstMap instMap, bool loopCloning) {
  for (Block* b : range) {
    // Every block of the range must have a copy by now; at() throws for one that does not.
    Block* copy = copyOf.at(b);
    copy->nestingLevel = b->nestingLevel;
    if (b->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(b);
      auto* ch = static_cast<IfHeader*>(copy);
      ch->footer = Map(copyOf, h->footer);
      ch->thenBlock = Map(copyOf, h->thenBlock);
      ch->elseBlock = Map(copyOf, h->elseBlock);
      // Also covers a condition defined outside the header. CloneBlockInstructions sets the field
      // just when the instruction stands in the header itself.
      if (h->condition) ch->condition = instMap(h->condition);
      if (h->associated) {
        auto it = copyOf.find(h->associated);
        // Unlike the other links, this one becomes null when its block was not copied, and the
        // flag follows it, so the copy is not associated with a block outside the range.
        ch->associated = it == copyOf.end() ? nullptr : it->second;
        ch->associatedFlag = ch->associated ? 1 : 0;
      }
    } else if (b->IsIfFooter()) {
      static_cast<IfFooter*>(copy)->header = Map(copyOf, static_cast<IfFooter*>(b)->header);
    } else if (b->IsLoopHeader()) {
      auto* h = static_cast<LoopHeader*>(b);
      auto* ch = static_cast<LoopHeader*>(copy);
      ch->footer = Map(copyOf, h->footer);
      ch->postFooter = Map(copyOf, h->postFooter);
      ch->latch = Map(copyOf, h->latch);
      if (h->loopStart) ch->loopStart = instMap(h->loopStart);
    } else if (b->IsLoopFooter()) {
      static_cast<LoopFooter*>(copy)->header = Map(copyOf, static_cast<LoopFooter*>(b)->header);
    } else if (b->IsPostLoopFooter()) {
      static_cast<PostLoopFooter*>(copy)->header = Map(copyOf, static_cast<PostLoopFooter*>(b)->header);
    } else if (b->IsJumpTableFooter()) {
      auto* f = static_cast<JumpTableFooter*>(copy);
      f->header = Map(copyOf, static_cast<JumpTableFooter*>(b)->header);
    } else if (b->IsBreak() || b->IsContinue()) {
      auto* jump = static_cast<BreakOrContinueBlock*>(copy);
      jump->target = Map(copyOf, static_cast<BreakOrContinueBlock*>(b)->target);
      // A copied break joins its copied loop's list (the copy has one).
      if (loopCloning && b->IsBreak() && jump->target != static_cast<BreakOrContinueBlock*>(b)->target &&
          jump->target && jump->target->IsLoopHeader()) {
        // Reached when the target changed, meaning the loop was copied as well. A break of an
        // outer loop keeps its target and is not added here; CopyLoopBody counts and lists the
        // breaks of the loop it copies.
        auto* loop = static_cast<LoopHeader*>(jump->target);
        if (loop->breakList) ArenaVectorPush(loop->breakList, reinterpret_cast<Slot>(copy));
      }
    }
  }
}

// One block's copy after `previous`: its call site, its loop's break list,
// its continue entry and its instructions.
Block* CopyBlockAfter(CFG* cfg, Block* b, Block* previous, bool loopCloning, bool continueList,
                      std::unordered_map<const IRInst*, IRInst*>* instCopy) {
  Compiler* c = cfg->compiler;
  Block* copy = b->Clone();
  cfg->InsertBlockAfter(previous, copy);
  if (b->IsCall()) {
    auto* call = static_cast<CallBlock*>(copy);
    // The callee keeps a list of its call sites, so the copied call has to be added to it.
    if (call->callee && call->callee->callSites)
      ArenaVectorPush(call->callee->callSites, reinterpret_cast<Slot>(copy));
  }
  // The copied header gets an empty list of its own, which LinkCopiedConstructs fills with the
  // copied breaks.
  if (loopCloning && b->IsLoopHeader()) static_cast<LoopHeader*>(copy)->breakList = ArenaVectorNew(c->arenas[1]);
  if (continueList && b->IsContinue()) cfg->continueBlocks.push_back(copy);
  CloneBlockInstructions(cfg, b, copy, instCopy);
  return copy;
}

}  // namespace

// Null gives null, and an instruction without a copy gives itself: it is defined outside the
// copied code, so copies go on reading the original.
IRInst* MappedInst(const std::unordered_map<const IRInst*, IRInst*>& map, IRInst* inst) {
  auto it = inst ? map.find(inst) : map.end();
  return it == map.end() ? inst : it->second;
}

// Appends copies of the source block's instructions to the target, which must be of the same block
// kind because the header fields are set through casts. Operands are not redirected here; a caller
// that passes a map does that once all its blocks are copied.
void CloneBlockInstructions(CFG* cfg, Block* source, Block* target, std::unordered_map<const IRInst*, IRInst*>* map) {
  Compiler* c = cfg->compiler;
  for (IRInst* inst = source->FirstInst(); inst; inst = source->NextInst(inst)) {
    // A stray block marker is not copied; nothing after an exit marker
    // belongs to the block.
    if (inst->info && inst->info->Has(OpProp::IsExit)) break;
    if (inst->info && inst->info->Has(OpProp::IsEntry)) continue;
    IRInst* dup = CloneDetached(*inst, c, false);
    dup->ilPosition = inst->ilPosition;
    // Without a map the copied early exits are registered here. With one they are left to the
    // caller: CopyLoopBody lists them itself, and doing it here too would list them twice.
    if (map) {
      (*map)[inst] = dup;
    } else if (dup->Opcode() == IrOp::IrDynamicReturn || dup->Opcode() == IrOp::IrDynamicReturnSwitch) {
      dup->OpWord(13) = inst->OpWord(13);
      cfg->earlyExits.push_back(dup);
    }
    // In linked form a result is named by its instruction.
    if (cfg->LinkedMode() && HasPlainRegisterResult(inst) && !(inst->flags[0] & kInstFixedDest))
      dup->ops[0].number = dup->id;
    // The header fields follow when the instruction they name is the one being copied; otherwise
    // they are left for the construct links.
    if (source->IsIfHeader() && static_cast<IfHeader*>(source)->condition == inst)
      static_cast<IfHeader*>(target)->condition = dup;
    if (source->IsLoopHeader() && static_cast<LoopHeader*>(source)->loopStart == inst)
      static_cast<LoopHeader*>(target)->loopStart = dup;
    if (source->IsJumpTableHeader() && static_cast<JumpTableHeader*>(source)->switchInst == inst)
      static_cast<JumpTableHeader*>(target)->switchInst = dup;
    target->Append(dup);
    // Either sign of tracking is enough: the copy of a root must be a root too, or passes that
    // start from the tracked instructions would miss it.
    if ((inst->flags[0] & kInstTracked) || cfg->IsTracked(inst)) cfg->TrackInstruction(dup);
  }
}

// Copies the blocks from `first` up to but not including `end`, or to the end of the list if `end`
// is not met, and places them behind `after`. Returns the copy of `first`, or null for an empty
// range. `copies` receives the new blocks in range order.
Block* CloneBlockRange(CFG* cfg, Block* first, Block* end, Block* after, std::vector<Block*>* copies) {
  Compiler* c = cfg->compiler;
  std::vector<Block*> range;
  std::unordered_map<const Block*, int32_t> number;
  const size_t blocks = cfg->NumBlocks();
  // The size test bounds the walk by the number of blocks, so a list that loops cannot run
  // forever.
  for (Block* b = first; b && b != end && range.size() <= blocks; b = cfg->NextBlock(b)) {
    number[b] = static_cast<int32_t>(range.size());
    range.push_back(b);
  }
  // A predecessor outside the range has no copy to come from.
  for (Block* b : range)
    for (uint32_t i = 0; i < b->NumPredecessors(); ++i)
      if (!number.contains(b->Predecessor(i))) c->Fail(kStatusInternal, 0xffffffffu);

  const bool loopCloning = c->IsOption(Option::LoopCloning);
  const bool continueList = c->IsOption(Option::LoopContinueList);
  std::unordered_map<const Block*, Block*> copyOf;
  std::unordered_map<const IRInst*, IRInst*> instCopy;
  if (copies) copies->assign(range.size(), nullptr);
  Block* previous = after;
  for (Block* b : range) {
    Block* copy = CopyBlockAfter(cfg, b, previous, loopCloning, continueList, &instCopy);
    copyOf[b] = copy;
    if (copies) (*copies)[number[b]] = copy;
    // Each copy goes behind the one before it, which keeps the original order.
    previous = copy;
  }
  // Sources: the copied links carry no use yet; each is made afresh.
  IrBuilder build(c);
  // Every block has been copied by now, so a source defined later in the range, as a loop's phi
  // may have, finds its copy. The order in which the map is walked does not matter.
  for (auto& [orig, dup] : instCopy) {
    // Record 0 is the result, so sources start at 1. With an extension of size 2 the bound is 8
    // and records 1 to 7 are visited.
    const uint32_t records = 6 + (orig->extension ? orig->extension->size : 0);
    for (uint32_t i = 1; i < records; ++i) {
      IRInst* def = orig->GetSourceInst(i);
      IROperand* op = dup->GetOperand(i);
      if (!def || !op) continue;
      auto it = instCopy.find(def);
      op->source = nullptr;
      // A definition outside the range stays the source. The operand's swizzle is passed along so
      // that relinking keeps it.
      build.LinkSource(dup, i, it == instCopy.end() ? def : it->second, op->swizzle);
    }
  }
  // Edges in their positions.
  for (Block* b : range) {
    Block* copy = copyOf[b];
    // An edge that leaves the range gets no counterpart; the copies are joined to the code around
    // them elsewhere.
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
      if (number.contains(b->Successor(i))) copy->AppendSuccessor(copyOf[b->Successor(i)]);
    for (uint32_t i = 0; i < b->NumPredecessors(); ++i) copy->AppendPredecessor(copyOf[b->Predecessor(i)]);
  }
  // Construct links by block.
  auto instMap = [&](IRInst* inst) { return MappedInst(instCopy, inst); };
  LinkCopiedConstructs(range, copyOf, instMap, loopCloning);
  cfg->InvalidateOrders();
  return range.empty() ? nullptr : copyOf[range.front()];
}

namespace {

// Linked form: each source of a copied instruction names the copy of its
// definition in this round; one reading a phi of the loop header reads the
// value the previous round sent round the back edge.
void RedirectSourcesThroughMap(CFG* cfg, IRInst* copy, const IRInst* original, LoopHeader* loop,
                               const std::unordered_map<const IRInst*, IRInst*>& map,
                               const std::unordered_map<const IRInst*, IRInst*>* previous) {
  const uint32_t records = 6 + (original->extension ? original->extension->size : 0);
  for (uint32_t i = 1; i < records; ++i) {
    IRInst* def = original->GetSourceInst(i);
    IROperand* op = copy->GetOperand(i);
    if (!def || !op) continue;
    // The header is not part of the body, so its phis have no copies. Take a phi of (start, next).
    // In a first round without a previous map its readers get the original `next`; in a second
    // round, given the first round's map, they get the first round's copy of `next`.
    if (def->Opcode() == IrOp::IrPhi && def->block == loop) {
      def = def->GetSourceInst(2);
      if (previous && def) def = MappedInst(*previous, def);
    } else {
      def = MappedInst(map, def);
    }
    // The clone carries the original's link without its use.
    op->source = nullptr;
    // Source 2 of the phi may be missing, and then the operand is left without a source.
    if (def) copy->LinkOperandTo(i, def, cfg);
  }
}

// Linked form: a copy's immediate dominator is the copy of its block's,
// or the block before the copies where the header dominated.
void LinkCopiedDominators(const std::vector<Block*>& body, const std::unordered_map<const Block*, Block*>& copyOf,
                          Block* after) {
  for (Block* b : body) {
    Block* copy = copyOf.at(b);
    // Children are rebuilt by the appends below. A dominator must come before the blocks it
    // dominates in the body; otherwise clearing it would drop a child already appended.
    copy->ClearDomChildren();
    auto it = b->idom ? copyOf.find(b->idom) : copyOf.end();
    copy->idom = it == copyOf.end() ? after : it->second;
    copy->idom->AppendDomChild(copy);
  }
}

// Copies the blocks after the loop header up to and including `last`; the header itself is not
// copied. `oldMap` holds the previous round's copies and `newMap` receives this round's. They must
// be different maps, because copying overwrites entries before the sources are redirected.
Block* CopyLoopBody(CFG* cfg, LoopHeader* loop, Block* last, Block* after, std::vector<Block*>* copies,
                    const std::unordered_map<const IRInst*, IRInst*>* oldMap,
                    std::unordered_map<const IRInst*, IRInst*>* newMap) {
  Compiler* c = cfg->compiler;
  const bool linked = cfg->LinkedMode();
  std::vector<Block*> body;
  std::unordered_map<const Block*, int32_t> number;
  const size_t blocks = cfg->NumBlocks();
  for (Block* b = cfg->NextBlock(loop); b && body.size() <= blocks; b = cfg->NextBlock(b)) {
    number[b] = static_cast<int32_t>(body.size());
    body.push_back(b);
    // Tested after the push, so `last` belongs to the body.
    if (b == last) break;
  }
  // Running off the list without meeting `last` means it does not follow the header, and the body
  // is not well defined.
  if (body.empty() || body.back() != last) c->Fail(kStatusInternal, 0xffffffffu);

  const bool loopCloning = c->IsOption(Option::LoopCloning);
  const bool continueList = c->IsOption(Option::LoopContinueList);
  const bool listBreaks = loopCloning && c->IsOption(Option::Unnamed65) && !linked;
  std::unordered_map<const Block*, Block*> copyOf;
  std::unordered_map<const IRInst*, IRInst*> ownMap;
  // Filled in place, so the caller can hand it back as the next round's old map. Without one, a
  // local map serves for this call.
  std::unordered_map<const IRInst*, IRInst*>& instCopy = newMap ? *newMap : ownMap;
  if (copies) copies->assign(body.size(), nullptr);
  Block* previous = after;
  for (Block* b : body) {
    Block* copy = CopyBlockAfter(cfg, b, previous, loopCloning, continueList, &instCopy);
    copyOf[b] = copy;
    if (copies) (*copies)[number[b]] = copy;
    previous = copy;
    // Translation form: each copy joins its registers' lists.
    if (!linked)
      for (IRInst* inst = copy->FirstInst(); inst; inst = copy->NextInst(inst)) {
        if (VRegInfo* r = inst->ops[0].reg) r->AddDef(inst, c);
        for (int32_t k = 1; k <= inst->NumSources(); ++k) {
          const auto i = static_cast<uint32_t>(k);
          if (VRegInfo* r = inst->GetOperandReg(i)) r->AddUse(i, inst, c);
        }
      }
    // A copied early exit still leaves its function or case.
    for (IRInst* inst = copy->FirstInst(); inst; inst = copy->NextInst(inst))
      if (inst->Opcode() == IrOp::IrDynamicReturn || inst->Opcode() == IrOp::IrDynamicReturnSwitch)
        cfg->earlyExits.push_back(inst);
  }
  if (linked)
    for (Block* b : body)
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
        if (auto it = instCopy.find(inst); it != instCopy.end())
          RedirectSourcesThroughMap(cfg, it->second, inst, loop, instCopy, oldMap);
  // Edges in their positions; a break of the loop leaves to its post-loop
  // footer and counts as one more of its breaks.
  for (Block* b : body) {
    Block* copy = copyOf[b];
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
      if (number.contains(b->Successor(i))) copy->AppendSuccessor(copyOf[b->Successor(i)]);
    // Predecessors outside the body, such as the header, are passed over here, where
    // CloneBlockRange treats them as a failure. The copy of a block entered from the header
    // therefore gets no edge for that entry.
    for (uint32_t i = 0; i < b->NumPredecessors(); ++i)
      if (number.contains(b->Predecessor(i))) copy->AppendPredecessor(copyOf[b->Predecessor(i)]);
    // The loop was not copied, so the copied break still belongs to it. Its exit edge goes outside
    // the body and was left out above, and the loop's own count has to grow with it.
    if (b->IsBreak() && static_cast<BreakBlock*>(b)->target == loop && loop->postFooter) {
      AddEdge(copy, loop->postFooter);
      ++loop->breakCount;
      // LinkCopiedConstructs does not list this break, because its target did not change.
      if (listBreaks && loop->breakList) ArenaVectorPush(loop->breakList, reinterpret_cast<Slot>(copy));
    }
  }
  if (linked) LinkCopiedDominators(body, copyOf, after);
  auto instMap = [&](IRInst* inst) { return MappedInst(instCopy, inst); };
  LinkCopiedConstructs(body, copyOf, instMap, loopCloning);
  cfg->InvalidateOrders();
  // The last block's copy, behind which another round can be placed.
  return copyOf[last];
}

}  // namespace

// Copies without maps from or for another round. In linked form, reads of the header's phis then
// take the original back-edge value.
Block* CloneLoopBody(CFG* cfg, LoopHeader* loop, Block* last, Block* after, std::vector<Block*>* copies) {
  return CopyLoopBody(cfg, loop, last, after, copies, nullptr, nullptr);
}

// For repeated copying: pass the map the previous round filled as `oldMap`, and a separate one to
// receive this round's copies.
Block* CloneLoopBody(CFG* cfg, LoopHeader* loop, Block* last, Block* after, std::vector<Block*>* copies,
                     const std::unordered_map<const IRInst*, IRInst*>& oldMap,
                     std::unordered_map<const IRInst*, IRInst*>* newMap) {
  return CopyLoopBody(cfg, loop, last, after, copies, &oldMap, newMap);
}

}  // namespace orv::sc
