/*
 * Wraps scheduler, sysfs and clock calls for sleeping, affinity, NUMA masks and timing. Processor
 * sets are 64-bit masks in which bit n stands for processor n. GetNumaNodeMask reads a node's
 * cpulist file and leaves the parsing to ParseCpuList, which can also be used on plain text.
 */
#include "analysis/os/system.h"

#include <sched.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace orv::os {

void ThreadSleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

bool SetThreadAffinity(std::uint64_t mask) {
  if (mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
  }
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

namespace {

// Reads a decimal number at text[pos]; false when there is none or it is huge.
bool ReadNumber(std::string_view text, std::size_t& pos, std::uint32_t& value) {
  const std::size_t start = pos;
  std::uint64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    // The cap is checked after every digit, so neither the 64-bit accumulator nor the later
    // narrowing to 32 bits can overflow, however long the number.
    if (v > 0xffffffu) return false;
    ++pos;
  }
  value = static_cast<std::uint32_t>(v);
  return pos != start;
}

}  // namespace

// Empty text is accepted and yields mask 0. The output is written only after the whole list has
// parsed, so malformed text leaves the caller's mask unchanged.
bool ParseCpuList(std::string_view text, std::uint64_t* mask) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t result = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::uint32_t first = 0;
    if (!ReadNumber(text, pos, first)) return false;
    std::uint32_t last = first;
    if (pos < text.size() && text[pos] == '-') {
      ++pos;
      if (!ReadNumber(text, pos, last) || last < first) return false;
    }
    // Stopping at 64 keeps the shift defined and a huge range cheap. "0-3,8" sets 0x0F and then
    // 0x100, giving 0x10F.
    for (std::uint32_t cpu = first; cpu <= last && cpu < 64; ++cpu) result |= std::uint64_t{1} << cpu;
    if (pos < text.size()) {
      if (text[pos] != ',') return false;
      ++pos;
      // Without this check a trailing comma, as in "0-3,", would end the loop and pass as valid.
      if (pos == text.size()) return false;
    }
  }
  if (mask != nullptr) *mask = result;
  return true;
}

bool GetNumaNodeMask(std::uint32_t node, std::uint64_t* mask) {
  if (mask == nullptr) return false;
  std::ifstream in("/sys/devices/system/node/node" + std::to_string(node) + "/cpulist");
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseCpuList(text, mask);
}

// Both pointers must be valid, since the sizes are zeroed even though the answer is false.
bool DesktopSize(std::uint32_t* width, std::uint32_t* height) {
  *width = 0;
  *height = 0;
  return false;
}

std::uint64_t TimerNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace orv::os
