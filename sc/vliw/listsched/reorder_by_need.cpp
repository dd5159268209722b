/*
 * Reorders the live instructions of a block from the bottom up, so that the neediest source of a
 * consumer ends up computed earliest. Labelling comes first: it numbers the live instructions,
 * counts the distinct in-block readers of each, then works out need and weight in block order.
 * Placement uses up those reader counts as it climbs from the exit marker, so one set of labels
 * serves a single reorder. Both steps find a label through the index word on its instruction, so
 * nothing may renumber the block between them.
 */
#include "sc/vliw/listsched/reorder_by_need.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/sorting.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {
namespace {

// Sorts sources by ascending key.
int CompareNeedMinusWeight(Slot a, Slot b) {
  return reinterpret_cast<const NeedLabel*>(a)->Key() > reinterpret_cast<const NeedLabel*>(b)->Key() ? 1 : 0;
}

class NeedLabels {
 public:
  explicit NeedLabels(Block* b) : block(b) {}

  void Label() {
    int32_t position = 0;
    for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
      if (!inst->TestFlag(0)) continue;
      inst->schedIndex = position++;
      labels.push_back(NeedLabel{inst});
    }
    for (NeedLabel& l : labels) {
      InBlockSources(l.inst, &sources);
      for (NeedLabel* s : sources) ++s->uses;
    }
    // A separate pass, because weights need the final reader counts. Block order means a
    // definition above its reader already has its own need here.
    for (NeedLabel& l : labels) {
      InBlockSources(l.inst, &sources);
      ShellSortWithCallback(reinterpret_cast<Slot*>(sources.data()), static_cast<uint32_t>(sources.size()),
                            CompareNeedMinusWeight);
      float v = 0.0f;
      // Example: a leaf (need 0, weight 1) and a source with need 2, weight 1 sort as keys -1 and
      // 1, giving 1 and then max(2, 1 + 1) = 2. Taken the other way round they would give 3.
      for (const NeedLabel* s : sources) v = std::max(s->need, s->weight + v);
      l.need = v;
      if (l.uses > 0 && HasPlainRegisterResult(l.inst))
        l.weight = static_cast<float>(1.0L / static_cast<long double>(l.uses));
    }
  }

  // Bottom-up: the run just above the placed instructions holds the ones
  // ready to place, smallest key first; the first goes lowest.
  void Reorder() {
    std::vector<IRInst*> roots;
    for (const NeedLabel& l : labels)
      if (l.uses == 0 && !SchedIsMarker(l.inst) && l.inst->Opcode() != IrOp::IrPhi) roots.push_back(l.inst);
    IRInst* end = block->exitMarker;
    IRInst* start = end;
    // The list links alone move: the instructions stay live.
    for (IRInst* root : roots) {
      root->DListNode::Unlink();
      start = InsertByNeed(root, start, end);
    }
    std::vector<IRInst*> ready;
    while (start != end) {
      IRInst* d = start;
      IRInst* after = static_cast<IRInst*>(d->next);
      if (after != end) {
        // The run's head has the smallest key, so it goes directly above the placed instructions
        // and the run now starts at its successor.
        d->DListNode::Unlink();
        d->InsertBefore(end);
        start = after;
      } else {
        start = d;
      }
      end = d;
      InBlockSources(d, &sources);
      ready.clear();
      // A source becomes ready when its last in-block reader has been placed; placing it sooner
      // would leave a reader above its definition.
      for (NeedLabel* s : sources)
        if (--s->uses == 0 && s->inst->Opcode() != IrOp::IrPhi) ready.push_back(s->inst);
      for (IRInst* r : ready) {
        r->DListNode::Unlink();
        start = InsertByNeed(r, start, end);
      }
    }
  }

  std::vector<NeedLabel> labels;

 private:
  NeedLabel* LabelOf(const IRInst* inst) {
    if (!inst || inst->block != block || !inst->TestFlag(0)) return nullptr;
    const auto i = static_cast<size_t>(inst->schedIndex);
    // The index word can be left over from other numbering, so the label must also name this very
    // instruction.
    return inst->schedIndex >= 0 && i < labels.size() && labels[i].inst == inst ? &labels[i] : nullptr;
  }

  // The labels of the distinct in-block definitions an instruction reads.
  void InBlockSources(const IRInst* inst, std::vector<NeedLabel*>* out) {
    out->clear();
    for (int32_t j = 1; j <= inst->sourceCount; ++j) {
      NeedLabel* s = LabelOf(inst->GetSourceInst(static_cast<uint32_t>(j)));
      // Duplicates are dropped so that the counts added while labelling and those taken off while
      // reordering match: an instruction reading one value twice is one reader.
      if (s && std::find(out->begin(), out->end(), s) == out->end()) out->push_back(s);
    }
  }

  // Keeps the run [start, end) in ascending key order, an instruction going
  // before the first whose key is not smaller. Answers the run's new start.
  IRInst* InsertByNeed(IRInst* inst, IRInst* start, IRInst* end) {
    const float key = LabelOf(inst)->Key();
    IRInst* at = start;
    while (at != end && LabelOf(at)->Key() < key) at = static_cast<IRInst*>(at->next);
    inst->InsertBefore(at);
    return at == start ? inst : start;
  }

  Block* block;
  std::vector<NeedLabel*> sources;
};

}  // namespace

std::vector<NeedLabel> LabelRegisterNeeds(Block* block) {
  NeedLabels l(block);
  l.Label();
  return std::move(l.labels);
}

void ReorderBlock(CFG*, Block* block) {
  if (!block || !block->exitMarker || block->exitMarker->block != block) return;
  NeedLabels l(block);
  l.Label();
  l.Reorder();
}

void ReorderBlockInstructions(CFG* cfg) {
  if (!cfg) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->instructions.HasInnerNodes()) ReorderBlock(cfg, b);
}

}  // namespace orv::sc
