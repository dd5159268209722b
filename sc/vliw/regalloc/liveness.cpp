// Allocation liveness: per-block live-in, live-out and definition sets over
// node x 4 + channel, solved backwards to a fixed point, with subroutine
// exits taking their return points' sets in a second sweep.
#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/liveness_bits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

bool SkippedMember(const IRInst* m, bool kivo) {
  if (!m->TestFlag(0) || m->Opcode() == IrOp::IrPhi) return true;
  if (m->info && (m->info->FlagByte(17) & 0x18)) return true;
  return kivo && m->TestFlag(16);
}

// Function entries in list order, for blocks that have none yet.
void EnsureFunctionEntries(CFG* cfg) {
  Block* function = nullptr;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b->IsEntry() || b->IsSubrEntry()) function = b;
    if (!b->subroutineEntry) b->subroutineEntry = function;
  }
}

void ComputeLiveSets(Interference* g, CFG* cfg, bool coalesced, Compiler* compiler, bool kivo) {
  cfg->flags[0] |= kCfgLivenessBuilt;
  EnsureFunctionEntries(cfg);
  const std::size_t words = LiveWords(g->NodeCount());
  auto node = [&](const IRInst* inst) { return g->Find(inst->ops[0].number, coalesced); };
  auto valid = [&](int32_t n) { return n >= 0 && n < g->NodeCount(); };
  Block** dfs = cfg->DfsOrder();
  const int32_t count = cfg->OrderCount();
  for (int32_t k = 1; k <= count; ++k) {
    BlockLiveSets& s = g->LiveSets(dfs[k]);
    s.liveIn.assign(words, 0);
    s.liveOut.assign(words, 0);
    s.defs.assign(words, 0);
  }
  HwLimits* chip = compiler->chip;
  std::vector<IRInst*> group;
  for (int32_t k = 1; k <= count; ++k) {
    Block* b = dfs[k];
    BlockLiveSets& s = g->LiveSets(b);
    auto use = [&](int32_t n, uint32_t c) {
      if (valid(n) && !TestLive(s.defs, n, c)) SetLive(s.liveIn, n, c);
    };
    for (IRInst* inst = b->FirstInst(); inst;) {
      group.clear();
      for (; inst; inst = b->NextInst(inst)) {
        group.push_back(inst);
        if (!inst->TestFlag(2)) {
          inst = b->NextInst(inst);
          break;
        }
      }
      if (group.front()->Opcode() == IrOp::IrPhi) continue;
      for (IRInst* m : group) {
        if (SkippedMember(m, kivo)) continue;
        const int32_t last = m->sourceCount - (m->TestFlag(8) ? 1 : 0);
        for (int32_t i = 1; i <= last; ++i) {
          IRInst* def = m->GetSourceInst(static_cast<uint32_t>(i));
          if (!def || !HasPlainRegisterResult(def)) continue;
          const uint32_t read = SwizzleChannelsRead(m->GetOperandSwizzle(static_cast<uint32_t>(i)));
          if (kivo) {
            for (uint32_t c = 0; c < 4; ++c) {
              if (!ChannelNamed(read, c)) continue;
              uint32_t c2 = 0;
              IRInst* w = FindChannelDef(def, c, &c2);
              if (w && HasPlainRegisterResult(w) && std::find(group.begin(), group.end(), w) == group.end())
                use(node(w), c2);
            }
          } else if (!chip->IsDefinedInSameGroup(i, m)) {
            for (uint32_t c = 0; c < 4; ++c)
              if (ChannelNamed(read, c)) use(node(def), c);
          }
        }
        if (!kivo && m->TestFlag(8)) {
          IRInst* p = ChainedPredecessor(m);
          if (p && HasPlainRegisterResult(p) && !chip->IsDefinedInSameGroup(m->sourceCount, m))
            for (uint32_t c = 0; c < 4; ++c)
              if (m->GetWriteMaskByte(c) == 1 && ChannelHasDefinition(p, c)) use(node(p), c);
        }
      }
      for (IRInst* m : group) {
        if (SkippedMember(m, kivo) || !HasPlainRegisterResult(m)) continue;
        const int32_t n = node(m);
        if (!valid(n)) continue;
        IRInst* p = (!kivo && m->TestFlag(8)) ? ChainedPredecessor(m) : nullptr;
        if (p && !HasPlainRegisterResult(p)) p = nullptr;
        for (uint32_t c = 0; c < 4; ++c)
          if (m->GetWriteMaskByte(c) != 1 || (p && ChannelHasDefinition(p, c))) SetLive(s.defs, n, c);
      }
    }
    if (b->subroutineEntry && b->subroutineEntry != b && b->subroutineEntry->IsSubrEntry())
      if (BlockLiveSets* e = g->FindLiveSets(b->subroutineEntry)) OrInto(e->defs, s.defs);
  }
  // Fixed point in reverse DFS order.
  Block** rdfs = cfg->ReverseDfsOrder();
  bool callSeen = false;
  for (int32_t sweep = 1; sweep <= 2; ++sweep) {
    for (bool changed = true; changed;) {
      changed = false;
      for (int32_t k = 1; k <= count; ++k) {
        Block* b = rdfs[k];
        if (!b || b->IsExit()) continue;
        BlockLiveSets& s = g->LiveSets(b);
        std::fill(s.liveOut.begin(), s.liveOut.end(), 0);
        if (!b->IsSubrExit()) {
          for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
            if (BlockLiveSets* t = b->Successor(i) ? g->FindLiveSets(b->Successor(i)) : nullptr) OrInto(s.liveOut, t->liveIn);
        } else if (sweep == 2 && b->subroutineEntry && b->subroutineEntry->IsSubrEntry()) {
          auto* entry = static_cast<SubrEntryBlock*>(b->subroutineEntry);
          for (uint32_t i = 0; entry->callSites && i < entry->callSites->size; ++i) {
            Slot slot;
            if (!ArenaVectorTryGet(entry->callSites, i, &slot)) continue;
            auto* call = reinterpret_cast<Block*>(slot);
            Block* ret = call ? call->Successor(0) : nullptr;
            if (BlockLiveSets* t = ret ? g->FindLiveSets(ret) : nullptr) OrInto(s.liveOut, t->liveIn);
          }
        }
        if (b->IsSubrEntry() && sweep == 2) continue;
        if (b->IsCall()) {
          callSeen = true;
          Block* callee = static_cast<CallBlock*>(b)->callee;
          if (BlockLiveSets* e = callee ? g->FindLiveSets(callee) : nullptr) {
            OrInto(s.defs, e->defs);
            OrInto(s.liveOut, e->liveIn);
          }
        }
        changed |= OrAndNotInto(s.liveIn, s.liveOut, s.defs);
      }
    }
    if (!callSeen) break;
  }
}

}  // namespace

bool LiveSetHasChannel(const std::vector<uint64_t>& set, int32_t node, uint32_t channel) {
  return node >= 0 && TestLive(set, node, channel);
}

void ComputeLiveSetsBase(Interference* g, CFG* cfg, bool coalesced, Compiler* compiler) {
  ComputeLiveSets(g, cfg, coalesced, compiler, false);
}

void ComputeLiveSetsKivo(Interference* g, CFG* cfg, bool coalesced, Compiler* compiler) {
  ComputeLiveSets(g, cfg, coalesced, compiler, true);
}

}  // namespace orv::sc
