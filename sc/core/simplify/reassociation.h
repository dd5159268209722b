// Reassociation of chains of one commutative two-input operation: the
// constants of a chain fold into one literal and a long chain is regrouped
// so that its critical path shortens.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;

// Answers true when e1 itself became a move; other changes are silent.
bool ReassociateChain(IRInst* user, int32_t operand, IRInst* e1, Compiler* compiler);
// Regroups the n-element chain from top down to deepest along first operands.
void RebalanceChain(IRInst* top, IRInst* deepest, int32_t n, Compiler* compiler);

}  // namespace orv::sc
