// Compare conditions as the patterns reason about them.
//
// Contract:
// - Conditions are the codes of SCCondition (0 F .. 12 NLG); integer
//   compares use 0-6. Every routine is total: codes above 12, opcodes that
//   are not compares and any immediate bit pattern give a defined answer.
// - Constants are 64-bit values made of an immediate's two value words, low
//   word first; the 32-bit compares read only the low word.
#pragma once

#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_opcodes.h"

namespace orv::sc {

// The condition that holds with the two operands exchanged: GT/LT, GE/LE,
// NGT/NLT, NGE/NLE swap; every other code is returned unchanged.
int32_t SwapCompareCondition(int32_t condition);

// Whether a stands in the condition's relation to b under the opcode's
// reading (s_cmp*/v_cmp_* 32- and 64-bit, signed, unsigned, float). NaNs are
// unordered, -0.0 equals +0.0, denormals compare as they are. F, codes above
// 12, codes 7-12 on integer opcodes and non-compare opcodes give false.
bool FoldConstantCompare(uint64_t a, uint64_t b, int32_t condition, SCOpcode opcode);

// Whether FoldConstantCompare states what a compare of the opcode with the
// condition computes: 0-12 for float compares, 0-6 for integer ones. The
// rows that fold compares leave the others alone.
bool CompareConditionDefined(int32_t condition, SCOpcode opcode);

// Whether the compare's condition has a complement: EQ-LE always, LG-NLG
// only for float compares. F and codes above 12 have none.
bool CompareConditionHasInverse(const SCInst* compare);

// The complementary condition of the compare (float: EQ/NE, GT/NGT, ...,
// LG/NLG; integer: EQ/NE, GT/LE, GE/LT); a condition without a complement
// is returned unchanged, so callers test CompareConditionHasInverse first.
int32_t InvertCompareCondition(const SCInst* compare, Compiler* compiler);

// The 4-bit truth table of compare(select(c1, x0, x1), select(c2, y0, y1)):
// bit 2*A + B is the result where c1's bit is A and c2's is B.
uint32_t CndmaskCompareTruthTable(uint64_t x0, uint64_t x1, uint64_t y0, uint64_t y1, const SCInst* compare);

// Moves the add's modifiers on the product (source 0 of the add pattern, at
// its examined place) into source `i` of the new multiply-add, whose copy
// came from the multiply's pattern source 0: neg = negP where absP, else
// negA ^ negP; abs = absA | absP; then folds them into an immediate.
void MergeProductModifiers(const SCInst* add, const SCInst* mul, bool addCommuted, bool mulCommuted, SCInst* mad,
                           uint32_t i, Compiler* compiler);

}  // namespace orv::sc
