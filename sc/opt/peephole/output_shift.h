// Output shifts made from doublings and products with powers of two: the
// result scale 2^k an instruction carries replaces a constant operand.
//
// Contract:
// - The chip decides which shifts an opcode takes (`CanApplyOutputShift`)
//   and whether products become shifts at all (`FoldsMulPow2ToShift`).
// - Constants are read with their operands' negate and absolute value.
// - Nothing changes unless every condition holds; the instruction object
//   stays the same (users keep their links).
#pragma once

namespace orv::sc {

class Compiler;
class IRInst;

// add(x, x) becomes a move of x with one more shift; mul(x, 2^e) for e in
// -3..3 a move of +-x with e more; mad(2.0, x, +-1.0) becomes
// mad(1.0, x, +-0.5) with one more. Answers inst.
IRInst* FoldIntoOutputShift(IRInst* inst, Compiler* compiler);

}  // namespace orv::sc
