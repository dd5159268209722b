// Fetch generators of 8-bit integer elements (format codes 4, 5, 8, 30-36,
// 53-59): the four vertices' bytes widened (sign or zero extension by
// code), transposed into one vector per component, converted and scaled
// (c/255 or (2c + 1)/255 by code).
//
// Contract:
// - Every member reads 4 bytes per vertex from the element's offset,
//   whatever the element's size.
// - svpGenFetchByte1/2/3 write x, x-y, x-y-z; the four-byte members x-w.
//   Code 4 takes x from byte 2 and z from byte 0.
// - svpGenFetchByte4Sse works in MMX registers and leaves them in use (the
//   function tail empties them); the others are SSE2.
// - svpGenFetchByte4Sse2 on a packed stream (layout 1) loads the four
//   component vectors at offset + 16k and converts nothing.
// - Error 1: a code the family does not serve, and the errors of the float
//   family (stream past 31, offset past 32 bits, no lane per vertex).
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenFetchByte1(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchByte2(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchByte3(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchByte4Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchByte4Sse2(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
