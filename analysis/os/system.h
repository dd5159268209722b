// Small OS services: sleeping, processor affinity of the calling thread,
// the processor mask of a NUMA node, and the millisecond timer.
#pragma once

#include <cstdint>
#include <string_view>

namespace orv::os {

// Sleeps; 0 gives up the rest of the time slice.
void ThreadSleep(std::uint32_t milliseconds);

// Sets the calling thread's processor mask (processors 0..63); true on success.
bool SetThreadAffinity(std::uint64_t mask);

// The processors of a NUMA node as a mask of processors 0..63; false when the
// system does not describe the node.
bool GetNumaNodeMask(std::uint32_t node, std::uint64_t* mask);

// Reads a processor list such as "0-3,8,10-11\n" into a mask of processors
// 0..63 (higher ones are dropped); false on malformed text.
bool ParseCpuList(std::string_view text, std::uint64_t* mask);

// The desktop's size in pixels; false when the platform does not know it,
// as here: there is no desktop window to ask.
bool DesktopSize(std::uint32_t* width, std::uint32_t* height);

// Milliseconds since an arbitrary fixed point (system start), monotonic.
std::uint64_t TimerNow();
// Ticks of TimerNow per second.
inline constexpr std::uint64_t TimerFrequency() { return 1000; }

}  // namespace orv::os
