// The vector generators: crs, dp2, dp3, dst, nrm and faceforward (mmul has
// its own file).
//
// Contract:
// - Every component is computed before any is stored, so a source naming
//   the destination reads the values from before the instruction.
// - crs writes x, y and z; w in mode 1 stays unwritten. dp2 and dp3 are dp4
//   with the left-out components at 0.0.
// - nrm scales by 1/sqrt of the sum of squares of x, y, z (and w with
//   control bit 2); a zero sum's scale is the zero rule's (0x7F7FFFFF,
//   0.0, or +infinity under rules 2 and 3).
// - faceforward gives src2 where dot(src0, src1) has its sign bit set,
//   -src2 elsewhere (-0.0 gives src2).
// - After any generator every slot's use count is 0 and jitFlags bit 0 is
//   clear, also when it failed.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenCrs(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDp2(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDp3(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenDst(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenNrm(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenFaceForward(SvpJitContext* context, const SvpDecodedInst* inst);

// Temporary n of the 32 the pipeline reserves beyond the program's own.
uint32_t svpScratchTemporary(const SvpJitContext* context, uint32_t n);

}  // namespace orv::svp
