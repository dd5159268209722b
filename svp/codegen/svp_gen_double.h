// The double-precision generators: dadd, dmul, ddiv, dmad, the compares
// dne, deq, dge, dlt, dfrac, d2f and f2d (SSE2). A double is the pair of
// components x (low word) and y (high word) of a source.
//
// Contract:
// - Results go to x and y when both are written with the value (modes 1
//   and 1), else to z (low) and w (high); compares write x only, one mask
//   per vertex; dge is false on NaN, as the interpreter.
// - Without SSE2 each refuses (error 1): the program runs interpreted.
// - Double results are never flushed as if they were floats.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenDAdd(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDMul(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDDiv(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDMad(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDCompare(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDFrac(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenD2F(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenF2D(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
