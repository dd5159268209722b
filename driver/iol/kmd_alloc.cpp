// Kernel allocations: creation with its class, capacity test, private
// descriptor and priority; sub-allocations inside a locked parent; release
// by record kind; descriptions and memory statistics.
#include <algorithm>
#include <cstring>
#include <new>

#include "driver/formats/pixel_pack.h"
#include "driver/iol/kmd.h"
#include "driver/iol/kmd_internal.h"

namespace orv::iol {

using formats::kSurfaceFormatTable;

namespace {

// ---- Heap kinds to allocation class ----

enum class HeapEffect : std::uint8_t { kKeep, kLocalVideo, kSystem, kSet };
// What one heap kind does to the class being worked out in ClassOf. kLocalVideo and kSet both
// overwrite the class, kSystem gives way to class 2, and kKeep ignores allocationClass.
struct HeapClassRule {
  HeapEffect effect;
  std::uint8_t allocationClass;
};
// Indexed by heap kind. ClassOf skips kinds past the end, so the bound there follows the table's
// size.
constexpr std::array<HeapClassRule, 10> kHeapClassRules = {{
    {HeapEffect::kLocalVideo, 2},  // 0
    {HeapEffect::kSystem, 1},      // 1
    {HeapEffect::kKeep, 0},        // 2
    {HeapEffect::kKeep, 0},        // 3
    {HeapEffect::kKeep, 0},        // 4
    {HeapEffect::kSet, 3},         // 5
    {HeapEffect::kSet, 4},         // 6
    {HeapEffect::kSet, 5},         // 7
    {HeapEffect::kSystem, 1},      // 8
    {HeapEffect::kSet, 6},         // 9
}};

// Which usage counters a class counts in, and which limits it is tested
// against (classes 0 to 2 are cumulative; 3 to 5 are never tested).
constexpr std::array<std::uint8_t, kAllocationClassCount> kClassUsageMask = {0x07, 0x06, 0x04, 0x08,
                                                                             0x10, 0x20, 0x40};
// Bit n selects level n: class 1 has 0x06, so its size must fit under the limits of levels 1 and
// 2. A zero mask lets a class through HasCapacity whatever its usage.
constexpr std::array<std::uint8_t, kAllocationClassCount> kClassCapacityMask = {0x07, 0x06, 0x04, 0x00,
                                                                                0x00, 0x00, 0x40};

// Preferred segments and flag bits by class; class 1 and 2 take bit 2 with
// their third segment.
struct ClassPlacement {
  // Copied in this order to bytes 12, 13 and 14 of the private descriptor; AllocationCreate may
  // swap the first two or clear the third.
  std::uint8_t segments[3];
  std::uint32_t flags;
};
constexpr std::array<ClassPlacement, kAllocationClassCount> kClassPlacement = {{
    {{3, 3, 0}, 4},
    {{1, 1, 3}, 5},
    {{2, 1, 3}, 7},
    {{4, 4, 0}, 8},
    {{8, 8, 0}, 0x80},
    {{7, 7, 0}, 0x40},
    {{1, 1, 0}, 0x4001},
}};
constexpr std::uint32_t kThirdSegmentFlag = 4;
constexpr std::uint32_t kMultiGpuFlag = 0x10000000;
constexpr std::uint32_t kMultiGpuFlagH = 0x8000000;

// Usage codes 42 to 45.
constexpr std::uint32_t kFirstSharedUsage = 42;
// Indexed by usage code minus 42, so code 44 adds 0x80000.
constexpr std::array<std::uint32_t, 4> kSharedUsageFlags = {0x40000, 0x10000, 0x80000, 0x100000};
constexpr std::uint32_t kNeverPrimaryUsage = 40;

// Priority by usage code.
constexpr std::uint32_t kPriorityHighSmall = 0xa0000080;
constexpr std::uint32_t kPriorityHighLarge = 0xa0000100;
constexpr std::uint32_t kPriorityHigh = 0xa0000000;
constexpr std::uint32_t kPriorityNormalLarge = 0x78000100;
constexpr std::uint32_t kPriorityNormal = 0x78000000;
// Built at compile time for usage codes 0 to 40. Codes named in none of the lists, such as 3, keep
// the normal priority from the fill.
constexpr std::array<std::uint32_t, 41> kUsagePriority = [] {
  std::array<std::uint32_t, 41> table{};
  table.fill(kPriorityNormal);
  for (std::uint32_t u : {0, 1, 2, 35, 40}) table[u] = kPriorityHighSmall;
  for (std::uint32_t u : {11, 12, 24, 29, 30, 31, 32, 33, 34, 36}) table[u] = kPriorityHighLarge;
  for (std::uint32_t u : {16, 17, 18, 19, 20, 25, 26, 27, 37}) table[u] = kPriorityHigh;
  for (std::uint32_t u : {21, 22, 23}) table[u] = kPriorityNormalLarge;
  return table;
}();

// Codes past the table, among them the shared usages 42 to 45, get the normal priority.
std::uint32_t PriorityOf(std::uint32_t usage) {
  return usage < kUsagePriority.size() ? kUsagePriority[usage] : kPriorityNormal;
}

// Sample counts by the descriptor's multisample byte.
constexpr std::array<std::uint32_t, 5> kMultisampleCodes = {1, 2, 4, 8, 16};

constexpr std::uint32_t kLinearFormatIndex = 4;
constexpr std::uint32_t kCreateShared = 3;
constexpr std::uint32_t kPrimaryAllocationFlag = 1;

bool IsScanOutUsage(std::uint32_t usage) { return usage == 2 || usage == 33; }
bool IsSharedUsage(std::uint32_t usage) { return usage >= kFirstSharedUsage && usage < kFirstSharedUsage + 4; }

// Result of ClassOf. mixed records that a system heap came up while the class was not yet 2, and
// it stays set when a later heap changes the class.
struct Placement {
  std::uint32_t allocationClass = 0;
  bool mixed = false;
};

// Walks the heap list in order, so the order matters. Heaps {0, 1} give class 2 with mixed false,
// because the system heap finds class 2 already chosen. Heaps {1, 0} give class 2 with mixed true,
// which later swaps the preferred segments. An empty list gives class 0.
Placement ClassOf(const std::uint32_t* heaps, std::uint32_t count) {
  Placement p;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (heaps[i] >= kHeapClassRules.size()) continue;
    const HeapClassRule rule = kHeapClassRules[heaps[i]];
    switch (rule.effect) {
      case HeapEffect::kKeep:
        break;
      case HeapEffect::kLocalVideo:
      case HeapEffect::kSet:
        p.allocationClass = rule.allocationClass;
        break;
      case HeapEffect::kSystem:
        if (p.allocationClass != 2) {
          p.allocationClass = 1;
          p.mixed = true;
        }
        break;
    }
  }
  return p;
}

bool HasCapacity(const KmdAdapter& adapter, std::uint32_t allocationClass, std::uint64_t size) {
  for (std::uint32_t level = 0; level < kAllocationClassCount; ++level) {
    if ((kClassCapacityMask[allocationClass] >> level & 1) == 0) continue;
    const std::uint64_t limit = adapter.limit[level];
    const std::uint64_t used = adapter.usage[level];
    // Testing used against limit first keeps the subtraction from wrapping, and comparing size
    // with what is left avoids overflow in used + size. With limit 100 and used 90, a size of 10
    // passes and 11 fails.
    if (used > limit || size > limit - used) return false;
  }
  return true;
}

// Adds or takes back a size at each level its class counts in, so creation and release must pass
// the same class and size. Class 0 with size 10 moves levels 0, 1 and 2 by 10 each.
void ChargeUsage(KmdAdapter& adapter, std::uint32_t allocationClass, std::uint64_t size, bool add) {
  for (std::uint32_t level = 0; level < kAllocationClassCount; ++level) {
    if ((kClassUsageMask[allocationClass] >> level & 1) == 0) continue;
    std::uint64_t& used = adapter.usage[level];
    // Removal stops at 0 instead of wrapping to a huge usage, which would make HasCapacity refuse
    // later requests.
    used = add ? used + size : (used > size ? used - size : 0);
  }
}

using Words = std::array<std::uint32_t, kPrivateDescriptorWords>;

// Addresses the descriptor by byte offset in memory rather than by word, as the segment bytes
// need.
void SetByte(Words& words, std::uint32_t byte, std::uint8_t value) {
  reinterpret_cast<std::uint8_t*>(words.data())[byte] = value;
}

}  // namespace

// Picks the class from the heaps, fills the private descriptor, has the kernel create the
// allocation, and returns a record owned by the caller until AllocationRelease. Any refusal gives
// null. heaps may be null only with a count of 0; descriptor and kernelMapping may be null.
KmdAllocation* AllocationCreate(KmdInterface* kmd, const std::uint32_t* heaps, std::uint32_t heapCount,
                                std::uint64_t size, std::uint32_t alignment, std::uint32_t c, std::uint32_t d,
                                const AllocationDescriptor* descriptor, std::uint32_t usage, std::uint32_t h,
                                const std::uint32_t* kernelMapping) {
  if (kmd == nullptr || kmd->adapter == nullptr || (heapCount != 0 && heaps == nullptr)) return nullptr;
  KmdAdapter& adapter = *kmd->adapter;
  const Placement placement = ClassOf(heaps, heapCount);
  const std::uint32_t allocationClass = placement.allocationClass;
  // A non-zero handle means the kernel already has the allocation. The capacity test, the create
  // and priority requests and the usage charge are then all skipped, and only a record is built
  // around the handle.
  const std::uint32_t existingHandle = descriptor != nullptr ? descriptor->words[kDescExistingHandle] : 0;
  const bool existing = existingHandle != 0;
  if (!existing && !HasCapacity(adapter, allocationClass, size)) return nullptr;

  Words priv{};
  priv[kPrivSize] = kPrivateDescriptorSize;
  priv[kPrivVersion] = 128;
  priv[kPrivAllocSizeLow] = static_cast<std::uint32_t>(size);
  priv[kPrivAllocSizeHigh] = static_cast<std::uint32_t>(size >> 32);
  // An alignment of 0 is sent as 1.
  priv[kPrivAlignment] = alignment != 0 ? alignment : 1;
  priv[kPrivC] = c;
  priv[kPrivD] = d;

  // Dimensions: from the descriptor when it describes a surface, else linear.
  const bool fromDescriptor =
      descriptor != nullptr && (descriptor->words[kDescUseDimensions] == 1 || descriptor->words[kDescSurfaceFlags] != 0 ||
                                (existing && (size >> 32) != 0));
  bool primary = false;
  std::uint32_t elementBytes = 1;
  // A surface is assumed when the descriptor asks for dimensions, has surface flags, or names an
  // existing allocation whose size needs more than 32 bits. The linear branch keeps only the low
  // 32 bits of size as its width.
  if (fromDescriptor) {
    const std::uint32_t format = descriptor->words[kDescFormat];
    const std::uint8_t samples = reinterpret_cast<const std::uint8_t*>(descriptor->words)[kDescMultisampleByte];
    // Both values index tables just below, so they are refused here before any lookup. The
    // multisample byte is an index, not a count: 3 stands for 8 samples.
    if (format >= kSurfaceFormatTable.size() || samples >= kMultisampleCodes.size()) return nullptr;
    elementBytes = kSurfaceFormatTable[format].elementBytes;
    priv[kPrivWidth] = descriptor->words[kDescWidth];
    priv[kPrivHeight] = descriptor->words[kDescHeight];
    priv[kPrivPitch] = descriptor->words[kDescPitch];
    // Descriptor words 3 to 8 land unchanged in private words 13 to 18.
    for (std::uint32_t i = 0; i < 6; ++i) priv[kPrivDescWords + i] = descriptor->words[kDescDepth + i];
    priv[kPrivFormatIndex] = format;
    priv[kPrivFormatCode] = kSurfaceFormatTable[format].code;
    priv[kPrivElementBytes] = elementBytes;
    priv[kPrivMultisample] = kMultisampleCodes[samples];
    // With the display size unknown nothing is a display primary.
    std::uint32_t displayHeight = 0;
    std::uint32_t displayWidth = 0;
    if (KmdDisplaySize(&displayHeight, &displayWidth, kmd)) {
      // A display primary must match the display size exactly in both directions. The result
      // affects the segments, the create flags and the record's displayPrimary.
      primary = descriptor->words[kDescWidth] == displayWidth && descriptor->words[kDescHeight] == displayHeight &&
                usage != kNeverPrimaryUsage;
    }
  } else {
    // Without a surface the allocation is described as one row of size elements in the linear
    // format.
    priv[kPrivWidth] = static_cast<std::uint32_t>(size);
    priv[kPrivHeight] = 1;
    priv[kPrivFormatIndex] = kLinearFormatIndex;
    priv[kPrivFormatCode] = kSurfaceFormatTable[kLinearFormatIndex].code;
    priv[kPrivElementBytes] = kSurfaceFormatTable[kLinearFormatIndex].elementBytes;
  }

  // A copy, because the steps below adjust segments and flags for this one allocation.
  ClassPlacement place = kClassPlacement[allocationClass];
  // Class 2 normally prefers segments {2, 1, 3}; when a system heap was listed before the one that
  // chose class 2, this becomes {1, 2, 3}.
  if (allocationClass == 2 && placement.mixed) std::swap(place.segments[0], place.segments[1]);
  // A display primary loses its third segment, but in class 2 only on a single-GPU adapter. The
  // flag bit has to go with the segment: flags 5 become 1 for class 1, and 7 become 3 for class 2.
  const bool dropThird = (allocationClass == 1 && primary) || (allocationClass == 2 && primary && adapter.gpuCount == 1);
  if (dropThird) {
    place.segments[2] = 0;
    place.flags &= ~kThirdSegmentFlag;
  }
  // With several GPUs exactly one of the two flags is added, chosen by h. ReleaseKernel looks at h
  // again when it decides whether to undo a linked mapping.
  if (adapter.gpuCount > 1) place.flags |= h != 0 ? kMultiGpuFlagH : kMultiGpuFlag;

  if (IsScanOutUsage(usage)) {
    priv[kPrivScanOut] = 1;
    if (adapter.primarySurface != 0) {
      // Features are enabled once per adapter, at its first scan-out allocation with a primary
      // surface. A failure clears the mark so that the next such request tries again; nothing has
      // been created or charged by then.
      if (adapter.primaryDone == 0) {
        adapter.primaryDone = 1;
        if (!KmdEnableFeatures(&adapter)) {
          adapter.primaryDone = 0;
          return nullptr;
        }
      }
      const std::uint32_t depth = descriptor != nullptr ? descriptor->words[kDescDepth] : 0;
      // Without a descriptor the depth is 0 and so is this size. With 4-byte elements, depth 1 and
      // pitch 1920 it is 7680.
      priv[kPrivScanOutSize] = elementBytes * depth * priv[kPrivPitch];
    } else if (descriptor != nullptr &&
               (descriptor->words[kDescDisplayAddressLow] | descriptor->words[kDescDisplayAddressHigh]) != 0) {
      KmdMode mode;
      // The refresh matters only if the surface has the width, height and format of the current
      // mode. A failed mode query leaves the refresh words at 0 and the allocation goes on.
      if (KmdQueryCurrentMode(kmd, &mode) == 0 && mode.words[kModeWidth] == descriptor->words[kDescWidth] &&
          mode.words[kModeHeight] == descriptor->words[kDescHeight] &&
          mode.words[kModeFormat] == descriptor->words[kDescFormat]) {
        // A mode in the kernel's list sends the refresh the descriptor asked for. For an unlisted
        // one the private words stay 0 and the best refresh is left on the interface instead.
        if (KmdModeListed(mode, kmd)) {
          priv[kPrivScanOutRefresh] = descriptor->words[kDescRefreshNumerator];
          priv[kPrivScanOutRefresh + 1] = descriptor->words[kDescRefreshDenominator];
        } else {
          kmd->bestRefresh = KmdBestRefresh(mode, kmd);
        }
      }
    }
  }
  if (IsSharedUsage(usage)) {
    place.flags |= kSharedUsageFlags[usage - kFirstSharedUsage];
    // Codes 44 and 45 also give up the third segment; 42 and 43 keep whatever their class has.
    if (usage >= 44) {
      place.segments[2] = 0;
      place.flags &= ~kThirdSegmentFlag;
    }
  }
  // Written after all adjustments above, since later changes to place would not reach the
  // descriptor. The fourth byte of the word stays 0.
  for (std::uint32_t i = 0; i < 3; ++i) SetByte(priv, kPrivSegments * 4 + i, place.segments[i]);
  priv[kPrivFlags] = place.flags;

  std::uint32_t allocationHandle = existingHandle;
  std::uint32_t resourceHandle = 0;
  if (!existing) {
    KmdAllocationDescription description;
    // Zeroing the whole request first means every field not set below reaches the kernel as 0 or
    // null.
    std::memset(&description, 0, sizeof description);
    description.privateDescriptor = priv.data();
    description.privateSize = kPrivateDescriptorSize;
    KmdCreateAllocationRequest create;
    std::memset(&create, 0, sizeof create);
    create.device = adapter.deviceHandle;
    create.allocationCount = 1;
    create.allocations = &description;
    // The primary case comes first, so a display primary is not created with the shared flags even
    // when the adapter has sharedCreate set.
    if (primary) {
      description.displaySource = adapter.displaySource;
      description.flags = kPrimaryAllocationFlag;
    } else if (adapter.sharedCreate != 0 && !IsSharedUsage(usage)) {
      create.flags = kCreateShared;
    }
    // A missing entry answers kKmdNoEntry, which is negative, so it fails here like a kernel
    // refusal.
    if (CallKernel(kKmdCreateAllocation, &create) < 0) return nullptr;
    allocationHandle = description.allocationHandle;
    resourceHandle = create.resource;
    // Handle 0 means "no allocation" elsewhere: ReleaseKernel destroys nothing for it, and a
    // descriptor with 0 asks for a new one.
    if (allocationHandle == 0) return nullptr;
    const std::uint32_t priority = PriorityOf(usage);
    KmdSetPriorityRequest setPriority;
    std::memset(&setPriority, 0, sizeof setPriority);
    setPriority.device = adapter.deviceHandle;
    setPriority.handles = &allocationHandle;
    setPriority.count = 1;
    setPriority.priorities = &priority;
    // The answer is ignored on purpose of the flow: an allocation whose priority could not be set
    // is still returned. The handle and priority pointers refer to locals and hold only during
    // this call.
    CallKernel(kKmdSetPriority, &setPriority);
  }

  auto* record = new (std::nothrow) KmdAllocation;
  if (record == nullptr) return nullptr;
  record->kind = kAllocKernel;
  record->adapter = &adapter;
  record->allocationHandle = allocationHandle;
  record->resourceHandle = resourceHandle;
  // AllocationCreateSub accepts only parents with this set.
  record->mappable = 1;
  record->allocationClass = allocationClass;
  record->size = size;
  if (kernelMapping != nullptr) {
    // Copies five words, so the caller's array must hold at least that many. Words 0 and 1 are the
    // low and high halves of the GPU address; without a mapping the address stays 0.
    std::memcpy(record->kernelMapping, kernelMapping, sizeof record->kernelMapping);
    record->gpuAddress = kernelMapping[0] | static_cast<std::uint64_t>(kernelMapping[1]) << 32;
  }
  record->usage = usage;
  record->h = h;
  record->existing = existing ? 1 : 0;
  record->displayPrimary = primary ? 1 : 0;
  record->width = priv[kPrivWidth];
  record->height = priv[kPrivHeight];
  // A linear allocation has its own size as pitch, cut to 32 bits, and a depth of 1.
  record->pitch = fromDescriptor ? priv[kPrivPitch] : static_cast<std::uint32_t>(size);
  record->depth = fromDescriptor ? descriptor->words[kDescDepth] : 1;
  record->formatIndex = priv[kPrivFormatIndex];
  if (descriptor != nullptr) {
    record->descriptorWords[0] = descriptor->words[kDescRefreshNumerator];
    record->descriptorWords[1] = descriptor->words[kDescRefreshDenominator];
  }
  // Charged last, so the failures above leave the counters as they were. An existing allocation is
  // not charged, and its existing mark keeps ReleaseKernel from subtracting it.
  if (!existing) ChargeUsage(adapter, allocationClass, size, true);
  return record;
}

namespace {

constexpr std::uint32_t kLockWriteOnly = 0x40;
constexpr std::uint32_t kLockPlain = 0x0c;

}  // namespace

// Carves a range out of a kernel allocation without asking the kernel for memory. The first
// sub-allocation locks the parent to get a CPU address, later ones reuse that address, and
// ReleaseSub unlocks when the last one goes. The parent must outlive its sub-allocations, which
// point back to it.
KmdAllocation* AllocationCreateSub(KmdInterface* kmd, KmdAllocation* parent, std::uint64_t offset,
                                   std::uint64_t size, std::uint32_t flag) {
  if (kmd == nullptr || parent == nullptr || parent->kind != kAllocKernel || parent->mappable == 0) return nullptr;
  // Testing offset first keeps the subtraction from wrapping. In a parent of 4096 bytes, offset
  // 4000 leaves room for at most 96.
  if (offset > parent->size || size > parent->size - offset) return nullptr;
  if (parent->subCount == 0) {
    KmdLockAllocationRequest lock;
    std::memset(&lock, 0, sizeof lock);
    lock.device = parent->adapter->deviceHandle;
    lock.allocation = parent->allocationHandle;
    const std::uint32_t format = parent->formatWord;
    // A non-zero flag asks for the write-only lock. Otherwise the plain lock is used when the low
    // 16 bits of formatWord are 0 and bits 16 to 23 are at most 1: 0x10000 qualifies, while
    // 0x20000 leaves the flags at 0. Records from AllocationCreate keep formatWord 0 and so
    // qualify.
    if (flag != 0) {
      lock.flags = kLockWriteOnly;
    } else if ((format & 0xffff) == 0 && ((format >> 16) & 0xff) <= 1) {
      lock.flags = kLockPlain;
    }
    lock.lockWord = parent->lockWord;
    // On failure subCount is still 0, so the next sub-allocation tries the lock again.
    if (CallKernel(kKmdLockAllocation, &lock) < 0 || lock.cpuAddress == nullptr) return nullptr;
    parent->cpuAddress = static_cast<std::uint8_t*>(lock.cpuAddress);
  }
  auto* record = new (std::nothrow) KmdAllocation;
  if (record == nullptr) return nullptr;
  ++parent->subCount;
  record->kind = kAllocSub;
  record->adapter = parent->adapter;
  record->size = size;
  record->cpuAddress = parent->cpuAddress + offset;
  record->gpuAddress = parent->gpuAddress + offset;
  // This class lies outside the class tables and nothing is charged, because the parent's size
  // already counts this memory.
  record->allocationClass = kSubAllocationClass;
  record->mappable = 0;
  record->parent = parent;
  return record;
}

namespace {

constexpr std::uint32_t kLinkedUnmap = 2;
constexpr std::uint32_t kLinkedRelease = 3;

// Takes either a resource with no handle list or resource 0 with a list. The kernel's answer is
// dropped, so release carries on regardless.
void DestroyHandles(const KmdAdapter& adapter, std::uint32_t resource, const std::uint32_t* handles,
                    std::uint32_t count) {
  KmdDestroyAllocationRequest destroy;
  std::memset(&destroy, 0, sizeof destroy);
  destroy.device = adapter.deviceHandle;
  destroy.resource = resource;
  destroy.handles = handles;
  destroy.count = count;
  CallKernel(kKmdDestroyAllocation, &destroy);
}

// Undoes AllocationCreate under the adapter lock, if there is one: usage first, then the linked
// mapping, then the kernel handle. The caller has checked record->adapter and deletes the record
// afterwards.
void ReleaseKernel(KmdInterface* kmd, KmdAllocation* record) {
  KmdAdapter& adapter = *record->adapter;
  if (adapter.lock != nullptr) os::LockAcquire(adapter.lock);
  if (record->allocationClass < kAllocationClassCount && record->existing == 0) {
    ChargeUsage(adapter, record->allocationClass, record->size, false);
  }
  if (kmd != nullptr && kmd->adapter != nullptr && adapter.gpuCount > 1 && record->allocationHandle != 0 &&
      record->allocationClass == 0 && record->h == 0) {
    // Must come before the handle is destroyed, since the request is about a live allocation. It
    // applies only to class 0 records with h equal to 0 on an adapter with several GPUs.
    KmdLinkedMap(kmd, record, record->gpuAddress, kLinkedUnmap);
  }
  // A resource is destroyed as a whole, without naming its allocation. Records for existing
  // handles have no resource and take the second branch.
  if (record->resourceHandle != 0) {
    DestroyHandles(adapter, record->resourceHandle, nullptr, 0);
  } else if (record->allocationHandle != 0) {
    DestroyHandles(adapter, 0, &record->allocationHandle, 1);
  }
  if (adapter.lock != nullptr) os::LockRelease(adapter.lock);
}

void ReleaseSub(KmdAllocation* record) {
  KmdAllocation* parent = record->parent;
  if (parent == nullptr) return;
  KmdAdapter& adapter = *parent->adapter;
  if (adapter.lock != nullptr) os::LockAcquire(adapter.lock);
  // The zero test keeps the count from wrapping. Dropping from 2 to 1 leaves the parent locked for
  // the remaining sub-allocation; from 1 to 0 unlocks it.
  if (parent->subCount != 0 && --parent->subCount == 0) {
    KmdUnlockAllocationRequest unlock;
    std::memset(&unlock, 0, sizeof unlock);
    unlock.device = adapter.deviceHandle;
    unlock.count = 1;
    unlock.handles = &parent->allocationHandle;
    CallKernel(kKmdUnlockAllocation, &unlock);
  }
  if (adapter.lock != nullptr) os::LockRelease(adapter.lock);
}

// The record owns both the extra records and the array that holds them. Each extra's address is
// handed to KmdLinkedMap before the extra is deleted; without an interface that request is skipped
// but the memory is still freed.
void ReleaseExtraRecords(KmdInterface* kmd, KmdAllocation* record) {
  for (std::uint32_t i = 0; i < record->extraCount; ++i) {
    KmdAllocation* extra = record->extras[i];
    if (extra == nullptr) continue;
    if (kmd != nullptr && kmd->adapter != nullptr) KmdLinkedMap(kmd, record, extra->gpuAddress, kLinkedRelease);
    delete extra;
  }
  delete[] record->extras;
  record->extras = nullptr;
  record->extraCount = 0;
  if (record->adapter != nullptr) DestroyHandles(*record->adapter, 0, &record->allocationHandle, 1);
}

}  // namespace

// Chooses the cleanup by kind and then deletes the record, so the pointer is dead after most
// calls. Release sub-allocations before their parent, because ReleaseSub reads the parent and its
// adapter. A null record is accepted.
void AllocationRelease(KmdInterface* kmd, KmdAllocation* record, std::uint32_t /*wait*/) {
  if (record == nullptr) return;
  switch (record->kind) {
    case kAllocKernel:
      if (record->adapter != nullptr) ReleaseKernel(kmd, record);
      break;
    case kAllocSub:
      ReleaseSub(record);
      break;
    case kAllocChained:
      // The chained record goes in place of this one, which stays (this
      // layer makes no such records).
      if (record->parent != nullptr && record->parent->kind == kAllocWithExtras) {
        KmdAllocation* chained = record->parent;
        ReleaseExtraRecords(kmd, chained);
        delete chained;
        return;
      }
      break;
    case kAllocWithExtras:
      ReleaseExtraRecords(kmd, record);
      break;
    // Kinds without a case of their own, such as kAllocPlain, hold nothing beyond the record
    // itself.
    default:
      break;
  }
  delete record;
}

// Fills the caller's 37 words from the record. Words without an assignment here keep their former
// contents, so info should start zeroed; a null record changes nothing.
void AllocationDescribe(KmdInterface* /*kmd*/, const KmdAllocation* record, AllocationInfo* info) {
  if (record == nullptr) return;
  // Stores the low half first: 0x100000002 at word 4 puts 2 in word 4 and 1 in word 5.
  auto put64 = [&](std::uint32_t word, std::uint64_t value) {
    info->words[word] = static_cast<std::uint32_t>(value);
    info->words[word + 1] = static_cast<std::uint32_t>(value >> 32);
  };
  put64(kInfoSize, record->size);
  // Only the low 32 bits of the two pointers fit in their words, so on a 64-bit build they cannot
  // be turned back into pointers.
  info->words[kInfoRecord] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record));
  info->words[kInfoCpuAddress] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record->cpuAddress));
  put64(kInfoGpuAddress, record->gpuAddress);
  put64(kInfoSecondAddress, record->secondAddress);
  info->words[kInfoPitch] = record->pitch;
  info->words[kInfoWidth] = record->width;
  info->words[kInfoHeight] = record->height;
  info->words[kInfoDepth] = record->depth;
  info->words[kInfoFormatIndex] = record->formatIndex;
  info->words[kInfoTiling] = 0;
  info->words[kInfoLockWord] = record->lockWord;
  info->words[kInfoDescriptorWords] = record->descriptorWords[0];
  info->words[kInfoDescriptorWords + 1] = record->descriptorWords[1];
  for (std::uint32_t i = 0; i < 4; ++i) info->words[kInfoProcessWords + i] = record->processWords[i];
  info->words[kInfoSizeLow] = static_cast<std::uint32_t>(record->size);
  for (std::uint32_t i = 0; i < 5; ++i) info->words[kInfoKernelMapping + i] = record->kernelMapping[i];
  info->words[kInfoDisplayPrimary] = record->displayPrimary;
}

bool AllocationSetLinked(KmdAllocation* record, KmdAllocation* linked, std::uint32_t i) {
  if (record == nullptr || i >= kMaxLinked) return false;
  record->linked[i] = linked;
  // One past the position set by this call, so filling positions in rising order from 0 keeps it
  // equal to the number filled.
  record->linkedCount = i + 1;
  return true;
}

// Checks the position against kMaxLinked, not linkedCount; a position never set gives null.
KmdAllocation* AllocationGetLinked(const KmdAllocation* record, std::uint32_t i) {
  return record != nullptr && i < kMaxLinked ? record->linked[i] : nullptr;
}

// Reports limits and free amounts per class. kmd and its adapter must not be null, and out must
// have room for 27 values.
int KmdQueryMemoryInfo(KmdInterface* kmd, std::uint32_t groups, std::uint64_t* out) {
  const KmdAdapter& a = *kmd->adapter;
  const std::uint64_t* L = a.limit;
  const std::uint64_t* U = a.usage;
  // Limits and usage of classes 0 to 2 are cumulative, so differences give each class its own
  // share. Use beyond one share is carried into the next. With limits {100, 150, 400} and usage
  // {40, 80, 350}, class 2 is 250 - 270 = -20, class 1 is 50 - 60 = -10, and class 0 keeps 100 -
  // 50 = 50, the same as 400 - 350 overall.
  std::int64_t r0 = static_cast<std::int64_t>((L[2] - L[1]) - (U[2] - U[1]));
  std::uint64_t shortfall = 0;
  if (r0 < 0) {
    shortfall = static_cast<std::uint64_t>(-r0);
    r0 = 0;
  }
  std::int32_t r1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(L[1] - L[0]) -
                                              static_cast<std::uint32_t>(U[1] - U[0] + shortfall));
  shortfall = 0;
  if (r1 < 0) {
    shortfall = static_cast<std::uint32_t>(-static_cast<std::int64_t>(r1));
    r1 = 0;
  }
  const std::uint64_t r2 = L[0] - (U[0] + shortfall);
  const auto free1 = static_cast<std::uint64_t>(static_cast<std::uint32_t>(r1));

  struct GroupValue {
    std::uint32_t bit;
    std::uint32_t index;
    std::uint64_t value;
  };
  // Each row ties a group bit to one output slot. Free amounts appear under two bits, for example
  // 0x20 and 0x400, and slots 9 to 14 report 0 when asked for.
  const GroupValue values[] = {
      {0x1, 0, L[2] - L[1]},   {0x20, 1, std::uint64_t(r0)}, {0x400, 2, std::uint64_t(r0)},
      {0x2, 3, L[1] - L[0]},   {0x40, 4, free1},             {0x800, 5, free1},
      {0x4, 6, L[0]},          {0x80, 7, r2},                {0x1000, 8, r2},
      {0x8, 9, 0},             {0x100, 10, 0},               {0x2000, 11, 0},
      {0x10, 12, 0},           {0x200, 13, 0},               {0x4000, 14, 0},
      {0x1000000, 24, L[6]},   {0x2000000, 25, L[6] - U[6]}, {0x4000000, 26, L[6] - U[6]},
  };
  // Slots whose bit is not in groups keep what the caller had there.
  for (const GroupValue& v : values) {
    if ((groups & v.bit) != 0) out[v.index] = v.value;
  }
  // Slots 15 to 23 are written whatever groups says: the limit and twice the free amount for
  // classes 3, 4 and 5. Class 4 fills slots 18, 19 and 20.
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::uint32_t cls = 3 + k;
    out[15 + 3 * k] = L[cls];
    out[16 + 3 * k] = L[cls] - U[cls];
    out[17 + 3 * k] = L[cls] - U[cls];
  }
  return 1;
}

}  // namespace orv::iol
