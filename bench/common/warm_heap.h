// A long-running driver keeps its heap between compiles. Benchmarks call this
// first so the C library does not hand freed blocks back to the system after
// every iteration: the figures then show the code's own work, not the host's
// cost of giving out fresh pages.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace orv::bench {

inline void KeepHeapWarm(int trimThreshold = 256 << 20) {
  mallopt(M_TRIM_THRESHOLD, trimThreshold);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// The main of a benchmark that runs with a warm heap. Benchmarks whose
// iterations build more than the default keeps pass a higher threshold.
inline int RunWithWarmHeap(int argc, char** argv, int trimThreshold = 256 << 20) {
  KeepHeapWarm(trimThreshold);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace orv::bench
