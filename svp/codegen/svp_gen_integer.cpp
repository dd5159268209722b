/*
 * Emits the SSE2 code of 32-bit integer instructions, for four vertices at once. A generator
 * checks the instruction, finds its table row where several opcodes share a sequence, and passes a
 * callback to PerComponent, which collects one result register per computed component and stores
 * them together at the end. Most callbacks use packed instructions on operands they may overwrite.
 * Shifts and divisions go lane by lane through eax, ecx and edx, since SSE2 has neither a shift
 * with a count per lane nor an integer division.
 */
#include "svp/codegen/svp_gen_integer.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_emit_sequences.h"
#include "svp/codegen/svp_flow_steps.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_results.h"
#include "svp/codegen/svp_gen_support.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Usable;
using gen::Temp;

using flow::Flow;
using flow::Gpr;
using flow::Ptr;
using flow::kNone;

constexpr uint32_t Opcode(const char* name) { return il::IlOpcodeByName(name); }

// General-register operations of the lane-by-lane sequences.
enum LaneOp : uint32_t { kGprMov = 0, kGprMovImm = 2, kGprXor = 7, kGprTest = 14, kCmov = 20, kDiv = 50 };
enum ShiftOp : uint32_t { kShlCl = 26, kShrCl = 27, kSarCl = 29 };
// The x86 condition code for a set zero flag; after a test of ecx with itself it means that ecx is
// 0.
constexpr uint32_t kCondEqual = 4;
// As two-bit fields from lane 0 up, 0xF9 reads 1, 2, 3, 3: each lane moves down by one and the top
// lane stays doubled.
constexpr uint32_t kNextLane = 0xF9;  // the next lane moves to lane 0
constexpr uint32_t kLaneBytes = 4;

struct ShiftRow {
  uint32_t opcode, op;
};
constexpr ShiftRow kShiftRows[] = {{Opcode("ishl"), kShlCl}, {Opcode("ishr"), kSarCl}, {Opcode("ushr"), kShrCl}};

struct BitwiseRow {
  uint32_t opcode, op;
};
constexpr BitwiseRow kBitwiseRows[] = {{Opcode("ior"), kOpPor}, {Opcode("ixor"), kOpPxor}, {Opcode("and"), kOpPand}};

struct MinMaxRow {
  uint32_t opcode;
  bool isMax, isSigned;
};
constexpr MinMaxRow kMinMaxRows[] = {
    {Opcode("imax"), true, true}, {Opcode("imin"), false, true}, {Opcode("umax"), true, false}, {Opcode("umin"), false, false}};

enum IntRelation : uint32_t { kIntEq, kIntNe, kIntGe, kIntLt };
struct CompareRow {
  uint32_t opcode, relation;
  bool isSigned;
};
constexpr CompareRow kCompareRows[] = {
    {Opcode("ieq"), kIntEq, false}, {Opcode("ine"), kIntNe, false}, {Opcode("ige"), kIntGe, true},
    {Opcode("ilt"), kIntLt, true},  {Opcode("uge"), kIntGe, false}, {Opcode("ult"), kIntLt, false}};

void Release(SvpJitContext* c, const X86Operand& o) { svpReleaseRegister(c->allocator, o); }
const uint32_t* Generic(SvpJitContext* c) { return c->emitContext->genericOps; }

SvpOperand Load(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k) {
  SvpOperand o;
  svpLoadSourceComponent(c, s, k, &o, kSvpLoadInteger);
  return o;
}

// With no second operand the prepare step yields one register, which the caller is free to
// overwrite.
SvpOperand Alone(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k) {
  SvpOperand a = Load(c, s, k), r;
  svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
  return r;
}

// Components 0-3 in mode 1 get compute(k)'s register; all stored at the end.
template <typename Compute>
void PerComponent(SvpJitContext* c, const SvpDecodedInst& inst, Compute compute) {
  // Stores wait until every component is computed, because the destination may also be a source:
  // for r0.xy = r0.yx + r1.xy, storing x early would change the r0.x that y still has to read.
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(inst, k) != kSvpModeCompute) continue;
    SvpOperand r;
    r.x86 = compute(k);
    if (Failed(c)) break;
    out.Set(k, r);
  }
  out.Finish(c, inst);
}

// R op= S over both sources' component k; answers R.
X86Operand Binary(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t k, uint32_t op, uint32_t flags) {
  SvpOperand a = Load(c, inst.src[0], k), b = Load(c, inst.src[1], k), r, s;
  svpPrepareBinaryOperands(c, &a, &b, &r, &s, flags);
  if (Failed(c)) return r.x86;
  svpEmitOp(c, op, r.x86, s.x86);
  Release(c, s.x86);
  return r.x86;
}

// The form picks the low or the high half of each 64-bit product.
X86Operand Product(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t k, bool isSigned, uint32_t form) {
  SvpOperand a = Load(c, inst.src[0], k), b = Load(c, inst.src[1], k), r, s;
  svpPrepareBinaryOperands(c, &a, &b, &r, &s, kSvpPrepareBothRegisters);
  if (Failed(c)) return r.x86;
  svpMakeRegisterWritable(c->allocator, &s.x86);
  if (isSigned) svpEmitSignedMultiply32(c, r.x86, s.x86, form);
  else svpEmitUMul32(c, r.x86, s.x86, form);
  Release(c, s.x86);
  return r.x86;
}

void GenMultiply(SvpJitContext* c, const SvpDecodedInst* inst, bool isSigned, uint32_t form) {
  if (!Usable(c, inst)) return;
  PerComponent(c, *inst, [&](uint32_t k) { return Product(c, *inst, k, isSigned, form); });
}

void GenMultiplyAdd(SvpJitContext* c, const SvpDecodedInst* inst, bool isSigned) {
  if (!Usable(c, inst)) return;
  PerComponent(c, *inst, [&](uint32_t k) {
    const X86Operand r = Product(c, *inst, k, isSigned, kSvpProductLow);
    if (Failed(c)) return r;
    // The addend is loaded after the product, so it holds no register while the multiply needs its
    // temporaries. The sum wraps modulo 2^32.
    SvpOperand d = Load(c, inst->src[2], k);
    svpEmitOp(c, kOpPaddd, r, d.x86);
    Release(c, d.x86);
    return r;
  });
}

}  // namespace

void svpEmitUMul32(SvpJitContext* c, const X86Operand& a, const X86Operand& b, uint32_t form) {
  // The form is used as a shuffle immediate further down, so other values are refused before any
  // temporary is taken.
  if (form != kSvpProductLow && form != kSvpProductHigh) return svpSetError(c);
  const X86Operand t1 = Temp(c), t2 = Temp(c);
  svpEmitOp(c, Generic(c)[kGenMove], t1, a);
  svpEmitOp(c, Generic(c)[kGenMove], t2, b);
  // Lanes 0 and 2 in a, lanes 1 and 3 (moved down) in t1.
  svpEmitOp(c, kOpPmuludq, a, t2);
  // pmuludq multiplies lanes 0 and 2 only, into 64-bit results; 0xF5 copies lanes 1 and 3 down to
  // those places for a second multiply. b itself stays unchanged, since t2 is the copy that gets
  // shuffled.
  svpEmitOp(c, kOpShuffle, t1, t1, 0xF5);
  svpEmitOp(c, kOpShuffle, t2, t2, 0xF5);
  svpEmitOp(c, kOpPmuludq, t1, t2);
  // The form gathers the wanted halves in the two lower lanes, a with those of products 0 and 2,
  // t1 with those of 1 and 3; punpckldq then interleaves them into the order 0, 1, 2, 3.
  svpEmitOp(c, kOpShuffle, a, a, form);
  svpEmitOp(c, kOpShuffle, t1, t1, form);
  svpEmitOp(c, kOpPunpckldq, a, t1);
  Release(c, t1);
  Release(c, t2);
}

void svpGenINot(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  PerComponent(c, *inst, [&](uint32_t k) {
    const SvpOperand r = Alone(c, inst->src[0], k);
    svpEmitRowOp(c, kOpPxor, r.x86, kRowAllOnes);
    return r.x86;
  });
}

void svpGenINegate(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  PerComponent(c, *inst, [&](uint32_t k) {
    const SvpOperand r = Alone(c, inst->src[0], k);
    // Two's complement negation, ~x + 1: 5 becomes -6 and then -5, while 0x80000000 stays itself.
    svpEmitRowOp(c, kOpPxor, r.x86, kRowAllOnes);
    svpEmitRowOp(c, kOpPaddd, r.x86, kRowIntOne);
    return r.x86;
  });
}

void svpGenBitwise(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const BitwiseRow* row = nullptr;
  for (const BitwiseRow& r : kBitwiseRows)
    if (r.opcode == SvpOpcode(*inst)) row = &r;
  if (!row) return svpSetError(c);
  PerComponent(c, *inst, [&](uint32_t k) { return Binary(c, *inst, k, row->op, kSvpPrepareCommutative); });
}

void svpGenIAdd(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  PerComponent(c, *inst, [&](uint32_t k) { return Binary(c, *inst, k, kOpPaddd, kSvpPrepareCommutative); });
}

void svpGenIMad(SvpJitContext* c, const SvpDecodedInst* inst) { GenMultiplyAdd(c, inst, true); }
void svpGenUMad(SvpJitContext* c, const SvpDecodedInst* inst) { GenMultiplyAdd(c, inst, false); }
// Signedness shows in the high half only: 0xFFFFFFFF * 2 has the low half 0xFFFFFFFE either way,
// but the high half is 0xFFFFFFFF signed and 1 unsigned.
void svpGenIMul(SvpJitContext* c, const SvpDecodedInst* inst) { GenMultiply(c, inst, true, kSvpProductLow); }
void svpGenIMulHigh(SvpJitContext* c, const SvpDecodedInst* inst) { GenMultiply(c, inst, true, kSvpProductHigh); }
void svpGenUMul(SvpJitContext* c, const SvpDecodedInst* inst) { GenMultiply(c, inst, false, kSvpProductLow); }
void svpGenUMulHigh(SvpJitContext* c, const SvpDecodedInst* inst) { GenMultiply(c, inst, false, kSvpProductHigh); }

void svpGenIntMinMax(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const MinMaxRow* row = nullptr;
  for (const MinMaxRow& r : kMinMaxRows)
    if (r.opcode == SvpOpcode(*inst)) row = &r;
  if (!row) return svpSetError(c);
  // One mask register serves all components, as each rewrites it in full; it is released after the
  // last one.
  const X86Operand m = Temp(c);
  PerComponent(c, *inst, [&](uint32_t k) {
    SvpOperand a = Load(c, inst->src[0], k), b = Load(c, inst->src[1], k), r, s;
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, kSvpPrepareBothRegisters);
    if (Failed(c)) return r.x86;
    svpMakeRegisterWritable(c->allocator, &s.x86);
    // Unsigned order as signed order: both biased by 2^31.
    if (!row->isSigned) {
      // The bias makes the signed pcmpgtd order unsigned values: 1 and 0xFFFFFFFF become
      // 0x80000001 and 0x7FFFFFFF, so the first still counts as smaller. It is taken off again
      // once the winner is chosen.
      svpEmitRowOp(c, kOpPsubd, r.x86, kRowSignMask);
      svpEmitRowOp(c, kOpPsubd, s.x86, kRowSignMask);
    }
    // The mask is r > s for max and s > r for min, so in both cases it marks the lanes where r
    // wins. For max of 3 and 5 it is 0: r is cleared and pandn lets the 5 through.
    svpEmitOp(c, Generic(c)[kGenMove], m, row->isMax ? r.x86 : s.x86);
    svpEmitOp(c, kOpPcmpgtd, m, row->isMax ? s.x86 : r.x86);
    svpEmitOp(c, kOpPand, r.x86, m);
    svpEmitOp(c, kOpPandn, m, s.x86);
    svpEmitOp(c, kOpPor, r.x86, m);
    if (!row->isSigned) svpEmitRowOp(c, kOpPaddd, r.x86, kRowSignMask);
    Release(c, s.x86);
    return r.x86;
  });
  Release(c, m);
}

void svpGenIntCompare(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const CompareRow* row = nullptr;
  for (const CompareRow& r : kCompareRows)
    if (r.opcode == SvpOpcode(*inst)) row = &r;
  if (!row) return svpSetError(c);
  // Only equal and greater-or-equal are computed; not-equal and less-than are their inverse. For 3
  // < 5, neither 3 > 5 nor 3 == 5 holds, so r is 0 and the final xor makes it all ones.
  PerComponent(c, *inst, [&](uint32_t k) {
    SvpOperand a = Load(c, inst->src[0], k), b = Load(c, inst->src[1], k), r, s;
    svpPrepareBinaryOperands(c, &a, &b, &r, &s, kSvpPrepareBothRegisters);
    if (Failed(c)) return r.x86;
    if (row->relation == kIntEq || row->relation == kIntNe) {
      svpEmitOp(c, kOpPcmpeqd, r.x86, s.x86);
    } else {
      // a >= b as a > b or a == b.
      const X86Operand t = Temp(c);
      svpEmitOp(c, Generic(c)[kGenMove], t, r.x86);
      if (row->isSigned) {
        svpEmitOp(c, kOpPcmpgtd, r.x86, s.x86);
      } else {
        const X86Operand u = Temp(c);
        svpEmitRowOp(c, kOpPsubd, r.x86, kRowSignMask);
        // s is biased in a copy, because the equality test below compares it unbiased with t, the
        // unbiased first operand.
        svpEmitOp(c, Generic(c)[kGenMove], u, s.x86);
        svpEmitRowOp(c, kOpPsubd, u, kRowSignMask);
        svpEmitOp(c, kOpPcmpgtd, r.x86, u);
        Release(c, u);
      }
      svpEmitOp(c, kOpPcmpeqd, t, s.x86);
      svpEmitOp(c, kOpPor, r.x86, t);
      Release(c, t);
    }
    if (row->relation == kIntNe || row->relation == kIntLt) svpEmitRowOp(c, kOpPxor, r.x86, kRowAllOnes);
    Release(c, s.x86);
    return r.x86;
  });
}

void svpGenShift(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const ShiftRow* row = nullptr;
  for (const ShiftRow& r : kShiftRows)
    if (r.opcode == SvpOpcode(*inst)) row = &r;
  if (!row) return svpSetError(c);
  Flow f(c);
  // Every component shifts by source 1's component 0, so it is loaded once and released after the
  // last component. Loading before the push means that the early return leaves no push without its
  // pop.
  SvpOperand count = Load(c, inst->src[1], 0);
  if (Failed(c)) return svpClearUseCounts(c);
  f.G(kX86OpPush, Ptr(kX86Ecx));
  PerComponent(c, *inst, [&](uint32_t k) {
    const SvpOperand value = Alone(c, inst->src[0], k);
    if (Failed(c)) return value.x86;
    const X86Operand counts = Temp(c), lanes = Temp(c), one = Temp(c);
    svpEmitOp(c, Generic(c)[kGenMove], counts, count.x86);
    svpEmitOp(c, Generic(c)[kGenMove], lanes, value.x86);
    svpEmitOp(c, kOpPxor, value.x86, value.x86);
    // Each round shifts lane 0 by its own count in cl and then moves the next lane of both copies
    // down. The processor uses only the low five bits of cl, so a count of 33 shifts by 1.
    for (uint32_t lane = 0; lane < 4; ++lane) {
      f.G(kOpMovdXmm, Gpr(kX86Eax), lanes);
      f.G(kOpMovdXmm, Gpr(kX86Ecx), counts);
      f.G(row->op, Gpr(kX86Eax));
      svpEmitOp(c, kOpShuffle, counts, counts, kNextLane);
      svpEmitOp(c, kOpShuffle, lanes, lanes, kNextLane);
      f.G(kOpMovdXmm, one, Gpr(kX86Eax));
      // movd clears the upper lanes, so after the byte shift (8 bytes for lane 2) the or fills one
      // lane of the cleared result and leaves the others alone.
      if (lane) svpEmitOp(c, kOpPslldq, one, one, kLaneBytes * lane);
      svpEmitOp(c, kOpPor, value.x86, one);
    }
    for (const X86Operand& t : {counts, lanes, one}) Release(c, t);
    return value.x86;
  });
  f.G(kX86OpPop, Ptr(kX86Ecx));
  Release(c, count.x86);
}

void svpGenUDivMod(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // One div yields both answers, the quotient in eax and the remainder in edx: 7 by 2 gives 3 and
  // 1. Any opcode other than udiv takes the remainder.
  const bool quotient = SvpOpcode(*inst) == Opcode("udiv");
  Flow f(c);
  f.G(kX86OpPush, Ptr(kX86Ecx));
  PerComponent(c, *inst, [&](uint32_t k) {
    SvpOperand a = Load(c, inst->src[0], k), b = Load(c, inst->src[1], k), s, d;
    svpPrepareBinaryOperands(c, &a, &b, &s, &d, kSvpPrepareBothRegisters);
    if (Failed(c)) return s.x86;
    svpMakeRegisterWritable(c->allocator, &d.x86);
    const X86Operand dividends = Temp(c), one = Temp(c), zero = Temp(c);
    // Lanes whose divisor is 0, set to all ones at the end.
    svpEmitOp(c, kOpPxor, zero, zero);
    // The mask has to be taken before the loop, which shifts the divisor's lanes away.
    svpEmitOp(c, kOpPcmpeqd, zero, d.x86);
    svpEmitOp(c, Generic(c)[kGenMove], dividends, s.x86);
    svpEmitOp(c, kOpPxor, s.x86, s.x86);
    for (uint32_t lane = 0; lane < 4; ++lane) {
      // A zero divisor divides by 1: no branch, no fault.
      f.G(kOpMovdXmm, Gpr(kX86Ecx), d.x86);
      f.G(kGprMovImm, Gpr(kX86Eax), kNone, 1);
      f.G(kGprTest, Gpr(kX86Ecx), Gpr(kX86Ecx));
      f.G(kCmov, Gpr(kX86Ecx), Gpr(kX86Eax), kCondEqual);
      // div takes edx:eax as its dividend, so edx must be 0 for a 32-bit one. The xor has to
      // follow the cmov, as it sets the zero flag that the cmov reads.
      f.G(kGprXor, Gpr(kX86Edx), Gpr(kX86Edx));
      f.G(kOpMovdXmm, Gpr(kX86Eax), dividends);
      f.G(kDiv, Gpr(kX86Ecx));
      f.G(kOpMovdXmm, one, Gpr(quotient ? kX86Eax : kX86Edx));
      if (lane) svpEmitOp(c, kOpPslldq, one, one, kLaneBytes * lane);
      svpEmitOp(c, kOpPor, s.x86, one);
      svpEmitOp(c, kOpShuffle, dividends, dividends, kNextLane);
      svpEmitOp(c, kOpShuffle, d.x86, d.x86, kNextLane);
    }
    // All ones replace whatever the division by 1 left in the masked lanes, for quotient and
    // remainder alike.
    svpEmitOp(c, kOpPor, s.x86, zero);
    for (const X86Operand& t : {dividends, one, zero, d.x86}) Release(c, t);
    return s.x86;
  });
  f.G(kX86OpPop, Ptr(kX86Ecx));
}

}  // namespace orv::svp
