// Stage generators of the special functions: the splits for 2^x and
// log2 x (slots 8 and 9), the refined reciprocal and reciprocal square
// root (slots 10 and 11) and the lane mask (slot 16).
//
// Contract:
// - Exp2 split: X becomes 2^floor(x) with the exponent clamped to
//   [-127, 127] (2^-127 comes out as 0.0), F the fraction x - floor x; for
//   |x| below 2^31.
// - Log2 split of x >= 0: X becomes the unbiased exponent as a float (Z
//   where x is 0), M the mantissa with exponent 0, in [1, 2) (1.0 for 0).
// - Reciprocal: 1/x within 2^-21 relative after one Newton step; +-0 gives
//   +-infinity and +-infinity gives 0 (the step alone would give NaN).
//   Reciprocal square root likewise, +infinity for 0 and 0 for +infinity.
//   Without jitFlags bit 0x2 each is the bare estimate.
// - The SSE members do their integer work in MMX registers and the
//   scratch rows 0, 2 and 3; nothing of SSE2 is emitted.
// - Lane mask: eax gets the sign bit of each lane of V (bit k, lane k).
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

enum SvpFunctionSlot : uint32_t {
  kSvpStageExp2Split = 8,
  kSvpStageLog2Split = 9,
  kSvpStageReciprocal = 10,
  kSvpStageReciprocalSqrt = 11,
  kSvpStageLaneMask = 16,
};

struct SvpExp2SplitArgs {
  X86Operand value;     // x in, 2^floor(x) out
  X86Operand fraction;  // out
};
struct SvpLog2SplitArgs {
  X86Operand value;     // x in, the exponent out
  X86Operand mantissa;  // out
  X86Operand zeroCase;  // the exponent where x is 0
};
struct SvpValueArgs {
  X86Operand value;
};

void svpGenExp2SplitSse2(SvpJitContext* context, const void* args);
void svpGenExp2SplitSse(SvpJitContext* context, const void* args);
void svpGenLog2SplitSse2(SvpJitContext* context, const void* args);
void svpGenLog2SplitSse(SvpJitContext* context, const void* args);
void svpGenReciprocal(SvpJitContext* context, const void* args);
void svpGenReciprocalSqrt(SvpJitContext* context, const void* args);
void svpGenLaneMask(SvpJitContext* context, const void* args);

void svpFillFunctionStages(SvpJitContext* context, bool sse2);

}  // namespace orv::svp
