// Bookkeeping of one ALU instruction group that the printed text depends on:
// placement of slots on the vector units and the transcendental unit, the
// previous-vector/previous-scalar group numbers and the LDS result queue.
#include "analysis/vliw/disassembler.h"

namespace orv::vliw {
namespace {

// Units 0 to 3 are the vector units x, y, z and w, so a destination channel doubles as a unit
// index.
constexpr int kUnitTrans = 4;
constexpr char kChanLetter[4] = {'x', 'y', 'z', 'w'};

// The result of these ops counts as PV.x whichever vector unit the slot sits on.
bool WritesPvX(const AluStruct& a) {
  return a.isOp2 && (a.opcode == 80 || a.opcode == 81 || a.opcode == 83);  // DOT4, DOT4_e, MAX4
}

}  // namespace

// Returns the unit given to the slot, or -1 after an error. unitSlot_ maps each unit to its slot
// and is negative while free, so slots must be placed in order. For example, a second write to y
// moves to the transcendental unit if that is free, except on Wyran, which has no such fallback.
int TovanDisassembler::PlaceSlotUnit(int slotIndex, const AluStruct& a) {
  if (slotIndex >= 6) {
    Fail("Error: Too many scalars specified in the following instruction.");
    return -1;
  }
  const bool wyran = target_ == DisasmTarget::Wyran;
  if (!wyran && IsTransOnly(a, target_)) {
    if (unitSlot_[kUnitTrans] >= 0) {
      WriteErrorf("Error: ALU.Trans has already been allocated to scalar op %d", slotIndex);
      error_ = true;
      return -1;
    }
    unitSlot_[kUnitTrans] = slotIndex;
    return kUnitTrans;
  }
  const int c = a.dst.chan & 3;
  if (unitSlot_[c] < 0) {
    unitSlot_[c] = slotIndex;
    return c;
  }
  if (!wyran) {
    if (unitSlot_[kUnitTrans] < 0) {
      unitSlot_[kUnitTrans] = slotIndex;
      return kUnitTrans;
    }
    WriteErrorf("Error: ALU.%c and ALU.Trans have already been allocated to scalar op %d", kChanLetter[c],
                slotIndex);
  } else {
    WriteErrorf("Error: ALU.%c have already been allocated to op %d", kChanLetter[c], unitSlot_[c]);
  }
  error_ = true;
  return -1;
}

void TovanDisassembler::AfterGroup() {
  for (int i = 0; i < groupSlots_; ++i) {
    const AluStruct& a = group_[i];
    const int unit = slotUnit_[i];
    // A relatively addressed destination records -1 instead of the group number.
    const int number = a.dst.rel != 0 ? -1 : groupCounter_;
    if (unit == kUnitTrans) {
      psGroup_ = number;
    } else if (unit >= 0) {
      pvGroup_[WritesPvX(a) ? 0 : unit] = number;
    }
  }
  // A group removes at most one queue entry, however many of its sources pop.
  if (groupPops_) {
    if (ldsCount_ == 0) {
      WriteLine("Error: over-popping lds queue");
      error_ = true;
    } else {
      ldsHead_ = (ldsHead_ + 1) % kLdsQueueSize;
      --ldsCount_;
    }
  }
  // Entries with neither half written are dropped, so the head ends on one with data or the queue
  // is empty.
  while (ldsCount_ > 0 && !ldsQueue_[ldsHead_].a && !ldsQueue_[ldsHead_].b) {
    ldsHead_ = (ldsHead_ + 1) % kLdsQueueSize;
    --ldsCount_;
  }
}

}  // namespace orv::vliw
