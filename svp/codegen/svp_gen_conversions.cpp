/*
 * Emits SSE2 sequences that round floats and convert between floats and integers, four lanes at a
 * time. Each generator hands Convert a lambda, which gets one loaded component in a register and
 * must leave its result in that same register. Convert gathers the results and finishes them
 * together after the last load. The rounding generators build on a truncation through int32, which
 * fails for large values and NaN, so KeepLarge comes last and needs x still unchanged.
 */
#include "svp/codegen/svp_gen_conversions.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_results.h"
#include "svp/codegen/svp_gen_support.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Temp;

enum ConversionOp : uint32_t {
  kOpPshufd = 147,
  kOpCvtdq2pd = 167,
  kOpCvtpd2ps = 169,
  kOpAddpd = 171,
};
// Rows of the conversions: 2147483520.0, -2^31, 4294967040.0 (floats) and
// 2^31 (double).
enum ConversionRow : uint32_t {
  kRowIntMaxFloat = 109,
  kRowIntMinFloat = 110,
  kRowUintMaxFloat = 111,
  kRowTwoPow31Double = 87,
};
// As a shuffle, 0x0E moves lanes 2 and 3 down to 0 and 1; 8 bytes is the shift that moves two
// floats back up.
constexpr uint32_t kUpperLanes = 0x0E, kLaneBytes = 8;

void Release(SvpJitContext* c, const X86Operand& t) { svpReleaseRegister(c->allocator, t); }
void Op(SvpJitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm = 0) {
  svpEmitOp(c, op, d, s, imm);
}
void RowOp(SvpJitContext* c, uint32_t op, const X86Operand& d, uint32_t row, uint32_t imm = 0) {
  svpEmitRowOp(c, op, d, row, imm);
}

// Each computed component through `sequence` on its own register.
template <typename Sequence>
void Convert(SvpJitContext* c, const SvpDecodedInst* inst, uint32_t kind, Sequence sequence) {
  if (!c || !inst || !c->emitContext || Failed(c)) {
    if (c && c->emitContext) svpSetError(c);
    return;
  }
  // The integer operations on xmm registers and the double conversions need SSE2.
  if (!(c->emitContext->flags & kX86LevelSse2)) {
    svpSetError(c);
    return svpClearUseCounts(c);
  }
  // Results are held here until the loop ends, so a destination that is also the source is not
  // overwritten before its other components are loaded.
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand a, x;
    svpLoadSourceComponent(c, inst->src[0], k, &a, kind);
    svpPrepareBinaryOperands(c, &a, nullptr, &x, nullptr, 0);
    if (Failed(c)) break;
    sequence(x.x86);
    x.state = 0;
    out.Set(k, x);
  }
  out.Finish(c, *inst);
}

// The truncation toward zero as a float (|x| below 2^31).
void Truncated(SvpJitContext* c, const X86Operand& t, const X86Operand& x) {
  Op(c, kOpCvttps2dq, t, x);
  Op(c, kOpCvtdq2ps, t, t);
}

// r = x where |x| >= 2^24 or x is NaN (whole already; the integer
// conversion would give 0x80000000).
void KeepLarge(SvpJitContext* c, const X86Operand& r, const X86Operand& x) {
  const X86Operand large = Temp(c), kept = Temp(c);
  // Not-less-than is also true for unordered operands, which is how NaN lanes get selected. The
  // rest is a bitwise select: x under the mask, r elsewhere, with andnps inverting the mask in its
  // destination.
  Op(c, kOpMovaps, large, x);
  RowOp(c, kOpAndps, large, kRowAbsMask);
  RowOp(c, kOpCmpps, large, kRowTwoPow24, kCmpNlt);
  Op(c, kOpMovaps, kept, x);
  Op(c, kOpAndps, kept, large);
  Op(c, kOpAndnps, large, r);
  Op(c, kOpOrps, large, kept);
  Op(c, kOpMovaps, r, large);
  Release(c, large);
  Release(c, kept);
}

// r = floor(x) for |x| below 2^31, without its sign.
void FloorOf(SvpJitContext* c, const X86Operand& r, const X86Operand& x) {
  const X86Operand below = Temp(c);
  // Truncation rounds negative fractions up, so those lanes get -1.0 added: -1.5 truncates to -1,
  // which is above x, and becomes -2. For 1.5 the compare is false and 0.0 is added.
  Truncated(c, r, x);
  Op(c, kOpMovaps, below, x);
  Op(c, kOpCmpps, below, r, kCmpLt);
  RowOp(c, kOpAndps, below, kRowMinusOne);
  Op(c, kOpAddps, r, below);
  Release(c, below);
}

// The input's sign on the result: floor and ceiling keep it anyway except
// on a zero result, which takes the input's.
void WithSign(SvpJitContext* c, const X86Operand& r, const X86Operand& x) {
  const X86Operand sign = Temp(c);
  // The trip through integers loses the sign of zero: the ceiling of -0.5 comes out as +0.0 and
  // becomes -0.0 here.
  Op(c, kOpMovaps, sign, x);
  RowOp(c, kOpAndps, sign, kRowSignMask);
  Op(c, kOpOrps, r, sign);
  Release(c, sign);
}

}  // namespace

void svpGenFloor(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadFloat, [&](const X86Operand& x) {
    const X86Operand r = Temp(c);
    FloorOf(c, r, x);
    WithSign(c, r, x);
    KeepLarge(c, r, x);
    Op(c, kOpMovaps, x, r);
    Release(c, r);
  });
}

void svpGenCeil(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadFloat, [&](const X86Operand& x) {
    const X86Operand r = Temp(c), above = Temp(c);
    Truncated(c, r, x);
    // 1.2 truncates to 1, lies above it and gains 1.0 to give 2; -1.2 truncates to -1, which is
    // already the ceiling.
    Op(c, kOpMovaps, above, x);
    Op(c, kOpCmpps, above, r, kCmpNle);  // x > trunc(x): NaN is kept below
    RowOp(c, kOpAndps, above, kRowOne);
    Op(c, kOpAddps, r, above);
    WithSign(c, r, x);
    KeepLarge(c, r, x);
    Op(c, kOpMovaps, x, r);
    Release(c, r);
    Release(c, above);
  });
}

void svpGenRoundZero(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadFloat, [&](const X86Operand& x) {
    const X86Operand r = Temp(c);
    Truncated(c, r, x);
    WithSign(c, r, x);
    KeepLarge(c, r, x);
    Op(c, kOpMovaps, x, r);
    Release(c, r);
  });
}

void svpGenRoundNearest(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadFloat, [&](const X86Operand& x) {
    // t = floor(x) as an integer; t + (|t| AND 1), the odd ones up.
    const X86Operand r = Temp(c), odd = Temp(c);
    FloorOf(c, r, x);
    Op(c, kOpCvttps2dq, r, r);
    RowOp(c, kOpMovaps, odd, kRowIntOne);
    // No absolute value is needed: bit 0 of a two's complement number is the same for t and -t.
    Op(c, kOpPand, odd, r);
    Op(c, kOpPaddd, r, odd);
    Op(c, kOpCvtdq2ps, r, r);
    KeepLarge(c, r, x);
    Op(c, kOpMovaps, x, r);
    Release(c, r);
    Release(c, odd);
  });
}

void svpGenFtoi(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadFloat, [&](const X86Operand& x) {
    const X86Operand t3 = Temp(c), t4 = Temp(c);
    Op(c, kOpMovaps, t3, x);
    Op(c, kOpCmpps, t3, t3, kCmpEq);
    Op(c, kOpAndps, x, t3);  // NaN: 0.0
    Op(c, kOpMovaps, t3, x);
    // Must come before the minps, which would turn +infinity into an ordinary large number. t4
    // keeps the mask of the other lanes, while t3 becomes the replacement value.
    RowOp(c, kOpCmpps, t3, kRowInfinity, kCmpNe);
    Op(c, kOpMovaps, t4, t3);
    RowOp(c, kOpAndnps, t3, kRowAbsMask);  // 0x7FFFFFFF where +infinity
    // 2147483520 is the largest float below 2^31, so cvttps2dq stays in range: 3e9 converts to
    // 2147483520, and -infinity is raised to -2^31.
    RowOp(c, kOpMinps, x, kRowIntMaxFloat);
    RowOp(c, kOpMaxps, x, kRowIntMinFloat);
    Op(c, kOpCvttps2dq, x, x);
    // Clears the +infinity lanes, which hold the clamped value by now, so that the OR can put
    // 0x7FFFFFFF there.
    Op(c, kOpAndps, x, t4);
    Op(c, kOpOrps, x, t3);
    Release(c, t3);
    Release(c, t4);
  });
}

void svpGenFtou(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadFloat, [&](const X86Operand& x) {
    const X86Operand finite = Temp(c), high = Temp(c), large = Temp(c);
    Op(c, kOpMovaps, finite, x);
    Op(c, kOpCmpps, finite, finite, kCmpEq);
    Op(c, kOpAndps, x, finite);  // NaN: 0.0
    Op(c, kOpMovaps, finite, x);
    RowOp(c, kOpCmpps, finite, kRowInfinity, kCmpNe);
    // Negative input, -infinity included, ends at 0, and finite input above the range at
    // 4294967040, the largest float below 2^32.
    RowOp(c, kOpMinps, x, kRowUintMaxFloat);
    RowOp(c, kOpMaxps, x, kRowZero);
    // Truncated like ftoi: from 2^31 as (x - 2^31) + 2^31, exact.
    Op(c, kOpMovaps, high, x);
    RowOp(c, kOpAddps, high, kRowIntMinFloat);
    Op(c, kOpMovaps, large, high);
    RowOp(c, kOpCmpps, large, kRowZero, kCmpNlt);
    Op(c, kOpCvttps2dq, high, high);
    RowOp(c, kOpPaddd, high, kRowSignMask);
    Op(c, kOpCvttps2dq, x, x);
    Op(c, kOpAndps, high, large);
    // Lanes from 2^31 up are out of range for the direct conversion, so its result is dropped
    // there.
    Op(c, kOpAndnps, large, x);
    Op(c, kOpOrps, large, high);
    Op(c, kOpMovaps, x, large);
    // +infinity: all ones.
    Op(c, kOpAndps, x, finite);
    RowOp(c, kOpXorps, finite, kRowAllOnes);
    Op(c, kOpOrps, x, finite);
    for (const X86Operand& t : {finite, high, large}) Release(c, t);
  });
}

void svpGenItof(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadInteger, [&](const X86Operand& x) { Op(c, kOpCvtdq2ps, x, x); });
}

void svpGenUtof(SvpJitContext* c, const SvpDecodedInst* inst) {
  Convert(c, inst, kSvpLoadInteger, [&](const X86Operand& x) {
    // u - 2^31 as a signed integer, to doubles, + 2^31 (exact), rounded once.
    const X86Operand upper = Temp(c);
    // Adding 0x80000000 with wraparound flips the top bit, which maps 0..2^32-1 onto the signed
    // range: 0xFFFFFFFF becomes 2147483647.
    RowOp(c, kOpPaddd, x, kRowSignMask);
    // cvtdq2pd reads only the two low lanes, so the upper pair is copied out before x is
    // overwritten.
    Op(c, kOpPshufd, upper, x, kUpperLanes);
    Op(c, kOpCvtdq2pd, x, x);
    Op(c, kOpCvtdq2pd, upper, upper);
    // A double holds any 32-bit integer exactly, so 2147483647 + 2^31 is 4294967295.0 and only the
    // narrowing below rounds, to 4294967296.0.
    RowOp(c, kOpAddpd, x, kRowTwoPow31Double);
    RowOp(c, kOpAddpd, upper, kRowTwoPow31Double);
    Op(c, kOpCvtpd2ps, x, x);
    Op(c, kOpCvtpd2ps, upper, upper);
    // cvtpd2ps fills the two low lanes and zeroes the upper ones, and the byte shift zeroes the
    // low half of upper, so the OR joins the pairs without overlap.
    Op(c, kOpPslldq, upper, upper, kLaneBytes);
    Op(c, kOpOrps, x, upper);
    Release(c, upper);
  });
}

}  // namespace orv::svp
