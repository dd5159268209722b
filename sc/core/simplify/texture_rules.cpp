// Texture rules: an explicit level of detail that is the constant zero turns
// the sample into its level-zero form.
#include "sc/core/cfg/block.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

bool IsMove(const IRInst* inst) { return inst->info && (inst->info->FlagByte(19) & 0x20); }

// The instruction in a block that writes channel *c of inst's value; *c
// becomes the channel it has there. Unwritten channels come from the previous
// value (a scratch store's operand 3, a partial write's predicate operand);
// a detached move hands on its source's channel.
IRInst* FindChannelDef(IRInst* inst, uint32_t* c) {
  for (int depth = 0; inst && depth < 64; ++depth) {
    if (!(inst->flags[0] & kInstInBlock)) {
      if (!IsMove(inst)) return nullptr;
      *c = inst->GetOperandSwizzleByte(1, *c);
      if (*c > 3) return nullptr;
      inst = inst->GetSourceInst(1);
      continue;
    }
    if (inst->GetWriteMaskByte(*c) != kMaskKeep) return inst;
    inst = (inst->info && (inst->info->FlagByte(19) & 0x08)) ? inst->GetSourceInst(3) : inst->GetPredicateSource();
  }
  return nullptr;
}

bool LodZeroToLevelZeroSample(IRInst* inst, Compiler* compiler) {
  const uint32_t lz = SampleLzOpcode(inst->Opcode());
  const uint32_t lod = inst->GetOperandSwizzleByte(1, 3);
  if (!compiler->chip->IsKnownOpcodeKind(lz, compiler) || lod > 3) return false;
  uint32_t channel = lod;
  const IRInst* def = FindChannelDef(inst->GetSourceInst(1), &channel);
  if (!def || !IsMove(def)) return false;
  uint32_t v = 0;
  if (!SourceConstAt(def, 1, channel, &v) || (v & 0x7fffffffu) != 0) return false;
  const bool compare = IsSampleCL(inst);
  // Same operands: only the opcode and the coordinate selectors change.
  inst->SetOpcodeInfo(lz, compiler);
  uint32_t s = inst->GetOperandSwizzle(1);
  s = WithChannelByte(s, 3, compare ? ChannelByte(s, 2) : kSelectorUnused);
  if (compare) s = WithChannelByte(s, 2, kSelectorUnused);
  inst->SetOperandSwizzle(1, s);
  return true;
}

constexpr uint32_t kLdsKind = 90;

uint32_t AtX(const IRInst* inst, uint32_t i) {
  return PackChannels(static_cast<uint32_t>(ReplicatedSelector(inst->GetOperandSwizzle(i)) & 0xff), 4, 4, 4);
}

// A read of this thread's neighbour value from the local data share, ordered
// after the write w.
IRInst* NeighbourRead(IRInst* grad, uint32_t i, IRInst* w, Compiler* compiler) {
  IRInst* r = NewIRInst(IrOp::IrLDSRead, compiler);
  r->ops[0].number = r->id;
  r->ops[0].kind = 0;
  r->SetOperandSwizzle(0, kWriteX);
  IROperand address = *grad->GetOperand(i);
  address.swizzle = AtX(grad, i);
  CopyOperandRecord(r, 1, address, compiler);
  r->AppendSourceCopy(w, compiler);
  if (grad->block) grad->block->InsertBefore(grad, r);
  return r;
}

// The software gradient: write this thread's value, read both neighbours
// after it and subtract them.
bool ExpandSoftwareGradient(IRInst* inst, Compiler* compiler) {
  const int32_t c = WriteMaskSingleChannel(inst->GetWriteMask());
  for (uint32_t i = 1; i <= 4; ++i)
    if (ReplicatedSelector(inst->GetOperandSwizzle(i)) < 0) return false;
  if (c < 0) return false;
  IRInst* w = NewIRInst(IrOp::IrLDSWrite, compiler);
  w->ops[0].number = 0;
  w->ops[0].kind = kLdsKind;
  IROperand address = *inst->GetOperand(2), value = *inst->GetOperand(1);
  address.swizzle = AtX(inst, 2);
  value.swizzle = AtX(inst, 1);
  CopyOperandRecord(w, 1, address, compiler);
  CopyOperandRecord(w, 2, value, compiler);
  if (inst->block) inst->block->InsertBefore(inst, w);
  IRInst* r3 = NeighbourRead(inst, 3, w, compiler);
  IRInst* r4 = NeighbourRead(inst, 4, w, compiler);
  const uint32_t atC = WithChannelByte(kSwizzleNone, static_cast<uint32_t>(c), 0);
  for (uint32_t i = 3; i <= 4; ++i) inst->SetSource(i, nullptr, true, compiler);
  inst->ChangeOpcode(IrOp::IrAddFloat, compiler);
  CopyOperandRecord(inst, 1, IROperand{nullptr, r4, r4->ops[0].number, 0, atC, 0}, compiler);
  CopyOperandRecord(inst, 2, IROperand{nullptr, r3, r3->ops[0].number, 0, atC, kModNegate}, compiler);
  return true;
}

}  // namespace

// Answers 1 only when expanded: an unchanged instruction asked again would
// be asked forever.
uint32_t RewriteSwGradient(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return ExpandSoftwareGradient(inst, compiler) ? 1 : 0;
}

uint32_t RewriteExplicitLodSample(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  LodZeroToLevelZeroSample(inst, compiler);
  return 0;
}

}  // namespace orv::sc
