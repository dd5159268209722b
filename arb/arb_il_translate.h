// Translation of a program object's instructions into IL tokens: the
// emitters that EmitIL calls once the declarations are written.
//
// Contract:
// - Tokens are appended to the program's token vector; nothing else of the
//   program changes except the in-main flag and the loop depth.
// - A failure (an opcode with no IL in its stage, a register the stage cannot
//   map) returns ok = false with a message; the tokens appended so far are
//   then no valid stream and the caller fails the compile.
#pragma once

#include <string>

#include "arb/arb_program.h"

namespace orv::arb {

struct ArbBodyResult {
  bool ok = true;
  bool wroteResult = false;  // some instruction's destination is a result register
  std::string error;
};

// Appends the IL of every instruction up to the end record; sets/clears the
// in-main flag as it emits endmain.
ArbBodyResult EmitArbInstructions(ArbProgram& program);

// The position transform of a position-invariant vertex program (or one
// writing no position).
ArbBodyResult EmitArbPositionTransform(ArbVertexProgram& program);

}  // namespace orv::arb
