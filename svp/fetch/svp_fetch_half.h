// Fetch generators of half-float elements (format codes 15, 16, 51, 52):
// the halves' bit patterns converted with integer operations. Normal halves
// convert exactly; exponent 0 gives a zero of the half's sign and exponent
// 31 an infinity of its sign, as the interpreter decodes them.
//
// Contract:
// - svpGenFetchHalf1 and the two-component members read 4 bytes per
//   vertex, the three- and four-component members 8.
// - A four-component element whose component mask (AND 15) is 3 or less is
//   fetched by the two-component member of the same set (x and y only).
// - The SSE members work in MMX registers (left in use: the function tail
//   empties them) and pass their results through the scratch bytes at the
//   register file's base: 32 of them for two components, 64 for four.
// - Error 1: the errors of the float family.
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenFetchHalf1(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchHalf2Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchHalf2Sse2(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchHalf3(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchHalf4Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchHalf4Sse2(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
