/*
 * Emits 32-bit unsigned division or modulus as integer arithmetic: an estimate of 2^32 / divisor,
 * one refinement step, a quotient from the high half of a product, and a correction by one either
 * way. ExpandUnsignedDivMod does the work for one result. The adapter calls it twice, for the
 * quotient and then the remainder, and is reached through the pointer that InstallDivideExpansion
 * stores in the CFG.
 */
#include "sc/ilreader/il_expansion_divide.h"

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_sample_routines.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kTwoTo32Bits = 0x4F800000;  // 4294967296.0f

struct Src {
  int32_t number;
  uint32_t kind;
  uint32_t swizzle;
};
Src Temp(int32_t t) { return {t, 0, kIdentitySwizzle}; }
Src Of(IlDivideOperand o) { return {o.number, o.kind, o.swizzle}; }

// Channel k of the swizzle, replicated.
uint32_t Channel(uint32_t swizzle, uint32_t k) { return Rep(swizzle >> (8 * k) & 0xFF); }

class Divider {
 public:
  explicit Divider(IlTempEmitter& e) : e_(e) {}

  // dst := op(a, b) on all channels.
  void Op(uint32_t op, int32_t dst, Src a, Src b) {
    IRInst* i = e_.Make(op, dst, kWriteAll);
    IlTempEmitter::Reg(i, 1, a.number, a.swizzle, a.kind);
    IlTempEmitter::Reg(i, 2, b.number, b.swizzle, b.kind);
    e_.Put(i);
  }
  void Op(uint32_t op, int32_t dst, Src a, Src b, Src c) {
    IRInst* i = e_.Make(op, dst, kWriteAll);
    IlTempEmitter::Reg(i, 1, a.number, a.swizzle, a.kind);
    IlTempEmitter::Reg(i, 2, b.number, b.swizzle, b.kind);
    IlTempEmitter::Reg(i, 3, c.number, c.swizzle, c.kind);
    e_.Put(i);
  }
  // One instruction per channel k, each reading channel k of its sources.
  void PerChannel(uint32_t op, int32_t dst, Src a, const Src* b = nullptr) {
    // For a temporary read through the identity swizzle, channel k is both the one read and the
    // one written, so dst may also be a source, as in the refinement step.
    for (uint32_t k = 0; k < 4; ++k) {
      IRInst* i = e_.Make(op, dst, MaskOf(1u << k));
      IlTempEmitter::Reg(i, 1, a.number, Channel(a.swizzle, k), a.kind);
      if (b) IlTempEmitter::Reg(i, 2, b->number, Channel(b->swizzle, k), b->kind);
      e_.Put(i);
    }
  }
  void PerChannel(uint32_t op, int32_t dst, Src a, Src b) { PerChannel(op, dst, a, &b); }
  // dst := a op literal.
  void OpInt(uint32_t op, int32_t dst, Src a, int32_t value) {
    IRInst* i = e_.Make(op, dst, kWriteAll);
    IlTempEmitter::Reg(i, 1, a.number, a.swizzle, a.kind);
    e_.Int(i, 2, value);
    e_.Put(i);
  }

  IlTempEmitter& e_;
};

// Returns the registers that hold the two results in their x channel. Last() must be read right
// after each expansion, because the second one moves it on.
DivideResult DivideAdapter(CFG* cfg, Block* block, VRegInfo* dividend, uint32_t dividendSwizzle, VRegInfo* divisor,
                           uint32_t divisorSwizzle) {
  Compiler* c = cfg->compiler;
  IlTempEmitter e(cfg, block);
  const IlDivideOperand x{dividend->Number(), dividend->kind, dividendSwizzle};
  const IlDivideOperand y{divisor->Number(), divisor->kind, divisorSwizzle};
  const int32_t q = TakeFreshNumber(c), r = TakeFreshNumber(c);
  ExpandUnsignedDivMod(e, q, MaskOf(1), x, y, true);
  IRInst* quotient = e.Last();
  ExpandUnsignedDivMod(e, r, MaskOf(1), x, y, false);
  IRInst* remainder = e.Last();
  return {quotient->ops[0].reg, remainder->ops[0].reg};
}

constexpr DivideExpansion kDivide = {DivideAdapter};

}  // namespace

// Six fresh temporaries hold everything up to the final instruction, the only one that writes
// dest, so dest may be the same register as an operand.
void ExpandUnsignedDivMod(IlTempEmitter& e, int32_t dest, uint32_t writeMask, IlDivideOperand xo,
                          IlDivideOperand yo, bool quotient) {
  Compiler* c = e.Cfg()->compiler;
  const bool scalar = c->chip->SupportsScalarBackEnd();
  Divider d(e);
  const Src x = Of(xo), y = Of(yo);
  int32_t t6[6];
  for (int32_t& t : t6) t = TakeFreshNumber(c);
  const int32_t r = t6[0], p = t6[1], h = t6[2], m = t6[3], t = t6[4], v = t6[5];

  // 1. Reciprocal estimate of the divisor.
  if (!c->IsOption(Option::UDivThroughFloat)) {
    d.PerChannel(IrRecipUInt, r, y);
  } else {
    const int32_t f = v;  // free until step 6
    d.PerChannel(IrUInt2F, f, y);
    d.PerChannel(IrRecipIEEE, f, Temp(f));
    // For a divisor of 3 the scaled estimate is near 1431655765.
    IRInst* scale = e.Make(IrMulIEEE, f, kWriteAll);
    IlTempEmitter::Reg(scale, 1, f, kIdentitySwizzle);
    e.Bits(scale, 2, kTwoTo32Bits);
    e.Put(scale);
    d.PerChannel(IrF2UInt, r, Temp(f));
  }
  // 2-5. One refinement step.
  d.PerChannel(IrMulLowUInt, p, y, Temp(r));
  // h tells which way the estimate is off. Zero means y * r stayed below 2^32, so the estimate is
  // low and the error term, taken from -p, is added; otherwise the term comes from p and is
  // subtracted.
  d.PerChannel(IrMulHiUInt, h, y, Temp(r));
  IRInst* neg = e.Make(IrSubInt, m, kWriteAll);
  e.Int(neg, 1, 0);
  IlTempEmitter::Reg(neg, 2, p, kIdentitySwizzle);
  e.Put(neg);
  // The scalar back end gets a comparison result to select on; zero stays zero, so the selects
  // below choose the same way.
  if (scalar) d.OpInt(IrSetNEInt, h, Temp(h), 0);
  d.Op(IrCndEInt, p, Temp(h), Temp(m), Temp(p));
  d.PerChannel(IrMulHiUInt, p, Temp(p), Temp(r));
  d.Op(IrSubInt, m, Temp(r), Temp(p));
  d.Op(IrAddInt, p, Temp(p), Temp(r));
  d.Op(IrCndEInt, p, Temp(h), Temp(p), Temp(m));
  // 6. Quotient estimate and remainder.
  d.PerChannel(IrMulHiUInt, r, Temp(p), x);
  d.PerChannel(IrMulLowUInt, p, Temp(r), y);
  d.PerChannel(IrSubInt, t, x, Temp(p));
  // v is true when x - p did not wrap; both corrections need it.
  d.PerChannel(IrSetGEUint, v, x, Temp(p));
  // 7. Corrections.
  int32_t result = 0;
  // For 7 / 3 with an estimate of 1, t is 4, at least 3, so the quotient becomes 2. With an
  // estimate of 3, p is 9, v is false, and one is subtracted to give 2.
  if (quotient) {
    d.OpInt(IrAddInt, h, Temp(r), 1);
    d.PerChannel(IrSetGEUint, m, Temp(t), y);
    d.Op(IrAndInt, m, Temp(v), Temp(m));
    d.Op(IrCndEInt, m, Temp(m), Temp(r), Temp(h));
    d.OpInt(IrSubInt, h, Temp(r), 1);
    d.Op(IrCndEInt, m, Temp(v), Temp(h), Temp(m));
    result = m;
  } else {
    // The same cases for the remainder: estimate 1 leaves 4 - 3 = 1; estimate 3 leaves t = -2
    // wrapped, and adding 3 wraps back to 1.
    d.PerChannel(IrSubInt, h, Temp(t), y);
    d.PerChannel(IrSetGEUint, p, Temp(t), y);
    d.Op(IrAndInt, p, Temp(p), Temp(v));
    d.Op(IrCndEInt, r, Temp(p), Temp(t), Temp(h));
    d.PerChannel(IrAddInt, h, Temp(r), y);
    d.Op(IrCndEInt, r, Temp(v), Temp(h), Temp(r));
    result = r;
  }
  // 8. A zero divisor gives all ones.
  Src zero = y;
  if (scalar) {
    for (uint32_t k = 0; k < 4; ++k) {
      IRInst* ne = e.Make(IrSetNEInt, h, MaskOf(1u << k));
      IlTempEmitter::Reg(ne, 1, y.number, Channel(y.swizzle, k), y.kind);
      e.Int(ne, 2, 0);
      e.Put(ne);
    }
    // h is free again here, since the result lies in m or r.
    zero = Temp(h);
  }
  IRInst* ones = e.Make(IrCndEInt, m, kWriteAll);
  IlTempEmitter::Reg(ones, 1, zero.number, zero.swizzle, zero.kind);
  e.Int(ones, 2, -1);
  IlTempEmitter::Reg(ones, 3, result, kIdentitySwizzle);
  e.Put(ones);
  // 9. The destination.
  IRInst* numerator = e.Make(IrMovFloat, t, kWriteAll);
  IlTempEmitter::Reg(numerator, 1, x.number, x.swizzle, x.kind);
  e.Put(numerator);
  if (c->IsOption(Option::ValueSimplification)) {
    IRInst* denominator = e.Make(IrMovFloat, v, kWriteAll);
    IlTempEmitter::Reg(denominator, 1, y.number, y.swizzle, y.kind);
    e.Put(denominator);
    d.Op(quotient ? IrUDivPreVn : IrUModPreVn, dest, Temp(t), Temp(v), Temp(m));
    // Op writes all four channels, so the mask is narrowed on the instruction just emitted.
    e.Last()->ops[0].swizzle = writeMask;
  } else {
    IRInst* move = e.Make(IrMovFloat, dest, writeMask);
    IlTempEmitter::Reg(move, 1, m, kIdentitySwizzle);
    e.Put(move);
  }
}

// The CFG keeps a pointer to a constant with static lifetime, so nothing needs freeing.
void InstallDivideExpansion(CFG* cfg) { cfg->divide = &kDivide; }

}  // namespace orv::sc
