// A long-running driver keeps its heap between compiles. Benchmarks call this
// first so the C library does not hand freed blocks back to the system after
// every iteration: the figures then show the code's own work, not the host's
// cost of giving out fresh pages.
#pragma once

#include <malloc.h>

namespace orv::bench {

inline void KeepHeapWarm() {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace orv::bench
