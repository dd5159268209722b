// Unsigned division and remainder by constants: the placeholders the IL
// reader leaves for them become a literal, a move, a shift, a mask or a
// multiply-high sequence when the divisor is a known constant (option 9);
// otherwise the general expansion they carry as source 3 stands.
//
// Contract:
// - `PlanUnsignedDivision` is a pure function of the divisor; for every
//   divisor d >= 1 and every 32-bit x the plan's sequence gives x / d in
//   32-bit arithmetic (the tests check it against `/`).
// - A shift or mask rewrites the placeholder in place when the new opcode
//   reads the dividend as the placeholder did. Every other plan's sequence
//   (pre-shift, multiply-high, the 33-bit steps, post-shift; for a
//   remainder then x - q * d) goes in front of it and the placeholder
//   becomes a move of the last step (linked form only; in register form
//   the expansion stands). Multiplies, and every step whose opcode reads
//   scalar operands on the chip, go one channel per instruction reading
//   that channel replicated; the others write all the placeholder's
//   channels.
#pragma once

#include <cstdint>

namespace orv::sc {

struct CurrentValue;

// The smallest i in 0..31 with 2^i >= a; 32 when there is none.
uint32_t CeilLog2(uint32_t a);

// The multiplier choice for division by d (>= 1) of N-bit numbers:
// multiply-high by a multiplier of up to 33 bits, then shift by `post`.
struct DivisionMagic {
  bool exactPower = false;  // d = 2^l
  uint32_t l = 0;
  uint32_t post = 0;
  uint64_t multiplier = 0;  // below 2^33
};
DivisionMagic UnsignedDivisionMagic(uint32_t d, uint32_t precision);

// How x / d is computed.
enum class DivisionForm : uint8_t {
  kShift,         // x >> post
  kMultiplyHigh,  // mulhi(x >> preShift, multiplier) >> post
  kWide,          // t = mulhi(x, low word); (((x - t) >> 1) + t) >> (post - 1)
};
struct DivisionPlan {
  DivisionForm form = DivisionForm::kShift;
  uint32_t preShift = 0;
  uint32_t multiplier = 0;  // the low word for kWide
  uint32_t post = 0;
};
// d must be at least 2.
DivisionPlan PlanUnsignedDivision(uint32_t d);

// The rules, reached through the session's value-numbering interface.
bool UDivByZeroOrOneRule(CurrentValue& v);
bool UDivByConstantRule(CurrentValue& v);
bool UModByZeroOrOneRule(CurrentValue& v);
bool UModByPowerOfTwoRule(CurrentValue& v);
bool UModByConstantRule(CurrentValue& v);

}  // namespace orv::sc
