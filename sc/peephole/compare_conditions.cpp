/*
 * Evaluates compare conditions on constant bit patterns and maps a condition to its swapped or
 * complementary code. The opcode selects a reading of the raw bits, the reading selects a C++
 * type, and one shared template computes the relation, so signed, unsigned and float compares
 * differ only in the cast. The complement tables depend on whether the compare reads floats,
 * because unordered operands break the integer rules. Nothing here keeps state between calls.
 */
#include "sc/peephole/compare_conditions.h"

#include <bit>
#include <cmath>

#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

enum class Reading : uint8_t { None, Signed32, Unsigned32, Float32, Signed64, Unsigned64, Float64 };

struct CompareReading {
  SCOpcode opcode;
  Reading reading;
};

// An opcode without a row reads as None, so it folds to false and counts as undefined.
constexpr CompareReading kReadings[] = {
    {SCOpcode::s_cmpsel_i32, Reading::Signed32}, {SCOpcode::s_cmp_i32, Reading::Signed32},
    {SCOpcode::v_cmp_i32, Reading::Signed32},    {SCOpcode::s_cmpsel_u32, Reading::Unsigned32},
    {SCOpcode::s_cmp_u32, Reading::Unsigned32},  {SCOpcode::v_cmp_u32, Reading::Unsigned32},
    {SCOpcode::v_cmp_f32, Reading::Float32},     {SCOpcode::v_cmp_i64, Reading::Signed64},
    {SCOpcode::v_cmp_u64, Reading::Unsigned64},  {SCOpcode::v_cmp_f64, Reading::Float64},
};

constexpr Reading ReadingOf(SCOpcode opcode) {
  for (const CompareReading& r : kReadings) {
    if (r.opcode == opcode) return r.reading;
  }
  return Reading::None;
}

constexpr int32_t kF = 0, kEq = 1, kNe = 2, kGt = 3, kGe = 4, kLt = 5, kLe = 6, kLg = 7, kNlg = 12;

// Ordered relations through operator< and ==; the N forms negate them, so
// unordered operands give false for EQ..LG and true for NE and NGT..NLG.
template <class T>
bool Relation(int32_t condition, T a, T b) {
  // Codes 8 to 12 are the negations of 3 to 7, each five higher. LG is not the same as NE: with a
  // NaN operand LG is false and NE is true.
  switch (condition) {
    case kEq: return a == b;
    case kNe: return !(a == b);
    case kGt: return a > b;
    case kGe: return a >= b;
    case kLt: return a < b;
    case kLe: return a <= b;
    case kLg: return a < b || a > b;
    case 8: return !(a > b);
    case 9: return !(a >= b);
    case 10: return !(a < b);
    case 11: return !(a <= b);
    case kNlg: return !(a < b || a > b);
    default: return false;
  }
}

// Swap and complement tables, indexed by condition 0..12.
constexpr int32_t kSwapped[] = {0, 1, 2, 5, 6, 3, 4, 7, 10, 11, 8, 9, 12};
// GT (3) maps to NGT (8) and not to LE (6): with a NaN both GT and LE are false, so LE would not
// be the complement.
constexpr int32_t kFloatInverse[] = {0, 2, 1, 8, 9, 10, 11, 12, 3, 4, 5, 6, 7};
// Integers have no unordered case, so GT (3) pairs with LE (6) and GE (4) with LT (5). F and 7 to
// 12 map to themselves.
constexpr int32_t kIntegerInverse[] = {0, 2, 1, 6, 5, 4, 3, 7, 8, 9, 10, 11, 12};

bool IsFloatCompare(const SCInst* compare) { return SCRow(compare->opcode).srcType == SCType::Float; }

}  // namespace

int32_t SwapCompareCondition(int32_t condition) {
  return condition >= 0 && condition <= kNlg ? kSwapped[condition] : condition;
}

bool FoldConstantCompare(uint64_t a, uint64_t b, int32_t condition, SCOpcode opcode) {
  const Reading reading = ReadingOf(opcode);
  // False here also stands for "cannot be evaluated". A caller that must tell this from a failed
  // relation asks CompareConditionDefined first.
  if (reading == Reading::None || condition <= kF || condition > kNlg) return false;
  const bool isFloat = reading == Reading::Float32 || reading == Reading::Float64;
  if (!isFloat && condition > kLe) return false;
  const auto lowA = static_cast<uint32_t>(a);
  const auto lowB = static_cast<uint32_t>(b);
  // The reading decides the answer: low words 0xFFFFFFFF and 1 satisfy LT when signed (-1 < 1) but
  // not when unsigned.
  switch (reading) {
    case Reading::Signed32:
      return Relation(condition, static_cast<int32_t>(lowA), static_cast<int32_t>(lowB));
    case Reading::Unsigned32:
      return Relation(condition, lowA, lowB);
    case Reading::Float32:
      return Relation(condition, std::bit_cast<float>(lowA), std::bit_cast<float>(lowB));
    case Reading::Signed64:
      return Relation(condition, static_cast<int64_t>(a), static_cast<int64_t>(b));
    case Reading::Unsigned64:
      return Relation(condition, a, b);
    case Reading::Float64:
      return Relation(condition, std::bit_cast<double>(a), std::bit_cast<double>(b));
    case Reading::None:
      break;
  }
  return false;
}

bool CompareConditionDefined(int32_t condition, SCOpcode opcode) {
  const Reading reading = ReadingOf(opcode);
  // F is accepted here, unlike in FoldConstantCompare's early exit, because false is its correct
  // result.
  if (reading == Reading::None || condition < kF || condition > kNlg) return false;
  return condition <= kLe || reading == Reading::Float32 || reading == Reading::Float64;
}

bool CompareConditionHasInverse(const SCInst* compare) {
  const int32_t c = compare->GetCondition();
  if (c <= kF || c > kNlg) return false;
  return c <= kLe || IsFloatCompare(compare);
}

int32_t InvertCompareCondition(const SCInst* compare, Compiler*) {
  const int32_t c = compare->GetCondition();
  if (c < 0 || c > kNlg) return c;
  return IsFloatCompare(compare) ? kFloatInverse[c] : kIntegerInverse[c];
}

uint32_t CndmaskCompareTruthTable(uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1, const SCInst* compare) {
  const int32_t c = compare->GetCondition();
  const SCOpcode o = compare->opcode;
  // For LT with x = {1, 2} and y = {1, 3}, the pairs (1,3) and (2,3) hold, giving 2 | 8 = 10. A
  // condition that is not defined for the opcode gives 0, which looks like a compare that fails
  // everywhere.
  uint32_t t = 0;
  t |= FoldConstantCompare(x0, y0, c, o) ? 1u : 0u;
  t |= FoldConstantCompare(x0, y1, c, o) ? 2u : 0u;
  t |= FoldConstantCompare(x1, y0, c, o) ? 4u : 0u;
  t |= FoldConstantCompare(x1, y1, c, o) ? 8u : 0u;
  return t;
}

void MergeProductModifiers(const SCInst* add, const SCInst* mul, bool addCommuted, bool mulCommuted, SCInst* mad,
                           uint32_t i, Compiler* compiler) {
  const uint32_t p = addCommuted ? 1 : 0;
  const uint32_t a = mulCommuted ? 1 : 0;
  const bool negP = add->GetSrcNeg(p);
  const bool absP = add->GetSrcAbs(p);
  const bool negA = mul->GetSrcNeg(a);
  const bool absA = mul->GetSrcAbs(a);
  // An outer absolute value erases the factor's own sign, so negA is dropped. Otherwise two
  // negations cancel: negA and negP both set give no negate. The sign goes on one factor, since
  // negating both would cancel it.
  mad->SetSrcNeg(i, absP ? negP : negA != negP);
  mad->SetSrcAbs(i, absA || absP);
  // Must come last, because it folds the modifiers set just above.
  mad->FoldSrcModifiersIntoImmed(i, compiler);
}

}  // namespace orv::sc
