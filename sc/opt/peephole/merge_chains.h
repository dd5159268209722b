// Merge-chain merging: a partial write joins the earlier write it keeps
// (its predicate operand) when both compute the same operation on the same
// sources for other channels.
//
// Contract:
// - Linked form; use counters and lists stay in step.
// - Every condition is checked before anything changes; a refused merge
//   leaves both instructions as they were.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

// inst writes its own channels and its predicate source's with one
// instruction; it then keeps what that source kept. With `skipWCheck` a
// w-only write may join another write. Answers whether it merged.
bool MergePredicatedPair(IRInst* inst, bool skipWCheck, CFG* cfg);

// MergePredicatedPair with the w check; the former predicate source goes
// when nothing reads it any more.
bool MergeWithPredicateSource(IRInst* inst, CFG* cfg);

// With option 83 (w written apart) a write of w alone pairs only with
// another write of w alone; without it any two writes pair.
bool SameWOnlyMask(const IRInst* a, const IRInst* b, const CFG* cfg);

}  // namespace orv::sc
