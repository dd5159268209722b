#include "sc/opt/linked_continues.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/opt/peephole/rewrite_services.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

bool IsContinueOf(const Block* b, const LoopHeader* loop) {
  return b && b->IsContinue() && static_cast<const BreakOrContinueBlock*>(b)->target == loop;
}

// Where a path from `b` ends, nested ifs and loops stepped over: a break,
// a continue or `stop`; null when it ends any other way.
Block* PathEnd(CFG* cfg, Block* b, const Block* stop) {
  for (uint32_t n = cfg->NumBlocks(); b && n > 0; --n) {
    if (b == stop || b->IsBreak() || b->IsContinue()) return b;
    if (b->IsIfHeader()) {
      b = static_cast<IfHeader*>(b)->footer;
    } else if (b->IsLoopHeader()) {
      b = static_cast<LoopHeader*>(b)->postFooter;
    }
    if (!b || !b->HasPredecessors() || b->NumSuccessors() != 1) return nullptr;
    b = b->Successor(0);
  }
  return nullptr;
}

// The footer's one way in that is not a continue of the loop.
Block* BodyEnd(LoopHeader* loop) {
  Block* end = nullptr;
  for (uint32_t i = 0; i < loop->footer->NumPredecessors(); ++i) {
    Block* p = loop->footer->Predecessor(i);
    if (IsContinueOf(p, loop)) continue;
    if (end) return nullptr;
    end = p;
  }
  return end;
}

struct ContinueIf {
  IfHeader* header;
  Block* jump;
};

// The ifs at the top of the body whose then-path ends in a continue of
// the loop that can move, in body order; false when some continue of the
// loop is not one of them.
bool FindContinueIfs(CFG* cfg, LoopHeader* loop, std::vector<ContinueIf>* ifs) {
  LoopFooter* footer = loop->footer;
  if (!footer || loop->NumSuccessors() < 1 || !BodyEnd(loop)) return false;
  uint32_t continues = 0;
  for (uint32_t i = 0; i < footer->NumPredecessors(); ++i) continues += IsContinueOf(footer->Predecessor(i), loop);
  Block* b = loop->Successor(0);
  for (uint32_t n = cfg->NumBlocks(); b && n > 0; --n) {
    if (b == footer) return ifs->size() == continues;
    if (b->IsBreak() || b->IsContinue()) return false;
    if (b->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(b);
      IfFooter* join = h->footer;
      if (!join) return false;
      Block* end = h->NumSuccessors() ? PathEnd(cfg, h->Successor(0), join) : nullptr;
      if (IsContinueOf(end, loop)) {
        Block* from = end->NumPredecessors() == 1 ? end->Predecessor(0) : nullptr;
        if (!from || from == h || !from->IsSimple() || from->NumSuccessors() != 1 || end->FirstInst()) return false;
        if (join->NumPredecessors() != 1 || join->Predecessor(0) == h || join->FirstInst() ||
            join->NumSuccessors() != 1)
          return false;
        ifs->push_back({h, end});
      }
      b = join;
    } else if (b->IsLoopHeader()) {
      b = static_cast<LoopHeader*>(b)->postFooter;
    }
    if (!b || !b->HasPredecessors() || b->NumSuccessors() != 1) return false;
    b = b->Successor(0);
  }
  return false;
}

void SetIdom(Block* b, Block* idom) {
  RemoveDomChild(b->idom, b);
  b->idom = idom;
  if (idom) idom->AppendDomChild(b);
}

// A source of `to` reading `def` as `from`'s source i did.
void LinkLike(CFG* cfg, IRInst* to, uint32_t k, const IRInst* from, uint32_t i) {
  IRInst* def = from->GetSourceInst(i);
  if (def) to->LinkOperandTo(k, def, cfg);
  to->GetOperand(k)->swizzle = from->GetOperand(i)->swizzle;
}

}  // namespace

bool CanFoldContinues(CFG* cfg, LoopHeader* loop) {
  std::vector<ContinueIf> ifs;
  return cfg->LinkedMode() && FindContinueIfs(cfg, loop, &ifs);
}

void FoldContinues(CFG* cfg, LoopHeader* loop) {
  Compiler* c = cfg->compiler;
  std::vector<ContinueIf> ifs;
  if (!cfg->LinkedMode() || !FindContinueIfs(cfg, loop, &ifs)) c->Fail(kStatusInternal, 0xffffffffu);
  LoopFooter* footer = loop->footer;
  // Per footer phi, the value the rest of the body brings: the body's end
  // first, then each moved footer's phi.
  struct Rest {
    IRInst* phi;
    IRInst* value;
    uint32_t swizzle;
  };
  std::vector<Rest> rests;
  Block* end = BodyEnd(loop);
  const auto endAt = static_cast<uint32_t>(footer->PredecessorIndex(end));
  for (IRInst* phi = footer->FirstInst(); phi; phi = footer->NextInst(phi)) {
    if (phi->Opcode() != IrOp::IrPhi) c->Fail(kStatusInternal, 0xffffffffu);
    rests.push_back({phi, phi->GetSourceInst(endAt + 1), phi->GetOperand(endAt + 1)->swizzle});
  }
  // The last one first: each moved footer lies after the rest of the body.
  for (auto it = ifs.rbegin(); it != ifs.rend(); ++it) {
    IfHeader* h = it->header;
    Block* jump = it->jump;
    IfFooter* join = h->footer;
    Block* elseEnd = join->Predecessor(0);
    Block* next = join->Successor(0);
    Block* thenEnd = jump->Predecessor(0);
    const auto jumpAt = static_cast<uint32_t>(footer->PredecessorIndex(jump));
    // The else-path runs on into the rest of the body.
    elseEnd->ReplaceSuccessor(join, next);
    next->ReplacePredecessor(join, elseEnd);
    std::vector<Block*> children;
    for (uint32_t i = 0; i < join->NumDomChildren(); ++i) children.push_back(join->DomChild(i));
    join->ClearDomChildren();
    for (Block* child : children) {
      child->idom = elseEnd;
      elseEnd->AppendDomChild(child);
    }
    if (end == join) end = elseEnd;
    // The then-path leaves to the footer, moved after the body's end.
    thenEnd->ReplaceSuccessor(jump, join);
    join->predecessors.size = 0;
    join->successors.size = 0;
    join->AppendPredecessor(thenEnd);
    join->AppendPredecessor(end);
    join->AppendSuccessor(footer);
    join->DListNode::Unlink();
    cfg->InsertBlockAfter(end, join);
    SetIdom(join, h);
    for (Rest& r : rests) {
      IRInst* phi = NewIRInst(IrOp::IrPhi, c);
      phi->ops[0] = r.phi->ops[0];
      phi->ops[0].source = nullptr;
      phi->ops[0].number = phi->id;
      phi->sourceCount = 2;
      phi->GrowOperand(2, c);
      join->Append(phi);
      LinkLike(cfg, phi, 1, r.phi, jumpAt + 1);
      if (r.value) phi->LinkOperandTo(2, r.value, cfg);
      phi->GetOperand(2)->swizzle = r.swizzle;
      r.value = phi;
      r.swizzle = kIdentitySwizzle;
    }
    end->ReplaceSuccessor(footer, join);
    footer->ReplacePredecessor(end, join);
    end = join;
    // The continue goes.
    footer->RemovePredecessor(jump);
    RemoveDomChild(jump->idom, jump);
    jump->predecessors.size = 0;
    jump->successors.size = 0;
    std::erase(cfg->continueBlocks, jump);
    jump->Remove();
    --loop->continueCount;
  }
  SetIdom(footer, end);
  // Readers of the footer's phis (the header's back-edge sources) read
  // what the rest of the body brings.
  std::unordered_map<const IRInst*, IRInst*> moved;
  for (const Rest& r : rests) moved[r.phi] = r.value;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      const uint32_t records = 6 + (inst->extension ? inst->extension->size : 0);
      for (uint32_t i = 1; i < records; ++i) {
        auto found = moved.find(inst->GetSourceInst(i));
        if (found == moved.end()) continue;
        ReleaseSource(inst, i, cfg);
        if (found->second) inst->LinkOperandTo(i, found->second, cfg);
      }
    }
  for (const Rest& r : rests) {
    if (!cfg->KeepsUseLists())
      for (uint32_t i = 1; i <= static_cast<uint32_t>(r.phi->sourceCount); ++i)
        if (IRInst* src = r.phi->GetSourceInst(i)) --src->useCounter;
    r.phi->RemoveWithUses(c);
  }
  loop->continueCount = 0;
  cfg->InvalidateOrders();
}

}  // namespace orv::sc
