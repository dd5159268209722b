#include "sc/core/simplify/reassociation.h"

#include <algorithm>
#include <array>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Numeric setting holding the minimum chain length that is regrouped.
constexpr uint32_t kFlagOperandsExchanged = 14, kFlagChainMember = 20;
constexpr int kMaxChain = 256;

// The position through which a one-channel opcode reads operand i:
// source 1 at w, source 2 at x.
constexpr std::array<uint32_t, 3> kScalarReadPosition{{0, 3, 0}};

uint32_t FirstOperand(const IRInst* e) { return e->TestFlag(kFlagOperandsExchanged) ? 2 : 1; }
uint32_t SecondOperand(const IRInst* e) { return e->TestFlag(kFlagOperandsExchanged) ? 1 : 2; }

bool IsAddSub(const IRInst* e) { return e->Opcode() == IrOp::IrAddInt || e->Opcode() == IrOp::IrSubInt; }

uint32_t Replicate(uint32_t selector) { return PackChannels(selector, selector, selector, selector); }

// A mixed chain follows operand 1 of every element and operand 2 of adds only.
bool Continues(const IRInst* e, uint32_t k, bool mixed, const Compiler* compiler) {
  const IRInst* s = e->GetSourceInst(k);
  if (!s || GetOperandRegInfoWord(e, k) != 0) return false;
  if (mixed ? (!IsAddSub(s) || (k == 2 && e->Opcode() == IrOp::IrSubInt)) : s->Opcode() != e->Opcode()) return false;
  return ChainLinkAllowed(e, k, s, compiler);
}

// Length of the longest chain path below e; the longer branch is made the
// first operand of every element visited.
int32_t MeasureChain(IRInst* e, bool mixed, const Compiler* compiler, IRInst** deepest, int depth) {
  *deepest = e;
  e->ClearFlag(kFlagOperandsExchanged);
  if (depth >= kMaxChain || (e->GetSourceInst(1) && e->GetSourceInst(1) == e->GetSourceInst(2))) return 1;
  int32_t length[3] = {0, 0, 0};
  IRInst* deep[3] = {e, e, e};
  for (uint32_t k = 1; k <= 2; ++k)
    if (Continues(e, k, mixed, compiler))
      length[k] = MeasureChain(e->GetSourceInst(k), mixed, compiler, &deep[k], depth + 1);
  const uint32_t longer = length[2] > length[1] ? 2 : 1;
  if (longer == 2) e->SetFlag(kFlagOperandsExchanged);
  *deepest = deep[longer];
  return 1 + length[longer];
}

int32_t MinChainLength(const Compiler* compiler) { return compiler->options.Setting(NumericSetting::MinChainLength); }

uint32_t WithModifiers(uint32_t v, const IRInst* inst, uint32_t i) {
  if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
  if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
  return v;
}

// inst moves to just before position, keeping its flags and IL position.
void MoveBefore(IRInst* inst, IRInst* position) {
  inst->DListNode::Unlink();
  inst->DListNode::InsertBefore(position);
  inst->block = position->block;
}

// Operand i of inst takes a copy of `from` (use tracked); a one-channel
// opcode re-expresses the swizzle for the position operand i is read at.
void SetOperandTo(IRInst* inst, uint32_t i, IROperand from, uint32_t fromIndex, bool scalar, Compiler* compiler) {
  if (scalar) from.swizzle = Replicate(ChannelByte(from.swizzle, kScalarReadPosition[fromIndex]));
  CopyOperandRecord(inst, i, from, compiler);
}

// user's operand i stops reading x and reads x's operand j instead.
void Bypass(IRInst* user, uint32_t i, IRInst* x, uint32_t j, bool scalar, Compiler* compiler) {
  if (scalar) {
    SetOperandTo(user, i, *x->GetOperand(j), j, true, compiler);
  } else {
    TakeOperandOf(user, i, x, j, compiler);
  }
  RemoveIfDead(x, compiler);
}

// Narrows the regrouped elements that compute one value for every channel:
// an element whose operands all read replicate swizzles, or one-channel
// results of such elements, computes T's first written channel only, and its
// readers replicate that channel. T keeps its own mask (its users read it).
void TrimRegrouped(IRInst* top, const std::vector<IRInst*>& marked, Compiler* compiler) {
  const int32_t first = WriteMaskFirstChannel(top->GetWriteMask());
  if (first < 0) return;
  const auto c0 = static_cast<uint32_t>(first);
  const uint32_t single = WithChannelByte(kWriteNone, c0, kMaskWrite);
  std::vector<IRInst*> narrowed;
  auto isNarrowed = [&](const IRInst* s) { return std::find(narrowed.begin(), narrowed.end(), s) != narrowed.end(); };
  auto readsNarrowed = [&](const IRInst* e, uint32_t i) {
    const IRInst* s = e->GetSourceInst(i);
    return s && s->TestFlag(kFlagChainMember) && isNarrowed(s);
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (IRInst* e : marked) {
      if (e == top || isNarrowed(e)) continue;
      bool qualifies = true;
      for (uint32_t i = 1; i <= 2 && qualifies; ++i) {
        const uint32_t s = e->GetOperandSwizzle(i);
        qualifies = readsNarrowed(e, i) || (IsReplicateSwizzle(s) && ChannelByte(s, c0) <= 3);
      }
      if (!qualifies) continue;
      const bool identityFirst = IsIdentitySwizzle(e->GetOperandSwizzle(FirstOperand(e)));
      e->SetOperandSwizzle(0, single);
      if (identityFirst) {
        e->SetOperandSwizzle(FirstOperand(e), IdentitySwizzleForMask(single));
        TrimSourceSwizzle(e, FirstOperand(e), RuleCfg(compiler));
      }
      narrowed.push_back(e);
      changed = true;
    }
  }
  for (IRInst* e : marked) {
    const uint32_t replicated = SwizzleKeepFlagged(Replicate(c0), WrittenChannelFlags(e->GetWriteMask()));
    for (uint32_t i = 1; i <= 2; ++i)
      if (readsNarrowed(e, i)) e->SetOperandSwizzle(i, replicated);
  }
}

// One chain: its elements from E1 down along first operands.
struct Chain {
  std::vector<IRInst*> elements;
  // Per element, the swizzle that maps E1's positions to its channels.
  std::vector<uint32_t> path;
  bool scalar = false;
  bool mixed = false;
  uint32_t mask = 0;
  uint32_t channel = 0;  // E1's written channel, for one-channel opcodes
};

// The constant operand i of element k supplies at E1's position c.
bool ConstantAt(const Chain& chain, size_t k, uint32_t i, uint32_t c, uint32_t* v) {
  const IRInst* e = chain.elements[k];
  if (chain.scalar) return SourceConstAt(e, i, kScalarReadPosition[i], v);
  return SourceConstAt(e, i, ChannelByte(chain.path[k], c), v);
}

bool IsConstantOperand(const Chain& chain, const IRInst* e1, size_t k, uint32_t i) {
  uint32_t v = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (IsWrittenChannel(e1, c) && !ConstantAt(chain, k, i, c, &v)) return false;
  return true;
}

// Folds the constants of the marked elements into one value per written
// channel of E1. A mixed add/subtract chain sums them with their signs,
// relative to the sign of the element that keeps the literal.
bool FoldConstants(const Chain& chain, const IRInst* e1, const std::vector<size_t>& withConstant, size_t keeper,
                   Compiler* compiler, KnownValueRecord* folded) {
  int32_t firstWritten = -1;
  auto subtracted = [&](size_t k) {
    const IRInst* e = chain.elements[k];
    return e->Opcode() == IrOp::IrSubInt && SecondOperand(e) == 2;
  };
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(e1, c)) continue;
    uint32_t acc = 0;
    for (size_t j = 0; j < withConstant.size(); ++j) {
      const size_t k = withConstant[j];
      IRInst* e = chain.elements[k];
      const uint32_t i = SecondOperand(e);
      uint32_t v = 0;
      ConstantAt(chain, k, i, c, &v);
      v = WithModifiers(v, e, i);
      if (chain.mixed) {
        // Two's complement: the sum is exact in any order.
        acc += subtracted(k) != subtracted(keeper) ? 0u - v : v;
        continue;
      }
      if (j == 0) {
        acc = v;
        continue;
      }
      const uint32_t sources[3] = {0, acc, v};
      // A channel without a folded value could not be written: give up.
      if (!e->info->FoldComponent(&acc, sources, compiler)) return false;
    }
    folded->values[c] = acc;
    if (firstWritten < 0) firstWritten = static_cast<int32_t>(c);
  }
  if (firstWritten < 0) return false;
  for (uint32_t c = 0; c < 4; ++c)
    if (!IsWrittenChannel(e1, c)) folded->values[c] = folded->values[firstWritten];
  return true;
}

// Every element below E1 computes E1's channels through identity links.
void NormaliseSwizzles(Chain& chain) {
  for (size_t k = 1; k < chain.elements.size(); ++k) {
    IRInst* above = chain.elements[k - 1];
    IRInst* e = chain.elements[k];
    if (chain.scalar) {
      // The element must write the channel its link now reads.
      above->SetOperandSwizzle(FirstOperand(above), Replicate(chain.channel));
      e->SetOperandSwizzle(0, chain.mask);
      continue;
    }
    const uint32_t link = above->GetOperandSwizzle(FirstOperand(above));
    const uint32_t restricted = SwizzleKeepFlagged(link, WrittenChannelFlags(chain.mask));
    for (uint32_t i = 1; i <= 2; ++i) e->SetOperandSwizzle(i, SwizzleCompose(e->GetOperandSwizzle(i), restricted));
    above->SetOperandSwizzle(FirstOperand(above), IdentitySwizzleForMask(chain.mask));
    e->SetOperandSwizzle(0, chain.mask);
  }
}

// Regroups a mixed add/subtract chain from its top T: every subtraction
// leaves the add chain, so that T = (sum of the added terms) - (sum of the
// subtracted ones), and both sums are regrouped.
void RegroupMixedChain(Chain& chain, Compiler* compiler) {
  std::vector<IRInst*>& el = chain.elements;
  IRInst* t = el[0];
  if (t->Opcode() == IrOp::IrAddInt) {
    // T's second term moves below: it must come before the deepest element's sources.
    const IRInst* b = t->GetSourceInst(SecondOperand(t));
    const IRInst* deep = el.back();
    for (uint32_t i = 1; i <= 2; ++i)
      if (!b || !deep->GetSourceInst(i) || !b->IsBefore(deep->GetSourceInst(i))) return;
  }
  const CFG* cfg = RuleCfg(compiler);
  auto n = static_cast<int32_t>(el.size());
  int32_t added = n, subtracted = 0;
  IRInst* g = t;
  IRInst* addDeepest = el.back();
  IRInst* subDeepest = nullptr;
  const IRInst* r = nullptr;
  bool firstSeen = false;
  for (IRInst* d : el) {
    if (d->Opcode() == IrOp::IrAddInt) {
      g = d;
      continue;
    }
    if (!firstSeen) {
      firstSeen = true;
      --added;
      if (d != t) {
        // T = a + b, D = p - q: D = p + b and T = a' - q.
        const IROperand a = *t->GetOperand(FirstOperand(t)), b = *t->GetOperand(SecondOperand(t));
        const IROperand q = *d->GetOperand(2);
        CopyOperandRecord(d, 2, b, compiler);
        d->ChangeOpcode(IrOp::IrAddInt, compiler);
        d->ClearFlag(kFlagOperandsExchanged);
        CopyOperandRecord(t, 1, a, compiler);
        CopyOperandRecord(t, 2, q, compiler);
        t->ChangeOpcode(IrOp::IrSubInt, compiler);
        t->ClearFlag(kFlagOperandsExchanged);
        // b now meets p: keep it next to its reader when nothing else reads it
        // (a shared or constant definition stays where it is).
        IRInst* bDef = b.source;
        if (bDef && bDef->block == d->block && !IsConstDef(bDef) && bDef->HasSingleUse(cfg) && bDef != d)
          MoveBefore(bDef, d);
        g = d;
      }
      subDeepest = t;
      r = t->GetSourceInst(2);
      continue;
    }
    // D = p - q below T = x - Z: G reads p, D = Z + q, T = x - D.
    --added;
    ++subtracted;
    const IROperand p = *d->GetOperand(1), z = *t->GetOperand(2);
    const IRInst* zSource = z.source;
    CopyOperandRecord(g, FirstOperand(g), p, compiler);
    CopyOperandRecord(d, 1, z, compiler);
    d->ChangeOpcode(IrOp::IrAddInt, compiler);
    d->ClearFlag(kFlagOperandsExchanged);
    const IROperand readD{nullptr, d, d->ops[0].number, d->ops[0].kind, IdentitySwizzleForMask(chain.mask), 0};
    CopyOperandRecord(t, 2, readD, compiler);
    MoveBefore(d, t);
    if (d == el.back()) addDeepest = g;
    if (zSource == r) subDeepest = d;
  }
  RebalanceChain(t->GetSourceInst(1), addDeepest, added, compiler);
  if (subtracted) RebalanceChain(t->GetSourceInst(2), subDeepest, subtracted, compiler);
}

}  // namespace

void RebalanceChain(IRInst* top, IRInst* deepest, int32_t n, Compiler* compiler) {
  (void)deepest;
  if (!top) return;
  if (n >= MinChainLength(compiler)) CountRule(compiler, RuleCounter::ChainRegroup);
  const bool scalar = InstCapBit2(compiler, top);
  std::vector<IRInst*> marked;
  for (IRInst* e = top; e && static_cast<int32_t>(marked.size()) < n; e = e->GetSourceInst(FirstOperand(e))) {
    e->SetFlag(kFlagChainMember);
    marked.push_back(e);
  }
  n = static_cast<int32_t>(marked.size());
  if (n > 2) {
    IRInst* m = top;
    IRInst* l = top;
    for (int32_t step = 0; step < ((n - 3) / 2) + 1; ++step) {
      const uint32_t mi = FirstOperand(m), li = SecondOperand(l);
      IRInst* d = m->GetSourceInst(mi);
      if (!d || !d->TestFlag(kFlagChainMember)) break;
      const uint32_t di = FirstOperand(d);
      const IROperand mOld = *m->GetOperand(mi), lOld = *l->GetOperand(li), dOld = *d->GetOperand(di);
      IRInst* e = dOld.source;
      IRInst* w = lOld.source;
      // Each value keeps exactly one reader: D moves from M to L, E from D to M, W from L to D.
      SetOperandTo(l, li, mOld, mi, scalar, compiler);
      SetOperandTo(m, mi, dOld, di, scalar, compiler);
      SetOperandTo(d, di, lOld, li, scalar, compiler);
      if (w && d->IsBefore(w)) MoveBefore(d, l);
      m = e;
      l = d;
      if (!m || !m->TestFlag(kFlagChainMember)) break;
    }
  }
  if (!scalar) TrimRegrouped(top, marked, compiler);
  for (IRInst* e : marked) e->ClearFlag(kFlagChainMember);
}

bool ReassociateChain(IRInst* user, int32_t operand, IRInst* e1, Compiler* compiler) {
  (void)operand;
  if (!compiler->IsOption(Option::ReassociateConstants)) return false;
  if (e1->Opcode() == IrOp::IrAddFloat && compiler->IsOption(Option::FusedOperandPairs) &&
      ((user && AddFloatsAlikeInMulSource(user, e1)) || AddFloatsAlikeInMulSource(e1, e1->GetSourceInst(1)) ||
       AddFloatsAlikeInMulSource(e1, e1->GetSourceInst(2))))
    return false;
  Chain chain;
  chain.scalar = InstCapBit2(compiler, e1);
  chain.mask = e1->GetWriteMask();
  const int32_t minLength = MinChainLength(compiler);
  IRInst* deepest = nullptr;
  int32_t n = 0;
  // A subtraction only chains with the mixed walk: regrouping or folding it
  // as if it were commutative would change the value.
  const bool mixedOnly = e1->Opcode() == IrOp::IrSubInt;
  if (!mixedOnly) n = MeasureChain(e1, false, compiler, &deepest, 0);
  if (!chain.scalar && (mixedOnly || (e1->Opcode() == IrOp::IrAddInt && n < minLength))) {
    IRInst* mixedDeepest = nullptr;
    const int32_t m = MeasureChain(e1, true, compiler, &mixedDeepest, 0);
    if (m > n || mixedOnly) {
      n = m;
      deepest = mixedDeepest;
      chain.mixed = true;
    } else {
      MeasureChain(e1, false, compiler, &deepest, 0);
    }
  }
  if (n <= 1) return false;
  if (chain.scalar) {
    const int32_t c = WriteMaskSingleChannel(chain.mask);
    if (c < 0) return false;
    chain.channel = static_cast<uint32_t>(c);
  }

  // The chain, and for each element the channels that E1's positions read there.
  uint32_t through = IdentitySwizzleForMask(chain.mask);
  for (IRInst* e = e1; static_cast<int32_t>(chain.elements.size()) < n; e = e->GetSourceInst(FirstOperand(e))) {
    if (!e) return false;
    if (chain.scalar) {
      if (e != e1) {
        const IRInst* above = chain.elements.back();
        const uint32_t link = FirstOperand(above);
        const uint32_t sel = above->GetOperandSwizzleByte(link, kScalarReadPosition[link]);
        if (sel > 3 || !IsWrittenChannel(e, sel)) return false;
      }
    } else {
      for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t sel = ChannelByte(through, c);
        if (IsWrittenChannel(e1, c) && (sel > 3 || !IsWrittenChannel(e, sel))) return false;
      }
    }
    chain.elements.push_back(e);
    chain.path.push_back(through);
    through = SwizzleCompose(e->GetOperandSwizzle(FirstOperand(e)), through);
  }

  // Elements whose second operand is a constant on every channel E1 writes;
  // the deepest element may have it on either operand.
  std::vector<size_t> withConstant;
  const size_t last = chain.elements.size() - 1;
  for (size_t k = 0; k <= last; ++k) {
    IRInst* e = chain.elements[k];
    if (k == last) {
      if (IsConstantOperand(chain, e1, k, 1)) e->SetFlag(kFlagOperandsExchanged);
      else e->ClearFlag(kFlagOperandsExchanged);
    }
    if (IsConstantOperand(chain, e1, k, SecondOperand(e))) withConstant.push_back(k);
  }
  if (n < minLength && withConstant.size() < 2) return false;

  // Fold first, so that a refusal leaves everything as it was. In a mixed
  // chain ending in c - x the deepest element keeps the constant.
  IRInst* literal = nullptr;
  size_t keeper = 0;
  if (withConstant.size() >= 2) {
    const IRInst* tail = chain.elements[last];
    const bool tailKeeps =
        chain.mixed && tail->Opcode() == IrOp::IrSubInt && SecondOperand(tail) == 1 && withConstant.back() == last;
    keeper = tailKeeps ? last : withConstant[0];
    KnownValueRecord folded{};
    if (!FoldConstants(chain, e1, withConstant, keeper, compiler, &folded)) return false;
    literal = compiler->chip->FindReplicatedSource(RuleCfg(compiler), reinterpret_cast<const uint32_t*>(&folded),
                                                   IdentitySwizzleForMask(chain.mask));
    if (!literal) return false;
  }

  NormaliseSwizzles(chain);

  bool answer = false;
  if (literal) {
    CountRule(compiler, RuleCounter::ChainConstants);
    IRInst* keeperInst = chain.elements[keeper];
    for (size_t j = withConstant.size(); j-- > 0;) {
      const size_t k = withConstant[j];
      if (k == keeper) continue;
      IRInst* x = chain.elements[k];
      if (x == e1) {
        ConvertToMoveOfSource(e1, FirstOperand(e1), compiler);
        answer = true;
      } else {
        IRInst* above = chain.elements[k - 1];
        Bypass(above, FirstOperand(above), x, FirstOperand(x), chain.scalar, compiler);
      }
      chain.elements.erase(chain.elements.begin() + static_cast<std::ptrdiff_t>(k));
      --n;
    }
    const uint32_t litSwizzle = chain.scalar ? Replicate(chain.channel) : IdentitySwizzleForMask(chain.mask);
    const IROperand lit{nullptr, literal, literal->ops[0].number, literal->ops[0].kind, litSwizzle, 0};
    CopyOperandRecord(keeperInst, SecondOperand(keeperInst), lit, compiler);
    // Both operands constant now: the element folds away completely.
    if (keeperInst->info->FoldAll(keeperInst, compiler)) {
      if (keeperInst == e1) return true;
      const auto at = static_cast<size_t>(
          std::find(chain.elements.begin(), chain.elements.end(), keeperInst) - chain.elements.begin());
      // Above the first remaining element is E1, already a move of it.
      IRInst* above = at ? chain.elements[at - 1] : e1;
      Bypass(above, at ? FirstOperand(above) : 1, keeperInst, 1, chain.scalar, compiler);
      chain.elements.erase(chain.elements.begin() + static_cast<std::ptrdiff_t>(at));
      --n;
    }
    deepest = chain.elements.back();
  }
  if (n < minLength) return answer;
  if (chain.mixed) {
    RegroupMixedChain(chain, compiler);
  } else {
    RebalanceChain(chain.elements[0], deepest, n, compiler);
  }
  return answer;
}

}  // namespace orv::sc
