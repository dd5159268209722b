/*
 * Finds the strongly connected components of the block graph along predecessor edges and passes
 * each one to value numbering. Init gives blocks and instructions fresh records, Drive picks the
 * starting blocks, and the edge methods tell the base class's walk where to go next. ProcessSCC
 * then orders a finished component and hands it over together with this driver, whose
 * MarkExecutable and NumberBlock address members of that component by index. Reachability is kept
 * in a flag on each block's phaseData, and it decides which outgoing edges count for later blocks.
 */
#include "sc/sv/vn/sc_block_vn.h"

#include <algorithm>

#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// The cast to WhileLoop relies on the loop-exit test before it. Other blocks give null, which
// LastEdge uses to decide whether an extra edge exists.
SCBlock* LoopFooterOfExit(const SCBlock* block) {
  if (!SCBlockIsLoopExit(block)) return nullptr;
  return static_cast<const WhileLoop*>(block->region)->footer;
}

}  // namespace

SC_SCCBLK::SC_SCCBLK(SCCFG* cfg) : vn_(ArenaMake<SC_SCCVN>(cfg->PassArena(), cfg)), cfg_(cfg) {}

// The result is an inclusive index. With three predecessors an ordinary block has edges 0 to 2,
// and a loop exit has 0 to 3, the last standing for the footer. An ordinary block without
// predecessors gives -1, which is below FirstEdge and so means no edges.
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
    // Entries are the seeds of reachability. The other blocks start clear and wait for
    // MarkExecutable.
    flag->executable = SCBlockIsMainEntry(b) || SCBlockIsFunctionEntry(b);
    b->phaseData = flag;
    // A loop's unroll record belongs to the induction pass that ran before.
    if (b->region) b->region->passData = nullptr;
    if (b->id >= 0) {
      // Ids need not follow list order, so the table grows to the largest id met and gaps hold 0.
      // A block with a negative id gets no position.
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
  // A negative counter is clamped to 0 first, since converting it to size_t would ask for an
  // enormous table.
  ResetNodes(static_cast<std::size_t>(cfg_->blockCounter > 0 ? cfg_->blockCounter : 0), 1 + count);
}

void SC_SCCBLK::Drive() {
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    auto* r = static_cast<CFRegion*>(x);
    // Regions that are not functions, or that lack an entry or exit, are skipped. Blocks reached
    // by no other walk are picked up by the sweep at the end.
    if (!r->IsFunction() || !r->entry) continue;
    if (!r->exit) continue;
    for (DListNode* y = r->exit; y && y != cfg_->blocks.End() && y != &cfg_->blocks.head; y = y->previous) {
      auto* b = static_cast<SCBlock*>(y);
      // An earlier walk may have reached this block already through predecessor edges, and a
      // second walk would process its component again.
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
      // Indexing by id means that members of a component with several blocks must have
      // non-negative ids.
      return layout_[static_cast<std::size_t>(a->id)] < layout_[static_cast<std::size_t>(b->id)];
    });
  }
  vn_->ProcessBlockComponent(this, static_cast<int32_t>(members.size()));
}

// The one successor a branch takes, or -1 when either may be taken. A
// lane-mask test picks one side only when the mask is all clear or all set;
// a bit test reads the bit it names; a compare needs both sides known.
int32_t SC_SCCBLK::TakenSuccessor(const SCInst* branch) {
  const SCOperand* a = branch->GetSrcOperand(0);
  if (!SCVNIsConstantOperand(a)) return -1;
  const uint64_t c = SCVNConstantBits(a);
  const SCOperand* b = branch->SrcCount() > 1 ? branch->GetSrcOperand(1) : nullptr;
  // The second source may be a branch label, which is a destination and not a value to compare or
  // a bit number.
  const bool bKnown = b && b->kind != SCOperandKind::Label && SCVNIsConstantOperand(b);
  const auto low = static_cast<uint32_t>(c);
  const SCOpcode o = branch->opcode;
  switch (o) {
    case SCOpcode::if_th_bit0:
    case SCOpcode::if_th_bit1: {
      // The mask is read whole: 8 bytes, or 4 when the source says so.
      const uint64_t all = branch->GetSrcSize(0) == 4 ? 0xFFFFFFFFull : ~0ull;
      const uint64_t m = c & all;
      // A mask with some lanes set may go either way. For the constant 0xFFFFFFFF, a 4-byte source
      // counts as all set, so if_th_bit1 gives 0 and if_th_bit0 gives 1. Read as 8 bytes, the same
      // constant is mixed and gives -1.
      if (m != 0 && m != all) return -1;
      const bool set = m == all;
      return (o == SCOpcode::if_th_bit1) == set ? 0 : 1;
    }
    case SCOpcode::if_wv_bit0:
    case SCOpcode::if_wv_bit1: {
      bool bit;
      if (bKnown) {
        // The bit number wraps at 32, so 33 reads bit 1. With a value of 2 that bit is set, and
        // if_wv_bit1 gives successor 0.
        bit = (low >> (static_cast<uint32_t>(SCVNConstantBits(b)) & 31) & 1) != 0;
      } else if (low == 0 || low == 0xFFFFFFFFu) {
        // With an unknown bit number the answer is still certain when all 32 bits agree.
        bit = low != 0;
      } else {
        return -1;
      }
      return (o == SCOpcode::if_wv_bit1) == bit ? 0 : 1;
    }
    case SCOpcode::if_wv_vccnz:
    case SCOpcode::if_wv_vccz:
      // Only an empty mask is known for every set of active lanes.
      if (c != 0) return -1;
      return o == SCOpcode::if_wv_vccz ? 0 : 1;
    case SCOpcode::if_wv_i32:
    case SCOpcode::if_wv_u32: {
      if (!bKnown) return -1;
      const auto y = static_cast<uint32_t>(SCVNConstantBits(b));
      const bool s = o == SCOpcode::if_wv_i32;
      // Widening to 64 bits lets one set of comparisons serve both types. 0xFFFFFFFF becomes -1
      // for i32 and 4294967295 for u32, so "less than 0" gives successor 0 for the first and 1 for
      // the second.
      const int64_t x1 = s ? static_cast<int32_t>(low) : static_cast<int64_t>(low);
      const int64_t y1 = s ? static_cast<int32_t>(y) : static_cast<int64_t>(y);
      bool pass;
      switch (static_cast<SCCondition>(branch->GetCondition())) {
        case SCCondition::Eq: pass = x1 == y1; break;
        case SCCondition::Neq: pass = x1 != y1; break;
        case SCCondition::Gt: pass = x1 > y1; break;
        case SCCondition::Ge: pass = x1 >= y1; break;
        case SCCondition::Lt: pass = x1 < y1; break;
        case SCCondition::Le: pass = x1 <= y1; break;
        case SCCondition::None: pass = false; break;
        default: return -1;
      }
      return pass ? 0 : 1;
    }
    default:
      return -1;
  }
}

bool SC_SCCBLK::TakesEdge(SCBlock* pred, SCBlock* block) const {
  // In these cases the branch operands are not consulted and the edge counts as taken, as it does
  // when no branch instruction is found below.
  if (pred->SuccCount() == 1 || SCBlockIsLoopHeader(pred) || vn_->Pessimistic()) return true;
  const SCInst* branch = SCBlockLastControlFlowInst(pred);
  if (!branch) return true;
  const int32_t taken = TakenSuccessor(branch);
  return taken < 0 || SCBlockSuccessor(pred, taken) == block;
}

// Returns whether the block can execute, while `changed` is set only on the step from clear to
// set, so repeated calls on a marked block report nothing new.
bool SC_SCCBLK::MarkExecutable(int32_t i, bool* changed) {
  SCBlock* b = Member(i);
  auto* flag = static_cast<SCBlockExecuteFlag*>(b->phaseData);
  if (!flag) return false;
  if (flag->executable) return true;
  // Only real predecessors are examined. The footer edge that EdgeTarget adds for a loop exit
  // affects the walk order, not reachability.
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
    // The |= evaluates the call even when changed is already true, so no instruction is skipped
    // after the first change.
    changed |= vn_->ProcessInstruction(inst);
    DListNode* n = inst->next;
    // The list ends in a sentinel node that is not an instruction, so it must be caught before the
    // cast.
    if (!n || n == b->insts.End()) break;
    inst = static_cast<SCInst*>(n);
  }
  return changed;
}

}  // namespace orv::sc
