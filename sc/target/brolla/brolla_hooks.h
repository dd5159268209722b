// IR building steps the generation's stage hooks and interpolation share.
#pragma once

#include <cstdint>

#include "sc/core/ir_builder.h"

namespace orv::sc {

class Brolla;
class CFG;

// dst (mask) := the integer `bits` in every channel.
IRInst* BrollaLiteralMove(IrBuilder& build, VRegInfo* dst, uint32_t mask, uint32_t bits);
IRInst* BrollaBinary(IrBuilder& build, uint32_t op, VRegInfo* dst, uint32_t mask, RegRead a, RegRead b);
// A new temporary holding the driver's constant vector (the chip's
// driverConstTemp), loaded at the end of the entry block.
VRegInfo* BrollaLoadDriverConstant(Brolla* chip, CFG* cfg);
VRegInfo* BrollaReplacePrimitiveInput(CFG* cfg);
void BrollaLdsAccess(Brolla* chip, CFG* cfg, VRegInfo* value, RegRead index, bool write, Block* block);

}  // namespace orv::sc
