// Copy coalescing (Kivo family): readers trace every channel to the
// instruction that wrote it, so a copy can share the node of each channel it
// reads and is unlinked, not deleted; a source whose channels must sit in one
// register (a whole-register operand) gets its channel nodes merged or, when
// they interfere, a gathering copy.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

struct GatherRecord {
  IRInst* inst;
  uint32_t source;
};

// The nodes holding the channels that source i of inst reads (plain register
// definitions only), in channel order, repeats included.
int32_t ChannelNodes(Interference* g, IRInst* inst, uint32_t i, int32_t nodes[4]) {
  IRInst* source = inst->GetSourceInst(i);
  if (!source) return 0;
  const uint32_t read = SwizzleChannelsRead(inst->GetOperandSwizzle(i));
  int32_t count = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!ChannelNamed(read, c)) continue;
    uint32_t channel = 0;
    IRInst* def = FindChannelDef(source, c, &channel);
    if (!def || !HasPlainRegisterResult(def)) continue;
    const int32_t n = g->Find(def->ops[0].number, true);
    if (n >= 0 && n < g->NodeCount()) nodes[count++] = n;
  }
  return count;
}

// Merges nodes[1..] into nodes[0]; the callers checked that no two interfere.
bool MergeInto(Interference* g, int32_t into, const int32_t* nodes, int32_t count) {
  bool merged = false;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t a = g->Find(into, true), b = g->Find(nodes[k], true);
    if (a != b && g->Union(a, b)) merged = true;
  }
  return merged;
}

// Sources that the instruction reads as one whole register.
constexpr uint32_t kCapWholeRegisterSource = 0x20000;

// A coalesced copy leaves: its readers then read its source, through the
// copy's swizzle. True for unlinked copies (coalesced earlier in this pass)
// and for the copy being decided.
bool GoesAway(const IRInst* inst, const IRInst* candidate) {
  return inst && (inst == candidate || (!inst->TestFlag(0) && IsCoalescableCopy(inst)));
}

// A reader's swizzle on a copy, as it reads the copy's source once the copy
// is gone.
uint32_t ThroughCopy(uint32_t swizzle, const IRInst* copy) {
  uint32_t composed = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = (swizzle >> (8 * c)) & 0xff;
    composed |= (sel < 4 ? copy->GetOperandSwizzleByte(1, sel) : sel) << (8 * c);
  }
  return composed;
}

// The group of `reader` as it will read once `candidate` and every copy
// already coalesced are gone: each source that names such a copy is pointed
// at the copy's own source, the swizzles composed (as the removal of the
// moves does), and the group is asked of the resource model; then every
// operand is put back. Nothing is tracked, so use lists stay as they were.
bool GroupFitsWithout(IRInst* reader, IRInst* candidate, ResourceModel& model) {
  struct Saved {
    IRInst* inst;
    uint32_t operand;
    IRInst* source;
    uint32_t swizzle;
  };
  std::vector<Saved> saved;
  IRInst* first = GroupFirst(reader);
  Block* block = first ? first->block : nullptr;
  if (!block) return true;
  for (IRInst* m = first; m; m = block->NextInst(m)) {
    for (int32_t i = 1; i <= m->sourceCount; ++i) {
      const auto k = static_cast<uint32_t>(i);
      IRInst* s = m->GetSourceInst(k);
      if (!GoesAway(s, candidate)) continue;
      uint32_t swizzle = m->GetOperandSwizzle(k);
      saved.push_back(Saved{m, k, s, swizzle});
      for (int32_t guard = 0; guard < 64 && GoesAway(s, candidate); ++guard) {
        swizzle = ThroughCopy(swizzle, s);
        s = s->GetSourceInst(1);
      }
      m->SetSource(k, s, false, nullptr);
      m->SetOperandSwizzle(k, swizzle);
    }
    if (!m->TestFlag(2)) break;
  }
  const bool candidateLinked = candidate->TestFlag(0);
  candidate->ClearFlag(0);
  const bool fits = saved.empty() || GroupFitsResources(first, model);
  if (candidateLinked) candidate->SetFlag(0);
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
    it->inst->SetSource(it->operand, it->source, false, nullptr);
    it->inst->SetOperandSwizzle(it->operand, it->swizzle);
  }
  return fits;
}

// A copy that moves channels makes its readers read other channels once it
// is coalesced. The scheduler settled each group's register read ports with
// the copy's channels, so a reader's group that no longer fits with the
// source's channels could not be encoded: such a copy stays.
// A reader that cannot select channels (a scratch write) would read the
// source through the composed swizzle and take another value's channel: the
// chip says which swizzles each source can encode.
bool KeepsReaderGroupsEncodable(IRInst* copy, const std::vector<IRInst*>& readers, Compiler* compiler) {
  for (IRInst* reader : readers)
    for (int32_t i = 1; i <= reader->sourceCount; ++i) {
      const auto k = static_cast<uint32_t>(i);
      if (reader->GetSourceInst(k) == copy &&
          !compiler->chip->CanFoldIntoSource(reader, i, ThroughCopy(reader->GetOperandSwizzle(k), copy), 0))
        return false;
    }
  ResourceModel* model = compiler->GetResourceModel();
  if (!model) return true;
  for (IRInst* reader : readers)
    if (reader->TestFlag(0) && !GroupFitsWithout(reader, copy, *model)) return false;
  return true;
}

}  // namespace

IRInst* InsertGatherCopy(Interference* g, IRInst* consumer, uint32_t source, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  IRInst* def = consumer->GetSourceInst(source);
  if (!def || !consumer->block) return nullptr;
  const int32_t node = g->NewNode();
  IrBuilder build(compiler);
  IRInst* before = GroupFirst(consumer);
  Block* block = before->block;
  IRInst* groupBefore = block && before->previous != block->entryMarker ? static_cast<IRInst*>(before->previous) : nullptr;
  auto* any = def->block && def->block->IsAny() ? static_cast<AnyBlock*>(def->block) : nullptr;
  const bool afterDef = any && UsesQuadGradients(consumer, compiler->chip);
  if (afterDef)
    build.SetInsertAfter(GroupLast(def));
  else
    build.SetInsertBefore(before);
  IRInst* copy = build.Create(IrOp::IrMovFloat, {def});
  copy->ops[0].number = node;
  copy->ops[0].kind = def->ops[0].kind;
  const uint32_t mask = SwizzleReadMask2(consumer->GetOperandSwizzle(source));
  copy->ops[0].swizzle = mask;
  copy->SetOperandSwizzle(1, IdentitySwizzleForMask(mask));
  for (uint32_t c = 0; c < 4; ++c) {
    if (copy->GetWriteMaskByte(c) == 1) continue;
    uint32_t channel = 0;
    if (!FindChannelDef(def, c, &channel)) {
      copy->SetWriteMaskByte(c, 1);
      copy->SetOperandSwizzleByte(1, c, 4);
    }
  }
  copy->ClearFlag(2);
  copy->ClearFlag(6);
  copy->SetFlag(28);
  copy->SetFlag(31);
  copy->SetFlag(32 + 0);
  if (afterDef) {
    any->MoveToSecondList(copy);
  } else if (groupBefore && compiler->chip->NeedsClauseBreak(groupBefore)) {
    copy->SetFlag(10);
  }
  consumer->SetSource(source, copy, true, compiler);
  ++cfg->regs.copiesMade;
  return copy;
}

void CoalesceCopiesKivo(Interference* g, CFG* cfg, bool conservative, ArenaVector* firstMoves,
                        ArenaVector* secondMoves, Block* const* order, int32_t blockCount, Compiler* compiler) {
  RegisterTables& t = cfg->regs;
  HwLimits* chip = compiler->chip;
  t.phase = 5;
  const int32_t maxPasses = t.maxCoalescePasses;
  const int32_t maxMoves = t.maxCoalescedMoves;
  std::vector<GatherRecord> gathers;
  std::set<std::pair<const IRInst*, uint32_t>> gathered;
  std::unordered_map<IRInst*, std::vector<IRInst*>> readersOfMovingCopies;
  const std::vector<IRInst*> noReaders;
  auto readersOf = [&](IRInst* copy) -> const std::vector<IRInst*>& {
    const auto found = readersOfMovingCopies.find(copy);
    return found != readersOfMovingCopies.end() ? found->second : noReaders;
  };
  std::unordered_set<const IRInst*> chainedPredecessors, phiFed, coalesced;
  for (ArenaVector* moves : {firstMoves, secondMoves}) {
    Slot slot;
    for (uint32_t i = 0; moves && i < moves->size; ++i)
      if (ArenaVectorTryGet(moves, i, &slot) && slot) coalesced.insert(reinterpret_cast<IRInst*>(slot));
  }
  // A coalesced copy that keeps its channels shares its source's register at
  // the same channels. When the source is itself a coalesced copy that moves
  // channels, the value sits in another channel of that register and the
  // whole-register readers of the first copy would read the wrong channel:
  // whichever of the two comes second stays.
  auto readByCoalescedCopy = [&](IRInst* copy) {
    for (IRInst* reader : readersOf(copy))
      if (coalesced.count(reader)) return true;
    return false;
  };
  auto readsCoalescedMovingCopy = [&](IRInst* copy) {
    IRInst* s = copy->GetSourceInst(1);
    return s && coalesced.count(s) && !CopiesChannelsInPlace(s);
  };
  bool changed = false;
  bool lastChanged = false;
  // The live sets were solved with every copy in place: a coalesced copy
  // that moves channels leaves its value live in its source's channels,
  // which the sets (and the edges built from them) do not show until they
  // are solved again.
  bool movedChannels = false;
  auto refreshLiveSets = [&] {
    if (!movedChannels) return;
    movedChannels = false;
    g->FreeLiveSets();
    chip->ComputeLiveSets(g, cfg, true, compiler);
  };
  auto sameClass = [&](int32_t a, int32_t b) { return g->ClassOf(a) == g->ClassOf(b); };
  // Edges are built with a copy's value in the copy's own channels, so they
  // cannot tell whether its source's register keeps the channels the value
  // moves into. A copy that moves channels therefore stays when another
  // instruction of the nodes it would join writes one of those channels, and
  // the nodes it joined take part in no further merge until the graph is
  // built again.
  std::vector<IRInst*> writers;
  std::unordered_set<int32_t> settling;
  auto settled = [&](std::initializer_list<int32_t> nodes) {
    for (int32_t n : nodes)
      if (settling.count(g->Find(n, true))) return false;
    return true;
  };
  auto settledSources = [&](IRInst* copy) {
    int32_t nodes[4];
    const int32_t count = ChannelNodes(g, copy, 1, nodes);
    if (!settled({copy->ops[0].number})) return false;
    for (int32_t n = 0; n < count; ++n)
      if (!settled({nodes[n]})) return false;
    return true;
  };
  auto overwritesMovedChannels = [&](IRInst* copy) {
    IRInst* source = copy->GetSourceInst(1);
    const uint32_t read = SwizzleChannelsRead(copy->GetOperandSwizzle(1));
    std::vector<int32_t> roots{g->Find(copy->ops[0].number, true)};
    std::vector<std::pair<IRInst*, uint32_t>> values;
    for (uint32_t c = 0; c < 4; ++c) {
      uint32_t channel = 0;
      IRInst* def = ChannelNamed(read, c) ? FindChannelDef(source, c, &channel) : nullptr;
      if (!def || !HasPlainRegisterResult(def)) continue;
      roots.push_back(g->Find(def->ops[0].number, true));
      values.emplace_back(def, channel);
    }
    for (IRInst* w : writers) {
      if (w == copy || !w->TestFlag(0)) continue;
      if (std::find(roots.begin(), roots.end(), g->Find(w->ops[0].number, true)) == roots.end()) continue;
      for (auto [def, channel] : values)
        if (w != def && w->GetWriteMaskByte(channel) != 1) return true;
    }
    return false;
  };
  for (int32_t pass = 0;; ++pass) {
    gathers.clear();
    gathered.clear();
    t.failedMerges = 0;
    if (t.coalescePasses > 0 || pass > 0) {
      g->ClearNeighbourLists();
      g->ClearMatrix();
    }
    refreshLiveSets();
    chip->BuildInterferenceGraph(g, cfg, changed, compiler);
    // The readers of every copy that moves channels (readers' sources do not
    // change while copies are only unlinked), copies coalesced in an earlier
    // pass among them.
    readersOfMovingCopies.clear();
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (!inst->TestFlag(0) && !coalesced.count(inst)) continue;
        for (int32_t i = 1; i <= inst->sourceCount; ++i) {
          IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i));
          if (s && IsCoalescableCopy(s) && !CopiesChannelsInPlace(s)) {
            std::vector<IRInst*>& list = readersOfMovingCopies[s];
            if (list.empty() || list.back() != inst) list.push_back(inst);
          }
        }
      }
    if (pass == 0)
      t.buildStatistics[1] = t.buildStatistics[0];
    else
      t.buildStatistics[2] = t.buildStatistics[0] - t.buildStatistics[1];
    changed = false;
    settling.clear();
    writers.clear();
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
        if (inst->TestFlag(0) && inst->Opcode() != IrOp::IrPhi && HasPlainRegisterResult(inst))
          writers.push_back(inst);
    // Roots throughout: a pass merges while it walks.
    auto F = [&](int32_t x) { return g->Find(x, true); };
    // A copy read as a previous value keeps its channels in place, so only
    // a copy that moves no channel may stand in for one.
    chainedPredecessors.clear();
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
        if (inst->TestFlag(0) && inst->TestFlag(8))
          if (IRInst* p = ChainedPredecessor(inst)) chainedPredecessors.insert(p);
    // Nor may a copy whose value reaches a phi through copies: every input
    // of a phi sits in the phi's channels, and its readers cannot follow one
    // path's value into another channel.
    phiFed.clear();
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (inst->Opcode() != IrOp::IrPhi) continue;
        for (int32_t i = 1; i <= inst->sourceCount; ++i) {
          IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i));
          for (int32_t guard = 0; guard < 64 && s && IsCoalescableCopy(s) && phiFed.insert(s).second; ++guard) {
            if (!CopiesChannelsInPlace(s)) break;
            s = s->GetSourceInst(1);
          }
        }
      }
    for (int32_t k = 0; k < blockCount; ++k) {
      Block* b = order[k];
      if (!b) continue;
      bool pendingMark = false;
      IRInst* firstMember = nullptr;
      bool gathering = false;
      bool groupStart = true;
      for (IRInst* m = b->FirstInst(); m;) {
        IRInst* next = b->NextInst(m);
        if (groupStart)
          gathering = OpcodeCapFlag(compiler, m->Opcode(), kCapWholeRegisterSource);
        const bool endsGroup = !m->TestFlag(2);
        groupStart = endsGroup;
        if (m->TestFlag(0) && m->Opcode() != IrOp::IrPhi) {
          if (!m->TestFlag(16) && !firstMember) {
            firstMember = m;
            if (pendingMark) {
              MarkGroupClauseStart(m);
              pendingMark = false;
            }
          }
          IRInst* p = m->TestFlag(8) ? ChainedPredecessor(m) : nullptr;
          if (p && p->TestFlag(0) && HasPlainRegisterResult(p) && HasPlainRegisterResult(m)) {
            const int32_t a = F(m->ops[0].number), bn = F(p->ops[0].number);
            if (a != bn) {
              if (m->TestFlag(6) && p->TestFlag(6)) {
                InsertChainCopy(g, m, p, GroupFirst(m), b, cfg);
              } else if (!settled({a, bn})) {
                // Tried again in the next pass.
              } else if (sameClass(a, bn) && (!conservative || g->CanShareDegree(a, bn)) && g->Union(a, bn)) {
                ++t.mergedChainOperands;
                changed = true;
              } else {
                ++t.failedMerges;
              }
            }
          }
          if (gathering) {
            const int32_t last = m->sourceCount - (m->TestFlag(8) ? 1 : 0);
            for (int32_t i = 1; i <= last; ++i) {
              IRInst* s = m->GetSourceInst(static_cast<uint32_t>(i));
              if (!s || !HasPlainRegisterResult(s)) continue;
              int32_t nodes[4];
              const int32_t count = ChannelNodes(g, m, static_cast<uint32_t>(i), nodes);
              bool ready = true;
              for (int32_t n = 0; n < count; ++n) ready = ready && settled({nodes[n]});
              if (ready && g->CanCoalesceChannels(m, static_cast<uint32_t>(i), conservative, true)) {
                if (count > 1 && MergeInto(g, nodes[0], nodes + 1, count - 1)) changed = true;
              } else if (count >= 2 && gathered.insert({m, static_cast<uint32_t>(i)}).second) {
                gathers.push_back(GatherRecord{m, static_cast<uint32_t>(i)});
              }
            }
          }
          IRInst* s = m->GetSourceInst(1);
          if (IsCoalescableCopy(m) && s && HasPlainRegisterResult(s) && HasPlainRegisterResult(m)) {
            const int32_t A = F(m->ops[0].number);
            const bool movesChannels = !CopiesChannelsInPlace(m);
            if (maxPasses > 0 && t.coalescedMoves < maxMoves && sameClass(A, F(s->ops[0].number)) &&
                !m->TestFlag(28) && !m->TestFlag(6) &&
                !(movesChannels && (chainedPredecessors.count(m) || phiFed.count(m) || readByCoalescedCopy(m))) &&
                !readsCoalescedMovingCopy(m) && settledSources(m) &&
                g->CanCoalesce(m, conservative, true) && g->CanCoalesceChannels(m, 1, conservative, true) &&
                (!movesChannels ||
                 (KeepsReaderGroupsEncodable(m, readersOf(m), compiler) && !overwritesMovedChannels(m)))) {
              int32_t nodes[4];
              const int32_t count = ChannelNodes(g, m, 1, nodes);
              if (count > 0 && MergeInto(g, nodes[0], nodes + 1, count - 1)) changed = true;
              if (count > 0 && MergeInto(g, A, nodes, 1)) changed = true;
              ++t.coalescedMoves;
              changed = true;
              movedChannels |= movesChannels;
              if (movesChannels) settling.insert(F(A));
              if (m->TestFlag(10)) {
                if (firstMember && firstMember != m)
                  MarkGroupClauseStart(firstMember);
                else
                  pendingMark = true;
              }
              if (firstMember == m) firstMember = nullptr;
              ArenaVectorPush(m->TestFlag(30) ? firstMoves : secondMoves, reinterpret_cast<Slot>(m));
              coalesced.insert(m);
              m->ClearFlag(0);
            } else if (A >= t.physicalOffset) {
              int32_t nodes[4];
              const int32_t count = ChannelNodes(g, m, 1, nodes);
              for (int32_t i = 0; i < count; ++i)
                if (nodes[i] != A && sameClass(A, nodes[i])) g->AddPreference(A, nodes[i]);
            }
          }
        }
        if (endsGroup) firstMember = nullptr;
        m = next;
      }
      if (pendingMark)
        for (uint32_t i = 0; i < b->NumSuccessors(); ++i)
          if (Block* succ = b->Successor(i)) succ->flags |= kBlockAssemblerFlag;
    }
    ++t.coalescePasses;
    lastChanged = changed;
    if (!changed) break;
    for (int32_t v = 0; v < g->NodeCount(); ++v) g->Find(v, true);
    if (pass + 1 >= maxPasses) break;
  }
  if (!gathers.empty()) {
    for (auto it = gathers.rbegin(); it != gathers.rend(); ++it) {
      InsertGatherCopy(g, it->inst, it->source, cfg);
      ++t.gatherCopies;
    }
    const int32_t added = chip->LegalizeAfterSpill(cfg, g, 0, 0);
    if (added > 0) g->AddNodes(added);
    g->ClearNeighbourLists();
    g->ClearMatrix();
    g->FreeLiveSets();
    chip->ComputeLiveSets(g, cfg, true, compiler);
    chip->BuildInterferenceGraph(g, cfg, true, compiler);
    return;
  }
  if (lastChanged) {
    g->ClearNeighbourLists();
    g->ClearMatrix();
    refreshLiveSets();
    chip->BuildInterferenceGraph(g, cfg, false, compiler);
  }
}

}  // namespace orv::sc
