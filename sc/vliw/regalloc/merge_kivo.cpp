// Exports joined before the first allocation attempt. A run of colour
// exports to targets i, i+1, ... with one write mask leaves as one burst
// reading consecutive registers; two neighbouring ring writes to one offset
// leave as one write, and to offsets 2k and 2k+1 as a burst of two. Each
// joined value is copied into a fresh register; the colouring keeps a
// burst's registers side by side through the group reported for it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/channel_defs.h"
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
constexpr uint32_t kFlagNoPlainResult = 1;
constexpr uint32_t kFlagGrouped = 2;
constexpr uint32_t kFlagPinned = 6;
constexpr uint32_t kFlagChained = 8;  // the last source is the previous value
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kFlagKeptMove = 28;  // never coalesced away
constexpr uint32_t kFlagNeverSpilled = 32;  // second word, bit 0
constexpr int32_t kStageGeometry = 2;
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

// A ring write the pass may rewrite: its value sits in a register and every
// written channel reads a register channel, it is not merged already and
// it chains on the write before it through its last source.
bool RingJoinable(const IRInst* e) {
  if (e->Opcode() != IrOp::IrExportRing || e->mergedRegisters != 0 || e->sourceCount < 2) return false;
  const IRInst* value = e->GetSourceInst(1);
  if (!value || !HasPlainRegisterResult(value) || value->Opcode() == IrOp::IrUndefined) return false;
  if (e->GetOperandNeg(1) || e->GetOperandAbs(1)) return false;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (e->GetWriteMaskByte(ch) == 0 && e->GetOperandSwizzleByte(1, ch) >= 4) return false;
  return true;
}

// The ring offset a write goes to: its offset word plus a constant
// address. None when the address is a register.
std::optional<int64_t> RingOffset(IRInst* e) {
  int64_t o = static_cast<int32_t>(e->OpWord(kWordExportRingSlot));
  if (e->sourceCount < 3) return o;
  IRInst* address = e->GetSourceInst(2);
  if (!address) return o;
  uint32_t ch = e->GetOperandSwizzleByte(2, 0);
  if (ch > 3) ch = 0;
  uint32_t defChannel = ch;
  if (IRInst* d = FindChannelDef(address, ch, &defChannel)) {
    address = d;
    ch = defChannel;
  }
  if (!IsConstDef(address) || !HasConstComponent(address, ch)) return std::nullopt;
  return o + static_cast<int32_t>(GetConstComponent(address, ch));
}

bool MasksOverlap(uint32_t a, uint32_t b) {
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (((a >> (8 * ch)) & 0xffu) == 0 && ((b >> (8 * ch)) & 0xffu) == 0) return true;
  return false;
}

// The channels either mask writes (a zero byte is a written channel).
uint32_t MaskUnion(uint32_t a, uint32_t b) {
  uint32_t m = 0;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (((a >> (8 * ch)) & 0xffu) != 0 && ((b >> (8 * ch)) & 0xffu) != 0) m |= 1u << (8 * ch);
  return m;
}

// Identity on the written channels: the copies already put each value's
// channels where the write takes them.
uint32_t ReadInPlace(uint32_t mask) {
  uint32_t swizzle = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) swizzle |= (((mask >> (8 * ch)) & 0xffu) == 0 ? ch : 4u) << (8 * ch);
  return swizzle;
}

struct RingMerger {
  CFG* cfg;
  Compiler* c;
  std::vector<RegisterGroup>* groups;
  int32_t offset;  // node id of register 0
  int32_t next = -1;
  // How many sources read each instruction: a write another reader sees
  // (a phi, a second chain) must stay.
  std::unordered_map<const IRInst*, int32_t> readers;

  void CountReaders() {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        if (!inst->TestFlag(kFlagLinked)) continue;
        for (int32_t i = 1; i <= inst->sourceCount; ++i)
          if (const IRInst* from = inst->GetSourceInst(static_cast<uint32_t>(i))) ++readers[from];
      }
  }

  int32_t Fresh(int32_t count) {
    if (next < 0) next = FreshRegister(cfg);
    const int32_t first = next;
    next += count;
    cfg->regs.registerCounter = std::max(cfg->regs.registerCounter, next - 1);
    return first;
  }

  // A copy of what ring write e exports into register r, before `at`.
  IRInst* Copy(IRInst* at, const IRInst* e, int32_t r) {
    IrBuilder build(c);
    build.SetInsertBefore(at);
    IRInst* move = build.Create(IrOp::IrMovFloat);
    move->SetFlag(kFlagLinked);
    move->SetOperandNumKind(0, r, 0, c);
    move->ops[0].swizzle = e->GetWriteMask();
    move->SetSource(1, e->GetSourceInst(1), true, c);
    move->SetOperandSwizzle(1, e->GetOperandSwizzle(1));
    for (uint32_t f : {kFlagNoPlainResult, kFlagGrouped, kFlagPinned, kFlagClauseStart}) move->ClearFlag(f);
    return move;
  }

  static uint32_t LastSource(const IRInst* e) { return static_cast<uint32_t>(e->sourceCount); }

  // R chains on S instead of S's predecessor; S goes.
  void Drop(IRInst* s, IRInst* r) {
    IRInst* before = s->GetSourceInst(LastSource(s));
    const uint32_t swizzle = s->GetOperandSwizzle(LastSource(s));
    r->SetSource(LastSource(r), before, true, c);
    r->SetOperandSwizzle(LastSource(r), swizzle);
    cfg->UntrackInstruction(s);
    s->RemoveWithUses(c);
  }

  // One offset, masks apart: one write of both values' channels.
  void Join(IRInst* s, IRInst* r) {
    const int32_t u = Fresh(1);
    IRInst* first = Copy(s, s, u);
    first->SetFlag(kFlagGrouped);  // shares a group with the second copy
    IRInst* second = Copy(s, r, u);
    second->SetPredicate(first, true, c);
    const uint32_t mask = MaskUnion(r->GetWriteMask(), s->GetWriteMask());
    r->ops[0].swizzle = mask;
    r->SetSource(1, second, true, c);
    r->SetOperandSwizzle(1, ReadInPlace(mask));
    Drop(s, r);
  }

  // Offsets 2k and 2k+1, one mask: a burst of two registers from S's offset.
  void Pair(IRInst* s, IRInst* r, int64_t sOffset, int64_t rOffset) {
    const int32_t u = Fresh(2);
    IRInst* first = Copy(s, s, u);
    IRInst* second = Copy(s, r, u + 1);
    for (IRInst* m : {first, second}) {
      m->SetFlag(kFlagKeptMove);
      m->SetFlag(kFlagNeverSpilled);
    }
    r->SetSource(1, first, true, c);
    r->SetOperandSwizzle(1, kIdentitySwizzle);
    r->OpWord(kWordExportRingSlot) = s->OpWord(kWordExportRingSlot);
    if (r->sourceCount >= 3) {
      r->SetSource(2, s->GetSourceInst(2), true, c);
      r->SetOperandSwizzle(2, s->GetOperandSwizzle(2));
    }
    Drop(s, r);
    // The second register is read too: it stays live up to the write.
    r->AppendSourceCopy(second, c);
    r->mergedRegisters = 1;
    r->AppendMergedSource(GetComponentKind(r, 0), static_cast<int32_t>(rOffset));
    r->AppendMergedSource(GetComponentKind(s, 0), static_cast<int32_t>(sOffset));
    RegisterGroup g{};
    g.count = 2;
    g.ids[0] = offset + u;
    g.ids[1] = offset + u + 1;
    groups->push_back(g);
  }

  // R follows S directly and chains on it; both write one ring alike.
  bool Neighbours(IRInst* s, IRInst* r) const {
    if (!RingJoinable(s) || !RingJoinable(r)) return false;
    if (r->sourceCount != s->sourceCount || r->GetSourceInst(LastSource(r)) != s) return false;
    const auto found = readers.find(s);
    if (found == readers.end() || found->second != 1) return false;
    if (r->TestFlag(kFlagChained) != s->TestFlag(kFlagChained) || r->ops[0].kind != s->ops[0].kind ||
        r->ops[0].number != s->ops[0].number)
      return false;
    return cfg->stage != kStageGeometry || r->OpWord(kWordOutputStream) == s->OpWord(kWordOutputStream);
  }

  // True when R took S in.
  bool Try(IRInst* s, IRInst* r) {
    if (!Neighbours(s, r)) return false;
    const std::optional<int64_t> so = RingOffset(s), ro = RingOffset(r);
    if (!so || !ro) return false;
    if (*so == *ro && GetComponentKind(s, 0) == GetComponentKind(r, 0) &&
        !MasksOverlap(s->GetWriteMask(), r->GetWriteMask())) {
      Join(s, r);
      return true;
    }
    if (*ro == *so + 1 && *so % 2 == 0 && s->GetWriteMask() == r->GetWriteMask()) {
      Pair(s, r, *so, *ro);
      return true;
    }
    return false;
  }
};

}  // namespace

void MergeRingExportsKivo(CFG* cfg, std::vector<RegisterGroup>* groups, Compiler* compiler) {
  if (!cfg || !groups || !compiler->IsOption(Option::MergeRingExports)) return;
  RingMerger m{cfg, compiler, groups, cfg->CountUsedRegisters(), -1, {}};
  m.CountReaders();
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    IRInst* previous = nullptr;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (!inst->TestFlag(kFlagLinked)) continue;
      if (previous && previous->Opcode() == IrOp::IrExportRing && inst->Opcode() == IrOp::IrExportRing)
        m.Try(previous, inst);
      previous = inst;
    }
  }
}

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
