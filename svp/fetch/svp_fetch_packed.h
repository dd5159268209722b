// The fetch generator of three 10-bit fields packed in 32 bits (format
// codes 13 and 14, SSE set only): field k in bits 10k to 10k + 9 gives
// component k; code 13 converts the unsigned fields to their integer
// values, code 14 the signed fields divided by 511. Bits 30-31 are not
// read.
//
// Contract: reads 4 bytes per vertex, writes x, y and z, works in MMX
// registers and leaves them in use (the function tail empties them).
// Error 1: a code the generator does not serve, and the errors of the
// float family.
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenFetchDec3Sse(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
