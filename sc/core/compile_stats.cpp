#include "sc/core/compile_stats.h"

namespace orv::sc {

void CompileStats::OnEvent(int32_t event) {
  ++eventsReported;
  lastEvent = event;
  retry = 0;
  // A failure before the compile driver made the rows (during creation) has
  // no attempt to retry.
  if (!statisticsRows || !settingsRows) return;
}

}  // namespace orv::sc
