// What runs at the start of register allocation, before the first attempt.
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/register_group.h"
#include "sc/core/compiler.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

void CFG::RunPreAllocationPasses(std::vector<RegisterGroup>* groups) {
  HwLimits* chip = compiler->chip;
  switch (stage) {
    case 0:
    case 2:
    case 4:
    case 5:
      chip->MergeRingExports(groups, compiler);
      break;
    case 1:
      chip->MergeColourExports(groups, compiler);
      break;
    default:
      break;
  }
  chip->MergeMemoryStores(groups, compiler);
}

}  // namespace orv::sc
