// How the hardware compiler abandons a compile from any depth: a thrown
// CompileFailure carries the status and value to the innermost armed frame,
// which records them exactly as the compiler's status word would.
#pragma once

#include <cstdint>

namespace orv::sc {

struct CompileFailure {
  int32_t status;
  uint32_t value;
};

inline constexpr int32_t kStatusOutOfMemory = 2;

// Out of memory is always status 2 with value -1.
[[noreturn]] void RaiseOutOfMemory();

}  // namespace orv::sc
