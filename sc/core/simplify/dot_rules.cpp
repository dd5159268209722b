// Dot product rules: a scalar factor moves out of a dot product, and the
// dot product of a vector with its normalised self becomes a length.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

uint32_t Replicate(uint32_t c) { return PackChannels(c, c, c, c); }

// dot(k * v, w) becomes k * dot(v, w).
bool ScalarOutOfDot(IRInst* inst, Compiler* compiler) {
  // The result is rebuilt as a multiply on the single channel c, so a dot product without exactly
  // one written channel is refused.
  const int32_t written = WriteMaskSingleChannel(inst->GetWriteMask());
  if (written < 0) return false;
  const auto c = static_cast<uint32_t>(written);
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* m = inst->GetSourceInst(i);
    // m is rewritten in place below, so no other instruction may read its product.
    if (!m || m->Opcode() != IrOp::IrMulFloat || !m->HasSingleUse(RuleCfg(compiler)) || HasSideLinks(m) ||
        HasPredicateOperand(m))
      continue;
    const bool rep1 = IsReplicateSwizzle(m->GetOperandSwizzle(1)), rep2 = IsReplicateSwizzle(m->GetOperandSwizzle(2));
    // Exactly one operand of m must be replicated: that one is k, the other is v. With none there
    // is no scalar to move out.
    if (rep1 == rep2) continue;
    const uint32_t f = rep1 ? 1 : 2, j = 3 - f;
    // |k * v| = |k| * |v|, and a negate inside the absolute value has no effect, so kModAbs
    // replaces the old modifiers of both factors.
    if (inst->GetOperandAbs(i)) {
      for (uint32_t k = 1; k <= 2; ++k) m->GetOperand(k)->modifiers = kModAbs;
    }
    // w and k are copied because their slots are overwritten below. A negate on the product moves
    // to w: dot(-(k * v), w) = k * dot(v, -w).
    IROperand w = *inst->GetOperand(3 - i);
    if (inst->GetOperandNeg(i)) w.modifiers ^= kModNegate;
    const IROperand k = *m->GetOperand(f);
    const uint32_t through = inst->GetOperandSwizzle(i);
    // m = dot(w, v) on the instruction's channel
    CopyOperandRecord(m, f, w, compiler);
    m->SetOperandSwizzle(j, SwizzleCompose(m->GetOperandSwizzle(j), through));
    // m must take the opcode while inst still holds it. Copying it lets the same body serve dot3
    // and dot4.
    m->ChangeOpcode(inst->Opcode(), compiler);
    m->SetOperandSwizzle(0, inst->GetWriteMask());
    // inst = m * k
    inst->ChangeOpcode(IrOp::IrMulFloat, compiler);
    // The modifiers have already moved into m's operands; a negate left here would apply twice.
    inst->GetOperand(i)->modifiers = 0;
    inst->SetOperandSwizzle(i, WithChannelByte(kSwizzleNone, c, c));
    IROperand scalar = k;
    scalar.swizzle = WithChannelByte(kSwizzleNone, c, static_cast<uint32_t>(ReplicatedSelector(k.swizzle)));
    CopyOperandRecord(inst, 3 - i, scalar, compiler);
    // Either way k ends at slot f, as in the old multiply, and v at slot i, as in the old dot
    // product.
    if (i == f) {
      SwapOperandRecords(inst, 1, 2);
      SwapOperandRecords(m, 1, 2);
    }
    // m now reads w, which may be defined after m's old place, so m moves to just before inst.
    if (inst->block && m->block == inst->block) {
      DListNode* node = m;
      node->Unlink();
      node->InsertBefore(inst);
    }
    return true;
  }
  return false;
}

// dot3(v, v * rsq(dot3(v, v))) becomes dot3(v, v) * rsq(dot3(v, v)).
bool DotOfNormalisedToLength(IRInst* inst, Compiler* compiler) {
  if (inst->Opcode() != IrOp::IrDot3 || inst->HasOperandModifier(1) || inst->HasOperandModifier(2) ||
      !IsIdentitySwizzle(inst->GetOperandSwizzle(1)) || !IsIdentitySwizzle(inst->GetOperandSwizzle(2)))
    return false;
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* m = inst->GetSourceInst(i);
    const IRInst* v = inst->GetSourceInst(3 - i);
    if (!m || !v || m->Opcode() != IrOp::IrMulFloat || !HasNoSourceModifiers(m) || HasPredicateOperand(m)) continue;
    for (uint32_t j = 1; j <= 2; ++j) {
      IRInst* r = m->GetSourceInst(3 - j);
      if (m->GetSourceInst(j) != v || !IsIdentitySwizzle(m->GetOperandSwizzle(j)) || !r ||
          r->Opcode() != IrOp::IrRecipSqrtClamp || HasPredicateOperand(r) || r->HasOperandModifier(1))
        continue;
      IRInst* d = r->GetSourceInst(1);
      if (!d || d->Opcode() != IrOp::IrDot3 || !IsPureCopyable(d) || HasPredicateOperand(d) ||
          d->GetSourceInst(1) != v || d->GetSourceInst(2) != v)
        continue;
      // Both results are scalars, so one written channel of each can feed every channel that inst
      // writes.
      const int32_t dc = WriteMaskFirstChannel(d->GetWriteMask()), rc = WriteMaskFirstChannel(r->GetWriteMask());
      if (dc < 0 || rc < 0) continue;
      const uint32_t written = WrittenChannelFlags(inst->GetWriteMask());
      const IROperand dr{nullptr, d, d->ops[0].number, d->ops[0].kind,
                         SwizzleKeepFlagged(Replicate(static_cast<uint32_t>(dc)), written), 0};
      const IROperand rr{nullptr, r, r->ops[0].number, r->ops[0].kind,
                         SwizzleKeepFlagged(Replicate(static_cast<uint32_t>(rc)), written), 0};
      // With v = (3, 4, 0), d is 25 and r is 0.2, so the product is 5, the same as dot3(v, (0.6,
      // 0.8, 0)).
      inst->ChangeOpcode(IrOp::IrMulFloat, compiler);
      CopyOperandRecord(inst, 1, dr, compiler);
      CopyOperandRecord(inst, 2, rr, compiler);
      // m may have other readers, in which case it stays.
      RemoveIfDead(m, compiler);
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t RewriteDot4(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (inst->TestFlag(kFlagNoRewrite)) return 0;
  return compiler->IsOption(Option::ScalarOutOfDot) && ScalarOutOfDot(inst, compiler) ? 1 : 0;
}

uint32_t RewriteDot3(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (inst->TestFlag(kFlagNoRewrite)) return 0;
  const uint32_t r = compiler->IsOption(Option::ScalarOutOfDot) && ScalarOutOfDot(inst, compiler) ? 1 : 0;
  // If the scalar rule succeeded, inst is now a multiply; the opcode test in
  // DotOfNormalisedToLength then fails and r is returned.
  if (compiler->IsOption(Option::DotOfNormalisedToLength)) return DotOfNormalisedToLength(inst, compiler) ? 1 : r;
  return r;
}

}  // namespace orv::sc
