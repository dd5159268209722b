// Kept in one file so the objects are built in this order and destroyed in
// reverse.
#include "driver/gsl/startup_objects.h"

#include "analysis/os/memory.h"
#include "driver/gsl/state_validator.h"

namespace orv::gsl {

// Each link is read before its block is freed, because the block's memory cannot be read
// afterwards. An empty list skips the loop.
HeapBlockList::~HeapBlockList() {
  constexpr std::uint32_t kNextWord = 5;
  void* block = head;
  while (block != nullptr) {
    void* next = static_cast<void**>(block)[kNextWord];
    os::MemFreeUntagged(block);
    block = next;
  }
  head = nullptr;
  word = 0;
}

namespace {

// R(0, 0) and N both have a count of 0 but differ in first, which is 0 for one and 0xffffffff for
// the other.
constexpr StateRange R(std::uint32_t first, std::uint32_t count) { return {first, count}; }
constexpr StateRange N = kNoStateRange;

}  // namespace

// Rows 1 to 6 step columns 2, 4, 5 and 9 by 384, 512, 256 and 1024.
constexpr StateRangeTable kStateRangeTable = {
    {192, 256},
    {
        {N, N, N, N, N, N, R(0, 192), N, N, N, R(192, 64)},
        {R(0, 0), R(256, 512), R(2048, 384), R(24576, 4096), R(5120, 512), R(9216, 256), N, N, N, R(36864, 1024), N},
        {N, N, R(2432, 384), N, R(5632, 512), R(9472, 256), N, N, N, R(37888, 1024), N},
        {N, N, R(2816, 384), N, R(6144, 512), R(9728, 256), N, N, N, R(38912, 1024), N},
        {N, N, R(3200, 384), N, R(6656, 512), R(9984, 256), N, N, N, R(39936, 1024), N},
        {N, N, R(3584, 384), R(28672, 4096), R(7168, 512), R(10240, 256), N, R(0, 0), R(0, 0), R(40960, 1024), N},
        {N, N, R(3968, 384), R(32768, 4096), R(7680, 512), R(10496, 256), N, R(0, 0), R(0, 0), R(41984, 1024), N},
    },
};

namespace {

// Returning the table by value lets Init run as part of the initialiser of gStageSlots, so it
// keeps its place in the build order.
iol::StageSlotTable MakeStageSlots() {
  iol::StageSlotTable table;
  table.Init();
  return table;
}

TextRecord gTextRecord;
iol::Nexl gNexl;
HeapBlockList gHeapBlocks;
iol::IOVMCmdBufInfo gCmdBufInfo;
PointerArray gPointerArrays[2];
iol::StageSlotTable gStageSlots = MakeStageSlots();
ProxyMemObject gProxyMemObject0(kDefaultCreationDescriptor, 1);
ProxyMemObject gProxyMemObject1(kDefaultCreationDescriptor, 1);
// constinit makes this table ready before the objects above are constructed. Its rows must stay in
// the order of ValidationEntry, whose values index it.
constinit const ValidationEntryRecord gValidationEntries[2] = {{&ValidateFull, {}}, {&ValidateBasic, {}}};

}  // namespace

const TextRecord& StartupTextRecord() { return gTextRecord; }
const iol::Nexl& StartupNexl() { return gNexl; }
const HeapBlockList& StartupHeapBlocks() { return gHeapBlocks; }
const iol::IOVMCmdBufInfo& StartupCmdBufInfo() { return gCmdBufInfo; }
// Only the low bit of the index counts, so 2 reads array 0.
const PointerArray& StartupPointerArray(std::uint32_t i) { return gPointerArrays[i & 1]; }
const iol::StageSlotTable& StartupStageSlots() { return gStageSlots; }
// Any index other than 0 gives the second object, so 2 does not wrap here as it does for the
// pointer arrays.
const ProxyMemObject& StartupProxyMemObject(std::uint32_t i) { return i == 0 ? gProxyMemObject0 : gProxyMemObject1; }
const ValidationEntryRecord& StartupValidationEntry(ValidationEntry which) { return gValidationEntries[which & 1]; }

}  // namespace orv::gsl
