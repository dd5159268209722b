// Min/max and float-to-integer rules: clamps to [0, 1] become a saturated
// move, max(x, -x) an absolute value, and conversions to float and back
// cancel when the float holds the integer exactly.
#include <array>
#include <bit>
#include <cmath>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/sc_interface.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kZero = 0, kOne = 0x3f800000;

bool SaturateFromMinMax(IRInst* inst, Compiler* compiler) {
  const bool isMax = inst->Opcode() == IrOp::IrMaxFloat;
  const uint32_t outer = isMax ? kZero : kOne, inner = isMax ? kOne : kZero;
  const uint32_t innerOpcode = isMax ? IrOp::IrMinFloat : IrOp::IrMaxFloat;
  if (!compiler->chip->QueryTrueB() || HasSideLinks(inst) || inst->HasOperandModifier(1) ||
      inst->HasOperandModifier(2) || !SourceIsConstant(inst, 2, outer))
    return false;
  IRInst* p = inst->GetSourceInst(1);
  if (!p || p->Opcode() != innerOpcode || HasSideLinks(p) || p->HasOperandModifier(1) || p->HasOperandModifier(2) ||
      !SourceIsConstant(p, 2, inner) || !p->GetSourceInst(1) || HasPredicateOperand(p) ||
      HasPredicateOperand(p->GetSourceInst(1)))
    return false;
  TakeOperandOf(inst, 1, p, 1, compiler);
  ConvertToMoveOfSource(inst, 1, compiler);
  inst->clamp = 1;
  RemoveIfDead(p, compiler);
  return true;
}

bool AbsFromMaxMin(IRInst* inst, Compiler* compiler) {
  const IRInst* x = inst->GetSourceInst(1);
  if (HasPredicateOperand(inst) || HasSideLinks(inst) || !x || x != inst->GetSourceInst(2) ||
      inst->GetOperandSwizzle(1) != inst->GetOperandSwizzle(2) ||
      inst->GetOperandAbs(1) != inst->GetOperandAbs(2) || inst->GetOperandNeg(1) == inst->GetOperandNeg(2) ||
      !CanForwardAsMove(x, inst, compiler))
    return false;
  const bool isMin = inst->Opcode() == IrOp::IrMinFloat;
  ConvertToMoveOfSource(inst, 1, compiler);
  inst->SetOperandAbs(1, true);
  inst->SetOperandNeg(1, isMin);
  return true;
}

// The value a conversion reads at the channels inst reads: follows previous
// values while the channels read are all kept; null when mixed or too deep.
IRInst* FollowKeptChannels(IRInst* p, uint32_t swizzle) {
  for (int depth = 0; p; ++depth) {
    bool anyWritten = false, anyKept = false;
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t sel = ChannelByte(swizzle, c);
      if (sel > 3) continue;
      (p->GetWriteMaskByte(sel) == kMaskKeep ? anyKept : anyWritten) = true;
    }
    if (!anyKept) return p;
    if (anyWritten || depth == 4) return nullptr;
    p = p->GetPredicateSource();
  }
  return nullptr;
}

bool IsIntToFloat(const IRInst* p) { return p && (p->Opcode() == IrOp::IrInt2F || p->Opcode() == IrOp::IrUInt2F); }

// How the float goes back to an integer: whether it must not be negative
// (a negative float converts to 0, not to itself) and whether it is rounded
// half up, which adds 0.5 in single precision first: exact only below 2^23
// in magnitude.
struct Conversion {
  bool unsignedResult;
  bool halfUp;
};

// Every channel read through `swizzle` of the conversion p fits in n bits as
// its input type says (an unsigned input one bit less when rounded half up),
// and also unsigned for an unsigned result.
bool ConversionFits(const IRInst* p, uint32_t swizzle, uint32_t n, Conversion back, const Compiler* compiler) {
  if (back.halfUp && p->Opcode() == IrOp::IrUInt2F) --n;
  const bool unsignedResult = back.unsignedResult;
  const IRInst* x = p->GetSourceInst(1);
  if (!x) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = ChannelByte(swizzle, c);
    if (sel > 3) continue;
    const uint32_t xc = p->GetOperandSwizzleByte(1, InstCapBit2(compiler, p) ? 3 : sel);
    if (xc > 3) return false;
    const bool fits =
        p->Opcode() == IrOp::IrInt2F ? ValueFitsSigned(x, xc, compiler, n) : ValueFitsUnsigned(x, xc, compiler, n);
    if (!fits || (unsignedResult && !ValueFitsUnsigned(x, xc, compiler, n))) return false;
  }
  return true;
}

// inst's operand i reads the conversion p's input in place of p; p's
// one-channel form reads its source at w.
void TakeConversionInput(IRInst* inst, uint32_t i, const IRInst* p, Compiler* compiler) {
  const uint32_t through = inst->GetOperandSwizzle(i);
  TakeOperandOf(inst, i, p, 1, compiler);
  if (!InstCapBit2(compiler, p)) return;
  uint32_t s = kSwizzleNone;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(through, c) <= 3) s = WithChannelByte(s, c, p->GetOperandSwizzleByte(1, 3));
  inst->SetOperandSwizzle(i, s);
}

uint32_t ReadSwizzle(const IRInst* inst, uint32_t i) {
  uint32_t s = kSwizzleNone;
  for (uint32_t c = 0; c < 4; ++c)
    if (IsWrittenChannel(inst, c)) s = WithChannelByte(s, c, inst->GetOperandSwizzleByte(i, c));
  return s;
}

// The integer values of p's constant operand j at the channels inst reads:
// integral floats below `limit` in magnitude (not negative for an unsigned
// result); unread positions repeat the first value.
bool IntegralConstant(const IRInst* inst, const IRInst* p, uint32_t j, bool unsignedResult, float limit,
                      std::array<int32_t, 4>* out) {
  int32_t first = -1;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t bits = 0;
    if (!SourceConstAt(p, j, inst->GetOperandSwizzleByte(1, c), &bits)) return false;
    const float f = std::bit_cast<float>(bits);
    if (!(std::fabs(f) < limit) || std::trunc(f) != f || (unsignedResult && f < 0.0f)) return false;
    (*out)[c] = static_cast<int32_t>(f);
    if (first < 0) first = static_cast<int32_t>(c);
  }
  if (first < 0) return false;
  for (uint32_t c = 0; c < 4; ++c)
    if (!IsWrittenChannel(inst, c)) (*out)[c] = (*out)[static_cast<uint32_t>(first)];
  return true;
}

bool CancelIntFloatConversion(IRInst* inst, Compiler* compiler) {
  const bool unsignedResult = inst->Opcode() == IrOp::IrF2UInt;
  const Conversion back{unsignedResult, inst->Opcode() == IrOp::IrF2IntRpi};
  if (inst->HasOperandModifier(1)) return false;
  const uint32_t read = ReadSwizzle(inst, 1);
  IRInst* p = FollowKeptChannels(inst->GetSourceInst(1), read);
  if (!p || !HasNoSourceModifiers(p)) return false;
  if (IsIntToFloat(p)) {
    if (!ConversionFits(p, read, 24, back, compiler)) return false;
    IRInst* head = inst->GetSourceInst(1);
    TakeConversionInput(inst, 1, p, compiler);
    ConvertToMoveOfSource(inst, 1, compiler);
    RemoveIfDead(head, compiler);
    return true;
  }
  if (p->Opcode() != IrOp::IrAddFloat) return false;
  // Each addend is a conversion of an integer of at most 23 bits or an
  // integral constant below 2^23 in magnitude: the float sum is then exact
  // and equals the integer sum (1.0 + 2^30 would round to 2^30). Rounded
  // half up, the sum must stay below 2^23: addends of 22 bits.
  const uint32_t bits = back.halfUp ? 22 : 23;
  const float limit = back.halfUp ? 4194304.0f : 8388608.0f;
  IRInst* conv[2] = {};
  std::array<std::array<int32_t, 4>, 2> constants{};
  for (uint32_t j = 1; j <= 2; ++j) {
    const uint32_t through = SwizzleCompose(p->GetOperandSwizzle(j), read);
    if (IsConstDef(p->GetSourceInst(j))) {
      if (!IntegralConstant(inst, p, j, unsignedResult, limit, &constants[j - 1])) return false;
      continue;
    }
    IRInst* q = FollowKeptChannels(p->GetSourceInst(j), through);
    if (!IsIntToFloat(q) || !HasNoSourceModifiers(q) || !ConversionFits(q, through, bits, Conversion{unsignedResult, false}, compiler))
      return false;
    conv[j - 1] = q;
  }
  IRInst* head = inst->GetSourceInst(1);
  IRInst* addends[2] = {p->GetSourceInst(1), p->GetSourceInst(2)};
  const uint32_t through = inst->GetOperandSwizzle(1);
  inst->ChangeOpcode(IrOp::IrAddInt, compiler);
  for (uint32_t j = 1; j <= 2; ++j) {
    TakeOperandThrough(inst, j, p, j, through, compiler);
    if (conv[j - 1]) {
      TakeConversionInput(inst, j, conv[j - 1], compiler);
    } else {
      const auto& v = constants[j - 1];
      SetSourceLiteralInt(inst, RuleCfg(compiler), j, v[0], v[1], v[2], v[3]);
    }
  }
  RemoveIfDead(head, compiler);
  RemoveIfDead(p, compiler);
  RemoveIfDead(addends[0], compiler);
  if (addends[1] != addends[0]) RemoveIfDead(addends[1], compiler);
  return true;
}

bool IsMoveOpcode(const IRInst* inst) { return (inst->info->FlagByte(19) & 0x20) != 0; }

// The logarithm that makes channel c of s (FindLogClampSource); null when
// there is none or it is negated or clamped.
IRInst* LogMakingChannel(IRInst* s, uint32_t c, const Compiler* compiler) {
  if (!s || !FindLogClampSource(&s, c, compiler) || s->GetOperandNeg(1) || s->clamp) return nullptr;
  return s;
}

// exp(k * log(x)) for k in {1, 2, 0.5}: x, x * x or sqrt(x).
bool ExpOfScaledLogToPower(IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  const int32_t rep = ReplicatedSelector(inst->GetOperandSwizzle(1));
  if (WriteMaskSingleChannel(inst->GetWriteMask()) < 0 || inst->HasOperandModifier(1) || !p || p->clamp || rep < 0)
    return false;
  const bool pIsLog = p->Opcode() == IrOp::IrLogClamp || p->Opcode() == IrOp::IrLogIEEE;
  if (!pIsLog)
    for (int32_t j = 1; j <= p->NumSources(); ++j)
      if (p->HasOperandModifier(static_cast<uint32_t>(j))) return false;
  auto c = static_cast<uint32_t>(rep);
  // A scale that keeps the channel read holds the previous value there, not
  // the scaled one (a logarithm's own kept channels are walked below).
  if (!pIsLog && p->GetWriteMaskByte(c) != kMaskWrite) return false;
  float k = 1.0f;
  int32_t shift = 0;
  IRInst* s = p;
  auto through = [&](uint32_t j) {
    s = p->GetSourceInst(j);
    c = p->GetOperandSwizzleByte(j, c);
    return c <= 3;
  };
  if (IsMoveOpcode(p)) {
    shift = p->outputShift;
    if (!through(1)) return false;
  } else if (p->Opcode() == IrOp::IrMulFloat) {
    shift = p->outputShift;
    uint32_t bits = 0;
    uint32_t j = SourceScalarConstant(p, 1, &bits) ? 2 : SourceScalarConstant(p, 2, &bits) ? 1 : 0;
    if (!j || !through(j)) return false;
    k = std::bit_cast<float>(bits);
  } else if (p->Opcode() == IrOp::IrAddFloat && p->GetSourceInst(1) && p->GetSourceInst(1) == p->GetSourceInst(2) &&
             p->GetOperandSwizzle(1) == p->GetOperandSwizzle(2)) {
    shift = p->outputShift;
    k = 2.0f;
    if (!through(1)) return false;
  }
  IRInst* log = LogMakingChannel(s, c, compiler);
  if (!log || !log->GetSourceInst(1)) return false;
  k = std::ldexp(k, shift + log->outputShift);
  const bool half = k == 0.5f && compiler->chip->IsKnownOpcodeKind(IrOp::IrSqrt, compiler);
  if (k != 0.0f && k != 1.0f && k != 2.0f && k != 4.0f && !half) return false;
  const uint32_t sel = log->GetOperandSwizzleByte(1, c);
  if (sel > 3) return false;
  IROperand x = *log->GetOperand(1);
  x.swizzle = PackChannels(sel, sel, sel, sel);
  x.modifiers &= kModAbs;
  if (k == 0.0f) {
    inst->SetSource(1, nullptr, true, compiler);
    inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
    SetSourceLiteralFloat(inst, RuleCfg(compiler), 1, 1.0f, 1.0f, 1.0f, 1.0f);
    RemoveIfDead(p, compiler);
    return true;
  }
  if (k == 4.0f) {
    // t = x * x in a fresh temporary on x's channel, then t * t.
    IRInst* t = NewIRInst(IrOp::IrMulFloat, compiler);
    t->ops[0].number = t->id;
    t->ops[0].kind = 0;
    t->SetOperandSwizzle(0, WithChannelByte(kWriteNone, sel, kMaskWrite));
    // The clamp and output shift stay on the outer multiply only: applied twice
    // they would scale x^4 by the square of the shift.
    CopyOperandRecord(t, 1, x, compiler);
    CopyOperandRecord(t, 2, x, compiler);
    if (inst->block) inst->block->InsertBefore(inst, t);
    x = IROperand{nullptr, t, t->ops[0].number, 0, x.swizzle, 0};
  }
  if (k == 2.0f || k == 4.0f) {
    inst->ChangeOpcode(IrOp::IrMulFloat, compiler);
    CopyOperandRecord(inst, 2, x, compiler);
  } else {
    inst->ChangeOpcode(half ? IrOp::IrSqrt : IrOp::IrMovFloat, compiler);
  }
  CopyOperandRecord(inst, 1, x, compiler);
  RemoveIfDead(p, compiler);
  return true;
}

constexpr uint32_t kFlagExpPairSeen = 22;

// exp(log(x) * K) on one channel with K a constant definition whose value
// is no single known scalar (a known one makes a plain power); answers K's
// definition and x's.
bool MatchExpOfLogTimesConst(const IRInst* e, const Compiler* compiler, const IRInst** k, const IRInst** x) {
  const int32_t written = WriteMaskSingleChannel(e->GetWriteMask());
  if (e->Opcode() != IrOp::IrExp || written < 0 || e->HasOperandModifier(1)) return false;
  const uint32_t sel = e->GetOperandSwizzleByte(1, static_cast<uint32_t>(written));
  const IRInst* p = e->GetSourceInst(1);
  if (sel > 3 || !p || p->Opcode() != IrOp::IrMulFloat || p->GetWriteMaskByte(sel) != kMaskWrite || HasSideLinks(p) ||
      HasPredicateOperand(p) || p->HasOperandModifier(1) || p->HasOperandModifier(2))
    return false;
  for (uint32_t j = 1; j <= 2; ++j) {
    const IRInst* factor = p->GetSourceInst(j);
    uint32_t scalar = 0;
    if (!IsConstDef(factor) || SourceScalarConstant(p, j, &scalar)) continue;
    const uint32_t c = p->GetOperandSwizzleByte(3 - j, sel);
    const IRInst* log = c <= 3 ? LogMakingChannel(p->GetSourceInst(3 - j), c, compiler) : nullptr;
    if (!log || !log->GetSourceInst(1)) continue;
    *k = factor;
    *x = log->GetSourceInst(1);
    return true;
  }
  return false;
}

// Two channels of pow(x, K) written one after the other: exp(log(x) * K)
// partially written over the same form with the same K and x. The result
// register is recorded for the stage; the instruction stays as it is.
void MarkExpPairOfSharedLog(IRInst* inst, Compiler* compiler) {
  const IRInst* s = inst->GetPredicateSource();
  const CFG* cfg = RuleCfg(compiler);
  if (!HasPredicateOperand(inst) || !s || !s->HasSingleUse(cfg) || s->clamp != inst->clamp ||
      s->outputShift != inst->outputShift || inst->TestFlag(kFlagExpPairSeen) || !compiler->handle)
    return;
  const IRInst *k1 = nullptr, *x1 = nullptr, *k2 = nullptr, *x2 = nullptr;
  if (!MatchExpOfLogTimesConst(inst, compiler, &k1, &x1) || !MatchExpOfLogTimesConst(s, compiler, &k2, &x2) ||
      k1 != k2 || x1 != x2)
    return;
  const SCCompileOutput* out = compiler->GetStageOutputRecord();
  for (uint32_t slot = 0; out && slot < 5; ++slot) {
    if (compiler->handle->GetOutputRecord(slot) != out) continue;
    compiler->handle->MarkOutputBit(slot, static_cast<uint32_t>(inst->ops[0].number));
    return;
  }
}

}  // namespace

uint32_t RewriteExp(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (inst->TestFlag(kFlagNoRewrite) || !compiler->IsOption(Option::ExpLogRewrites)) return 0;
  if (ExpOfScaledLogToPower(inst, compiler)) return 1;
  MarkExpPairOfSharedLog(inst, compiler);
  return 0;
}

uint32_t RewriteMinMaxFloat(IRInst* user, int32_t operand, IRInst* inst, Compiler* compiler) {
  if (RewriteChainOnly(user, operand, inst, compiler)) return 1;
  if (compiler->IsOption(Option::SaturateFromMinMax) && SaturateFromMinMax(inst, compiler)) return 1;
  if (compiler->IsOption(Option::AbsFromMaxMin) && user && operand <= user->NumSources() &&
      AbsFromMaxMin(inst, compiler))
    return 1;
  return 0;
}

uint32_t RewriteF2Int(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return CancelIntFloatConversion(inst, compiler) ? 1 : 0;
}

}  // namespace orv::sc
