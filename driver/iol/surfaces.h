// Surfaces: every piece of device memory a device context owns, kept in
// intrusive lists, one per pool, five pools per device, each under its own
// lock. Allocation checks the device's memory budget, asks the context for a
// kernel mapping and the kernel for the allocation record, and mirrors the
// surface on every linked context; release gives all of it back.
//
// A released node stays on its pool's active list as the pool's pending node
// until the next release or lookup in that pool retires it to the free list,
// or the next allocation reuses it. Releasing a node that is already pending
// (or already free) changes nothing. A failed allocation leaves no surface in
// any table and no budget charged.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/os/lock.h"
#include "driver/iol/fences.h"
#include "driver/iol/iol_objects.h"
#include "driver/iol/kmd.h"

namespace orv::iol {

inline constexpr std::uint32_t kPoolCount = 5;
enum SurfacePool : std::uint32_t {
  kPoolLocal = 0,     // heap kind 0
  kPoolNonLocal = 1,  // every other heap kind
  kPoolUnused = 2,
  kPoolSub = 3,       // sub-allocations
  kPoolSystem = 4,    // heap kinds 1, 8 and 9
};

enum SurfaceType : std::uint32_t {
  kSurfaceSystem = 4,
  kSurfaceLocal = 5,
  kSurfaceNonLocal = 6,
  kSurfaceForeignMapping = 8,  // the kernel mapping is owned elsewhere
  kSurfaceSub = 9,
};

// The heap kind local allocations spill to when over budget.
inline constexpr std::uint32_t kSpillHeapKind = 2;

class IOSurface : public IOLObject {
 public:
  IOSurface() = default;
  IOSurface(KmdAllocation* allocation, std::uint32_t pool, std::uint64_t size, std::uint32_t type,
            std::uint32_t category, std::uint32_t usage, const std::uint32_t* kernelMapping);
  // Copies only the linked surfaces in use.
  IOSurface(const IOSurface& other);
  // Copies all sixteen linked surfaces.
  IOSurface& operator=(const IOSurface& other);
  ~IOSurface() override { allocation = nullptr; }

  KmdAllocation* allocation = nullptr;
  std::uint32_t pool = kPoolSystem;
  std::uint64_t size = 0;
  std::uint64_t address = 0;
  std::uint32_t type = kSurfaceSub;
  std::uint32_t category = 7;
  std::uint32_t usage = 41;
  std::uint32_t kernelMapping[5] = {};
  struct SurfaceNode* linked[kMaxLinked] = {};
  std::uint32_t linkedCount = 0;
};

// A list node: the surface by value and its links.
struct SurfaceNode : IOLObject {
  IOSurface surface;
  SurfaceNode* prev = nullptr;
  SurfaceNode* next = nullptr;
};

// One pool's lists; every operation runs under that pool's lock.
struct FastList {
  SurfaceNode* freeList = nullptr;
  SurfaceNode* active = nullptr;  // newest first
  SurfaceNode* pending = nullptr; // released, still on the active list

  // The first free node, or a new one; null when none can be had.
  SurfaceNode* TakeNode();
  // Reuses the pending node in place, else pushes a node at the head of the
  // active list; null when no node can be had.
  SurfaceNode* AddSurface(const IOSurface& surface);
  // The previous pending node goes to the free list; node becomes pending.
  void RetireNode(SurfaceNode* node);
  // The pending node, if any, to the free list.
  void RetirePending();
  void Unlink(SurfaceNode* node);
  void FreeAll();
};

class SurfaceTable {
 public:
  SurfaceTable();
  ~SurfaceTable();
  SurfaceTable(const SurfaceTable&) = delete;
  SurfaceTable& operator=(const SurfaceTable&) = delete;

  // Null for a null allocation or an unknown pool.
  SurfaceNode* Add(KmdAllocation* allocation, std::uint32_t pool, std::uint64_t size, std::uint32_t type,
                   std::uint32_t category, std::uint32_t usage, const std::uint32_t* kernelMapping);
  void Retire(SurfaceNode* node);
  // Finds the surface holding base + offset; on a hit base receives its GPU
  // address and offset the offset within it.
  int Find(KmdInterface* kmd, std::uint64_t* base, std::uint64_t* offset);

  std::uint32_t reserved = 0;
  FastList pools[kPoolCount];
  os::LockObject* locks[kPoolCount] = {};
};

// Per-device budgets (KB) and the device's table.
struct IolDeviceState {
  std::uint32_t localBudget = 0;
  std::uint32_t localLimitKb = 0;
  std::uint32_t nonLocalBudget = 0;
  std::uint32_t nonLocalLimitKb = 0;
  KmdInterface* kmd = nullptr;
  SurfaceTable* table = nullptr;
  std::uint32_t localUsageKb = 0;
  std::uint32_t nonLocalUsageKb = 0;
};

// The device-context interface the surface operations run on.
class IolContext {
 public:
  virtual ~IolContext() = default;
  // Consulted only when a type-8 surface is released.
  virtual bool QueryMappingRelease() = 0;
  // Fills the 5-word mapping; non-zero on success.
  virtual int CreateKernelMapping(std::uint64_t size, std::uint32_t alignment, const std::uint32_t* heaps,
                                  std::uint32_t heapCount, std::uint32_t* mapping, std::uint32_t, std::uint32_t,
                                  std::uint32_t) = 0;
  // flag 1 on the allocation-failure paths, 0 on release.
  virtual void DestroyKernelMapping(std::uint32_t* mapping, std::uint32_t, std::uint32_t flag) = 0;

  // Linked contexts past kMaxLinked are ignored.
  std::uint32_t LinkedCount() const { return linkedCount < kMaxLinked ? linkedCount : kMaxLinked; }

  IolDeviceState* device = nullptr;
  KmdInterface* kmd = nullptr;
  std::uint32_t linkedCount = 0;
  IolContext* linked[kMaxLinked] = {};
};

SurfaceNode* SurfaceAllocate(IolContext* context, std::uint64_t size, std::uint32_t alignment, std::uint32_t c,
                             std::uint32_t d, const std::uint32_t* heaps, std::uint32_t heapCount,
                             const AllocationDescriptor* e, std::uint32_t category, std::uint32_t usage,
                             std::uint32_t h);
SurfaceNode* SurfaceSubAllocate(IolContext* context, SurfaceNode* parent, std::uint64_t offset, std::uint64_t size,
                                std::uint32_t category, std::uint32_t usage, std::uint32_t flag);
void SurfaceRelease(IolContext* context, SurfaceNode* node, std::uint32_t wait);
int SurfaceFindByAddress(IolContext* context, std::uint64_t* base, std::uint64_t* offset);

// The process-wide switch that lets fence waits pass at once; 0.
std::uint32_t& FenceSkip();
int IolWaitFence(IolContext* context, const FenceSet& fences, std::uint32_t mode, std::uint64_t* timeout);
int IolWaitIdle(IolContext* context, const FenceSet& fences, std::uint32_t mode);

// Thirty words describing one surface for the driver.
struct SurfaceInfo {
  std::uint32_t words[30] = {};
};
void SurfaceInfoOf(KmdInterface* kmd, const SurfaceNode* node, SurfaceInfo* out);

}  // namespace orv::iol
