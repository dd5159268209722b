// Predicates, replace hooks and setups of the first pattern families: folds
// to moves, multiply-add, compare swap, compare-select chains, constant
// selects, selects under logic, minimum and maximum, bit tests and
// inversions, compare rewriting, constant compares. The rows that use them
// stand in pattern_rows.cpp at their positions.
#pragma once

#include "sc/peephole/peephole_optimizer.h"

namespace orv::sc::patterns {

// Folds of two immediates into a move (constant_moves.cpp). The 32-bit
// hooks read the low value words; the 64-bit shifts both words of source 0.
void LshlToMov32Hook(PeepholeMatch& m);
void LshrToMov32Hook(PeepholeMatch& m);
void AshrToMov32Hook(PeepholeMatch& m);
void LshlToMov64Hook(PeepholeMatch& m);
void LshrToMov64Hook(PeepholeMatch& m);
void AshrToMov64Hook(PeepholeMatch& m);
void AddToMovHook(PeepholeMatch& m);
void MulU24ToMovHook(PeepholeMatch& m);

// Multiply-add fusion and splitting (multiply_add.cpp).
bool MulAddIPredicate(PeepholeMatch& m);
void MulAddFHook(PeepholeMatch& m);
void ProductModifiersFreeSetup(PeepholePattern* pattern, Compiler* compiler);
bool MadToMul32Predicate(PeepholeMatch& m);
bool MadToMul64Predicate(PeepholeMatch& m);

// Compare operand swap (compare_swap.cpp).
bool CmpSwapPredicate(PeepholeMatch& m);
void CmpSwapHook(PeepholeMatch& m);

// Compare-select chains to lane-mask logic (compare_select_logic.cpp).
bool NonZeroArmPredicate(PeepholeMatch& m);
void NegatedSelectSetup(PeepholePattern* pattern, Compiler* compiler);

// Compares of constant selects (constant_select_compares.cpp).
bool SelectCmpToMovPredicate(PeepholeMatch& m);
bool SelectCmpToNotPredicate(PeepholeMatch& m);
bool SelectCmpToTruePredicate(PeepholeMatch& m);
bool SelectCmpToFalsePredicate(PeepholeMatch& m);
bool SelectsCmpToLogicalPredicate(PeepholeMatch& m);
void SelectsCmpToLogicalHook(PeepholeMatch& m);
bool SelectsCmpToLogicalSwappedPredicate(PeepholeMatch& m);
void SelectsCmpToLogicalSwappedHook(PeepholeMatch& m);
bool SelectsCmpToFalsePredicate(PeepholeMatch& m);
bool SelectsCmpToTruePredicate(PeepholeMatch& m);
bool SelectsCmpToMov1Predicate(PeepholeMatch& m);
bool SelectsCmpToMov2Predicate(PeepholeMatch& m);
bool SelectsCmpToNot1Predicate(PeepholeMatch& m);
bool SelectsCmpToNot2Predicate(PeepholeMatch& m);

// Selects combined by logic (select_logic.cpp).
void AndOfSelectConstantsHook(PeepholeMatch& m);

// Minimum and maximum (min_max.cpp).
bool GreaterSelectToMinPredicate(PeepholeMatch& m);
bool GreaterConditionPredicate(PeepholeMatch& m);
bool LessConditionPredicate(PeepholeMatch& m);

// Bit tests and inversions (bit_tests.cpp).
bool InvertibleComparePredicate(PeepholeMatch& m);
void CmpNotToCmpHook(PeepholeMatch& m);
bool InvertSelectPredicate(PeepholeMatch& m);
void InvertSelectHook(PeepholeMatch& m);

// Compare rewriting (compare_rewrite.cpp).
void NotCmpHook(PeepholeMatch& m);
bool AddCmpPredicate(PeepholeMatch& m);
void AddCmpHook(PeepholeMatch& m);
bool Cmp64LowPredicate(PeepholeMatch& m);
void Cmp64LowHook(PeepholeMatch& m);
bool Cmp64HighPredicate(PeepholeMatch& m);
void Cmp64HighHook(PeepholeMatch& m);

// Constant compares to moves (constant_compare_moves.cpp).
bool CmpFalsePredicate(PeepholeMatch& m);
bool CmpTruePredicate(PeepholeMatch& m);

}  // namespace orv::sc::patterns
