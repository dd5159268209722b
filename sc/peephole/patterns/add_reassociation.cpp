// Reassociation of an added constant out of a left shift or a multiply by a
// constant: (x + a) op h becomes (x op h) + (a op h), the second folded here.
#include <cstdint>

#include "sc/peephole/patterns/arithmetic_patterns.h"

namespace orv::sc {

namespace {

using AddendFold = uint32_t (*)(uint32_t a, uint32_t h);

// By Reassociation. The 24-bit multiplies read only the factor's low 24
// bits; the addend keeps all 32.
constexpr AddendFold kAddendFolds[] = {
    [](uint32_t a, uint32_t h) { return a << (h & 31); },
    [](uint32_t a, uint32_t h) { return a * h; },
    [](uint32_t a, uint32_t h) { return a * (((h & 0xFFFFFFu) ^ 0x800000u) - 0x800000u); },
    [](uint32_t a, uint32_t h) { return a * (h & 0xFFFFFFu); },
};
static_assert(std::size(kAddendFolds) == static_cast<size_t>(Reassociation::MulU24) + 1);

// The node's source 1 in the order the match used.
const SCOperand* MatchedSource1(PeepholeMatch& match, const SCInst* node) {
  const SCInst* inst = match.Matched(node);
  if (!inst || inst->SrcCount() < 2) return nullptr;
  return inst->GetSrcOperand(match.Commuted(node) ? 0 : 1);
}

}  // namespace

uint32_t ReassociatedAddend(Reassociation kind, uint32_t addend, uint32_t factor) {
  return kAddendFolds[static_cast<size_t>(kind)](addend, factor);
}

template <Reassociation R>
void ReassociateAddend(PeepholeMatch& match) {
  const PeepholePattern* p = match.pattern;
  const SCOperand* a = MatchedSource1(match, p->matchNodes[0]);
  const SCOperand* h = MatchedSource1(match, p->root);
  SCInst* out = match.Matched(p->replaceNodes[1]);
  if (!a || !h || !out || a->kind != SCOperandKind::Immediate || h->kind != SCOperandKind::Immediate) return;
  out->SetSrcImmed(1, ReassociatedAddend(R, a->valueLow, h->valueLow), match.GetCompiler());
}

template void ReassociateAddend<Reassociation::Lshl>(PeepholeMatch&);
template void ReassociateAddend<Reassociation::Mul32>(PeepholeMatch&);
template void ReassociateAddend<Reassociation::MulI24>(PeepholeMatch&);
template void ReassociateAddend<Reassociation::MulU24>(PeepholeMatch&);

}  // namespace orv::sc
