// The Kivo family's single-instruction rewrites.
#include "sc/opt/peephole/chip_peepholes.h"
#include "sc/target/kivo/kivo.h"

namespace orv::sc {

bool Kivo::LowerCbLoadToConstCache(IRInst* user, IRInst* load, CFG* cfg, bool split) {
  return orv::sc::LowerCbLoadToConstCache(user, load, cfg, split);
}

}  // namespace orv::sc
