/*
 * Allocates, sub-allocates, releases and looks up device surfaces, each held as a node in one of
 * its device's pool lists. An allocation passes the budget check, gets a kernel mapping and a
 * kernel record, and then a table node; the record and node are repeated on linked contexts, and a
 * failure on the main path undoes the earlier steps. Release works from a copy of the surface,
 * because its node can be reused once retired. The pool chosen at allocation also tells release
 * which usage counter to credit, so the heap tests, pool choice and size threshold must stay in
 * step.
 */
#include "driver/iol/surfaces.h"

#include <cstring>
#include <new>

#include "analysis/os/startup.h"
#include "analysis/util/grow_array.h"
#include "driver/iol/dump.h"

namespace orv::iol {

// ---- Surfaces and lists ----

namespace {
constexpr std::uint32_t kSurfaceInfoGpuAddress = 2;
}  // namespace

IOSurface::IOSurface(KmdAllocation* allocation_, std::uint32_t pool_, std::uint64_t size_, std::uint32_t type_,
                     std::uint32_t category_, std::uint32_t usage_, const std::uint32_t* kernelMapping_)
    : allocation(allocation_), pool(pool_), size(size_), type(type_), category(category_), usage(usage_) {
  // Without a mapping the five words stay zero, which is how sub-allocations are stored.
  if (kernelMapping_ != nullptr) std::memcpy(kernelMapping, kernelMapping_, sizeof kernelMapping);
}

IOSurface::IOSurface(const IOSurface& other)
    : IOLObject(),
      allocation(other.allocation),
      pool(other.pool),
      size(other.size),
      address(other.address),
      type(other.type),
      category(other.category),
      usage(other.usage),
      linkedCount(other.linkedCount) {
  std::memcpy(kernelMapping, other.kernelMapping, sizeof kernelMapping);
  // The clamp keeps the loop inside both arrays whatever linkedCount says, and slots past it keep
  // their null default.
  const std::uint32_t used = linkedCount < kMaxLinked ? linkedCount : kMaxLinked;
  for (std::uint32_t i = 0; i < used; ++i) linked[i] = other.linked[i];
}

IOSurface& IOSurface::operator=(const IOSurface& other) {
  allocation = other.allocation;
  pool = other.pool;
  size = other.size;
  address = other.address;
  type = other.type;
  category = other.category;
  usage = other.usage;
  std::memcpy(kernelMapping, other.kernelMapping, sizeof kernelMapping);
  // AddSurface assigns over a reused node, so a new surface without links has to wipe the pointers
  // the previous one left in the later slots.
  std::memcpy(linked, other.linked, sizeof linked);
  linkedCount = other.linkedCount;
  return *this;
}

SurfaceNode* FastList::TakeNode() {
  // The non-throwing new turns an allocation failure into a null that SurfaceTable::Add passes up,
  // so its callers can roll back.
  if (freeList == nullptr) return new (std::nothrow) SurfaceNode;
  SurfaceNode* node = freeList;
  freeList = node->next;
  node->next = nullptr;
  node->prev = nullptr;
  return node;
}

SurfaceNode* FastList::AddSurface(const IOSurface& surface) {
  // The pending node is still linked into the active list, so only its surface is replaced and its
  // place in the list does not change. Pushing it again would corrupt the links.
  if (pending != nullptr) {
    SurfaceNode* node = pending;
    pending = nullptr;
    node->surface = surface;
    return node;
  }
  SurfaceNode* node = TakeNode();
  if (node == nullptr) return nullptr;
  node->prev = nullptr;
  node->next = active;
  if (active != nullptr) active->prev = node;
  active = node;
  node->surface = surface;
  return node;
}

void FastList::Unlink(SurfaceNode* node) {
  // A node without a predecessor is taken to be the head, so the node must be on the active list:
  // passing a free one would overwrite active with that node's free-list link.
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    active = node->next;
  }
  if (node->next != nullptr) node->next->prev = node->prev;
  node->prev = nullptr;
  node->next = nullptr;
}

void FastList::RetirePending() {
  if (pending == nullptr) return;
  SurfaceNode* node = pending;
  pending = nullptr;
  // Unlinking has to come before next is reused as the free-list link, or a walk of the active
  // list would run on into the free nodes.
  Unlink(node);
  // The null allocation marks the node as free, and IsLive relies on it to turn away a second
  // release.
  node->surface.allocation = nullptr;
  node->next = freeList;
  freeList = node;
}

void FastList::RetireNode(SurfaceNode* node) {
  // Retiring the pending node again would free it while it stays pending.
  if (node == pending) return;
  // One node at most is pending per pool, so the earlier one moves to the free list before this
  // one takes its place.
  RetirePending();
  pending = node;
}

void FastList::FreeAll() {
  // The pending node is also on the active list, so walking it separately would delete it twice.
  for (SurfaceNode* list : {freeList, active}) {
    while (list != nullptr) {
      SurfaceNode* next = list->next;
      delete list;
      list = next;
    }
  }
  freeList = active = pending = nullptr;
}

SurfaceTable::SurfaceTable() {
  for (os::LockObject*& lock : locks) lock = os::LockCreate(nullptr);
}

SurfaceTable::~SurfaceTable() {
  for (std::uint32_t i = 0; i < kPoolCount; ++i) {
    // No lock is taken here, so no other thread may still be using the table when it is destroyed.
    pools[i].FreeAll();
    os::LockDestroy(locks[i]);
  }
}

SurfaceNode* SurfaceTable::Add(KmdAllocation* allocation, std::uint32_t pool, std::uint64_t size, std::uint32_t type,
                               std::uint32_t category, std::uint32_t usage, const std::uint32_t* kernelMapping) {
  if (allocation == nullptr || pool >= kPoolCount) return nullptr;
  // The surface is built before the lock is taken, so the lock covers only the list work.
  const IOSurface surface(allocation, pool, size, type, category, usage, kernelMapping);
  os::LockGuard hold(locks[pool]);
  return pools[pool].AddSurface(surface);
}

void SurfaceTable::Retire(SurfaceNode* node) {
  const std::uint32_t pool = node->surface.pool;
  if (pool >= kPoolCount) return;
  os::LockGuard hold(locks[pool]);
  pools[pool].RetireNode(node);
}

int SurfaceTable::Find(KmdInterface* kmd, std::uint64_t* base, std::uint64_t* offset) {
  const std::uint64_t target = *base + *offset;
  for (std::uint32_t pool = 0; pool < kPoolCount; ++pool) {
    os::LockGuard hold(locks[pool]);
    FastList& list = pools[pool];
    // A released surface may still sit on the active list with its kernel record already gone.
    // Retiring it first keeps the walk below from matching and describing it.
    list.RetirePending();
    for (SurfaceNode* node = list.active; node != nullptr; node = node->next) {
      const IOSurface& s = node->surface;
      // A size of zero, or one with the top bit set, counts as one byte, so such a surface matches
      // only its exact start address.
      const std::uint64_t extent = static_cast<std::int64_t>(s.size) <= 0 ? 1 : s.size;
      // Subtracting after the lower-bound test avoids the wrap that address + extent could suffer.
      // With address 0x1000 and size 0x100, target 0x10ff matches at offset 0xff and 0x1100 does
      // not.
      if (target < s.address || target - s.address >= extent) continue;
      SurfaceInfo info;
      SurfaceInfoOf(kmd, node, &info);
      *base = info.words[kSurfaceInfoGpuAddress] | std::uint64_t{info.words[kSurfaceInfoGpuAddress + 1]} << 32;
      *offset = target - s.address;
      return 1;
    }
  }
  return 0;
}


namespace {

struct InfoCopy {
  std::uint8_t to;
  std::uint8_t from;
};
// SurfaceInfo word <- AllocationInfo word.
constexpr InfoCopy kSurfaceInfoCopies[] = {
    {0, 2},   {1, 3},   {2, 4},   {3, 5},   {4, 6},   {5, 7},   {6, 10},  {7, 11},  {8, 12},  {10, 14},
    {11, 15}, {13, 16}, {14, 17}, {15, 18}, {16, 20}, {17, 21}, {18, 8},  {19, 9},  {20, 23}, {22, 22},
    {23, 24}, {24, 25}, {25, 26}, {26, 27}, {27, 28}, {26, 13}, {27, 14}, {28, 29}, {29, 36},
};
constexpr std::uint32_t kSurfaceClassWord = 12;

// Sub-allocations share class 2 with the non-local pool, whichever pool their parent is in; the
// local pool falls through to 0.
std::uint32_t SurfaceClassOf(std::uint32_t pool) {
  if (pool == kPoolNonLocal || pool == kPoolSub) return 2;
  return pool == kPoolSystem ? 1 : 0;
}

}  // namespace

void SurfaceInfoOf(KmdInterface* kmd, const SurfaceNode* node, SurfaceInfo* out) {
  *out = SurfaceInfo{};
  AllocationInfo info;
  AllocationDescribe(kmd, node->surface.allocation, &info);
  // Table order matters: words 26 and 27 are written twice, and the later entries, from words 13
  // and 14, win. Words 9 and 21 have no entry and stay zero.
  for (const InfoCopy& copy : kSurfaceInfoCopies) out->words[copy.to] = info.words[copy.from];
  out->words[kSurfaceClassWord] = SurfaceClassOf(node->surface.pool);
}

// ---- Allocation, sub-allocation, release ----

namespace {

// These are the same four kinds that PlaceOf sends to the local and system pools. Release picks
// the counter by pool, so a kind added to one function must be added to the other.
bool IsLocalHeap(std::uint32_t kind) { return kind == 0 || kind == 1 || kind == 8 || kind == 9; }

struct TypeAndPool {
  std::uint32_t type;
  std::uint32_t pool;
};
TypeAndPool PlaceOf(std::uint32_t firstKind) {
  if (firstKind == 0) return {kSurfaceLocal, kPoolLocal};
  if (firstKind == 1 || firstKind == 8 || firstKind == 9) return {kSurfaceSystem, kPoolSystem};
  return {kSurfaceNonLocal, kPoolNonLocal};
}

constexpr std::uint32_t kMinBudgetedSize = 1024;
constexpr std::uint32_t kDumpAlignment = 2048;
constexpr std::uint32_t kPagedUsage = 37;
constexpr std::uint32_t kPagedHeap = 9;
constexpr std::uint32_t kBudgetGroups = 0xe7;

// Over budget when k + usage reaches the limit (64 bits: no wrap when usage
// already exceeds the limit), or when the size reaches the free bytes the
// kernel reports.
bool OverBudget(std::uint64_t k, std::uint32_t usage, std::uint32_t limit, std::uint64_t size,
                std::uint64_t freeBytes) {
  // Reaching the limit already counts as over: with 900 KB used of 1000, a 99 KB request fits and
  // a 100 KB request does not.
  return k + usage >= limit || size >= freeBytes;
}

struct MemoryFree {
  std::uint64_t local;
  std::uint64_t nonLocal;
};
MemoryFree ReadFree(KmdInterface* kmd) {
  // Values the query leaves unfilled stay zero, and zero free bytes make OverBudget refuse any
  // size.
  std::uint64_t values[kMemoryInfoValues] = {};
  KmdQueryMemoryInfo(kmd, kBudgetGroups, values);
  return {values[1] + values[4], values[7]};
}

// Moves the list to its first kind 2; false when it holds none.
bool AdvanceToSpill(const std::uint32_t*& heaps, std::uint32_t& count) {
  // The caller's pointer and count move together, so the list still ends where it did: {0, 1, 2,
  // 3} with count 4 becomes {2, 3} with count 2.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (heaps[i] == kSpillHeapKind) {
      heaps += i;
      count -= i;
      return true;
    }
  }
  return false;
}

// What the budget step charged, given back when a later step fails.
struct BudgetCharge {
  std::uint32_t* counter = nullptr;
  std::uint32_t kb = 0;
  void Undo() {
    // A charge that was never made has a null counter and changes nothing; the subtraction stops
    // at zero instead of wrapping.
    if (counter != nullptr) *counter = *counter > kb ? *counter - kb : 0;
  }
};

bool ApplyBudget(IolContext* context, std::uint64_t& size, const std::uint32_t*& heaps, std::uint32_t& count,
                 std::uint32_t usage, BudgetCharge* charge) {
  IolDeviceState& device = *context->device;
  const std::uint32_t first = heaps[0];
  auto nonLocalTest = [&](std::uint64_t k) {
    const MemoryFree free = ReadFree(context->kmd);
    return !OverBudget(k, device.nonLocalUsageKb, device.nonLocalLimitKb, size, free.nonLocal);
  };
  if (IsLocalHeap(first)) {
    if (usage == kPagedUsage && first == kPagedHeap) {
      const std::uint64_t page = os::PageSize();
      // Rounds up to whole pages and adds one more: with 4096-byte pages, 5000 bytes become 12288.
      // As size is a reference, the budget, mapping and record all use the larger value.
      size = ((size + page - 1) / page + 1) * page;
    }
    // A zero budget switches the check off. Sizes below 1024 bytes would charge 0 KB, and
    // SurfaceRelease applies the same threshold, so they are neither charged nor credited.
    if (device.localBudget == 0 || size < kMinBudgetedSize) return true;
    const std::uint64_t k = size / 1024;
    const MemoryFree free = ReadFree(context->kmd);
    if (!OverBudget(k, device.localUsageKb, device.localLimitKb, size, free.local)) {
      device.localUsageKb += static_cast<std::uint32_t>(k);
      *charge = {&device.localUsageKb, static_cast<std::uint32_t>(k)};
      return true;
    }
    // The non-local budget is tested before the heap list is moved or anything is charged, so a
    // refusal leaves no charge to undo.
    if (device.nonLocalBudget != 0 && !nonLocalTest(k)) return false;
    // No kind 2 to spill to: nothing to allocate in.
    if (!AdvanceToSpill(heaps, count)) return false;
    // A spilled allocation is charged to the non-local counter alone. That matches its release,
    // because its first heap kind is now 2 and PlaceOf puts it in the non-local pool.
    if (device.nonLocalBudget != 0) {
      device.nonLocalUsageKb += static_cast<std::uint32_t>(k);
      *charge = {&device.nonLocalUsageKb, static_cast<std::uint32_t>(k)};
    }
    return true;
  }
  if (device.nonLocalBudget == 0 || size < kMinBudgetedSize) return true;
  const std::uint64_t k = size / 1024;
  if (!nonLocalTest(k)) return false;
  device.nonLocalUsageKb += static_cast<std::uint32_t>(k);
  *charge = {&device.nonLocalUsageKb, static_cast<std::uint32_t>(k)};
  return true;
}

using RecordList = GrowArray<KmdAllocation*>;

}  // namespace

SurfaceNode* SurfaceAllocate(IolContext* context, std::uint64_t size, std::uint32_t alignment, std::uint32_t c,
                             std::uint32_t d, const std::uint32_t* heaps, std::uint32_t heapCount,
                             const AllocationDescriptor* e, std::uint32_t category, std::uint32_t usage,
                             std::uint32_t h) {
  if (context == nullptr || context->device == nullptr || context->device->table == nullptr ||
      context->kmd == nullptr || context->kmd->adapter == nullptr || heaps == nullptr || heapCount == 0) {
    return nullptr;
  }
  IolDeviceState& device = *context->device;
  // While dumping is on, smaller alignments are raised, so a request for 16 is allocated and
  // dumped with 2048.
  if (DumpEnabled() != 0 && alignment < kDumpAlignment) alignment = kDumpAlignment;

  BudgetCharge charge;
  if (!ApplyBudget(context, size, heaps, heapCount, usage, &charge)) {
    DumpOnSurfaceAllocate(&device, nullptr, size, alignment, 0);
    return nullptr;
  }

  std::uint32_t mapping[5] = {};
  // The mapping comes before the record because AllocationCreate takes it as input, both here and
  // for each linked context.
  if (context->CreateKernelMapping(size, alignment, heaps, heapCount, mapping, 0, 0, 0) == 0) {
    charge.Undo();
    return nullptr;
  }
  KmdAllocation* record =
      AllocationCreate(context->kmd, heaps, heapCount, size, alignment, c, d, e, usage, h, mapping);
  if (record == nullptr) {
    context->DestroyKernelMapping(mapping, 0, 1);
    charge.Undo();
    return nullptr;
  }

  // heaps may have been advanced by ApplyBudget, so this reads the kind the surface really starts
  // with, not the one the caller listed first.
  const TypeAndPool place = PlaceOf(heaps[0]);
  const std::uint32_t linkedCount = context->LinkedCount();
  RecordList linkedRecords;
  for (std::uint32_t i = 0; i < linkedCount; ++i) {
    IolContext* other = context->linked[i];
    // A null is pushed for a missing context, so index i means the same context in linkedRecords,
    // context->linked and the surface's linked slots. Linked devices are not charged for these
    // copies.
    linkedRecords.Push(other != nullptr ? AllocationCreate(other->kmd, heaps, heapCount, size, alignment, c, d, e,
                                                           usage, h, mapping)
                                        : nullptr);
  }

  DumpOnSurfaceAllocate(&device, record, size, alignment, place.type);
  SurfaceNode* node = device.table->Add(record, place.pool, size, place.type, category, usage, mapping);
  if (node == nullptr) {
    // No node to hold it: give everything back.
    for (std::uint32_t i = 0; i < linkedCount; ++i) {
      // Only non-null records are released, and such a record exists only where context->linked[i]
      // was non-null, so the pointer needs no test of its own.
      if (linkedRecords[i] != nullptr) AllocationRelease(context->linked[i]->kmd, linkedRecords[i], 0);
    }
    AllocationRelease(context->kmd, record, 0);
    context->DestroyKernelMapping(mapping, 0, 1);
    charge.Undo();
    return nullptr;
  }
  for (std::uint32_t i = 0; i < linkedCount; ++i) {
    IolContext* other = context->linked[i];
    if (linkedRecords[i] != nullptr && other->device != nullptr && other->device->table != nullptr) {
      node->surface.linked[i] =
          other->device->table->Add(linkedRecords[i], place.pool, size, place.type, category, usage, mapping);
    }
    AllocationSetLinked(record, linkedRecords[i], i);
    // The count advances even when slot i stays null, so it bounds the slots to look at and does
    // not say how many are filled.
    node->surface.linkedCount = i + 1;
  }
  return node;
}

SurfaceNode* SurfaceSubAllocate(IolContext* context, SurfaceNode* parent, std::uint64_t offset, std::uint64_t size,
                                std::uint32_t category, std::uint32_t usage, std::uint32_t flag) {
  if (context == nullptr || context->device == nullptr || context->device->table == nullptr || parent == nullptr) {
    return nullptr;
  }
  KmdAllocation* parentRecord = parent->surface.allocation;
  KmdAllocation* record = AllocationCreateSub(context->kmd, parentRecord, offset, size, flag);
  if (record == nullptr) return nullptr;
  // The zero mapping records that a sub-allocation has none of its own; SurfaceRelease skips the
  // mapping teardown for this pool. No budget is charged here either.
  const std::uint32_t noMapping[5] = {};
  SurfaceNode* node = context->device->table->Add(record, kPoolSub, size, kSurfaceSub, category, usage, noMapping);
  if (node == nullptr) {
    AllocationRelease(context->kmd, record, 0);
    return nullptr;
  }
  const std::uint32_t linkedCount = context->LinkedCount();
  for (std::uint32_t i = 0; i < linkedCount; ++i) {
    IolContext* other = context->linked[i];
    KmdAllocation* parentLinked = AllocationGetLinked(parentRecord, i);
    if (other == nullptr || parentLinked == nullptr) continue;
    KmdAllocation* sub = AllocationCreateSub(other->kmd, parentLinked, offset, size, flag);
    // A linked context that fails is skipped and the main sub-allocation still succeeds.
    if (sub == nullptr) continue;
    SurfaceNode* linkedNode = other->device != nullptr && other->device->table != nullptr
                                  ? other->device->table->Add(sub, kPoolSub, size, kSurfaceSub, category, usage,
                                                              noMapping)
                                  : nullptr;
    if (linkedNode == nullptr) {
      AllocationRelease(other->kmd, sub, 0);
      continue;
    }
    AllocationSetLinked(record, sub, i);
    node->surface.linked[i] = linkedNode;
    // Skipped contexts leave null gaps: if context 0 fails and context 1 works, the count is 2 and
    // slot 0 is null. Release therefore tests each slot.
    node->surface.linkedCount = i + 1;
  }
  return node;
}

namespace {

void GiveBack(std::uint32_t& usageKb, std::uint64_t kb) {
  // Crediting more than is charged stops at zero, since a wrapped counter would make later
  // requests look over budget.
  usageKb = kb >= usageKb ? 0 : usageKb - static_cast<std::uint32_t>(kb);
}

// True while the node holds a live surface: not pending, not free.
bool IsLive(SurfaceTable& table, SurfaceNode* node) {
  const std::uint32_t pool = node->surface.pool;
  if (pool >= kPoolCount) return false;
  os::LockGuard hold(table.locks[pool]);
  // A free node has a null allocation and a pending one still holds its old pointer, so both tests
  // are needed.
  return node->surface.allocation != nullptr && table.pools[pool].pending != node;
}

}  // namespace

void SurfaceRelease(IolContext* context, SurfaceNode* node, std::uint32_t wait) {
  if (context == nullptr || node == nullptr || context->device == nullptr || context->device->table == nullptr) return;
  IolDeviceState& device = *context->device;
  if (!IsLive(*device.table, node)) return;
  // Once the node is retired, another allocation may overwrite it, so everything below reads this
  // copy.
  IOSurface s = node->surface;
  KmdAllocation* record = s.allocation;

  if (s.type != kSurfaceForeignMapping) {
    const bool local = s.pool == kPoolLocal || s.pool == kPoolSystem;
    if ((local && device.localBudget != 0) || (!local && device.nonLocalBudget != 0)) {
      AllocationInfo info;
      AllocationDescribe(context->kmd, record, &info);
      const std::uint64_t bytes = info.words[kInfoSize] | std::uint64_t{info.words[kInfoSize + 1]} << 32;
      // The size comes from the kernel's description of the record, and the threshold mirrors
      // ApplyBudget: 4096 bytes give back 4 KB, 1000 bytes give back nothing.
      if (info.words[kInfoWidth] != 0 && bytes >= kMinBudgetedSize) {
        GiveBack(local ? device.localUsageKb : device.nonLocalUsageKb, bytes / 1024);
      }
    }
  }

  const std::uint32_t linkedCount = context->LinkedCount();
  for (std::uint32_t i = 0; i < linkedCount; ++i) {
    KmdAllocation* linkedRecord = AllocationGetLinked(record, i);
    // The link is cleared before the linked record is released, so the main record does not keep a
    // pointer to a dead one.
    if (linkedRecord != nullptr) AllocationSetLinked(record, nullptr, i);
    IolContext* other = context->linked[i];
    if (i < s.linkedCount && s.linked[i] != nullptr && other != nullptr) {
      if (other->device != nullptr && other->device->table != nullptr) other->device->table->Retire(s.linked[i]);
      AllocationRelease(other->kmd, linkedRecord, wait);
    }
  }

  // Retiring before the record is released means a lookup that starts in between drops the node
  // instead of describing a record that is going away.
  device.table->Retire(node);
  // The dump is handed the record, so it has to run before AllocationRelease.
  DumpOnSurfaceRelease(&device, record, s.type);
  AllocationRelease(context->kmd, record, wait);

  if (s.type != kSurfaceForeignMapping) {
    // The mapping goes last, after the records created with it. A sub-allocation has none; a
    // foreign mapping is destroyed only if the context agrees and one of its first two words is
    // set.
    if (s.pool != kPoolSub) context->DestroyKernelMapping(s.kernelMapping, 0, 0);
  } else if (context->QueryMappingRelease() && (s.kernelMapping[0] | s.kernelMapping[1]) != 0) {
    context->DestroyKernelMapping(s.kernelMapping, 0, 0);
  }
}

int SurfaceFindByAddress(IolContext* context, std::uint64_t* base, std::uint64_t* offset) {
  if (context == nullptr || context->device == nullptr || context->device->table == nullptr) return 0;
  return context->device->table->Find(context->kmd, base, offset);
}

std::uint32_t& FenceSkip() {
  // Callers get a reference to this one static, so writing through it changes the switch for the
  // whole process.
  static std::uint32_t skip = 0;
  return skip;
}

int IolWaitFence(IolContext* context, const FenceSet& fences, std::uint32_t mode, std::uint64_t* timeout) {
  // The switch is tested before the pointers, so with it on even a null context reports success.
  if (FenceSkip() != 0) return 1;
  if (context == nullptr || context->kmd == nullptr) return 0;
  return WaitFences(context->kmd->fenceWindow, FenceReachedTest, fences, context->kmd, mode, timeout) ? 1 : 0;
}

int IolWaitIdle(IolContext* context, const FenceSet& fences, std::uint32_t mode) {
  if (context == nullptr) return 0;
  // FenceSkip is not consulted here, so idle waits still run while the switch is on.
  return FenceWaitIdle(context->kmd, fences, mode);
}

}  // namespace orv::iol
