#include "sc/sv/vn/sc_vn_pass.h"

#include "sc/sv/vn/sc_block_vn.h"
#include "sc/sv/vn/sc_dominator.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc {

SC_SCCVN* SCRunBlockValueNumbering(SCCFG* cfg, int32_t roundLimit) {
  auto* driver = ArenaMake<SC_SCCBLK>(cfg->PassArena(), cfg);
  driver->ValueNumbering()->SetRoundLimit(roundLimit);
  driver->Run();
  // The walk's stacks live outside the arena; the numbering outlives it.
  SC_SCCVN* vn = driver->ValueNumbering();
  driver->~SC_SCCBLK();
  return vn;
}

void SCRunRedundancyFinish(SC_SCCVN* vn) {
  // The walk follows the tree links: they must match the graph as it is.
  SCBuildDominatorTree(vn->Cfg());
  vn->FinishRedundancy();
}

void SCEndValueNumbering(SC_SCCVN* vn) {
  vn->PropagateAll();
  vn->ClearPassData();
}

}  // namespace orv::sc
