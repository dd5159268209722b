// Dead-code removal with copy propagation and removal of phis of one value:
// a mark from the pinned instructions, a sweep, then the phis whose live
// sources are all one value, found again through their users.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

namespace {

bool IsRegisterSource(const SCOperand* s) {
  return s && s->kind != SCOperandKind::Immediate && s->kind != SCOperandKind::Label;
}

struct PhiRecord {
  bool inWorklist = false;
  std::vector<SCInst*> users;
};

class DeadCodeRemoval {
 public:
  explicit DeadCodeRemoval(SCCFG* cfg) : cfg(cfg), c(cfg->compiler) {}

  bool Run() {
    // Instructions made after this point are not covered; the pass makes none.
    live.assign(static_cast<size_t>(c->scNextInstId < 0 ? 0 : c->scNextInstId), 0);
    ++c->scNextInstId;
    SeedPinned();
    Mark();
    Sweep();
    SimplifyPhis();
    FinalSweep();
    return changed;
  }

 private:
  bool Live(const SCInst* inst) const {
    const auto id = static_cast<size_t>(inst->id);
    // An id outside the counter's range is not the pass's to judge.
    if (inst->id < 0 || id >= live.size()) return true;
    return live[id] != 0;
  }
  // Sets the bit; answers whether it was set before.
  bool SetBit(const SCInst* inst) {
    const auto id = static_cast<size_t>(inst->id);
    if (inst->id < 0 || id >= live.size()) return true;
    const bool was = live[id] != 0;
    live[id] = 1;
    return was;
  }
  // A live phi nobody reads (a pinned one) gets its record here.
  PhiRecord& RecordOf(SCInst* phi) { return phis[phi]; }

  // Unlinks and deletes. The instructions may read each other's records:
  // those references go before any record is given back, so no destructor
  // looks at a freed one.
  void Delete(const std::vector<SCInst*>& insts) {
    for (SCInst* inst : insts) {
      if (inst->block) SCBlockUnlink(inst);
      if (cfg->IsPinned(inst)) cfg->Unpin(inst);
      if (cfg->firstSpecialInput == inst) cfg->firstSpecialInput = nullptr;
      if (cfg->secondSpecialInput == inst) cfg->secondSpecialInput = nullptr;
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const SCOperand* s = inst->GetSrcOperand(i);
        if (s && !SCKindIsPrivate(s->kind)) inst->SetSrcRaw(i, nullptr);
      }
    }
    for (SCInst* inst : insts) delete inst;
  }

  // Pinned instructions are live from the start, so marking never queues
  // them twice.
  void SeedPinned() {
    HashTableIterator it;
    for (HashTableIterator::IterBegin(&it, &cfg->pinned); it.current; HashTableIterator::IterNext(&it)) {
      auto* inst = reinterpret_cast<SCInst*>(it.current);
      SetBit(inst);
      worklist.push_back(inst);
    }
  }

  void Mark() {
    while (!worklist.empty()) {
      SCInst* x = worklist.back();
      worklist.pop_back();
      for (uint32_t i = 0; i < x->SrcCount(); ++i) {
        if (x->PropagateCopyToSrc(i, c)) changed = true;
        const SCOperand* s = x->GetSrcOperand(i);
        if (!IsRegisterSource(s) || !s->definer) continue;
        SCInst* d = s->definer;
        if (!SetBit(d)) worklist.push_back(d);
        if (d->opcode == SCOpcode::phi) RecordOf(d).users.push_back(x);
      }
    }
  }

  void Sweep() {
    std::vector<SCInst*> dead;
    for (DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
      auto* block = static_cast<SCBlock*>(b);
      for (SCInst* inst = block->FirstInst(); inst;) {
        SCInst* next = SCBlock::Next(inst);
        if (!Live(inst)) {
          dead.push_back(inst);
        } else if (inst->opcode == SCOpcode::phi) {
          RecordOf(inst).inWorklist = true;
          worklist.push_back(inst);
        }
        inst = next;
      }
    }
    if (!dead.empty()) changed = true;
    Delete(dead);
    live.clear();
    live.shrink_to_fit();
  }

  void SimplifyPhis() {
    while (!worklist.empty()) {
      SCInst* p = worklist.back();
      worklist.pop_back();
      PhiRecord& record = RecordOf(p);
      record.inWorklist = false;
      const int32_t d = p->UniqueSrcIndex();
      if (d < 0) continue;
      const auto di = static_cast<uint32_t>(d);
      const SCOperand* result = p->GetDstOperand(0);
      const SCOperand* value = p->GetSrcOperand(di);
      SCInst* valuePhi =
          IsRegisterSource(value) && value->definer && value->definer->opcode == SCOpcode::phi ? value->definer : nullptr;
      // The list may grow while it is walked (a phi reading itself).
      std::vector<SCInst*> users;
      users.swap(record.users);
      for (SCInst* u : users) {
        if (u == p || (u->flags & kSCInstRemoved)) continue;
        for (uint32_t i = 0; i < u->SrcCount(); ++i) {
          if (u->GetSrcOperand(i) != result) continue;
          u->CopySrcFrom(i, p, di, c);
          u->FoldSrcModifiersIntoImmed(i, c);
          u->PropagateCopyToSrc(i, c);
        }
        if (u->opcode == SCOpcode::phi) {
          PhiRecord& ur = RecordOf(u);
          if (!ur.inWorklist) {
            ur.inWorklist = true;
            worklist.push_back(u);
          }
        }
        if (valuePhi && valuePhi != p) RecordOf(valuePhi).users.push_back(u);
      }
      p->flags |= kSCInstRemoved;
      removedPhis.push_back(p);
      changed = true;
    }
  }

  void FinalSweep() {
    Delete(removedPhis);
  }

  SCCFG* cfg;
  Compiler* c;
  std::vector<uint8_t> live;
  std::vector<SCInst*> worklist;
  std::unordered_map<SCInst*, PhiRecord> phis;
  std::vector<SCInst*> removedPhis;
  bool changed = false;
};

}  // namespace

bool SCCFG::RemoveDeadCode() { return DeadCodeRemoval(this).Run(); }

}  // namespace orv::sc
