#include "sc/core/simplify/reassociation.h"

#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/target/hw_limits.h"

namespace orv::sc {

namespace {

// Numeric setting holding the minimum chain length that is regrouped.
constexpr uint32_t kSettingMinChainLength = 33;
constexpr uint32_t kFlagOperandsExchanged = 14, kFlagChainMember = 20;
constexpr int kMaxChain = 256;

uint32_t FirstOperand(const IRInst* e) { return e->TestFlag(kFlagOperandsExchanged) ? 2 : 1; }
uint32_t SecondOperand(const IRInst* e) { return e->TestFlag(kFlagOperandsExchanged) ? 1 : 2; }

bool Continues(const IRInst* e, uint32_t k, const Compiler* compiler) {
  const IRInst* s = e->GetSourceInst(k);
  return s && s->Opcode() == e->Opcode() && ChainLinkAllowed(e, k, s, compiler);
}

// Length of the longest same-opcode path below e; the longer branch is made
// the first operand of every element visited.
int32_t MeasureChain(IRInst* e, const Compiler* compiler, IRInst** deepest, int depth) {
  *deepest = e;
  e->ClearFlag(kFlagOperandsExchanged);
  if (depth >= kMaxChain || (e->GetSourceInst(1) && e->GetSourceInst(1) == e->GetSourceInst(2))) return 1;
  int32_t length[3] = {0, 0, 0};
  IRInst* deep[3] = {e, e, e};
  for (uint32_t k = 1; k <= 2; ++k)
    if (Continues(e, k, compiler)) length[k] = MeasureChain(e->GetSourceInst(k), compiler, &deep[k], depth + 1);
  const uint32_t longer = length[2] > length[1] ? 2 : 1;
  if (longer == 2) e->SetFlag(kFlagOperandsExchanged);
  *deepest = deep[longer];
  return 1 + length[longer];
}

int32_t MinChainLength(const Compiler* compiler) {
  return compiler->options.settings[kSettingMinChainLength];
}

uint32_t WithModifiers(uint32_t v, const IRInst* inst, uint32_t i) {
  if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
  if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
  return v;
}

// Whether d comes before w in their block's instruction list.
bool IsBefore(const IRInst* d, const IRInst* w) {
  for (const DListNode* n = d ? d->next : nullptr; n; n = n->next)
    if (n == w) return true;
  return false;
}

void MoveBefore(IRInst* inst, IRInst* position) {
  DListNode* node = inst;
  node->Unlink();
  node->InsertBefore(position);
}

// Operand i of inst is a copy of `from` (source tracked), under a new swizzle.
void SetOperandTo(IRInst* inst, uint32_t i, const IROperand& from, Compiler* compiler) {
  CopyOperandRecord(inst, i, from, compiler);
}

}  // namespace

void RebalanceChain(IRInst* top, IRInst* deepest, int32_t n, Compiler* compiler) {
  (void)deepest;
  std::vector<IRInst*> marked;
  for (IRInst* e = top; e && static_cast<int32_t>(marked.size()) < n; e = e->GetSourceInst(FirstOperand(e))) {
    e->SetFlag(kFlagChainMember);
    marked.push_back(e);
  }
  if (n > 2) {
    IRInst* m = top;
    IRInst* l = top;
    for (int32_t step = 0; step < ((n - 3) / 2) + 1; ++step) {
      IRInst* d = m->GetSourceInst(FirstOperand(m));
      if (!d || !d->TestFlag(kFlagChainMember)) break;
      const uint32_t mi = FirstOperand(m), li = SecondOperand(l), di = FirstOperand(d);
      const IROperand mOld = *m->GetOperand(mi), lOld = *l->GetOperand(li), dOld = *d->GetOperand(di);
      IRInst* e = dOld.source;
      IRInst* w = lOld.source;
      // Each value keeps exactly one reader: D moves from M to L, E from D to M, W from L to D.
      SetOperandTo(l, li, mOld, compiler);
      SetOperandTo(m, mi, dOld, compiler);
      SetOperandTo(d, di, lOld, compiler);
      if (w && IsBefore(d, w)) MoveBefore(d, l);
      m = e;
      l = d;
      if (!m || !m->TestFlag(kFlagChainMember)) break;
    }
  }
  for (IRInst* e : marked) e->ClearFlag(kFlagChainMember);
}

bool ReassociateChain(IRInst* user, int32_t operand, IRInst* e1, Compiler* compiler) {
  (void)operand;
  if (!compiler->IsOption(32) || InstCapBit2(compiler, e1)) return false;
  if (e1->Opcode() == op::kAddFloat && compiler->IsOption(106) &&
      ((user && AddFloatsAlikeInMulSource(user, e1)) || AddFloatsAlikeInMulSource(e1, e1->GetSourceInst(1)) ||
       AddFloatsAlikeInMulSource(e1, e1->GetSourceInst(2))))
    return false;
  IRInst* deepest = nullptr;
  int32_t n = MeasureChain(e1, compiler, &deepest, 0);
  if (n <= 1) return false;

  // The chain, and for each element the channel that E1's channel c reads there.
  std::vector<IRInst*> chain;
  std::vector<uint32_t> path;
  const uint32_t mask = e1->GetWriteMask();
  uint32_t through = IdentitySwizzleForMask(mask);
  for (IRInst* e = e1; static_cast<int32_t>(chain.size()) < n; e = e->GetSourceInst(FirstOperand(e))) {
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t sel = ChannelByte(through, c);
      if (IsWrittenChannel(e1, c) && (sel > 3 || !IsWrittenChannel(e, sel))) return false;
    }
    chain.push_back(e);
    path.push_back(through);
    through = SwizzleCompose(e->GetOperandSwizzle(FirstOperand(e)), through);
  }

  // Elements whose second operand is a constant on every channel read.
  auto constantAt = [&](size_t k, uint32_t i, uint32_t c, uint32_t* v) {
    return SourceConstAt(chain[k], i, ChannelByte(path[k], c), v);
  };
  auto constantOperand = [&](size_t k, uint32_t i) {
    uint32_t v = 0;
    for (uint32_t c = 0; c < 4; ++c)
      if (IsWrittenChannel(e1, c) && !constantAt(k, i, c, &v)) return false;
    return true;
  };
  std::vector<size_t> withConstant;
  for (size_t k = 0; k < chain.size(); ++k) {
    if (k + 1 == chain.size()) {
      if (constantOperand(k, 1)) chain[k]->SetFlag(kFlagOperandsExchanged);
      else chain[k]->ClearFlag(kFlagOperandsExchanged);
    }
    if (constantOperand(k, SecondOperand(chain[k]))) withConstant.push_back(k);
  }
  const int32_t minLength = MinChainLength(compiler);
  if (n < minLength && withConstant.size() < 2) return false;

  // Fold the constants first so that a refusal leaves everything untouched.
  IRInst* literal = nullptr;
  if (withConstant.size() >= 2) {
    KnownValueRecord folded{};
    int32_t firstWritten = -1;
    for (uint32_t c = 0; c < 4; ++c) {
      if (!IsWrittenChannel(e1, c)) continue;
      uint32_t acc = 0;
      for (size_t j = 0; j < withConstant.size(); ++j) {
        const size_t k = withConstant[j];
        const uint32_t i = SecondOperand(chain[k]);
        uint32_t v = 0;
        constantAt(k, i, c, &v);
        v = WithModifiers(v, chain[k], i);
        if (j == 0) {
          acc = v;
          continue;
        }
        const uint32_t sources[3] = {0, acc, v};
        // A channel without a folded value cannot be written: give up.
        if (!chain[k]->info->FoldComponent(&acc, sources, compiler)) return false;
      }
      folded.values[c] = acc;
      if (firstWritten < 0) firstWritten = static_cast<int32_t>(c);
    }
    for (uint32_t c = 0; c < 4; ++c)
      if (!IsWrittenChannel(e1, c)) folded.values[c] = folded.values[firstWritten];
    literal = compiler->chip->FindReplicatedSource(RuleCfg(compiler), reinterpret_cast<const uint32_t*>(&folded),
                                                   IdentitySwizzleForMask(mask));
    if (!literal) return false;
  }

  // Every element below E1 takes E1's channels.
  for (size_t k = 1; k < chain.size(); ++k) {
    IRInst* above = chain[k - 1];
    IRInst* e = chain[k];
    const uint32_t link = above->GetOperandSwizzle(FirstOperand(above));
    const uint32_t restricted = SwizzleKeepFlagged(link, WrittenChannelFlags(mask));
    for (uint32_t i = 1; i <= 2; ++i) e->SetOperandSwizzle(i, SwizzleCompose(e->GetOperandSwizzle(i), restricted));
    above->SetOperandSwizzle(FirstOperand(above), IdentitySwizzleForMask(mask));
    e->SetOperandSwizzle(0, mask);
  }

  if (literal) {
    for (size_t j = withConstant.size(); j-- > 1;) {
      const size_t k = withConstant[j];
      IRInst* x = chain[k];
      IRInst* above = chain[k - 1];
      TakeOperandOf(above, FirstOperand(above), x, FirstOperand(x), compiler);
      RemoveIfDead(x, compiler);
      chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(k));
      --n;
    }
    const size_t kept = withConstant[0];
    IRInst* keeper = chain[kept];
    IROperand lit{nullptr, literal, literal->ops[0].number, literal->ops[0].kind, IdentitySwizzleForMask(mask), 0};
    CopyOperandRecord(keeper, SecondOperand(keeper), lit, compiler);
    // Both operands constant now: the element folds away completely.
    if (keeper->info->FoldAll(keeper, compiler)) {
      if (keeper == e1) return true;
      IRInst* above = chain[kept - 1];
      TakeOperandOf(above, FirstOperand(above), keeper, 1, compiler);
      RemoveIfDead(keeper, compiler);
      chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(kept));
      --n;
    }
    deepest = chain.back();
  }
  if (n >= minLength) RebalanceChain(e1, deepest, n, compiler);
  return false;
}

}  // namespace orv::sc
