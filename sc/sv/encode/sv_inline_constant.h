// Operand codes of immediates: the hardware's inline constants (integers
// -16..64 and eight floats) and the 32-bit literal that follows an
// instruction word. The register allocator's hints, the peephole patterns and
// the legaliser ask the same rules as the encoder.
#pragma once

#include <cstdint>

namespace orv::sc {

class SCInst;
struct SCOperand;

inline constexpr uint32_t kSVLiteralCode = 255;
inline constexpr uint32_t kSVIntZeroCode = 128;

// The inline-constant code of a 32-bit value, or kSVLiteralCode when it
// needs a literal.
uint32_t EncodeInlineConstant(uint32_t value);
// The code of a 64-bit value; false when it has no inline code (a 64-bit
// format carries no literal).
bool EncodeInlineConstant64(uint64_t value, uint32_t* code);
// True when the operand is an immediate no inline code expresses (every
// immediate that is neither 4 nor 8 bytes, too); false for registers.
bool NeedsLiteral(const SCOperand* operand);

}  // namespace orv::sc
