// Operations folded through a select of two immediates: the pair becomes one
// select of the two folded arms.
#include <bit>
#include <cstdint>

#include "sc/peephole/patterns/arithmetic_patterns.h"
#include "sc/sv/alu_evaluator.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

// The select's result read as one arm's constant.
struct ArmValue final : SCOperandValueSource {
  const SCOperand* select = nullptr;
  SCConstValue value{};
  // Answers for the select's result alone, compared by operand identity; other operands get null,
  // so this source supplies no value for them.
  const SCConstValue* GetOperandValue(const SCOperand* o) const override { return o == select ? &value : nullptr; }
};

}  // namespace

// Stands outside the unnamed namespace because the optimizer keeps a pointer to this type in
// foldEvaluator.
struct PeepholeFoldEvaluator {
  // The evaluator is handed the address of the value member, so the object must stay where it was
  // built; a copy would still refer to the original's value.
  explicit PeepholeFoldEvaluator(Compiler* compiler) : evaluator(compiler, &value) {}
  ArmValue value;
  SCAluEvaluator evaluator;
};

namespace {

constexpr uint32_t FieldExtract(uint32_t v, uint32_t offset, uint32_t width, bool sign) {
  // Offset and width count modulo 32, so a width of 32 reads as 0 and yields 0.
  const uint32_t o = offset & 31;
  const uint32_t w = width & 31;
  if (w == 0) return 0;
  // The field reaches or passes the top bit, so one right shift is enough: offset 28 and width 8
  // give just the upper four bits. Going on would make 32 - o - w wrap below zero when the sum
  // exceeds 32.
  if (o + w >= 32) return sign ? static_cast<uint32_t>(static_cast<int32_t>(v) >> o) : v >> o;
  // Moves the field to the top, then back down so that the sign fills in. For v = 0xabcd, offset 4
  // and width 8, up is 0xbcd00000; the result is 0xbc unsigned and 0xffffffbc signed.
  const uint32_t up = v << (32 - o - w);
  return sign ? static_cast<uint32_t>(static_cast<int32_t>(up) >> (32 - w)) : up >> (32 - w);
}

using ArmFold = uint32_t (*)(uint32_t v, uint32_t k, uint32_t k2);

// By SelectFold; the float arithmetic folds go through the evaluator.
constexpr ArmFold kArmFolds[] = {
    [](uint32_t v, uint32_t k, uint32_t) { return v & k; },
    [](uint32_t v, uint32_t k, uint32_t) { return v | k; },
    [](uint32_t v, uint32_t k, uint32_t) { return v ^ k; },
    [](uint32_t v, uint32_t, uint32_t) { return ~v; },
    [](uint32_t v, uint32_t k, uint32_t) { return v + k; },
    [](uint32_t v, uint32_t k, uint32_t) { return v - k; },
    [](uint32_t v, uint32_t k, uint32_t) { return k - v; },
    nullptr,
    nullptr,
    [](uint32_t v, uint32_t, uint32_t) { return std::bit_cast<uint32_t>(static_cast<float>(static_cast<int32_t>(v))); },
    [](uint32_t v, uint32_t, uint32_t) { return std::bit_cast<uint32_t>(static_cast<float>(v)); },
    [](uint32_t v, uint32_t k, uint32_t) { return v << (k & 31); },
    [](uint32_t v, uint32_t k, uint32_t) { return v >> (k & 31); },
    [](uint32_t v, uint32_t k, uint32_t) { return static_cast<uint32_t>(static_cast<int32_t>(v) >> (k & 31)); },
    [](uint32_t v, uint32_t o, uint32_t w) { return FieldExtract(v, o, w, true); },
    [](uint32_t v, uint32_t o, uint32_t w) { return FieldExtract(v, o, w, false); },
};
// The table is indexed by the enum value, so BfeU must stay the last fold. The check covers the
// size, not the order of the entries.
static_assert(std::size(kArmFolds) == static_cast<size_t>(SelectFold::BfeU) + 1);

bool IsImmediate(const SCOperand* o) { return o && o->kind == SCOperandKind::Immediate; }

// The root computed with the select replaced by arm 1 or 2 of it.
bool EvaluateRootOnArm(PeepholeMatch& match, uint32_t arm, uint32_t* out) {
  const PeepholePattern* p = match.pattern;
  const SCInst* select = match.Matched(p->matchNodes[0]);
  const SCInst* root = match.Matched(p->root);
  if (!select || !root || arm >= select->SrcCount() || !IsImmediate(select->GetSrcOperand(arm))) return false;
  Compiler* compiler = match.GetCompiler();
  PeepholeFoldEvaluator*& e = match.optimizer->foldEvaluator;
  // Built on first use and kept on the optimizer for later matches. Since it is shared, the arm's
  // value and the float mode are set again on each call.
  if (!e) e = ArenaMake<PeepholeFoldEvaluator>(compiler->arenas[2], compiler);
  e->value.select = select->GetDstOperand(0);
  // Clears what the previous arm or match left behind before the low word is written.
  e->value.value = SCConstValue{};
  e->value.value.words[0] = select->GetSrcOperand(arm)->valueLow;
  e->value.value.isConstant = true;
  e->evaluator.SetShaderRelaxedFloat(compiler->scShaderInfo && compiler->scShaderInfo->relaxedFloat);
  if (!e->evaluator.Evaluate(root)) return false;
  *out = e->evaluator.Result().low;
  return true;
}

// The root's constants: the sources that are not the select, in order.
uint32_t RootConstants(const SCInst* root, const SCOperand* select, uint32_t* k) {
  // Positions are not recorded: bfe(select, 8, 4) gives k = {8, 4}, and sub(10, select) gives k[0]
  // = 10. This is why v - k and k - v need separate folds. Slots that are not filled keep the
  // caller's value.
  uint32_t n = 0;
  for (uint32_t i = 0; i < root->SrcCount() && n < 2; ++i) {
    const SCOperand* s = root->GetSrcOperand(i);
    if (s == select || !IsImmediate(s)) continue;
    k[n++] = s->valueLow;
  }
  return n;
}

}  // namespace

uint32_t FoldSelectArm(SelectFold fold, uint32_t v, uint32_t k, uint32_t k2) {
  const ArmFold f = kArmFolds[static_cast<size_t>(fold)];
  // A null entry returns v unchanged, which is not a folded result, so AddF and MulF have to go
  // through EvaluateRootOnArm instead.
  return f ? f(v, k, k2) : v;
}

// Both arms are tried before the rewrite, because the hook writes arm 1 before it evaluates arm 2
// and would stop with one arm folded if the second failed.
bool SelectFloatFoldExact(PeepholeMatch& match) {
  uint32_t ignored = 0;
  return EvaluateRootOnArm(match, 1, &ignored) && EvaluateRootOnArm(match, 2, &ignored);
}

template <SelectFold F>
void FoldThroughSelect(PeepholeMatch& match) {
  const PeepholePattern* p = match.pattern;
  const SCInst* select = match.Matched(p->matchNodes[0]);
  const SCInst* root = match.Matched(p->root);
  SCInst* out = match.Matched(p->replaceNodes[0]);
  if (!select || !root || !out) return;
  Compiler* compiler = match.GetCompiler();
  uint32_t k[2] = {};
  RootConstants(root, select->GetDstOperand(0), k);
  // Sources 1 and 2 are the select's arms, and they keep their places in the new select. An add of
  // 10 to a select of 3 and 5 becomes a select of 13 and 15.
  for (uint32_t arm = 1; arm <= 2; ++arm) {
    uint32_t value = 0;
    if constexpr (F == SelectFold::AddF || F == SelectFold::MulF) {
      if (!EvaluateRootOnArm(match, arm, &value)) return;
    } else {
      value = FoldSelectArm(F, select->GetSrcOperand(arm)->valueLow, k[0], k[1]);
    }
    out->SetSrcImmed(arm, value, compiler);
  }
}

// The template body is visible only in this source file, so a fold used elsewhere needs its
// instantiation here to link.
template void FoldThroughSelect<SelectFold::And>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Or>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Xor>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Not>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Add>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::SubL>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::SubR>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::AddF>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::MulF>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::CvtFI>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::CvtFU>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Lshl>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Lshr>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::Ashr>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::BfeI>(PeepholeMatch&);
template void FoldThroughSelect<SelectFold::BfeU>(PeepholeMatch&);

}  // namespace orv::sc
