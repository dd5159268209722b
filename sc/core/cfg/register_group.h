// A set of allocation nodes that must take consecutive registers (a merged
// write reads them side by side): up to 16 node ids, the leader first.
#pragma once

#include <cstdint>

namespace orv::sc {

struct RegisterGroup {
  int32_t ids[16];
  int32_t count;
};

}  // namespace orv::sc
