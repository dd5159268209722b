/*
 * Folds a doubling, a product with a power of two or a multiply-add of 2.0 and +-1.0 into the
 * instruction's output shift. FoldIntoOutputShift picks the case by opcode; ReadScalar reduces a
 * source to one constant, and for products ExponentOf turns its magnitude into the exponent added
 * to the shift already there. Adds and products end as moves, while a multiply-add keeps its
 * opcode and gets new literals. Each case asks the chip about the summed shift before its first
 * edit, so an early return leaves the instruction as it was.
 */
#include "sc/opt/peephole/output_shift.h"

#include <array>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/peephole/rewrite_services.h"

namespace orv::sc {

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kOne = 0x3f800000u;
constexpr uint32_t kTwo = 0x40000000u;

// Magnitudes of the factors a shift replaces, with their exponents.
struct PowerOfTwo {
  uint32_t bits;
  int32_t exponent;
};
constexpr std::array<PowerOfTwo, 7> kPowersOfTwo = {{
    {0x3e000000u, -3},
    {0x3e800000u, -2},
    {0x3f000000u, -1},
    {0x3f800000u, 0},
    {0x40000000u, 1},
    {0x40800000u, 2},
    {0x41000000u, 3},
}};

// Matches exact bit patterns with the sign already cleared; 0.0 or 3.0 finds no row and leaves
// *exponent unset.
bool ExponentOf(uint32_t magnitude, int32_t* exponent) {
  for (const PowerOfTwo& p : kPowersOfTwo)
    if (p.bits == magnitude) {
      *exponent = p.exponent;
      return true;
    }
  return false;
}

// The one constant source i gives every written channel, its operand's
// absolute value and negate applied.
bool ReadScalar(const IRInst* inst, uint32_t i, uint32_t* value) {
  bool any = false;
  uint32_t first = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (ChannelByte(inst->GetWriteMask(), c) != kMaskWrite) continue;
    uint32_t v = 0;
    if (!SourceConstAt(inst, i, c, &v)) return false;
    if (any && v != first) return false;
    first = v;
    any = true;
  }
  // An empty write mask gives no constant.
  if (!any) return false;
  // Absolute value goes before negate, so -2.0 with both set stays -2.0.
  if (inst->GetOperandAbs(i)) first &= ~kSignBit;
  if (inst->GetOperandNeg(i)) first ^= kSignBit;
  *value = first;
  return true;
}

// Operands without a source instruction never match, not even with each other.
bool SameOperand(const IRInst* inst, uint32_t a, uint32_t b) {
  return inst->GetSourceInst(a) && inst->GetSourceInst(a) == inst->GetSourceInst(b) &&
         inst->GetOperandSwizzle(a) == inst->GetOperandSwizzle(b) &&
         inst->GetOperandNeg(a) == inst->GetOperandNeg(b) && inst->GetOperandAbs(a) == inst->GetOperandAbs(b);
}

void SetLiteral(IRInst* inst, uint32_t i, float value, bool negate, CFG* cfg) {
  // The old source must give back its use before the literal replaces it.
  ReleaseSource(inst, i, cfg);
  SetSourceLiteralFloat(inst, cfg, i, value, value, value, value);
  inst->SetOperandAbs(i, false);
  inst->SetOperandNeg(i, negate);
}

}  // namespace

IRInst* FoldIntoOutputShift(IRInst* inst, Compiler* compiler) {
  if ((inst->flags[0] & kInstNoSingleUse) || compiler->UseHwDenormHandlingFor(inst)) return inst;
  HwLimits* chip = compiler->chip;
  CFG* cfg = RuleCfg(compiler);
  if (!chip || !cfg) return inst;
  const int32_t k0 = inst->outputShift;
  const uint32_t opcode = inst->Opcode();
  if (opcode == IrOp::IrAddFloat) {
    if (!SameOperand(inst, 1, 2) || !chip->CanApplyOutputShift(k0 + 1, opcode, compiler)) return inst;
    ConvertToMoveOfSource(inst, 1, compiler);
    inst->outputShift = k0 + 1;
    return inst;
  }
  if (opcode == IrOp::IrMulFloat) {
    if (!chip->FoldsMulPow2ToShift()) return inst;
    for (uint32_t i = 1; i <= 2; ++i) {
      uint32_t v = 0;
      int32_t e = 0;
      if (!ReadScalar(inst, i, &v) || !ExponentOf(v & ~kSignBit, &e)) continue;
      if (!chip->CanApplyOutputShift(k0 + e, opcode, compiler)) return inst;
      const uint32_t kept = 3 - i;
      // Read before the conversion, which leaves the kept source as operand 1. For mul(-x, -4.0)
      // the signs cancel: a move of x with shift k0 + 2.
      const bool negate = inst->GetOperandNeg(kept) != ((v & kSignBit) != 0);
      ConvertToMoveOfSource(inst, kept, compiler);
      inst->SetOperandNeg(1, negate);
      inst->outputShift = k0 + e;
      return inst;
    }
    return inst;
  }
  if (opcode == IrOp::IrMulAddFloat) {
    uint32_t addend = 0;
    if (!chip->FoldsMulPow2ToShift() || !ReadScalar(inst, 3, &addend) || (addend & ~kSignBit) != kOne) return inst;
    uint32_t two = 0;
    uint32_t factor = 0;
    // Stops at the first +2.0, sign included, so -2.0 does not match; factor 0 means none was
    // found.
    for (uint32_t i = 1; i <= 2 && !factor; ++i)
      if (ReadScalar(inst, i, &two) && two == kTwo) factor = i;
    if (!factor || !chip->CanApplyOutputShift(k0 + 1, opcode, compiler)) return inst;
    // (2x +- 1) = (x +- 0.5) * 2: the addend's sign as its operand gives it.
    SetLiteral(inst, factor, 1.0f, false, cfg);
    // ReadScalar already applied the operand's modifiers, so an addend of -1.0 becomes 0.5 with
    // negate set.
    SetLiteral(inst, 3, 0.5f, (addend & kSignBit) != 0, cfg);
    inst->outputShift = k0 + 1;
  }
  return inst;
}

}  // namespace orv::sc
