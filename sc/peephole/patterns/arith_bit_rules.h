// Predicates and replace hooks of the shift, mask, bit-field, logic, abs and
// add, min/max and multiply rows. The rows themselves (notation, benefit,
// round, gate) stand in pattern_rows.cpp; node indices below are the
// notation's (match nodes children first, replacement nodes in order).
#pragma once

#include "sc/peephole/peephole_optimizer.h"

namespace orv::sc::rules {

// Shifts and masks.
void LshlLshrMaskHook(PeepholeMatch& m);
void ShrLshlMaskHook(PeepholeMatch& m);
bool LshlAshrAndPredicate(PeepholeMatch& m);
void ShrAndLshlMaskHook(PeepholeMatch& m);
bool AndLshlPredicate(PeepholeMatch& m);
bool AndShrPredicate(PeepholeMatch& m);
bool OrLshlPredicate(PeepholeMatch& m);
bool OrShrPredicate(PeepholeMatch& m);
bool MergeToMov64Predicate(PeepholeMatch& m);
void MergeToMov64Hook(PeepholeMatch& m);
bool PhiPhiMergePredicate(PeepholeMatch& m);
void PhiPhiMergeHook(PeepholeMatch& m);

// Bit-field extracts.
bool ShrAndToBfePredicate(PeepholeMatch& m);
// Writes only the width, source 2 of the new extract; mask 0xFF gives 8.
void ShrAndToBfeHook(PeepholeMatch& m);
// The mask's run of ones must start exactly at the shift count: 0xFF0 shifted by 4 qualifies,
// shifted by 3 it does not.
bool AndShrToBfePredicate(PeepholeMatch& m);
void AndShrToBfeHook(PeepholeMatch& m);
bool LshlShrToBfePredicate(PeepholeMatch& m);
void LshlShrToBfeHook(PeepholeMatch& m);
bool AndBfeToAndPredicate(PeepholeMatch& m);
// Holds when the mask keeps the whole extracted field, so the and has no effect on the result.
// Field 0xFF0 under mask 0xFFF passes.
bool AndBfeToBfePredicate(PeepholeMatch& m);
// The opposite case: mask and field share no bit, as with 0xF and 0xFF0, so the extract can only
// yield zero.
bool AndBfeToMovPredicate(PeepholeMatch& m);
bool BfeAndToAndPredicate(PeepholeMatch& m);
// Accepts signed extracts as well, but under a stricter rule: the mask must then be exactly as
// wide as the field.
bool BfeAndToBfePredicate(PeepholeMatch& m);
void BfeAndToBfeHook(PeepholeMatch& m);
// The shift count and the field offset add up, so a shift by 4 before an extract at 8 becomes an
// extract at 12.
bool ShrBfePredicate(PeepholeMatch& m);
void ShrBfeHook(PeepholeMatch& m);
bool LshlBfePredicate(PeepholeMatch& m);
void LshlBfeHook(PeepholeMatch& m);
bool BfeShrPredicate(PeepholeMatch& m);
void BfeShrHook(PeepholeMatch& m);
// Reads scalar extract operands, where offset and width are packed in one immediate.
bool SBfeSBfePredicate(PeepholeMatch& m);
bool BfeLshlToAndPredicate(PeepholeMatch& m);
void BfeLshlToAndHook(PeepholeMatch& m);

// Bit-field inserts and mask merges.
void AndAndMaskHook(PeepholeMatch& m);
void AndAndJoinMaskHook(PeepholeMatch& m);
bool DisjointMasksPredicate(PeepholeMatch& m);
bool BfeLshlAndOrPredicate(PeepholeMatch& m);
void BfeLshlAndOrHook(PeepholeMatch& m);
void AndLshlAndHook(PeepholeMatch& m);
bool ComplementMasksPredicate(PeepholeMatch& m);
bool AndBfiLeftPredicate(PeepholeMatch& m);
bool AndBfiRightPredicate(PeepholeMatch& m);
bool MaskLogicalMaskPredicate(PeepholeMatch& m);
bool BfeLogicalMaskPredicate(PeepholeMatch& m);
bool ShiftPairMaskPredicate(PeepholeMatch& m);
bool ShiftPairInsertPredicate(PeepholeMatch& m);
void ShiftPairHook(PeepholeMatch& m);
bool FunnelToLshr64Predicate(PeepholeMatch& m);
void FunnelToLshr64Setup(PeepholePattern* pattern, Compiler* compiler);
bool BfiInvertMaskPredicate(PeepholeMatch& m);
void BfiInvertMaskHook(PeepholeMatch& m);

// Logic.
bool ShiftPairSumPredicate(PeepholeMatch& m);
void ShiftPairSumHook(PeepholeMatch& m);
void SXorToMovHook(PeepholeMatch& m);
bool CanPushDownOutputModifiers(PeepholeMatch& m);
void PushDownOutputModifiersHook(PeepholeMatch& m);
bool MovScaleAddPredicate(PeepholeMatch& m);
void MovScaleAddHook(PeepholeMatch& m);

// Abs, negate and add chains.
bool UncommutedPredicate(PeepholeMatch& m);
// Applies the same float rules as AddZeroToMovePredicate.
bool SubZeroNegPredicate(PeepholeMatch& m);
// The sum wraps at 32 bits, so 5 and 0xFFFFFFFB cancel and pass.
bool AddAddToMovPredicate(PeepholeMatch& m);
// Writes the combined addend, again modulo 32 bits; 3 and 4 give 7.
void AddAddSumHook(PeepholeMatch& m);
// Also refuses when the operand is not bound.
bool AddNotImmediatePredicate(PeepholeMatch& m);
// Needs a vector ALU root, and then either a denormal mode that keeps them all or float rules that
// are not strict for that root. Without shader info the rules count as strict.
bool AddZeroToMovePredicate(PeepholeMatch& m);
// Since ~x equals -x - 1, ~x + c becomes (c - 1) - x and the hook writes c - 1. With c = 5 and x =
// 2 both forms give 2.
void NotAddToSubHook(PeepholeMatch& m);

// Min, max and median.
bool MedianIPredicate(PeepholeMatch& m);
bool MedianUPredicate(PeepholeMatch& m);
bool MedianFPredicate(PeepholeMatch& m);
bool MedianIReversedPredicate(PeepholeMatch& m);
bool MedianUReversedPredicate(PeepholeMatch& m);
bool MedianFReversedPredicate(PeepholeMatch& m);
bool BoundMovIPredicate(PeepholeMatch& m);
bool BoundMovUPredicate(PeepholeMatch& m);
bool BoundMovFPredicate(PeepholeMatch& m);
bool BoundMovIReversedPredicate(PeepholeMatch& m);
bool BoundMovUReversedPredicate(PeepholeMatch& m);
bool BoundMovFReversedPredicate(PeepholeMatch& m);

// Carries and multiplies.
bool MulLo24ToShiftPredicate(PeepholeMatch& m);
bool MulPowerOfTwoPredicate(PeepholeMatch& m);
void MulShiftCountHook(PeepholeMatch& m);
bool MulHi32ToShiftPredicate(PeepholeMatch& m);
void MulHi32ToShiftHook(PeepholeMatch& m);
void MulLoShiftToMulHook(PeepholeMatch& m);
void MulU24ProductHook(PeepholeMatch& m);

}  // namespace orv::sc::rules
