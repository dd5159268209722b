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

#include <functional>
#include <string>

#include "arb/arb_program.h"

namespace orv::arb {

struct ArbBodyResult {
  bool ok = true;
  bool wroteResult = false;  // some instruction's destination is a result register
  std::string error;
};

// What must close the main program (the position transform, the copies of
// relatively written results, a fragment's default colour): called with
// whether a result was written so far wherever main ends, right before its
// endmain and before a return that leaves main from inside a block, so it
// never lands in the last subroutine. False fails the translation.
using ArbMainEpilogue = std::function<bool(ArbProgram& program, bool wroteResult)>;

// Appends the IL of every instruction up to the end record; sets/clears the
// in-main flag as it emits endmain. When the program never leaves main
// (InMain() still set afterwards), the caller runs its epilogue itself.
ArbBodyResult EmitArbInstructions(ArbProgram& program, const ArbMainEpilogue& beforeEndMain = {});

// The position transform of a position-invariant vertex program (or one
// writing no position).
ArbBodyResult EmitArbPositionTransform(ArbVertexProgram& program);

}  // namespace orv::arb
