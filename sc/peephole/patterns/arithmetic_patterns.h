// Predicates and replace hooks of the arithmetic pattern families: operations
// folded through constant selects, multiplies of selects, compares or-ed
// with NaN tests, and constants reassociated out of shifts and multiplies.
// The carry forms from selects need none (their constants are in the rows).
//
// Contract:
// - Every predicate reads only what the match bound and answers false,
//   never guesses, where the fold cannot be made exactly as the matched root
//   computes it.
// - Every hook runs after its predicate accepted the same match and writes
//   only the immediates or condition its row leaves to it; no failure path.
#pragma once

#include <cstdint>

#include "sc/peephole/peephole_optimizer.h"

namespace orv::sc {

// Operations folded through a select of two immediates.
enum class SelectFold : uint8_t { And, Or, Xor, Not, Add, SubL, SubR, AddF, MulF, CvtFI, CvtFU, Lshl, Lshr, Ashr,
                                  BfeI, BfeU };

// The integer and conversion folds of one arm value: v the arm, k (and k2
// for the field extracts) the root's constants.
uint32_t FoldSelectArm(SelectFold fold, uint32_t v, uint32_t k, uint32_t k2);

// The float folds evaluate the root itself with each arm's constant in
// place of the select; the predicate refuses where the evaluator declines.
bool SelectFloatFoldExact(PeepholeMatch& match);
template <SelectFold F>
void FoldThroughSelect(PeepholeMatch& match);
extern template void FoldThroughSelect<SelectFold::And>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Or>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Xor>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Not>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Add>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::SubL>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::SubR>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::AddF>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::MulF>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::CvtFI>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::CvtFU>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Lshl>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Lshr>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::Ashr>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::BfeI>(PeepholeMatch&);
extern template void FoldThroughSelect<SelectFold::BfeU>(PeepholeMatch&);

// Multiplies of selects: the root multiply keeps all its denormals (float
// mode 4) or the shader's float rules are relaxed for it.
bool MultiplyFloatRulesRelaxed(PeepholeMatch& match);

// Compare-or-NaN: the unordered-or form of an ordered relation (GT, GE, LT,
// LE); -1 for every other condition.
int32_t UnorderedCondition(int32_t condition);
bool CompareOrNanOrdered(PeepholeMatch& match);
bool CompareOrNanConstantOrdered(PeepholeMatch& match);
void CompareOrNanSetUnordered(PeepholeMatch& match);

// Reassociation: the folded addend of the new add.
enum class Reassociation : uint8_t { Lshl, Mul32, MulI24, MulU24 };
uint32_t ReassociatedAddend(Reassociation kind, uint32_t addend, uint32_t factor);
template <Reassociation R>
void ReassociateAddend(PeepholeMatch& match);
extern template void ReassociateAddend<Reassociation::Lshl>(PeepholeMatch&);
extern template void ReassociateAddend<Reassociation::Mul32>(PeepholeMatch&);
extern template void ReassociateAddend<Reassociation::MulI24>(PeepholeMatch&);
extern template void ReassociateAddend<Reassociation::MulU24>(PeepholeMatch&);

}  // namespace orv::sc
