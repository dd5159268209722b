/*
 * Reads a finished program graph, changes nothing in it and stops at the first broken rule. One
 * Checker does the shared work: its first pass gathers the blocks and the set of their addresses,
 * and the later passes test instructions, edges, regions and dominators with them, each running
 * only if nothing has failed yet. The wave-form and post-allocation checks run that shared check
 * first and then add the rules of their own stage. For the wave form the caller takes the edge
 * list before the control flow is rewritten and hands it back afterwards for comparison.
 */
#include "sc/sv/sc_validate.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// Serves a single run: the block list and set only grow, and a failure is never reset.
class Checker {
 public:
  explicit Checker(const SCCFG* cfgIn) : cfg(cfgIn) {}

  bool Run() {
    CollectBlocks();
    // The order matters, because a pass trusts what the ones before it proved. The dominator pass
    // follows edges without asking whether they lead outside the graph, so both edge checks come
    // first.
    if (!failed) CheckInstructions();
    if (!failed) CheckEdges(false);
    if (!failed) CheckEdges(true);
    if (!failed) CheckRegions();
    if (!failed) CheckDominators();
    return !failed;
  }

  std::string problem;

 private:
  // Keeps the first text and ignores later ones. The passes return void, so they cast the result
  // away and leave at once, and Run reads the flag instead.
  bool Fail(const std::string& text) {
    if (!failed) problem = text;
    failed = true;
    return false;
  }

  static std::string B(const SCBlock* b) { return "block " + std::to_string(b->id); }
  static std::string I(const SCInst* i) { return "instruction " + std::to_string(i->id); }

  void CollectBlocks() {
    std::unordered_set<int32_t> ids;
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      auto* b = static_cast<SCBlock*>(n);
      if (b->cfg != cfg) return void(Fail(B(b) + " names another graph"));
      // Ids may have gaps but must lie below the counter: with a counter of 5, ids 0 to 4 pass and
      // 5 fails.
      if (b->id < 0 || b->id >= cfg->blockCounter) return void(Fail(B(b) + " id outside the block counter"));
      if (!ids.insert(b->id).second) return void(Fail(B(b) + " id given twice"));
      blocks.push_back(b);
      inGraph.insert(b);
    }
  }

  static bool IsTable(const SCInst* inst) { return inst && inst->opcode == SCOpcode::sc_opnd_table; }

  // Compares addresses, so another record with the same kind and number does not count as held.
  static bool Holds(const SCInst* definer, const SCOperand* r) {
    for (uint32_t k = 0; k < definer->DstCount(); ++k) {
      if (definer->GetDstOperand(k) == r) return true;
    }
    return false;
  }

  void CheckInstructions() {
    std::unordered_set<int32_t> ids;
    const int32_t counter = cfg->compiler->scNextInstId;
    for (const SCBlock* b : blocks) {
      for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
        if (inst->block != b) return void(Fail(I(inst) + " names another block than " + B(b)));
        if (inst->flags & kSCInstRemoved) return void(Fail(I(inst) + " is linked but marked removed"));
        if (inst->id < 0 || inst->id >= counter) return void(Fail(I(inst) + " id outside the instruction counter"));
        if (!ids.insert(inst->id).second) return void(Fail(I(inst) + " id given twice"));
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          // Empty destination slots are skipped. A record without a definer fails here, since
          // IsTable answers false for null, while a record defined by an operand table may be the
          // destination of other instructions.
          if (d && d->definer != inst && !IsTable(d->definer)) {
            return void(Fail(I(inst) + " destination " + std::to_string(i) + " is defined elsewhere"));
          }
        }
        for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
          const SCOperand* s = inst->GetSrcOperand(i);
          if (!s) continue;
          const std::string where = I(inst) + " source " + std::to_string(i);
          // Comes before the kind test below, so it covers every source present. A part size of
          // zero skips it, and a part may end exactly at the record's end: offset 4 with size 4
          // fits a record of 8, offset 8 with size 4 does not.
          if (inst->GetSrcSize(i) && inst->GetSrcOffset(i) + inst->GetSrcSize(i) > s->size) {
            return void(Fail(where + " reads past its record"));
          }
          // These kinds need no definer, so the remaining tests would reject valid sources.
          if (SCKindIsPrivate(s->kind) || s->kind == SCOperandKind::None) continue;
          const SCInst* definer = s->definer;
          if (!definer) return void(Fail(where + " has no definer"));
          if (IsTable(definer)) continue;
          if (!Holds(definer, s)) return void(Fail(where + " is not held by its definer"));
          // The address is looked up in the set of listed blocks, so a definer whose block has
          // left the graph is caught even when its own block link is still set.
          if ((definer->flags & kSCInstRemoved) || !definer->block || !inGraph.count(definer->block)) {
            return void(Fail(where + " is defined by an unlinked instruction"));
          }
        }
      }
    }
  }

  // Walks both directions, because a predecessor entry with no matching successor entry cannot be
  // seen from the successor side.
  void CheckEdges(bool wave) {
    for (const SCBlock* a : blocks) {
      const ArenaVector& succs = wave ? a->waveSuccs : a->succs;
      const ArenaVector& preds = wave ? a->wavePreds : a->preds;
      const char* what = wave ? " wave" : "";
      for (uint32_t i = 0; i < succs.size; ++i) {
        auto* s = reinterpret_cast<const SCBlock*>(succs.data[i]);
        if (!s || !inGraph.count(s)) return void(Fail(B(a) + what + " successor outside the graph"));
        const ArenaVector& back = wave ? s->wavePreds : s->preds;
        // Compares counts, not mere presence, so a doubled edge must be doubled at both ends: a
        // block listing the same successor twice must appear twice among that successor's
        // predecessors.
        if (Count(succs, s) != Count(back, a)) return void(Fail(B(a) + what + " edge to " + B(s) + " not mirrored"));
      }
      for (uint32_t i = 0; i < preds.size; ++i) {
        auto* p = reinterpret_cast<const SCBlock*>(preds.data[i]);
        if (!p || !inGraph.count(p)) return void(Fail(B(a) + what + " predecessor outside the graph"));
        const ArenaVector& forward = wave ? p->waveSuccs : p->succs;
        if (Count(forward, a) != Count(preds, p)) return void(Fail(B(a) + what + " edge from " + B(p) + " not mirrored"));
      }
    }
  }

  static uint32_t Count(const ArenaVector& v, const SCBlock* b) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < v.size; ++i) n += v.data[i] == reinterpret_cast<Slot>(b);
    return n;
  }

  void CheckRegions() {
    std::unordered_set<const CFRegion*> top;
    for (DListNode* n = cfg->regions.head.next; n != cfg->regions.End(); n = n->next) {
      auto* r = static_cast<const CFRegion*>(n);
      if (!r->IsFunction() || r->parent) return void(Fail("a top-level region is not a function"));
      top.insert(r);
    }
    for (const SCBlock* b : blocks) {
      if (!b->region) return void(Fail(B(b) + " has no region"));
      const CFRegion* r = b->region;
      // The step count ends the climb when parent links form a cycle. With 3 blocks at most 4
      // parents are followed; if the region reached still has a parent, the test below reports the
      // chain.
      uint32_t steps = 0;
      while (r->parent && ++steps <= blocks.size() + 1) r = r->parent;
      if (r->parent || !r->IsFunction() || !top.count(r)) {
        return void(Fail(B(b) + " region chain does not end at a listed function"));
      }
    }
  }

  // Dominators of each function from its entry (iterative, over ordinary
  // edges in reverse post-order), against the stored links.
  void CheckDominators() {
    // One map serves all functions. A function without an entry adds nothing, so blocks that no
    // entry reaches have no record here and are passed over below.
    std::unordered_map<const SCBlock*, const SCBlock*> fresh;
    for (DListNode* n = cfg->regions.head.next; n != cfg->regions.End(); n = n->next) {
      const SCBlock* entry = static_cast<const CFRegion*>(n)->entry;
      if (entry) Dominators(entry, &fresh);
    }
    for (const SCBlock* b : blocks) {
      const auto it = fresh.find(b);
      if (it == fresh.end()) continue;  // unreachable: not checked
      // An entry block is recorded with null, so a stored dominator on an entry is reported as
      // well.
      if (b->idom != it->second) return void(Fail(B(b) + " immediate dominator differs from a fresh computation"));
    }
    for (const SCBlock* p : blocks) {
      const SCBlock* last = nullptr;
      uint32_t steps = 0;
      for (const SCBlock* c = p->firstChild; c; c = c->nextSibling) {
        // A chain of distinct children cannot be longer than the block list, so one step more
        // proves a loop: with 3 blocks, the fourth child fails.
        if (++steps > blocks.size()) return void(Fail(B(p) + " child chain loops"));
        if (c->idom != p) return void(Fail(B(c) + " is in the child chain of " + B(p) + " it is not dominated by"));
        last = c;
      }
      // Without children the walk leaves null here, so the last-child link must be null too.
      if (p->lastChild != last) return void(Fail(B(p) + " last child link is stale"));
    }
    // The opposite direction: the loop above showed that listed children name their parent, this
    // one shows that a block naming a dominator is listed under it, and only once.
    for (const SCBlock* b : blocks) {
      if (!b->idom) continue;
      uint32_t seen = 0;
      for (const SCBlock* c = b->idom->firstChild; c; c = c->nextSibling) seen += c == b;
      if (seen != 1) return void(Fail(B(b) + " is not once among its dominator's children"));
    }
  }

  // Numbers the blocks reachable from the entry in post-order, then refines dominators until a
  // sweep changes nothing. The walk uses its own stack, so deep graphs do not deepen the call
  // stack.
  static void Dominators(const SCBlock* entry, std::unordered_map<const SCBlock*, const SCBlock*>* idom) {
    std::vector<const SCBlock*> post;
    std::unordered_map<const SCBlock*, uint32_t> order;
    std::vector<std::pair<const SCBlock*, uint32_t>> stack{{entry, 0}};
    std::unordered_set<const SCBlock*> seen{entry};
    while (!stack.empty()) {
      // These names refer into the vector, and a push may move its storage. The successor index is
      // therefore advanced before the push, and the loop fetches both again afterwards.
      auto& [b, next] = stack.back();
      if (next < b->succs.size) {
        auto* s = reinterpret_cast<const SCBlock*>(b->succs.data[next++]);
        if (s && seen.insert(s).second) stack.push_back({s, 0});
        continue;
      }
      order[b] = static_cast<uint32_t>(post.size());
      post.push_back(b);
      stack.pop_back();
    }
    // The entry stands as its own dominator while the sweeps run, which gives the climbs in
    // intersect an end.
    std::unordered_map<const SCBlock*, const SCBlock*> d{{entry, entry}};
    // Climbs from whichever block has the lower number until both meet; the entry finishes last
    // and has the highest. For an entry E branching to A and B, which join at J, the numbers are J
    // 0, A 1, B 2, E 3. At J, A climbs to E, then B does, so E dominates J.
    auto intersect = [&](const SCBlock* a, const SCBlock* b) {
      while (a != b) {
        while (order[a] < order[b]) a = d[a];
        while (order[b] < order[a]) b = d[b];
      }
      return a;
    };
    for (bool changed = true; changed;) {
      changed = false;
      for (auto it = post.rbegin(); it != post.rend(); ++it) {
        const SCBlock* b = *it;
        if (b == entry) continue;
        const SCBlock* newIdom = nullptr;
        for (uint32_t i = 0; i < b->preds.size; ++i) {
          auto* p = reinterpret_cast<const SCBlock*>(b->preds.data[i]);
          // Skips predecessors with no dominator yet, such as the source of a back edge in the
          // first sweep, and those the entry cannot reach.
          if (!d.count(p)) continue;
          newIdom = newIdom ? intersect(p, newIdom) : p;
        }
        // The lookup creates a null entry for a block met for the first time; it differs from the
        // new value and is filled at once.
        if (newIdom && d[b] != newIdom) {
          d[b] = newIdom;
          changed = true;
        }
      }
    }
    for (const auto& [b, dom] : d) (*idom)[b] = b == entry ? nullptr : dom;
  }

  const SCCFG* cfg;
  bool failed = false;
  std::vector<const SCBlock*> blocks;
  std::unordered_set<const SCBlock*> inGraph;
};

}  // namespace

bool SCValidateProgram(const SCCFG* cfg, std::string* problem) {
  Checker checker(cfg);
  const bool ok = checker.Run();
  if (!ok && problem) *problem = checker.problem;
  return ok;
}

// Records ids, not addresses, so the comparison only means something if blocks keep their ids
// between the two calls.
std::vector<std::pair<int32_t, int32_t>> SCCollectWaveEdges(const SCCFG* cfg) {
  std::vector<std::pair<int32_t, int32_t>> edges;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    const auto* b = static_cast<const SCBlock*>(n);
    for (uint32_t i = 0; i < b->waveSuccs.size; ++i) {
      edges.emplace_back(b->id, SCBlockWaveSuccessor(b, static_cast<int32_t>(i))->id);
    }
  }
  return edges;
}

bool SCValidateWaveForm(const SCCFG* cfg, const std::vector<std::pair<int32_t, int32_t>>& before,
                        std::string* problem) {
  if (!SCValidateProgram(cfg, problem)) return false;
  auto fail = [&](const std::string& text) {
    if (problem) *problem = text;
    return false;
  };
  std::unordered_set<const SCBlock*> inGraph;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    inGraph.insert(static_cast<const SCBlock*>(n));
  }
  for (const SCBlock* b : inGraph) {
    for (SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      const SCOpcode o = inst->opcode;
      // The range test depends on the if_wv opcodes standing together in the enumeration, with
      // these two as its ends.
      const bool structured = o == SCOpcode::tabjmp || o == SCOpcode::if_th_bit0 || o == SCOpcode::if_th_bit1 ||
                              (o >= SCOpcode::if_wv_bit0 && o <= SCOpcode::if_wv_vccz);
      if (structured) {
        return fail("instruction " + std::to_string(inst->id) + " is a structured pseudo-branch: " +
                    SCRow(o).mnemonic);
      }
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const SCOperand* s = inst->GetSrcOperand(i);
        // Only the label's block address is looked up, never followed, so a label left on a
        // dropped block is reported without reading that block.
        if (s && s->kind == SCOperandKind::Label && (!s->block || !inGraph.count(s->block))) {
          return fail("instruction " + std::to_string(inst->id) + " jumps outside the graph");
        }
      }
    }
  }
  const std::vector<std::pair<int32_t, int32_t>> now = SCCollectWaveEdges(cfg);
  // Edges may be added but not lost. Presence is enough here: a pair recorded twice passes if it
  // is found once.
  for (const auto& e : before) {
    bool found = false;
    for (const auto& f : now) found = found || f == e;
    if (!found) {
      return fail("wave edge " + std::to_string(e.first) + " -> " + std::to_string(e.second) + " was removed");
    }
  }
  return true;
}

namespace {

// Empty when the record may stand after allocation, else what is wrong.
std::string PhysicalProblem(const SCOperand* r) {
  switch (r->kind) {
    case SCOperandKind::VirtualVector:
    case SCOperandKind::VirtualScalar:
    case SCOperandKind::VirtualLaneMask:
    case SCOperandKind::VirtualM0:
      return "a virtual register";
    case SCOperandKind::Vgpr:
    case SCOperandKind::Sgpr: {
      const int64_t file = r->kind == SCOperandKind::Vgpr ? kSCVgprFileSize : kSCSgprFileSize;
      // Sizes are bytes, rounded up to whole dwords and counted as at least one: 6 bytes take 2. A
      // record may end exactly at the file's end, so 8 bytes at SGPR 102 fit the 104 registers and
      // at 103 do not.
      const int64_t dwords = std::max<int64_t>(1, (static_cast<int64_t>(r->size) + 3) / 4);
      if (r->number < 0 || r->number + dwords > file) {
        return std::string(r->kind == SCOperandKind::Vgpr ? "VGPR " : "SGPR ") + std::to_string(r->number) +
               " (" + std::to_string(dwords) + " dwords) outside its file";
      }
      return {};
    }
    // Other kinds are not register-file entries handled here and pass without a range test.
    default:
      return {};
  }
}

}  // namespace

bool SCValidatePostAllocation(const SCCFG* cfg, std::string* problem) {
  if (!SCValidateProgram(cfg, problem)) return false;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* inst = static_cast<const SCBlock*>(n)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      // Side 0 is the destinations and side 1 the sources, so a bad destination is reported before
      // a bad source of the same instruction.
      for (uint32_t side = 0; side < 2; ++side) {
        const uint32_t count = side ? inst->SrcCount() : inst->DstCount();
        for (uint32_t i = 0; i < count; ++i) {
          const SCOperand* r = side ? inst->GetSrcOperand(i) : inst->GetDstOperand(i);
          if (!r) continue;
          const std::string what = PhysicalProblem(r);
          if (what.empty()) continue;
          if (problem) {
            *problem = "instruction " + std::to_string(inst->id) + (side ? " source " : " destination ") +
                       std::to_string(i) + " is " + what;
          }
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace orv::sc
