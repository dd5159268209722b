// Integer and bitwise rules: negations folded into subtractions, masks that
// undo sign-extending shift pairs, masks of signed extracts, shifts of masks
// that keep every surviving bit, and 24-bit multiplies.
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/reassociation.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

IRInst* SourceOfOpcode(const IRInst* inst, uint32_t i, uint32_t opcode) {
  IRInst* def = inst->GetSourceInst(i);
  return def && def->Opcode() == opcode ? def : nullptr;
}

// The constant that `def` reads from source i at the channel that position
// `sel` of a user selects; false for an unused selector or unknown value.
bool ConstAtSelector(const IRInst* def, uint32_t i, uint32_t sel, uint32_t* value) {
  return sel <= 3 && SourceConstAt(def, i, sel, value);
}

// x + (0 - y) becomes x - y, in either operand order.
bool AddOfNegation(IRInst* inst, Compiler* compiler) {
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* s = SourceOfOpcode(inst, i, IrOp::IrSubInt);
    if (!s || !SourceIsConstant(s, 1, 0) || !ReadsOnlyWrittenChannels(inst, i, s)) continue;
    inst->ChangeOpcode(IrOp::IrSubInt, compiler);
    TakeOperandOf(inst, i, s, 2, compiler);
    if (i == 1) SwapOperandRecords(inst, 1, 2);
    RemoveIfDead(s, compiler);
    return true;
  }
  return false;
}

// x + (c & 1) with c an all-ones compare becomes x - c.
bool AddOfMaskedCompare(IRInst* inst, Compiler* compiler) {
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* a = SourceOfOpcode(inst, i, IrOp::IrAndInt);
    const IRInst* c = a ? a->GetSourceInst(1) : nullptr;
    if (!a || !SourceIsConstant(a, 2, 1) || !ReadsOnlyWrittenChannels(inst, i, a) || !c ||
        c->Opcode() < IrOp::IrSetE_Dx10 || c->Opcode() > IrOp::IrSetNE_Dx10)
      continue;
    const uint32_t through = inst->GetOperandSwizzle(i);
    inst->ChangeOpcode(IrOp::IrSubInt, compiler);
    if (i == 1) {
      const IROperand other = *inst->GetOperand(2);
      CopyOperandRecord(inst, 1, other, compiler);
    }
    TakeOperandThrough(inst, 2, a, 1, through, compiler);
    RemoveIfDead(a, compiler);
    return true;
  }
  return false;
}

// Source i is 0 - y.
IRInst* NegationSource(const IRInst* inst, uint32_t i) {
  IRInst* s = SourceOfOpcode(inst, i, IrOp::IrSubInt);
  return s && SourceIsConstant(s, 1, 0) && ReadsOnlyWrittenChannels(inst, i, s) ? s : nullptr;
}

bool SubOfZeroMinusNegation(IRInst* inst, Compiler* compiler) {
  IRInst* s = NegationSource(inst, 2);
  if (!s || !SourceIsConstant(inst, 1, 0)) return false;
  TakeOperandOf(inst, 2, s, 2, compiler);
  ConvertToMoveOfSource(inst, 2, compiler);
  RemoveIfDead(s, compiler);
  return true;
}

bool SubOfNegation(IRInst* inst, Compiler* compiler) {
  IRInst* s = NegationSource(inst, 2);
  if (!s) return false;
  TakeOperandOf(inst, 2, s, 2, compiler);
  inst->ChangeOpcode(IrOp::IrAddInt, compiler);
  RemoveIfDead(s, compiler);
  return true;
}

bool ZeroMinusDifference(IRInst* inst, Compiler* compiler) {
  IRInst* s = SourceOfOpcode(inst, 2, IrOp::IrSubInt);
  if (!s || !SourceIsConstant(inst, 1, 0) || !ReadsOnlyWrittenChannels(inst, 2, s)) return false;
  const uint32_t through = inst->GetOperandSwizzle(2);
  TakeOperandThrough(inst, 1, s, 2, through, compiler);
  TakeOperandThrough(inst, 2, s, 1, through, compiler);
  RemoveIfDead(s, compiler);
  return true;
}

bool AllWrittenChannels(const IRInst* inst, bool (*test)(const IRInst*, uint32_t, void*), void* context) {
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    if (!test(inst, c, context)) return false;
    any = true;
  }
  return any;
}

// x & m with m a low-bit mask: the sign bits that ashr(shl(y, s), s) spreads
// are masked off again, and a full mask of a shift is the shift itself.
bool AndOfShiftedMask(IRInst* inst, Compiler* compiler) {
  IRInst* x = inst->GetSourceInst(1);
  if (!x || !ReadsOnlyWrittenChannels(inst, 1, x)) return false;
  auto lowMask = [](const IRInst* i, uint32_t c, void*) {
    uint32_t m = 0;
    return SourceConstAt(i, 2, c, &m) && (m & (m + 1)) == 0;
  };
  if (!AllWrittenChannels(inst, lowMask, nullptr)) return false;
  IRInst* inner = x->Opcode() == IrOp::IrAshrInt ? SourceOfOpcode(x, 1, IrOp::IrLshlInt) : nullptr;
  if (inner && !InstCapBit2(compiler, x)) {
    auto shiftsAgree = [](const IRInst* i, uint32_t c, void* context) {
      const IRInst* ashr = i->GetSourceInst(1);
      const IRInst* shl = static_cast<const IRInst*>(context);
      const uint32_t sel = i->GetOperandSwizzleByte(1, c);
      const uint32_t sel2 = sel <= 3 ? ashr->GetOperandSwizzleByte(1, sel) : 4;
      uint32_t m = 0, s = 0, t = 0;
      if (!SourceConstAt(i, 2, c, &m) || !ConstAtSelector(ashr, 2, sel, &s) || sel2 > 3 ||
          shl->GetWriteMaskByte(sel2) != kMaskWrite || !ConstAtSelector(shl, 2, sel2, &t) || (s & 31) != (t & 31))
        return false;
      s &= 31;
      return s == 0 || (m >> (32 - s)) == 0;
    };
    if (AllWrittenChannels(inst, shiftsAgree, inner)) {
      TakeOperandOf(inst, 1, x, 1, compiler);
      TakeOperandOf(inst, 1, inner, 1, compiler);
      RemoveIfDead(x, compiler);
      return true;
    }
  }
  if (x->Opcode() == IrOp::IrLshlInt && !InstCapBit2(compiler, x) && SourceIsConstant(inst, 2, 0xffffffffu)) {
    auto constShift = [](const IRInst* i, uint32_t c, void*) {
      uint32_t s = 0;
      return ConstAtSelector(i->GetSourceInst(1), 2, i->GetOperandSwizzleByte(1, c), &s);
    };
    if (!AllWrittenChannels(inst, constShift, nullptr)) return false;
    const uint32_t through = inst->GetOperandSwizzle(1);
    TakeOperandThrough(inst, 2, x, 2, through, compiler);
    TakeOperandThrough(inst, 1, x, 1, through, compiler);
    inst->ChangeOpcode(IrOp::IrLshlInt, compiler);
    RemoveIfDead(x, compiler);
    return true;
  }
  return false;
}

// A signed extract masked to its width is the unsigned extract, when the
// field lies within the value: a field running past bit 31 is shorter than
// its width, and the mask would keep the sign copies above it.
bool AndOfSignedExtract(IRInst* inst, Compiler* compiler) {
  IRInst* e = SourceOfOpcode(inst, 1, IrOp::IrBitExtractInt);
  if (!e || !ReadsOnlyWrittenChannels(inst, 1, e)) return false;
  auto widthMask = [](const IRInst* i, uint32_t c, void*) {
    const IRInst* ext = i->GetSourceInst(1);
    const uint32_t sel = i->GetOperandSwizzleByte(1, c);
    uint32_t m = 0, o = 0, w = 0;
    return SourceConstAt(i, 2, c, &m) && ConstAtSelector(ext, 2, sel, &o) && ConstAtSelector(ext, 3, sel, &w) &&
           m + 1 == (1u << (w & 31)) && (o & 31) + (w & 31) <= 32;
  };
  if (!AllWrittenChannels(inst, widthMask, nullptr)) return false;
  const uint32_t through = inst->GetOperandSwizzle(1);
  inst->ChangeOpcode(IrOp::IrBitExtractUint, compiler);
  TakeOperandThrough(inst, 2, e, 2, through, compiler);
  TakeOperandThrough(inst, 3, e, 3, through, compiler);
  TakeOperandThrough(inst, 1, e, 1, through, compiler);
  RemoveIfDead(e, compiler);
  return true;
}

// shl(x & c, s) is shl(x, s) when c keeps every bit that survives the shift.
bool ShlOfMaskedShift(IRInst* inst, Compiler* compiler) {
  IRInst* a = SourceOfOpcode(inst, 1, IrOp::IrAndInt);
  if (!a || InstCapBit2(compiler, inst) || !ReadsOnlyWrittenChannels(inst, 1, a)) return false;
  auto keepsSurvivors = [](const IRInst* i, uint32_t c, void*) {
    uint32_t s = 0, m = 0;
    if (!SourceConstAt(i, 2, c, &s) || !ConstAtSelector(i->GetSourceInst(1), 2, i->GetOperandSwizzleByte(1, c), &m))
      return false;
    s &= 31;
    return (static_cast<int32_t>(m << s) >> s) == -1;
  };
  if (!AllWrittenChannels(inst, keepsSurvivors, nullptr)) return false;
  TakeOperandOf(inst, 1, a, 1, compiler);
  RemoveIfDead(a, compiler);
  return true;
}

// Both factors fit 24 signed bits: the 24-bit multiply gives the same low
// word. The one-channel form reads source 1 at w and source 2 at x; the
// per-channel form reads both at its written channel, so it must write one.
bool MulLowToMulInt24(IRInst* inst, Compiler* compiler) {
  if (!compiler->chip->HasMulInt24()) return false;
  const int32_t first = WriteMaskFirstChannel(inst->GetWriteMask());
  if (first < 0) return false;
  const auto c = static_cast<uint32_t>(first);
  const bool scalar = InstCapBit2(compiler, inst);
  if (!scalar && WriteMaskSingleChannel(inst->GetWriteMask()) < 0) return false;
  const uint32_t s1 = inst->GetOperandSwizzleByte(1, scalar ? 3 : c);
  const uint32_t s2 = inst->GetOperandSwizzleByte(2, scalar ? 0 : c);
  const IRInst* a = inst->GetSourceInst(1);
  const IRInst* b = inst->GetSourceInst(2);
  if (s1 > 3 || s2 > 3 || !a || !b || !ValueFitsSigned(a, s1, compiler, 24) || !ValueFitsSigned(b, s2, compiler, 24))
    return false;
  inst->ChangeOpcode(IrOp::IrMulInt24, compiler);
  // The selectors go where the 24-bit multiply reads them.
  const bool scalar24 = InstCapBit2(compiler, inst);
  inst->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, scalar24 ? 3 : c, s1));
  inst->SetOperandSwizzle(2, WithChannelByte(kSwizzleNone, scalar24 ? 0 : c, s2));
  return true;
}

}  // namespace

uint32_t RewriteNoRule(IRInst*, int32_t, IRInst*, Compiler*) { return 0; }

uint32_t RewriteChainOnly(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  const bool reached = operand <= inst->NumSources() && (!user || user->Opcode() != inst->Opcode());
  return reached && ReassociateChain(user, operand, inst, compiler) ? 1 : 0;
}

uint32_t RewriteAddInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (AddOfNegation(inst, compiler) || AddOfMaskedCompare(inst, compiler)) return 3;
  return RewriteChainOnly(user, operand, inst, compiler);
}

uint32_t RewriteSubInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (SubOfZeroMinusNegation(inst, compiler) || SubOfNegation(inst, compiler) || ZeroMinusDifference(inst, compiler))
    return 3;
  // A subtraction below an add is part of that add's mixed chain.
  if (user && user->Opcode() == IrOp::IrAddInt) return 0;
  return RewriteChainOnly(user, operand, inst, compiler);
}

uint32_t RewriteAndInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::CompareResultRewrites) && inst->info->RewriteExtra(inst, compiler)) return 1;
  if (compiler->IsOption(Option::BitfieldRewrites) &&
      (AndOfShiftedMask(inst, compiler) || RewriteAndOfConstants(inst, compiler) || AndOfSignedExtract(inst, compiler)))
    return 2;
  return RewriteChainOnly(user, operand, inst, compiler);
}

uint32_t RewriteMulLowInt(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::BitfieldRewrites) && MulLowToMulInt24(inst, compiler)) return 1;
  return RewriteChainOnly(user, operand, inst, compiler);
}

uint32_t RewriteLshlInt(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return compiler->IsOption(Option::BitfieldRewrites) &&
                 (RewriteShiftLeftPair(inst, compiler) || RewriteShlOfMaskedRightShift(inst, compiler) ||
                  ShlOfMaskedShift(inst, compiler))
             ? 1
             : 0;
}

}  // namespace orv::sc
