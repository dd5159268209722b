// Fetch generators of 16-bit integer elements (format codes 6, 7, 9-12,
// 37-42, 60-63): words transposed into one vector per component, widened
// with a sign mask (signed codes) or zeros, converted and scaled by code
// (c/32767, c/65535 or (2c + 1)/65535).
//
// Contract:
// - svpGenFetchShort1 and the two-component members read 4 bytes per
//   vertex, the three- and four-component members 8.
// - A four-component element whose component mask (AND 15) is 3 or less is
//   fetched by the two-component member of the same set, which writes x
//   and y only.
// - The SSE members work in MMX registers and leave them in use (the
//   function tail empties them).
// - Error 1: a code the family does not serve, and the errors of the float
//   family.
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenFetchShort1(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchShort2Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchShort2Sse2(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchShort3(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchShort4Sse(SvpJitContext* context, const void* element, const void* unused);
void svpGenFetchShort4Sse2(SvpJitContext* context, const void* element, const void* unused);

}  // namespace orv::svp
