// Pixel inputs of component kind 18 are read again through an interpolation
// of their own: the channel's readers read the new value, the declaration
// keeps its other channels.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

// Gives one channel of a pixel input an interpolation of its own. The pass looks in the entry
// block for the first declaration that writes a channel of kind 18, builds a second interpolating
// load into a fresh temporary, and hands both to the redirection step. That step walks the program
// once, repoints the operands that read the channel, and builds a merged register for operands
// that also read channels left on the declaration.
constexpr uint32_t kKindReinterpolated = 18;
constexpr uint32_t kKindUnusedComponent = 6;
// Interpolation flags (the input's aux word).
constexpr uint32_t kInterpReinterpolate = 0x2;
constexpr uint32_t kInterpCentroidPair = 0xA;
constexpr uint32_t kInterpAskedCentroid = 0x8;

// Subset test on per-channel byte flags: with x and y in the set, a read of y passes and a read of
// y and z fails. A read of no channel passes for every set.
bool Within(uint32_t flags, uint32_t set) {
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(flags, ch) && !ChannelByte(set, ch)) return false;
  return true;
}

}  // namespace

void RedirectInputChannel(CFG* cfg, IRInst* declaration, VRegInfo* to, uint32_t mask, uint32_t swizzle,
                          IRInst* after) {
  Compiler* c = cfg->compiler;
  VRegInfo* v = declaration->ops[0].reg;
  if (!v) return;
  const uint32_t moved = WrittenChannelFlags(mask);
  uint32_t kept = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (ChannelByte(moved, ch)) SetComponentInfo4(declaration, ch, 0, kKindUnusedComponent, 0);
    if (GetComponentTag(declaration, ch) != 0) kept = WithChannelByte(kept, ch, 1);
  }
  VRegInfo* mixed = nullptr;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (inst == declaration) continue;
      const int32_t n = inst->NumSources() > inst->sourceCount ? inst->NumSources() : inst->sourceCount;
      bool reads = false, stillReads = false;
      for (int32_t i = 1; i <= n && i < 6; ++i) {
        if (inst->ops[i].reg != v) continue;
        reads = true;
        const uint32_t s = inst->GetOperandSwizzle(static_cast<uint32_t>(i));
        const uint32_t read = SwizzleChannelsRead(s);
        // With z moved and x, y kept, an operand reading only z goes to the new value, one reading
        // xy stays on v, and one reading xyz needs the merged register.
        if (Within(read, moved)) {
          inst->SetOperandReg(static_cast<uint32_t>(i), to, c);
          inst->SetOperandSwizzle(static_cast<uint32_t>(i), SwizzleCompose(swizzle, s));
          to->AddUse(static_cast<uint32_t>(i), inst, c);
        } else if (Within(read, kept)) {
          stillReads = true;
        } else {
          if (!mixed) mixed = FreshTemporary(c);
          inst->SetOperandReg(static_cast<uint32_t>(i), mixed, c);
          mixed->AddUse(static_cast<uint32_t>(i), inst, c);
        }
      }
      // Uses are dropped per instruction: one that reads z in one operand and xy in another still
      // uses v.
      if (reads && !stillReads) v->RemoveUse(inst);
    }
  if (!mixed) return;
  // Both moves follow the new value's definition: a read of it before the
  // definition would see no value.
  IrBuilder build(c);
  build.SetInsertAfter(after);
  IRInst* first = build.Create(IrOp::IrMovFloat, mixed, mask, {{to, swizzle}});
  uint32_t keptMask = kWriteNone;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(kept, ch) && declaration->GetWriteMaskByte(ch) != kMaskKeep)
      keptMask = WithChannelByte(keptMask, ch, kMaskWrite);
  build.SetInsertAfter(first);
  // Built after the walk: its identity swizzle reads all four channels, so the walk would have
  // turned it into a read of the merged register itself.
  if (keptMask != kWriteNone) build.Create(IrOp::IrMovFloat, mixed, keptMask, {{v, kIdentitySwizzle}});
}

void ReinterpolateKind18Input(CFG* cfg) {
  if (!cfg->entry || cfg->stage != 1) return;
  IRInst* d = nullptr;
  int32_t channel = -1;
  for (IRInst* inst = cfg->entry->FirstInst(); inst && !d; inst = cfg->entry->NextInst(inst)) {
    if (!(inst->flags[0] & kInstInBlock) || !inst->info || !(inst->info->FlagByte(18) & 0x10)) continue;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (inst->GetWriteMaskByte(ch) != kMaskKeep && GetComponentKind(inst, ch) == kKindReinterpolated) {
        d = inst;
        channel = static_cast<int32_t>(ch);
        break;
      }
  }
  if (!d || !d->ops[0].reg) return;
  Compiler* c = cfg->compiler;
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* i = build.Create(IrOp::IrLoadInterp);
  build.SetResult(i, t, kWriteW);
  i->flags[0] &= ~kInstFixedDest;
  // The pair value 0xA holds the 0x8 centroid bit as well as the 0x2 bit, so both cases ask for
  // reinterpolation.
  i->OpWord(kWordAux) |= (d->OpWord(kWordAux) & kInterpAskedCentroid) ? kInterpCentroidPair : kInterpReinterpolate;
  SetComponentInfo4(i, 3, 1, kKindReinterpolated, 0);
  const uint32_t single = WithChannelByte(kWriteNone, static_cast<uint32_t>(channel), kMaskWrite);
  // The value sits in w of t, so the swizzle 0x03030303 feeds w to whichever channel a reader asks
  // for.
  RedirectInputChannel(cfg, d, t, single, 0x03030303, i);
}

}  // namespace orv::sc
