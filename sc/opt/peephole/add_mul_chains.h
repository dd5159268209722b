// Reassociation of float add and multiply chains: c op (a op b) is
// regrouped so that two chains sharing two operands compute the shared pair
// in one inner instruction that both read. Only where the compiler may
// ignore rounding differences (the caller checks the option and denormal
// handling).
//
// Contract:
// - Linked form with use lists; use counters and lists stay in step.
// - A chain's inner instruction has the outer's opcode, no clamp, shift or
//   side links, and is neither kept nor fixed; both compute channel by
//   channel. A chain whose operands all have one use is never rewritten.
// - Operands match on instruction, swizzle (the shared one covers the
//   other's), absolute value and, for adds, negate; products fix the sign
//   on the reading operand.
// - The shared instruction is always before its new reader; an absorbed
//   inner instruction goes when nothing reads it any more.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

// Tries the chains through inst's source 1, then source 2. Answers whether
// anything changed.
bool ReassociateAddMulChains(IRInst* inst, CFG* cfg);

}  // namespace orv::sc
