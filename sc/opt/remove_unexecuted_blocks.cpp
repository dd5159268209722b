#include "sc/opt/remove_unexecuted_blocks.h"

#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/opt/removed_if_parents.h"

namespace orv::sc {

namespace {

// Instruction flags a phi carries that a move must not.
constexpr uint32_t kPhiOnlyFlags = 0x8000 | 0x10000;

bool Live(const IRInst* i) { return (i->flags[0] & kInstInBlock) != 0; }
bool IsPhi(const IRInst* i) { return Live(i) && i->Opcode() == IrOp::IrPhi; }

// Takes inst out with its sources' uses, through the lists or the counters.
void RemoveWithSourceUses(IRInst* inst, CFG* cfg) {
  const bool lists = cfg->KeepsUseLists();
  if (!lists)
    for (int32_t n = 1; n <= inst->sourceCount; ++n)
      if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(n))) --s->useCounter;
  inst->Remove(lists, cfg->compiler, true);
}

class Remover {
 public:
  explicit Remover(CFG* cfg) : cfg_(cfg), c_(cfg->compiler) {}

  bool Run() {
    std::vector<Block*> order;
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) order.push_back(b);
    for (Block* b : order) {
      if (removed_.count(b)) continue;
      if (b->IsPostLoopFooter() && b->executed) {
        int32_t breaks = 0;
        for (uint32_t i = 0; i < b->NumPredecessors(); ++i) breaks += b->Predecessor(i)->IsBreak() ? 1 : 0;
        if (LoopHeader* h = static_cast<PostLoopFooter*>(b)->header) h->breakCount = breaks ? breaks : -1;
      }
      if (b->IsIfFooter()) {
        auto* f = static_cast<IfFooter*>(b);
        if (!f->executed) {
          RemoveBlock(f);
        } else if (!f->header || f->header->decidedSide != 0) {
          BypassFooter(f);
        }
        continue;
      }
      if (!b->executed && !b->IsEntry() && !b->IsExit()) RemoveBlock(b);
    }
    // The surviving branch of a removed header may hold ifs that named it.
    removedIfs_.Relink(cfg_);
    if (changed_) cfg_->InvalidateOrders();
    return changed_;
  }

 private:
  void Gone(Block* b) {
    if (b->IsIfHeader()) removedIfs_.Note(static_cast<IfHeader*>(b));
    removed_.insert(b);
    b->Remove();
  }

  // The instructions of b leave it: tracked ones leave the set, the others
  // give back their sources' uses.
  void DropInstructions(Block* b) {
    std::vector<IRInst*> insts;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (Live(i)) insts.push_back(i);
    for (IRInst* i : insts) {
      if (cfg_->IsTracked(i)) cfg_->UntrackInstruction(i);
      i->flags[0] &= ~kInstTracked;
      RemoveWithSourceUses(i, cfg_);
    }
  }

  void DropPhiOperands(Block* s, const Block* from) {
    const int32_t k = s->PredecessorIndex(from);
    if (k < 0) return;
    for (IRInst* i = s->FirstInst(); i; i = s->NextInst(i)) {
      if (!IsPhi(i) || i->sourceCount <= k) continue;
      // The operand's use goes; its definition leaves with its own block.
      const auto n = static_cast<uint32_t>(k + 1);
      if (IRInst* s = i->GetSourceInst(n)) {
        if (cfg_->KeepsUseLists()) i->SetSource(n, nullptr, true, c_);
        else --s->useCounter;
      }
      i->RemoveOperand(static_cast<uint32_t>(k + 1));
    }
  }

  // A decided header whose branch edge went: the surviving branch hangs
  // from its predecessor, and the condition goes with it.
  void RemoveHeader(IfHeader* h) {
    Block* q = h->FirstSimpleOrEntryPredecessor();
    Block* s = h->Successor(0);
    if (!q || !s || h->NumPredecessors() != 1 || h->NumSuccessors() != 1) return;
    std::vector<IRInst*> insts;
    for (IRInst* i = h->FirstInst(); i; i = h->NextInst(i))
      if (Live(i)) insts.push_back(i);
    for (IRInst* i : insts) {
      if (i == h->condition) {
        if (cfg_->IsTracked(i)) cfg_->UntrackInstruction(i);
        i->flags[0] &= ~kInstTracked;
        RemoveWithSourceUses(i, cfg_);
        continue;
      }
      // Anything else the header computes stays for its readers.
      const int32_t position = i->ilPosition;
      i->DListNode::Unlink();
      q->Append(i);
      i->ilPosition = position;
    }
    h->condition = nullptr;
    if (h->footer) h->footer->header = nullptr;
    removed_.insert(h);
    removedIfs_.Note(h);
    h->RemoveBetween(q, s);
  }

  void RemoveBlock(Block* b) {
    changed_ = true;
    while (b->HasPredecessors()) {
      Block* p = b->Predecessor(0);
      RemoveEdge(p, b);
      if (p->IsIfHeader() && !removed_.count(p)) RemoveHeader(static_cast<IfHeader*>(p));
    }
    while (b->HasSuccessors()) {
      Block* s = b->Successor(0);
      if (s->NumPredecessors() > 1 && s->executed) DropPhiOperands(s, b);
      RemoveEdge(b, s);
    }
    DropInstructions(b);
    const bool keep = (b->IsIfFooter() && static_cast<IfFooter*>(b)->header &&
                       !removed_.count(static_cast<IfFooter*>(b)->header) &&
                       static_cast<IfFooter*>(b)->header->executed) ||
                      (b->IsLoopFooter() && static_cast<LoopFooter*>(b)->header &&
                       static_cast<LoopFooter*>(b)->header->executed);
    if (!keep) Gone(b);
  }

  // One edge in, one out: the phis become moves of their one operand and
  // the footer's code moves to the front of the block after it.
  void BypassFooter(IfFooter* f) {
    if (f->NumPredecessors() != 1 || f->NumSuccessors() != 1) return;
    Block* p = f->Predecessor(0);
    Block* s = f->Successor(0);
    std::vector<IRInst*> insts;
    for (IRInst* i = f->FirstInst(); i; i = f->NextInst(i)) {
      if (!Live(i)) continue;
      if (i->Opcode() == IrOp::IrPhi) {
        if (i->sourceCount != 1 || !HasPlainRegisterResult(i)) return;
      }
      insts.push_back(i);
    }
    IRInst* after = nullptr;
    for (IRInst* i : insts) {
      if (i->Opcode() == IrOp::IrPhi) {
        i->SetOpcodeInfo(IrOp::IrMovFloat, c_);
        i->flags[0] &= ~kPhiOnlyFlags;
      }
      const int32_t position = i->ilPosition;
      i->DListNode::Unlink();
      if (after) {
        s->InsertAfter(after, i);
      } else if (IRInst* first = s->FirstNonPhi()) {
        s->InsertBefore(first, i);
      } else {
        s->Append(i);
      }
      i->ilPosition = position;
      after = i;
    }
    changed_ = true;
    removed_.insert(f);
    f->RemoveBetween(p, s);
  }

  CFG* cfg_;
  Compiler* c_;
  std::unordered_set<const Block*> removed_;
  RemovedIfParents removedIfs_;
  bool changed_ = false;
};

}  // namespace

bool RemoveUnexecutedBlocks(CFG* cfg) { return Remover(cfg).Run(); }

}  // namespace orv::sc
