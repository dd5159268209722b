// Short sequences the fetch and integer generators share: the stream
// pointer load, the four-vertex gathers and the signed 32-bit multiply.
//
// Contract:
// - svpLoadStreamPointer: eax = the stride of input stream n, edx (a
//   pointer register) = its read pointer; n past the batch state's 32
//   streams is error 1.
// - The gathers read element offset a of four consecutive vertices, edx
//   pointing at the first and eax holding the stride, into mm0-mm3 or the
//   four operands given, and leave edx two strides on.
// - svpEmitSignedMultiply32: a becomes the signed 64-bit product a x b per
//   lane, its low 32 bits (kSvpProductLow) or its high 32 bits
//   (kSvpProductHigh). The high half of a negative product is the high
//   half of its 64-bit two's complement (a borrow from the low half
//   included), not the negated high half of the magnitude's product.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

inline constexpr uint32_t kSvpProductLow = 0xE8;
inline constexpr uint32_t kSvpProductHigh = 0xED;

void svpLoadStreamPointer(X86EmitContext* context, uint32_t stream);
void svpGatherDwordsMmx(X86EmitContext* context, int32_t offset);
void svpGatherDwordsXmm(X86EmitContext* context, int32_t offset, const X86Operand (&destinations)[4]);
void svpGatherQwordsMmx(X86EmitContext* context, int32_t offset);
void svpGatherQwordsXmm(X86EmitContext* context, int32_t offset, const X86Operand (&destinations)[4]);
void svpEmitSignedMultiply32(SvpJitContext* context, const X86Operand& a, const X86Operand& b, uint32_t form);

}  // namespace orv::svp
