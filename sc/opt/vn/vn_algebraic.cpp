// Algebraic identities the opcodes' Simplify bodies try through the value
// numbering: neutral and absorbing operands, operands that are one value
// (alike or of opposite signs), and integer multiplies by powers of two.
// Each rule applies completely (rewrite, then the record re-evaluated) or
// leaves instruction and record as they were.
#include <bit>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_divide.h"
#include "sc/opt/vn/vn_rule_support.h"
#include "sc/opt/vnfold/rewrite_primitives.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc {

namespace {

using namespace vnrule;

constexpr uint32_t kAllOnes = 0xffffffffu;
constexpr uint32_t kNegativeZero = 0x80000000u;
constexpr uint32_t kIntOne = 1;

constexpr uint32_t Other(uint32_t i) { return i == 1 ? 2 : 1; }

bool IsFloatZero(const CurrentValue& v, uint32_t i) {
  return SourceEquals(v, i, 0) || SourceEquals(v, i, kNegativeZero);
}

bool OutputShiftAccepted(const CurrentValue& v, int32_t shift) {
  HwLimits* chip = v.compiler->chip;
  return chip && chip->CanApplyOutputShift(shift, v.inst->Opcode(), v.compiler);
}

}  // namespace

// ---- Adds

bool VnSession::SimplifyAddZero(CurrentValue& v) {
  if (SpecialResult(v)) return false;
  for (uint32_t i : {1u, 2u})
    if (SourceEquals(v, i, 0)) return MoveOfSource(v, Other(i));
  return false;
}

bool VnSession::SimplifyAddFloatZero(CurrentValue& v) {
  // x + 0.0 and x + -0.0 are both x here: the compiler does not keep the
  // sign of a zero sum.
  for (uint32_t i : {1u, 2u})
    if (IsFloatZero(v, i) && MoveAllowed(v, Other(i))) return MoveOfSource(v, Other(i));
  return false;
}

bool VnSession::SimplifyAddOfNegation(CurrentValue& v) {
  if (!Twins(v, 1, 2, true)) return false;
  return LiteralEverywhere(v, 0);
}

bool VnSession::SimplifyAddOfSame(CurrentValue& v) {
  const int32_t shift = v.inst->outputShift + 1;
  if (!Twins(v, 1, 2, false) || !OutputShiftAccepted(v, shift)) return false;
  return ShiftedMoveOfSource(v, 2, shift);
}

// ---- Shifts and masks

bool VnSession::SimplifyShiftByZero(CurrentValue& v) {
  if (!SourceEquals(v, 2, 0)) return false;
  return MoveOfSource(v, 1);
}

bool VnSession::SimplifyAndConst(CurrentValue& v) {
  if (SpecialResult(v)) return false;
  for (uint32_t i : {1u, 2u}) {
    if (SourceEquals(v, i, kAllOnes)) return MoveOfSource(v, Other(i));
    if (SourceEquals(v, i, 0)) return LiteralEverywhere(v, 0);
  }
  return false;
}

// ---- Compares

bool VnSession::SimplifyCompare(CurrentValue& v) {
  // A set whose outcome the sources' sign classes decide.
  const uint32_t code = CompareConditionCode(v.inst);
  bool fromValue = false;
  uint32_t values[4] = {};
  for (uint32_t c = 0; c < 4; ++c) {
    if (!Written(v, c)) continue;
    const uint32_t a = CompareSourceClass(v, 1, c, 1, code, &fromValue);
    const uint32_t b = CompareSourceClass(v, 2, c, 2, code, &fromValue);
    if (a == sign::kUnknown || b == sign::kUnknown) return false;
    const uint32_t d = DecideCompareByClass(a, code, b);
    if (d == kCompareUndecided) return false;
    v.inst->info->EncodeBool(&values[c], d == kCompareHolds);
  }
  // Two constants are the constant folder's.
  if (!fromValue || !AnyWritten(v) || !v.compiler->cfg || !RewriteAllowed()) return false;
  ++counters.rewrites;
  ++counters.classDecisions;
  ReplaceByLiteral(v.inst, values, v.compiler);
  v.Reevaluate();
  return true;
}

bool VnSession::SimplifyCompareOperands(CurrentValue& v) {
  // A set of a value against itself: its outcome for two equal operands.
  if (!Twins(v, 1, 2, false)) return false;
  const uint32_t zeros[3] = {0, 0, 0};
  uint32_t out = 0;
  if (!v.inst->info->FoldComponent(&out, zeros, v.compiler)) return false;
  return LiteralEverywhere(v, out);
}

// ---- Integer multiplies

bool VnSession::SimplifyMulByOneOrZero(CurrentValue& v) {
  for (uint32_t i : {1u, 2u}) {
    if (SourceEquals(v, i, kIntOne)) return MoveOfSource(v, Other(i));
    if (SourceEquals(v, i, 0)) return MoveOfSource(v, i);
  }
  return false;
}

bool VnSession::MulToShift(CurrentValue& v) {
  for (uint32_t i : {2u, 1u}) {
    uint32_t factor = 0;
    if (!SourceUniformConstant(v, i, &factor) || !std::has_single_bit(factor)) continue;
    return BinaryWithLiteral(v, IrOp::IrLshlInt, Other(i), static_cast<uint32_t>(std::countr_zero(factor)));
  }
  return false;
}

// ---- Unsigned division and remainder

bool VnSession::UDivByZeroOrOne(CurrentValue& v) { return UDivByZeroOrOneRule(v); }
bool VnSession::UDivByConstant(CurrentValue& v) { return UDivByConstantRule(v); }
bool VnSession::UModByZeroOrOne(CurrentValue& v) { return UModByZeroOrOneRule(v); }
bool VnSession::UModByPowerOfTwo(CurrentValue& v) { return UModByPowerOfTwoRule(v); }
bool VnSession::UModByConstant(CurrentValue& v) { return UModByConstantRule(v); }

}  // namespace orv::sc
