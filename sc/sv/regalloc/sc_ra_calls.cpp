// Subroutine call linkage of the allocator: the return address, callee
// results, values saved around a call, and the registers each call site
// must keep clear of its callee.
#include <algorithm>
#include <unordered_map>

#include "sc/core/compiler.h"
#include "sc/sv/regalloc/sc_register_allocator.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// Gives every subroutine call fixed places for its return address, callee results and saved
// values. SetupCalls records the call sites; merges are then added as placeholders, flagged
// kSCRANotAllocated, which Colour steps over. While colouring, Colour notes what is in use at each
// call and inside each subroutine. Only then does LinkCalls pick the physical registers of the
// merges, callees before callers, because each linked site widens the callee's and the caller's
// usedInside sets. ExpandCallMerge finally turns a merge into moves.
SCOperandKind VirtualKindOf(int32_t c) { return c == 0 ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector; }
SCOperandKind PhysicalKindOf(int32_t c) { return c == 0 ? SCOperandKind::Sgpr : SCOperandKind::Vgpr; }

SCInst* LastOf(SCBlock* b, SCOpcode op) {
  // The block's list is circular around insts.head, which is no instruction, so the walk ends when
  // the previous node is the head. A null block gives null.
  for (SCInst* i = b ? b->LastInst() : nullptr; i; i = i->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(i->previous)) {
    if (i->opcode == op) return i;
  }
  return nullptr;
}

}  // namespace

void SCRegisterAllocator::SetupCalls() {
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    SCRegisterAllocatorPhaseBlockData* br = Rec(b);
    const FuncRegion* fn = SCBlockEnclosingFunction(b);
    // Blocks of the main function keep functionEntry unset, so neither Colour nor LinkCallSite
    // collects registers for main.
    if (fn && !fn->isMain && fn->entry) br->functionEntry = fn->entry;
    // Without a target that has an entry and is not main, callee stays unset, and Colour then
    // returns false when it reaches a call instruction in this block.
    if (b->callTarget && b->callTarget->entry && !b->callTarget->isMain) {
      br->callee = b->callTarget->entry;
      Rec(br->callee)->callBlocks.push_back(b);
      hasCalls_ = true;
    }
  }
  for (DListNode* n = cfg_->blocks.head.next; n != cfg_->blocks.End(); n = n->next) {
    SCRegisterAllocatorPhaseBlockData* br = Rec(static_cast<SCBlock*>(n));
    for (int32_t c = 0; c < kSCRegClassCount; ++c) {
      // Both sets get the size of used_, since Colour stores its in-use bits in one and ORs them
      // into the other.
      br->inUseAtCall.regs[c].Resize(used_[c].Size());
      br->usedInside.regs[c].Resize(used_[c].Size());
    }
  }
  // Every called subroutine is linked; the main function never is one.
  for (DListNode* n = cfg_->regions.head.next; n != cfg_->regions.End(); n = n->next) {
    auto* r = static_cast<CFRegion*>(n);
    if (!r->IsFunction() || static_cast<FuncRegion*>(r)->isMain || !r->entry) continue;
    if (!Rec(r->entry)->callBlocks.empty()) callList_.push_back(r->entry);
  }
  // The return address is a phi of the call sites' links in the callee's
  // entry: with one call site too, so it gets a register of the callee.
  for (SCBlock* entry : callList_) {
    const FuncRegion* fn = SCBlockEnclosingFunction(entry);
    SCInst* ret = fn ? LastOf(fn->exit, SCOpcode::ret) : nullptr;
    SCOperand* link = ret && ret->SrcCount() ? ret->GetSrcOperand(0) : nullptr;
    if (!link || !link->definer) continue;
    // With a single call site, ret may read the call's result directly, which is a value defined
    // in the caller. The new phi gives the callee a definition of its own in its entry block.
    if (link->definer->opcode == SCOpcode::call) {
      SCInst* call = link->definer;
      // The phi source must sit at the index the function gives this call site. A call block the
      // function does not list yields a negative index, and the link is left as it is.
      const int32_t site = call->block ? fn->CallSiteIndex(call->block) : -1;
      if (site < 0) continue;
      SCInst* phi = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::phi);
      phi->SetDstReg(compiler_, 0, SCOperandKind::VirtualScalar,
                     NextVirtualRegister(compiler_, SCOperandKind::VirtualScalar), link->size);
      phi->SetSrcOperandPart(static_cast<uint32_t>(site), link, 0, link->size, compiler_);
      SCBlockInsertAfterPhis(entry, phi);
      // The record must exist before the end of the loop body, where kSCRAReturnSource is set only
      // on a definer that has one.
      NewRecord(phi);
      ret->SetSrcOperand(0, phi->GetDstOperand(0), compiler_);
      link = phi->GetDstOperand(0);
    }
    link->definer->flags |= kSCInstCopy;
    // LinkCallSite finds the return address register by looking for this flag among the
    // instructions of the callee's entry block.
    if (Rec(link->definer)) Rec(link->definer)->flags |= kSCRAReturnSource;
  }
}

// Each call site's callee results pass through one merge per class, kept at
// the callee's exit until the call is linked.
void SCRegisterAllocator::PrepareCallReturns() {
  for (SCBlock* entry : callList_) {
    const FuncRegion* fn = SCBlockEnclosingFunction(entry);
    if (!fn || !fn->exit) continue;
    for (SCBlock* callBlock : Rec(entry)->callBlocks) {
      SCBlock* back = SCBlockSuccessor(callBlock, 0);
      if (!back) continue;
      for (int32_t c = 0; c < kSCRegClassCount; ++c) {
        SCInst* merge = nullptr;
        uint32_t k = 0;
        for (SCInst* inst = back->FirstInst(); inst; inst = SCBlock::Next(inst)) {
          if (inst->opcode != SCOpcode::callrtn || inst->SrcCount() == 0) continue;
          SCOperand* s = inst->GetSrcOperand(0);
          if (!s || ClassOfKind(s->kind) != c || s->kind == SCOperandKind::LiveMask) continue;
          // The merge is created at the first result of the class, so a call site without results
          // in this class adds none.
          if (!merge) {
            merge = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::merge);
            merge->flags |= kSCInstCopy;
          }
          const auto bytes = static_cast<uint16_t>(SourceDwords(inst, 0) * 4);
          merge->CopySrcFrom(k, inst, 0, compiler_);
          merge->SetDstReg(compiler_, k, VirtualKindOf(c), NextVirtualRegister(compiler_, VirtualKindOf(c)), bytes);
          // From here the callrtn reads destination k of the merge from offset 0. A three-dword
          // result, for example, becomes a 12-byte destination with its own virtual number.
          inst->SetSrcOperandPart(0, merge->GetDstOperand(k), 0, bytes, compiler_);
          inst->flags |= kSCInstCopy;
          ++k;
        }
        if (!merge) continue;
        // The merge waits in the callee's exit block. LinkCallSite later moves it into the return
        // block, once the registers of the callrtn destinations are known.
        SCBlockAppend(fn->exit, merge);
        NewRecord(merge)->flags |= kSCRACallReturnMerge | kSCRANotAllocated;
      }
    }
  }
}

void SCRegisterAllocator::SaveAroundCalls(int32_t c) {
  // One run per class: a second one would add another set of save and restore merges at every call
  // site.
  if (savedAroundCalls_[c]) return;
  savedAroundCalls_[c] = true;
  const int32_t n = globals_[c];
  // The definition (record, dword) of each global dword.
  std::vector<std::pair<SCOperand*, int32_t>> definers(static_cast<size_t>(n), {nullptr, 0});
  for (DListNode* node = cfg_->blocks.head.next; node != cfg_->blocks.End(); node = node->next) {
    for (SCInst* inst = static_cast<SCBlock*>(node)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (!Allocated(inst)) continue;
      for (uint32_t i = 0; i < inst->DstCount(); ++i) {
        SCOperand* d = inst->GetDstOperand(i);
        if (!d || ClassOfKind(d->kind) != c || !(Rec(inst)->dstWord[i] & kSCRANumbered)) continue;
        for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
          // A destination numbered 6 with three dwords fills entries 6, 7 and 8 with its dwords 0,
          // 1 and 2. Numbers outside the globals are left out, and an entry without a definition
          // keeps its null operand.
          if (d->number + k >= 0 && d->number + k < n) definers[static_cast<size_t>(d->number + k)] = {d, k};
        }
      }
    }
  }
  for (SCBlock* entry : callList_) {
    for (SCBlock* callBlock : Rec(entry)->callBlocks) SaveAroundCall(c, callBlock, definers);
  }
  // The merges took new virtual numbers from next_, so the table grows to cover them. The new
  // entries are -1, meaning no register yet.
  if (static_cast<int32_t>(table_[c].size()) < next_[c]) table_[c].resize(static_cast<size_t>(next_[c]), -1);
}

// Every dword live into the return block is copied before the call and
// back at the return block's start, one dword per destination.
void SCRegisterAllocator::SaveAroundCall(int32_t c, SCBlock* callBlock,
                                         const std::vector<std::pair<SCOperand*, int32_t>>& definers) {
  SCBlock* back = SCBlockSuccessor(callBlock, 0);
  SCInst* call = LastOf(callBlock, SCOpcode::call);
  if (!back || !call) return;
  std::vector<std::pair<SCOperand*, int32_t>> saved;
  Rec(back)->liveIn.ForEach([&](int32_t v) {
    if (v < static_cast<int32_t>(definers.size()) && definers[static_cast<size_t>(v)].first) {
      saved.push_back(definers[static_cast<size_t>(v)]);
    }
  });
  // With nothing to keep, no merge is made, and LinkCallSite skips its save steps when it finds
  // none.
  if (saved.empty()) return;
  SCInst* save = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::merge);
  SCInst* restore = SCOpcodeTableOf(compiler_)->NewInst(compiler_, SCOpcode::merge);
  for (uint32_t k = 0; k < saved.size(); ++k) {
    auto [record, dword] = saved[k];
    save->SetSrcOperandPart(k, record, static_cast<uint16_t>(dword * 4), 4, compiler_);
    // Save and restore numbers alternate. With next_ at 40 and two saved dwords, the saves get 40
    // and 42 and the restores 41 and 43.
    save->SetDstReg(compiler_, k, VirtualKindOf(c), next_[c]++, 4);
    restore->SetSrcOperandPart(k, save->GetDstOperand(k), 0, 4, compiler_);
    restore->SetDstReg(compiler_, k, VirtualKindOf(c), next_[c]++, 4);
    if (record->definer) record->definer->flags |= kSCInstCopy;
  }
  // The save has to read its sources before the call, as the callee may overwrite their registers.
  // The restore goes behind the phis, which lead the block.
  SCBlockInsertBefore(callBlock, call, save);
  SCBlockInsertAfterPhis(back, restore);
  for (SCInst* m : {save, restore}) {
    m->flags |= kSCInstCopy;
    NewRecord(m)->flags |= kSCRACallSaveRestore | kSCRANotAllocated;
  }
  Rec(callBlock)->merges.push_back(save);
  Rec(back)->merges.push_back(restore);
}

// Callees first: a caller's registers include those of everything it calls.
std::vector<SCBlock*> SCRegisterAllocator::CalleesBeforeCallers(bool* cyclic) const {
  std::vector<SCBlock*> order;
  std::unordered_map<const SCBlock*, int> state;  // 1 open, 2 done
  *cyclic = false;
  for (SCBlock* root : callList_) {
    if (state[root]) continue;
    // Explicit stack: call graphs may be deep.
    std::vector<std::pair<SCBlock*, size_t>> stack{{root, 0}};
    state[root] = 1;
    // The callees called from inside a function.
    auto calleesOf = [&](const SCBlock* fnEntry) {
      std::vector<SCBlock*> out;
      for (SCBlock* e : callList_) {
        for (SCBlock* site : Rec(e)->callBlocks) {
          // A function that calls itself appears in its own list, so direct recursion is found as
          // a cycle too.
          if (Rec(site)->functionEntry == fnEntry) {
            out.push_back(e);
            break;
          }
        }
      }
      return out;
    };
    std::unordered_map<const SCBlock*, std::vector<SCBlock*>> callees;
    while (!stack.empty()) {
      // These are references into the stack. The index is advanced before emplace_back can move
      // the storage, and the loop then binds them anew.
      auto& [fn, next] = stack.back();
      auto it = callees.find(fn);
      if (it == callees.end()) it = callees.emplace(fn, calleesOf(fn)).first;
      if (next < it->second.size()) {
        SCBlock* g = it->second[next++];
        // An open function is still on the stack, so reaching it again means recursion. The order
        // returned here is incomplete, and the caller has to check the flag first.
        if (state[g] == 1) {
          *cyclic = true;
          return order;
        }
        if (state[g] == 0) {
          state[g] = 1;
          stack.emplace_back(g, 0);
        }
        continue;
      }
      state[fn] = 2;
      // A function is added once all its callees are done. If A calls B and B calls C, the order
      // is C, B, A.
      order.push_back(fn);
      stack.pop_back();
    }
  }
  return order;
}

// Runs at the end of Colour, when every block has its registers. A false result makes that
// colouring attempt fail.
bool SCRegisterAllocator::LinkCalls(int32_t c) {
  bool cyclic = false;
  const std::vector<SCBlock*> order = CalleesBeforeCallers(&cyclic);
  // A recursive call graph has no place for its return addresses.
  if (cyclic) return false;
  for (SCBlock* entry : order) {
    for (SCBlock* callBlock : Rec(entry)->callBlocks) {
      if (!LinkCallSite(c, entry, callBlock)) return false;
    }
  }
  return true;
}

bool SCRegisterAllocator::LinkCallSite(int32_t c, SCBlock* entry, SCBlock* callBlock) {
  // Saved dwords stay off the registers reserved at the top of the budget.
  const int32_t limit = budget_[c] - reserved_[c];
  const std::vector<int32_t>& table = table_[c];
  // Offsets are in bytes: offset 8 on virtual 20 looks up entry 22. An operand that is already
  // physical is taken as it stands, which also covers one fixed by an earlier colouring attempt.
  // The mask drops the lane kept above the low 16 bits, and -1 means no register.
  auto regOf = [&](const SCOperand* r, uint32_t offset) -> int32_t {
    if (!r) return -1;
    if (r->kind == PhysicalKindOf(c)) return r->number + static_cast<int32_t>(offset / 4);
    const int32_t v = r->number + static_cast<int32_t>(offset / 4);
    if (r->kind != VirtualKindOf(c) || v < 0 || v >= static_cast<int32_t>(table.size()) || table[static_cast<size_t>(v)] < 0) return -1;
    return table[static_cast<size_t>(v)] & 0xFFFF;
  };
  auto toPhysical = [&](SCOperand* d, int32_t reg) {
    d->kind = PhysicalKindOf(c);
    d->number = reg;
  };
  SCRegisterAllocatorPhaseBlockData* cr = Rec(callBlock);
  SCBlock* back = SCBlockSuccessor(callBlock, 0);
  SCInst* call = LastOf(callBlock, SCOpcode::call);
  // 1. The callee's return-address phi, the save merge.
  SCInst* returnSource = nullptr;
  // Return addresses are scalar, so the vector class skips this search.
  for (SCInst* i = entry->FirstInst(); i && c == 0; i = SCBlock::Next(i)) {
    if (Rec(i) && (Rec(i)->flags & kSCRAReturnSource)) {
      returnSource = i;
      break;
    }
  }
  SCInst* save = nullptr;
  for (SCInst* i = callBlock->FirstInst(); i; i = SCBlock::Next(i)) {
    const SCOperand* d = i->GetDstOperand(0);
    // The last match wins. A block that also follows another call can hold that call's restore,
    // which bears the same flag, ahead of its own save.
    if (Rec(i) && (Rec(i)->flags & kSCRACallSaveRestore) && d && ClassOfKind(d->kind) == c) save = i;
  }
  // 2. What the call site keeps: in use at the call, less what is saved,
  // plus the callee's registers.
  SCRABits busy = cr->inUseAtCall.regs[c];
  std::vector<int32_t> savedRegs;
  if (save) {
    for (uint32_t k = 0; k < save->SrcCount(); ++k) {
      const int32_t r = regOf(save->GetSrcOperand(k), save->GetSrcOffset(k));
      if (r < 0) return false;
      savedRegs.push_back(r);
      busy.Clear(r);
    }
  }
  // Example without callee results: 0 to 3 are in use, 2 is saved and the callee uses 2 and 4.
  // Clearing 2 leaves 0, 1 and 3, and the callee adds 2 and 4, so the copy must go above 4. Had
  // the callee left 2 alone, the copy could stay there.
  busy.Or(Rec(entry)->usedInside.regs[c]);
  // 3. Callee results land in their callrtn's registers.
  for (SCInst* i = back ? back->FirstInst() : nullptr; i; i = SCBlock::Next(i)) {
    if (i->opcode != SCOpcode::callrtn || !i->SrcCount() || !i->GetSrcOperand(0)) continue;
    SCInst* merge = i->GetSrcOperand(0)->definer;
    if (!merge || !Rec(merge) || !(Rec(merge)->flags & kSCRACallReturnMerge)) continue;
    const SCOperand* d0 = merge->GetDstOperand(0);
    if (!d0 || ClassOfKind(d0->kind) != c) continue;
    for (SCInst* r = back->FirstInst(); r; r = SCBlock::Next(r)) {
      if (r->opcode != SCOpcode::callrtn || !r->SrcCount() || r->GetSrcOperand(0)->definer != merge) continue;
      SCOperand* md = r->GetSrcOperand(0);
      const int32_t reg = regOf(r->GetDstOperand(0), 0);
      if (reg < 0) return false;
      // Marking the result registers busy keeps saved dwords out of them; otherwise the result
      // merge in the return block could overwrite a saved value before it is restored.
      for (int32_t w = 0; w < static_cast<int32_t>(Dwords(md->size)); ++w) busy.Set(reg + w);
      toPhysical(md, reg);
    }
    // When colouring is tried again the merge may already be here, so it is moved and listed only
    // once.
    if (merge->block != back) {
      SCBlockUnlink(merge);
      SCBlockInsertAfterPhis(back, merge);
      Rec(back)->merges.push_back(merge);
    }
    Rec(merge)->flags &= ~kSCRANotAllocated;
    break;
  }
  // 4. The call writes the return address where the callee keeps it.
  if (returnSource && call && call->GetDstOperand(0)) {
    const int32_t reg = regOf(returnSource->GetDstOperand(0), 0);
    if (reg < 0) return false;
    // Every call site of this callee writes the same register, the one holding the destination of
    // returnSource.
    toPhysical(call->GetDstOperand(0), reg);
  }
  // 5. Saved dwords go where neither the call site nor the callee writes;
  // the restore puts them back.
  if (save) {
    SCInst* restore = nullptr;
    for (SCInst* i = back ? back->FirstInst() : nullptr; i && !restore; i = SCBlock::Next(i)) {
      // Other saves and restores carry the same flag, so the matching restore is known by reading
      // this save's first destination.
      if (Rec(i) && (Rec(i)->flags & kSCRACallSaveRestore) && i->SrcCount() && i->GetSrcOperand(0) == save->GetDstOperand(0)) restore = i;
    }
    for (uint32_t k = 0; k < save->DstCount(); ++k) {
      const int32_t r = busy.FindFreeRun(1, 0, limit);
      if (r < 0) return false;
      busy.Set(r);
      // These registers are chosen after the colouring walk, so they have to be added to the class
      // total here.
      used_[c].Set(r);
      toPhysical(save->GetDstOperand(k), r);
      // Each value returns to the register it had before the call, so its readers after the call
      // need no change.
      if (restore && k < restore->DstCount()) toPhysical(restore->GetDstOperand(k), savedRegs[k]);
    }
    Rec(save)->flags &= ~kSCRANotAllocated;
    if (restore) Rec(restore)->flags &= ~kSCRANotAllocated;
  }
  // 6. Calling this subroutine, or the function holding the call, clobbers
  // all of these.
  Rec(entry)->usedInside.regs[c].Or(busy);
  // A call site of the enclosing function is linked later in the order and so sees these registers
  // as clobbered as well.
  if (cr->functionEntry) Rec(cr->functionEntry)->usedInside.regs[c].Or(busy);
  return true;
}

// A call-linkage merge (and the scratch-input merge) is one parallel copy,
// destination k from source k, emitted in front of it.
void SCRegisterAllocator::ExpandCallMerge(SCBlock* b, SCInst* merge) {
  std::vector<Move> moves;
  for (uint32_t k = 0; k < merge->DstCount() && k < merge->SrcCount(); ++k) {
    SCOperand* d = merge->GetDstOperand(k);
    SCOperand* s = merge->GetSrcOperand(k);
    const int32_t c = d ? ClassOfKind(d->kind) : -1;
    // Destinations that did not get a physical register are passed over.
    if (c < 0 || d->kind != PhysicalKindOf(c) || !s) continue;
    for (uint32_t w = 0; w < Dwords(d->size); ++w) {
      // One move per dword: a two-dword destination at register 8 with source offset 4 gives a
      // move to 8 from offset 4 and one to 9 from offset 8.
      Move m{c, d->number + static_cast<int32_t>(w), s, static_cast<uint16_t>(merge->GetSrcOffset(k) + 4 * w)};
      if (!m.SameRegister(d->kind)) moves.push_back(m);
    }
  }
  // A destination may also be the source of another move, as when two registers swap, so the moves
  // cannot simply be emitted in list order.
  if (!moves.empty()) SequentializeCopies(b, merge, moves, nullptr);
  // The moves did its work; callrtn keeps reading its destinations.
  merge->flags |= kSCInstNoCode;
}

}  // namespace orv::sc
