// Surface operation sequences over one to three linked contexts against a
// kernel double answering from the input (refused creates, locks and
// mappings, display sizes, lying mode-list counts), plus fence tests and
// mode-list queries with input counts. After every step each node is on
// exactly one list, the pending node is on the active list, and the active
// counts match the live surfaces; release everything at the end and every
// kernel allocation has been destroyed exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "driver/iol/surfaces.h"
#include "driver/iol/tests/surface_fixture.h"

using namespace orv::iol;
using orv::iol::testing::CheckLists;
using orv::iol::testing::KernelDouble;
using orv::iol::testing::SurfaceDevice;

namespace {

// Plays the input as up to 256 surface operations and keeps a model of the expected state beside
// the real one. The live map, keyed by the first device's nodes, holds each surface's pool,
// parent, sub-allocation count and mirrors on the linked devices. Steps that allocate or release
// update the map, and the checks after the step compare it with the pool lists of every device.
// Reads past the end give 0, so a step cut short still runs with complete arguments.
// Sub-allocations have to go before their parents, both in the steps and in the final clean-up.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | std::uint32_t(Byte()) << 24; }
  bool Done() const { return at >= size; }
};

struct Live {
  std::uint32_t pool;
  bool kernel;
  int subs = 0;
  SurfaceNode* parent = nullptr;
  // Pairs of linked-context index and that context's node; the node may be null, and is then left
  // out of the expected count.
  std::vector<std::pair<std::uint32_t, SurfaceNode*>> mirrors;
};

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "invariant at line %d\n", line);
  std::abort();
}
// A macro, so that __LINE__ names the check that failed and not a line inside CheckAt.
#define Check(ok) CheckAt(ok, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  KernelDouble kernel;
  const std::uint32_t linked = in.Byte() % 3;
  std::vector<std::unique_ptr<SurfaceDevice>> devices;
  // Builds one device more than there are links: with linked at 2, device 0 is the main one and
  // devices 1 and 2 become its linked[0] and linked[1].
  for (std::uint32_t i = 0; i <= linked; ++i) devices.push_back(std::make_unique<SurfaceDevice>());
  SurfaceDevice& main = *devices[0];
  for (std::uint32_t i = 0; i < linked; ++i) main.context.linked[i] = &devices[i + 1]->context;
  main.context.linkedCount = linked;
  main.state.localBudget = in.Byte() & 1;
  main.state.localLimitKb = in.Word();
  main.state.nonLocalBudget = in.Byte() & 1;
  main.state.nonLocalLimitKb = in.Word();
  main.state.localUsageKb = in.Byte();
  std::map<SurfaceNode*, Live> live;

  for (int step = 0; step < 256 && !in.Done(); ++step) {
    kernel.requests.clear();
    const std::uint8_t op = in.Byte();
    kernel.failCreate = (op & 0x10) != 0;
    kernel.returnNoHandle = (op & 0x20) != 0;
    kernel.failLock = (op & 0x40) != 0;
    main.context.failMapping = (op & 0x80) != 0;
    // The remainder uses the whole byte, failure bits included: 0x12 is 18, so it picks case 0 and
    // also has its create refused.
    switch (op % 6) {
      case 0: {
        std::uint32_t heaps[8];
        // At most 8, the size of heaps.
        const std::uint32_t count = in.Byte() % 9;
        for (std::uint32_t i = 0; i < count; ++i) heaps[i] = in.Byte() % 12;
        // Spreads sizes over all magnitudes: 0xFFFFFFFF shifted by 20 gives 4095. The remainder
        // keeps the shift below the word's 32 bits.
        const std::uint64_t sizeArg = in.Word() >> (in.Byte() % 32);
        AllocationDescriptor desc;
        const bool withDesc = (in.Byte() & 1) != 0;
        if (withDesc) {
          for (std::uint32_t& w : desc.words) w = in.Byte();
          // The loop filled this word too; clearing it afterwards keeps made-up handles out of the
          // request.
          desc.words[kDescExistingHandle] = 0;
          kernel.displayKnown = true;
          // The reported width agrees with the descriptor, while the height is drawn on its own.
          kernel.displayWidth = desc.words[kDescWidth];
          kernel.displayHeight = in.Byte();
        }
        SurfaceNode* n = SurfaceAllocate(&main.context, sizeArg, in.Byte(), 0, 0, heaps, count,
                                         withDesc ? &desc : nullptr, 0, in.Byte() % 50, 0);
        if (n != nullptr) {
          Check(live.count(n) == 0);
          // The pool is the one the node itself reports, so the later count tests that the node is
          // on the list it claims.
          Live l{n->surface.pool, true, 0, nullptr, {}};
          for (std::uint32_t i = 0; i < linked; ++i) l.mirrors.push_back({i, n->surface.linked[i]});
          live[n] = l;
        }
        break;
      }
      case 1: {
        // An empty map would make the remainder below divide by zero.
        if (live.empty()) break;
        auto it = live.begin();
        std::advance(it, in.Byte() % live.size());
        // Only surfaces from case 0 become parents, so nesting stays one level deep; the two
        // clean-up passes rely on that.
        if (!it->second.kernel) break;
        SurfaceNode* n = SurfaceSubAllocate(&main.context, it->first, in.Word(), in.Word(), 0, 0, in.Byte() & 1);
        if (n != nullptr) {
          ++it->second.subs;
          Live l{kPoolSub, false, 0, it->first, {}};
          for (std::uint32_t i = 0; i < linked; ++i) l.mirrors.push_back({i, n->surface.linked[i]});
          live[n] = l;
        }
        break;
      }
      case 2: {
        if (live.empty()) break;
        auto it = live.begin();
        std::advance(it, in.Byte() % live.size());
        if (it->second.subs != 0) break;  // a parent goes after its sub-allocations
        // Has to come before the erase, which ends the life of the entry that names the parent.
        if (it->second.parent != nullptr) --live[it->second.parent].subs;
        SurfaceNode* n = it->first;
        live.erase(it);
        SurfaceRelease(&main.context, n, 0);
        SurfaceRelease(&main.context, n, 0);  // a second release changes nothing
        break;
      }
      case 3: {
        std::uint64_t base = in.Word(), offset = in.Byte();
        SurfaceFindByAddress(&main.context, &base, &offset);
        break;
      }
      case 4: {
        FenceSet f{};
        f.count = in.Byte() % 12;
        for (auto& s : f.stamps) s = in.Word();
        f.firstGpu = in.Byte() % 10;
        std::uint64_t current[8];
        for (auto& c : current) c = in.Word();
        KmdAdapter& a = main.dev.adapter;
        a.gpuCount = in.Byte() % 12;
        a.fenceMode64 = in.Byte() & 1;
        main.dev.kmd.engineIndex = in.Byte() % 10;
        main.dev.kmd.engineType = in.Byte() % 5;
        for (auto& e : a.engines) e = {current, in.Word()};
        FenceReached(&main.dev.kmd, f, in.Byte() & 1);
        std::uint64_t timeout = 0;
        IolWaitFence(&main.context, f, 0, &timeout);
        // The engines point into current, which ends with this case; without the reset a later
        // step could follow a dangling pointer.
        for (auto& e : a.engines) e = {};
        a.gpuCount = 1;
        break;
      }
      case 5: {
        kernel.modes.resize(in.Byte() * 3);
        // A drawn count is never negative in 64 bits, so it can't be mistaken for the -1 that
        // stands for no override.
        kernel.modeReturnedOverride = (in.Byte() & 1) ? std::int64_t{in.Word()} : -1;
        // Drawn apart from the number of modes, so the list may be too short or too long: bytes 10
        // and 5 give 30 modes and room for 20.
        std::uint32_t count = in.Byte() * 4;
        std::vector<KmdModeItem> items(count);
        // With no list the query answers the number available.
        KmdModeItem* list = items.empty() ? nullptr : items.data();
        KmdQueryModeList(&main.dev.kmd, &count, list);
        if (list != nullptr) Check(count <= items.size());
        KmdMode mode;
        for (auto& w : mode.words) w = in.Byte();
        KmdModeListed(mode, &main.dev.kmd);
        kernel.modeReturnedOverride = -1;
        break;
      }
    }
    // Invariants.
    for (std::uint32_t t = 0; t <= linked; ++t) {
      for (std::uint32_t p = 0; p < kPoolCount; ++p) {
        std::string fault;
        const FastList& list = devices[t]->table.pools[p];
        const std::uint32_t active = CheckLists(list, &fault);
        Check(fault.empty());
        // A pending node is on the active list but not in the live map, so it is counted apart.
        std::uint32_t expected = list.pending != nullptr ? 1 : 0;
        for (const auto& [node, l] : live) {
          if (l.pool != p) continue;
          if (t == 0) {
            ++expected;
          } else {
            // Device t is linked context t - 1. With three live surfaces in a pool, one of them
            // without a mirror in linked[1], devices 0 and 1 expect 3 and device 2 expects 2, plus
            // any pending node.
            for (auto [i, mirror] : l.mirrors) expected += i == t - 1 && mirror != nullptr;
          }
        }
        Check(active == expected);
      }
    }
  }
  // Refusals set by the last step must not reach into the clean-up.
  kernel.failCreate = kernel.failLock = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (auto it = live.begin(); it != live.end();) {
      // Pass 0 skips kernel surfaces and so releases the sub-allocations; pass 1 skips the rest
      // and releases the parents.
      if ((pass == 0) == it->second.kernel) {
        ++it;
        continue;
      }
      SurfaceRelease(&main.context, it->first, 0);
      it = live.erase(it);
    }
  }
  // A count of 0 is a leak, 2 a double destroy.
  for (const auto& [handle, destroyed] : kernel.liveHandles) Check(destroyed == 1);
  Check(main.context.unknownDestroys == 0);
  return 0;
}
