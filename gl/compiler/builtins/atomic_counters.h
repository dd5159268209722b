// The atomic-counter built-ins (atomicCounterIncrement, atomicCounterDecrement,
// atomicCounter): global-data-share operations on the counter's address, or
// append-buffer operations on the counter number. Each leaves one operand,
// the counter value the GLSL function returns.
#pragma once

#include <cstdint>

namespace orv::glsl {
class TIntermUnary;
}

namespace orv::SCL {

class GLCompiler;

// `op` is 419, 420 or 421; `gdsCounters` is the compile's GDS atomic-counter
// word (non-zero: global data share).
void EmitAtomicCounterOp(GLCompiler& compiler, glsl::TIntermUnary& node, int32_t op, int32_t gdsCounters);

}  // namespace orv::SCL
