// Unsigned division and remainder, which no hardware instruction computes:
// per channel a reciprocal estimate of the divisor, one refinement, a
// quotient estimate, the remainder and two corrections; a zero divisor
// gives all ones. Under ValueSimplification the result is wrapped in
// `IrUDivPreVn`/`IrUModPreVn` so value numbering can still fold constant
// divisions. `InstallDivideExpansion` gives the CFG the same expansion for
// divisors only known at run time (`CFG::divide`).
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IlTempEmitter;

// An operand of the expansion: a register and the swizzle it is read with.
struct IlDivideOperand {
  int32_t number;
  uint32_t kind;
  uint32_t swizzle;
};

// Writes `dest` (kind R) under `writeMask` with X / Y (quotient) or X mod Y.
// All intermediate values live in six fresh temporaries.
void ExpandUnsignedDivMod(IlTempEmitter& emit, int32_t dest, uint32_t writeMask, IlDivideOperand x,
                          IlDivideOperand y, bool quotient);

// Installs `CFG::divide` for the shader.
void InstallDivideExpansion(CFG* cfg);

}  // namespace orv::sc
