// Rewrite bodies of the not, one-source compare, integer kill and integer
// equality classes: a not of a compare becomes the inverted compare, and a
// one-source test of a compare becomes one two-source compare.
#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

struct Inversion {
  IrOp from;
  IrOp to;
};

// Only inversions that are exact bit for bit: the integer compares, the
// all-ones equality pair (equal is false and not-equal true on NaN) and a
// double not. Float sets give 1.0/0.0, whose bitwise not is no truth value,
// and ordered float compares do not invert when an operand is NaN.
constexpr std::array<Inversion, 9> kNotInversions{{
    {IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10},
    {IrOp::IrSetNE_Dx10, IrOp::IrSetE_Dx10},
    {IrOp::IrSetEInt, IrOp::IrSetNEInt},
    {IrOp::IrSetNEInt, IrOp::IrSetEInt},
    {IrOp::IrSetGTInt, IrOp::IrSetGEInt},
    {IrOp::IrSetGEInt, IrOp::IrSetGTInt},
    {IrOp::IrSetGTUint, IrOp::IrSetGEUint},
    {IrOp::IrSetGEUint, IrOp::IrSetGTUint},
    {IrOp::IrNotInt, IrOp::IrMov},
}};

int32_t InvertedOpcode(uint32_t opcode) {
  for (const Inversion& row : kNotInversions)
    if (row.from == opcode) return row.to;
  return -1;
}

bool InRange(uint32_t v, uint32_t a, uint32_t b) { return v >= a && v <= b; }

// Which compares a one-source test of truth-value kind k may absorb.
bool Cmp1DAccepts(uint32_t k, uint32_t opcode) {
  if (k == 7)
    return InRange(opcode, IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10) || opcode == IrOp::IrSetEInt ||
           opcode == IrOp::IrSetGTInt || opcode == IrOp::IrSetGEInt || opcode == IrOp::IrSetNEInt;
  if (k == 1) return InRange(opcode, IrOp::IrSetEFloat, IrOp::IrSetNEFloat);
  // "Not greater" is not "less or equal" once a NaN is compared: only the
  // equality pair inverts exactly.
  if (k == 0) return opcode == IrOp::IrSetEFloat || opcode == IrOp::IrSetNEFloat;
  return false;
}

struct FalseTest {
  IrOp opcode;
  uint8_t condition;
};

// Condition for "the float compare gave 0".
constexpr std::array<FalseTest, 2> kFalseTests{{
    {IrOp::IrSetEFloat, 1},
    {IrOp::IrSetNEFloat, 0},
}};

}  // namespace

uint32_t RewriteNotInt(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  if (!p) return 0;
  const int32_t to = InvertedOpcode(p->Opcode());
  if (to < 0 || !ReadsOnlyWrittenChannels(inst, 1, p)) return 0;
  const uint32_t s = inst->GetOperandSwizzle(1);
  inst->ChangeOpcode(static_cast<uint32_t>(to), compiler);
  if (to == static_cast<int32_t>(IrOp::IrMov)) {
    TakeOperandThrough(inst, 1, p, 1, s, compiler);
  } else {
    TakeOperandThrough(inst, 1, p, 2, s, compiler);
    TakeOperandThrough(inst, 2, p, 1, s, compiler);
  }
  RemoveIfDead(p, compiler);
  return 1;
}

bool Cmp1DOfCompare(IRInst* inst, Compiler* compiler) {
  IRInst* p = inst->GetSourceInst(1);
  const uint32_t k = ConditionWord(inst);
  // A channel the compare keeps holds its previous value, not the compare's.
  if (!p || !Cmp1DAccepts(k, p->Opcode()) || !p->HasSingleUse(RuleCfg(compiler)) ||
      !ReadsOnlyWrittenChannels(inst, 1, p))
    return false;
  for (uint32_t j = 1; j <= 2; ++j) {
    const IRInst* src = p->GetSourceInst(j);
    if (src && src->info->Has(OpProp::IsProjection) && !WritesConstCacheReg(src)) return false;
  }
  uint32_t condition = CompareConditionCode(p);
  if (k == 0) {
    for (const FalseTest& row : kFalseTests)
      if (row.opcode == p->Opcode()) condition = row.condition;
  }
  const uint32_t s = inst->GetOperandSwizzle(1);
  inst->ChangeOpcode(IrOp::IrCmp2, compiler);
  ConditionWord(inst) = condition;
  TakeOperandThrough(inst, 1, p, 1, s, compiler);
  TakeOperandThrough(inst, 2, p, 2, s, compiler);
  RemoveIfDead(p, compiler);
  return true;
}

uint32_t RewriteCmp1D(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::Cmp1DOfCompare) || compiler->IsOption(Option::BranchFlags)) return 0;
  return inst->info->RewriteExtra(inst, compiler) ? 1 : 0;
}

uint32_t RewriteKillNEInt(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  if (!compiler->IsOption(Option::KillOfSum)) return 0;
  return inst->info->RewriteExtra(inst, compiler) ? 1 : 0;
}

uint32_t RewriteSetEInt(IRInst*, int32_t, IRInst* inst, Compiler* compiler) {
  return inst->info->RewriteExtra(inst, compiler) ? 1 : 0;
}

}  // namespace orv::sc
