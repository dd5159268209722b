// After allocation: adjacent split writes in ascending channel order are
// marked as one ordered group for the assembler.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/channels/channel_passes.h"

namespace orv::sc {

namespace {

// One forward walk compares each split write with the instruction right after it, and the flag on
// the earlier one ties the pair. Writes of x, y and z in a row flag the first two, leaving the
// last to end the group.
constexpr uint32_t kInstSplitWrite = 0x40000000;
constexpr uint32_t kChipOrdersSplitWrites = 0x20000000;

void WrittenRange(uint32_t mask, int32_t* lo, int32_t* hi) {
  const int32_t first = WriteMaskFirstChannel(mask);
  const int32_t last = WriteMaskLastChannel(mask);
  *lo = first < 0 ? 0 : first;
  *hi = last < 0 ? 0 : last;
}

}  // namespace

int32_t WriteMaskOrder(uint32_t a, uint32_t b) {
  int32_t loA, hiA, loB, hiB;
  WrittenRange(a, &loA, &hiA);
  WrittenRange(b, &loB, &hiB);
  // Ranges are compared, not single channels: xy against z gives -1, but xz against y gives 0
  // because y lies inside 0 to 2.
  if (hiA < loB) return -1;
  if (hiB < loA) return 1;
  return 0;
}

void OrderPartialWrites(CFG* cfg) {
  HwLimits* chip = cfg->compiler->chip;
  if (chip->flagWord & kChipOrdersSplitWrites) {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      for (IRInst* x = b->FirstInst(); x; x = b->NextInst(x)) {
        if (!(x->flags[0] & kInstInBlock) || !(x->flags[0] & kInstSplitWrite) || (x->flags[0] & kInstPairedNext))
          continue;
        IRInst* n = b->NextInst(x);
        // The next write is passed first, so 1 means it lies wholly above x.
        if (n && (n->flags[0] & kInstSplitWrite) && WriteMaskOrder(n->GetWriteMask(), x->GetWriteMask()) == 1)
          x->flags[0] |= kInstPairedNext;
      }
    }
  }
  // Runs on every chip, whatever the flag word holds.
  chip->ShrinkSingleBlockLoops(cfg);
}

}  // namespace orv::sc
