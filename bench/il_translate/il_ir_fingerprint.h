// A fingerprint of translated IR: the listing of every block, and for each
// register the definition its list answers first. Equal across builds when a
// change leaves the translation's results alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/ir_listing.h"

namespace orv::bench {

inline double IlIrFingerprint(orv::sc::CFG* cfg) {
  using namespace orv::sc;
  uint64_t h = std::hash<std::string>{}(IrListing(*cfg));
  // Registers in the table's own order; the first definition depends on the
  // order the hashed definition lists keep.
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->regTable->registers); it.current; HashTableIterator::IterNext(&it)) {
    const auto* reg = reinterpret_cast<const VRegInfo*>(it.current);
    const IRInst* def = reg->GetDefInst();
    h = (h ^ (def ? static_cast<uint32_t>(def->id) : 0xffffffffu)) * 1099511628211ull;
    h = (h ^ reg->NumDefs() ^ (static_cast<uint64_t>(reg->NumUses()) << 32)) * 1099511628211ull;
  }
  return static_cast<double>(h % 100000);  // five digits print exactly
}

}  // namespace orv::bench
