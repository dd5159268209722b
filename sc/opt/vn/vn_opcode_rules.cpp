/*
 * Rewrites float multiplies, multiply-adds, min/max, dot products and conditional selects into a
 * move, a literal or a cheaper opcode when value numbering knows enough about their sources.
 * RunOpcodeRuleList finds the row of the instruction's opcode in kRules and tries its steps in
 * order; each rule either returns false or changes v.inst in place and returns true. The step's
 * Then value turns that into the answer for the caller. Rules share the CurrentValue and, through
 * the session, the rewrite budget and the class decision counter. A rewrite moves operands, so
 * whatever a rule needs from the old form is read beforehand.
 */
#include "sc/opt/vn/vn_opcode_rules.h"

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_rule_support.h"
#include "sc/opt/vnfold/rewrite_primitives.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc {

namespace {

using namespace vnrule;

constexpr uint32_t kNegativeZero = 0x80000000u;
constexpr uint32_t kOneF = 0x3f800000u;
constexpr uint32_t kMinusOneF = 0xbf800000u;

constexpr uint32_t Other(uint32_t i) { return i == 1 ? 2 : 1; }

// Both zero bit patterns count here, +0.0 and -0.0; UnitPosition is stricter and takes only bits
// 0.
bool FloatZero(const CurrentValue& v, uint32_t i) { return SourceEquals(v, i, 0) || SourceEquals(v, i, kNegativeZero); }

// The IEEE forms keep denormals where the chip handles them: the zero
// rules would lose them.
bool DenormKept(const CurrentValue& v) {
  const uint32_t op = v.inst->Opcode();
  return (op == IrOp::IrMulIEEE || op == IrOp::IrMulAddIEEE) && v.compiler->UseHwDenormHandlingFor(v.inst);
}

// A yes also spends one rewrite, so this has to be the last condition before the change; asked
// earlier, it would charge for rules that then decline.
bool Budget(CurrentValue& v) {
  VnSession& s = VnSession::Of(v.compiler);
  if (!s.RewriteAllowed()) return false;
  ++s.counters.rewrites;
  return true;
}

// (-a) * (-b) is a * b: both negations go (the answer is not a decision).
bool CancelSourceNegations(CurrentValue& v) {
  IRInst* inst = v.inst;
  if (!inst->GetOperandNeg(1) || !inst->GetOperandNeg(2)) return false;
  inst->SetOperandNeg(1, false);
  inst->SetOperandNeg(2, false);
  v.Reevaluate();
  return true;
}

bool MulByZero(CurrentValue& v) {
  if (DenormKept(v)) return false;
  for (uint32_t i : {1u, 2u})
    if (FloatZero(v, i)) return LiteralEverywhere(v, 0);
  return false;
}

// A move of `keep` whose negate bit is flipped when `negate`.
bool MoveNegated(CurrentValue& v, uint32_t keep, bool negate) {
  // Read before the move is made, because afterwards the kept source sits in slot 1. With -1.0
  // times a source 2 that is already negated, was is true and the move ends up without negation.
  const bool was = v.inst->GetOperandNeg(keep);
  if (!MoveOfSource(v, keep)) return false;
  if (negate) {
    v.inst->SetOperandNeg(1, !was);
    v.Reevaluate();
  }
  return true;
}

// The first factor equal to 1.0 settles the answer: if the move of the other factor is refused,
// the rule fails without trying -1.0.
bool MulByOne(CurrentValue& v) {
  for (uint32_t i : {1u, 2u})
    if (SourceEquals(v, i, kOneF)) return MoveAllowed(v, Other(i)) && MoveNegated(v, Other(i), false);
  for (uint32_t i : {1u, 2u})
    if (SourceEquals(v, i, kMinusOneF)) return MoveAllowed(v, Other(i)) && MoveNegated(v, Other(i), true);
  return false;
}

// 0 * b + c is c, so the addend in source 3 is what remains.
bool MadByZero(CurrentValue& v) {
  if (DenormKept(v)) return false;
  for (uint32_t i : {1u, 2u})
    if (FloatZero(v, i)) return MoveAllowed(v, 3) && MoveOfSource(v, 3);
  return false;
}

bool MadAddZero(CurrentValue& v) {
  if (DenormKept(v) || !FloatZero(v, 3) || !Budget(v)) return false;
  // The product keeps the multiply-add's flavour: the IEEE form becomes the IEEE multiply, the
  // other the plain one.
  const uint32_t mul = v.inst->Opcode() == IrOp::IrMulAddIEEE ? IrOp::IrMulIEEE : IrOp::IrMulFloat;
  ReplaceByBinary(v.inst, mul, 1, 2, v.compiler);
  v.Reevaluate();
  return true;
}

bool MadByOne(CurrentValue& v) {
  for (const bool negative : {false, true}) {
    for (uint32_t i : {1u, 2u}) {
      if (!SourceEquals(v, i, negative ? kMinusOneF : kOneF)) continue;
      if (!Budget(v)) return false;
      // Taken before the replacement puts this factor in slot 1. For -1.0 * b + c with b not
      // negated, flipped is true and the result is the add -b + c.
      const bool flipped = !v.inst->GetOperandNeg(Other(i));
      ReplaceByBinary(v.inst, IrOp::IrAddFloat, Other(i), 3, v.compiler);
      if (negative) v.inst->SetOperandNeg(1, flipped);
      v.Reevaluate();
      return true;
    }
  }
  return false;
}

// Both max(x, x) and min(x, x) are x, so the opcode need not be looked at.
bool MinMaxOfSelf(CurrentValue& v) { return Twins(v, 1, 2, false) && MoveAllowed(v, 1) && MoveOfSource(v, 1); }

// max(x, -x) is |x|, min(x, -x) is -|x| (the twins are never constants).
bool MinMaxOfNegatedPair(CurrentValue& v) {
  // The opcode must be read first, since the move below replaces it.
  const bool min = v.inst->Opcode() == IrOp::IrMinFloat;
  if (!Twins(v, 1, 2, true) || !MoveAllowed(v, 1) || !MoveOfSource(v, 1)) return false;
  // The absolute value makes the source's own sign irrelevant, so the negate bit is set outright
  // instead of flipped. For x = -3, max(-3, 3) is 3 and min is -3, that is -|x|.
  v.inst->SetOperandAbs(1, true);
  v.inst->SetOperandNeg(1, min);
  v.Reevaluate();
  return true;
}

// Source n of a dot product reads (1.0 at one position, 0 at the others)
// over its summed channels: the position, or -1.
int32_t UnitPosition(const CurrentValue& v, uint32_t n, uint32_t channels) {
  int32_t at = -1;
  for (uint32_t c = 0; c < channels; ++c) {
    uint32_t bits = 0;
    if (!SourceBits(v, n, c, &bits)) return -1;
    // Only the first 1.0 is accepted; a second one falls to the test below and fails. So (0, 1, 0)
    // gives 1, while (1, 1, 0) and all zeros give -1.
    if (bits == kOneF && at < 0) {
      at = static_cast<int32_t>(c);
    } else if (bits != 0) {
      return -1;
    }
  }
  return at;
}

bool DotWithUnitVector(CurrentValue& v, uint32_t channels) {
  for (uint32_t n : {2u, 1u}) {
    const int32_t at = UnitPosition(v, n, channels);
    if (at < 0) continue;
    if (!Budget(v)) return false;
    // A dot product with (0, 1, 0) is just the other source's channel 1, so that channel is moved.
    ReplaceByChannelMove(v.inst, Other(n), static_cast<uint32_t>(at), v.inst->outputShift, v.compiler);
    v.Reevaluate();
    return true;
  }
  return false;
}

bool Dot4WithZeroW(CurrentValue& v) {
  constexpr uint32_t kW = 3;
  uint32_t bits = 0;
  const bool zeroW = (SourceBits(v, 1, kW, &bits) && bits == 0) || (SourceBits(v, 2, kW, &bits) && bits == 0);
  if (!zeroW || !Budget(v)) return false;
  // With a zero in the fourth channel of either source that product adds nothing, and three
  // channels suffice. The opcode now belongs to another row, hence the kAgain of this step.
  v.inst->ChangeOpcode(IrOp::IrDot3, v.compiler);
  v.Reevaluate();
  return true;
}

// ---- Decisions by sign class

void CountClassDecision(CurrentValue& v, bool fromValue) {
  if (fromValue) ++VnSession::Of(v.compiler).counters.classDecisions;
}

// Which source max (min) is, from the classes: 1, 2, or 0 undecided.
constexpr uint8_t kMaxPick[7][7] = {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 2, 2}, {0, 0, 0, 2, 0, 2, 2},
                                    {0, 1, 1, 1, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 0, 0},
                                    {0, 1, 1, 1, 0, 0, 0}};
// The same table with 1 and 2 exchanged. Rows and columns 0 and 4 decide nothing, nor do two
// classes on the same side of zero; for classes 1 and 3, max picks source 2 and min source 1.
constexpr uint8_t kMinPick[7][7] = {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 1, 1},
                                    {0, 2, 2, 2, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0}, {0, 2, 2, 2, 0, 0, 0},
                                    {0, 2, 2, 2, 0, 0, 0}};

bool MinMaxBySign(CurrentValue& v) {
  const auto& pick = v.inst->Opcode() == IrOp::IrMinFloat ? kMinPick : kMaxPick;
  uint32_t chosen = 0;
  bool fromValue = false, any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(v, c)) continue;
    any = true;
    if (SourceVn(v, 1, c) == kVnNone || SourceVn(v, 2, c) == kVnNone) return false;
    const SourceClasses a = ClassesOfSource(v, 1, c, 1), b = ClassesOfSource(v, 2, c, 2);
    if (!ClassUsable(v, a) || !ClassUsable(v, b)) return false;
    // Two zeros are the same value: either source will do.
    if (a.sign == sign::kZero && b.sign == sign::kZero) continue;
    // Sign classes can exceed 6 (8 and 10 exist), so the range check keeps the lookup inside the 7
    // by 7 table.
    const uint32_t p = a.sign < 7 && b.sign < 7 ? pick[a.sign][b.sign] : 0;
    // One move serves all written channels, so they must agree: if x picks source 1 and y picks
    // source 2, nothing is changed.
    if (p == 0 || (chosen && p != chosen)) return false;
    chosen = p;
    fromValue = fromValue || a.fromValue || b.fromValue;
  }
  if (!any) return false;
  // Reached when every written channel compared zero with zero.
  if (!chosen) chosen = 1;
  if (!MoveAllowed(v, chosen) || !MoveOfSource(v, chosen)) return false;
  CountClassDecision(v, fromValue);
  return true;
}

// A select whose condition's class decides the test against zero.
bool CndByClass(CurrentValue& v) {
  const uint32_t code = CompareConditionCode(v.inst);
  bool fromValue = false;
  uint32_t chosen = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(v, c)) continue;
    const uint32_t d = DecideCompareByClass(CompareSourceClass(v, 1, c, 0, code, &fromValue), code, sign::kZero);
    // The select yields source 2 where the test holds and source 3 where it fails; an undecided
    // channel gives 0 and ends the rule.
    const uint32_t p = d == kCompareHolds ? 2 : d == kCompareFails ? 3 : 0;
    if (p == 0 || (chosen && p != chosen)) return false;
    chosen = p;
  }
  if (!chosen || !MoveOfSource(v, chosen)) return false;
  CountClassDecision(v, fromValue);
  return true;
}

// What follows when a rule returns true: go on with the next step, end with 0, or end with 1.
enum class Then : uint8_t { kIgnore, kStop, kAgain };
struct Step {
  bool (*rule)(CurrentValue&);
  Then then;
};
struct OpcodeRules {
  IrOp opcode;
  // Shorter lists leave the remaining slots zero-initialized, and their null rule is skipped.
  Step steps[4];
};

constexpr Step kMulSteps[] = {{CancelSourceNegations, Then::kIgnore}, {MulByZero, Then::kStop}, {MulByOne, Then::kStop}};
// MadByZero precedes MadAddZero, so a zero factor leaves a move even when the addend is zero too.
constexpr Step kMadSteps[] = {{CancelSourceNegations, Then::kIgnore},
                              {MadByZero, Then::kStop},
                              {MadAddZero, Then::kAgain},
                              {MadByOne, Then::kAgain}};
constexpr Step kMinMaxSteps[] = {
    {MinMaxBySign, Then::kStop}, {MinMaxOfSelf, Then::kStop}, {MinMaxOfNegatedPair, Then::kStop}};
constexpr Step kCndSteps[] = {{CndByClass, Then::kStop}};

constexpr OpcodeRules kRules[] = {
    {IrOp::IrMulFloat, {kMulSteps[0], kMulSteps[1], kMulSteps[2]}},
    {IrOp::IrMulIEEE, {kMulSteps[0], kMulSteps[1], kMulSteps[2]}},
    {IrOp::IrMulAddFloat, {kMadSteps[0], kMadSteps[1], kMadSteps[2], kMadSteps[3]}},
    {IrOp::IrMulAddIEEE, {kMadSteps[0], kMadSteps[1], kMadSteps[2], kMadSteps[3]}},
    {IrOp::IrMaxFloat, {kMinMaxSteps[0], kMinMaxSteps[1], kMinMaxSteps[2]}},
    {IrOp::IrMinFloat, {kMinMaxSteps[0], kMinMaxSteps[1], kMinMaxSteps[2]}},
    {IrOp::IrCndEFloat, {kCndSteps[0]}},
    {IrOp::IrCndGEFloat, {kCndSteps[0]}},
    {IrOp::IrCndGTFloat, {kCndSteps[0]}},
    {IrOp::IrCndEInt, {kCndSteps[0]}},
    {IrOp::IrCndGTInt, {kCndSteps[0]}},
    {IrOp::IrCndGEInt, {kCndSteps[0]}},
    {IrOp::IrDot4,
     {{CancelSourceNegations, Then::kIgnore},
      {[](CurrentValue& v) { return DotWithUnitVector(v, 4); }, Then::kStop},
      {Dot4WithZeroW, Then::kAgain}}},
    {IrOp::IrDot3,
     {{CancelSourceNegations, Then::kIgnore}, {[](CurrentValue& v) { return DotWithUnitVector(v, 3); }, Then::kStop}}},
};

}  // namespace

// Returns 0 after a kStop rule, 1 after a kAgain rule, and 3 when the opcode has no row or nothing
// but kIgnore steps applied.
int32_t RunOpcodeRuleList(CurrentValue& v) {
  constexpr int32_t kEnd = 0, kAgain = 1, kGoOn = 3;
  const uint32_t op = v.inst->Opcode();
  for (const OpcodeRules& row : kRules) {
    if (row.opcode != op) continue;
    for (const Step& step : row.steps) {
      if (!step.rule || !step.rule(v)) continue;
      if (step.then == Then::kStop) return kEnd;
      if (step.then == Then::kAgain) return kAgain;
    }
    return kGoOn;
  }
  return kGoOn;
}

}  // namespace orv::sc
