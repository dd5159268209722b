// libFuzzer over the statistics analyzer and the issue checks: arbitrary words
// analysed for one chip of every decoding target and printed by the pixel and
// compute printers. The first byte picks the loop parameters and the record
// version. A failed analysis must leave the record untouched, and no estimate
// may be infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/stats/tovan_analyzer.h"
#include "analysis/vliw/printers.h"

namespace {

int Sink(void* user, const char*, const char* text, void*) {
  *static_cast<std::size_t*>(user) += std::strlen(text);
  return 0;
}

// One chip per decoding target.
constexpr int kChips[] = {32, 35, 36, 37, 41, 48};
constexpr std::uint32_t kVersions[] = {265, 270, 276, 286, 287, 300, 0, 271};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  // An exact-size copy so reads past the code are caught.
  std::vector<std::uint8_t> code(data + 1, data + size);
  const void* codePtr = code.empty() ? nullptr : code.data();
  const auto codeSize = static_cast<std::uint32_t>(code.size());

  const float d = static_cast<float>(flags & 3) / 3.0f;
  const int maxIter = 1 + (flags >> 2 & 7) * 36;
  for (int id : kChips) {
    orv::ChipRecord chip;
    orv::LookupChipRecord(id, &chip);
    HwStatsRecord rec;
    std::memset(&rec, 0x5A, sizeof rec);
    rec.version = kVersions[flags >> 5];
    rec.inputCount = flags;
    const HwStatsRecord before = rec;
    orv::stats::TovanAnalyzer a;
    const bool ok = a.ComputeStats(codePtr, codeSize, &rec, &chip, d, 128.0f, maxIter, 0, flags);
    if (!ok && std::memcmp(&rec, &before, sizeof rec) != 0) std::abort();
    if (ok) {
      for (float v : {rec.minCycles, rec.maxCycles, rec.avgCycles, rec.avgCycles12, rec.avgCycles14})
        if (!std::isfinite(v)) std::abort();
      if (rec.version >= 266 && !(std::isfinite(rec.throughput) && std::isfinite(rec.throughput14))) std::abort();
    }
  }

  orv::vliw::CompileOutputView out;
  out.codeSize = codeSize;
  orv::vliw::OutputCallback cb{&Sink};
  std::size_t total = 0;
  for (std::uint32_t t = 0; t <= static_cast<std::uint32_t>(orv::DisasmTarget::Wyran); ++t) {
    const auto target = static_cast<orv::DisasmTarget>(t);
    orv::vliw::PrintHwPixelShader(&total, &out, codePtr, &cb, 0, target);
    orv::vliw::PrintHwComputeShader(&total, &out, codePtr, &cb, 0, target);
  }
  return 0;
}
