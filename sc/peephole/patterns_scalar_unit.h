// Predicates, hooks and set-ups of the rows that move work to the scalar
// unit (uniform typed buffer loads to scalar loads, uniform vector ALU work
// to scalar instructions, vector compares to wave branches and scalar
// compare-selects), merge chained scalar compare-selects, fold data-share
// address arithmetic into one 24-bit multiply-add and join two half packs.
//
// Contract:
// - Each predicate reads the match through PeepholeMatch only and never
//   changes the program; each hook writes only the new instructions of its
//   own match (their immediates, conditions and data-share fields).
// - Rows that would need a compare condition without an inverse, or a load
//   that asks for coherent memory, refuse the match instead of rewriting.
#pragma once

#include <cstdint>

#include "sc/peephole/peephole_optimizer.h"
#include "sc/peephole/peephole_pattern.h"

namespace orv::sc {

// Not a scalar instruction, and no source is a vector register (kind 1 or
// 7), read in order up to the first that is.
bool IsScalarizable(const SCInst* inst);

// Source j of the instruction matched to `node`, exchanged back when the
// node matched with sources 0 and 1 swapped.
SCOperand* PeepholeMatchedSrc(const PeepholeMatch& match, const SCInst* node, uint32_t j);
// The new instruction of replacement node r (after application).
SCInst* PeepholeNewInst(const PeepholeMatch& match, uint32_t r);

// Typed buffer loads to scalar buffer loads.
bool SbufLoadStridePredicate(PeepholeMatch& match);
void SbufLoadHook(PeepholeMatch& match);

// Vector work to the scalar unit.
bool ScalarizableRootPredicate(PeepholeMatch& match);
void VBfeToSBfeHook(PeepholeMatch& match);
bool UniformComparePredicate(PeepholeMatch& match);
bool UniformInvertibleComparePredicate(PeepholeMatch& match);
void CopyCompareConditionHook(PeepholeMatch& match);
void CopyInvertedConditionHook(PeepholeMatch& match);
bool UniformRootPredicate(PeepholeMatch& match);
bool CompareSelectToCmpselPredicate(PeepholeMatch& match);
bool CompareNESelectToCmpselPredicate(PeepholeMatch& match);

// Compare-select merges and folds.
bool CmpselMergeLeftPredicate(PeepholeMatch& match);
bool CmpselMergeRightPredicate(PeepholeMatch& match);
bool CmpselMergeNotLeftPredicate(PeepholeMatch& match);
bool CmpselMergeNotRightPredicate(PeepholeMatch& match);
void CmpselMergeHook(PeepholeMatch& match);
void CmpselAndHook(PeepholeMatch& match);
void CmpselOrHook(PeepholeMatch& match);
void CmpselAddHook(PeepholeMatch& match);

// Data-share address multiply-adds.
bool DsAddressOnlyPredicate(PeepholeMatch& match);
void DsReadFieldsHook(PeepholeMatch& match);
void DsRead2Setup(PeepholePattern* pattern, Compiler* compiler);

}  // namespace orv::sc
