// Operand checks and result types of unary and binary operator nodes. The
// implicit conversions are already in place; promotion only checks, types
// the node and rewrites the multiply family into the linear-algebra codes.
#pragma once

#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"

namespace orv::glsl {

// False when no such operation exists for the operand types; the node's type
// (and for the multiply family its operator) is set on success. Nothing is
// written to the sink.
bool PromoteBinary(TIntermBinary& node, TMessageSink& sink);
bool PromoteUnary(TIntermUnary& node, TMessageSink& sink);

}  // namespace orv::glsl
