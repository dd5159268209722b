#include "sc/opt/small_passes.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

bool Removable(const CFG* cfg, const Block* b) {
  return b != cfg->entry && !b->IsEntry() && !b->IsSubrEntry() && !b->HasPredecessors() && !b->IsIfFooter() &&
         !b->IsLoopFooter();
}

constexpr uint32_t kInstExportMark = 0x08;
// Payload words 1 and 2: the copy number and its present mark.
constexpr uint32_t kWordCopyIndex = 10;
constexpr uint32_t kWordCopyIndexSet = 11;

bool IsExport(const IRInst* inst) { return inst->info && (inst->info->FlagByte(17) & 0x60); }

IRInst* SlotInst(const ArenaVector* list, uint32_t j) {
  return list && j < list->size ? reinterpret_cast<IRInst*>(list->data[j]) : nullptr;
}

// A definition every copy reads as it stands.
bool Shared(const IRInst* def) {
  return (def->flags[0] & kInstFixedDest) || !(def->flags[0] & kInstInBlock) || !def->block;
}

void NameResultById(IRInst* inst) {
  inst->ops[0].reg = nullptr;
  inst->ops[0].number = inst->id;
}

}  // namespace

int32_t RemoveOrphanBlocks(CFG* cfg) {
  // A work list instead of repeated sweeps: a chain goes in linear time.
  std::vector<Block*> work;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (Removable(cfg, b)) work.push_back(b);
  int32_t removed = 0;
  while (!work.empty()) {
    Block* b = work.back();
    work.pop_back();
    // Each block enters the list once: when it has no predecessor left.
    if (!Removable(cfg, b)) continue;
    while (b->HasSuccessors()) {
      Block* s = b->Successor(0);
      RemoveEdge(b, s);
      if (Removable(cfg, s)) work.push_back(s);
    }
    // Its code never runs; nothing may keep reading it.
    ClearBlockInstructions(cfg, b);
    b->Remove();
    ++removed;
    ++cfg->removedOrphanBlocks;
  }
  if (removed) cfg->InvalidateOrders();
  return removed;
}

bool RunInductionVariables(CFG* cfg, bool (*idv)(CFG* cfg)) {
  Compiler* c = cfg->compiler;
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
    std::unordered_map<const IRInst*, IRInst*> cloneOf;
    std::vector<std::pair<IRInst*, IRInst*>> work;
    for (uint32_t j = 0; j < fetches->size; ++j) {
      IRInst* fetch = SlotInst(fetches, j);
      if (!fetch || !fetch->block) continue;
      if (copy == 1 && !IsExport(fetch)) {
        cfg->UntrackInstruction(fetch);
        fetch->flags[0] &= ~kInstExportMark;
      }
      IRInst* placeholder = SlotInst(cfg->indexedInputs[copy], j);
      if (!placeholder || placeholder == fetch) continue;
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
          IRInst* def = from->GetSourceInst(static_cast<uint32_t>(k));
          if (!def || Shared(def)) continue;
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
        to->AddToSourceUseLists(c);
      }
    }
  }
  cfg->InvalidateOrders();
}

}  // namespace orv::sc
