// The finish step of value numbering: a walk of each function's dominator
// tree with a scoped table of the values computed on the path from the
// entry; an instruction whose number a dominating one already computes is
// forwarded to it. Then every reader is rewritten through the forwards.
#include <vector>

#include "sc/core/arena_hash.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

namespace {

// Thomas Wang's integer hash of the magnitude.
uint32_t HashValueNumber(int32_t v) {
  uint32_t x = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  x = (x << 15) + ~x;
  x ^= x >> 12;
  x *= 5;
  x ^= x >> 4;
  x *= 2057;
  x ^= x >> 16;
  return x;
}

struct ScopeEntry {
  SC_CurrentValue* value;
  ScopeEntry* next;
};

uint32_t HashEntry(Slot s) { return HashValueNumber(reinterpret_cast<const ScopeEntry*>(s)->value->number); }
int CompareEntries(Slot a, Slot b) {
  const int32_t x = reinterpret_cast<const ScopeEntry*>(a)->value->number;
  const int32_t y = reinterpret_cast<const ScopeEntry*>(b)->value->number;
  return x == y || x == kSCVNUndetermined || y == kSCVNUndetermined ? 0 : 1;
}

// Removes exactly this entry: equality is loose, identity is not.
void RemoveEntry(HashTable* table, ScopeEntry* entry) {
  ArenaVector* b = table->buckets[table->hash(reinterpret_cast<Slot>(entry)) & (table->bucketCount - 1)];
  if (!b) return;
  for (uint32_t k = b->size; k-- > 0;) {
    if (b->data[k] == reinterpret_cast<Slot>(entry)) {
      ArenaVectorRemoveAt(b, k);
      --table->elementCount;
      return;
    }
  }
}

bool ResultKindScoped(const SCOperand* d) {
  if (!d) return false;
  const auto k = static_cast<int32_t>(d->kind);
  return k == 7 || k == 8 || k == 9 || (k >= 18 && k <= 25);
}

}  // namespace

void SC_SCCVN::FinishRedundancy() {
  ++cfg_->visitEpoch;
  const int32_t epoch = cfg_->visitEpoch;
  for (DListNode* x = cfg_->regions.head.next; x != cfg_->regions.End(); x = x->next) {
    auto* r = static_cast<CFRegion*>(x);
    if (!r->IsFunction() || !r->entry) continue;
    // One scope per function: the table holds the path's entries, each
    // open block's entries chained so that closing it takes them out.
    HashTable table{};
    table.Init(arena_, &CompareEntries, &HashEntry, kSCVNBucketCount);
    struct Open {
      SCBlock* block;
      ScopeEntry* chain;
    };
    std::vector<Open> stack;
    stack.push_back({r->entry, nullptr});
    while (!stack.empty()) {
      SCBlock* b = stack.back().block;
      if (b->visitMark != epoch) {
        b->visitMark = epoch;
        ScopeEntry* chain = nullptr;
        for (SCInst* inst = b->FirstInst(); inst;) {
          SCInst* next = SCBlock::Next(inst);
          const SC_VNInstProp* p = SCVNInstProp(inst);
          SCOperand* d = inst->GetDstOperand(0);
          const bool immovable = SCVNIsImmovable(inst, true);
          if (!p || !p->value || !ResultKindScoped(d) || (immovable && inst->opcode != SCOpcode::phi)) {
            inst = next;
            continue;
          }
          ScopeEntry probe{p->value, nullptr};
          auto* found = reinterpret_cast<ScopeEntry*>(table.Lookup(reinterpret_cast<Slot>(&probe)));
          SCInst* f = found ? found->value->inst : nullptr;
          const bool replace = f && f != inst && (f->flags & kSCInstRemoved) == 0 &&
                               (!immovable || (inst->opcode == SCOpcode::phi && f->block == inst->block)) &&
                               (!cfg_->IsPinned(inst) || SCVNSameStoreChain(f, inst)) &&
                               (inst->flags & kSCInstIrFloatFlag) == 0 && f->GetDstOperand(0);
          if (replace) {
            SCOperand* fd = f->GetDstOperand(0);
            ForwardResult(d, fd, 0, fd->size);
          } else {
            auto* e = ArenaMake<ScopeEntry>(arena_, ScopeEntry{p->value, chain});
            chain = e;
            table.Insert(reinterpret_cast<Slot>(e));
          }
          inst = next;
        }
        stack.back().chain = chain;
      }
      const std::size_t depth = stack.size();
      for (SCBlock* c = b->firstChild; c; c = c->nextSibling) {
        if (c->visitMark != epoch) stack.push_back({c, nullptr});
      }
      if (stack.size() == depth) {
        for (ScopeEntry* e = stack.back().chain; e; e = e->next) RemoveEntry(&table, e);
        stack.pop_back();
      }
    }
  }
  PropagateAll();
}

void SC_SCCVN::PropagateAll() {
  for (DListNode* x = cfg_->blocks.head.next; x != cfg_->blocks.End(); x = x->next) {
    auto* b = static_cast<SCBlock*>(x);
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      if (IsLive(inst)) PropagateCopies(inst);
    }
  }
}

}  // namespace orv::sc
