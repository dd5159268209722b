/*
 * Gathers the entry block's partly used input declarations, groups them greedily and gives each
 * group one shared declaration. `PackInputDeclarations` finishes collecting before it edits,
 * because the edits relink the block's instruction list. For each group `MakePacked` lays out the
 * channels and `RebuildMember` then turns the members into moves. Both must see the members in the
 * same order, as each assigns channel numbers by counting.
 */
#include "sc/opt/inputs/pack_inputs.h"

#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindTexCoord = 24;   // INTEX
constexpr uint32_t kKindParameter = 41;  // PIVO
constexpr uint32_t kWordInputRegister = 9;  // a declaration's input register number

bool IsInputDeclaration(const IRInst* inst) {
  return (inst->flags[0] & kInstInBlock) && inst->info && (inst->info->FlagByte(18) & 0x10);
}
// The register's kind wins; the operand's own kind counts only when no register is attached.
uint32_t InputKind(const IRInst* inst) { return inst->ops[0].reg ? inst->ops[0].reg->kind : inst->ops[0].kind; }
bool Written(const IRInst* inst, uint32_t ch) { return ChannelByte(inst->GetWriteMask(), ch) == kMaskWrite; }
uint32_t WrittenCount(const IRInst* inst) {
  uint32_t n = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) n += Written(inst, ch);
  return n;
}

struct Group {
  std::vector<IRInst*> members;
  uint32_t channels = 0;
};

IRInst* MakePacked(CFG* cfg, const Group& g) {
  Compiler* c = cfg->compiler;
  const IRInst* first = g.members.front();
  IRInst* packed = NewIRInst(IrOp::IrLoadInterp, c);
  packed->ops[0].reg = first->ops[0].reg;
  packed->ops[0].kind = InputKind(first);
  packed->ops[0].number = first->ops[0].number;
  packed->OpWord(kWordAux) = first->OpWord(kWordAux);
  packed->OpWord(kWordFormat) = first->OpWord(kWordFormat);
  uint32_t mask = kWriteNone, selectors = kSwizzleNone, k = 0;
  // Slot `k` counts across all members: one writing x and y followed by one writing y gives
  // selectors 0, 1, 1 in slots 0 to 2. The group's limit of four channels keeps `k` within the
  // mask.
  for (const IRInst* m : g.members) {
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (!Written(m, ch)) continue;
      mask = WithChannelByte(mask, k, kMaskWrite);
      selectors = WithChannelByte(selectors, k, ch);
      packed->OpWord(9 + k) = (3u << 24) | (GetComponentKind(m, ch) << 16) | GetComponentValue16(m, ch);
      ++k;
    }
  }
  packed->ops[0].swizzle = mask;
  packed->ops[1].swizzle = selectors;
  // One use per member, from the move that `RebuildMember` makes of it.
  packed->useCounter = static_cast<int32_t>(g.members.size());
  cfg->entry->InsertDeclaration(packed);
  return packed;
}

// The first instruction of the entry block that reads `inst`.
IRInst* FirstReader(Block* b, const IRInst* inst) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
    if (i == inst) continue;
    for (int32_t s = 1; s <= i->sourceCount; ++s)
      if (i->GetSourceInst(static_cast<uint32_t>(s)) == inst) return i;
  }
  return nullptr;
}

// The member becomes a move of its channels out of the packed declaration.
void RebuildMember(CFG* cfg, IRInst* m, IRInst* packed, uint32_t* next) {
  Compiler* c = cfg->compiler;
  // Saved here and put back after the relinking, so the member keeps the count of its own uses.
  const int32_t uses = m->useCounter;
  const uint32_t mask = m->GetWriteMask();
  m->ChangeOpcode(IrOp::IrMovFloat, c);
  m->sourceCount = 1;
  m->ops[0].number = m->id;
  m->ops[0].kind = 0;
  m->ops[0].swizzle = mask;
  uint32_t swizzle = kSwizzleNone;
  // `next` carries on from the previous member: if that one took channels 0 and 1, a member
  // writing only y reads channel 2 into y.
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(mask, ch) == kMaskWrite) swizzle = WithChannelByte(swizzle, ch, (*next)++);
  m->ops[1].reg = nullptr;
  m->LinkOperandTo(1, packed, cfg);
  m->ops[1].swizzle = swizzle;
  m->useCounter = uses;
  // Before its first reader: code of the block may follow the declarations.
  Block* b = cfg->entry;
  IRInst* reader = FirstReader(b, m);
  m->DListNode::Unlink();
  // With no reader in this block the move goes to its end, where it still precedes the code of
  // later blocks.
  if (reader) b->InsertBefore(reader, m);
  else b->Append(m);
}

// The declaration's input register lies strictly inside the CFG's
// reserved-input bounds.
bool InReservedRange(const CFG* cfg, IRInst* decl) {
  const auto reg = static_cast<int64_t>(static_cast<int32_t>(decl->OpWord(kWordInputRegister)));
  // Both bounds are excluded: with 3 and 6, only registers 4 and 5 pass.
  return reg > cfg->reservedInputLow && reg < cfg->reservedInputHigh;
}

}  // namespace

int32_t PackInputDeclarations(CFG* cfg) {
  if (!cfg || !cfg->entry) return 0;
  std::vector<IRInst*> candidates;
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst)) {
    if (!IsInputDeclaration(inst)) continue;
    const uint32_t kind = InputKind(inst);
    const uint32_t n = WrittenCount(inst);
    if (!(kind == kKindParameter || kind == kKindTexCoord) || n < 1 || n > 3) continue;
    if ((cfg->reservedInputFlags & 3) && !InReservedRange(cfg, inst)) continue;
    candidates.push_back(inst);
  }
  // Wide declarations open groups first and ties keep block order: widths 1, 3, 2, 2 become 3, 2,
  // 2, 1, which pack as 3+1 and 2+2 if kind and attribute word agree.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const IRInst* a, const IRInst* b) { return WrittenCount(a) > WrittenCount(b); });
  std::vector<bool> taken(candidates.size(), false);
  int32_t made = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (taken[i]) continue;
    Group g{{candidates[i]}, WrittenCount(candidates[i])};
    for (size_t j = i + 1; j < candidates.size() && g.channels < 4; ++j) {
      IRInst* other = candidates[j];
      if (taken[j] || InputKind(other) != InputKind(candidates[i]) ||
          other->OpWord(kWordAux) != candidates[i]->OpWord(kWordAux) || g.channels + WrittenCount(other) > 4)
        continue;
      g.members.push_back(other);
      g.channels += WrittenCount(other);
      taken[j] = true;
    }
    // A lone candidate has not been edited at this point, so skipping it leaves it as it was.
    if (g.members.size() < 2) continue;
    IRInst* packed = MakePacked(cfg, g);
    uint32_t next = 0;
    for (IRInst* m : g.members) RebuildMember(cfg, m, packed, &next);
    ++made;
  }
  return made;
}

}  // namespace orv::sc
