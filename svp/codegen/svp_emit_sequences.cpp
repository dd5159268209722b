/*
 * Emits short instruction runs into the JIT's x86 stream, in two styles. The stream load and the
 * gathers use fixed registers through E and work as a pair: svpLoadStreamPointer sets eax and edx,
 * then a gather reads through them and moves edx. The signed multiply draws its temporaries from
 * the allocator instead, and keeps one intermediate value in scratch row 0.
 */
#include "svp/codegen/svp_emit_sequences.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum SequenceOp : uint32_t {
  kOpMovdMm = 92,
  kOpMovqMm = 93,
  kOpPxorMm = 110,
  kOpMovqXmmLoad = 118,
  kOpPsrad = 142,
};
// Byte offsets from esi: 32 pointers spaced 8 bytes apart take up 0 to 255, so the 4-byte strides
// begin at 256.
constexpr int32_t kStreamStrides = 256, kStreamPointers = 0;
constexpr uint32_t kInputStreams = 32;
constexpr uint32_t kRowScratch0 = 0;
// The lanes 1 and 3 moved into 0 and 2.
constexpr uint32_t kOddLanes = 0xF5;

constexpr X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }
// [edx + eax + d]
constexpr X86Operand Indexed(int32_t disp) {
  return {kX86PtrEdx, X86ModeWord(kX86BaseIndexDisp32, uint32_t(kX86PtrEax)), disp};
}
constexpr X86Operand Mmx(int32_t n) { return Reg(kX86Mm0 + n); }

void E(X86EmitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm = 0) {
  // After the first error nothing more is emitted, so a sequence needs no check between its steps.
  if (c->error != 0) return;
  X86EmitWithImm(c, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp, imm, 0);
}

// The shared shape of the four gathers.
void Gather(X86EmitContext* c, uint32_t op, int32_t a, const X86Operand (&d)[4], bool clearMm7) {
  // Two addressing forms cover four vertices because edx moves two strides midway. With stride 16
  // the reads are at p+a and p+16+a; then edx is p+32 and the same forms reach p+32+a and p+48+a.
  E(c, op, d[0], Mem(kX86PtrEdx, a));
  if (clearMm7) E(c, kOpPxorMm, Mmx(7), Mmx(7));
  E(c, op, d[1], Indexed(a));
  E(c, kOpAddGpr, Reg(kX86PtrEdx), Reg(kX86PtrEax));
  E(c, kOpAddGpr, Reg(kX86PtrEdx), Reg(kX86PtrEax));
  E(c, op, d[2], Mem(kX86PtrEdx, a));
  E(c, op, d[3], Indexed(a));
}

constexpr X86Operand kMmxDestinations[4] = {Mmx(0), Mmx(1), Mmx(2), Mmx(3)};

// x = |x| per lane (the most negative value stays).
void IntAbs(SvpJitContext* c, const X86Operand& x) {
  // s is 0 or -1 by sign, and (x ^ s) - s negates where it is -1: -5 becomes 4, then 5. 0x80000000
  // maps to itself, which pmuludq reads unsigned as 2^31, the right magnitude.
  X86Operand s;
  svpAllocTempRegister(c->allocator, &s, kSvpNoKey);
  svpEmitOp(c, c->emitContext->genericOps[kGenMove], s, x);
  svpEmitOp(c, kOpPsrad, s, s, 31);
  svpEmitOp(c, kOpPxor, x, s);
  svpEmitOp(c, kOpPsubd, x, s);
  svpReleaseRegister(c->allocator, s);
}

}  // namespace

void svpLoadStreamPointer(X86EmitContext* c, uint32_t n) {
  if (n >= kInputStreams) {
    c->error = 1;
    return;
  }
  E(c, kOpMovGpr, Reg(kX86Eax), Mem(kX86PtrEsi, kStreamStrides + 4 * int32_t(n)));
  E(c, kOpMovGpr, Reg(kX86PtrEdx), Mem(kX86PtrEsi, kStreamPointers + 8 * int32_t(n)));
}

void svpGatherDwordsMmx(X86EmitContext* c, int32_t a) { Gather(c, kOpMovdMm, a, kMmxDestinations, false); }
void svpGatherDwordsXmm(X86EmitContext* c, int32_t a, const X86Operand (&d)[4]) { Gather(c, kOpMovdXmm, a, d, false); }
void svpGatherQwordsMmx(X86EmitContext* c, int32_t a) { Gather(c, kOpMovqMm, a, kMmxDestinations, true); }
void svpGatherQwordsXmm(X86EmitContext* c, int32_t a, const X86Operand (&d)[4]) {
  Gather(c, kOpMovqXmmLoad, a, d, false);
}

void svpEmitSignedMultiply32(SvpJitContext* c, const X86Operand& a, const X86Operand& b, uint32_t form) {
  if (form != kSvpProductLow && form != kSvpProductHigh) return svpSetError(c);
  SvpRegAllocator* al = c->allocator;
  const uint32_t move = c->emitContext->genericOps[kGenMove];
  X86Operand t1, t2, t3, sign;
  svpAllocTempRegister(al, &t1, kSvpNoKey);
  svpAllocTempRegister(al, &t2, kSvpNoKey);
  svpAllocTempRegister(al, &t3, kSvpNoKey);
  X86Operand scratch;
  if (!svpRowOperand(c, kRowScratch0, &scratch)) return;
  // The product's sign, cleared where a factor is zero, kept in scratch row 0.
  svpEmitOp(c, move, t1, a);
  svpEmitOp(c, kOpPxor, t1, b);
  svpEmitRowOp(c, kOpPand, t1, kRowSignMask);
  svpEmitOp(c, kOpPxor, t2, t2);
  svpEmitOp(c, kOpPxor, t3, t3);
  svpEmitOp(c, kOpPcmpeqd, t2, a);
  svpEmitOp(c, kOpPcmpeqd, t3, b);
  svpEmitOp(c, kOpPor, t2, t3);
  svpEmitOp(c, kOpPandn, t2, t1);
  // Parking the sign in the row frees t1 before IntAbs allocates its temporary. It has to be taken
  // by now, since IntAbs overwrites a.
  svpEmitOp(c, move, scratch, t2);
  svpReleaseRegister(al, t1);
  // Unsigned products of the magnitudes, lanes 0 and 2 in a, 1 and 3 in t2.
  IntAbs(c, a);
  svpEmitOp(c, move, t2, a);
  svpEmitOp(c, move, t3, b);
  IntAbs(c, t3);
  svpEmitOp(c, kOpPmuludq, a, t3);
  svpEmitOp(c, kOpShuffle, t2, t2, kOddLanes);
  svpEmitOp(c, kOpShuffle, t3, t3, kOddLanes);
  svpEmitOp(c, kOpPmuludq, t2, t3);
  X86Operand low;
  if (form == kSvpProductHigh) {
    // The low halves too: negating a 64-bit value borrows into its high
    // half unless the low half is zero.
    svpAllocTempRegister(al, &low, kSvpNoKey);
    // Collected before the shuffles by form below, which for the high form drop the low halves
    // from a and t2.
    svpEmitOp(c, move, low, a);
    svpEmitOp(c, move, t3, t2);
    svpEmitOp(c, kOpShuffle, low, low, kSvpProductLow);
    svpEmitOp(c, kOpShuffle, t3, t3, kSvpProductLow);
    svpEmitOp(c, kOpPunpckldq, low, t3);
  }
  // form is itself the shuffle immediate: 0xE8 brings dwords 0 and 2 to the bottom, 0xED dwords 1
  // and 3. Interleaving with t2 then restores lane order 0, 1, 2, 3.
  svpEmitOp(c, kOpShuffle, a, a, form);
  svpEmitOp(c, kOpShuffle, t2, t2, form);
  svpEmitOp(c, kOpPunpckldq, a, t2);
  // sign = all ones in the lanes to negate.
  svpAllocTempRegister(al, &sign, kSvpNoKey);
  svpEmitOp(c, move, sign, scratch);
  svpEmitOp(c, kOpPsrad, sign, sign, 31);
  svpEmitOp(c, kOpPxor, a, sign);
  if (form == kSvpProductLow) {
    svpEmitOp(c, kOpPsubd, a, sign);
  } else {
    // ~high + 1 where the low half is 0, ~high elsewhere.
    svpEmitOp(c, kOpPxor, t3, t3);
    // For -65536 x 65536 the magnitude is high 1, low 0, so ~1 + 1 gives 0xFFFFFFFF. For -1 x 1 it
    // is high 0, low 1, and ~0 alone is already right. The AND with sign keeps positive lanes from
    // gaining the 1.
    svpEmitOp(c, kOpPcmpeqd, t3, low);
    svpEmitOp(c, kOpPand, t3, sign);
    svpEmitOp(c, kOpPsubd, a, t3);
    svpReleaseRegister(al, low);
  }
  svpReleaseRegister(al, sign);
  svpReleaseRegister(al, t2);
  svpReleaseRegister(al, t3);
}

}  // namespace orv::svp
