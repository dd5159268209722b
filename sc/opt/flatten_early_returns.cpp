/*
 * Replaces each listed early exit by a write to a flag register and makes the code the exit would
 * have skipped conditional on that flag. FlattenOne clears the flag in the block ExitTarget picks,
 * sets it where the exit stood, and passes the span to guard to GuardRegions. That walk goes
 * outward region by region, wraps each in an if on MakeFlagCompare, and calls InsertLoopBreakGuard
 * where a region may end a loop. GuardState keeps the loop guards between exits, so a later flag
 * is added to an existing guard instead of getting a second one.
 */
#include "sc/opt/flatten_early_returns.h"

#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/construct_walks.h"
#include "sc/opt/early_exit_flags.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

constexpr uint32_t kFlagKind = 0;  // `R`
// Chip models whose flag word has this bit compare flags as floats.
constexpr uint32_t kChipFlagFloatFlagCompare = 0x10000000u;
constexpr uint32_t kCondEqual = 0;
constexpr uint32_t kCondZero = 6;
constexpr uint32_t kCondNonZero = 7;

// The block comes back unlinked: the caller has to place it in the block order and add its edges.
Block* NewPlain(CFG* cfg, int32_t level) {
  Block* n = NewBlock<Block>(cfg->compiler);
  n->nestingLevel = level;
  return n;
}

// Per loop: the flag its break guard tests, the guard, and the copy of the
// first flag the further ones are added to.
struct LoopGuard {
  // Reserved when the guard is built but not written until a second flag arrives; with a single
  // flag the guard's compare reads that flag directly.
  int32_t flag = 0;
  Block* breakBlock = nullptr;
  IfHeader* header = nullptr;
  // Set once `flag` holds the first exit's flag. Copying again for a third flag would overwrite
  // the sum.
  bool copied = false;
};

// One state has to span all exits of a pass, since the map is how a second exit finds the guard
// its loop already has.
struct GuardState {
  CFG* cfg;
  std::unordered_map<LoopHeader*, LoopGuard> loops;
};

// A further flag joins the loop's guard: the guard then tests the sum.
void CombineLoopFlag(GuardState& s, LoopGuard& guard, int32_t flag) {
  CFG* cfg = s.cfg;
  Compiler* c = cfg->compiler;
  IfHeader* h = guard.header;
  // The sum is computed in the block in front of the guard, so it is renewed each time the guard
  // is reached.
  Block* p = h->FirstSimpleOrEntryPredecessor();
  if (!p) p = h->Predecessor(0);
  IRInst* cond = h->condition;
  const int32_t read = cond->ops[1].number;
  const uint32_t swizzle = cond->ops[1].swizzle;
  if (!guard.copied) {
    IRInst* mov = NewIRInst(IrOp::IrMovFloat, c);
    mov->SetOperandNumKindRaw(0, guard.flag, kFlagKind);
    mov->ops[0].swizzle = kWriteAll;
    mov->SetOperandNumKindRaw(1, read, kFlagKind);
    mov->SetOperandSwizzle(1, swizzle);
    p->Append(mov);
    BindOperandRegisters(cfg, mov);
    guard.copied = true;
  }
  // Flags hold 0.0 or 1.0, so the sum is zero exactly while all of them are clear. With flags 0, 1
  // and 0 the register goes 0, 1, 1 and the guard breaks. Each call appends its add behind the
  // earlier ones, which keeps the running sum in order.
  IRInst* add = NewIRInst(IrOp::IrAddFloat, c);
  add->SetOperandNumKindRaw(0, guard.flag, kFlagKind);
  add->ops[0].swizzle = kWriteAll;
  add->SetOperandNumKindRaw(1, guard.flag, kFlagKind);
  add->SetOperandSwizzle(1, swizzle);
  add->SetOperandNumKindRaw(2, flag, kFlagKind);
  add->SetOperandSwizzle(2, 0);
  p->Append(add);
  BindOperandRegisters(cfg, add);
  // The guard reads the sum from now on.
  cond->ops[1].reg = nullptr;
  // The old register binding is cleared first, and the compare is bound again after its operand
  // number has changed.
  cond->SetOperandNumKindRaw(1, guard.flag, kFlagKind);
  cond->SetOperandSwizzle(1, swizzle);
  BindOperandRegisters(cfg, cond);
}

// At the top of the loop b ends: leave the loop when the flag is set.
void InsertLoopBreakGuard(GuardState& s, Block* b, IRInst* reference, int32_t flag, bool skip) {
  // A null b, or one that is neither a loop footer nor a post-loop footer, means the region does
  // not end a loop, and nothing is inserted.
  if (skip || !b) return;
  LoopHeader* loop = nullptr;
  if (b->IsLoopFooter()) loop = static_cast<LoopFooter*>(b)->header;
  else if (b->IsPostLoopFooter()) loop = static_cast<PostLoopFooter*>(b)->header;
  if (!loop || !loop->postFooter) return;
  CFG* cfg = s.cfg;
  Compiler* c = cfg->compiler;
  LoopGuard& guard = s.loops[loop];
  if (guard.breakBlock) {
    CombineLoopFlag(s, guard, flag);
    return;
  }
  // Only the first flag of a loop gets here. The result is loop -> n -> g, where a clear flag goes
  // g -> d -> footer -> s0 into the body, and a set flag goes g -> e -> k -> post footer. The flag
  // must be clear when the loop is entered, or the first round would already break.
  guard.flag = TakeFreshNumber(c);
  IRInst* cond = MakeFlagCompare(cfg, flag, reference);
  Block* s0 = loop->Successor(0);
  const int32_t level = loop->nestingLevel + 1;
  Block* n = NewPlain(cfg, level);
  cfg->InsertBlockAfter(loop, n);
  loop->ReplaceSuccessor(s0, n);
  s0->ReplacePredecessor(loop, n);
  n->AppendPredecessor(loop);

  Block* d = NewPlain(cfg, level);
  auto* g = NewBlock<IfHeader>(c, static_cast<IRInst*>(nullptr), 0u, d);
  g->condition = cond;
  g->Append(cond);
  bool onThen = false;
  g->parentIf = EnclosingIfHeaderSide(cfg, loop, &onThen);
  Block* e = NewPlain(cfg, level);
  auto* k = NewBlock<BreakBlock>(c, static_cast<Block*>(loop), 1);
  g->elseBlock = e;
  cfg->InsertBlockAfter(n, g);
  cfg->InsertBlockAfter(g, d);
  cfg->InsertBlockAfter(d, e);
  cfg->InsertBlockAfter(e, k);
  cfg->InsertBlockAfter(k, g->footer);
  g->SetNestingLevel(level);
  k->nestingLevel = level;
  guard.breakBlock = k;
  guard.header = g;
  AddEdge(n, g);
  AddEdge(g, e);
  AddEdge(e, k);
  AddEdge(d, g->footer);
  AddEdge(k, loop->postFooter);
  g->footer->AppendSuccessor(s0);
  // s0 first had its loop edge replaced by n and now has n replaced by the if's footer, so it
  // keeps the same number of predecessors throughout.
  s0->ReplacePredecessor(n, g->footer);
  BindOperandRegisters(cfg, cond);
  cfg->InvalidateOrders();
}

// The instruction leaves the tracked set before it is removed, so the set does not keep an entry
// for it. Either the flag bit or membership in the set is enough to trigger this.
void DropInst(CFG* cfg, IRInst* inst) {
  if ((inst->flags[0] & kInstTracked) || cfg->IsTracked(inst)) {
    cfg->UntrackInstruction(inst);
    inst->flags[0] &= ~kInstTracked;
  }
  inst->RemoveWithUses(cfg->compiler);
}

Block* LoopOfFooter(Block* b) {
  if (b->IsLoopFooter()) return static_cast<LoopFooter*>(b)->header;
  return nullptr;
}

}  // namespace

Block* EnclosingConstructHeaderOf(CFG* cfg, Block* b) {
  Block* at = (b->IsIfHeader() || b->IsLoopHeader()) ? b->Predecessor(0) : b;
  // At most one step more than there are blocks; they are counted only as
  // far as the walk goes (one exit per construct would else cost the square).
  Block* uncounted = cfg->FirstBlock();
  uint32_t counted = 0;
  auto withinLimit = [&](uint32_t steps) {
    // With three blocks the count stops at 3, so step 4 still passes and step 5 ends the walk with
    // null.
    for (; uncounted && counted + 1 < steps; ++counted) uncounted = cfg->NextBlock(uncounted);
    return steps <= counted + 1;
  };
  for (uint32_t steps = 0; at && withinLimit(steps); ++steps) {
    if (at->IsIfHeader() || at->IsLoopHeader() || at->IsEntry() || at->IsSubrEntry()) return at;
    // A nested construct is stepped back over to its header.
    at = StepOverConstruct(at);
    if (!at) return nullptr;
    at = at->Predecessor(0);
  }
  return nullptr;
}

IRInst* MakeFlagCompare(CFG* cfg, int32_t flag, IRInst* reference) {
  Compiler* c = cfg->compiler;
  IRInst* cond = nullptr;
  // This form compares the flag with a literal 0.0 as second source; the other form is a
  // one-source test with no literal.
  if (c->chip && (c->chip->flagWord & kChipFlagFloatFlagCompare)) {
    cond = NewIRInst(IrOp::IrCmp2, c);
    ConditionWord(cond) = kCondEqual;
    TypedValue zero[4];
    for (TypedValue& v : zero) v = {kValueFloat, 0};
    cond->SetOperandSwizzle(2, kIdentitySwizzle);
    IrBuilder(c).SetSourceLiteral(cond, 2, zero);
  } else {
    cond = NewIRInst(IrOp::IrCmp1D, c);
    uint32_t code = kCondZero;
    if (reference) {
      const uint32_t r = ConditionWord(reference);
      // Without a reference, or with one of code 6 or 7, the compare gets code 6; a reference with
      // any other code, say 2, gives code 0.
      if (r != kCondZero && r != kCondNonZero) code = kCondEqual;
    }
    ConditionWord(cond) = code;
  }
  cond->SetOperandNumKindRaw(1, flag, kFlagKind);
  cond->SetOperandSwizzle(1, 0);
  return cond;
}

namespace {

void GuardRegions(GuardState& s, Block* stop, Block* start, int32_t flag, int32_t mainFlag, int32_t function,
                  bool skip) {
  CFG* cfg = s.cfg;
  Compiler* c = cfg->compiler;
  if (!start->HasSuccessors()) return;
  Block* cur = start;
  // A loop footer as start means the rest of that loop's body is already behind the walk, so it
  // resumes after the loop.
  if (cur->IsLoopFooter()) cur = static_cast<LoopHeader*>(LoopOfFooter(cur))->postFooter;
  // Each round moves past one construct end or stops.
  const uint32_t limit = 4 * (cfg->NumBlocks() + 1);
  for (uint32_t round = 0; cur && cur != stop && !cur->IsBreak() && round <= limit; ++round) {
    Block* first = EnsureEmptySuccessor(cfg, cur)->Successor(0);
    if (!first) return;
    Block* last = nullptr;
    Block* end = NextConstructEnd(cfg, mainFlag, function, first, &last);
    if (!end) return;
    // Without `skip` the region is pulled back by one block, so that the block leading to the post
    // footer becomes its end. With `skip` the region ends at the loop's own footer, because a
    // continue skips only the rest of this round.
    if (end->IsPostLoopFooter()) {
      if (!skip && last) {
        end = last;
        last = last->Predecessor(0);
      } else if (skip) {
        end = static_cast<PostLoopFooter*>(end)->header->footer;
      }
    }
    IRInst* reference = cur->IsIfFooter() ? static_cast<IfFooter*>(cur)->header->condition : nullptr;
    // There is no code between here and the construct's end, so no if is needed, but a loop ending
    // here still needs its guard.
    if (first == end || !last) {
      InsertLoopBreakGuard(s, end, reference, flag, skip);
    } else {
      IRInst* cond = MakeFlagCompare(cfg, flag, reference);
      Block* p = first->Predecessor(0);
      const int32_t level = first->nestingLevel;
      // The new if needs a plain block as its then-block and a plain block in front of it; each is
      // inserted only where missing.
      if (!first->IsSimple()) first = EnsureEmptySuccessor(cfg, p);
      if (!p->IsSimple()) {
        Block* n = NewPlain(cfg, p->nestingLevel);
        cfg->InsertBlockAfter(p, n);
        p->InsertOnEdge(first, n);
        p = n;
      }
      auto* h = NewBlock<IfHeader>(c, static_cast<IRInst*>(nullptr), 0u, first);
      h->condition = cond;
      h->Append(cond);
      bool onThen = false;
      h->parentIf = EnclosingIfHeaderSide(cfg, first, &onThen);
      // p -> first becomes p -> h (the header's own edge to first stays).
      p->ReplaceSuccessor(first, h);
      first->RemovePredecessor(p);
      h->AppendPredecessor(p);
      cfg->InsertBlockAfter(p, h);
      Block* eb = NewPlain(cfg, level);
      h->elseBlock = eb;
      cfg->InsertBlockAfter(last, eb);
      cfg->InsertBlockAfter(eb, h->footer);
      h->SetNestingLevel(level);
      AddEdge(h, eb);
      IfFooter* f = h->footer;
      // Normally last -> end becomes last -> f -> end, with the empty else-block joining at f. A
      // last block that is a break keeps its own edge out of the loop, so f is reached through the
      // else-block alone.
      if (!last->IsBreak()) {
        last->ReplaceSuccessor(end, f);
        f->AppendPredecessor(last);
        AddEdge(eb, f);
        f->AppendSuccessor(end);
        end->ReplacePredecessor(last, f);
      } else {
        AddEdge(eb, f);
        AddEdge(f, end);
      }
      if (!end->IsSimple() && !end->IsLoopFooter()) {
        Block* before = end->Predecessor(0);
        if (before && !end->IsExit() && !end->IsInlineFuncEnd() && !end->IsSubrExit()) end = EnsureEmptySuccessor(cfg, before);
      }
      BindOperandRegisters(cfg, cond);
      InsertLoopBreakGuard(s, end, reference, flag, skip);
      // The walk goes on behind the break, at the block it jumps to; left at the break, the loop
      // condition would end the walk here.
      if (end->IsBreak()) end = end->Successor(0);
      cfg->InvalidateOrders();
    }
    cur = end;
    if (cur && cur->IsLoopFooter()) cur = static_cast<LoopFooter*>(cur)->header->postFooter;
  }
}

// The block whose code the flag of an exit in `b` is cleared in: before the
// outermost construct the exit leaves within its function or switch case.
Block* ExitTarget(CFG* cfg, IRInst* exit, Block* b, Block* e) {
  // Climbs the enclosing ifs until one is a listed case header, then returns the arm the exit lies
  // in. If none is found, the search below for returns applies.
  if (exit->Opcode() == IrOp::IrDynamicReturnSwitch) {
    // The switch case (an if opened by `case`) the exit leaves.
    Block* at = b;
    const uint32_t limit = cfg->NumBlocks() + 1;
    for (uint32_t steps = 0; at && steps <= limit; ++steps) {
      bool onThen = false;
      IfHeader* h = EnclosingIfHeaderSide(cfg, at, &onThen);
      if (!h) break;
      for (Block* sc : cfg->switchCaseHeaders)
        if (sc == h) return onThen ? h->thenBlock : h->elseBlock;
      at = h;
    }
  }
  return OuterConstructBefore(cfg, static_cast<int32_t>(exit->OpWord(13)), e);
}

void FlattenOne(GuardState& s, IRInst* exit, IRInst* zero, IRInst* one) {
  CFG* cfg = s.cfg;
  Compiler* c = cfg->compiler;
  Block* b = exit->block;
  // A body merged into an equal function left the graph with its exits.
  if (!b || b->deleted) return;
  const bool isSwitch = exit->Opcode() == IrOp::IrDynamicReturnSwitch;
  const int32_t function = static_cast<int32_t>(exit->OpWord(13));
  Block* header = EnclosingConstructHeaderOf(cfg, b);
  Block* e = (header && header->IsIfHeader()) ? static_cast<IfHeader*>(header)->footer : b;
  Block* target = ExitTarget(cfg, exit, b, e);

  // What follows the exit in its block never runs.
  for (IRInst* next = b->NextInst(exit); next;) {
    IRInst* after = b->NextInst(next);
    // A later early exit in the same block is dropped too, so it has to leave the list or the
    // caller would pop a removed instruction.
    std::erase(cfg->earlyExits, next);
    DropInst(cfg, next);
    next = after;
  }
  const int32_t flag = TakeFreshNumber(c);
  auto copy = [&](IRInst* from) {
    IRInst* mov = NewIRInst(IrOp::IrMovFloat, c);
    mov->SetOperandNumKindRaw(0, flag, kFlagKind);
    mov->ops[0].swizzle = kWriteAll;
    mov->SetOperandNumKindRaw(1, from->ops[0].number, from->ops[0].kind);
    mov->SetOperandSwizzle(1, kIdentitySwizzle);
    return mov;
  };
  IRInst* clear = copy(zero);
  // Appending to the target places the clear ahead of the constructs the exit leaves, so paths
  // that miss the exit read 0.0 in the guards.
  if (target && target != b) {
    target->Append(clear);
  } else {
    // The exit leaves no construct of its own: cleared right before it.
    b->InsertBefore(exit, clear);
  }
  BindOperandRegisters(cfg, clear);
  IRInst* set = copy(one);
  // The exit serves as the anchor for both moves, so it is dropped only after they are placed.
  // When both share its block, the order is clear, then set.
  b->InsertAfter(exit, set);
  BindOperandRegisters(cfg, set);
  DropInst(cfg, exit);

  const int32_t mainFlag = isSwitch ? 1 : 0;
  Block* from = (target && target != b) ? target->Successor(0) : b;
  Block* last = nullptr;
  Block* stop = from ? NextConstructEnd(cfg, mainFlag, function, from, &last) : nullptr;
  // With no construct end found, or with b itself as the end, there is nothing after the exit to
  // wrap.
  if (stop && stop != b) GuardRegions(s, stop, b, flag, mainFlag, function, false);
  cfg->InvalidateOrders();
}

}  // namespace

void GuardRegionsAfterBreak(CFG* cfg, Block* stop, Block* start, int32_t flag, int32_t mainFlag, int32_t function,
                            bool skip) {
  // The state lives for this call only, so a second call on the same loop would build a second
  // guard; LoopGuards keeps it across calls.
  GuardState s{cfg, {}};
  GuardRegions(s, stop, start, flag, mainFlag, function, skip);
}

struct LoopGuards::State {
  GuardState guards;
};

LoopGuards::LoopGuards(CFG* cfg) : state_(new State{GuardState{cfg, {}}}) {}
// Defined here because the unique_ptr needs the complete State to delete it, and the header only
// declares that type.
LoopGuards::~LoopGuards() = default;

void LoopGuards::GuardRegionsAfterBreak(Block* stop, Block* start, int32_t flag, int32_t mainFlag, int32_t function,
                                        bool skip) {
  GuardRegions(state_->guards, stop, start, flag, mainFlag, function, skip);
}

void FlattenEarlyReturns(CFG* cfg) {
  if (cfg->earlyExits.empty()) return;
  GuardState s{cfg, {}};
  IRInst* zero = MakeZeroFlag(cfg);
  IRInst* one = MakeOneFlag(cfg);
  // FlattenOne may erase further entries, so the list is tested afresh each round and no iterator
  // is held.
  while (!cfg->earlyExits.empty()) {
    IRInst* exit = cfg->earlyExits.back();
    cfg->earlyExits.pop_back();
    FlattenOne(s, exit, zero, one);
  }
  NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
}

}  // namespace orv::sc
