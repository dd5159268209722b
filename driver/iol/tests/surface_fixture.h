// A device context for the surface tests: a KmdDevice, its budget record and
// table, and a context whose kernel mappings are counted and can be refused.
#pragma once

#include <algorithm>
#include <set>
#include <vector>
#include <string>

#include "driver/iol/surfaces.h"
#include "driver/iol/tests/kmd_fixture.h"

namespace orv::iol::testing {

class TestContext : public IolContext {
 public:
  bool QueryMappingRelease() override { return releaseForeign; }
  int CreateKernelMapping(std::uint64_t size, std::uint32_t, const std::uint32_t*, std::uint32_t heapCount,
                          std::uint32_t* mapping, std::uint32_t, std::uint32_t, std::uint32_t) override {
    lastHeapCount = heapCount;
    if (failMapping) return 0;
    const std::uint64_t gpu = nextGpu;
    // Every mapping gets its own address, empty ones too.
    nextGpu += std::max<std::uint64_t>((size + 0xfff) & ~0xfffull, 0x1000);
    mapping[0] = static_cast<std::uint32_t>(gpu);
    mapping[1] = static_cast<std::uint32_t>(gpu >> 32);
    live.insert(gpu);
    return 1;
  }
  void DestroyKernelMapping(std::uint32_t* mapping, std::uint32_t, std::uint32_t flag) override {
    const std::uint64_t gpu = mapping[0] | std::uint64_t{mapping[1]} << 32;
    if (live.erase(gpu) == 0) ++unknownDestroys;
    lastDestroyFlag = flag;
  }

  bool releaseForeign = true;
  bool failMapping = false;
  std::uint64_t nextGpu = 0x100000;
  std::set<std::uint64_t> live;
  std::uint32_t unknownDestroys = 0;
  std::uint32_t lastDestroyFlag = 99;
  std::uint32_t lastHeapCount = 0;
};

struct SurfaceDevice {
  SurfaceDevice() {
    state.kmd = &dev.kmd;
    state.table = &table;
    context.device = &state;
    context.kmd = &dev.kmd;
  }
  // Surfaces a test leaves allocated go back, so their kernel records do not
  // outlive the device.
  ~SurfaceDevice() {
    std::vector<SurfaceNode*> live;
    for (const FastList& list : table.pools)
      for (SurfaceNode* n = list.active; n != nullptr; n = n->next)
        if (n->surface.allocation != nullptr && n != list.pending) live.push_back(n);
    for (SurfaceNode* n : live) SurfaceRelease(&context, n, 0);
  }
  KmdDevice dev;
  SurfaceTable table;
  IolDeviceState state;
  TestContext context;
};

// Which list of its pool a node is on: 0 free, 1 active, and whether pending.
struct NodePlace {
  int onFree = 0;
  int onActive = 0;
};
inline NodePlace PlaceOfNode(const FastList& list, const SurfaceNode* node) {
  NodePlace p;
  for (const SurfaceNode* n = list.freeList; n != nullptr; n = n->next) p.onFree += n == node;
  for (const SurfaceNode* n = list.active; n != nullptr; n = n->next) p.onActive += n == node;
  return p;
}

// Every node on exactly one list, the active list doubly linked, the pending
// node on the active list. Returns the number of active nodes.
inline std::uint32_t CheckLists(const FastList& list, std::string* fault) {
  std::set<const SurfaceNode*> seen;
  std::uint32_t active = 0;
  const SurfaceNode* prev = nullptr;
  bool pendingFound = list.pending == nullptr;
  for (const SurfaceNode* n = list.active; n != nullptr; prev = n, n = n->next) {
    if (!seen.insert(n).second) return *fault = "active list repeats a node", active;
    if (n->prev != prev) return *fault = "broken back link", active;
    pendingFound |= n == list.pending;
    ++active;
  }
  for (const SurfaceNode* n = list.freeList; n != nullptr; n = n->next) {
    if (!seen.insert(n).second) return *fault = "node on two lists", active;
  }
  if (!pendingFound) *fault = "pending node not on the active list";
  return active;
}

}  // namespace orv::iol::testing
