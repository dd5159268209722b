#include "sc/sv/vn/sc_block_vn.h"

#include <algorithm>

#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

SCBlock* LoopFooterOfExit(const SCBlock* block) {
  if (!SCBlockIsLoopExit(block)) return nullptr;
  return static_cast<const WhileLoop*>(block->region)->footer;
}

}  // namespace

SC_SCCBLK::SC_SCCBLK(SCCFG* cfg) : vn_(ArenaMake<SC_SCCVN>(cfg->PassArena(), cfg)), cfg_(cfg) {}

int32_t SC_SCCBLK::LastEdge(SCBlock* block) {
  const auto preds = static_cast<int32_t>(block->PredCount());
  return LoopFooterOfExit(block) ? preds : preds - 1;
}

SCBlock* SC_SCCBLK::EdgeTarget(SCBlock* block, int32_t i) {
  if (i == static_cast<int32_t>(block->PredCount())) return LoopFooterOfExit(block);
  return SCBlockPredecessor(block, i);
}

void SC_SCCBLK::Init() {
  Arena* arena = cfg_->PassArena();
  int32_t count = 0;
  layout_.clear();
  for (DListNode* x = cfg_->blocks.head.next; x != cfg_->blocks.End(); x = x->next) {
    auto* b = static_cast<SCBlock*>(x);
    auto* flag = ArenaMake<SCBlockExecuteFlag>(arena);
    flag->executable = SCBlockIsMainEntry(b) || SCBlockIsFunctionEntry(b);
    b->phaseData = flag;
    if (b->id >= 0) {
      if (static_cast<std::size_t>(b->id) >= layout_.size()) layout_.resize(static_cast<std::size_t>(b->id) + 1, 0);
      layout_[static_cast<std::size_t>(b->id)] = count;
    }
    ++count;
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      inst->phaseData = nullptr;
      inst->block = b;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        if (SCOperand* d = inst->GetDstOperand(i)) d->phaseData = nullptr;
      }
      // Records read here but defined elsewhere (operand tables) start clean too.
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        SCOperand* s = inst->GetSrcOperand(i);
        if (s && !SCKindIsPrivate(s->kind)) s->phaseData = nullptr;
      }
      inst->phaseData = ArenaMake<SC_VNInstProp>(arena);
    }
  }
  ResetNodes(static_cast<std::size_t>(cfg_->blockCounter > 0 ? cfg_->blockCounter : 0), 1 + count);
}

void SC_SCCBLK::Drive() {
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    auto* r = static_cast<CFRegion*>(x);
    if (!r->IsFunction() || !r->entry) continue;
    if (!r->exit) continue;
    for (DListNode* y = r->exit; y && y != cfg_->blocks.End() && y != &cfg_->blocks.head; y = y->previous) {
      auto* b = static_cast<SCBlock*>(y);
      if (!Visited(b)) Walk(b);
      if (b == r->entry) break;
    }
  }
  // Blocks no exit reaches backwards (an endless loop, a missing exit).
  for (DListNode* y = cfg_->blocks.tail.previous; y && y != &cfg_->blocks.head; y = y->previous) {
    auto* b = static_cast<SCBlock*>(y);
    if (!Visited(b)) Walk(b);
  }
}

void SC_SCCBLK::ProcessSCC() {
  std::vector<SCBlock*>& members = MutableCurrentSCC();
  if (members.size() > 1) {
    // Layout order, each member once.
    std::stable_sort(members.begin(), members.end(), [this](const SCBlock* a, const SCBlock* b) {
      return layout_[static_cast<std::size_t>(a->id)] < layout_[static_cast<std::size_t>(b->id)];
    });
  }
  vn_->ProcessBlockComponent(this, static_cast<int32_t>(members.size()));
}

bool SC_SCCBLK::TakesEdge(SCBlock* pred, SCBlock* block) const {
  if (pred->SuccCount() == 1 || SCBlockIsLoopHeader(pred) || vn_->Pessimistic()) return true;
  SCInst* branch = SCBlockLastControlFlowInst(pred);
  if (!branch) return true;
  const SCOperand* cond = branch->GetSrcOperand(0);
  if (!SCVNIsConstantOperand(cond)) return true;
  const auto c = static_cast<uint32_t>(SCVNConstantBits(cond));
  const bool zeroTakesFirst = branch->opcode == SCOpcode::if_th_bit0 || branch->opcode == SCOpcode::if_wv_bit0;
  const int32_t taken = zeroTakesFirst ? (c != 0 ? 1 : 0) : (c == 0 ? 1 : 0);
  return SCBlockSuccessor(pred, taken) == block;
}

bool SC_SCCBLK::MarkExecutable(int32_t i, bool* changed) {
  SCBlock* b = Member(i);
  auto* flag = static_cast<SCBlockExecuteFlag*>(b->phaseData);
  if (!flag) return false;
  if (flag->executable) return true;
  for (uint32_t k = 0; k < b->PredCount(); ++k) {
    SCBlock* p = SCBlockPredecessor(b, static_cast<int32_t>(k));
    if (!p || !SCVNBlockExecutable(p)) continue;
    if (TakesEdge(p, b)) {
      flag->executable = true;
      if (changed) *changed = true;
      return true;
    }
  }
  return false;
}

bool SC_SCCBLK::NumberBlock(int32_t i) {
  bool changed = false;
  SCBlock* b = Member(i);
  // An unlinked instruction keeps its links: the walk goes on from it.
  for (SCInst* inst = b->FirstInst(); inst;) {
    changed |= vn_->ProcessInstruction(inst);
    DListNode* n = inst->next;
    if (!n || n == b->insts.End()) break;
    inst = static_cast<SCInst*>(n);
  }
  return changed;
}

}  // namespace orv::sc
