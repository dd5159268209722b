#include "sc/opt/idv/fold_inverted_branch_compare.h"

#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {
namespace {

// Integer compares and their inverses once the operands are exchanged:
// !(a > b) is b >= a, !(a == b) is b != a.
struct InverseRow {
  IrOp compare;
  IrOp inverse;
};
constexpr InverseRow kInverses[] = {
    {IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10}, {IrOp::IrSetNE_Dx10, IrOp::IrSetE_Dx10},
    {IrOp::IrSetEInt, IrOp::IrSetNEInt},     {IrOp::IrSetNEInt, IrOp::IrSetEInt},
    {IrOp::IrSetGTInt, IrOp::IrSetGEInt},    {IrOp::IrSetGEInt, IrOp::IrSetGTInt},
    {IrOp::IrSetGTUint, IrOp::IrSetGEUint},  {IrOp::IrSetGEUint, IrOp::IrSetGTUint},
};

const InverseRow* InverseOf(uint32_t opcode) {
  for (const InverseRow& row : kInverses)
    if (row.compare == opcode) return &row;
  return nullptr;
}

// The equal/not-equal whose constant makes it a negation.
struct NegationRow {
  IrOp opcode;
  uint32_t constant;
};
constexpr NegationRow kNegations[] = {{IrOp::IrSetEInt, 0u}, {IrOp::IrSetNEInt, 0xffffffffu}};

// Source i is the constant k in every channel it is read in.
bool ReadsConstant(const IRInst* inst, uint32_t i, uint32_t k) {
  const IRInst* def = inst->GetSourceInst(i);
  if (!def || !IsConstDef(def) || inst->HasOperandModifier(i)) return false;
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, c);
    if (sel > 3) continue;
    if (!HasConstComponent(def, sel) || GetConstComponent(def, sel) != k) return false;
    any = true;
  }
  return any;
}

// p negates its source 1 (after moving the constant to source 2).
bool IsNegation(IRInst* p) {
  for (const NegationRow& row : kNegations) {
    if (p->Opcode() != row.opcode) continue;
    if (ReadsConstant(p, 2, row.constant)) return true;
    if (ReadsConstant(p, 1, row.constant)) {
      SwapOperandRecords(p, 1, 2);
      return true;
    }
  }
  return false;
}

// The swizzle that reads through `outer` then `inner` in one step.
uint32_t ComposeSwizzles(uint32_t outer, uint32_t inner) {
  uint32_t z = outer;
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t v = ChannelByte(outer, c);
    z = WithChannelByte(z, c, v > 3 ? kSelectorUnused : ChannelByte(inner, v));
  }
  return z;
}

// A copy of c after it for the branch alone: same sources, its own result.
IRInst* CloneAfter(IRInst* c, CFG* cfg) {
  IRInst* clone = CloneDetached(*c, cfg->compiler, false);
  clone->flags[0] &= ~kInstTracked;
  clone->ops[0].number = clone->id;
  clone->useCounter = cfg->useCountBase;
  clone->useList = nullptr;
  for (int32_t k = 1; k <= c->sourceCount; ++k) {
    const auto at = static_cast<uint32_t>(k);
    IRInst* src = c->GetSourceInst(at);
    if (!src) continue;
    clone->GetOperand(at)->source = nullptr;
    clone->LinkOperandTo(at, src, cfg);
  }
  c->block->InsertAfter(c, clone);
  clone->flags[0] |= kInstInBlock;
  return clone;
}

}  // namespace

bool FoldInvertedBranchCompare(IRInst* inst, CFG* cfg) {
  if (!inst || inst->Opcode() != IrOp::IrCmp1D) return false;
  IRInst* p = inst->GetSourceInst(1);
  if (!p) return false;
  const bool throughPhi = p->Opcode() == IrOp::IrPhi;
  if (throughPhi) p = p->GetSourceInst(2);
  if (!p) return false;
  const bool isNot = p->Opcode() == IrOp::IrNotInt;
  if (isNot || IsNegation(p)) {
    IRInst* c = p->GetSourceInst(1);
    const InverseRow* row = c ? InverseOf(c->Opcode()) : nullptr;
    if (row && !p->HasOperandModifier(1) && !HasPredicateOperand(p) && !HasPredicateOperand(c)) {
      if (throughPhi) return true;
      Compiler* compiler = cfg->compiler;
      const bool track = cfg->KeepsUseLists();
      if (!c->block) return false;
      // Other readers of c keep its value: the branch gets its own copy.
      // Without use lists the counter may lag, so only a listed single use
      // is trusted.
      IRInst* target = track && c->HasSingleUse(cfg) ? c : CloneAfter(c, cfg);
      const uint32_t swizzle = ComposeSwizzles(inst->GetOperandSwizzle(1), p->GetOperandSwizzle(1));
      SwapOperandRecords(target, 1, 2);
      target->SetOpcodeInfo(row->inverse, compiler);
      if (!track) --p->useCounter;
      inst->LinkOperandTo(1, target, cfg);
      inst->SetOperandSwizzle(1, swizzle);
      return true;
    }
    // An all-bits greater compare has no exchange-of-operands inverse.
    if (isNot || (c && IsIntCompare(c))) return false;
  }
  return IsIntCompare(p) || IsFloatCompare(p) || IsAdd(p);
}

}  // namespace orv::sc
