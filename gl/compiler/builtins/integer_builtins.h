// The integer built-ins with carries and wide products, the bit-field
// built-ins, the media built-ins and memoryBarrier. None converts its
// arguments: each is translated as it stands and used as its visit left it.
// Calls that return a value leave it on the stack; the ones that only write
// out-parameters (the wide products, swapc) and memoryBarrier leave nothing.
#pragma once

#include <cstdint>

namespace orv::glsl {
class TIntermAggregate;
}

namespace orv::SCL {

class GLCompiler;

// uaddCarry: icarry into the carry argument, iadd into the result.
void EmitUaddc(GLCompiler& compiler, glsl::TIntermAggregate& node);
// usubBorrow: iborrow into the borrow argument, iadd with -y into the result.
void EmitUsubb(GLCompiler& compiler, glsl::TIntermAggregate& node);
// imulExtended / umulExtended: the high half, then the low half.
void EmitMulExtended(GLCompiler& compiler, glsl::TIntermAggregate& node);
// ubfe, ibfe, bfi, bitfieldExtract, bitfieldInsert (by `op`).
void EmitBitfieldOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op);
// swapc: two cmov_logical into the two out-parameters.
void EmitSwapc(GLCompiler& compiler, glsl::TIntermAggregate& node);
// bitAlignInt, byteAlignInt, lerpUint; need the media instructions.
void EmitAlignOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, bool mediaInstructions);
// sad, sadHi, sad4; need the media instructions.
void EmitSadOp(GLCompiler& compiler, glsl::TIntermAggregate& node, int32_t op, bool mediaInstructions);
// The one fence token with the memory flag.
void EmitMemoryBarrier(GLCompiler& compiler, glsl::TIntermAggregate& node);

}  // namespace orv::SCL
