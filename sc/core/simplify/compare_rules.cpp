// Compare, select and kill rules: selects with a constant condition, selects
// rewritten to the greater-or-equal form, integer selects of compares, kills
// of sums and compares, and and-with-1.0 of all-ones compares.
#include <array>
#include <bit>
#include <cmath>
#include <utility>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kFloatOne = 0x3f800000, kHalf = 0x3f000000;

bool IsNaNBits(uint32_t v) { return std::isnan(std::bit_cast<float>(v)); }

// The absolute value is taken before the sign flip, so with both set -2.0 gives 2.0 and then -2.0.
// Working on bits also keeps the sign of zero: a negated 0 is 0x80000000.
uint32_t ApplyModifiers(uint32_t v, const IRInst* inst, uint32_t i) {
  if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
  if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
  return v;
}

struct KillOfCompare {
  uint16_t compare;
  uint16_t kill;
};

constexpr std::array<KillOfCompare, 10> kKillByCompare{{
    {IrOp::IrSetE_Dx10, IrOp::IrKillEFloat},
    {IrOp::IrSetGTDx10, IrOp::IrKillGTFloat},
    {IrOp::IrSetGE_Dx10, IrOp::IrKillGEFloat},
    {IrOp::IrSetNE_Dx10, IrOp::IrKillNEFloat},
    {IrOp::IrSetEInt, IrOp::IrKillEInt},
    {IrOp::IrSetGTInt, IrOp::IrKillGTInt},
    {IrOp::IrSetGEInt, IrOp::IrKillGEInt},
    {IrOp::IrSetGTUint, IrOp::IrKillGTUint},
    {IrOp::IrSetGEUint, IrOp::IrKillGEUint},
    {IrOp::IrSetNEInt, IrOp::IrKillNEInt},
}};

// Float set by condition code; integer conditions have none.
constexpr std::array<uint16_t, 4> kFloatSetByCondition{
    {IrOp::IrSetEFloat, IrOp::IrSetNEFloat, IrOp::IrSetGTFloat, IrOp::IrSetGEFloat}};

// c ? a : b with a constant condition on every written channel.
bool SelectOfConstantCondition(IRInst* inst, Compiler* compiler) {
  const IRInst* def = inst->GetSourceInst(1);
  if (!IsConstDef(def)) return false;
  const uint32_t code = CompareConditionCode(inst);
  int choice = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, 1, c, &v) || IsNaNBits(v)) return false;
    const int pick = EvaluateCondition(code, ApplyModifiers(v, inst, 1), 0) ? 2 : 3;
    // One move copies one source, so all written channels must agree: against >= 0, a condition of
    // (1, 1, -1, 1) folds under mask xy but not under xyz.
    if (choice && pick != choice) return false;
    choice = pick;
  }
  if (!choice) return false;
  ConvertToMoveOfSource(inst, static_cast<uint32_t>(choice), compiler);
  return true;
}

bool SameRead(const IRInst* inst, uint32_t i, uint32_t j) {
  return inst->GetSourceInst(i) && inst->GetSourceInst(i) == inst->GetSourceInst(j) &&
         inst->GetOperandSwizzle(i) == inst->GetOperandSwizzle(j);
}

// c >= 0 ? x : -x is |x|. An absolute value on any of the three reads would
// change the answer (|x| >= 0 always picks the second operand), so none may
// carry one.
bool CndGEOfSelfToAbs(IRInst* inst, Compiler* compiler) {
  if (!SameRead(inst, 1, 2) || !SameRead(inst, 1, 3)) return false;
  for (uint32_t i = 1; i <= 3; ++i)
    if (inst->GetOperandAbs(i)) return false;
  if (inst->GetOperandNeg(2) == inst->GetOperandNeg(3)) return false;
  // The result has the sign of the arm picked for a positive x: x >= 0 ? -x : x has operand 2
  // negated and gives -|x|, while with -x tested a positive x takes operand 3. It is read here
  // because the conversion below rewrites the operands.
  const bool h = inst->GetOperandNeg(1) ? inst->GetOperandNeg(3) : inst->GetOperandNeg(2);
  ConvertToMoveOfSource(inst, 1, compiler);
  inst->SetOperandAbs(1, true);
  inst->SetOperandNeg(1, h);
  return true;
}

// Applies the instruction's result modifiers in order: the power-of-two shift, then the clamp. A
// constant 0.75 with shift 1 gives 1.5, or 1.0 when clamped.
float ScaledClamped(uint32_t bits, const IRInst* r) {
  float v = std::ldexp(std::bit_cast<float>(bits), r->outputShift);
  if (r->clamp) v = std::fmin(std::fmax(v, 0.0f), 1.0f);
  return v;
}

// cnd_ge(cnd_ge(q, k2, k3), a, b): the inner select only decides a sign.
bool CndGEOfConstantSelect(IRInst* inst, Compiler* compiler) {
  IRInst* r = inst->GetSourceInst(1);
  if (!r || r->Opcode() != IrOp::IrCndGEFloat || !ReadsOnlyWrittenChannels(inst, 1, r) || !RewriteBudgetLeft(compiler))
    return false;
  uint32_t k2 = 0, k3 = 0;
  if (!SourceScalarConstant(r, 2, &k2) || !SourceScalarConstant(r, 3, &k3) || IsNaNBits(k2) || IsNaNBits(k3))
    return false;
  CountRule(compiler, RuleCounter::BudgetSelects);
  // The constants are carried through the inner select's shift and clamp and then the outer read's
  // modifiers, so the signs tested are those the outer select would see.
  const uint32_t v2 = ApplyModifiers(std::bit_cast<uint32_t>(ScaledClamped(k2, r)), inst, 1);
  const uint32_t v3 = ApplyModifiers(std::bit_cast<uint32_t>(ScaledClamped(k3, r)), inst, 1);
  const bool p2 = std::bit_cast<float>(v2) >= 0.0f, p3 = std::bit_cast<float>(v3) >= 0.0f;
  if (p2 == p3) {
    ConvertToMoveOfSource(inst, p2 ? 2 : 3, compiler);
    return true;
  }
  TakeOperandOf(inst, 1, r, 1, compiler);
  // With constants -1 and 1 a non-negative q yields -1, which makes the outer select take b;
  // testing q directly therefore needs the arms exchanged.
  if (!p2) SwapOperandRecords(inst, 2, 3);
  RemoveIfDead(r, compiler);
  return true;
}

// Source i's defining instruction writes a register kind with flag 0x11
// (kind 0 when the source is not linked).
bool SourceDefHasKindFlag11(const IRInst* inst, uint32_t i) {
  const IRInst* def = i > 0 ? inst->GetSourceInst(i) : nullptr;
  return RegKindFlagMask11(def ? ResultKind(def) : 0) != 0;
}

// cnd_ge(0.5 - x, a, b) is the select against one half with a and b exchanged.
bool CndGEOfHalfOffset(IRInst* inst, Compiler* compiler) {
  const CFG* cfg = RuleCfg(compiler);
  IRInst* q = inst->GetSourceInst(1);
  if (!cfg || !cfg->LinkedMode() || !RewriteBudgetLeft(compiler) || !q || q->Opcode() != IrOp::IrAddFloat ||
      HasPredicateOperand(q) || HasSideLinks(q) || !SourceDefHasKindFlag11(q, 1) || q->GetOperandAbs(1) ||
      inst->GetOperandAbs(1))
    return false;
  const bool n = inst->GetOperandNeg(1);
  // The two negates are checked relative to the outer one, so -(x - 0.5) matches as well as 0.5 -
  // x. Either is below zero just when x > 0.5, the case in which IrCnd05 takes its operand 2,
  // hence the swap below.
  if (q->GetOperandNeg(2) != n || q->GetOperandNeg(1) == n || !SourceIsConstant(q, 2, kHalf)) return false;
  CountRule(compiler, RuleCounter::BudgetSelects);
  inst->ChangeOpcode(IrOp::IrCnd05, compiler);
  TakeOperandOf(inst, 1, q, 1, compiler);
  inst->SetOperandNeg(1, false);
  SwapOperandRecords(inst, 2, 3);
  RemoveIfDead(q, compiler);
  return true;
}

bool IsZeroCompareOperand(const IRInst* c, uint32_t i) { return SourceIsConstant(c, i, 0); }

// An integer compare yields 0 or all ones, so c == 0 ? 0 : all ones reproduces c bit for bit and a
// move of c suffices.
bool CndIntOfBoolean(IRInst* inst, Compiler* compiler) {
  const IRInst* c = inst->GetSourceInst(1);
  if (!c || !IsIntCompare(c) || !SourceIsConstant(inst, 2, 0) || !SourceIsConstant(inst, 3, 0xffffffffu))
    return false;
  ConvertToMoveOfSource(inst, 1, compiler);
  return true;
}

bool CndIntOfCompareWithZero(IRInst* inst, Compiler* compiler) {
  IRInst* c = inst->GetSourceInst(1);
  if (!c || !ReadsOnlyWrittenChannels(inst, 1, c)) return false;
  const uint32_t opcode = c->Opcode();
  // x is the compare operand that is not the zero, or 0 for no match. Equality accepts the zero on
  // either side; the ordered compares only on the right, since 0 > y would need a less-than
  // select.
  uint32_t x = 0;
  if (opcode == IrOp::IrSetEInt || opcode == IrOp::IrSetNEInt)
    x = IsZeroCompareOperand(c, 2) ? 1 : IsZeroCompareOperand(c, 1) ? 2 : 0;
  else if (opcode == IrOp::IrSetGTInt || opcode == IrOp::IrSetGEInt)
    x = IsZeroCompareOperand(c, 2) ? 1 : 0;
  if (!x) return false;
  if (opcode == IrOp::IrSetGTInt) inst->ChangeOpcode(IrOp::IrCndGTInt, compiler);
  if (opcode == IrOp::IrSetGEInt) inst->ChangeOpcode(IrOp::IrCndGEInt, compiler);
  // The select takes operand 2 when the compare is false. (y > 0) == 0 ? a : b is therefore y > 0
  // ? b : a, with the arms exchanged, while y != 0 needs no exchange because y == 0 ? a : b
  // already says it.
  if (opcode != IrOp::IrSetNEInt) SwapOperandRecords(inst, 2, 3);
  TakeOperandOf(inst, 1, c, x, compiler);
  RemoveIfDead(c, compiler);
  return true;
}

// For an all-ones compare, cmp & m is zero exactly when cmp is false, provided m is not zero: with
// m = 1 the and gives 1 or 0. The select can then test the compare itself and skip the and.
bool CndIntOfMaskedCompare(IRInst* inst, Compiler* compiler) {
  IRInst* a = inst->GetSourceInst(1);
  if (!a || a->Opcode() != IrOp::IrAndInt || !ReadsOnlyWrittenChannels(inst, 1, a)) return false;
  for (uint32_t k = 1; k <= 2; ++k) {
    const IRInst* cmp = a->GetSourceInst(k);
    if (!cmp || !IsIntCompare(cmp)) continue;
    // The mask must be non-zero on every channel the select reads.
    bool ok = true;
    for (uint32_t c = 0; c < 4 && ok; ++c) {
      if (!IsWrittenChannel(inst, c)) continue;
      // Two swizzles are followed: channel c of the select reads channel sel of the and, which in
      // turn reads channel csel of the compare.
      const uint32_t sel = inst->GetOperandSwizzleByte(1, c);
      if (sel > 3) continue;
      uint32_t m = 0;
      const uint32_t csel = a->GetOperandSwizzleByte(k, sel);
      // 3 - k is the other operand of the and. A compare channel that is not written holds no
      // boolean, so it fails the test just as a zero mask does.
      ok = SourceConstAt(a, 3 - k, sel, &m) && m != 0 && csel <= 3 && cmp->GetWriteMaskByte(csel) == kMaskWrite;
    }
    if (!ok) continue;
    TakeOperandOf(inst, 1, a, k, compiler);
    RemoveIfDead(a, compiler);
    return true;
  }
  return false;
}

// kill(x + y > 0) becomes kill(x > -y). Not for the integer equality kill:
// it compares the sum's bits with 0, and for x = y = +0.0 the sum is +0.0
// while x and -y = -0.0 differ bit for bit.
bool KillOfSum(IRInst* inst, Compiler* compiler) {
  if (inst->Opcode() == IrOp::IrKillEInt) return false;
  for (uint32_t a = 1; a <= 2; ++a) {
    IRInst* s = inst->GetSourceInst(a);
    // A clamped sum is no longer the sum: sat(x + y) >= 0 holds for every x + y.
    if (!s || s->Opcode() != IrOp::IrAddFloat || s->clamp || inst->GetOperandAbs(a) ||
        !SourceIsConstant(inst, 3 - a, 0) || !ReadsOnlyWrittenChannels(inst, a, s))
      continue;
    const bool negated = inst->GetOperandNeg(a);
    // Traced: x + y > 0 becomes x > -y and flips operand 2; -(x + y) > 0 becomes -x > y and flips
    // operand 1. With the sum on the right, 0 > x + y becomes -x > y, so the two cases trade
    // places.
    const uint32_t flip = ((a == 1 && !negated) || (a == 2 && negated)) ? 2 : 1;
    const uint32_t through = inst->GetOperandSwizzle(a);
    TakeOperandThrough(inst, 1, s, 1, through, compiler);
    TakeOperandThrough(inst, 2, s, 2, through, compiler);
    // The negate is toggled, not set: a sum that already held -y becomes a compare with plain y.
    inst->SetOperandNeg(flip, !inst->GetOperandNeg(flip));
    RemoveIfDead(s, compiler);
    return true;
  }
  return false;
}

struct SetForm {
  IrOp opcode;
  bool subtractFirst;  // t = y - x instead of x - y
  bool absolute;       // select on -|t|
  bool trueFirst;      // 1.0 when t >= 0
};

// Only the sets whose truth is 1.0: IrSetE, IrSetGT, IrSetGE and IrSetNE
// answer all ones (and IrSetE tells +0.0 from -0.0), which a select between
// 1.0 and 0.0 does not give.
constexpr std::array<SetForm, 4> kSetForms{{
    {IrOp::IrSetEFloat, false, true, true},
    {IrOp::IrSetNEFloat, false, true, false},
    {IrOp::IrSetGEFloat, false, false, true},
    {IrOp::IrSetGTFloat, true, false, false},
}};

// set(x, y) becomes a select on the difference: x == y is -|x - y| >= 0 ? 1 : 0
// and x > y is y - x >= 0 ? 0 : 1.
bool SetToCndGE(IRInst* inst, Compiler* compiler) {
  const SetForm* form = nullptr;
  for (const SetForm& row : kSetForms)
    if (row.opcode == inst->Opcode()) form = &row;
  if (!form) return false;
  const uint32_t mask = inst->GetWriteMask();
  IRInst* t = NewIRInst(IrOp::IrAddFloat, compiler);
  t->ops[0].number = t->id;
  t->ops[0].kind = 0;
  t->SetOperandSwizzle(0, mask);
  if (inst->TestFlag(kFlagNoRewrite)) t->SetFlag(kFlagNoRewrite);
  // Both operands move to the difference before operand 1 of the set is overwritten. The
  // subtraction is an add with one negate toggled, so an operand that was already negated is added
  // instead.
  CopyOperandRecord(t, 1, *inst->GetOperand(1), compiler);
  CopyOperandRecord(t, 2, *inst->GetOperand(2), compiler);
  const uint32_t subtracted = form->subtractFirst ? 1 : 2;
  t->SetOperandNeg(subtracted, !t->GetOperandNeg(subtracted));
  if (inst->block) inst->block->InsertBefore(inst, t);
  inst->ChangeOpcode(IrOp::IrCndGEFloat, compiler);
  const IROperand diff{nullptr, t, t->ops[0].number, 0, IdentitySwizzleForMask(mask),
                       form->absolute ? (kModNegate | kModAbs) : 0u};
  CopyOperandRecord(inst, 1, diff, compiler);
  inst->SetSource(2, nullptr, true, compiler);
  const float a = form->trueFirst ? 1.0f : 0.0f, b = form->trueFirst ? 0.0f : 1.0f;
  // For IrSetNEFloat, equal operands make t 0, so -|t| >= 0 holds and operand 2, here 0.0, is
  // taken; a non-zero t takes 1.0.
  SetSourceLiteralFloat(inst, RuleCfg(compiler), 2, a, a, a, a);
  SetSourceLiteralFloat(inst, RuleCfg(compiler), 3, b, b, b, b);
  for (uint32_t i = 2; i <= 3; ++i)
    inst->SetOperandSwizzle(i, SwizzleKeepFlagged(inst->GetOperandSwizzle(i), WrittenChannelFlags(mask)));
  return true;
}

// Condition with the operands exchanged.
constexpr std::array<uint8_t, 8> kReversedCondition{{0, 1, 4, 5, 2, 3, 6, 7}};

// The greater-or-equal form of a float select, in place.
void ToCndGE(IRInst* q, Compiler* compiler) {
  if (q->Opcode() == IrOp::IrCndEFloat) {
    q->ChangeOpcode(IrOp::IrCndGEFloat, compiler);
    q->SetOperandNeg(1, true);
    q->SetOperandAbs(1, true);
  } else if (q->Opcode() == IrOp::IrCndGTFloat) {
    // c > 0 ? a : b is -c >= 0 ? b : a, hence both the toggled negate and the exchanged arms.
    q->ChangeOpcode(IrOp::IrCndGEFloat, compiler);
    q->SetOperandNeg(1, !q->GetOperandNeg(1));
    SwapOperandRecords(q, 2, 3);
  }
}

// cmp(c >= 0 ? g : f, K): the compare decides between two constants, so it
// is a constant or a compare of c against 0.
bool Cmp2OfSelectConstants(IRInst* inst, Compiler* compiler) {
  uint32_t k = 0;
  if (!SourceScalarConstant(inst, 2, &k) || IsNaNBits(k)) {
    // A constant on the left is moved to the right with its condition reversed: K > c turns code 2
    // into 4, c < K. Equality and inequality, 0 and 1, stay.
    if (!SourceScalarConstant(inst, 1, &k) || IsNaNBits(k) || ConditionWord(inst) > 7) return false;
    ConditionWord(inst) = kReversedCondition[ConditionWord(inst)];
    SwapOperandRecords(inst, 1, 2);
  }
  IRInst* q = inst->GetSourceInst(1);
  if (!q) return false;
  ToCndGE(q, compiler);
  uint32_t g = 0, f = 0;
  const uint32_t code = ConditionWord(inst);
  if (q->Opcode() != IrOp::IrCndGEFloat || (HasPredicateOperand(q) && !ReadsOnlyWrittenChannels(inst, 1, q)) ||
      !SourceScalarConstant(q, 2, &g) || !SourceScalarConstant(q, 3, &f) || IsNaNBits(g) || IsNaNBits(f) || code > 5)
    return false;
  CountRule(compiler, RuleCounter::BudgetCompares);
  // The select's own output shift and clamp scale the value compared.
  auto modified = [&](uint32_t v) {
    v = ApplyModifiers(std::bit_cast<uint32_t>(ScaledClamped(v, q)), inst, 1);
    return (v & 0x7fffffffu) == 0 ? 0u : v;  // a negated zero stays +0
  };
  g = modified(g);
  f = modified(f);
  const uint32_t reference = ApplyModifiers(k, inst, 2);
  const bool gHolds = EvaluateCondition(code, g, reference), fHolds = EvaluateCondition(code, f, reference);
  // The modifiers are already worked into g and f and must not act again on the operand that
  // replaces them.
  inst->GetOperand(1)->modifiers = 0;
  if (gHolds == fHolds) {
    inst->SetSource(1, nullptr, true, compiler);
    const float v = std::bit_cast<float>(g);
    SetSourceLiteralFloat(inst, RuleCfg(compiler), 1, v, v, v, v);
  } else {
    TakeOperandOf(inst, 1, q, 1, compiler);
    // For (c >= 0 ? 1 : 0) > 0.5 only g holds, leaving c >= 0, code 3; if only f holds the result
    // is c < 0, code 4. K gives way to 0, and a K that is already zero stays.
    ConditionWord(inst) = gHolds ? 3 : 4;
    if ((reference & 0x7fffffffu) != 0) {
      inst->SetSource(2, nullptr, true, compiler);
      SetSourceLiteralFloat(inst, RuleCfg(compiler), 2, 0.0f, 0.0f, 0.0f, 0.0f);
    }
  }
  RemoveIfDead(q, compiler);
  return true;
}

constexpr uint32_t kFlagPredicateSetter = 25;

constexpr uint32_t kFlagMadeSetter = 28;

// Which operands' negates make an instruction's result negative.
struct Negation {
  IrOp opcode;
  uint8_t first, second;  // operand indices, 0 for none
};

// A sum changes sign only if both terms do, a product if one factor does: -(a * b + c) is (-a) * b
// + (-c), which is why the multiply-add row lists operands 1 and 3.
constexpr std::array<Negation, 7> kNegations{{
    {IrOp::IrAddFloat, 1, 2},
    {IrOp::IrMulFloat, 1, 0},
    {IrOp::IrMulAddFloat, 1, 3},
    {IrOp::IrDot3, 1, 0},
    {IrOp::IrDot4, 1, 0},
    {IrOp::IrDot2Add, 1, 3},
    {IrOp::IrMovFloat, 1, 0},
}};

// The result count falls to 0 only when the setter has a single use; with other readers the value
// itself is still needed.
void MakePredicateSetter(IRInst* setter, const IRInst* user, uint32_t code, const CFG* cfg) {
  ConditionWord(setter) = code;
  setter->SetFlag(kFlagPredicateSetter);
  if (setter->HasSingleUse(cfg) && user) setter->resultCount = 0;
}

// Both operands constant: when operand 1 reads a channel other than x or w,
// or the two read different channels against a non-zero constant, both move
// into literals read through w, so that the compare reads one channel it can
// be made in.
void ConstantsReadThroughW(IRInst* inst, uint32_t k1, uint32_t k2, Compiler* compiler) {
  const int32_t m1 = ReplicatedSelector(inst->GetOperandSwizzle(1));
  const int32_t m2 = ReplicatedSelector(inst->GetOperandSwizzle(2));
  const bool zero2 = (k2 & 0x7fffffffu) == 0;
  CFG* cfg = RuleCfg(compiler);
  if (!cfg || ((m1 == 0 || m1 == 3) && (m1 == m2 || zero2))) return;
  // One byte per channel, the top one for w: 3 selects w, and 4 leaves a position unread.
  constexpr uint32_t kUsedW = 0x03040404u;
  const float v1 = std::bit_cast<float>(k1), v2 = std::bit_cast<float>(k2);
  IRInst* l1 = FindOrCreateLiteralConst(cfg, LiteralFloat4(v1, v1, v1, v1), kUsedW);
  IRInst* l2 = FindOrCreateLiteralConst(cfg, LiteralFloat4(v2, v2, v2, v2), kUsedW);
  if (!l1 || !l2) return;
  for (uint32_t i = 1; i <= 2; ++i) {
    IRInst* literal = i == 1 ? l1 : l2;
    IROperand* op = inst->GetOperand(i);
    // Every position that was read now reads w; unread positions stay unread, and the operand
    // keeps its modifiers.
    const uint32_t swizzle = SwizzleKeepFlagged(0x03030303u, SwizzleUsedPositions(op->swizzle));
    CopyOperandRecord(inst, i,
                      IROperand{literal->ops[0].reg, literal, literal->ops[0].number, literal->ops[0].kind,
                                swizzle, op->modifiers},
                      compiler);
    if (literal->GetWriteMask() != 0) {
      literal->SetWriteMaskByte(3, kMaskWrite);
      literal->MarkLiteralChannel(3);
    }
  }
}

// cmp(v, 0): the compare of a value against zero is made by the value's own
// instruction at the end of the predecessor block, or by a move placed there.
bool Cmp2AgainstZero(IRInst* inst, Compiler* compiler) {
  uint32_t code = ConditionWord(inst);
  uint32_t k1 = 0, k2 = 0;
  const bool const1 = SourceScalarConstant(inst, 1, &k1), const2 = SourceScalarConstant(inst, 2, &k2);
  if (code > 7) return false;
  const bool zero1 = (k1 & 0x7fffffffu) == 0, zero2 = (k2 & 0x7fffffffu) == 0;
  // The constant belongs on the right, the zero one if both are constant. k1 and k2 are exchanged
  // too, so they keep matching their operands.
  if (const1 && (!const2 || (zero1 && !zero2))) {
    code = kReversedCondition[code];
    SwapOperandRecords(inst, 1, 2);
    ConditionWord(inst) = code;
    std::swap(k1, k2);
  }
  if (const1 && const2) ConstantsReadThroughW(inst, k1, k2, compiler);
  if (!SourceIsConstant(inst, 2, 0) && !SourceIsConstant(inst, 2, 0x80000000u)) return false;
  Block* pred = inst->block ? inst->block->Predecessor(0) : nullptr;
  IRInst* v = inst->GetSourceInst(1);
  const int32_t m = ReplicatedSelector(inst->GetOperandSwizzle(1));
  if (!pred || !v || m < 0) return false;
  // Greater-than and less-or-equal are restated for the negated value: v > 0 is -v < 0, code 4,
  // and v <= 0 is -v >= 0, code 3.
  const bool needNeg = code == 5 || code == 2;
  const uint32_t t = code == 5 ? 3 : code == 2 ? 4 : code;
  const CFG* cfg = RuleCfg(compiler);
  // v can make the compare itself only from the predecessor block, as an ALU instruction, and
  // through x or w. An absolute value on the read stands in the way, since v yields the plain
  // value.
  if ((m == 0 || m == 3) && !inst->GetOperandAbs(1) && v->block == pred && v->info->Has(OpProp::IsAlu)) {
    // The negate on the read already matches the one needed: -v > 0 is v < 0, so v is compared
    // plain under code 4.
    if (inst->GetOperandNeg(1) == needNeg) {
      ConditionWord(inst) = t;
      inst->SetOperandNeg(1, false);
      MakePredicateSetter(v, inst, t, cfg);
      return true;
    }
    const Negation* row = nullptr;
    for (const Negation& n : kNegations)
      if (n.opcode == v->Opcode()) row = &n;
    // Otherwise the sign changes inside v. That needs a single use, as other readers would see the
    // negated value, and no clamp, as clamping -x to 0..1 is not the negative of clamping x.
    if (row && v->HasSingleUse(cfg) && !v->clamp) {
      for (uint32_t i : {static_cast<uint32_t>(row->first), static_cast<uint32_t>(row->second)})
        if (i) v->SetOperandNeg(i, !v->GetOperandNeg(i));
      ConditionWord(inst) = t;
      inst->SetOperandNeg(1, false);
      MakePredicateSetter(v, inst, t, cfg);
      return true;
    }
  }
  // A move of the compared value, negated where the condition turned.
  const uint32_t at = m == 0 ? 0 : 3;
  IRInst* mv = NewIRInst(IrOp::IrMovFloat, compiler);
  mv->ops[0].number = mv->id;
  mv->ops[0].kind = 0;
  mv->SetOperandSwizzle(0, WithChannelByte(kWriteNone, at, kMaskWrite));
  mv->SetFlag(kFlagMadeSetter);
  if (inst->TestFlag(kFlagNoRewrite)) mv->SetFlag(kFlagNoRewrite);
  IROperand a = *inst->GetOperand(1);
  a.swizzle = WithChannelByte(kSwizzleNone, at, static_cast<uint32_t>(m));
  // Toggled, so a negate already on the read cancels the one needed; an absolute value travels
  // along in the copied modifiers, and the compare then reads the move without modifiers.
  if (needNeg) a.modifiers ^= kModNegate;
  CopyOperandRecord(mv, 1, a, compiler);
  pred->Append(mv);
  CopyOperandRecord(inst, 1, IROperand{nullptr, mv, mv->ops[0].number, 0, PackChannels(at, at, at, at), 0},
                    compiler);
  ConditionWord(inst) = t;
  MakePredicateSetter(mv, inst, t, cfg);
  return true;
}

// cmp(x, y) with y not the constant 0 becomes cmp(x - y, 0), the difference
// computed at the end of the predecessor block.
bool Cmp2ToDifference(IRInst* inst, Compiler* compiler) {
  uint32_t code = ConditionWord(inst);
  uint32_t k = 0;
  const bool constant = SourceScalarConstant(inst, 2, &k);
  Block* pred = inst->block ? inst->block->Predecessor(0) : nullptr;
  const int32_t c1 = ReplicatedSelector(inst->GetOperandSwizzle(1));
  // A constant reads the same value wherever it is read.
  const int32_t own2 = constant ? FirstUsedSelector(inst->GetOperandSwizzle(2))
                                : ReplicatedSelector(inst->GetOperandSwizzle(2));
  // A constant zero y is left to Cmp2AgainstZero, as subtracting it would gain nothing. Operands
  // read in more than one channel are refused, because the difference is a single channel.
  if (code > 7 || (constant && (ApplyModifiers(k, inst, 2) & 0x7fffffffu) == 0) || !pred || c1 < 0 || own2 < 0)
    return false;
  const int32_t c2 = constant ? c1 : own2;
  const bool reversed = code == 5 || code == 2;  // LE and GT compare y - x instead
  // x > y is y - x < 0, code 4, and x <= y is y - x >= 0, code 3.
  if (code == 5) code = 3;
  if (code == 2) code = 4;
  IRInst* d = NewIRInst(IrOp::IrAddFloat, compiler);
  d->ops[0].number = d->id;
  d->ops[0].kind = 0;
  const bool same = c1 == c2 && (c1 == 0 || c1 == 3);
  const auto at = static_cast<uint32_t>(same ? c1 : 3);
  d->SetOperandSwizzle(0, WithChannelByte(kWriteNone, at, kMaskWrite));
  IROperand a = *inst->GetOperand(1), b = *inst->GetOperand(2);
  a.swizzle = WithChannelByte(kSwizzleNone, at, static_cast<uint32_t>(c1));
  b.swizzle = WithChannelByte(kSwizzleNone, at, static_cast<uint32_t>(own2));
  CopyOperandRecord(d, 1, a, compiler);
  CopyOperandRecord(d, 2, b, compiler);
  const uint32_t flipped = reversed ? 1 : 2;
  d->SetOperandNeg(flipped, !d->GetOperandNeg(flipped));
  ConditionWord(d) = code;
  d->SetFlag(kFlagPredicateSetter);
  if (inst->TestFlag(kFlagNoRewrite)) d->SetFlag(kFlagNoRewrite);
  d->resultCount = 0;
  pred->Append(d);
  const IROperand diff{nullptr, d, d->ops[0].number, 0, same ? inst->GetOperandSwizzle(1) : 0x03030303u, 0};
  CopyOperandRecord(inst, 1, diff, compiler);
  inst->SetSource(2, nullptr, true, compiler);
  inst->GetOperand(2)->modifiers = 0;
  SetSourceLiteralFloat(inst, RuleCfg(compiler), 2, 0.0f, 0.0f, 0.0f, 0.0f);
  ConditionWord(inst) = code;
  return true;
}

}  // namespace

// The condition taken from one select may itself be a select of constants, so the fold repeats, up
// to 64 times. Then a compare with zero is tried first, and the difference, which makes a compare
// with zero itself, is kept for what that refuses.
uint32_t RewriteCmp2(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::Cmp2OfSelectConstants))
    for (int steps = 0; steps < 64 && Cmp2OfSelectConstants(inst, compiler); ++steps) {
    }
  if (!compiler->IsOption(Option::Cmp2AgainstZero)) return 0;
  return Cmp2AgainstZero(inst, compiler) || Cmp2ToDifference(inst, compiler) ? 2 : 0;
}

uint32_t RewriteSetFloat(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return compiler->IsOption(Option::SetToCndGE) && SetToCndGE(inst, compiler) ? 1 : 0;
}

uint32_t RewriteCndEFloat(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::SelectOfConstantCondition) && SelectOfConstantCondition(inst, compiler)) return 1;
  // The change of form pays only as input to the rules on IrCndGEFloat, so it is made only when
  // one of these two is enabled.
  if (!compiler->IsOption(Option::CndGEOfConstantSelect) && !compiler->IsOption(Option::CndGEOfHalfOffset)) return 0;
  // c == 0 exactly when -|c| >= 0.
  inst->ChangeOpcode(IrOp::IrCndGEFloat, compiler);
  inst->SetOperandNeg(1, true);
  inst->SetOperandAbs(1, true);
  return 1;
}

uint32_t RewriteCndGTFloat(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::SelectOfConstantCondition) && SelectOfConstantCondition(inst, compiler)) return 1;
  if (!compiler->IsOption(Option::CndGEOfConstantSelect) && !compiler->IsOption(Option::CndGEOfHalfOffset)) return 0;
  inst->ChangeOpcode(IrOp::IrCndGEFloat, compiler);
  inst->SetOperandNeg(1, !inst->GetOperandNeg(1));
  SwapOperandRecords(inst, 2, 3);
  return 1;
}

// Folds that end the select come first; the constant-select rule then peels inner selects until
// one step fails or the select has become a move.
uint32_t RewriteCndGEFloat(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (compiler->IsOption(Option::SelectOfConstantCondition) && SelectOfConstantCondition(inst, compiler)) return 1;
  if (compiler->IsOption(Option::CndGEOfSelfToAbs) && CndGEOfSelfToAbs(inst, compiler)) return 1;
  if (compiler->IsOption(Option::CndGEOfHalfOffset) && CndGEOfHalfOffset(inst, compiler)) return 1;
  if (!compiler->IsOption(Option::CndGEOfConstantSelect)) return 0;
  // Bounded: each step drops one select level.
  for (int steps = 0; steps < 64 && inst->Opcode() == IrOp::IrCndGEFloat; ++steps)
    if (!CndGEOfConstantSelect(inst, compiler)) break;
  return inst->Opcode() != IrOp::IrCndGEFloat ? 1 : 0;
}

uint32_t RewriteCndEInt(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (compiler->chip->SupportsScalarBackEnd()) return 0;
  if (CndIntOfBoolean(inst, compiler) || CndIntOfCompareWithZero(inst, compiler)) return 1;
  return CndIntOfMaskedCompare(inst, compiler) ? 2 : 0;
}

uint32_t RewriteKillOfSum(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return compiler->IsOption(Option::KillOfSum) && KillOfSum(inst, compiler) ? 1 : 0;
}

// A compare is non-zero exactly when its condition holds, so kill((x > y) != 0) is kill(x > y).
// The operands are taken through the kill's swizzle, saved before operand 1 is replaced.
bool KillNEOfCompare(IRInst* inst, Compiler* compiler) {
  IRInst* c = inst->GetSourceInst(1);
  if (!c || !SourceIsConstant(inst, 2, 0) || !ReadsOnlyWrittenChannels(inst, 1, c)) return false;
  for (const KillOfCompare& row : kKillByCompare) {
    if (row.compare != c->Opcode()) continue;
    const uint32_t through = inst->GetOperandSwizzle(1);
    inst->ChangeOpcode(row.kill, compiler);
    TakeOperandThrough(inst, 1, c, 1, through, compiler);
    TakeOperandThrough(inst, 2, c, 2, through, compiler);
    RemoveIfDead(c, compiler);
    return true;
  }
  return false;
}

// Equality with all ones hands back a 0-or-all-ones compare unchanged, so a move of the compare
// does. The constant may be on either side, but without a modifier, which would alter its bits.
bool SetEOfAllOnes(IRInst* inst, Compiler* compiler) {
  for (uint32_t i = 1; i <= 2; ++i) {
    const IRInst* c = inst->GetSourceInst(3 - i);
    if (inst->HasOperandModifier(i) || !SourceIsConstant(inst, i, 0xffffffffu) || !c || !IsIntCompare(c)) continue;
    ConvertToMoveOfSource(inst, 3 - i, compiler);
    return true;
  }
  return false;
}

// All ones & 0x3f800000 is 1.0 and 0 & 0x3f800000 is 0.0, the very values a float set writes. The
// compare's condition then moves into the and: code 2 makes it IrSetGTFloat.
bool AndOfCompareWithOne(IRInst* inst, Compiler* compiler) {
  IRInst* c = inst->GetSourceInst(1);
  if (!c || !IsIntCompare(c) || !SourceIsConstant(inst, 2, kFloatOne) || HasSideLinks(inst) ||
      OpcodeCapFlag(compiler, c->Opcode(), 0x4000) || c->HasOperandModifier(1) || c->HasOperandModifier(2) ||
      HasPredicateOperand(c))
    return false;
  // Integer conditions have no float set; such ands stay as they are.
  const uint32_t code = CompareConditionCode(c);
  if (code >= kFloatSetByCondition.size()) return false;
  const uint32_t through = inst->GetOperandSwizzle(1);
  inst->ChangeOpcode(kFloatSetByCondition[code], compiler);
  TakeOperandThrough(inst, 1, c, 1, through, compiler);
  TakeOperandThrough(inst, 2, c, 2, through, compiler);
  RemoveIfDead(c, compiler);
  return true;
}

}  // namespace orv::sc
