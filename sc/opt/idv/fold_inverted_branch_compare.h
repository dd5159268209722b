// The branch compare of a loop exit reading the negation of an integer
// compare reads the inverted compare itself, so the induction analysis sees
// the compare that decides the exit. The Kivo-family chip models answer
// their slot with this; the base model recognises nothing.
//
// Contract:
// - Only a one-source branch compare is handled; anything else answers
//   false and changes nothing.
// - A negation is a not, an integer equal of a value with 0 or an integer
//   not-equal with -1 (the constant on either side, in every channel read).
// - The branch reads an inverted copy of the compare placed after it when
//   the compare may have other users (they keep the value they read); with
//   use lists showing one user the compare is inverted in place. Only integer compares and the
//   all-bits equal pair invert by exchanging operands: an all-bits greater
//   compare is false for NaN both ways round, so it is not recognised.
// - Through a phi (the compare of a loop-carried condition) the compare is
//   recognised but nothing is re-linked: the value from the loop entry
//   would be lost.
// - Answers true when the condition is a compare or add the induction
//   analysis can read further.
#pragma once

namespace orv::sc {

class CFG;
class IRInst;

bool FoldInvertedBranchCompare(IRInst* inst, CFG* cfg);

}  // namespace orv::sc
