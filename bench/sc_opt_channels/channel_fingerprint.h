// A fingerprint of the IR after the channel passes: every placed
// instruction's id, opcode, flags, operands and links, use count and use
// list in order. Equal across builds when a change leaves results alone.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/use_list.h"

namespace orv::bench {

inline uint64_t ChannelIrHash(orv::sc::CFG* cfg) {
  using namespace orv::sc;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      mix(static_cast<uint32_t>(i->id));
      mix(i->Opcode());
      mix(i->flags[0]);
      mix(i->flags[1]);
      mix(static_cast<uint32_t>(i->sourceCount));
      mix(static_cast<uint32_t>(i->useCounter));
      mix(i->clamp);
      mix(i->writeChannels);
      mix(i->OpWord(9));
      for (int32_t k = 0; k <= i->sourceCount; ++k) {
        const IROperand* op = i->GetOperand(static_cast<uint32_t>(k));
        if (!op) continue;
        mix(static_cast<uint32_t>(op->number));
        mix(op->kind);
        mix(op->swizzle);
        mix(op->modifiers);
        mix(op->source ? static_cast<uint32_t>(op->source->id) : 0xffffffffu);
      }
      for (const IRInst* user : UsersOf(i)) mix(static_cast<uint32_t>(user->id));
    }
  }
  return h;
}

// Five digits print exactly as a counter.
inline double ChannelIrFingerprint(orv::sc::CFG* cfg) { return static_cast<double>(ChannelIrHash(cfg) % 100000); }

}  // namespace orv::bench
