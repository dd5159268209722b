// A fingerprint of numbered IR (every placed instruction's opcode,
// operands, links and published value numbers): equal across builds when a
// change leaves the numbering's results alone.
#pragma once

#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/vn/current_value.h"

namespace orv::bench {

inline double IrFingerprint(orv::sc::CFG* cfg, orv::sc::Compiler* c) {
  using namespace orv::sc;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      mix(i->Opcode());
      mix(static_cast<uint32_t>(i->sourceCount));
      mix(i->clamp);
      mix(static_cast<uint32_t>(i->outputShift));
      for (int32_t k = 0; k <= i->sourceCount; ++k) {
        const IROperand& op = *i->GetOperand(static_cast<uint32_t>(k));
        mix(op.reg ? static_cast<uint32_t>(op.reg->Number()) : 0xffffu);
        mix(op.swizzle);
        mix(op.modifiers);
        mix(op.source ? static_cast<uint32_t>(op.source->id) : 0u);
      }
      if (const CurrentValue* v = i->GetCurrentValue(0, c))
        for (int32_t n : v->result.vn) mix(static_cast<uint32_t>(n));
    }
  }
  return static_cast<double>(h % 100000);  // five digits print exactly
}

}  // namespace orv::bench
