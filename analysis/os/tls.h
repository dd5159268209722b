// Thread-local storage slots of the OS layer: each user allocates its own
// slot once and keeps one pointer-sized value per thread in it.
#pragma once

#include <cstdint>

namespace orv::os {

inline constexpr std::uint32_t kTlsOutOfSlots = 0xffffffffu;

// A new slot (every thread reads null in it), or kTlsOutOfSlots.
std::uint32_t TlsAlloc();
bool TlsFree(std::uint32_t slot);
bool TlsSet(std::uint32_t slot, void* value);
// The calling thread's value; null when never set or the slot is invalid.
void* TlsGet(std::uint32_t slot);

}  // namespace orv::os
