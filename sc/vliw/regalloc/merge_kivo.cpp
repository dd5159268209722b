// Colour exports joined before the first allocation attempt: a run of
// exports to targets i, i+1, ... with one write mask leaves as one burst
// reading consecutive registers. Each member's value is copied into the
// next register of a fresh run; the colouring keeps the run side by side
// through the register group reported for it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/register_group.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

constexpr uint32_t kFlagLinked = 0;
constexpr uint32_t kFlagGrouped = 2;
constexpr uint32_t kFlagPinned = 6;
constexpr uint32_t kFlagChained = 8;  // the last source is the previous value
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kFlagKeptMove = 28;  // never coalesced away
constexpr uint32_t kKindColourExport = 10;  // EC
// A group record holds 16 ids.
constexpr int32_t kMaxGroup = 16;

bool IsColourExport(const IRInst* inst) {
  return inst->TestFlag(kFlagLinked) && inst->Opcode() == IrOp::IrExportFloat && inst->ops[0].kind == kKindColourExport;
}

// Per channel: 0xff where the export reads a register channel, else the
// constant selector it exports there. One burst has one swizzle, so its
// members must agree on this.
uint32_t Shape(const IRInst* inst) {
  uint32_t shape = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    const uint32_t sel = inst->GetOperandSwizzleByte(1, ch);
    shape |= (sel < 4 ? 0xffu : sel) << (8 * ch);
  }
  return shape;
}

// An export the burst can carry: its value sits in a register and a plain
// copy holds what it exports. Chained, predicated and already merged
// exports stay as they are, and so does a fogged colour (the fog must stay
// the value's last step).
bool Joinable(const IRInst* inst) {
  if (inst->TestFlag(kFlagChained) || inst->GetPredicateSource() || inst->mergedRegisters != 0) return false;
  const IRInst* value = inst->GetSourceInst(1);
  if (!value || !HasPlainRegisterResult(value) || value->Opcode() == IrOp::IrUndefined ||
      value->Opcode() == IrOp::IrPsColorFog)
    return false;
  if (inst->GetOperandNeg(1) || inst->GetOperandAbs(1)) return false;
  return (Shape(inst) & 0x80808080u) != 0;
}

// The next unused register number: past the counter and every result.
int32_t FreshRegister(CFG* cfg) {
  int32_t highest = cfg->regs.registerCounter;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      if (inst->TestFlag(kFlagLinked) && HasPlainRegisterResult(inst) && !inst->TestFlag(kFlagPinned))
        highest = std::max(highest, inst->ops[0].number);
  return highest + 1;
}

struct ColourMerger {
  CFG* cfg;
  Compiler* c;
  std::vector<RegisterGroup>* groups;
  int32_t offset;  // node id of register 0
  int32_t next = -1;

  // A copy of the export's value into register r, placed before the export.
  IRInst* CopyBefore(IRInst* exp, int32_t r) {
    IrBuilder build(c);
    build.SetInsertBefore(exp);
    IRInst* move = build.Create(IrOp::IrMovFloat);
    move->SetFlag(kFlagLinked);
    move->SetOperandNumKind(0, r, 0, c);
    // The copy writes the channels the export reads from the register.
    uint32_t mask = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) mask |= (exp->GetOperandSwizzleByte(1, ch) < 4 ? 0u : 1u) << (8 * ch);
    move->ops[0].swizzle = mask;
    move->SetSource(1, exp->GetSourceInst(1), true, c);
    move->SetOperandSwizzle(1, exp->GetOperandSwizzle(1));
    for (uint32_t f : {kFlagGrouped, kFlagPinned, kFlagClauseStart}) move->ClearFlag(f);
    // The burst reads every register through its first source's one
    // swizzle: a copy that moves channels must stay, or its member would be
    // read through another member's selectors. An in-place copy may fold
    // into its source; the group keeps that node's place.
    if (!CopiesChannelsInPlace(move)) move->SetFlag(kFlagKeptMove);
    return move;
  }

  // run[0] is the leader; the others follow it at targets +1, +2, ...
  void Merge(const std::vector<IRInst*>& run) {
    if (next < 0) next = FreshRegister(cfg);
    const int32_t first = next;
    next += static_cast<int32_t>(run.size());
    cfg->regs.registerCounter = std::max(cfg->regs.registerCounter, next - 1);
    std::vector<IRInst*> moves;
    IRInst* last = nullptr;
    for (size_t k = 0; k < run.size(); ++k) {
      moves.push_back(CopyBefore(run[k], first + static_cast<int32_t>(k)));
      if (!last || last->IsBefore(moves.back())) last = moves.back();
    }
    IRInst* head = run[0];
    head->SetSource(1, moves[0], true, c);
    uint32_t swizzle = 0;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const uint32_t sel = head->GetOperandSwizzleByte(1, ch);
      swizzle |= (sel < 4 ? ch : sel) << (8 * ch);
    }
    head->SetOperandSwizzle(1, swizzle);
    for (size_t k = 1; k < run.size(); ++k) {
      head->AppendSourceCopy(moves[k], c);
      run[k]->RemoveWithUses(c);
    }
    head->mergedRegisters = static_cast<uint8_t>(run.size() - 1);
    // The burst reads every copy: it goes after the last of them.
    if (last != Prev(head)) {
      head->DListNode::Unlink();
      head->DListNode::InsertAfter(last);
    }
    RegisterGroup g{};
    g.count = static_cast<int32_t>(run.size());
    for (int32_t k = 0; k < g.count; ++k) g.ids[k] = offset + first + k;
    groups->push_back(g);
  }

  static IRInst* Prev(IRInst* inst) {
    Block* b = inst->block;
    if (!b || !inst->previous || inst->previous == b->entryMarker || inst->previous == &b->instructions.head)
      return nullptr;
    return static_cast<IRInst*>(inst->previous);
  }

  void Run(std::vector<IRInst*> run) {
    // Two writes of one target keep their order: the run stays as it is.
    std::stable_sort(run.begin(), run.end(),
                     [](const IRInst* a, const IRInst* b) { return a->ops[0].number < b->ops[0].number; });
    for (size_t k = 1; k < run.size(); ++k)
      if (run[k]->ops[0].number == run[k - 1]->ops[0].number) return;
    std::vector<bool> used(run.size(), false);
    for (size_t h = 0; h < run.size(); ++h) {
      if (used[h] || !Joinable(run[h])) continue;
      std::vector<IRInst*> joined{run[h]};
      for (size_t k = h + 1; k < run.size() && static_cast<int32_t>(joined.size()) < kMaxGroup; ++k) {
        if (run[k]->ops[0].number != run[h]->ops[0].number + static_cast<int32_t>(joined.size()) ||
            run[k]->GetWriteMask() != run[h]->GetWriteMask() || Shape(run[k]) != Shape(run[h]) || !Joinable(run[k]))
          break;
        joined.push_back(run[k]);
        used[k] = true;
      }
      if (joined.size() >= 2) Merge(joined);
    }
  }
};

}  // namespace

void MergeColourExportsKivo(CFG* cfg, std::vector<RegisterGroup>* groups, Compiler* compiler) {
  if (!cfg || !groups || !compiler->IsOption(Option::MergeColourExports)) return;
  ColourMerger m{cfg, compiler, groups, cfg->CountUsedRegisters()};
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    std::vector<std::vector<IRInst*>> runs(1);
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(kFlagLinked)) continue;
      if (IsColourExport(inst)) {
        runs.back().push_back(inst);
      } else if (!runs.back().empty()) {
        runs.emplace_back();
      }
    }
    for (std::vector<IRInst*>& run : runs)
      if (run.size() >= 2) m.Run(std::move(run));
  }
}

}  // namespace orv::sc
