// Retry statistics of the compiler: Compiler::Fail reports every failure
// status except 2 and 23 here. The retry policy fills in the decision; until
// its per-attempt arrays exist, an event only counts.
#pragma once

#include <cstdint>

namespace orv::sc {

struct CompileStats {
  // Per-attempt rows; made by the compile driver, absent before that.
  void* statisticsRows = nullptr;
  void* settingsRows = nullptr;
  uint32_t count = 0;
  uint8_t retry = 0;
  uint8_t copied = 0;
  uint32_t eventsReported = 0;
  int32_t lastEvent = 0;

  void OnEvent(int32_t event);
};

}  // namespace orv::sc
