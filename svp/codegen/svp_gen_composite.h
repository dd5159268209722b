// The composite scalar functions: exp, log, pow, exn and lit, built from
// the simpler generators through the reserved scratch temporaries.
//
// Contract:
// - exp and log write 2^w and log2 |w| (source 0's w) to every component
//   the modes select; the destination's shift scale applies before its
//   clamp.
// - pow is 2^(w1 log2 |w0|); exn is 2^(w log2 e).
// - lit gives (1, x where x > 0 else 0, y^w where x > 0 and y > 0 else 0,
//   1), the exponent clamped to [-127, 127]; the power is computed for all
//   lanes and masked (no branch), and every component reads the source as
//   it was before the instruction.
#pragma once

#include "svp/codegen/svp_operand_load.h"

namespace orv::svp {

void svpGenExp(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLog(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenPow(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenExn(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenLit(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
