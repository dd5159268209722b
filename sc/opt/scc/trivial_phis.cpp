/*
 * Drops phis that merge one value by redirecting their users to it, driven by a worklist. A walk
 * over the blocks records the users of each instruction and queues each phi found; every queued
 * phi is then tested for a single input that it reads channel for channel. Redirecting a user can
 * make another phi trivial, so phi users go back on the list, and the work ends because only a
 * removal queues anything.
 */
#include "sc/opt/scc/trivial_phis.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"

namespace orv::sc {

namespace {

// The origin counts only if the composed swizzle equals the one the phi reads with; otherwise the
// direct source stands, never a copy halfway along the chain.
IRInst* LookThroughCopies(const IRInst* phi, uint32_t i) {
  IRInst* s = phi->GetSourceInst(i);
  if (!s || s->Opcode() != IrOp::IrMovFloat) return s;
  const uint32_t read = phi->GetOperandSwizzle(i);
  uint32_t composed = read;
  IRInst* origin = SkipPlainMoves(s, &composed);
  return origin != s && composed == read && HasPlainRegisterResult(origin) ? origin : s;
}

// With `kInstPredicateLast` set, the last source is the predicate, not a merged value.
bool IsPhiSource(const IRInst* inst, uint32_t i) {
  return !((inst->flags[0] & kInstPredicateLast) && i == static_cast<uint32_t>(inst->sourceCount));
}

// Users would read the value's channels where they read the phi's.
bool ReadsValueInPlace(const IRInst* phi, const IRInst* value) {
  const uint32_t mask = phi->GetWriteMask();
  for (int32_t i = 1; i <= phi->sourceCount; ++i) {
    const auto slot = static_cast<uint32_t>(i);
    if (!IsPhiSource(phi, slot) || LookThroughCopies(phi, slot) != value) continue;
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t m = ChannelByte(mask, c);
      if (m == kMaskKeep) continue;
      // A mask byte that is neither keep nor write also refuses: that channel does not come from
      // the value.
      if (m != kMaskWrite || phi->GetOperandSwizzleByte(slot, c) != c) return false;
    }
  }
  return true;
}

}  // namespace

IRInst* FindSinglePhiInput(const IRInst* phi) {
  IRInst* single = nullptr;
  for (int32_t i = 1; i <= phi->sourceCount; ++i) {
    const auto slot = static_cast<uint32_t>(i);
    if (!IsPhiSource(phi, slot)) continue;
    IRInst* s = LookThroughCopies(phi, slot);
    if (!s || s == phi) continue;
    if (single && single != s) return nullptr;
    single = s;
  }
  return single;
}

int32_t RemoveTrivialPhis(CFG* cfg) {
  if (!cfg->LinkedMode()) return 0;
  Compiler* c = cfg->compiler;
  const bool track = cfg->KeepsUseLists();
  // Users of each instruction, found once; a replacement adds its users to
  // the value's list, so stale entries are checked against the sources.
  std::unordered_map<IRInst*, std::vector<IRInst*>> users;
  std::vector<IRInst*> work;
  std::unordered_set<IRInst*> queued;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!(i->flags[0] & kInstInBlock)) continue;
      for (int32_t k = 1; k <= i->sourceCount; ++k)
        if (IRInst* s = i->GetSourceInst(static_cast<uint32_t>(k))) users[s].push_back(i);
      if (i->Opcode() == IrOp::IrPhi) {
        queued.insert(i);
        work.push_back(i);
      }
    }
  }
  int32_t removed = 0;
  while (!work.empty()) {
    IRInst* p = work.back();
    work.pop_back();
    // Unmarked so that a later replacement among p's sources can queue it again.
    queued.erase(p);
    if (!(p->flags[0] & kInstInBlock)) continue;
    IRInst* r = FindSinglePhiInput(p);
    if (!r || !ReadsValueInPlace(p, r)) continue;
    std::vector<IRInst*> pUsers;
    // Taken out of the map first: the loop below appends to r's list while it walks p's.
    if (auto it = users.find(p); it != users.end()) pUsers.swap(it->second);
    std::vector<IRInst*>& rUsers = users[r];
    for (IRInst* u : pUsers) {
      if (u == p || !(u->flags[0] & kInstInBlock)) continue;
      bool replaced = false;
      // A user listed twice has all its slots changed on the first visit; the second finds none
      // and is skipped.
      for (int32_t k = 1; k <= u->sourceCount; ++k) {
        const auto slot = static_cast<uint32_t>(k);
        if (u->GetSourceInst(slot) != p) continue;
        if (IsPhiSource(u, slot)) {
          u->SetSource(slot, r, track, c);
        } else {
          u->SetPredicate(r, track, c);
        }
        // Without use lists the counts move by hand, one per slot.
        if (!track) {
          --p->useCounter;
          r->IncUseCount(cfg->useCountBase);
        }
        replaced = true;
      }
      if (!replaced) continue;
      rUsers.push_back(u);
      if (u->Opcode() == IrOp::IrPhi && queued.insert(u).second) work.push_back(u);
    }
    // p's own reads end with it, including any of itself, so their counts drop while its sources
    // can still be read.
    if (!track)
      for (int32_t k = 1; k <= p->sourceCount; ++k)
        if (IRInst* s = p->GetSourceInst(static_cast<uint32_t>(k))) --s->useCounter;
    p->RemoveWithUses(c);
    ++removed;
  }
  return removed;
}

}  // namespace orv::sc
