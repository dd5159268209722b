// Processor lists come from files the kernel (or a container runtime) writes;
// malformed text must be rejected without reading past the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/os/system.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);  // exact-size heap block
  std::uint64_t mask = 0;
  if (orv::os::ParseCpuList(std::string_view(copy), &mask)) {
    // Re-printing the accepted mask as a list must parse back to itself.
    std::string text;
    for (int cpu = 0; cpu < 64; ++cpu) {
      if ((mask >> cpu) & 1) text += (text.empty() ? "" : ",") + std::to_string(cpu);
    }
    std::uint64_t again = 0;
    if (!orv::os::ParseCpuList(text, &again) || again != mask) __builtin_trap();
  }
  return 0;
}
