/*
 * Merges instructions that share a value number across blocks and moves the survivors along the
 * dominator tree towards shallower loop depth. Merge lists each function's live instructions in
 * reverse post-order, forwards duplicates to one survivor, and records for the rest the highest
 * block their sources allow. Place then walks that list backwards, works out from the readers the
 * lowest block each value must reach, and picks a block between the two bounds. Both lean on the
 * dominator query, so BuildDominatorQuery has to run first, and on the value records that
 * numbering left on the instructions.
 */
#include "sc/sv/vn/sc_vn_gcm.h"

#include "sc/core/compiler.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_dominator.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

namespace {

bool IsRegisterSource(const SCOperand* s) {
  return s && s->kind != SCOperandKind::Immediate && s->kind != SCOperandKind::Label;
}

bool HasVirtualResult(const SCInst* inst) {
  const SCOperand* d = inst->GetDstOperand(0);
  return d && (d->kind == SCOperandKind::VirtualVector || d->kind == SCOperandKind::VirtualScalar ||
               d->kind == SCOperandKind::VirtualLaneMask);
}

// Stores, kills and interpolations have placement rules of their own that
// this pass does not take on: they stay.
bool StaysForGcm(const SCInst* inst) {
  return SCVNIsImmovable(inst) || !HasVirtualResult(inst) || inst->IsStore() || inst->opcode == SCOpcode::killz ||
         inst->opcode == SCOpcode::killnz || inst->opcode == SCOpcode::v_interp_mac2_f32;
}

// The list head is a sentinel and not an instruction, so the first instruction has null before it.
SCInst* Prev(const SCInst* inst) {
  const SCBlock* block = inst->block;
  return inst->previous == &block->insts.head ? nullptr : static_cast<SCInst*>(inst->previous);
}

// Blocks reachable from `entry` along successor edges, in reverse
// post-order; an explicit stack keeps deep graphs off the call stack.
std::vector<SCBlock*> ReversePostorder(SCBlock* entry, std::vector<uint8_t>* seen) {
  std::vector<SCBlock*> post;
  std::vector<std::pair<SCBlock*, uint32_t>> stack;
  auto visit = [&](SCBlock* b) {
    const auto id = static_cast<std::size_t>(b->id);
    if (id >= seen->size()) seen->resize(id + 1, 0);
    // The caller passes the same marks for each function, so a block is listed only under the
    // first entry that reaches it.
    if ((*seen)[id]) return;
    (*seen)[id] = 1;
    stack.emplace_back(b, 0);
  };
  visit(entry);
  while (!stack.empty()) {
    auto& [b, i] = stack.back();
    if (i < b->SuccCount()) {
      // Last successor first: the first arm then precedes the second.
      SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(b->SuccCount() - 1 - i++));
      // visit may grow the stack and leave b and i dangling; the index is therefore advanced
      // before the call, and neither name is used after it.
      if (s) visit(s);
      continue;
    }
    post.push_back(b);
    stack.pop_back();
  }
  return {post.rbegin(), post.rend()};
}

}  // namespace

bool SCVNIsLoad(const SCInst* inst) {
  return inst->opcode == SCOpcode::s_load_dword || (inst->IsLoad() && (inst->IsBuffer() || inst->IsImage()));
}

SC_SCCGCM::SC_SCCGCM(SC_SCCVN* vn) : vn_(vn), cfg_(vn->Cfg()) {}

void SC_SCCGCM::BuildDominatorQuery() {
  SCBuildDominatorTree(cfg_);
  query_ = ArenaMake<SCDomTreeQuery>(cfg_->PassArena(), cfg_);
  query_->Build();
  query_->BuildSparseTable();
}

const SC_GCMInfo* SC_SCCGCM::Info(const SCInst* inst) const {
  auto it = info_.find(inst);
  return it == info_.end() ? nullptr : &it->second;
}

// Falls back to the definer's present block when it has no record or its early block was cleared.
SCBlock* SC_SCCGCM::EarlyOrOwn(const SCInst* inst) const {
  const SC_GCMInfo* i = Info(inst);
  return i && i->early ? i->early : inst->block;
}

// The header of a while loop is rated by the depth of the loop's footer instead of its own, so
// Place weighs it on that footing against the other candidates.
int32_t SC_SCCGCM::CandidateDepth(const SCBlock* block) {
  if (SCBlockIsLoopHeader(block)) {
    const auto* loop = static_cast<const WhileLoop*>(block->region);
    if (loop && loop->IsWhileLoop() && loop->footer) return SCBlockLoopDepth(loop->footer);
  }
  return SCBlockLoopDepth(block);
}

// Each definer's block must dominate the instruction's own, so those blocks lie on one path of the
// dominator tree and the deepest is below the others. With definers available at depths 2 and 5,
// the block at depth 5 is the bound. Definers need their own early block first, which the reverse
// post-order of Merge provides outside loops.
void SC_SCCGCM::ScheduleEarly(SCInst* inst, SCBlock* functionEntry) {
  SCBlock* own = inst->block;
  SCBlock* early = functionEntry;
  if (SCBlockIsFunctionEntry(own)) {
    early = own;
  } else {
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* s = inst->GetSrcOperand(i);
      if (!IsRegisterSource(s) || !s->definer || !s->definer->block) continue;
      SCBlock* q = EarlyOrOwn(s->definer);
      if (!query_->Dominates(q, own)) {
        // A definer that does not dominate (bad input): no motion at all.
        early = own;
        break;
      }
      if (query_->Depth(early) < query_->Depth(q)) early = q;
    }
  }
  // With no early block recorded, readers of the record use the instruction's own block as the
  // upper bound.
  if (early && (early->flags & kSCBlockHasBody)) early = nullptr;
  InfoOf(inst).early = early;
}

void SC_SCCGCM::Merge() {
  const bool loadsAcross = cfg_->compiler->IsOption(Option::CodeMotion);
  std::vector<uint8_t> seen;
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    auto* r = static_cast<CFRegion*>(x);
    if (!r->IsFunction() || !r->entry || !query_->IsNumbered(r->entry)) continue;
    const std::size_t first = order_.size();
    for (SCBlock* b : ReversePostorder(r->entry, &seen)) {
      const bool executable = SCVNBlockExecutable(b) && query_->IsNumbered(b);
      for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
        if (!vn_->IsLive(inst)) continue;
        // Instructions in blocks that never execute get a sequence too, since InsertBySequence
        // compares against whatever the block holds; only the executable ones become candidates.
        InfoOf(inst).sequence = counter_++;
        if (executable) order_.push_back(inst);
      }
    }
    // The latest equal instruction whose block does not dominate a later one
    // replaces it: that is the one the later ones can still reach.
    std::unordered_map<int32_t, SCInst*> table;
    for (std::size_t k = first; k < order_.size(); ++k) {
      SCInst* inst = order_[k];
      if (!vn_->IsLive(inst)) continue;
      // Sources must name the surviving instructions before ScheduleEarly reads their definers.
      vn_->PropagateCopies(inst);
      if (StaysForGcm(inst)) continue;
      const SC_VNInstProp* p = SCVNInstProp(inst);
      const int32_t number = p && p->value ? p->value->number : kSCVNNone;
      // The reserved numbers say that no value is known, and equal ones prove nothing.
      const bool numbered = number != kSCVNNone && number != kSCVNRemoved && number != kSCVNUndetermined;
      if (numbered && inst->DstCount() == 1) {
        auto it = table.find(number);
        if (it == table.end()) {
          table.emplace(number, inst);
        } else {
          SCInst* f = it->second;
          const bool fUsable = vn_->IsLive(f) && f->DstCount() == 1 && f->GetDstOperand(0);
          const bool fDominates = fUsable && query_->Dominates(f->block, inst->block);
          SC_GCMInfo& fi = InfoOf(f);
          // For f in one arm of a branch and inst in the other, this is the block above the fork.
          // Starting from f's earlier late block keeps the readers of previous merges covered.
          SCBlock* widened =
              fUsable && !fDominates ? query_->NearestCommonDominator(fi.late ? fi.late : f->block, inst->block) : nullptr;
          // f's sources must be available on the way to inst's block, or f could not be raised to
          // serve both.
          const bool canHoist = fUsable && query_->Dominates(EarlyOrOwn(f), inst->block);
          const bool mayMerge = fDominates || (loadsAcross && SCVNIsLoad(inst) && widened);
          if (canHoist && mayMerge && !cfg_->IsPinned(inst)) {
            SCOperand* fd = f->GetDstOperand(0);
            vn_->ForwardResult(inst->GetDstOperand(0), fd, 0, fd->size);
            // LateBlock starts from this block, so Place aims f high enough for the readers it
            // took over.
            if (!fDominates) fi.late = widened;
            ++merged_;
            continue;
          }
          if (!fDominates) it->second = inst;
        }
      }
      ScheduleEarly(inst, r->entry);
    }
  }
}

// The nearest common dominator of all the places that read the result, beginning with the block a
// merge asked for. Null, as when nothing reads it and no merge widened it, leaves the instruction
// where it is.
SCBlock* SC_SCCGCM::LateBlock(SCInst* inst) {
  SCBlock* late = InfoOf(inst).late;
  auto it = users_.find(inst);
  if (it == users_.end()) return late;
  for (const auto& [user, src] : it->second) {
    if (user->opcode == SCOpcode::callrtn) continue;
    SCBlock* s = user->block;
    if (user->opcode == SCOpcode::phi) {
      // Read on the edge from the predecessor of that source.
      if (src >= user->block->PredCount()) continue;
      s = SCBlockPredecessor(user->block, static_cast<int32_t>(src));
    }
    late = query_->NearestCommonDominator(late, s);
    if (!late) return nullptr;
  }
  return late;
}

// Keeps the block in sequence order: into 3, 8, 12 an instruction numbered 10 goes after 8. An
// instruction without a record ends the walk as well.
void SC_SCCGCM::InsertBySequence(SCBlock* best, SCInst* inst) {
  const int32_t seq = InfoOf(inst).sequence;
  SCInst* u = best->LastInst();
  if (!u) {
    SCBlockAppend(best, inst);
    return;
  }
  // A closing control-flow instruction has to remain last.
  if (u->IsControlFlow()) u = Prev(u);
  // Placement comes in falling sequence order: the walk resumes below the
  // last instruction placed here instead of crossing all of them again.
  auto at = cursor_.find(best);
  // The remembered instruction is a valid starting point only while it is live and still in this
  // block.
  if (at != cursor_.end() && at->second->block == best && vn_->IsLive(at->second)) {
    const SC_GCMInfo* ci = Info(at->second);
    if (ci && ci->sequence > seq) u = Prev(at->second);
  }
  cursor_[best] = inst;
  for (; u && u->opcode != SCOpcode::phi; u = Prev(u)) {
    const SC_GCMInfo* ui = Info(u);
    if (!ui || ui->sequence <= seq) break;
  }
  if (u) {
    SCBlockInsertAfter(best, u, inst);
  } else {
    SCBlockInsertAfterPhis(best, inst);
  }
}

void SC_SCCGCM::Place() {
  // Readers name the surviving instructions before uses are gathered.
  vn_->PropagateAll();
  for (DListNode* x = cfg_->blocks.head.next; x != cfg_->blocks.End(); x = x->next) {
    auto* b = static_cast<SCBlock*>(x);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const SCOperand* s = inst->GetSrcOperand(i);
        if (IsRegisterSource(s) && s->definer) users_[s->definer].emplace_back(inst, i);
      }
    }
  }
  // Going backwards settles readers before their definers, so LateBlock sees the blocks the
  // readers have moved to.
  for (std::size_t k = order_.size(); k-- > 0;) {
    SCInst* inst = order_[k];
    if (!vn_->IsLive(inst) || StaysForGcm(inst)) continue;
    SC_GCMInfo& info = InfoOf(inst);
    if (info.moved) continue;
    SCBlock* late = LateBlock(inst);
    if (!late) continue;
    SCBlock* own = inst->block;
    SCBlock* early = info.early ? info.early : own;
    const bool load = SCVNIsLoad(inst);
    const bool ownDominatesLate = query_->Dominates(own, late);
    // When the own block already dominates the readers, only s_load_dword goes on, or another load
    // if loops were unrolled.
    if (ownDominatesLate && inst->opcode != SCOpcode::s_load_dword && !(load && unrolledLoops_ <= 0)) continue;
    if (!query_->Dominates(early, late)) continue;
    SCBlock* best = late;
    // The strict comparison keeps the lowest block among equals: with depths 2, 1, 1 going up from
    // late, the first block of depth 1 wins.
    for (SCBlock* m = late; m; m = m->idom) {
      if (CandidateDepth(m) < CandidateDepth(best)) best = m;
      if (m == early) break;
    }
    if (best == own || !SCVNBlockExecutable(best) || (best->flags & kSCBlockHasBody)) continue;
    const SC_VNOperandProp* dp = SCVNOperandProp(inst->GetDstOperand(0));
    const bool forwardTarget = dp && dp->forward && dp->forward->isTarget;
    // A buffer or image load needs a strictly shallower block, so from depth 2 it moves to 1 but
    // not to another 2. The exception is a merge survivor whose own block does not dominate its
    // readers.
    if (load && inst->opcode != SCOpcode::s_load_dword && !(forwardTarget && !ownDominatesLate) &&
        CandidateDepth(best) >= SCBlockLoopDepth(own))
      continue;
    // Moving down, the top of the block puts it ahead of the non-phi readers there, and definers
    // placed later land above it. Moving up, it must follow sources that may sit in the same
    // block, hence the placement by sequence.
    const bool down = query_->Dominates(own, best);
    SCBlockUnlink(inst);
    info.moved = true;
    ++moved_;
    if (down) {
      SCBlockInsertAfterPhis(best, inst);
    } else {
      InsertBySequence(best, inst);
    }
  }
}

void SCRunCodeMotion(SC_SCCVN* vn, int32_t unrolledLoops) {
  SC_SCCGCM gcm(vn);
  gcm.SetUnrolledLoops(unrolledLoops);
  gcm.BuildDominatorQuery();
  gcm.Merge();
  gcm.Place();
}

}  // namespace orv::sc
