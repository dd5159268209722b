/*
 * Holds three separate passes over the CFG: one deletes blocks no root reaches, one wraps a
 * supplied induction-variable pass with its clean-up, and one fills in the further copies of
 * indexed-input fetches. Each invalidates the CFG's orders once it has changed blocks or
 * instructions. The first and last use explicit work lists with a set or map of what was met, so
 * cycles end.
 */
#include "sc/opt/small_passes.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

// What a kept block keeps: its successors and, for a header, its footers
// (an if whose sides both leave the loop keeps a footer no edge reaches).
template <typename Fn>
void ForEachKept(Block* b, Fn fn) {
  // `fn` may be handed null, for a missing successor or footer, and has to check for it.
  for (uint32_t i = 0; i < b->NumSuccessors(); ++i) fn(b->Successor(i));
  if (b->IsIfHeader()) fn(static_cast<IfHeader*>(b)->footer);
  if (b->IsLoopHeader()) {
    fn(static_cast<LoopHeader*>(b)->footer);
    fn(static_cast<LoopHeader*>(b)->postFooter);
  }
}

// Roots: the entries and the exit, and a footer that names no header.
bool IsRoot(const CFG* cfg, const Block* b) {
  if (b == cfg->entry || b == cfg->exit || b->IsEntry() || b->IsExit() || b->IsSubrEntry()) return true;
  if (b->IsIfFooter()) return !static_cast<const IfFooter*>(b)->header;
  if (b->IsLoopFooter()) return !static_cast<const LoopFooter*>(b)->header;
  return false;
}

// A bit of `flags[0]`; SSA construction keeps any copy or repeated computation that carries it.
constexpr uint32_t kInstExportMark = 0x08;
// Payload words 1 and 2: the copy number and its present mark.
constexpr uint32_t kWordCopyIndex = 10;
constexpr uint32_t kWordCopyIndexSet = 11;

bool IsExport(const IRInst* inst) { return inst->info && (inst->info->FlagByte(17) & 0x60); }

// A missing or shorter list answers null, so the placeholder lists need not match the fetch list
// in length.
IRInst* SlotInst(const ArenaVector* list, uint32_t j) {
  return list && j < list->size ? reinterpret_cast<IRInst*>(list->data[j]) : nullptr;
}

// A definition every copy reads as it stands.
bool Shared(const IRInst* def) {
  // Without a block there is also no place to insert a clone after.
  return (def->flags[0] & kInstFixedDest) || !(def->flags[0] & kInstInBlock) || !def->block;
}

// Gives a clone a result of its own, so it does not name the register its original writes.
void NameResultById(IRInst* inst) {
  inst->ops[0].reg = nullptr;
  inst->ops[0].number = inst->id;
}

}  // namespace

int32_t RemoveOrphanBlocks(CFG* cfg) {
  // One walk from the roots: a dead loop keeps its own back edge, and a
  // dead header must not outlive the footers that name it.
  std::unordered_set<const Block*> kept;
  std::vector<Block*> work;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (IsRoot(cfg, b) && kept.insert(b).second) work.push_back(b);
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    ForEachKept(b, [&](Block* s) {
      if (s && kept.insert(s).second) work.push_back(s);
    });
  }
  std::vector<Block*> dead;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (!kept.contains(b)) dead.push_back(b);
  // Dead blocks may point at each other, as in a loop, so every edge is cut before the first block
  // is removed.
  for (Block* b : dead) {
    while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
    while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
  }
  for (Block* b : dead) {
    // Its code never runs; nothing may keep reading it.
    ClearBlockInstructions(cfg, b);
    b->Remove();
    ++cfg->removedOrphanBlocks;
  }
  if (!dead.empty()) cfg->InvalidateOrders();
  return static_cast<int32_t>(dead.size());
}

bool RunInductionVariables(CFG* cfg, bool (*idv)(CFG* cfg)) {
  Compiler* c = cfg->compiler;
  // The temporary arena is made ready before `idv` runs and reset on both paths, after the
  // clean-up.
  c->EnsureTempArena();
  const bool changed = idv && idv(cfg);
  if (changed) {
    cfg->InvalidateOrders();
    RemoveUnusedInstructions(cfg, false);
    NormalizeBlockRange(cfg, cfg->entry, cfg->exit);
  }
  c->ResetArenaTemp();
  return changed;
}

}  // namespace orv::sc

namespace orv::sc {

void ReplicateIndexedInputs(CFG* cfg, bool (*carriesCopyIndex)(uint32_t opcode)) {
  ArenaVector* fetches = cfg->indexedInputs[0];
  if (!fetches) return;
  Compiler* c = cfg->compiler;
  for (uint32_t copy = 1; copy <= 3; ++copy) {
    // One map per copy, shared by all fetches: two fetches reading the same address computation
    // read one clone of it.
    std::unordered_map<const IRInst*, IRInst*> cloneOf;
    std::vector<std::pair<IRInst*, IRInst*>> work;
    for (uint32_t j = 0; j < fetches->size; ++j) {
      IRInst* fetch = SlotInst(fetches, j);
      if (!fetch || !fetch->block) continue;
      // Done once per fetch, before its first placeholder is filled from it.
      if (copy == 1 && !IsExport(fetch)) {
        cfg->UntrackInstruction(fetch);
        fetch->flags[0] &= ~kInstExportMark;
      }
      IRInst* placeholder = SlotInst(cfg->indexedInputs[copy], j);
      if (!placeholder || placeholder == fetch) continue;
      // The placeholder's old sources must get their uses back before CloneFrom overwrites the
      // operands.
      if (placeholder->flags[0] & kInstInBlock) {
        placeholder->RemoveFromSourceUseLists(c);
        placeholder->DecSourceUseCounts(c);
      }
      if (placeholder->next) placeholder->Unlink();
      cfg->UntrackInstruction(placeholder);
      placeholder->CloneFrom(*fetch, c);
      NameResultById(placeholder);
      fetch->block->InsertAfter(fetch, placeholder);
      if (placeholder->flags[0] & kInstTracked) cfg->TrackInstruction(placeholder);
      work.emplace_back(fetch, placeholder);
      while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        for (int32_t k = 1; k <= to->sourceCount; ++k) {
          // Sources are looked up in the original, as the map is keyed by original definitions. If
          // fetch F reads A and A reads a pinned B, the placeholder reads a clone of A, and that
          // clone still reads B.
          IRInst* def = from->GetSourceInst(static_cast<uint32_t>(k));
          if (!def || Shared(def)) continue;
          // The slot is filled before the clone's own sources are walked, so a phi cycle coming
          // back to `def` finds the clone instead of making another.
          IRInst*& clone = cloneOf[def];
          if (!clone) {
            clone = CloneDetached(*def, c, false);
            NameResultById(clone);
            if (carriesCopyIndex && carriesCopyIndex(clone->Opcode())) {
              clone->OpWord(kWordCopyIndex) = copy;
              clone->OpWord(kWordCopyIndexSet) = 1;
            }
            def->block->InsertAfter(def, clone);
            if (clone->flags[0] & kInstTracked) cfg->TrackInstruction(clone);
            work.emplace_back(def, clone);
          }
          to->GetOperand(static_cast<uint32_t>(k))->source = clone;
        }
        // Registered only now, when every operand names its final source.
        to->AddToSourceUseLists(c);
      }
    }
  }
  cfg->InvalidateOrders();
}

}  // namespace orv::sc
