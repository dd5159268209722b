// The one way the runner enters generated code. A kind's code is built for
// one code mode; only code of the host's own mode is ever called, so a
// 32-bit image on a 64-bit host answers 2 instead of jumping into code that
// cannot run here.
#pragma once

#include <cstdint>

namespace orv::svp {

enum SvpCodeMode : uint32_t { kSvpCode32 = 0, kSvpCode64 = 1 };
inline constexpr SvpCodeMode kSvpHostCodeMode = sizeof(void*) == 8 ? kSvpCode64 : kSvpCode32;

// The generated batch function: register file, vertex count, batch state.
using SvpBatchEntry = void (*)(void* registerFile, uint64_t vertexCount, void* batchState);

// 0 after the call; 2 without an entry or for code of another mode.
int svpCallBatchEntry(const void* entry, SvpCodeMode mode, void* registerFile, uint64_t vertexCount,
                      void* batchState);

}  // namespace orv::svp
