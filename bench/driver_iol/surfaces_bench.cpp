// The memory layer's costs: an allocate-release cycle among 1k and 2k live
// surfaces (constant list work: the instruction count stays flat as the
// table doubles, compare under callgrind), an address lookup walking 10k
// active surfaces (the figure to keep under 50 us), and 1M dump records
// beside one fwrite per block of the same bytes (keep within 2x, same run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/iol/dump.h"
#include "driver/iol/surfaces.h"

namespace {

using namespace orv::iol;

// A kernel that answers every request at once and keeps nothing.
std::uint32_t gNextHandle = 1;
void InstallQuietKernel() {
  KmdEntryTable& e = KernelEntries();
  e.fill([](void*) { return std::int32_t{0}; });
  e[kKmdCreateAllocation] = [](void* r) {
    static_cast<KmdCreateAllocationRequest*>(r)->allocations->allocationHandle = gNextHandle++;
    return std::int32_t{0};
  };
}

class BenchContext : public IolContext {
 public:
  bool QueryMappingRelease() override { return true; }
  int CreateKernelMapping(std::uint64_t, std::uint32_t, const std::uint32_t*, std::uint32_t, std::uint32_t* mapping,
                          std::uint32_t, std::uint32_t, std::uint32_t) override {
    mapping[0] = next_ += 0x1000;
    return 1;
  }
  void DestroyKernelMapping(std::uint32_t*, std::uint32_t, std::uint32_t) override {}

 private:
  std::uint32_t next_ = 0;
};

struct BenchDevice {
  BenchDevice() {
    InstallQuietKernel();
    for (std::uint32_t i = 0; i < kAllocationClassCount; ++i) adapter.limit[i] = (i + 1) * (1ull << 50);
    adapter.lock = orv::os::LockCreate(nullptr);
    kmd.adapter = &adapter;
    state.kmd = &kmd;
    state.table = &table;
    state.localBudget = 1;
    state.localLimitKb = 0xffffffffu;
    context.device = &state;
    context.kmd = &kmd;
  }
  ~BenchDevice() {
    for (SurfaceNode* n : live) SurfaceRelease(&context, n, 0);
    orv::os::LockDestroy(adapter.lock);
    KernelEntries().fill(nullptr);
  }
  SurfaceNode* Allocate(std::uint64_t size) {
    static const std::uint32_t heaps[] = {0};
    return SurfaceAllocate(&context, size, 256, 0, 0, heaps, 1, nullptr, 0, 5, 0);
  }

  KmdAdapter adapter;
  KmdInterface kmd;
  SurfaceTable table;
  IolDeviceState state;
  BenchContext context;
  std::vector<SurfaceNode*> live;
};

void BM_AllocateRelease(benchmark::State& st) {
  BenchDevice d;
  for (std::int64_t i = 0; i < st.range(0); ++i) d.live.push_back(d.Allocate(4096));
  for (auto _ : st) {
    SurfaceNode* n = d.Allocate(8192);
    SurfaceRelease(&d.context, n, 0);
  }
}
BENCHMARK(BM_AllocateRelease)->Arg(1000)->Arg(2000);

void BM_LookupWalk(benchmark::State& st) {
  BenchDevice d;
  // The oldest surface is the only one large enough: the walk passes all.
  d.live.push_back(d.Allocate(1 << 20));
  for (int i = 1; i < 10000; ++i) d.live.push_back(d.Allocate(64));
  for (auto _ : st) {
    std::uint64_t base = 100000, offset = 0;
    benchmark::DoNotOptimize(SurfaceFindByAddress(&d.context, &base, &offset));
  }
}
BENCHMARK(BM_LookupWalk)->Unit(benchmark::kMicrosecond);

std::string DumpDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/orv_dump_bench_XXXXXX";
    return std::string(mkdtemp(pattern) != nullptr ? pattern : "/tmp");
  }();
  return dir;
}

constexpr int kRecords = 1000000;

void BM_DumpRecords(benchmark::State& st) {
  for (auto _ : st) {
    DumpConfigure(1, DumpDir().c_str(), "bench", 1);
    for (int i = 0; i < kRecords; ++i) DumpRelease(static_cast<std::uint64_t>(i));
    DumpConfigure(0, "", "", 0);
  }
  std::filesystem::remove_all(DumpDir());
  std::filesystem::create_directories(DumpDir());
}
BENCHMARK(BM_DumpRecords)->Unit(benchmark::kMillisecond);

// The same bytes, one fwrite per block, into files of the same capacity.
void BM_FwriteBlocks(benchmark::State& st) {
  for (auto _ : st) {
    std::uint8_t header[kDumpHeaderSize] = {3, 0, 0, 0, 16};
    std::uint8_t payload[kDumpReleaseSize] = {2};
    std::uint32_t written = 0, file = 0;
    std::FILE* f = nullptr;
    for (int i = 0; i < kRecords; ++i) {
      for (int block = 0; block < 2; ++block) {
        if (f == nullptr || written + 16 > kDumpFileCapacity) {
          if (f != nullptr) std::fclose(f);
          f = std::fopen((DumpDir() + "/plain." + std::to_string(file++)).c_str(), "wb");
          written = 0;
        }
        std::memcpy(payload + 8, &i, 4);
        written += static_cast<std::uint32_t>(std::fwrite(block == 0 ? header : payload, 1, 16, f));
      }
    }
    std::fclose(f);
  }
  std::filesystem::remove_all(DumpDir());
  std::filesystem::create_directories(DumpDir());
}
BENCHMARK(BM_FwriteBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
