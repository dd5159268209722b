/*
 * Moves pixel-shader instructions across if branches in two opposite directions. SinkIntoAnyBlocks
 * takes moves and memory reads from unconditional blocks down to the common dominator TargetOf
 * finds for their users, then gives those needing quad execution an ANY block at the head of their
 * branch. HoistDerivativeUsers lifts implicit-derivative instructions, with their local operands,
 * up to the block after the entry. Each works from one use map and one every-path set taken at its
 * start; instructions move but none are created, so the map stays usable. ANY and mirror blocks
 * are added only after all sinking is done.
 */
#include "sc/opt/any_blocks.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/fold_constant_ifs.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

constexpr uint32_t kBlockOnEveryPath = 0x40;
// When the nearest if header above a sink target carries this bit, SinkIntoAnyBlocks leaves the
// value where it is.
constexpr uint32_t kBlockIfMaySelect = 0x800;
// Instruction flags that pin an instruction where it is.
constexpr uint32_t kInstPinned = 0x08;
constexpr uint32_t kInstPinnedValue = 0x10000;
// Explicit-LOD samples need quad execution only on chips with this rule.
constexpr uint32_t kChipFlagExplicitLodGradients = 0x800000;
constexpr uint32_t kExplicitLodSamples[] = {IrOp::IrFetchTextureLOD, IrOp::IrSampleL,     IrOp::IrSampleCL,
                                            IrOp::IrSample_L_CA,     IrOp::IrSampleCL_CA, IrOp::IrSample_L_EXT,
                                            IrOp::IrSampleCL_EXT};
// Memory the shader itself can write: a read of it must not move past a write.
constexpr OpProp kWritableMemoryReads[] = {OpProp::IsUavLoad, OpProp::IsScratchFetch, OpProp::IsDsLoad,
                                           OpProp::IsLds,     OpProp::IsGds,          OpProp::IsRbufLoad,
                                           OpProp::IsLoadTemp};
constexpr OpProp kNeverMoved[] = {OpProp::IsKill, OpProp::IsKill1, OpProp::IsKill2, OpProp::IsExport,
                                  OpProp::IsExportRing, OpProp::IsAlloc, OpProp::IsFenceOrTimer, OpProp::IsEntry,
                                  OpProp::IsExit, OpProp::IsLoopStart, OpProp::IsWhileStart};

// Accepts null, so a result of GetSourceInst can go in unchecked.
bool Live(const IRInst* i) { return i && i->block && (i->flags[0] & kInstInBlock); }
bool Has(const IRInst* i, OpProp p) { return i->info && i->info->Has(p); }
bool IsPhi(const IRInst* i) { return i->Opcode() == IrOp::IrPhi; }
bool IsUndefinedOrPhi(const IRInst* i) { return IsPhi(i) || Has(i, OpProp::IsUndefined); }

bool IsExplicitLodSample(const IRInst* i) {
  return std::find(std::begin(kExplicitLodSamples), std::end(kExplicitLodSamples), i->Opcode()) !=
         std::end(kExplicitLodSamples);
}
bool UsesImplicitDerivatives(const IRInst* i) {
  return i->info && i->info->Has(OpWordProp::UsesImplicitDerivatives);
}
// An explicit-LOD sample counts only on a chip with the flag; with no chip given, the opcode's own
// implicit-derivative property decides alone.
bool NeedsDerivatives(const IRInst* i, const HwLimits* chip) {
  if (UsesImplicitDerivatives(i)) return true;
  return chip && (chip->flagWord & kChipFlagExplicitLodGradients) && IsExplicitLodSample(i);
}

// Running it on other paths, or at another point of its path, cannot change
// what the program does.
bool MayMove(const IRInst* i) {
  // An instruction without opcode info counts as immovable, since none of the property tests below
  // could rule it out.
  if (!i->info || (i->flags[0] & kInstTracked) || IsPhi(i) || WritesMemory(i)) return false;
  for (OpProp p : kNeverMoved)
    if (Has(i, p)) return false;
  for (OpProp p : kWritableMemoryReads)
    if (Has(i, p)) return false;
  return true;
}

struct Use {
  IRInst* user;
  uint32_t source;
};
using UseMap = std::unordered_map<const IRInst*, std::vector<Use>>;

// Sources are numbered from 1, and a user reading one value twice gets two entries. That matters
// for phis, where each source number stands for a different incoming edge. Entries hold the user
// itself, so u.user->block read later gives the place it has been moved to since.
UseMap CollectUses(CFG* cfg) {
  UseMap uses;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!Live(i)) continue;
      for (int32_t n = 1; n <= i->sourceCount; ++n)
        if (IRInst* s = i->GetSourceInst(static_cast<uint32_t>(n))) uses[s].push_back({i, static_cast<uint32_t>(n)});
    }
  return uses;
}

// The blocks every run passes through: flag 0x40, or the exit's dominator
// chain while no pass has set the flag.
struct EveryPath {
  std::unordered_set<const Block*> chain;
  // The chain is built in either case, and membership in it or the flag is enough. It is frozen
  // here: a block inserted later is not in it. The step limit ends the walk should the idom links
  // never reach the entry.
  explicit EveryPath(CFG* cfg) {
    const uint32_t limit = cfg->NumBlocks() + 1;
    uint32_t steps = 0;
    for (Block* b = cfg->exit; b && steps <= limit; b = b->idom, ++steps) {
      chain.insert(b);
      if (b == cfg->entry) break;
    }
  }
  bool operator()(const Block* b) const { return (b->flags & kBlockOnEveryPath) || chain.count(b); }
};

// Unlinks and relinks i keeping its IL position, live again.
void Relink(IRInst* i) {
  i->Unlink();
  i->flags[0] |= kInstInBlock;
}
void MoveToTopAfterPhis(IRInst* i, Block* to) {
  const int32_t at = i->ilPosition;
  Relink(i);
  to->InsertAfterPhis(i);
  i->ilPosition = at;
}
void MoveToEnd(IRInst* i, Block* to) {
  const int32_t at = i->ilPosition;
  Relink(i);
  to->Append(i);
  i->ilPosition = at;
}

Block* TargetOf(IRInst* x, const UseMap& uses, const EveryPath& onEveryPath, EnclosingConstructs* constructs) {
  if (!Live(x)) return nullptr;
  const auto found = uses.find(x);
  if (found == uses.end() || found->second.empty()) return nullptr;
  Block* common = nullptr;
  for (const Use& u : found->second) {
    Block* b = u.user->block;
    // Phi source n arrives over predecessor n - 1, so source 2 must be ready at the end of
    // predecessor 1, not in the phi's own block.
    if (IsPhi(u.user)) b = b->Predecessor(u.source - 1);
    if (!b || b->IsSubrEntry() || onEveryPath(b)) return nullptr;
    if (b->IsIfHeader()) b = b->Predecessor(0);
    if (!b) return nullptr;
    common = common ? Block::CommonDominator(common, b) : b;
    if (!common) return nullptr;
  }
  if (common->HasManySuccessors() && common->Predecessor(0) == x->block) return nullptr;
  if (!constructs->EnclosingIf(common)) return nullptr;
  return common;
}

// Overwrites the slot in place, so the parent's child count and order stay as they were; setting
// idom is left to the caller.
void ReplaceDomChild(Block* parent, Block* from, Block* to) {
  if (!parent) return;
  for (uint32_t i = 0; i < parent->domChildren.size; ++i)
    if (reinterpret_cast<Block*>(parent->domChildren.data[i]) == from)
      parent->domChildren.data[i] = reinterpret_cast<Slot>(to);
}

// m goes on the edge a -> z, in z's and a's slots; z is dominated by m when
// m is now its only way in.
void PlaceOnEdge(CFG* cfg, Block* a, Block* z, Block* m, bool before) {
  // The edge is split first, so the predecessor count below already has m in a's place. A branch
  // head with one way in passes under m, while a footer with two keeps its old dominator and m
  // becomes one more child of a.
  a->InsertOnEdge(z, m);
  if (before)
    cfg->InsertBlockBefore(z, m);
  else
    cfg->InsertBlockAfter(a, m);
  m->idom = a;
  m->nestingLevel = a->nestingLevel;
  m->subroutineEntry = a->subroutineEntry;
  m->flags |= a->flags & kBlockInLoopBody;
  if (z->NumPredecessors() == 1 && z->idom == a) {
    ReplaceDomChild(a, z, m);
    m->AppendDomChild(z);
    z->idom = m;
  } else {
    a->AppendDomChild(m);
  }
}

// Whether `top` dominates the blocks asked, while dominators stay as they
// are: a block's walk up the tree ends at the first block already answered,
// so deep nests cost their size rather than blocks times depth.
class DominatedBy {
 public:
  explicit DominatedBy(const Block* top) : top_(top) {}
  // A block dominates itself here, and null gives false. Each block passed on the way gets the
  // same answer as b, since a walk starting from it would continue along the same path.
  bool operator()(const Block* b) {
    std::vector<const Block*> path;
    bool answer = false;
    for (const Block* x = b; x; x = x->idom) {
      if (x == top_) {
        answer = true;
        break;
      }
      if (auto it = known_.find(x); it != known_.end()) {
        answer = it->second;
        break;
      }
      path.push_back(x);
    }
    for (const Block* x : path) known_[x] = answer;
    return answer;
  }

 private:
  const Block* top_;
  std::unordered_map<const Block*, bool> known_;
};

bool IsMirrorOf(const Block* b, const AnyBlock* k) {
  return b && b->IsMirror() && static_cast<const MirrorBlock*>(b)->mirrored == k;
}

// A mirror of k on the branch of h opposite to k's side, for h and every
// if enclosing it.
void PlaceMirrors(CFG* cfg, IfHeader* h, bool onThen, AnyBlock* k) {
  const uint32_t limit = cfg->NumBlocks() + 1;
  for (uint32_t steps = 0; h && steps <= limit; ++steps) {
    // The mirrors heading the else side are followed to their end, which finds an existing mirror
    // of k and leaves a and z on either side of the edge after the last one. elseBlock changes
    // only when the new mirror comes first.
    if (onThen) {
      Block* a = h;
      Block* z = h->elseBlock ? h->elseBlock : h->Successor(1);
      bool present = false;
      for (uint32_t guard = 0; z && z->IsMirror() && guard <= limit; ++guard) {
        present |= IsMirrorOf(z, k);
        a = z;
        z = z->Successor(0);
      }
      if (!present && z) {
        auto* m = NewBlock<MirrorBlock>(cfg->compiler, k);
        PlaceOnEdge(cfg, a, z, m, true);
        if (a == h) h->elseBlock = m;
      }
    } else {
      // On this side the mirror goes at the end of the then region, just before the footer, so the
      // search for an existing one runs backwards from the region's last block.
      bool viaJump = false;
      Block* a = h->thenBlock ? ForwardToRegionEnd(cfg, h->thenBlock, &viaJump) : nullptr;
      Block* z = h->footer;
      bool present = false;
      for (Block* b = a; b && b->IsMirror() && !present; b = b->Predecessor(0)) present = IsMirrorOf(b, k);
      // A then-region leaving through a break has no edge into the footer.
      if (!present && a && z && !viaJump && a->SuccessorIndex(z) >= 0) {
        auto* m = NewBlock<MirrorBlock>(cfg->compiler, k);
        PlaceOnEdge(cfg, a, z, m, false);
      }
    }
    // Each step outwards sets onThen to the side on which the old h lies. With k in the then
    // branch of an inner if that sits in an outer else branch, the inner if gets its mirror on the
    // else side and the outer one at the end of its then side.
    h = EnclosingIfHeaderSide(cfg, h, &onThen);
  }
}

// A new ANY block heading the branch h begins, or the one already there.
AnyBlock* AnyBlockFor(CFG* cfg, IfHeader* g, bool onThen) {
  Block* h = onThen ? g->thenBlock : g->elseBlock;
  const uint32_t limit = cfg->NumBlocks() + 1;
  // Mirrors of other ANY blocks may already head the branch. They are stepped over, so an ANY
  // block behind them is found and shared, and its mirrors are not placed again.
  for (uint32_t guard = 0; h && h->IsMirror() && guard <= limit; ++guard) h = h->Successor(0);
  if (!h) return nullptr;
  if (h->IsAny()) return static_cast<AnyBlock*>(h);
  Block* p = h->Predecessor(0);
  if (!p) return nullptr;
  auto* k = NewBlock<AnyBlock>(cfg->compiler);
  p->InsertOnEdge(h, k);
  // A header pointer changes only when h headed the branch directly; with mirrors in front, the
  // header goes on pointing at the first of them.
  if (g->elseBlock == h)
    g->elseBlock = k;
  else if (g->thenBlock == h)
    g->thenBlock = k;
  // k takes over h's dominator before h is hung below k; in the reverse order the old parent would
  // be lost.
  k->idom = h->idom;
  ReplaceDomChild(h->idom, h, k);
  k->AppendDomChild(h);
  h->idom = k;
  k->nestingLevel = h->nestingLevel;
  k->subroutineEntry = h->subroutineEntry;
  k->flags |= h->flags & kBlockInLoopBody;
  cfg->InsertBlockBefore(h, k);
  PlaceMirrors(cfg, g, onThen, k);
  return k;
}

// S and the part of its operand tree only it needs go into k: from F (the
// block S was sunk into) at the end, in order, from above at k's top.
void GatherIntoAnyBlock(CFG* cfg, IRInst* s, AnyBlock* k, const UseMap& uses, std::vector<IRInst*>* later) {
  Block* f = s->block;
  std::unordered_set<IRInst*> seen;
  std::unordered_set<IRInst*> moving;
  std::vector<IRInst*> stack{s};
  seen.insert(s);
  auto staysOutside = [&](IRInst* p) {
    if (!MayMove(p) || (p->flags[0] & kInstPinned) || IsUndefinedOrPhi(p) || p->block == cfg->entry) return true;
    // k runs before f, so an operand still in f has to come along or it would be defined after its
    // use. A value from further up comes only if all its users are in k or f, because a reader
    // elsewhere might not be reached through k.
    if (p->block == f) return false;
    const auto found = uses.find(p);
    if (found == uses.end()) return false;
    for (const Use& u : found->second)
      if (u.user->block != k && u.user->block != f) return true;
    return false;
  };
  while (!stack.empty()) {
    IRInst* p = stack.back();
    stack.pop_back();
    if (p->block == k) continue;
    if (p != s && staysOutside(p)) {
      if (HasPlainRegisterResult(p)) k->MoveToFirstList(p);
      continue;
    }
    moving.insert(p);
    // An operand was put on the first list when it was found, as a value read from outside. Now
    // that it moves into k it belongs on the second, which takes results computed inside.
    k->RemoveFromFirstList(p);
    if (HasPlainRegisterResult(p)) k->MoveToSecondList(p);
    for (int32_t n = 1; n <= p->sourceCount; ++n) {
      IRInst* q = p->GetSourceInst(static_cast<uint32_t>(n));
      if (!Live(q) || !seen.insert(q).second) continue;
      if (HasPlainRegisterResult(q) && q->block != k) k->MoveToFirstList(q);
      stack.push_back(q);
    }
  }
  // Sources before users: a depth-first post-order over the moving set.
  std::vector<IRInst*> order;
  std::unordered_set<IRInst*> placed;
  std::vector<std::pair<IRInst*, int32_t>> walk{{s, 1}};
  placed.insert(s);
  while (!walk.empty()) {
    // p and n refer into the vector, and push_back may reallocate it, so n is advanced in place
    // before the push and neither is used after it.
    auto& [p, n] = walk.back();
    if (n > p->sourceCount) {
      order.push_back(p);
      walk.pop_back();
      continue;
    }
    IRInst* q = p->GetSourceInst(static_cast<uint32_t>(n++));
    if (q && moving.count(q) && placed.insert(q).second) walk.push_back({q, 1});
  }
  IRInst* top = nullptr;
  // Instructions in f are only noted and keep f as their block until the caller moves them, so a
  // later gather still recognises them. The others are chained one after another behind k's phis,
  // which keeps each source above its users.
  for (IRInst* p : order) {
    if (p->block == f) {
      later->push_back(p);
      continue;
    }
    const int32_t at = p->ilPosition;
    Relink(p);
    if (top)
      k->InsertAfter(top, p);
    else
      k->InsertAfterPhis(p);
    p->ilPosition = at;
    top = p;
  }
}

}  // namespace

// Answers for a single value and walks the whole CFG for a new use map on each call;
// SinkIntoAnyBlocks shares one map between its queries instead.
Block* SinkTarget(IRInst* x, CFG* cfg) {
  if (!HasDominators(cfg)) return nullptr;
  EnclosingConstructs constructs(cfg);
  return TargetOf(x, CollectUses(cfg), EveryPath(cfg), &constructs);
}

int SinkIntoAnyBlocks(CFG* cfg) {
  if (!HasDominators(cfg)) return 0;
  Compiler* c = cfg->compiler;
  const EveryPath onEveryPath(cfg);
  const UseMap uses = CollectUses(cfg);
  // A source is judged once, at the first reader met that gets this far, whatever the outcome.
  std::unordered_set<const IRInst*> marked;
  std::vector<IRInst*> recorded;
  int moved = 0;
  // Blocks and edges stay as they are until the any blocks are placed.
  EnclosingConstructs constructs(cfg);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b == cfg->entry || b->IsPostLoopFooter() || !constructs.EnclosingIf(b)) continue;
    // Going backwards, the walk still reaches a value it has just sunk to the top of b, so that
    // value's own sources are considered next and a chain can sink link by link.
    for (IRInst* i = static_cast<IRInst*>(b->exitMarker->previous); i && i != b->entryMarker;
         i = static_cast<IRInst*>(i->previous)) {
      if (!(i->flags[0] & kInstInBlock)) continue;
      for (int32_t n = 1; n <= i->sourceCount; ++n) {
        IRInst* s = i->GetSourceInst(static_cast<uint32_t>(n));
        if (!Live(s) || s->block->nestingLevel != 0 || !onEveryPath(s->block) || marked.count(s)) continue;
        if (s->flags[0] & (kInstPinnedValue | kInstPinned)) continue;
        if (!Has(s, OpProp::IsMove) && !Has(s, OpProp::IsMemoryAccess)) continue;
        marked.insert(s);
        if (!MayMove(s)) continue;
        Block* t = TargetOf(s, uses, onEveryPath, &constructs);
        if (!t || t == s->block) continue;
        // Climbs from t itself to the nearest if header, or to a block on every path if that comes
        // first, and tests the flag there.
        Block* up = t;
        const uint32_t limit = cfg->NumBlocks() + 1;
        for (uint32_t steps = 0; up && !up->IsIfHeader() && !onEveryPath(up) && steps <= limit; ++steps)
          up = up->idom;
        if (!up || (up->flags & kBlockIfMaySelect)) continue;
        MoveToTopAfterPhis(s, t);
        ++moved;
        if (NeedsDerivatives(s, c->chip)) recorded.push_back(s);
      }
    }
  }
  // A vector searched by key keeps the ANY blocks in the order they were first needed, not in that
  // of their addresses.
  std::vector<std::pair<AnyBlock*, std::vector<IRInst*>>> later;
  for (IRInst* s : recorded) {
    // An earlier round may already have carried s into an ANY block as an operand of another
    // sample.
    if (!Live(s) || s->block->IsAny()) continue;
    bool onThen = false;
    IfHeader* g = EnclosingIfHeaderSide(cfg, s->block, &onThen);
    if (!g) continue;
    AnyBlock* k = AnyBlockFor(cfg, g, onThen);
    if (!k) continue;
    auto it = std::find_if(later.begin(), later.end(), [&](const auto& e) { return e.first == k; });
    if (it == later.end()) it = later.insert(later.end(), {k, {}});
    GatherIntoAnyBlock(cfg, s, k, uses, &it->second);
  }
  // Instructions of the sinking blocks, in the order they had there.
  for (auto& [k, insts] : later) {
    std::vector<IRInst*> ordered;
    // Two gathers may note the same shared operand; the set makes it move once.
    std::unordered_set<IRInst*> wanted(insts.begin(), insts.end());
    std::unordered_set<Block*> from;
    for (IRInst* i : insts) from.insert(i->block);
    for (Block* f : from)
      for (IRInst* i = f->FirstInst(); i; i = f->NextInst(i))
        if (wanted.count(i)) ordered.push_back(i);
    // Moved only after the scan, since relinking an instruction during it would lead NextInst out
    // of f.
    for (IRInst* i : ordered) MoveToEnd(i, k);
  }
  // Each recorded value was also counted in moved, so this test covers the blocks inserted above
  // as well.
  if (moved) cfg->InvalidateOrders();
  return moved;
}

int HoistDerivativeUsers(CFG* cfg) {
  if (!HasDominators(cfg) || !cfg->entry) return 0;
  Block* target = cfg->entry->Successor(0);
  if (!target || !target->IsSimple()) return 0;
  const EveryPath onEveryPath(cfg);
  const UseMap uses = CollectUses(cfg);
  int moved = 0;
  // Only instructions move here; blocks, edges and dominators stay.
  EnclosingConstructs constructs(cfg);
  DominatedBy underTarget(target);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    // target must dominate b, so that a value computed at its end still reaches the readers it
    // had.
    if (onEveryPath(b) || b->IsSubrEntry() || b == target || !underTarget(b)) continue;
    if (b->subroutineEntry && b->subroutineEntry != cfg->entry) continue;
    int32_t caseIndex = -1;
    if (constructs.JumpTable(b, &caseIndex)) continue;
    for (IRInst* r = b->FirstInst(); r;) {
      IRInst* next = b->NextInst(r);
      if (!Live(r) || !UsesImplicitDerivatives(r) || IsExplicitLodSample(r)) {
        r = next;
        continue;
      }
      // In nested code, an instruction read by a phi stays in b, while its operand tree is still
      // hoisted.
      bool keepR = false;
      if (b->nestingLevel != 0) {
        const auto found = uses.find(r);
        if (found != uses.end())
          for (const Use& u : found->second) keepR |= IsPhi(u.user);
      }
      // Post-order over r's tree in b: sources first.
      std::vector<IRInst*> order;
      std::unordered_set<IRInst*> seen{r};
      std::vector<std::pair<IRInst*, int32_t>> walk{{r, 1}};
      bool ok = true;
      while (ok && !walk.empty()) {
        auto& [p, n] = walk.back();
        if (n > p->sourceCount) {
          order.push_back(p);
          walk.pop_back();
          continue;
        }
        IRInst* q = p->GetSourceInst(static_cast<uint32_t>(n++));
        if (!q) continue;
        if (!Live(q)) {
          ok = false;
        } else if (q->block == b) {
          if (!MayMove(q)) ok = false;
          else if (seen.insert(q).second) walk.push_back({q, 1});
        } else if (!q->block->Dominates(target)) {
          // An operand from another block is not carried along, so it must already be available in
          // target.
          ok = false;
        }
      }
      // Nothing has moved yet, so one failing operand leaves the whole tree in place rather than
      // half hoisted.
      if (!ok || !MayMove(r)) {
        r = next;
        continue;
      }
      for (IRInst* p : order) {
        if (p == r && keepR) continue;
        // next may itself belong to the tree. It is advanced while still linked in b; after the
        // move, NextInst would continue from the end of target.
        if (p == next) next = b->NextInst(next);
        MoveToEnd(p, target);
        ++moved;
      }
      r = next;
    }
  }
  return moved;
}

}  // namespace orv::sc
