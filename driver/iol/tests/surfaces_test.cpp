/*
 * Tests how surfaces are allocated, sub-allocated, mirrored to linked contexts, looked up and
 * released, against a kernel double and the counting context of the fixture. The rule behind most
 * checks is that a released node stays on its pool's active list as the pending node, until the
 * next release in that pool or a lookup moves it to the free list, or an allocation takes it
 * again. The directed tests fix one behaviour each: list moves, budgets in KB, failure clean-up
 * and record copies. The model test then runs random operations against its own bookkeeping and
 * compares lists and usage as it goes.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "analysis/os/startup.h"
#include "driver/iol/surfaces.h"
#include "driver/iol/tests/surface_fixture.h"

namespace orv::iol {
namespace {

using testing::CheckLists;
using testing::KernelDouble;
using testing::PlaceOfNode;
using testing::SurfaceDevice;

const std::uint32_t kLocalHeap[] = {0};

// The single heap kind 0 puts the surface in kPoolLocal and charges the local budget when that is
// on. There is no kind 2 in the list, so an allocation over budget fails instead of spilling.
SurfaceNode* AllocLocal(SurfaceDevice& d, std::uint64_t size) {
  return SurfaceAllocate(&d.context, size, 256, 0, 0, kLocalHeap, 1, nullptr, 1, 5, 0);
}

// Adds up the active nodes of all pools and fails the test on a damaged list. A pending node is
// still on the active list, so the sum can exceed the number of surfaces in use.
std::uint32_t ActiveCount(const SurfaceTable& table) {
  std::uint32_t n = 0;
  for (const FastList& list : table.pools) {
    std::string fault;
    n += CheckLists(list, &fault);
    EXPECT_EQ(fault, "");
  }
  return n;
}

TEST(SurfaceListTest, ReleaseMakesPendingThenFree) {
  SurfaceDevice d;
  KernelDouble kernel;
  SurfaceNode* a = AllocLocal(d, 4096);
  SurfaceNode* b = AllocLocal(d, 4096);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->surface.type, kSurfaceLocal);
  EXPECT_EQ(a->surface.pool, kPoolLocal);
  const FastList& pool = d.table.pools[kPoolLocal];
  // The first release only marks the node: it becomes pending but does not leave the active list.
  SurfaceRelease(&d.context, a, 0);
  EXPECT_EQ(pool.pending, a);
  EXPECT_EQ(PlaceOfNode(pool, a).onActive, 1);
  // A pool has one pending place, so releasing b pushes a out to the free list.
  SurfaceRelease(&d.context, b, 0);
  EXPECT_EQ(pool.pending, b);
  EXPECT_EQ(PlaceOfNode(pool, a).onFree, 1);
  EXPECT_EQ(PlaceOfNode(pool, a).onActive, 0);
  EXPECT_EQ(PlaceOfNode(pool, b).onActive, 1);
  // Both kernel mappings are gone although b is still pending: only the node is held back, not
  // what it owned.
  EXPECT_TRUE(d.context.live.empty());

  // The pending node is reused before the free one.
  SurfaceNode* c = AllocLocal(d, 100);
  EXPECT_EQ(c, b);
  EXPECT_EQ(pool.pending, nullptr);
  EXPECT_EQ(pool.freeList, a);
  EXPECT_EQ(ActiveCount(d.table), 1u);
}

// A release must recognise a node that is pending and one already on the free list. Acting twice
// on a would take its 8 KB off the usage again, turning 4 into 0, and could link the node twice,
// so that two later surfaces would share it.
TEST(SurfaceListTest, DoubleReleaseChangesNothing) {
  SurfaceDevice d;
  KernelDouble kernel;
  d.state.localBudget = 1;
  d.state.localLimitKb = 1000;
  SurfaceNode* a = AllocLocal(d, 8192);
  SurfaceNode* b = AllocLocal(d, 4096);
  // Usage is counted in KB: 8192 + 4096 bytes are 12.
  ASSERT_EQ(d.state.localUsageKb, 12u);
  SurfaceRelease(&d.context, a, 0);
  SurfaceRelease(&d.context, a, 0);  // still pending
  EXPECT_EQ(kernel.Of(kKmdDestroyAllocation).size(), 1u);
  EXPECT_EQ(d.state.localUsageKb, 4u);
  SurfaceRelease(&d.context, b, 0);
  SurfaceRelease(&d.context, a, 0);  // on the free list now
  EXPECT_EQ(kernel.Of(kKmdDestroyAllocation).size(), 2u);
  EXPECT_EQ(d.state.localUsageKb, 0u);
  // Two new surfaces get two different nodes.
  SurfaceNode* x = AllocLocal(d, 64);
  SurfaceNode* y = AllocLocal(d, 64);
  EXPECT_NE(x, y);
  EXPECT_EQ(d.context.unknownDestroys, 0u);
}

TEST(SurfaceLookupTest, FindsByAddressAndRetiresPending) {
  SurfaceDevice d;
  KernelDouble kernel;
  // A surface of size 0 counts as one byte long, so target 0 finds it and target 1 does not.
  SurfaceNode* empty = AllocLocal(d, 0);
  ASSERT_NE(empty, nullptr);
  const std::uint64_t gpu = empty->surface.allocation->gpuAddress;
  std::uint64_t base = 0, offset = 0;
  // The lookup adds base and offset into one target and looks for a surface whose extent reaches
  // past it. On a hit base becomes the surface's address and offset the whole target.
  EXPECT_EQ(SurfaceFindByAddress(&d.context, &base, &offset), 1);
  EXPECT_EQ(base, gpu);
  EXPECT_EQ(offset, 0u);
  base = 1, offset = 0;
  EXPECT_EQ(SurfaceFindByAddress(&d.context, &base, &offset), 0);
  EXPECT_EQ(base, 1u);  // a miss leaves the arguments

  // The node is pending and still on the active list here. The lookup has to retire it to the free
  // list first, otherwise it would report a released surface.
  SurfaceRelease(&d.context, empty, 0);
  base = 0, offset = 0;
  EXPECT_EQ(SurfaceFindByAddress(&d.context, &base, &offset), 0);
  EXPECT_EQ(d.table.pools[kPoolLocal].pending, nullptr);
  EXPECT_EQ(d.table.pools[kPoolLocal].freeList, empty);

  SurfaceNode* big = AllocLocal(d, 4096);
  // 4000 + 90 = 4090 is inside the 4096 bytes, so the sum comes back as the offset.
  base = 4000, offset = 90;
  EXPECT_EQ(SurfaceFindByAddress(&d.context, &base, &offset), 1);
  EXPECT_EQ(base, big->surface.allocation->gpuAddress);
  EXPECT_EQ(offset, 4090u);
  // An address near the top of the range does not wrap into a match.
  base = ~0ull, offset = 2;
  EXPECT_EQ(SurfaceFindByAddress(&d.context, &base, &offset), 1);  // target 1 is inside
  base = ~0ull - 5, offset = 0;
  EXPECT_EQ(SurfaceFindByAddress(&d.context, &base, &offset), 0);
}

TEST(SurfaceBudgetTest, PagedUsageRoundsUpAndAddsAPage) {
  SurfaceDevice d;
  KernelDouble kernel;
  const std::uint64_t page = os::PageSize();
  const std::uint32_t heap9[] = {9};
  // With 37 as the tenth argument the size is rounded up to whole pages and one page is added: one
  // page gives two, one page and a byte gives three.
  for (auto [asked, made] : {std::pair<std::uint64_t, std::uint64_t>{page, 2 * page}, {page + 1, 3 * page}}) {
    SurfaceNode* n = SurfaceAllocate(&d.context, asked, 0, 0, 0, heap9, 1, nullptr, 0, 37, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->surface.size, made);
    EXPECT_EQ(n->surface.pool, kPoolSystem);
    EXPECT_EQ(n->surface.type, kSurfaceSystem);
  }
  // With 36 instead of 37 the size stays as asked.
  SurfaceNode* plain = SurfaceAllocate(&d.context, page, 0, 0, 0, heap9, 1, nullptr, 0, 36, 0);
  EXPECT_EQ(plain->surface.size, page);
}

TEST(SurfaceBudgetTest, OverLocalBudgetSpillsOrFails) {
  KernelDouble kernel;
  {
    // Non-local switch off: the list advances to its first kind 2, no budget change.
    SurfaceDevice d;
    d.state.localBudget = 1;
    // The sum has to stay below the limit, so 0 + 8 KB against a limit of 8 is already over.
    d.state.localLimitKb = 8;
    // The list is cut to start at its first kind 2, leaving {2, 5}, which is why the context sees
    // a count of 2.
    const std::uint32_t heaps[] = {0, 3, 2, 5};
    SurfaceNode* n = SurfaceAllocate(&d.context, 8192, 0, 0, 0, heaps, 4, nullptr, 0, 5, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(d.context.lastHeapCount, 2u);
    EXPECT_EQ(n->surface.pool, kPoolNonLocal);
    EXPECT_EQ(n->surface.type, kSurfaceNonLocal);
    EXPECT_EQ(d.state.localUsageKb, 0u);
    EXPECT_EQ(d.state.nonLocalUsageKb, 0u);
  }
  {
    // With it on the spill is charged to the non-local budget.
    SurfaceDevice d;
    d.state.localBudget = 1;
    d.state.localLimitKb = 8;
    d.state.nonLocalBudget = 1;
    d.state.nonLocalLimitKb = 100;
    const std::uint32_t heaps[] = {0, 2};
    ASSERT_NE(SurfaceAllocate(&d.context, 8192, 0, 0, 0, heaps, 2, nullptr, 0, 5, 0), nullptr);
    EXPECT_EQ(d.state.nonLocalUsageKb, 8u);
    // 8 KB used plus 8 KB asked is 16, not below 10, so the spill is refused too and the usage
    // must stay as it was.
    d.state.nonLocalLimitKb = 10;
    EXPECT_EQ(SurfaceAllocate(&d.context, 8192, 0, 0, 0, heaps, 2, nullptr, 0, 5, 0), nullptr);
    EXPECT_EQ(d.state.nonLocalUsageKb, 8u);
  }
  {
    // No kind 2 to spill to: the allocation fails and leaves nothing.
    SurfaceDevice d;
    d.state.localBudget = 1;
    d.state.localLimitKb = 8;
    // Kind 3 does not serve as a spill target; only a 2 in the list does.
    const std::uint32_t heaps[] = {0, 3};
    EXPECT_EQ(SurfaceAllocate(&d.context, 8192, 0, 0, 0, heaps, 2, nullptr, 0, 5, 0), nullptr);
    EXPECT_EQ(ActiveCount(d.table), 0u);
    EXPECT_TRUE(d.context.live.empty());
    EXPECT_EQ(d.state.localUsageKb, 0u);
  }
  {
    // A usage already past its limit refuses rather than wrapping.
    SurfaceDevice d;
    d.state.nonLocalBudget = 1;
    d.state.nonLocalLimitKb = 50;
    d.state.nonLocalUsageKb = 100;
    const std::uint32_t heaps[] = {2};
    EXPECT_EQ(SurfaceAllocate(&d.context, 1024, 0, 0, 0, heaps, 1, nullptr, 0, 5, 0), nullptr);
    EXPECT_EQ(d.state.nonLocalUsageKb, 100u);
    // Below 1024 bytes there is no test.
    EXPECT_NE(SurfaceAllocate(&d.context, 1023, 0, 0, 0, heaps, 1, nullptr, 0, 5, 0), nullptr);
  }
}

TEST(SurfaceBudgetTest, ReleaseNeverWrapsUsageBelowZero) {
  SurfaceDevice d;
  KernelDouble kernel;
  d.state.localBudget = 1;
  d.state.localLimitKb = 100;
  SurfaceNode* n = AllocLocal(d, 8192);
  EXPECT_EQ(d.state.localUsageKb, 8u);
  // Sets the usage below the 8 KB that the release gives back. The unsigned difference 3 - 8 would
  // wrap to a huge number, so the result is held at 0.
  d.state.localUsageKb = 3;
  SurfaceRelease(&d.context, n, 0);
  EXPECT_EQ(d.state.localUsageKb, 0u);
}

TEST(SurfaceFailureTest, FailedAllocationsLeaveNothing) {
  SurfaceDevice d;
  KernelDouble kernel;
  d.state.localBudget = 1;
  d.state.localLimitKb = 100;
  // The two failures are tried in turn: first no mapping can be made, then the mapping succeeds
  // and the kernel allocation fails, so the mapping has to be undone.
  d.context.failMapping = true;
  EXPECT_EQ(AllocLocal(d, 4096), nullptr);
  d.context.failMapping = false;
  kernel.failCreate = true;
  EXPECT_EQ(AllocLocal(d, 4096), nullptr);
  // The fixture starts this at 99, so 1 shows that the mapping was destroyed on the failure path.
  EXPECT_EQ(d.context.lastDestroyFlag, 1u);
  EXPECT_TRUE(d.context.live.empty());
  EXPECT_EQ(ActiveCount(d.table), 0u);
  EXPECT_EQ(d.state.localUsageKb, 0u);
  // An empty heap list and a null one are refused, as there is no first kind to choose a pool by.
  EXPECT_EQ(SurfaceAllocate(&d.context, 64, 0, 0, 0, kLocalHeap, 0, nullptr, 0, 5, 0), nullptr);
  EXPECT_EQ(SurfaceAllocate(&d.context, 64, 0, 0, 0, nullptr, 1, nullptr, 0, 5, 0), nullptr);
}

TEST(SurfaceSubTest, SubAllocationsLiveInPoolThree) {
  SurfaceDevice d;
  KernelDouble kernel;
  // The budget is on so that a charge left behind by the sub-allocation would show at the end.
  d.state.nonLocalBudget = 1;
  d.state.nonLocalLimitKb = 1000;
  SurfaceNode* parent = AllocLocal(d, 65536);
  SurfaceNode* sub = SurfaceSubAllocate(&d.context, parent, 4096, 8192, 3, 6, 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->surface.pool, kPoolSub);
  EXPECT_EQ(sub->surface.type, kSurfaceSub);
  EXPECT_EQ(sub->surface.allocation->gpuAddress, parent->surface.allocation->gpuAddress + 4096);
  // Offset 65536 is the parent's size, so even one byte lies past its end.
  EXPECT_EQ(SurfaceSubAllocate(&d.context, parent, 65536, 1, 3, 6, 0), nullptr);
  EXPECT_EQ(SurfaceSubAllocate(&d.context, nullptr, 0, 1, 3, 6, 0), nullptr);
  const std::size_t mappings = d.context.live.size();
  SurfaceRelease(&d.context, sub, 0);
  EXPECT_EQ(d.context.live.size(), mappings);  // sub-allocations own no mapping
  EXPECT_EQ(d.state.nonLocalUsageKb, 0u);
  // The parent is locked for its first sub-allocation, and releasing the only one unlocks it once.
  EXPECT_EQ(kernel.Of(kKmdUnlockAllocation).size(), 1u);
}

TEST(SurfaceLinkedTest, LinkedContextsMirrorSurfaces) {
  KernelDouble kernel;
  SurfaceDevice main, second, third;
  // Each linked context has its own table, so a mirror is a separate node on the lists of that
  // device and not a second entry in the main table.
  main.context.linked[0] = &second.context;
  main.context.linked[1] = &third.context;
  main.context.linkedCount = 2;
  SurfaceNode* n = AllocLocal(main, 4096);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->surface.linkedCount, 2u);
  ASSERT_NE(n->surface.linked[0], nullptr);
  EXPECT_EQ(PlaceOfNode(second.table.pools[kPoolLocal], n->surface.linked[0]).onActive, 1);
  // Linked allocations and linked surfaces use the same index, so entry 1 of both belongs to the
  // third device.
  EXPECT_EQ(AllocationGetLinked(n->surface.allocation, 1), n->surface.linked[1]->surface.allocation);
  SurfaceNode* sub = SurfaceSubAllocate(&main.context, n, 0, 64, 0, 0, 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->surface.linkedCount, 2u);
  // One mirror for the surface and one for its sub-allocation.
  EXPECT_EQ(ActiveCount(third.table), 2u);
  SurfaceRelease(&main.context, sub, 0);
  SurfaceRelease(&main.context, n, 0);
  // Releasing the main node releases its mirrors as well. The node can still be read here because
  // it is kept as the pending one.
  EXPECT_EQ(second.table.pools[kPoolLocal].pending, n->surface.linked[0]);
  // Each kernel allocation was destroyed once.
  for (const auto& [handle, destroyed] : kernel.liveHandles) EXPECT_EQ(destroyed, 1u) << handle;

  // Counts past sixteen are bounded.
  main.context.linkedCount = 1000;
  SurfaceNode* m = AllocLocal(main, 64);
  ASSERT_NE(m, nullptr);
  // Only two contexts were linked, but the surface still records the bounded count.
  EXPECT_EQ(m->surface.linkedCount, kMaxLinked);
  SurfaceRelease(&main.context, m, 0);
}

TEST(SurfaceInfoTest, FilledFromTheDescription) {
  SurfaceDevice d;
  KernelDouble kernel;
  const std::uint32_t heaps[] = {5};
  SurfaceNode* n = SurfaceAllocate(&d.context, 0x12345, 0, 0, 0, heaps, 1, nullptr, 0, 5, 0);
  ASSERT_NE(n, nullptr);
  AllocationInfo info;
  AllocationDescribe(&d.dev.kmd, n->surface.allocation, &info);
  SurfaceInfo out;
  SurfaceInfoOf(&d.dev.kmd, n, &out);
  // Pairs of {word in the surface info, word in the allocation description}. The two layouts
  // number their words differently, so a change to either needs this list changed as well.
  const std::pair<std::uint32_t, std::uint32_t> copies[] = {{0, 2}, {2, 4}, {3, 5}, {8, 12}, {18, 8}, {28, 29},
                                                            {29, 36}, {26, 13}, {27, 14}, {23, 24}};
  for (auto [to, from] : copies) EXPECT_EQ(out.words[to], info.words[from]) << to;
  EXPECT_EQ(out.words[12], 2u);  // pool 1
  // The size comes back as asked, not rounded up to a page.
  EXPECT_EQ(out.words[28], 0x12345u);
  EXPECT_EQ(out.words[9], 0u);
  EXPECT_EQ(out.words[21], 0u);
}

TEST(SurfaceRecordTest, CopiesAndAssignment) {
  const std::uint32_t mapping[5] = {1, 2, 3, 4, 5};
  IOSurface a(nullptr, 1, 64, kSurfaceNonLocal, 3, 4, mapping);
  // Without an allocation there is no address to take over, so it stays 0.
  EXPECT_EQ(a.address, 0u);
  EXPECT_EQ(a.linkedCount, 0u);
  EXPECT_EQ(a.kernelMapping[4], 5u);
  SurfaceNode x, y;
  a.linked[0] = &x;
  // Set beyond linkedCount on purpose: this entry tells the copy constructor, which drops it, from
  // assignment, which keeps it.
  a.linked[5] = &y;
  a.linkedCount = 1;
  const IOSurface copy(a);  // only the linked surfaces in use
  EXPECT_EQ(copy.linked[0], &x);
  EXPECT_EQ(copy.linked[5], nullptr);
  IOSurface assigned;
  assigned = a;  // all sixteen
  EXPECT_EQ(assigned.linked[5], &y);
  // A fresh node's surface.
  const SurfaceNode fresh;
  EXPECT_EQ(fresh.surface.pool, kPoolSystem);
  EXPECT_EQ(fresh.surface.type, kSurfaceSub);
  EXPECT_EQ(fresh.surface.category, 7u);
  EXPECT_EQ(fresh.surface.usage, 41u);
}

// ---- Model-based check ----

struct ModelSurface {
  SurfaceNode* node;
  std::uint32_t pool;
  // The size in bytes decides both what a release gives back to the budget and how far a lookup
  // reaches.
  std::uint64_t size;
  bool kernel;  // a kernel allocation (not a sub-allocation)
  // Live sub-allocations of this surface; the test does not release it until this is 0.
  int subs = 0;
  // Points into Model::live. Map entries do not move on insertion, and a parent with
  // sub-allocations is not erased, so the pointer holds as long as it is used.
  ModelSurface* parent = nullptr;
  std::vector<std::pair<int, SurfaceNode*>> mirrors;  // (linked index, node)
};

// The reference state, which the test works out without asking the allocator. Releases erase their
// entry, so a node that is reused starts with a fresh one.
struct Model {
  std::uint32_t localKb = 0;
  std::uint32_t nonLocalKb = 0;
  std::map<SurfaceNode*, ModelSurface> live;
};

class SurfaceModelTest : public ::testing::TestWithParam<int> {};

// Out of ten draws four allocate, one sub-allocates, three release and two look up. While nothing
// is live, the sub-allocate and release draws turn into lookups.
TEST_P(SurfaceModelTest, RandomSequencesKeepTheInvariants) {
  const int seed = GetParam();
  std::mt19937 rng(seed);
  KernelDouble kernel;
  // Seeds give 0, 1 or 2 linked contexts in turn.
  const std::uint32_t linkedCount = seed % 3;
  // Held by pointer because a SurfaceDevice stores addresses of its own members, which moving it
  // inside the vector would break.
  std::vector<std::unique_ptr<SurfaceDevice>> devices;
  for (std::uint32_t i = 0; i <= linkedCount; ++i) devices.push_back(std::make_unique<SurfaceDevice>());
  SurfaceDevice& main = *devices[0];
  for (std::uint32_t i = 0; i < linkedCount; ++i) main.context.linked[i] = &devices[i + 1]->context;
  main.context.linkedCount = linkedCount;
  main.state.localBudget = rng() % 2;
  main.state.localLimitKb = 64 + rng() % 64;
  main.state.nonLocalBudget = rng() % 2;
  main.state.nonLocalLimitKb = 32 + rng() % 64;

  // The first kind chooses pool and budget. Only {0, 2} and {1, 3, 2} start local and contain a 2,
  // so only these can spill.
  const std::vector<std::vector<std::uint32_t>> heapLists = {{0}, {1}, {9}, {2}, {5}, {0, 2}, {1, 3, 2}, {0, 3}, {8}};
  // 1023 and 1024 lie on either side of the size from which budgets apply, and 70000 bytes are 68
  // KB, more than some of the limits.
  const std::uint64_t sizes[] = {0, 100, 1023, 1024, 4096, 5000, 20000, 70000};
  Model model;
  // Kinds 1, 8 and 9 are charged to the local budget although their surfaces live in kPoolSystem.
  auto isLocalKind = [](std::uint32_t k) { return k == 0 || k == 1 || k == 8 || k == 9; };
  auto poolOfKind = [](std::uint32_t k) -> std::uint32_t {
    if (k == 0) return kPoolLocal;
    if (k == 1 || k == 8 || k == 9) return kPoolSystem;
    return kPoolNonLocal;
  };

  for (int step = 0; step < 1500; ++step) {
    const int op = rng() % 10;
    if (op < 4) {
      const auto& heaps = heapLists[rng() % heapLists.size()];
      std::uint64_t size = sizes[rng() % std::size(sizes)];
      // Both failure switches keep their value until the next allocation step. The sub-allocation
      // branch leaves them out of its expected result, because it makes neither a mapping nor a
      // kernel allocation.
      main.context.failMapping = rng() % 12 == 0;
      kernel.failCreate = rng() % 12 == 0;
      // The reference decision.
      bool ok = !main.context.failMapping && !kernel.failCreate;
      std::uint32_t pool = poolOfKind(heaps[0]);
      std::uint32_t localKb = model.localKb, nonLocalKb = model.nonLocalKb;
      const std::uint64_t k = size / 1024;
      if (isLocalKind(heaps[0])) {
        if (main.state.localBudget && size >= 1024) {
          // Reaching the limit counts as over: with a limit of 64 and 60 KB used, 4 more KB are
          // refused here.
          if (k + localKb < main.state.localLimitKb) {
            localKb += k;
          } else {
            bool spill = std::find(heaps.begin(), heaps.end(), 2u) != heaps.end();
            // A spill has to fit the non-local budget as well, when that is on.
            if (main.state.nonLocalBudget && k + nonLocalKb >= main.state.nonLocalLimitKb) spill = false;
            if (!spill) ok = false;
            pool = kPoolNonLocal;
            if (spill && main.state.nonLocalBudget) nonLocalKb += k;
          }
        }
      } else if (main.state.nonLocalBudget && size >= 1024) {
        if (k + nonLocalKb >= main.state.nonLocalLimitKb) ok = false;
        // Added even when the request fails, because the working copies reach the model only on
        // success.
        nonLocalKb += k;
      }
      // Read before the call, since the allocation takes the pending node and clears the entry.
      SurfaceNode* pendingBefore = main.table.pools[pool].pending;
      SurfaceNode* n = SurfaceAllocate(&main.context, size, 0, 0, 0, heaps.data(),
                                       static_cast<std::uint32_t>(heaps.size()), nullptr, 0, 5, 0);
      ASSERT_EQ(n != nullptr, ok) << "step " << step;
      if (ok) {
        model.localKb = localKb;
        model.nonLocalKb = nonLocalKb;
        EXPECT_EQ(n->surface.pool, pool);
        if (pendingBefore != nullptr) {
          EXPECT_EQ(n, pendingBefore);
        }
        ModelSurface s{n, pool, size, true, 0, nullptr, {}};
        for (std::uint32_t i = 0; i < linkedCount; ++i) s.mirrors.push_back({int(i), n->surface.linked[i]});
        model.live[n] = s;
      }
    } else if (op < 5 && !model.live.empty()) {
      auto it = model.live.begin();
      // The map is ordered by node address, so the same seed can pick different surfaces in
      // different runs.
      std::advance(it, rng() % model.live.size());
      ModelSurface& parent = it->second;
      if (!parent.kernel) continue;
      kernel.failLock = rng() % 10 == 0;
      // The lock is taken for the first sub-allocation only, so a failing lock matters only while
      // there are none. A parent under 16 bytes is asked for 17, which must be refused.
      const bool ok = !(parent.subs == 0 && kernel.failLock) && parent.size >= 16;
      SurfaceNode* n = SurfaceSubAllocate(&main.context, parent.node, 0, parent.size >= 16 ? 16 : 17, 0, 0, 0);
      kernel.failLock = false;
      ASSERT_EQ(n != nullptr, ok) << "step " << step;
      if (ok) {
        ++parent.subs;
        ModelSurface s{n, kPoolSub, 16, false, 0, nullptr, {}};
        s.parent = &parent;
        for (std::uint32_t i = 0; i < linkedCount; ++i) s.mirrors.push_back({int(i), n->surface.linked[i]});
        model.live[n] = s;
      }
    } else if (op < 8 && !model.live.empty()) {
      auto it = model.live.begin();
      std::advance(it, rng() % model.live.size());
      // A copy, because the entry is erased before the last check reads its pool.
      ModelSurface s = it->second;
      if (s.subs != 0) continue;  // parents go after their sub-allocations
      const bool local = s.pool == kPoolLocal || s.pool == kPoolSystem;
      if (s.kernel && s.size >= 1024) {
        // The pool tells which budget was charged: a local request that spilled sits in
        // kPoolNonLocal and is given back there.
        std::uint32_t& kb = local ? model.localKb : model.nonLocalKb;
        const bool on = local ? main.state.localBudget : main.state.nonLocalBudget;
        if (on) kb = s.size / 1024 >= kb ? 0 : kb - static_cast<std::uint32_t>(s.size / 1024);
      }
      if (s.parent != nullptr) --s.parent->subs;
      SurfaceRelease(&main.context, s.node, 0);
      model.live.erase(it);
      EXPECT_EQ(main.table.pools[s.pool].pending, s.node);
    } else {
      const std::uint64_t target = sizes[rng() % std::size(sizes)];
      std::uint64_t base = target, offset = 0;
      const int found = SurfaceFindByAddress(&main.context, &base, &offset);
      // Pools are searched in rising order, so the lowest pool with a long enough surface wins;
      // kPoolCount stands for no match.
      std::uint32_t bestPool = kPoolCount;
      for (const auto& [node, s] : model.live) {
        const std::uint64_t extent = s.size == 0 ? 1 : s.size;
        if (target < extent) bestPool = std::min(bestPool, s.pool);
      }
      ASSERT_EQ(found, bestPool < kPoolCount ? 1 : 0) << "step " << step;
      if (found) {
        EXPECT_EQ(offset, target);
        bool matched = false;
        // The model does not predict which surface of the pool is found, only that the base
        // belongs to a live one there.
        for (const auto& [node, s] : model.live) {
          matched |= s.pool == bestPool && s.node->surface.allocation->gpuAddress == base;
        }
        EXPECT_TRUE(matched);
      }
      // The walk retires each pool's pending node up to the pool it stops in.
      for (std::uint32_t p = 0; p < kPoolCount && p <= bestPool; ++p) EXPECT_EQ(main.table.pools[p].pending, nullptr);
    }

    // Invariants after every step.
    EXPECT_EQ(main.state.localUsageKb, model.localKb) << "step " << step;
    EXPECT_EQ(main.state.nonLocalUsageKb, model.nonLocalKb) << "step " << step;
    // Table 0 is the main device and table t belongs to linked context t - 1.
    for (std::uint32_t t = 0; t <= linkedCount; ++t) {
      for (std::uint32_t p = 0; p < kPoolCount; ++p) {
        std::string fault;
        const FastList& list = devices[t]->table.pools[p];
        const std::uint32_t active = CheckLists(list, &fault);
        ASSERT_EQ(fault, "") << "step " << step;
        // A pending node is no longer in the model but is still on the active list, so it counts
        // once.
        std::uint32_t expected = list.pending != nullptr ? 1 : 0;
        for (const auto& [node, s] : model.live) {
          if (s.pool != p) continue;
          if (t == 0) {
            ++expected;
          } else {
            // A mirror that could not be made is null and adds no node.
            for (auto [i, mirror] : s.mirrors) expected += i == int(t - 1) && mirror != nullptr;
          }
        }
        ASSERT_EQ(active, expected) << "step " << step << " table " << t << " pool " << p;
      }
    }
    // Stops at the first step that failed, because later steps would only repeat the same
    // mismatch.
    if (::testing::Test::HasFailure()) return;
  }
  // Tear down: release everything, sub-allocations first.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = model.live.begin(); it != model.live.end();) {
      // The first pass skips kernel allocations, so parents are released only in the second, when
      // their sub-allocations are gone.
      if ((pass == 0) == it->second.kernel) {
        ++it;
        continue;
      }
      SurfaceRelease(&main.context, it->first, 0);
      it = model.live.erase(it);
    }
  }
  EXPECT_TRUE(main.context.live.empty());
  for (const auto& [handle, destroyed] : kernel.liveHandles) EXPECT_EQ(destroyed, 1u) << handle;
}

// The end is exclusive: seeds 1 to 12 give each number of linked contexts four times.
INSTANTIATE_TEST_SUITE_P(Seeds, SurfaceModelTest, ::testing::Range(1, 13));

}  // namespace
}  // namespace orv::iol
