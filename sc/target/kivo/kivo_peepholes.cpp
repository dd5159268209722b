// The Kivo family's single-instruction rewrites.
#include "sc/opt/idv/fold_inverted_branch_compare.h"
#include "sc/opt/peephole/chip_peepholes.h"
#include "sc/target/kivo/kivo.h"

namespace orv::sc {

// Each hook forwards to the free function of the same name; the qualified call reaches it instead
// of the member calling itself.
void Kivo::PeepholeAfterFold(IRInst* inst, CFG* cfg) { orv::sc::PeepholeAfterFold(inst, cfg); }

// A negative operand answers false before the cast, which would turn -1 into 4294967295.
bool Kivo::FoldInstruction(IRInst* user, int32_t operand, IRInst* inst, CFG* cfg) {
  return operand >= 0 && orv::sc::FoldInstruction(user, static_cast<uint32_t>(operand), inst, cfg);
}

bool Kivo::LowerCbLoadToConstCache(IRInst* user, IRInst* load, CFG* cfg, bool split) {
  return orv::sc::LowerCbLoadToConstCache(user, load, cfg, split);
}

bool Kivo::FoldInvertedBranchCompare(IRInst* inst, CFG* cfg) { return orv::sc::FoldInvertedBranchCompare(inst, cfg); }

}  // namespace orv::sc
