// Chains of UAV stores to regularly spaced elements of one UAV in one block
// become fewer stores of up to four elements each.
#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/uav_access.h"

namespace orv::sc {

using uavmerge::ElementRecord;
using uavmerge::UavAddress;

namespace {

// Source of a plain store that leads to the store before it in the chain; sources 1 and 2 are data
// and address.
constexpr uint32_t kOrderingLink = 3;
// A combined store has data and address together in source 1, so its link moves down to 2.
constexpr uint32_t kCombinedOrderingLink = 2;
constexpr uint32_t kWordStride = 11;  // element stride in bytes
// `Joins` tests this on members only, but a member's format word must equal the head's, so a
// flagged head finds no partner either.
constexpr uint32_t kStoreExcluded = 0x04;  // format-word flag: the store stays alone
// Counted in elements: the largest stride word written is 1023 * 4 = 4092 bytes.
constexpr int64_t kMaxStride = 1023;
// Format words of the UAVs whose stores may carry their address in w.
constexpr int32_t kCombinedFormats[] = {0, 1, 8};

bool IsLiveUavStore(const IRInst* inst) {
  return (inst->flags[0] & kInstInBlock) && inst->Opcode() == IrOp::IrUavStore;
}

// Elements lie `step` apart; a stride word of 0 writes consecutive elements.
// A stride that is no whole number of elements would put two on one address.
bool ElementStep(const IRInst* inst, int64_t* step) {
  // 12 bytes give a step of 3, so channel z of a store at element 10 lands on element 16; 6 bytes
  // are refused.
  const uint32_t bytes = inst->OpWord(kWordStride);
  if (bytes % 4 != 0) return false;
  *step = bytes == 0 ? 1 : bytes / 4;
  return true;
}

// Every data channel is written and linked to a value.
bool HasPlainData(const IRInst* inst) {
  if (inst->GetWriteMask() != kWriteAll || !inst->GetSourceInst(1)) return false;
  // One selected channel is enough. Swizzle bytes of 4 and above select nothing, and `AddRecords`
  // makes no record for them.
  bool any = false;
  for (uint32_t k = 0; k < 4; ++k) any = any || inst->GetOperandSwizzleByte(1, k) < 4;
  return any;
}

// A null record marks a hole in the run, an element its store must not write.
struct Slot {
  const ElementRecord* record = nullptr;
};

// `order` is that of the latest old store feeding the new one and decides its place in the rebuilt
// chain.
struct NewStore {
  IRInst* inst;
  int32_t order;
};

// Follows ordering links upwards from the last store of a chain, the head, and collects one record
// per stored element. `Rewrite` sorts the records and drops overwritten ones, `MakeRun` turns them
// into new stores, and the new stores are linked in block order. The head then takes over the last
// of them. Orders rise from 0 at the head, so here a higher order means an earlier store.
class StoreMerger {
 public:
  explicit StoreMerger(CFG* cfg)
      : cfg_(cfg),
        c_(cfg->compiler),
        link_(cfg),
        strided_(c_->IsOption(Option::StridedUavStoreCombining)),
        combined_(c_->IsOption(Option::CombineUavStores)) {}

  void Run() {
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      for (IRInst* inst = uavmerge::LastInBlock(b); inst;) {
        if (IsLiveUavStore(inst) && !Processed(inst)) Group(inst);
        // Works after a rewrite too, because the head stays in the block while the stores it
        // absorbed are removed.
        inst = uavmerge::PreviousInBlock(b, inst);
      }
    }
  }

 private:
  bool Processed(const IRInst* inst) const {
    const auto id = static_cast<size_t>(std::max(inst->id, 0));
    return id < processed_.size() && processed_[id];
  }
  void MarkProcessed(const IRInst* inst) {
    const auto id = static_cast<size_t>(std::max(inst->id, 0));
    // Grows by half as much again (id 100 gives 151 entries), so rising ids of new stores do not
    // force a resize each time.
    if (id >= processed_.size()) processed_.resize(id + 1 + id / 2, false);
    processed_[id] = true;
  }

  bool AddRecords(IRInst* store, const UavAddress& address, int32_t order) {
    int64_t step = 0;
    if (!HasPlainData(store) || !ElementStep(store, &step)) return false;
    const size_t before = records_.size();
    for (uint32_t k = 0; k < 4; ++k) {
      if (store->GetOperandSwizzleByte(1, k) >= 4) continue;
      const int64_t element = address.offset + static_cast<int64_t>(k) * step;
      if (!uavmerge::FitsAddressWord(element)) {
        // Takes back the records already added for this store, so that a store is either recorded
        // whole or not at all.
        records_.resize(before);
        return false;
      }
      records_.push_back(ElementRecord{store, k, element, order, false});
    }
    return true;
  }

  // A chain member: a mergeable store of the group's UAV and form whose only
  // user is the store that links to it.
  bool Joins(IRInst* m, const IRInst* head, const UavAddress& form, UavAddress* at) const {
    if (!IsLiveUavStore(m) || m->block != head->block || Processed(m) || uavmerge::UavIdOf(m) != uav_) return false;
    // New stores copy the head's format word, so a member with a different one would change its
    // meaning by merging.
    if ((m->OpWord(kWordFormat) & kStoreExcluded) || m->OpWord(kWordFormat) != head->OpWord(kWordFormat))
      return false;
    // A store that already fills all four channels does not join; it ends the chain walk. The head
    // is not held to this.
    bool spare = false;
    for (uint32_t k = 0; k < 4; ++k) spare = spare || m->GetOperandSwizzleByte(1, k) >= 4;
    // The single use is the link from the store below. Any further user would lose its source when
    // the member is removed.
    return spare && m->UseCount(cfg_) == 1 && uavmerge::AnalyseUavAddress(m, at) && at->SameForm(form);
  }

  void Group(IRInst* head) {
    uav_ = uavmerge::UavIdOf(head);
    if (!uavmerge::UavTakesMergedAccesses(cfg_, uav_)) return;
    UavAddress form;
    if (!uavmerge::AnalyseUavAddress(head, &form)) return;
    records_.clear();
    stores_.clear();
    if (!AddRecords(head, form, 0)) return;
    stores_.push_back(head);
    IRInst* outer = head->sourceCount >= static_cast<int32_t>(kOrderingLink) ? head->GetSourceInst(kOrderingLink)
                                                                              : nullptr;
    // Read now because `TakeOver` later replaces the head's sources; the rebuilt chain reuses it
    // for its links.
    const uint32_t linkSwizzle = head->GetOperandSwizzle(kOrderingLink);
    // Each member is reached through the link of the one below; the chain
    // cannot be longer than the block.
    for (int32_t order = 1; outer; ++order) {
      UavAddress at;
      if (!Joins(outer, head, form, &at) || !AddRecords(outer, at, order)) break;
      stores_.push_back(outer);
      outer = outer->sourceCount >= static_cast<int32_t>(kOrderingLink) ? outer->GetSourceInst(kOrderingLink) : nullptr;
    }
    if (stores_.size() == 1) return;
    // `outer` is now whatever the chain led to beyond its last member, possibly null. The first
    // new store links to it, so the order against older stores holds.
    Rewrite(head, form, outer, linkSwizzle);
  }

  void Rewrite(IRInst* head, const UavAddress& form, IRInst* outer, uint32_t linkSwizzle) {
    uavmerge::SortElements(records_);
    // The later store's value wins.
    for (size_t i = records_.size() - 1; i-- > 0;)
      if (records_[i].address == records_[i + 1].address) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
    // A combined base must be ready for the topmost run, and no run is placed above this store.
    IRInst* earliest = stores_.back();
    IRInst* base = const_cast<IRInst*>(form.a);
    uint32_t baseChannel = form.aChannel;
    if (!form.constant && !base) {
      base = const_cast<IRInst*>(form.b);
      baseChannel = form.bChannel;
    } else if (!form.constant && form.b) {
      IRInst* add =
          uavmerge::NewTempInst(IrOp::IrAddInt, cfg_, WithChannelByte(kWriteNone, form.aChannel, kMaskWrite));
      earliest->block->InsertBefore(earliest, add);
      link_.Link(add, 1, base);
      add->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, form.aChannel, form.aChannel));
      link_.Link(add, 2, const_cast<IRInst*>(form.b));
      add->SetOperandSwizzle(2, WithChannelByte(kSwizzleNone, form.aChannel, form.bChannel));
      base = add;
    }
    if (form.constant) base = nullptr;

    made_.clear();
    for (size_t at = 0; at < records_.size();) at = MakeRun(head, at, base, baseChannel);

    // Puts the new stores in block order, top first. Runs with equal order were inserted one after
    // another before the same old store, so the stable sort must keep their creation order or a
    // link would point downwards.
    std::stable_sort(made_.begin(), made_.end(), [](const NewStore& x, const NewStore& y) { return x.order > y.order; });
    for (size_t k = 0; k < made_.size(); ++k) {
      IRInst* store = made_[k].inst;
      IRInst* previous = k == 0 ? outer : made_[k - 1].inst;
      // With nothing before the chain, the first new store gets no ordering link.
      if (!previous) continue;
      const uint32_t i = store->Opcode() == IrOp::IrUavStoreCombined ? kCombinedOrderingLink : kOrderingLink;
      store->sourceCount = static_cast<int32_t>(i);
      link_.Link(store, i, previous);
      store->SetOperandSwizzle(i, linkSwizzle);
    }
    // The head's values win over all others, so at least one run has order 0. The last new store
    // therefore sits just before the head, and the head can take its sources over without moving.
    TakeOver(head, made_.back().inst);
  }

  // Forms one run from records_[at]; answers the index after it.
  size_t MakeRun(IRInst* head, size_t at, IRInst* base, uint32_t baseChannel) {
    Slot slots[4];
    // Slots point into `records_`, which must not change size while runs are formed.
    slots[0].record = &records_[at];
    size_t used = 1;
    int64_t stride = 1;
    const size_t left = records_.size() - at;
    if (left >= 2) {
      const int64_t a0 = records_[at].address, a1 = records_[at + 1].address;
      const int64_t d = a1 - a0;
      // Duplicates are gone, so `d` is at least 1. Without the strided option only directly
      // neighbouring elements pair up.
      if (d >= 1 && d <= kMaxStride && (d == 1 || strided_)) {
        stride = d;
        slots[1].record = &records_[at + 1];
        used = 2;
        if (left >= 3) {
          const int64_t e = records_[at + 2].address - a1;
          if (e == d) {
            slots[2].record = &records_[at + 2];
            used = 3;
            if (left >= 4 && records_[at + 3].address - records_[at + 2].address == d) {
              slots[3].record = &records_[at + 3];
              used = 4;
            }
          } else if (e == 2 * d) {
            // Elements 10, 12, 16 have gaps 2 and 4: the stride stays 2, and slot 2 (element 14)
            // is a hole.
            slots[3].record = &records_[at + 2];
            used = 3;
          } else if (2 * e == d) {
            // Elements 10, 14, 16 have gaps 4 and 2: the stride drops to 2, 14 moves to slot 2,
            // and slot 1 (element 12) is the hole.
            stride = e;
            slots[2].record = slots[1].record;
            slots[1].record = nullptr;
            slots[3].record = &records_[at + 2];
            used = 3;
          }
        }
      }
    }
    // The latest contributing store is where the run's store goes.
    const ElementRecord* latest = nullptr;
    for (const Slot& s : slots)
      if (s.record && (!latest || s.record->order < latest->order)) latest = s.record;
    // Values stored by all contributors are defined above this point; at an earlier store, a later
    // one's data might not exist yet.
    IRInst* position = latest->inst;

    const CfgUavRecord* uav = cfg_->UavRecord(uav_);
    const bool formatTakesCombined =
        uav && std::find(std::begin(kCombinedFormats), std::end(kCombinedFormats), uav->dimension) !=
                   std::end(kCombinedFormats);
    // At most slots 0 and 1 are filled in this case, which leaves w free for the address.
    const bool combined = combined_ && formatTakesCombined && (used == 1 || (used == 2 && stride == 1));

    // Data: one value read in place, or moves gathering the slots.
    IRInst* data = slots[0].record->inst->GetSourceInst(1);
    bool direct = true;
    for (uint32_t k = 0; k < 4; ++k) {
      const ElementRecord* r = slots[k].record;
      if (!r) continue;
      // Reading in place needs one common definition, each element already in the channel of its
      // slot, and no modifiers. A value in z that belongs in slot 1 forces moves.
      direct = direct && r->inst->GetSourceInst(1) == data && r->inst->GetOperandSwizzleByte(1, r->channel) == k &&
               !r->inst->HasOperandModifier(1);
    }
    uint32_t filled = kSwizzleNone;
    for (uint32_t k = 0; k < 4; ++k)
      if (slots[k].record) filled = WithChannelByte(filled, k, k);
    IRInst* last = nullptr;
    if (!direct) {
      for (uint32_t k = 0; k < 4; ++k) {
        const ElementRecord* r = slots[k].record;
        if (!r) continue;
        IRInst* move = uavmerge::NewTempInst(IrOp::IrMovFloat, cfg_, WithChannelByte(kWriteNone, k, kMaskWrite));
        position->block->InsertBefore(position, move);
        link_.Link(move, 1, r->inst->GetSourceInst(1));
        move->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, k, r->inst->GetOperandSwizzleByte(1, r->channel)));
        move->SetOperandNeg(1, r->inst->GetOperandNeg(1));
        move->SetOperandAbs(1, r->inst->GetOperandAbs(1));
        // Each move writes one channel and takes those gathered so far from the move before it, so
        // the last one carries them all. With slots 0, 1 and 3, the third move writes w and passes
        // x and y on.
        if (last) {
          uint32_t before = kSwizzleNone;
          for (uint32_t j = 0; j < k; ++j)
            if (slots[j].record) before = WithChannelByte(before, j, j);
          link_.LinkPredicate(move, last);
          move->SetOperandSwizzle(static_cast<uint32_t>(move->sourceCount), before);
        }
        last = move;
      }
      data = last;
    }

    IRInst* store = nullptr;
    const int64_t first = slots[0].record->address;
    if (combined) {
      IRInst* address = uavmerge::MakeAddressValue(cfg_, link_, position, base, baseChannel, first, 3, false);
      // The address is computed into w while the data channels come in through the predicate link,
      // giving one value that holds both.
      link_.LinkPredicate(address, data);
      address->SetOperandSwizzle(static_cast<uint32_t>(address->sourceCount), filled);
      store = NewStoreLike(head, IrOp::IrUavStoreCombined, position);
      link_.Link(store, 1, address);
      store->SetOperandSwizzle(1, WithChannelByte(filled, 3, 3));
    } else {
      IRInst* address = uavmerge::MakeAddressValue(cfg_, link_, position, base, baseChannel, first, 0, true);
      store = NewStoreLike(head, IrOp::IrUavStore, position);
      link_.Link(store, 1, data);
      // Holes stay unselected here, which keeps their elements unwritten.
      store->SetOperandSwizzle(1, filled);
      link_.Link(store, 2, address);
      store->SetOperandSwizzle(2, 0);
    }
    size_t count = 0;
    for (const Slot& s : slots) count += s.record != nullptr;
    // Two or more elements at stride 2 give 8 bytes. A lone element gets 0, replacing the stride
    // word copied from the head.
    store->OpWord(kWordStride) = count >= 2 ? static_cast<uint32_t>(stride * 4) : 0;
    made_.push_back(NewStore{store, latest->order});
    return at + used;
  }

  IRInst* NewStoreLike(const IRInst* head, uint32_t opcode, IRInst* position) {
    IRInst* store = NewIRInst(opcode, c_);
    store->ops[0].reg = head->ops[0].reg;
    store->ops[0].number = head->ops[0].number;
    store->ops[0].kind = head->ops[0].kind;
    store->ops[0].swizzle = head->ops[0].swizzle;
    std::copy(std::begin(head->opWords), std::end(head->opWords), std::begin(store->opWords));
    position->block->InsertBefore(position, store);
    store->flags[0] |= kInstTracked;
    cfg_->TrackInstruction(store);
    // New stores lie above the head, where the upward walk meets them next; unmarked, they could
    // be grouped again.
    MarkProcessed(store);
    return store;
  }

  // The head keeps its identity as the last new store (later stores may
  // link to it); the group as found and that store go.
  void TakeOver(IRInst* head, IRInst* last) {
    // Drops the head's link to the first member, the only use that member had.
    link_.UnlinkFrom(head, 1);
    // The last store may be a combined one, so the head takes its opcode as well as its sources.
    head->ChangeOpcodeTruncate(last->Opcode(), c_);
    head->sourceCount = last->sourceCount;
    for (uint32_t i = 1; i <= static_cast<uint32_t>(last->sourceCount); ++i)
      uavmerge::CopySource(head, i, last, i, link_);
    head->OpWord(kWordStride) = last->OpWord(kWordStride);
    MarkProcessed(head);
    link_.Remove(last);
    // Goes from the latest member up, so each store loses its only user before it is removed
    // itself.
    for (size_t k = 1; k < stores_.size(); ++k) link_.Remove(stores_[k]);
  }

  CFG* cfg_;
  Compiler* c_;
  uavmerge::Linker link_;
  bool strided_;
  bool combined_;
  int32_t uav_ = -1;
  std::vector<ElementRecord> records_;
  std::vector<IRInst*> stores_;
  std::vector<NewStore> made_;
  std::vector<bool> processed_;
};

}  // namespace

void MergeUavStores(CFG* cfg) {
  const CompileSettingsRow* row = cfg->compiler->stats.Current();
  // A current settings row decides alone; the compiler option counts only when there is none.
  if (row ? !row->storeMerging : !cfg->compiler->IsOption(Option::StoreMerging)) return;
  StoreMerger(cfg).Run();
}

}  // namespace orv::sc
