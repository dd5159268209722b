// The process-wide objects the driver layer builds when the library loads,
// in this order, and destroys in reverse at exit: the text record, the
// display-library object, the heap-block list, the global command-buffer
// record, two empty pointer arrays, the state-range table, the stage-slot
// table and the two proxy memory objects. Nothing in the system uses them;
// these accessors let tests read them. Building them allocates a handful of
// small blocks and cannot fail the load.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/util/grow_array.h"
#include "analysis/util/grow_string.h"
#include "driver/gsl/mem_object.h"
#include "driver/iol/iol_objects.h"
#include "driver/iol/records.h"

namespace orv::gsl {

struct TextRecord {
  GrowString text;
  std::uint32_t words[2] = {};
};

// A singly linked chain of heap blocks; each block's sixth word links the next.
struct HeapBlockList {
  HeapBlockList() = default;
  ~HeapBlockList();
  HeapBlockList(const HeapBlockList&) = delete;
  HeapBlockList& operator=(const HeapBlockList&) = delete;

  void* head = nullptr;
  std::uint32_t word = 0;
};

struct StateRange {
  std::uint32_t first;
  std::uint32_t count;
};
inline constexpr StateRange kNoStateRange = {0xffffffffu, 0};
inline constexpr std::uint32_t kStateRangeRows = 7;
inline constexpr std::uint32_t kStateRangeColumns = 11;
struct StateRangeTable {
  std::uint32_t scalars[2];
  StateRange ranges[kStateRangeRows][kStateRangeColumns];
};
extern const StateRangeTable kStateRangeTable;

const TextRecord& StartupTextRecord();
const iol::Nexl& StartupNexl();
const HeapBlockList& StartupHeapBlocks();
const iol::IOVMCmdBufInfo& StartupCmdBufInfo();
const PointerArray& StartupPointerArray(std::uint32_t i);  // 0 or 1
const iol::StageSlotTable& StartupStageSlots();
const ProxyMemObject& StartupProxyMemObject(std::uint32_t i);  // 0 or 1

// The two validation entries, each registered as a member-entry record.
struct DriverContext;
struct ValidationEntryRecord {
  void (*entry)(DriverContext& context, std::uint32_t primitive);
  std::uint32_t words[3];
};
enum ValidationEntry : std::uint32_t { kValidationFull = 0, kValidationBasic = 1 };
const ValidationEntryRecord& StartupValidationEntry(ValidationEntry which);

}  // namespace orv::gsl
