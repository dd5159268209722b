#include "sc/core/cfg/cfg.h"

namespace orv::sc {

void CFG::AppendToSecondVector(IRInst* inst) {
  if (secondVector) ArenaVectorPush(secondVector, reinterpret_cast<Slot>(inst));
}

}  // namespace orv::sc
