// The generator of mmul: a vector times the rows of a matrix.
//
// Contract:
// - The fused product (stage slot 15) takes the whole instruction when it
//   accepts it.
// - Otherwise each component c in write mode 1 below the shape's row count
//   is one dot product (dp4 for shapes 0 and 1, dp3 for 2-4) of src0 with
//   the row src1 + c, run through the opcode table's entry on a copy of the
//   instruction that computes component c only; components at or past the
//   row count stay unwritten; write modes 2 and 3 write their constants.
//   An unknown shape writes only the constants.
// - The dot products come from the table, so mmul fails where they are
//   not built, as they do.
#pragma once

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

void svpGenMmul(SvpJitContext* context, const SvpDecodedInst* inst);

}  // namespace orv::svp
