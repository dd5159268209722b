/*
 * Places s_waitcnt instructions by simulating three hardware counters over the program's blocks.
 * Events are numbered per counter as they are issued, and a tracker keeps the newest event number
 * for a register dword, so the count to wait for is the distance from that event to the newest
 * one. InsertWaits orders the blocks; InsertBlockWaits merges the predecessors' trackers, then
 * runs WaitBefore and RecordEvents on an instruction in that order. At a loop's footer WalkAgain
 * decides whether to return to the header. Ordering and walking share the blocks' visit marks, so
 * the order must be complete before the walk takes its epoch.
 */
#include "sc/sv/post/wait_counts.h"

#include <algorithm>
#include <climits>

#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// These values index the tracker's per-counter arrays and are also the bit positions in the masks
// Require returns: bit 0 vector memory, bit 1 data share, bit 2 exports.
constexpr int32_t kVm = static_cast<int32_t>(WaitCounter::VectorMemory);
constexpr int32_t kLgkm = static_cast<int32_t>(WaitCounter::DataShare);
constexpr int32_t kExp = static_cast<int32_t>(WaitCounter::Export);

// The limit is the largest value the field can hold and doubles as its "do not wait" value; the
// shift is the field's lowest bit in the immediate.
struct CounterField {
  int32_t limit;
  uint32_t shift;
};
// Indexed by WaitCounter. With the three fields at their limits the immediate is 15 | 31 << 8 | 7
// << 4 = 0x1F7F, which is kWaitNothing.
constexpr CounterField kCounterFields[kWaitCounterCount] = {{15, 0}, {31, 8}, {7, 4}};

// Indexed by WaitEvent, so the entries must follow that enum's order. The -1 at index 3 makes
// RecordEvent ignore that type.
constexpr int32_t kEventCounter[kWaitEventCount] = {kVm, kLgkm, kLgkm, -1, kLgkm, kExp, kExp, kExp, kExp};

constexpr int32_t Ev(WaitEvent e) { return static_cast<int32_t>(e); }

// Walks of one loop again beyond its first, over the whole pass.
constexpr int32_t kLoopRewalkBudget = 6;

// Rounds up to whole dwords but gives at least one, so an operand of size 0 still covers its first
// register: 0 gives 1, 5 gives 2, 8 gives 2.
uint32_t DwordCount(uint32_t bytes) { return std::max<uint32_t>(1, (bytes + 3) / 4); }

// Must name the same kinds DwordSlot maps; for other kinds it returns -1 and nothing is tracked.
bool HasSlotKind(SCOperandKind k) {
  return k == SCOperandKind::Vgpr || k == SCOperandKind::Sgpr || k == SCOperandKind::MemLds;
}

}  // namespace

// ---- Tracker ----

int32_t WaitCountTracker::CounterOf(int32_t type) {
  return type >= 0 && type < kWaitEventCount ? kEventCounter[type] : -1;
}

// VGPR 256 is refused because that slot belongs to the LDS state, which has one slot whatever the
// register number. SGPR 3 maps to 257 + 3 = 260, and SGPR 104 gives -1.
int32_t WaitCountTracker::DwordSlot(SCOperandKind kind, int64_t reg) {
  switch (kind) {
    case SCOperandKind::Vgpr: return reg >= 0 && reg < kWaitLdsSlot ? static_cast<int32_t>(reg) : -1;
    case SCOperandKind::MemLds: return kWaitLdsSlot;
    case SCOperandKind::Sgpr:
      return reg >= 0 && reg < kWaitSgprCount ? kWaitVgprSlots + static_cast<int32_t>(reg) : -1;
    default: return -1;
  }
}

// Clears orderPosition too, which is why InsertBlockWaits saves it around the merge.
void WaitCountTracker::Reset() { *this = WaitCountTracker{}; }

// For a counter, finds the oldest number still above waited and shifts so that it becomes 1. With
// issued 9, waited 4 and live entries 7 and 9, the base is 6: the entries become 1 and 3 and
// issued becomes 3. The distance from an entry to issued stays the same (9 - 7 = 3 - 1), so later
// waits come out equal.
void WaitCountTracker::Normalize() {
  for (int32_t c = 0; c < kWaitCounterCount; ++c) {
    int32_t oldest = INT32_MAX;
    auto consider = [&](int32_t e) {
      if (e > waited[c]) oldest = std::min(oldest, e);
    };
    for (int32_t s = 0; s <= highestVgprSlot; ++s) consider(vgpr[c][s]);
    if (c == kLgkm) {
      for (int32_t n = 0; n <= highestSgpr; ++n) consider(sgpr[n]);
    }
    for (int32_t j = 0; j < kWaitEventCount; ++j) {
      if (CounterOf(j) == c) consider(last[j]);
    }
    // With no live entry the base is issued itself, so the counter restarts from 0. Entries
    // already waited for lie at or below the base and become 0, the "no event" value.
    const int32_t base = oldest == INT32_MAX ? issued[c] : oldest - 1;
    auto rebase = [&](int32_t& e) { e = e > base ? e - base : 0; };
    for (int32_t s = 0; s <= highestVgprSlot; ++s) rebase(vgpr[c][s]);
    if (c == kLgkm) {
      for (int32_t n = 0; n <= highestSgpr; ++n) rebase(sgpr[n]);
    }
    for (int32_t j = 0; j < kWaitEventCount; ++j) {
      if (CounterOf(j) == c) rebase(last[j]);
    }
    issued[c] -= base;
    waited[c] = 0;
  }
}

// Meaningful on normalized trackers only, since equal situations may otherwise carry different
// numbers. orderPosition is left out on purpose of the comparison: it says where the block stands,
// not what is outstanding.
bool WaitCountTracker::SameState(const WaitCountTracker& o) const {
  if (waitAll != o.waitAll || waited != o.waited || issued != o.issued || last != o.last) return false;
  // Slots above a tracker's highest are still zero, so comparing up to the larger of the two
  // bounds covers the whole table.
  const int32_t hv = std::max(highestVgprSlot, o.highestVgprSlot);
  for (int32_t c = 0; c < kWaitCounterCount; ++c) {
    if (!std::equal(vgpr[c].begin(), vgpr[c].begin() + hv + 1, o.vgpr[c].begin())) return false;
  }
  const int32_t hs = std::max(highestSgpr, o.highestSgpr);
  return std::equal(sgpr.begin(), sgpr.begin() + hs + 1, o.sgpr.begin());
}

bool WaitCountTracker::Outstanding(int32_t type) const {
  const int32_t k = CounterOf(type);
  return k >= 0 && last[type] > waited[k] && last[type] <= issued[k];
}

// Tells whether events of this counter may finish in another order than they were issued. Vector
// memory counts as ordered; data share does not once a scalar read, or LDS together with GDS, is
// outstanding; exports do not once two of their event types are.
bool WaitCountTracker::IsOutOfOrder(int32_t counter) const {
  if (counter == kVm) return false;
  if (counter == kLgkm) {
    return Outstanding(Ev(WaitEvent::ScalarRead)) || (Outstanding(Ev(WaitEvent::Lds)) && Outstanding(Ev(WaitEvent::Gds)));
  }
  if (counter == kExp) {
    int32_t n = 0;
    for (WaitEvent e : {WaitEvent::GdsOrOtherExport, WaitEvent::PositionExport, WaitEvent::ParamExport,
                        WaitEvent::StoreData}) {
      n += Outstanding(Ev(e)) ? 1 : 0;
    }
    return n > 1;
  }
  return true;
}

// Number 0, meaning no event, falls under the second test and needs no wait. In order, with issued
// 5 and number 3, waited becomes 3 and the encoded count is 2, so two newer events may stay
// outstanding. Out of order a partial count proves nothing about one event, so the counter is
// drained to 0.
uint32_t WaitCountTracker::Require(int32_t counter, int32_t number) {
  if (number > issued[counter] || number <= waited[counter]) return 0;
  waited[counter] = IsOutOfOrder(counter) ? issued[counter] : number;
  return 1u << counter;
}

// Overwrites the older number without comparing. RecordEvent passes freshly issued numbers, so the
// new one is the larger, and waiting for it covers the older event as well.
void WaitCountTracker::RecordRegister(int32_t slot, int32_t counter, int32_t number) {
  if (slot < 0 || slot >= kWaitSlotCount) return;
  if (slot < kWaitVgprSlots) {
    vgpr[counter][slot] = number;
    highestVgprSlot = std::max(highestVgprSlot, slot);
  } else {
    // Only data-share events write SGPRs.
    if (counter != kLgkm) return;
    sgpr[slot - kWaitVgprSlots] = number;
    highestSgpr = std::max(highestSgpr, slot - kWaitVgprSlots);
  }
}

// Store data waits on the export counter, which guards VGPRs only: an SGPR
// read by a store has no export slot.
void WaitCountTracker::RecordSourceRegisters(const SCInst* inst, uint32_t src, int32_t number) {
  const SCOperand* r = inst->GetSrcOperand(src);
  if (!r || !HasSlotKind(r->kind) || r->kind == SCOperandKind::Sgpr) return;
  // A part size of 0 means the operand is read whole.
  const uint32_t partSize = inst->GetSrcSize(src);
  const uint32_t size = partSize ? partSize : r->size;
  // The source offset is in bytes: register 8 with offset 4 and size 8 covers dwords 9 and 10.
  const int64_t first = static_cast<int64_t>(r->number) + inst->GetSrcOffset(src) / 4;
  const uint32_t n = r->kind == SCOperandKind::MemLds ? 1 : DwordCount(size);
  for (uint32_t k = 0; k < n; ++k) RecordRegister(DwordSlot(r->kind, first + k), kExp, number);
}

// Gives the event the next number and stamps it on the registers involved. Export events mark
// registers still being read, mostly sources; the other events mark the destinations still being
// written. For vector memory, event 20 also raises waited to at least 20 - 15 = 5, so events up to
// 5 ask for no wait afterwards.
void WaitCountTracker::RecordEvent(int32_t type, const SCInst* inst) {
  const int32_t k = CounterOf(type);
  if (k < 0) return;
  // Incremented before use, so numbers start at 1 and 0 stays free to mean "no event".
  const int32_t e = ++issued[k];
  last[type] = e;
  // The hardware counter holds no more than its limit.
  if (k != kLgkm) waited[k] = std::max(waited[k], e - kCounterFields[k].limit);
  if (k == kExp) {
    const SCEncoding format = inst->Row().encoding;
    const bool store = inst->IsStore();
    const bool atomic = inst->IsAtomic();
    switch (format) {
      case SCEncoding::Ds: {
        // Append, consume and global wave sync are atomics that record no source data here.
        const bool countedAtomic = atomic && !inst->IsGlobalWaveSync() && inst->opcode != SCOpcode::ds_append &&
                                   inst->opcode != SCOpcode::ds_consume;
        if (store || countedAtomic) {
          RecordSourceRegisters(inst, 1, e);
          // The two-offset form carries a second data operand in source 2, which must be guarded
          // as well.
          if (static_cast<const SCInstDataShare*>(inst)->IsTwoOffset()) RecordSourceRegisters(inst, 2, e);
        }
        break;
      }
      case SCEncoding::Mubuf:
      case SCEncoding::Mimg:
        if (store || atomic) RecordSourceRegisters(inst, 1, e);
        break;
      case SCEncoding::Mtbuf:
        if (store) RecordSourceRegisters(inst, 1, e);
        break;
      // VGPRs listed as destinations are stamped too, and the case then falls through to stamp the
      // VGPR sources.
      case SCEncoding::Exp:
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          if (d && d->kind == SCOperandKind::Vgpr) {
            for (uint32_t w = 0; w < DwordCount(d->size); ++w)
              RecordRegister(DwordSlot(d->kind, static_cast<int64_t>(d->number) + w), kExp, e);
          }
        }
        [[fallthrough]];
      default:
        for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
          const SCOperand* s = inst->GetSrcOperand(i);
          if (s && s->kind == SCOperandKind::Vgpr) RecordSourceRegisters(inst, i, e);
        }
        break;
    }
    return;
  }
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    const SCOperand* d = inst->GetDstOperand(i);
    if (!d || !HasSlotKind(d->kind)) continue;
    // The LDS state slot is written by vector memory events alone; an LDS or GDS event leaves it
    // as it is.
    if (d->kind == SCOperandKind::MemLds) {
      if (type == Ev(WaitEvent::VectorMemory)) RecordRegister(kWaitLdsSlot, k, e);
      continue;
    }
    for (uint32_t w = 0; w < DwordCount(d->size); ++w)
      RecordRegister(DwordSlot(d->kind, static_cast<int64_t>(d->number) + w), k, e);
  }
}

// ---- The pass ----

SCWaitInserter::SCWaitInserter(Compiler* compiler, SCCFG* cfg, int32_t waitMode)
    : compiler(compiler), cfg(cfg), waitMode(waitMode) {}

// Growing the vector moves the trackers and would break references held by callers, so InsertWaits
// sizes it for the block ids beforehand.
WaitCountTracker& SCWaitInserter::TrackerOf(const SCBlock* block) {
  const auto id = static_cast<size_t>(block->id < 0 ? 0 : block->id);
  if (id >= trackers.size()) trackers.resize(id + 1);
  return trackers[id];
}

// Climbs the region parents to the innermost while loop. The answer is cached even when it is
// null, so a block outside loops is searched once.
WhileLoop* SCWaitInserter::FindLoop(const SCBlock* block) {
  auto it = loops.find(block);
  if (it != loops.end()) return it->second;
  WhileLoop* found = nullptr;
  for (CFRegion* r = block->region; r; r = r->parent) {
    if (r->IsWhileLoop()) {
      found = static_cast<WhileLoop*>(r);
      break;
    }
  }
  loops.emplace(block, found);
  return found;
}

// Creates a default state on first use. The pointer stays valid while other loops are added,
// because unordered_map does not move its elements.
SCWaitInserter::LoopState* SCWaitInserter::StateOf(const WhileLoop* loop) { return &loopStates[loop]; }

// A predecessor not yet walked in this pass (a back edge) is skipped rather
// than ending the scan, so the predecessors after it still count.
void SCWaitInserter::MergePredecessors(const SCBlock* block, WaitCountTracker* into) {
  WaitCountTracker& t = *into;
  t.Reset();
  std::array<int32_t, kWaitCounterCount> out{};
  auto walked = [&](const SCBlock* p) { return p && p->visitMark == epoch; };
  for (uint32_t i = 0; i < block->PredCount(); ++i) {
    const SCBlock* p = SCBlockPredecessor(block, static_cast<int32_t>(i));
    if (!walked(p)) continue;
    const WaitCountTracker& q = TrackerOf(p);
    if (q.waitAll) continue;
    // The merged counter must cover the predecessor with the most outstanding events.
    for (int32_t c = 0; c < kWaitCounterCount; ++c) out[c] = std::max(out[c], q.issued[c] - q.waited[c]);
  }
  // A subroutine's callers are not merged; its entry starts from empty tables and a full wait
  // instead.
  if (SCBlockIsFunctionEntry(block) && !SCBlockIsMainEntry(block)) {
    t.waitAll = true;
    return;
  }
  t.issued = out;
  for (uint32_t i = 0; i < block->PredCount(); ++i) {
    const SCBlock* p = SCBlockPredecessor(block, static_cast<int32_t>(i));
    if (!walked(p)) continue;
    const WaitCountTracker& q = TrackerOf(p);
    for (int32_t c = 0; c < kWaitCounterCount; ++c) {
      if (q.waited[c] >= q.issued[c]) continue;
      // Lines up the newest events of the predecessors. If A has issued 6 and waited 2, and B has
      // issued 3 and waited 1, out is 4; A shifts by -2 and B by +1, so both newest events become
      // 4. Where both name a register, the larger number wins, which is the smaller and thus
      // stricter count.
      const int32_t shift = out[c] - q.issued[c];
      for (int32_t s = 0; s <= q.highestVgprSlot; ++s) {
        if (q.vgpr[c][s] <= q.waited[c]) continue;
        t.vgpr[c][s] = std::max(t.vgpr[c][s], q.vgpr[c][s] + shift);
        t.highestVgprSlot = std::max(t.highestVgprSlot, s);
      }
      if (c != kLgkm) continue;
      for (int32_t n = 0; n <= q.highestSgpr; ++n) {
        if (q.sgpr[n] <= q.waited[c]) continue;
        t.sgpr[n] = std::max(t.sgpr[n], q.sgpr[n] + shift);
        t.highestSgpr = std::max(t.highestSgpr, n);
      }
    }
    // The newest event per type is merged as well, so IsOutOfOrder sees types that arrive from
    // different predecessors.
    for (int32_t j = 0; j < kWaitEventCount; ++j) {
      const int32_t k = WaitCountTracker::CounterOf(j);
      if (k < 0 || q.last[j] <= q.waited[k]) continue;
      const int32_t v = q.last[j] + out[k] - q.issued[k];
      if (v > 0) t.last[j] = std::max(t.last[j], v);
    }
  }
  // WalkAgain compares merged states, so they must share one numbering.
  t.Normalize();
}

// Decides the wait this instruction needs, marks the events as waited in the tracker, and returns
// an s_waitcnt to insert or null. Phi, merge and no-code instructions are passed over, so a
// pending full wait moves on to the next real instruction.
SCInst* SCWaitInserter::WaitBefore(const SCInst* inst, WaitCountTracker& t) {
  if (inst->opcode == SCOpcode::phi || inst->opcode == SCOpcode::merge || (inst->flags & kSCInstNoCode)) {
    return nullptr;
  }
  uint32_t b = 0;
  auto waitAllOf = [&](int32_t c) { b |= t.Require(c, t.issued[c]); };
  // With waited equal to issued in all three counters, the fields below are encoded as 0.
  if (t.waitAll) {
    t.waitAll = false;
    t.waited = t.issued;
    b = 0x7;
  }
  if (inst->opcode == SCOpcode::ret) {
    for (int32_t c = 0; c < kWaitCounterCount; ++c) {
      if (t.waited[c] < t.issued[c]) {
        t.waited[c] = t.issued[c];
        b |= 1u << c;
      }
    }
  } else if (inst->opcode == SCOpcode::s_sendmsg) {
    const auto* msg = static_cast<const SCInstScalarOppMisc*>(inst);
    if (msg->messageKind == 1 && t.waited[kVm] < t.issued[kVm]) {
      t.waited[kVm] = t.issued[kVm];
      b |= 1u << kVm;
    }
  } else if (inst->opcode == SCOpcode::fence) {
    // A nonzero misc byte extends the fence to LDS, GDS and the other memory kinds; UAV memory is
    // fenced even when it is 0.
    const bool f = inst->MiscByte() != 0;
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      const SCOperand* d = inst->GetDstOperand(i);
      if (!d) continue;
      if (d->kind == SCOperandKind::MemLds && f) {
        waitAllOf(kLgkm);
        waitAllOf(kVm);
      } else if (d->kind == SCOperandKind::MemGds && f) {
        waitAllOf(kExp);
        // This range test relies on the order of the operand kinds between MemUav and
        // MemTessFactor.
        waitAllOf(kLgkm);
      } else if (d->kind >= SCOperandKind::MemUav && d->kind <= SCOperandKind::MemTessFactor &&
                 (f || d->kind == SCOperandKind::MemUav)) {
        waitAllOf(kExp);
        waitAllOf(kVm);
      }
    }
  } else {
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      const SCOperand* d = inst->GetDstOperand(i);
      // Writing EXEC waits for the newest event of the GDS and other-export type.
      if (d && d->kind == SCOperandKind::Exec) b |= t.Require(kExp, t.last[Ev(WaitEvent::GdsOrOtherExport)]);
    }
    // Reading needs pending writes to finish. The export counter is not asked, because it marks
    // registers that are being read, and two reads do not conflict.
    for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
      const SCOperand* r = inst->GetSrcOperand(i);
      if (!r || !HasSlotKind(r->kind)) continue;
      const uint32_t partSize = inst->GetSrcSize(i);
      const uint32_t size = partSize ? partSize : r->size;
      const int64_t first = static_cast<int64_t>(r->number) + inst->GetSrcOffset(i) / 4;
      const uint32_t n = r->kind == SCOperandKind::MemLds ? 1 : DwordCount(size);
      for (uint32_t w = 0; w < n; ++w) {
        const int32_t s = WaitCountTracker::DwordSlot(r->kind, first + w);
        if (s < 0) continue;
        if (s < kWaitVgprSlots) {
          b |= t.Require(kVm, t.vgpr[kVm][s]);
          b |= t.Require(kLgkm, t.vgpr[kLgkm][s]);
        } else {
          b |= t.Require(kLgkm, t.sgpr[s - kWaitVgprSlots]);
        }
      }
    }
    // Asked only once a destination has a slot: most have none or one.
    int32_t vectorMemoryLoad = -1;
    for (uint32_t i = 0; i < inst->DstCount(); ++i) {
      const SCOperand* d = inst->GetDstOperand(i);
      if (!d || !HasSlotKind(d->kind)) continue;
      // Holds -1 until asked, then 0 or 1. A vector memory load overwriting the result of an
      // earlier one skips the vector memory wait, since that counter is treated as in order.
      if (vectorMemoryLoad < 0) vectorMemoryLoad = inst->IsLoad() && inst->IsVector() && !inst->IsDataShare();
      const uint32_t n = d->kind == SCOperandKind::MemLds ? 1 : DwordCount(d->size);
      for (uint32_t w = 0; w < n; ++w) {
        const int32_t s = WaitCountTracker::DwordSlot(d->kind, static_cast<int64_t>(d->number) + w);
        if (s < 0) continue;
        if (s < kWaitVgprSlots) {
          if (vectorMemoryLoad == 0) b |= t.Require(kVm, t.vgpr[kVm][s]);
          // The destination may still be read as store or export data, so it must not be
          // overwritten before that event is done.
          b |= t.Require(kExp, t.vgpr[kExp][s]);
          b |= t.Require(kLgkm, t.vgpr[kLgkm][s]);
        } else {
          b |= t.Require(kLgkm, t.sgpr[s - kWaitVgprSlots]);
        }
      }
    }
  }
  if (!b) return nullptr;
  uint32_t value = 0;
  // The immediate stays 0, which drains the three counters, so the tracker is brought up to date
  // for all of them.
  if (waitMode == 2) {
    t.waited = t.issued;
  } else {
    // A counter needing no wait gets its limit. If only vector memory is needed, with issued 5 and
    // waited 3, the immediate is 2 | 0x70 | 0x1F00 = 0x1F72.
    for (int32_t c = 0; c < kWaitCounterCount; ++c) {
      const int32_t n = t.issued[c] - t.waited[c];
      if (n >= kCounterFields[c].limit) b &= ~(1u << c);
      const int32_t field = (b >> c & 1) ? n : kCounterFields[c].limit;
      value |= static_cast<uint32_t>(field) << kCounterFields[c].shift;
    }
    if (!b) return nullptr;
  }
  // Reuses the wait that stood right before this instruction; InsertBlockWaits has already
  // unlinked it, so it can be inserted again.
  SCInst* wait = pendingWait ? pendingWait : SCOpcodeTableOf(compiler)->NewInst(compiler, SCOpcode::s_waitcnt);
  wait->SetSrcImmed(0, value, compiler);
  return wait;
}

// Must run after WaitBefore, or the instruction would wait for its own event.
void SCWaitInserter::RecordEvents(const SCInst* inst, WaitCountTracker& t) {
  switch (inst->Row().encoding) {
    case SCEncoding::Smrd: t.RecordEvent(Ev(WaitEvent::ScalarRead), inst); break;
    case SCEncoding::Ds:
      // A GDS access counts in two counters: data share for its result, export for the registers
      // it reads.
      if (static_cast<const SCInstDataShare*>(inst)->gds) {
        t.RecordEvent(Ev(WaitEvent::Gds), inst);
        t.RecordEvent(Ev(WaitEvent::GdsOrOtherExport), inst);
      } else {
        t.RecordEvent(Ev(WaitEvent::Lds), inst);
      }
      break;
    case SCEncoding::Mubuf:
    case SCEncoding::Mtbuf:
    case SCEncoding::Mimg:
      t.RecordEvent(Ev(WaitEvent::VectorMemory), inst);
      // The second event guards the data registers until the store has read them.
      if (inst->IsStore() || inst->IsAtomic()) t.RecordEvent(Ev(WaitEvent::StoreData), inst);
      break;
    case SCEncoding::Exp: {
      const SCOperand* target = inst->GetDstOperand(0);
      const SCOperandKind k = target ? target->kind : SCOperandKind::None;
      t.RecordEvent(k == SCOperandKind::ExportParam      ? Ev(WaitEvent::ParamExport)
                    : k == SCOperandKind::ExportPosition ? Ev(WaitEvent::PositionExport)
                                                         : Ev(WaitEvent::GdsOrOtherExport),
                    inst);
      break;
    }
    default: break;
  }
}

// Can be run repeatedly on a block: waits found there, including those from an earlier walk, are
// unlinked before new ones go in.
void SCWaitInserter::InsertBlockWaits(SCBlock* block) {
  WaitCountTracker& t = TrackerOf(block);
  const int32_t position = t.orderPosition;
  MergePredecessors(block, &t);
  t.orderPosition = position;
  WhileLoop* loop = FindLoop(block);
  if (loop && loop->entry == block) {
    LoopState* s = StateOf(loop);
    // Saved before a forced full wait is set, so WalkAgain compares merged states with merged
    // states.
    s->entry = t;
    stats.maxLoopWalks = std::max(stats.maxLoopWalks, ++s->walks);
    if (s->waitsAll) t.waitAll = true;
  }
  pendingWait = nullptr;
  for (SCInst* inst = block->FirstInst(); inst;) {
    // Read first, because the instruction may be unlinked below.
    SCInst* next = SCBlock::Next(inst);
    if (inst->opcode == SCOpcode::s_waitcnt) {
      pendingWait = inst;
      SCBlockUnlink(inst);
    } else {
      if (SCInst* w = WaitBefore(inst, t)) SCBlockInsertBefore(block, inst, w);
      RecordEvents(inst, t);
      // A removed wait is offered to the next instruction alone.
      pendingWait = nullptr;
    }
    inst = next;
  }
  if (t.waitAll) {
    // No instruction carried the full wait the block starts with.
    SCInst* w = pendingWait ? pendingWait : SCOpcodeTableOf(compiler)->NewInst(compiler, SCOpcode::s_waitcnt);
    w->SetSrcImmed(0, 0, compiler);
    SCBlockAppend(block, w);
    t.waitAll = false;
    t.waited = t.issued;
  }
  pendingWait = nullptr;
}

bool SCWaitInserter::Leaves(const SCBlock* block, const SCBlock* successor) {
  const WhileLoop* loop = FindLoop(block);
  if (!loop) return false;
  // The exit block belongs to the loop's region but runs after it.
  if (successor == loop->exit) return true;
  // Climbs from the successor's region, so a block in a nested inner loop still counts as inside.
  for (const CFRegion* r = successor->region; r; r = r->parent) {
    if (r == loop) return false;
  }
  return true;
}

// Post-order over ordinary edges from every function's entry, like the
// CFG's own block order, except that a block's successors outside its loop
// are taken first: in reverse post-order the loop's blocks then follow its
// header directly and what comes after the exit follows the footer, so a
// walk again from the header covers the loop alone.
uint32_t SCWaitInserter::LoopFirstOrder(std::vector<SCBlock*>* out) {
  struct Frame {
    SCBlock* block;
    // 0: a loop header's exit; then over the successors twice, leaving
    // ones first, then the rest.
    uint32_t nextEdge;
  };
  std::vector<Frame> stack;
  for (DListNode* n = cfg->regions.tail.previous; n != &cfg->regions.head; n = n->previous) {
    const CFRegion* region = static_cast<CFRegion*>(n);
    if (!region->entry) continue;
    // A fresh mark per entry keeps the visits of one function apart from those of another.
    const int32_t mark = ++cfg->visitEpoch;
    stack.assign(1, Frame{region->entry, 0});
    region->entry->visitMark = mark;
    while (!stack.empty()) {
      // Pushing a frame may move the stack's storage, so this reference must not be used after the
      // push.
      Frame& top = stack.back();
      SCBlock* pushed = nullptr;
      if (top.block != region->exit) {
        const uint32_t count = top.block->SuccCount();
        // With two successors, step 0 is the header's exit, steps 1 and 2 take the leaving edges,
        // and steps 3 and 4 the staying ones. Without successors only step 0 runs, so the modulo
        // below is not reached with 0.
        while (top.nextEdge < 2 * count + 1 && !pushed) {
          const uint32_t e = top.nextEdge++;
          SCBlock* s = nullptr;
          if (e == 0) {
            // A loop left only through breaks has no edge from its header to
            // its exit: the exit still goes first.
            const WhileLoop* loop = FindLoop(top.block);
            if (loop && loop->entry == top.block && loop->exit && loop->exit->PredCount() > 0) s = loop->exit;
          } else {
            s = SCBlockSuccessor(top.block, static_cast<int32_t>((e - 1) % count));
            if (s && Leaves(top.block, s) != (e - 1 < count)) s = nullptr;
          }
          if (s && s->visitMark != mark) pushed = s;
        }
      }
      if (pushed) {
        pushed->visitMark = mark;
        stack.push_back(Frame{pushed, 0});
        continue;
      }
      // A block is emitted after what it leads to, so a function's entry comes last and
      // InsertWaits reads the list backwards.
      out->push_back(top.block);
      stack.pop_back();
    }
  }
  return static_cast<uint32_t>(out->size());
}

SCWaitStats SCWaitInserter::InsertWaits() {
  std::vector<SCBlock*> order;
  const uint32_t count = LoopFirstOrder(&order);
  // Taken after LoopFirstOrder, which uses the same visit marks. A mark equal to this epoch then
  // means the block was walked in this pass.
  epoch = ++cfg->visitEpoch;
  // Sized once for every block id: a tracker reference must stay valid
  // while predecessors' trackers are read.
  int32_t ids = std::max(cfg->blockCounter, 0);
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    ids = std::max(ids, static_cast<SCBlock*>(n)->id + 1);
  }
  trackers.assign(static_cast<size_t>(ids), WaitCountTracker{});
  // Positions count from 1, so position 0 ends the walk.
  auto at = [&](int32_t c) { return order[static_cast<size_t>(c - 1)]; };
  int32_t c = static_cast<int32_t>(count);
  while (c > 0) {
    SCBlock* b = at(c);
    b->visitMark = epoch;
    TrackerOf(b).orderPosition = c;
    InsertBlockWaits(b);
    ++stats.blockWalks;
    WhileLoop* loop = FindLoop(b);
    const int32_t footer = c;
    c -= 1;
    if (!loop || loop->footer != b || !loop->entry) continue;
    // Only a header walked in this pass, before the footer, is gone back to.
    const int32_t header = TrackerOf(loop->entry).orderPosition;
    if (loop->entry->visitMark != epoch || header < footer || !WalkAgain(loop)) continue;
    // Positions fall as the walk proceeds: with the header at 7 and the footer at 4, blocks 7 down
    // to 4 are walked again.
    c = header;
  }
  return stats;
}

// Merges the header's predecessors once more, now with the back edges walked, and compares the
// result with the state the last walk began from.
bool SCWaitInserter::WalkAgain(const WhileLoop* loop) {
  LoopState* s = StateOf(loop);
  if (s->waitsAll) return false;
  WaitCountTracker back;
  MergePredecessors(loop->entry, &back);
  if (back.SameState(s->entry)) return false;
  // After six ordinary walks again, the seventh runs with the full wait at the header; from then
  // on the first test ends the matter.
  if (s->rewalks >= kLoopRewalkBudget) {
    // Unsettled: the header waits for everything, and one walk is enough.
    s->waitsAll = true;
    ++stats.loopsWaitingAll;
  }
  ++s->rewalks;
  return true;
}

}  // namespace orv::sc
