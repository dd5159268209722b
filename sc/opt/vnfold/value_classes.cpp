/*
 * Derives what can be proved about a value without computing it: its sign, whether it lies within
 * [-1, 1], whether it is integer or float, and from the signs the outcome of a compare. Facts
 * start at constants and at opcodes with a built-in bound, which the seed functions know. From
 * there the caller carries classes from operand to result: first through the operand modifiers,
 * then through the opcode's transfer, the output shift and the clamp. The rules sit in constant
 * tables in which 0 means unknown or undecided, so a case without an entry gives up a fact instead
 * of claiming a false one.
 */
#include "sc/opt/vnfold/value_classes.h"

#include <bit>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

// The export-slot kind whose constant loads are not values.
constexpr uint32_t kRegKindSmi = 64;

using SignTable = std::array<std::array<uint8_t, 7>, 7>;
using RangeTable = std::array<std::array<uint8_t, 6>, 6>;

// Row: first operand, column: second operand.
constexpr SignTable kSignAdd{{
    {0, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 0, 0},
    {0, 1, 2, 2, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6},
    {0, 0, 0, 4, 0, 0, 0},
    {0, 0, 0, 5, 0, 5, 6},
    {0, 0, 0, 6, 0, 6, 6},
}};
// Two strict factors may underflow to zero: their products are only
// not-negative or not-positive.
constexpr SignTable kSignMultiply{{
    {0, 0, 0, 0, 0, 0, 0},
    {0, 5, 5, 3, 0, 2, 2},
    {0, 5, 5, 3, 0, 2, 2},
    {0, 3, 3, 3, 0, 3, 3},
    {0, 0, 0, 3, 0, 0, 0},
    {0, 2, 2, 3, 0, 5, 5},
    {0, 2, 2, 3, 0, 5, 5},
}};
// One operand can be enough to bound the result from below: max (negative, positive) is positive
// and max (not positive, zero) is exactly zero. An unknown or not-zero operand gives unknown, even
// beside a positive one.
constexpr SignTable kSignMaximum{{
    {0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 0, 5, 6},
    {0, 2, 2, 3, 0, 5, 6},
    {0, 3, 3, 3, 0, 5, 6},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 5, 5, 5, 0, 5, 6},
    {0, 6, 6, 6, 0, 6, 6},
}};
// min (zero, not positive) is not positive: min (0, 0) is 0.
constexpr SignTable kSignMinimum{{
    {0, 0, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 0, 1, 1},
    {0, 1, 2, 2, 0, 2, 2},
    {0, 1, 2, 3, 0, 3, 3},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 0, 5, 5},
    {0, 1, 2, 3, 0, 5, 6},
}};
// Either operand may be picked, so an entry has to cover both: negative with zero gives not
// positive, negative with positive gives unknown. The table is symmetric.
constexpr SignTable kSignSelect{{
    {0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 2, 0, 0, 0},
    {0, 2, 2, 2, 0, 0, 0},
    {0, 2, 2, 3, 0, 5, 5},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 5, 0, 5, 5},
    {0, 0, 0, 5, 0, 5, 6},
}};

// One-operand sign maps over all eleven classes.
using SignMap = std::array<uint8_t, sign::kCount>;
// Even an unknown value comes out as not negative, since the absolute value supplies the lower
// bound itself.
constexpr SignMap kSignAbs{5, 6, 5, 3, 0, 5, 6, 5, 5, 5, 5};
// Strict classes swap with strict ones and loose with loose ones, and zero stays. Classes 7 to 10
// do not survive a negation and become unknown.
constexpr SignMap kSignNegate{0, 6, 5, 3, 0, 2, 1, 0, 0, 0, 0};
// The clamp turns a negative value into 0.
constexpr SignMap kSignClamp{5, 3, 5, 3, 5, 5, 6, 5, 5, 5, 5};
// rcp (0) is infinite and rcp of a huge value underflows.
constexpr SignMap kSignReciprocal{0, 2, 0, 0, 0, 0, 5, 0, 0, 0, 0};
// rsq (+inf) is 0.
constexpr SignMap kSignRecipSqrt{0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0};
// Halving may underflow a strict class to zero.
constexpr SignMap kSignShiftDown{0, 2, 2, 3, 0, 5, 5, 0, 0, 0, 0};

// An entry is set only where the sum is sure to stay in one class: 1 + -1 is zero and 1 plus a
// value in [-1, 0] lies in [0, 1], but 1 + 1 is unknown because no class holds 2.
constexpr RangeTable kRangeAdd{{
    {0, 0, 0, 0, 0, 0},
    {0, 0, 1, 2, 0, 4},
    {0, 1, 2, 3, 4, 5},
    {0, 2, 3, 0, 5, 0},
    {0, 0, 4, 5, 0, 0},
    {0, 4, 5, 0, 0, 0},
}};
// Zero times an unknown factor counts as zero here, while kSignMultiply leaves the sign of that
// product unknown.
constexpr RangeTable kRangeMultiply{{
    {0, 0, 2, 0, 0, 0},
    {0, 1, 2, 0, 4, 5},
    {2, 2, 2, 2, 2, 2},
    {0, 0, 2, 0, 0, 0},
    {0, 4, 2, 0, 0, 0},
    {0, 5, 2, 0, 0, 0},
}};
// The known range classes all lie within [-1, 1], so one wins against each of them and minus one
// gives way to each. An unknown operand may exceed 1, so nothing is claimed beside it.
constexpr RangeTable kRangeMaximum{{
    {0, 0, 0, 0, 0, 0},
    {0, 1, 1, 1, 1, 1},
    {0, 1, 2, 2, 4, 4},
    {0, 1, 2, 3, 4, 5},
    {0, 1, 4, 4, 4, 4},
    {0, 1, 2, 5, 4, 5},
}};
// The mirror image of the maximum: minus one wins against each known class and one gives way.
constexpr RangeTable kRangeMinimum{{
    {0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5},
    {0, 2, 2, 3, 2, 5},
    {0, 3, 3, 3, 3, 3},
    {0, 4, 2, 3, 4, 5},
    {0, 5, 5, 3, 5, 5},
}};
// As in kSignSelect an entry covers both choices: one or zero fits [0, 1], but one or minus one
// fits no class and is unknown.
constexpr RangeTable kRangeSelect{{
    {0, 0, 0, 0, 0, 0},
    {0, 1, 4, 0, 4, 0},
    {0, 4, 2, 5, 4, 5},
    {0, 0, 5, 3, 0, 5},
    {0, 4, 4, 0, 4, 0},
    {0, 0, 5, 5, 0, 5},
}};
using RangeMap = std::array<uint8_t, range::kCount>;
constexpr RangeMap kRangeAbs{0, 1, 2, 1, 4, 4};
constexpr RangeMap kRangeNegate{0, 3, 2, 1, 5, 4};
// The clamp turns -1 into 0.
constexpr RangeMap kRangeClamp{4, 1, 2, 2, 4, 2};
// Scaling down moves 1 off its exact value, to 0.5 for a shift of -1, so one drops to the unit
// class and minus one to [-1, 0]. Zero alone stays exact.
constexpr RangeMap kRangeShiftDown{0, 4, 2, 5, 4, 5};

// An index past the table reads as unknown instead of out of bounds. This is a normal case for
// sign classes 7 to 10, which the two-operand sign tables do not cover.
uint32_t Look(const SignTable& t, uint32_t a, uint32_t b) { return (a < 7 && b < 7) ? t[a][b] : 0; }
uint32_t Look(const RangeTable& t, uint32_t a, uint32_t b) { return (a < 6 && b < 6) ? t[a][b] : 0; }
uint32_t Look(const SignMap& m, uint32_t a) { return a < m.size() ? m[a] : 0; }
uint32_t Look(const RangeMap& m, uint32_t a) { return a < m.size() ? m[a] : 0; }

// Sign and range are tracked apart because a rule may exist for one only: the reciprocal of 0.5 is
// 2, so a reciprocal keeps a sign rule but leaves [-1, 1].
struct TransferRow {
  IrOp opcode;
  ClassTransfer sign;
  ClassTransfer range;
};

// Opcodes whose results the classes follow; every other opcode gives 0.
constexpr TransferRow kTransfers[] = {
    {IrOp::IrAddFloat, ClassTransfer::kAdd, ClassTransfer::kAdd},
    {IrOp::IrMulFloat, ClassTransfer::kMultiply, ClassTransfer::kMultiply},
    {IrOp::IrMulAddFloat, ClassTransfer::kMulAdd, ClassTransfer::kNone},
    {IrOp::IrMaxFloat, ClassTransfer::kMaximum, ClassTransfer::kMaximum},
    {IrOp::IrMinFloat, ClassTransfer::kMinimum, ClassTransfer::kMinimum},
    {IrOp::IrCndEFloat, ClassTransfer::kSelect, ClassTransfer::kSelect},
    {IrOp::IrCndGEFloat, ClassTransfer::kSelect, ClassTransfer::kSelect},
    {IrOp::IrCndGTFloat, ClassTransfer::kSelect, ClassTransfer::kSelect},
    {IrOp::IrCndEInt, ClassTransfer::kSelect, ClassTransfer::kSelect},
    {IrOp::IrCndGTInt, ClassTransfer::kSelect, ClassTransfer::kSelect},
    {IrOp::IrCndGEInt, ClassTransfer::kSelect, ClassTransfer::kSelect},
    {IrOp::IrMovFloat, ClassTransfer::kCopy, ClassTransfer::kCopy},
    {IrOp::IrRecipClamp, ClassTransfer::kReciprocal, ClassTransfer::kNone},
    {IrOp::IrRecipFF, ClassTransfer::kReciprocal, ClassTransfer::kNone},
    {IrOp::IrRecipIEEE, ClassTransfer::kReciprocal, ClassTransfer::kNone},
    {IrOp::IrRecipSqrtClamp, ClassTransfer::kRecipSqrt, ClassTransfer::kNone},
    {IrOp::IrRecipSqrtFF, ClassTransfer::kRecipSqrt, ClassTransfer::kNone},
    {IrOp::IrRecipSqrtIEEE, ClassTransfer::kRecipSqrt, ClassTransfer::kNone},
};

struct TransferPair {
  ClassTransfer sign;
  ClassTransfer range;
};

// Spreads the rows into an array indexed by opcode, so that a query is one lookup. Slots without a
// row keep the value-initialized pair, which therefore has to mean kNone. Two rows for one opcode
// do not merge; the later replaces the earlier.
constexpr std::array<TransferPair, kOpcodeTableSize> BuildTransfers() {
  std::array<TransferPair, kOpcodeTableSize> t{};
  for (const TransferRow& row : kTransfers) t[row.opcode] = {row.sign, row.range};
  return t;
}
constexpr std::array<TransferPair, kOpcodeTableSize> kTransferTable = BuildTransfers();

// ---- The compare table: source 1 class, condition code, source 2 class.

using CompareTable = std::array<std::array<std::array<uint8_t, sign::kCount>, kConditionCodeCount>, sign::kCount>;

// Class 0 has no slot in s2, since an unknown operand decides nothing. A row that lists six values
// leaves the slots of classes 7 to 10 at zero, which is undecided.
struct CompareRow {
  uint8_t s1;
  uint8_t code;
  std::array<uint8_t, 10> s2;  // source 2 classes 1 to 10
};

// Rows over source 2 classes 1 to 6 (7 to 10 undecided), then the rows in
// which classes 7 to 10 take part. A class-8 value only differs from all
// ones, so it may still be zero: its float equality with zero is undecided.
constexpr CompareRow kCompareRows[] = {
    {1, 0, {0, 0, 2, 0, 2, 2}},  {1, 1, {0, 0, 1, 0, 1, 1}},  {1, 2, {0, 0, 2, 0, 2, 2}},
    {1, 3, {0, 0, 2, 0, 2, 2}},  {1, 4, {0, 0, 1, 0, 1, 1}},  {1, 5, {0, 0, 1, 0, 1, 1}},
    {1, 6, {0, 0, 2, 0, 2, 2}},  {1, 7, {0, 0, 1, 0, 1, 1}},  {1, 8, {0, 0, 2, 0, 0, 0}},
    {1, 9, {0, 0, 1, 0, 0, 0}},  {2, 0, {0, 0, 0, 0, 0, 2}},  {2, 1, {0, 0, 0, 0, 0, 1}},
    {2, 2, {0, 0, 2, 0, 2, 2}},  {2, 3, {0, 0, 0, 0, 0, 2}},  {2, 4, {0, 0, 0, 0, 0, 1}},
    {2, 5, {0, 0, 1, 0, 1, 1}},  {2, 6, {0, 0, 0, 0, 0, 2}},  {2, 7, {0, 0, 0, 0, 0, 1}},
    {3, 0, {2, 0, 1, 2, 0, 2}},  {3, 1, {1, 0, 2, 1, 0, 1}},  {3, 2, {1, 0, 2, 0, 2, 2}},
    {3, 3, {1, 1, 1, 0, 0, 2}},  {3, 4, {2, 2, 2, 0, 0, 1}},  {3, 5, {2, 0, 1, 0, 1, 1}},
    {3, 6, {2, 0, 1, 2, 0, 2}},  {3, 7, {1, 0, 2, 1, 0, 1}},  {3, 8, {2, 0, 1, 2, 0, 2, 2, 0, 0, 0}},
    {3, 9, {1, 0, 2, 1, 0, 1, 1, 0, 0, 0}},
    {3, 10, {0, 0, 2, 0, 0, 0}}, {3, 12, {0, 0, 2, 0, 0, 0}}, {3, 14, {0, 0, 2, 0, 0, 0}},
    {3, 16, {0, 0, 2, 0, 0, 0}}, {3, 11, {0, 0, 1, 0, 0, 0}}, {3, 13, {0, 0, 1, 0, 0, 0}},
    {3, 15, {0, 0, 1, 0, 0, 0}}, {3, 17, {0, 0, 1, 0, 0, 0}}, {4, 0, {0, 0, 2, 0, 0, 0}},
    {4, 6, {0, 0, 2, 0, 0, 0}},  {4, 8, {0, 0, 2, 0, 0, 0}},  {4, 1, {0, 0, 1, 0, 0, 0}},
    {4, 7, {0, 0, 1, 0, 0, 0}},  {4, 9, {0, 0, 1, 0, 0, 0}},  {5, 0, {2, 0, 0, 0, 0, 0}},
    {5, 1, {1, 0, 0, 0, 0, 0}},  {5, 2, {1, 0, 0, 0, 0, 0}},  {5, 3, {1, 1, 1, 0, 0, 0}},
    {5, 4, {2, 2, 2, 0, 0, 0}},  {5, 5, {2, 0, 0, 0, 0, 0}},  {5, 6, {2, 0, 0, 0, 0, 0}},
    {5, 7, {1, 0, 0, 0, 0, 0}},  {6, 0, {2, 2, 2, 0, 0, 0}},  {6, 4, {2, 2, 2, 0, 0, 0}},
    {6, 5, {2, 2, 2, 0, 0, 0}},  {6, 6, {2, 2, 2, 0, 0, 0}},  {6, 1, {1, 1, 1, 0, 0, 0}},
    {6, 2, {1, 1, 1, 0, 0, 0}},  {6, 3, {1, 1, 1, 0, 0, 0}},  {6, 7, {1, 1, 1, 0, 0, 0}},
    {6, 8, {0, 0, 2, 0, 0, 0}},  {6, 9, {0, 0, 1, 0, 0, 0}},
    {7, 0, {0, 0, 2, 0, 0, 0, 1, 2, 2, 0}},  {7, 1, {0, 0, 1, 0, 0, 0, 2, 1, 1, 0}},
    {7, 8, {0, 0, 2, 0, 0, 0, 1, 2, 0, 0}},  {7, 9, {0, 0, 1, 0, 0, 0, 2, 1, 0, 0}},
    {7, 10, {0, 0, 2, 0, 0, 0, 2, 0, 0, 0}}, {7, 11, {0, 0, 2, 0, 0, 0, 1, 0, 0, 0}},
    {7, 12, {0, 0, 1, 0, 0, 0, 2, 0, 0, 0}}, {7, 13, {0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {8, 0, {0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},  {8, 1, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    {8, 8, {0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},  {8, 9, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
    {9, 0, {0, 0, 2, 0, 0, 0, 2, 0, 1, 2}},  {9, 1, {0, 0, 1, 0, 0, 0, 1, 0, 2, 1}},
    {10, 0, {0, 0, 0, 0, 0, 0, 0, 0, 2, 0}}, {10, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
};

// Entry k of a row belongs to class k + 1: {3, 11, {0, 0, 1, ...}} sets t[3][11][3] to 1, so zero
// against zero holds under code 11. Pairs without a row stay undecided.
constexpr CompareTable BuildCompareTable() {
  CompareTable t{};
  for (const CompareRow& row : kCompareRows)
    for (uint32_t k = 0; k < row.s2.size(); ++k) t[row.s1][row.code][k + 1] = row.s2[k];
  return t;
}
constexpr CompareTable kCompareTable = BuildCompareTable();

// Infinity has the same exponent bits but a zero mantissa, so it does not count as NaN and still
// gets a sign class.
bool IsFloatNaN(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0; }

}  // namespace

ClassTransfer SignTransferOf(uint32_t opcode) {
  return opcode < kTransferTable.size() ? kTransferTable[opcode].sign : ClassTransfer::kNone;
}
ClassTransfer RangeTransferOf(uint32_t opcode) {
  return opcode < kTransferTable.size() ? kTransferTable[opcode].range : ClassTransfer::kNone;
}

uint32_t SignAdd(uint32_t a, uint32_t b) { return Look(kSignAdd, a, b); }
uint32_t SignMultiply(uint32_t a, uint32_t b) { return Look(kSignMultiply, a, b); }
uint32_t SignMaximum(uint32_t a, uint32_t b) { return Look(kSignMaximum, a, b); }
uint32_t SignMinimum(uint32_t a, uint32_t b) { return Look(kSignMinimum, a, b); }
uint32_t SignSelect(uint32_t a, uint32_t b) { return Look(kSignSelect, a, b); }
uint32_t SignAbs(uint32_t a) { return Look(kSignAbs, a); }
uint32_t SignNegate(uint32_t a) { return Look(kSignNegate, a); }
uint32_t SignClamp(uint32_t a) { return Look(kSignClamp, a); }
uint32_t SignReciprocal(uint32_t a) { return Look(kSignReciprocal, a); }
uint32_t SignRecipSqrt(uint32_t a) { return Look(kSignRecipSqrt, a); }
// Scaling up by a power of two neither flips a sign nor turns a nonzero value into zero, so only a
// shift down needs the map.
uint32_t SignOutputShift(uint32_t a, int32_t shift) { return shift < 0 ? Look(kSignShiftDown, a) : a; }

uint32_t RangeAdd(uint32_t a, uint32_t b) { return Look(kRangeAdd, a, b); }
uint32_t RangeMultiply(uint32_t a, uint32_t b) { return Look(kRangeMultiply, a, b); }
uint32_t RangeMaximum(uint32_t a, uint32_t b) { return Look(kRangeMaximum, a, b); }
uint32_t RangeMinimum(uint32_t a, uint32_t b) { return Look(kRangeMinimum, a, b); }
uint32_t RangeSelect(uint32_t a, uint32_t b) { return Look(kRangeSelect, a, b); }
uint32_t RangeAbs(uint32_t a) { return Look(kRangeAbs, a); }
uint32_t RangeNegate(uint32_t a) { return Look(kRangeNegate, a); }
uint32_t RangeClamp(uint32_t a) { return Look(kRangeClamp, a); }
uint32_t RangeOutputShift(uint32_t a, int32_t shift) {
  // Scaling up can leave [-1, 1], as 1 shifted by 1 is 2; zero is the one class that survives.
  if (shift > 0) return a == range::kZero ? a : range::kUnknown;
  return shift < 0 ? Look(kRangeShiftDown, a) : a;
}

// Turns the class of the value behind operand i into the class the instruction sees. The absolute
// value must come before the negation, or -|x| would be classed like |x|. A phi is passed through
// without asking for its modifiers.
uint32_t SignThroughModifiers(const IRInst* inst, uint32_t i, uint32_t cls) {
  if (inst->Opcode() == IrOp::IrPhi) return cls;
  if (inst->GetOperandAbs(i)) cls = SignAbs(cls);
  if (inst->GetOperandNeg(i)) cls = SignNegate(cls);
  return cls;
}

uint32_t RangeThroughModifiers(const IRInst* inst, uint32_t i, uint32_t cls) {
  if (inst->Opcode() == IrOp::IrPhi) return cls;
  if (inst->GetOperandAbs(i)) cls = RangeAbs(cls);
  if (inst->GetOperandNeg(i)) cls = RangeNegate(cls);
  return cls;
}

// s is indexed by operand number and s[0] is not read. The operand modifiers are not looked at
// here, so the caller has to apply them first with SignThroughModifiers.
uint32_t SignOfResult(const IRInst* inst, const std::array<uint32_t, 4>& s) {
  uint32_t cls = 0;
  switch (SignTransferOf(inst->Opcode())) {
    case ClassTransfer::kNone: break;
    case ClassTransfer::kAdd: cls = SignAdd(s[1], s[2]); break;
    case ClassTransfer::kMultiply: cls = SignMultiply(s[1], s[2]); break;
    case ClassTransfer::kMulAdd: cls = SignAdd(SignMultiply(s[1], s[2]), s[3]); break;
    case ClassTransfer::kMaximum: cls = SignMaximum(s[1], s[2]); break;
    case ClassTransfer::kMinimum: cls = SignMinimum(s[1], s[2]); break;
    // Operand 1 is the condition; it picks a value but does not enter the result, so its class is
    // left out.
    case ClassTransfer::kSelect: cls = SignSelect(s[2], s[3]); break;
    case ClassTransfer::kCopy: cls = s[1]; break;
    case ClassTransfer::kReciprocal: cls = SignReciprocal(s[1]); break;
    case ClassTransfer::kRecipSqrt: cls = SignRecipSqrt(s[1]); break;
  }
  cls = SignOutputShift(cls, inst->outputShift);
  return inst->clamp ? SignClamp(cls) : cls;
}

// clampNeeded may be null. Otherwise each call writes it: true if the clamp changes the class,
// false if it does not or if the instruction has no clamp.
uint32_t RangeOfResult(const IRInst* inst, const std::array<uint32_t, 4>& s, bool* clampNeeded) {
  uint32_t cls = 0;
  switch (RangeTransferOf(inst->Opcode())) {
    case ClassTransfer::kAdd: cls = RangeAdd(s[1], s[2]); break;
    case ClassTransfer::kMultiply: cls = RangeMultiply(s[1], s[2]); break;
    case ClassTransfer::kMaximum: cls = RangeMaximum(s[1], s[2]); break;
    case ClassTransfer::kMinimum: cls = RangeMinimum(s[1], s[2]); break;
    case ClassTransfer::kSelect: cls = RangeSelect(s[2], s[3]); break;
    case ClassTransfer::kCopy: cls = s[1]; break;
    default: break;
  }
  // The shift has to come before the clamp. A unit value shifted by 1 becomes unknown, and the
  // clamp then brings it back to unit and is reported as needed; in the other order the clamp
  // would look redundant.
  cls = RangeOutputShift(cls, inst->outputShift);
  bool changed = false;
  if (inst->clamp) {
    const uint32_t clamped = RangeClamp(cls);
    // One, zero and unit pass the clamp unchanged, as they already lie in [0, 1]. An unknown value
    // becomes unit, so its clamp is needed.
    changed = clamped != cls;
    cls = clamped;
  }
  if (clampNeeded) *clampNeeded = changed;
  return cls;
}

uint32_t SeedSignClass(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  // The interval test relies on the float set opcodes being neighbours in the enumeration, from
  // IrSetEFloat to IrSetNEFloat. An opcode inserted between them would get this class too.
  if (op == IrOp::IrFractFloat || (op >= IrOp::IrSetEFloat && op <= IrOp::IrSetNEFloat)) return sign::kNotNegative;
  if ((op == IrOp::IrDot3 || op == IrOp::IrDot4) && IsDotOfItself(inst)) return sign::kNotNegative;
  return sign::kUnknown;
}

uint32_t SeedRangeClass(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  const bool unit = op == IrOp::IrFractFloat || (op >= IrOp::IrSetEFloat && op <= IrOp::IrSetNEFloat);
  // The bound holds before the output shift, so a shift up drops it. The sign seed needs no such
  // check, because scaling cannot make a value negative.
  return unit && inst->outputShift <= 0 ? range::kUnit : range::kUnknown;
}

bool IsDotOfItself(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  if (op != IrOp::IrDot3 && op != IrOp::IrDot4) return false;
  const uint32_t channels = op == IrOp::IrDot3 ? 3 : 4;
  const IROperand* a = inst->GetOperand(1);
  const IROperand* b = inst->GetOperand(2);
  // Both operands negated is accepted, since the two signs cancel in each product; a negate or
  // absolute value on one side only is not.
  if (!a || !b || ((a->modifiers ^ b->modifiers) & (kModNegate | kModAbs)) != 0) return false;
  // Operands without a source instruction are matched by register and number. Two operands with
  // neither source nor register do not count as the same value.
  const bool sameValue = a->source ? a->source == b->source : (a->reg && a->reg == b->reg && a->number == b->number);
  if (!sameValue) return false;
  for (uint32_t c = 0; c < channels; ++c)
    if (inst->GetOperandSwizzleByte(1, c) != inst->GetOperandSwizzleByte(2, c)) return false;
  return true;
}

// Returns 1 for integer, 2 for float and 0 if the type cannot be told; k picks the result and c
// the channel. Float is the fallback for an opcode without an integer flag. 0 comes from a null
// instruction, one without info, or a move chain that breaks off, reaches a phi or uses up the
// step limit.
uint32_t ValueNumericType(const IRInst* inst, uint32_t k, uint32_t c, const Compiler* compiler) {
  // Moves pass the value on; the walk is bounded so that a cyclic chain in
  // broken IR still ends.
  for (uint32_t steps = 0; inst && steps < 4096; ++steps) {
    const OpcodeInfo* info = inst->info;
    if (!info) return 0;
    if (info->Has(OpProp::IsMove)) {
      // A move may swizzle, so the walk goes on with the channel it reads: for c = 0 and a swizzle
      // byte of 2 that is channel 2 of the source. A byte above 3 selects no source channel and
      // ends the walk.
      const uint32_t sel = inst->GetOperandSwizzleByte(1, c & 3);
      if (sel > 3) return 0;
      const IRInst* next = inst->GetSourceInst(1);
      if (!next) {
        const VRegInfo* reg = inst->GetOperandReg(1);
        next = reg ? reg->GetDefInst() : nullptr;
      }
      if (!next || next == inst) return 0;
      // A phi merges several values whose types may differ, so no single maker can be asked.
      if (next->Opcode() == IrOp::IrPhi) return 0;
      inst = next;
      c = sel;
      k = 0;
      continue;
    }
    // The type words of neighbouring channels lie two words apart. Only a known channel marked
    // kValueInt is an integer; a channel that is not known counts as float.
    if ((info->Has(OpProp::IsLoadConst)) && ResultKind(inst) != kRegKindSmi)
      return (inst->knownBits & (1u << (c & 3))) && inst->OpWord(13 + 2 * (c & 3)) == kValueInt ? 1 : 2;
    if (info->Has(OpProp::IsCmp1D) || info->Has(OpProp::IsCmp2)) {
      const uint32_t code = CompareConditionCode(inst);
      return code >= 6 && code <= 17 ? 1 : 2;
    }
    const uint32_t opcode = inst->Opcode();
    // 0x8000 marks result 0 alone as integer, so it counts only for k == 0; 0x4000 counts for any
    // k.
    if (k == 0 && OpcodeCapFlag(compiler, opcode, 0x8000)) return 1;
    return OpcodeCapFlag(compiler, opcode, 0x4000) ? 1 : 2;
  }
  return 0;
}

uint32_t SignClassOfBits(uint32_t bits, uint32_t numericType) {
  // An all-zero word is zero in both types, so this answer needs no type and comes first.
  if (bits == 0) return sign::kZero;
  if (numericType == 1) return static_cast<int32_t>(bits) > 0 ? sign::kPositive : sign::kNegative;
  if (numericType != 2 || IsFloatNaN(bits)) return sign::kUnknown;
  // -0.0 has the sign bit set and would be taken for negative by the next test.
  if (bits == 0x80000000u) return sign::kZero;
  return (bits & 0x80000000u) ? sign::kNegative : sign::kPositive;
}

uint32_t RangeClassOfBits(uint32_t bits, uint32_t numericType) {
  if (bits == 0) return range::kZero;
  if (numericType == 1) return bits == 1 ? range::kOne : bits == 0xffffffffu ? range::kMinusOne : range::kUnknown;
  if (numericType != 2 || IsFloatNaN(bits)) return range::kUnknown;
  if (bits == 0x80000000u) return range::kZero;
  const float f = std::bit_cast<float>(bits);
  // The exact values must be tested before the intervals, which include their ends: 1.0 would
  // otherwise be classed as unit and lose precision.
  if (f == 1.0f) return range::kOne;
  if (f == -1.0f) return range::kMinusOne;
  if (f >= 0.0f && f <= 1.0f) return range::kUnit;
  if (f >= -1.0f && f <= 0.0f) return range::kMinusUnit;
  return range::kUnknown;
}

// Zero bits are answered without the type walk, so inst matters only for other bits. A null inst
// then gives type 0 and an unknown class.
uint32_t SignClassOfConstant(uint32_t bits, const IRInst* inst, uint32_t k, uint32_t c, const Compiler* compiler) {
  return bits == 0 ? sign::kZero : SignClassOfBits(bits, ValueNumericType(inst, k, c, compiler));
}

uint32_t RangeClassOfConstant(uint32_t bits, const IRInst* inst, uint32_t k, uint32_t c, const Compiler* compiler) {
  return bits == 0 ? range::kZero : RangeClassOfBits(bits, ValueNumericType(inst, k, c, compiler));
}

// The order of the operands matters: positive against zero holds under code 2, zero against
// positive fails. An operand swap therefore needs a matching change of code. A class or code out
// of range is undecided.
uint32_t DecideCompareByClass(uint32_t s1, uint32_t code, uint32_t s2) {
  if (s1 >= sign::kCount || s2 >= sign::kCount || code >= kConditionCodeCount) return kCompareUndecided;
  return kCompareTable[s1][code][s2];
}

}  // namespace orv::sc
