/*
 * Emits SSE2 code for the double-precision instructions, four vertices at a time with two doubles
 * to a register. LoadPair joins the low and high words of a source into two registers of whole
 * doubles, the arithmetic runs on both, and StorePair splits them again into one register of low
 * words and one of high words. Usable has to pass before anything is emitted, and Finish gives
 * back the registers and clears the use counts. Errors stay in the context: after one, the
 * arithmetic and the stores are skipped while the cleanup still runs.
 */
#include "svp/codegen/svp_gen_double.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Temp;

enum DoubleOp : uint32_t {
  kOpShufps = 59,
  kOpPunpckhdq = 132,
  kOpPshufd = 147,
  kOpCvtpd2ps = 169,
  kOpCvtps2pd = 170,
  kOpAddpd = 171,
  kOpSubpd = 172,
  kOpMulpd = 173,
  kOpDivpd = 174,
  kOpCmppd = 177,
  kOpAndpd = 178,
  kOpOrpd = 180,
};
enum DoubleRow : uint32_t { kRowTwoPow52 = 118, kRowDoubleAbs = 119, kRowDoubleSign = 120, kRowDoubleOne = 121 };
// Shuffle selectors, two bits per lane: 0x88 picks lanes 0 and 2 of each operand, 0xDD lanes 1 and
// 3, 0x44 lanes 0 and 1, 0xEE lanes 2 and 3.
constexpr uint32_t kLowWords = 0x88, kHighWords = 0xDD, kTwoFloats = 0x44, kUpperLanes = 0xEE;

struct CompareRow {
  uint32_t opcode, predicate;
  bool swapped;  // b predicate a: false on NaN, as the interpreter's ge
};
constexpr CompareRow kCompareRows[] = {
    {il::IlOpcodeByName("dne"), kCmpNe, false},
    {il::IlOpcodeByName("deq"), kCmpEq, false},
    {il::IlOpcodeByName("dge"), kCmpLe, true},
    {il::IlOpcodeByName("dlt"), kCmpLt, false},
};

void Release(SvpJitContext* c, const X86Operand& t) { svpReleaseRegister(c->allocator, t); }
void Move(SvpJitContext* c, const X86Operand& d, const X86Operand& s) { svpEmitOp(c, kOpMovaps, d, s); }

bool Usable(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!c || !inst || !c->emitContext || Failed(c)) {
    // A null instruction is still recorded as an error, as long as there is an emit context to
    // hold it.
    if (c && c->emitContext) svpSetError(c);
    return false;
  }
  if (c->emitContext->flags & kX86LevelSse2) return true;
  svpSetError(c);
  svpClearUseCounts(c);
  return false;
}

X86Operand Component(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k) {
  SvpOperand a, r;
  svpLoadSourceComponent(c, s, k, &a, kSvpLoadFloat);
  svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
  return r.x86;
}

// The doubles of vertices 0 and 1 in first, of 2 and 3 in second.
void LoadPair(SvpJitContext* c, const SvpSourceRecord& s, X86Operand* first, X86Operand* second) {
  *first = Component(c, s, 0);
  *second = Component(c, s, 1);
  if (Failed(c)) return;
  const X86Operand t = Temp(c);
  // With low words l0 to l3 in first and high words h0 to h3 in second, the unpacks give l0 h0 l1
  // h1 and l2 h2 l3 h3. The copy comes before them because the low unpack overwrites first.
  Move(c, t, *first);
  svpEmitOp(c, kOpPunpckldq, *first, *second);
  svpEmitOp(c, kOpPunpckhdq, t, *second);
  Move(c, *second, t);
  Release(c, t);
}

void StorePair(SvpJitContext* c, const SvpDecodedInst& inst, const X86Operand& first, const X86Operand& second) {
  if (Failed(c)) return;
  const X86Operand high = Temp(c);
  // Both shuffles need first as it came in, so it is copied before the low-word shuffle overwrites
  // it.
  Move(c, high, first);
  svpEmitOp(c, kOpShufps, first, second, kLowWords);
  svpEmitOp(c, kOpShufps, high, second, kHighWords);
  const bool xy = SvpComponentMode(inst, 0) == kSvpModeCompute && SvpComponentMode(inst, 1) == kSvpModeCompute;
  svpStoreResult(c, inst, first, xy ? 1u : 4u);
  svpStoreResult(c, inst, high, xy ? 2u : 8u);
  Release(c, high);
}

void Finish(SvpJitContext* c, std::initializer_list<X86Operand> held) {
  for (const X86Operand& r : held) Release(c, r);
  svpClearUseCounts(c);
}

void GenBinary(SvpJitContext* c, const SvpDecodedInst* inst, uint32_t op) {
  if (!Usable(c, inst)) return;
  X86Operand x0, x1, y0, y1;
  LoadPair(c, inst->src[0], &x0, &x1);
  LoadPair(c, inst->src[1], &y0, &y1);
  if (!Failed(c)) {
    svpEmitOp(c, op, x0, y0);
    svpEmitOp(c, op, x1, y1);
  }
  StorePair(c, *inst, x0, x1);
  Finish(c, {x0, x1, y0, y1});
}

}  // namespace

void svpGenDAdd(SvpJitContext* c, const SvpDecodedInst* inst) { GenBinary(c, inst, kOpAddpd); }
void svpGenDMul(SvpJitContext* c, const SvpDecodedInst* inst) { GenBinary(c, inst, kOpMulpd); }
void svpGenDDiv(SvpJitContext* c, const SvpDecodedInst* inst) { GenBinary(c, inst, kOpDivpd); }

void svpGenDMad(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  X86Operand x0, x1, y0, y1, z0, z1;
  LoadPair(c, inst->src[0], &x0, &x1);
  LoadPair(c, inst->src[1], &y0, &y1);
  if (!Failed(c)) {
    svpEmitOp(c, kOpMulpd, x0, y0);
    svpEmitOp(c, kOpMulpd, x1, y1);
  }
  // The factors are finished with, so their registers are free before the third source needs two
  // more. Product and sum are each rounded; this is not a fused operation.
  Release(c, y0);
  Release(c, y1);
  LoadPair(c, inst->src[2], &z0, &z1);
  if (!Failed(c)) {
    svpEmitOp(c, kOpAddpd, x0, z0);
    svpEmitOp(c, kOpAddpd, x1, z1);
  }
  StorePair(c, *inst, x0, x1);
  Finish(c, {x0, x1, z0, z1});
}

void svpGenDCompare(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const CompareRow* row = nullptr;
  for (const CompareRow& r : kCompareRows)
    if (r.opcode == SvpOpcode(*inst)) row = &r;
  // Nothing has been loaded yet, so there is nothing to release on this way out.
  if (!row) return svpSetError(c);
  X86Operand x0, x1, y0, y1;
  LoadPair(c, inst->src[0], &x0, &x1);
  LoadPair(c, inst->src[1], &y0, &y1);
  if (!Failed(c)) {
    // One 32-bit mask per vertex, to x only.
    X86Operand& a0 = row->swapped ? y0 : x0;
    X86Operand& a1 = row->swapped ? y1 : x1;
    const X86Operand& b0 = row->swapped ? x0 : y0;
    const X86Operand& b1 = row->swapped ? x1 : y1;
    // cmppd overwrites its first operand, so for dge the masks land in the registers of y: x = 5
    // and y = 3 are tested as 3 <= 5.
    svpEmitOp(c, kOpCmppd, a0, b0, row->predicate);
    svpEmitOp(c, kOpCmppd, a1, b1, row->predicate);
    // Both words of a 64-bit mask are equal, so the low words alone make the four 32-bit masks.
    svpEmitOp(c, kOpShufps, a0, a1, kLowWords);
    svpStoreResult(c, *inst, a0, 1);
  }
  Finish(c, {x0, x1, y0, y1});
}

void svpGenDFrac(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  X86Operand x0, x1;
  LoadPair(c, inst->src[0], &x0, &x1);
  if (!Failed(c)) {
    const X86Operand a = Temp(c), b = Temp(c), t = Temp(c);
    for (const X86Operand& h : {x0, x1}) {
      // |h| to an integer by adding and taking 2^52, back down where that
      // rounded up; the sign back on; h minus it.
      Move(c, a, h);
      // For 2.75 the sum rounds to 2^52 + 3, so b = 3; that is above 2.75, so 1 comes off and the
      // fraction is 0.75. For -1.25 b is 1, then -1 with its sign, and the fraction is -0.25: the
      // result follows the sign of the input.
      svpEmitRowOp(c, kOpAndpd, a, kRowDoubleAbs);
      Move(c, b, a);
      svpEmitRowOp(c, kOpAddpd, b, kRowTwoPow52);
      svpEmitRowOp(c, kOpSubpd, b, kRowTwoPow52);
      Move(c, t, b);
      svpEmitOp(c, kOpCmppd, t, a, kCmpNle);
      // The mask ANDed with 1.0 is either 1.0 or 0.0, which corrects each lane without a branch.
      svpEmitRowOp(c, kOpAndpd, t, kRowDoubleOne);
      svpEmitOp(c, kOpSubpd, b, t);
      Move(c, t, h);
      svpEmitRowOp(c, kOpAndpd, t, kRowDoubleSign);
      svpEmitOp(c, kOpOrpd, b, t);
      svpEmitOp(c, kOpSubpd, h, b);
    }
    for (const X86Operand& r : {a, b, t}) Release(c, r);
  }
  StorePair(c, *inst, x0, x1);
  Finish(c, {x0, x1});
}

void svpGenD2F(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  X86Operand x0, x1;
  LoadPair(c, inst->src[0], &x0, &x1);
  if (!Failed(c)) {
    svpEmitOp(c, kOpCvtpd2ps, x0, x0);
    svpEmitOp(c, kOpCvtpd2ps, x1, x1);
    // Each conversion leaves its two floats in lanes 0 and 1, so the low halves together are
    // vertices 0 to 3.
    svpEmitOp(c, kOpShufps, x0, x1, kTwoFloats);
    svpStoreResult(c, *inst, x0, 15);
  }
  Finish(c, {x0, x1});
}

void svpGenF2D(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const X86Operand a = Component(c, inst->src[0], 0);
  const X86Operand t = Temp(c);
  if (!Failed(c)) {
    // cvtps2pd reads only lanes 0 and 1, so the floats of vertices 2 and 3 move down into t before
    // a is overwritten.
    svpEmitOp(c, kOpPshufd, t, a, kUpperLanes);
    svpEmitOp(c, kOpCvtps2pd, a, a);
    svpEmitOp(c, kOpCvtps2pd, t, t);
  }
  StorePair(c, *inst, a, t);
  Finish(c, {a, t});
}

}  // namespace orv::svp
