/*
 * Decides for each non-static if whether its branches may become selects, then runs the steps that
 * move code around ifs in pixel shaders. ReachedKinds first works out, for every live instruction,
 * whether its sources lead to a texture result or an interpolant. ClassifyIfConditions looks up
 * each condition in that table and sets one of two block flags. OptimizeIfConstructs always
 * classifies and goes on to hoisting and sinking when the options, chip and stage allow it.
 */
#include "sc/opt/classify_ifs.h"

#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/any_blocks.h"

namespace orv::sc {

namespace {

constexpr uint8_t kReachesTexture = 0x1;
constexpr uint8_t kReachesInterpolant = 0x2;
constexpr uint8_t kReachesBoth = kReachesTexture | kReachesInterpolant;

bool Live(const IRInst* i) { return i && (i->flags[0] & kInstInBlock); }

// What the instruction is by itself. Without opcode info it counts as neither.
uint8_t OwnKind(const IRInst* i) {
  if (!i->info) return 0;
  return (i->info->Has(OpProp::IsTextureInst) ? kReachesTexture : 0) |
         (i->info->Has(OpProp::IsLoadInterp) ? kReachesInterpolant : 0);
}

bool HoldsTexture(const Block* b) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (Live(i) && i->info && i->info->Has(OpProp::IsTextureInst)) return true;
  return false;
}

// What each live instruction's sources reach, to a fixpoint: the bits only
// grow, so loops settle after a few sweeps of the block list.
std::unordered_map<const IRInst*, uint8_t> ReachedKinds(CFG* cfg) {
  std::unordered_map<const IRInst*, uint8_t> reached;
  std::vector<IRInst*> insts;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (Live(i)) insts.push_back(i);
  for (bool changed = true; changed;) {
    changed = false;
    for (IRInst* i : insts) {
      uint8_t bits = reached[i];
      // With both bits set nothing can be added, so later sweeps skip it.
      if (bits == kReachesBoth) continue;
      const uint8_t before = bits;
      for (int32_t n = 1; n <= i->sourceCount; ++n) {
        const IRInst* s = i->GetSourceInst(static_cast<uint32_t>(n));
        if (!s) continue;
        // An instruction's own kind counts for its users, not for itself. For a compare of a
        // texture sample at interpolated coordinates, the sample gets the interpolant bit, and the
        // compare gets the texture bit from the sample's kind and the interpolant bit from its
        // entry.
        bits |= OwnKind(s);
        // A lookup, not operator[], so sources that are not live get no entry.
        auto it = reached.find(s);
        if (it != reached.end()) bits |= it->second;
      }
      if (bits != before) {
        reached[i] = bits;
        changed = true;
      }
    }
  }
  return reached;
}

}  // namespace

void ClassifyIfConditions(CFG* cfg) {
  const auto reached = ReachedKinds(cfg);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (!b->IsIfHeader() || b->IsStatic()) continue;
    auto* h = static_cast<IfHeader*>(b);
    // An if without a condition, or with one not in the table, keeps 0 and so stays a branch.
    uint8_t bits = 0;
    if (h->condition) {
      auto it = reached.find(h->condition);
      if (it != reached.end()) bits = it->second;
    }
    bool select = bits == kReachesBoth;
    // Branches of more than one block are not searched for fetches.
    if (select && h->HasSingleBlockBranches() && (HoldsTexture(h->thenBlock) || HoldsTexture(h->elseBlock)))
      select = false;
    h->flags |= select ? kBlockIfMaySelect : kBlockIfStaysBranch;
  }
}

namespace {

constexpr uint32_t kChipFlagNoAnyBlocks = 0x20000;
constexpr int32_t kStagePixelKind = 1;
constexpr int32_t kIfConversionSelectsAll = 3;

}  // namespace

void OptimizeIfConstructs(CFG* cfg) {
  ClassifyIfConditions(cfg);
  Compiler* c = cfg->compiler;
  // The classification above has already run, so its flags are there even when the rest is
  // skipped.
  if (!c || !c->IsOption(Option::CodeSinking) || c->options.IsOptionMode(0, kIfConversionSelectsAll)) return;
  if (!c->chip || (c->chip->flagWord & kChipFlagNoAnyBlocks) || cfg->stage != kStagePixelKind) return;
  if (!c->IsOption(Option::IgnoreFetchInControlFlow)) HoistDerivativeUsers(cfg);
  SinkIntoAnyBlocks(cfg);
}

}  // namespace orv::sc
