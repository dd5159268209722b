// The register allocator's spill tables: made at a shader's first spill and
// kept to its end. Slots are 4-channel locations of the spill scratch
// buffer, each named by one IrMemIndex declaration in the entry block.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/scratch_buffers.h"

namespace orv::sc {

class IRInst;

struct SpillTables {
  // Free slots (true = free) and, per slot and channel, the declaration
  // that owns the channel (null where free).
  std::vector<bool> freeSlots = std::vector<bool>(kSpillSlotCount, true);
  std::vector<IRInst*> channelOwner = std::vector<IRInst*>(size_t{kSpillSlotCount} * 4, nullptr);
  // No slot below this one is free.
  int32_t firstFree = 0;
  // Each spilled definition's slot declaration, so it gets one slot.
  std::unordered_map<const IRInst*, IRInst*> slotOf;
  int32_t epoch = 0;  // raised by every round of spill code
  int32_t channelTotal = 0;
  int32_t slotCount = 0;
  bool slotsNumbered = false;
};

}  // namespace orv::sc
