// A fingerprint of an optimised graph: blocks in list order with their
// kind, nesting and edges; instructions with opcode, operands, use count,
// flags and use list; the tracked set in iteration order; the removal
// statistics. Equal across builds when a change leaves the passes' results
// alone.
#pragma once

#include <cstdint>

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/use_list.h"

namespace orv::bench {

inline uint64_t GraphFingerprint(orv::sc::CFG* cfg) {
  using namespace orv::sc;
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  auto mixName = [&](const char* s) {
    while (*s) mix(static_cast<unsigned char>(*s++));
  };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    mixName(b->Name());
    mix(static_cast<uint32_t>(b->id));
    mix(static_cast<uint32_t>(b->nestingLevel));
    mix(b->flags);
    for (uint32_t i = 0; i < b->NumSuccessors(); ++i) mix(b->Successor(i) ? b->Successor(i)->id : ~0u);
    for (uint32_t i = 0; i < b->NumPredecessors(); ++i) mix(b->Predecessor(i) ? b->Predecessor(i)->id : ~0u);
    if (b->IsIfHeader()) {
      auto* ih = static_cast<IfHeader*>(b);
      mix(ih->condition ? static_cast<uint32_t>(ih->condition->id) : ~0u);
      mix(ih->topLevel);
      mix(ih->noNestedIf);
      mix(ih->parentIf ? ih->parentIf->id : ~0u);
    }
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      mix(static_cast<uint32_t>(i->id));
      mix(i->Opcode());
      mix(i->flags[0]);
      mix(static_cast<uint32_t>(i->UseCount(cfg)));
      mix(static_cast<uint32_t>(i->sourceCount));
      for (int32_t k = 1; k <= i->sourceCount; ++k)
        mix(i->GetSourceInst(static_cast<uint32_t>(k)) ? i->GetSourceInst(static_cast<uint32_t>(k))->id : -1);
      if (i->useList) {
        mix(UseListCount(i));
        for (const IRInst* user : UsersOf(i)) mix(user->id);
      }
    }
  }
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->instSet); it.current; HashTableIterator::IterNext(&it))
    mix(static_cast<uint32_t>(reinterpret_cast<IRInst*>(it.current)->id));
  for (uint32_t r = 0; r < CFG::kRemovalRunSlots; ++r) mix(static_cast<uint32_t>(cfg->removedByRun[r]));
  return h;
}

}  // namespace orv::bench
