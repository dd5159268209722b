// Texture rules: an explicit level of detail that is the constant zero turns
// the sample into its level-zero form.
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/target/hw_limits.h"

namespace orv::sc {

namespace {

// The instruction that writes channel c of inst's value: previous values
// are followed while the channel is kept.
IRInst* FindChannelDef(IRInst* inst, uint32_t c) {
  for (int depth = 0; inst && depth < 64; ++depth) {
    if (inst->GetWriteMaskByte(c) != kMaskKeep) return inst;
    inst = inst->GetPredicateSource();
  }
  return nullptr;
}

bool LodZeroToLevelZeroSample(IRInst* inst, Compiler* compiler) {
  const uint32_t lz = SampleLzOpcode(inst->Opcode());
  const uint32_t lod = inst->GetOperandSwizzleByte(1, 3);
  if (!compiler->chip->IsKnownOpcodeKind(lz, compiler) || lod > 3) return false;
  const IRInst* def = FindChannelDef(inst->GetSourceInst(1), lod);
  if (!def || !(def->info->FlagByte(19) & 0x20)) return false;
  uint32_t v = 0;
  if (!SourceConstAt(def, 1, lod, &v) || (v & 0x7fffffffu) != 0) return false;
  const bool compare = IsSampleCL(inst);
  // Same operands: only the opcode and the coordinate selectors change.
  inst->SetOpcodeInfo(lz, compiler);
  uint32_t s = inst->GetOperandSwizzle(1);
  s = WithChannelByte(s, 3, compare ? ChannelByte(s, 2) : kSelectorUnused);
  if (compare) s = WithChannelByte(s, 2, kSelectorUnused);
  inst->SetOperandSwizzle(1, s);
  return true;
}

}  // namespace

uint32_t RewriteExplicitLodSample(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  LodZeroToLevelZeroSample(inst, compiler);
  return 0;
}

}  // namespace orv::sc
