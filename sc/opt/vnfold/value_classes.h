// Coarse facts about values that are not constants: the sign class and the
// unit-range class of one channel, how operations transfer them, and how a
// compare is decided from the sign classes of its sources.
//
// Contract:
// - Everything here is a pure function of its arguments (and of the
//   instruction's opcode, modifiers, clamp and output shift where one is
//   given); nothing changes the IR.
// - Class 0 means "unknown" in both families; every transfer answers 0 when
//   it cannot prove more. A decided answer holds for every non-NaN value of
//   the operand classes, computed as the compiler folds the operation (the
//   legacy multiply treats a zero factor of either sign as giving zero).
// - The value records that carry the classes belong to the value numbering;
//   it calls these functions while it evaluates an instruction.
#pragma once

#include <array>
#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

namespace sign {
// Sign classes. 7 to 10 are only known to the compare table: 8 and 10 a value
// shown to differ from all ones, 7 and 9 the value all ones.
inline constexpr uint32_t kUnknown = 0, kNegative = 1, kNotPositive = 2, kZero = 3, kNotZero = 4,
                          kNotNegative = 5, kPositive = 6, kAllOnesA = 7, kNotAllOnesA = 8, kAllOnesB = 9,
                          kNotAllOnesB = 10;
inline constexpr uint32_t kCount = 11;
}  // namespace sign

namespace range {
// Unit-range classes.
inline constexpr uint32_t kUnknown = 0, kOne = 1, kZero = 2, kMinusOne = 3, kUnit = 4, kMinusUnit = 5;
inline constexpr uint32_t kCount = 6;
}  // namespace range

// How an opcode combines its sources' classes.
enum class ClassTransfer : uint8_t {
  kNone,         // nothing known: 0
  kAdd,          // add (s1, s2)
  kMultiply,     // multiply (s1, s2)
  kMulAdd,       // add (multiply (s1, s2), s3)
  kMaximum,      // maximum (s1, s2)
  kMinimum,      // minimum (s1, s2)
  kSelect,       // either of s2 and s3
  kCopy,         // s1
  kReciprocal,   // 1 / s1
  kRecipSqrt,    // 1 / sqrt (s1)
};

ClassTransfer SignTransferOf(uint32_t opcode);
ClassTransfer RangeTransferOf(uint32_t opcode);

// Two-operand sign transfer of one family (row: first operand); classes 7
// to 10 and out-of-range classes give 0.
uint32_t SignAdd(uint32_t a, uint32_t b);
uint32_t SignMultiply(uint32_t a, uint32_t b);
uint32_t SignMaximum(uint32_t a, uint32_t b);
uint32_t SignMinimum(uint32_t a, uint32_t b);
uint32_t SignSelect(uint32_t a, uint32_t b);
// One-operand sign maps.
uint32_t SignAbs(uint32_t a);
uint32_t SignNegate(uint32_t a);
uint32_t SignClamp(uint32_t a);
uint32_t SignReciprocal(uint32_t a);
uint32_t SignRecipSqrt(uint32_t a);
// Scaling by 2^shift: a negative shift may underflow a strict class to zero.
uint32_t SignOutputShift(uint32_t a, int32_t shift);

uint32_t RangeAdd(uint32_t a, uint32_t b);
uint32_t RangeMultiply(uint32_t a, uint32_t b);
uint32_t RangeMaximum(uint32_t a, uint32_t b);
uint32_t RangeMinimum(uint32_t a, uint32_t b);
uint32_t RangeSelect(uint32_t a, uint32_t b);
uint32_t RangeAbs(uint32_t a);
uint32_t RangeNegate(uint32_t a);
uint32_t RangeClamp(uint32_t a);
// A positive shift keeps only zero; a negative one halves at least, so
// exactly 1 and -1 become [0, 1] and [-1, 0].
uint32_t RangeOutputShift(uint32_t a, int32_t shift);

// Source operand classes after the operand's modifiers (absolute value
// first, then negate); phi operands carry none.
uint32_t SignThroughModifiers(const IRInst* inst, uint32_t i, uint32_t cls);
uint32_t RangeThroughModifiers(const IRInst* inst, uint32_t i, uint32_t cls);

// The result class of one channel of inst from its sources' classes
// (indexed from 1, modifiers already applied): the opcode's transfer, then
// the output shift, then the result clamp.
uint32_t SignOfResult(const IRInst* inst, const std::array<uint32_t, 4>& sources);
// The same for the range class; *clampNeeded tells whether the clamp changed
// the class (false: the clamp cannot change the value).
uint32_t RangeOfResult(const IRInst* inst, const std::array<uint32_t, 4>& sources, bool* clampNeeded);

// Classes an opcode gives its written channels whatever its sources are:
// fractions and float set results are not negative, and lie in [0, 1] unless
// shifted up. 0 when the opcode says nothing.
uint32_t SeedSignClass(const IRInst* inst);
uint32_t SeedRangeClass(const IRInst* inst);
// A dot product of a value with itself (both sources read the same
// definition through the same swizzle over the summed channels, with equal
// modifiers) is not negative.
bool IsDotOfItself(const IRInst* inst);

// How operand k (0 = the result) of inst is read, channel c: 0 unknown,
// 1 integer, 2 float. Follows moves back to the value's maker.
uint32_t ValueNumericType(const IRInst* inst, uint32_t k, uint32_t c, const Compiler* compiler);
// Classes of a 32-bit constant read with the given numeric type.
uint32_t SignClassOfBits(uint32_t bits, uint32_t numericType);
uint32_t RangeClassOfBits(uint32_t bits, uint32_t numericType);
uint32_t SignClassOfConstant(uint32_t bits, const IRInst* inst, uint32_t k, uint32_t c, const Compiler* compiler);
uint32_t RangeClassOfConstant(uint32_t bits, const IRInst* inst, uint32_t k, uint32_t c, const Compiler* compiler);

// Published-class predicates the rules ask.
constexpr bool IsNegativeClass(uint32_t s) { return s == sign::kNegative; }
constexpr bool IsNonNegativeClass(uint32_t s) {
  return s == sign::kZero || s == sign::kNotNegative || s == sign::kPositive;
}
constexpr bool IsUnitRangeClass(uint32_t r) { return r == range::kUnit; }

// Compare outcomes.
inline constexpr uint32_t kCompareUndecided = 0, kCompareHolds = 1, kCompareFails = 2;
inline constexpr uint32_t kConditionCodeCount = 18;
// The compare with condition `code` of a value of class s1 against one of
// class s2: holds, fails or undecided.
uint32_t DecideCompareByClass(uint32_t s1, uint32_t code, uint32_t s2);

}  // namespace orv::sc
