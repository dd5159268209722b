/*
 * Maps 32-bit and 64-bit immediate bit patterns to inline source codes, trying small integers
 * before a short list of floats. Without a match the 32-bit path answers the literal code and the
 * 64-bit path false; NeedsLiteral reduces both to a yes or no.
 */
#include "sc/sv/encode/sv_inline_constant.h"

#include <cstring>

#include "sc/sv/sc_operand.h"

namespace orv::sc {

namespace {

inline constexpr uint32_t kFloatCodeBase = 240;
// The order is the encoding: the index is added to 240, so -1.0 at index 3 becomes 243.
inline constexpr double kInlineFloats[] = {0.5, -0.5, 1.0, -1.0, 2.0, -2.0, 4.0, -4.0};

int32_t FloatCode(double v) {
  for (uint32_t i = 0; i < sizeof(kInlineFloats) / sizeof(kInlineFloats[0]); ++i)
    if (v == kInlineFloats[i]) return static_cast<int32_t>(kFloatCodeBase + i);
  return -1;
}

}  // namespace

uint32_t EncodeInlineConstant(uint32_t value) {
  const auto v = static_cast<int32_t>(value);
  if (v >= 0 && v <= 64) return kSVIntZeroCode + static_cast<uint32_t>(v);
  // Negatives count upward: -1 gives 193, -16 gives 208.
  if (v >= -16 && v <= -1) return static_cast<uint32_t>(192 - v);
  float f;
  std::memcpy(&f, &value, 4);
  const int32_t code = FloatCode(f);
  return code >= 0 ? static_cast<uint32_t>(code) : kSVLiteralCode;
}

bool EncodeInlineConstant64(uint64_t value, uint32_t* code) {
  const auto v = static_cast<int64_t>(value);
  if (v >= 0 && v <= 64) {
    *code = kSVIntZeroCode + static_cast<uint32_t>(v);
    return true;
  }
  if (v >= -16 && v <= -1) {
    *code = static_cast<uint32_t>(192 - v);
    return true;
  }
  double d;
  std::memcpy(&d, &value, 8);
  const int32_t f = FloatCode(d);
  // The output stays unwritten here, so callers must test the result first.
  if (f < 0) return false;
  *code = static_cast<uint32_t>(f);
  return true;
}

bool NeedsLiteral(const SCOperand* operand) {
  if (!operand || operand->kind != SCOperandKind::Immediate) return false;
  uint32_t code = 0;
  if (operand->size == 4) return EncodeInlineConstant(operand->valueLow) == kSVLiteralCode;
  if (operand->size == 8) return !EncodeInlineConstant64(operand->Value64(), &code);
  // Immediates of other sizes count as needing a literal.
  return true;
}

}  // namespace orv::sc
