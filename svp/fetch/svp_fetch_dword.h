// Fetch generators of 32-bit elements (SSE2 set): signed and unsigned
// integers, plain or normalised (codes 43-50, 64-71), floats copied as they
// are (73, 74, 76-78, 80), and 64-bit values copied as two raw 32-bit words
// (72, 81).
//
// Contract:
// - Unsigned values convert correctly rounded (their two 16-bit halves
//   exactly, then one rounding of the sum), as the interpreter converts
//   them; normalised ones are (2c + 1) x 2^-32 (signed, the intermediate
//   sums rounded to single precision) and c x 2^-32 (unsigned).
// - svpGenFetchDword1/2 read 8 bytes per vertex, the three- and
//   four-component members 16 and overwrite the 64 scratch bytes at the
//   register file's base with their intermediate values.
// - svpGenFetchRaw64 writes the element's start component c (destination
//   bits 23-24) and (c + 1) AND 3 with no conversion; svpGenFetchRaw64Pair
//   does the same for the first 8 bytes, then writes the next 8 bytes to z
//   and w.
// - Error 1: a code the family does not serve, and the errors of the float
//   family.
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenFetchDword1(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchDword2(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchDword3(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchDword4(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchRaw64(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchRaw64Pair(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
