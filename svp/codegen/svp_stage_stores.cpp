#include "svp/codegen/svp_stage_stores.h"

#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum StoreOp : uint32_t {
  kOpLea = 4,
  kOpRepMovsd = 46,
  kOpMovups = 68,
  kOpCvtps2pi = 74,
  kOpMovdMm = 92,
  kOpMovqMm = 93,
  kOpPunpcklwdMm = 95,
  kOpPackuswbMm = 102,
  kOpPunpckhwdMm = 104,
  kOpPunpckhdqMm = 105,
  kOpPackssdwMm = 106,
  kOpPsubdMm = 111,
  kOpPslldMm = 114,
  kOpPsrldMm = 115,
  kOpPunpcklwd = 121,
  kOpPackuswb = 129,
  kOpPunpckhwd = 131,
  kOpPackssdw = 134,
  kOpPshufd = 147,
  kOpMovdqa = 151,
  kOpCvtps2dq = 156,
};
enum StoreRow : uint32_t { kRowScratch0 = 0, kRowAddressMin = 106, kRowAddressMax = 107 };
constexpr uint32_t kRegisterShift = 4;

constexpr X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }
constexpr X86Operand MemIndex(int32_t base, int32_t index, uint32_t scale, int32_t disp) {
  return {base, X86ModeWord(scale == 1 ? kX86BaseIndexDisp32 : kX86BaseIndex2Disp32, uint32_t(index)), disp};
}
constexpr X86Operand Mmx(int32_t n) { return Reg(kX86Mm0 + n); }

void E(SvpJitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm = 0) {
  svpEmitOp(c, op, d, s, imm);
}

X86Operand Row(SvpJitContext* c, uint32_t row, int32_t offset = 0) {
  X86Operand o;
  svpRowOperand(c, row, &o);
  o.disp += offset;
  return o;
}

template <typename Args>
const Args* Valid(SvpJitContext* c, const void* in) {
  const auto* a = static_cast<const Args*>(in);
  if (!a) svpSetError(c);
  return a;
}

bool StreamOk(SvpJitContext* c, uint32_t stream) {
  if (stream < kSvpOutputStreams) return true;
  svpSetError(c);
  return false;
}

// edi = the stream's write pointer, eax its stride.
void StreamPointer(SvpJitContext* c, uint32_t s) {
  E(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchOutputPointers + 8 * int32_t(s)));
  E(c, kOpMovGpr, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchOutputStrides + 4 * int32_t(s)));
}

}  // namespace

void svpGenStoreTransposed(SvpJitContext* c, const void* in) {
  const auto* a = Valid<SvpStoreArgs>(c, in);
  if (!a || !StreamOk(c, a->output.stream)) return;
  const X86Operand &A = a->vectors[0], &B = a->vectors[1], &C = a->vectors[2], &D = a->vectors[3];
  X86Operand t, u;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &u, kSvpNoKey);
  E(c, kOpMovaps, t, A);
  E(c, kOpMovaps, u, C);
  E(c, kOpShuffle, A, B, 0x44);
  E(c, kOpShuffle, C, D, 0x44);
  E(c, kOpShuffle, t, B, 0xEE);
  E(c, kOpShuffle, u, D, 0xEE);
  E(c, kOpMovaps, B, A);
  E(c, kOpShuffle, A, C, 0x88);
  E(c, kOpShuffle, B, C, 0xDD);
  E(c, kOpMovaps, C, t);
  E(c, kOpShuffle, t, u, 0x88);
  E(c, kOpShuffle, C, u, 0xDD);
  // A, B, t, C: vertices 0-3.
  const bool position = (c->jitFlags & kSvpJitWritingPosition) != 0;
  const bool kind = (c->jitFlags & kSvpJitKindMask) != 0;
  const int32_t o = a->output.offset;
  if (!(position && kind)) {
    StreamPointer(c, a->output.stream);
    E(c, kOpMovups, Mem(kX86PtrEdi, o), A);
    E(c, kOpMovups, MemIndex(kX86PtrEdi, kX86PtrEax, 1, o), B);
    E(c, kOpMovups, MemIndex(kX86PtrEdi, kX86PtrEax, 2, o), t);
    E(c, kOpLea, Reg(kX86PtrEax), MemIndex(kX86PtrEax, kX86PtrEax, 2, 0));
    E(c, kOpMovups, MemIndex(kX86PtrEdi, kX86PtrEax, 1, o), C);
  }
  if (position) {
    E(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchPositionPointer));
    E(c, kOpMovaps, Mem(kX86PtrEdi, 0), A);
    E(c, kOpMovaps, Mem(kX86PtrEdi, 16), B);
    E(c, kOpMovGpr, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchPositionAdvance));
    E(c, kOpMovaps, Mem(kX86PtrEdi, 32), t);
    E(c, kOpMovaps, Mem(kX86PtrEdi, 48), C);
    E(c, kOpAddGpr, Reg(kX86PtrEdi), Reg(kX86PtrEax));
    E(c, kOpMovGpr, Mem(kX86PtrEsi, kSvpBatchPositionPointer), Reg(kX86PtrEdi));
    if (!kind && !(c->pipeline->outputFlags & kSvpOutputDirect)) {
      // The group's linear area (four vertices, as many words as one
      // vertex has bytes) onto the linear output buffer.
      E(c, kOpMovGpr, Reg(kX86PtrEax), Reg(kX86PtrEsi));
      E(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchLinearOutput));
      E(c, kOpMovGpr, Reg(kX86Ecx), Mem(kX86PtrEsi, kSvpBatchLinearVertexBytes));
      E(c, kOpLea, Reg(kX86PtrEsi), Mem(kX86PtrEsi, kSvpBatchLinearArea));
      if (c->emitContext->error == 0) X86EmitDst(c->emitContext, kOpRepMovsd, 0, kX86NoOperand, 0);
      E(c, kOpMovGpr, Reg(kX86PtrEsi), Reg(kX86PtrEax));
      E(c, kOpMovGpr, Mem(kX86PtrEsi, kSvpBatchLinearOutput), Reg(kX86PtrEdi));
    }
  }
  svpReleaseRegister(c->allocator, t);
  svpReleaseRegister(c->allocator, u);
}

void svpGenStorePackedColourSse2(SvpJitContext* c, const void* in) {
  const auto* a = Valid<SvpStoreArgs>(c, in);
  if (!a || !StreamOk(c, a->output.stream)) return;
  const X86Operand &R = a->vectors[0], &G = a->vectors[1], &B = a->vectors[2], &A = a->vectors[3];
  E(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchOutputPointers + 8 * int32_t(a->output.stream)));
  for (const X86Operand& v : a->vectors) E(c, kOpCvtps2dq, v, v);
  E(c, kOpPackssdw, R, G);
  E(c, kOpPackssdw, B, A);
  E(c, kOpMovdqa, G, R);
  E(c, kOpPunpcklwd, R, B);
  E(c, kOpPunpckhwd, G, B);
  E(c, kOpMovdqa, B, R);
  E(c, kOpPunpcklwd, R, G);
  E(c, kOpPunpckhwd, B, G);
  E(c, kOpPackuswb, R, B);
  E(c, kOpMovGpr, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchOutputStrides + 4 * int32_t(a->output.stream)));
  const X86Operand out = Mem(kX86PtrEdi, a->output.offset);
  E(c, kOpMovdXmm, out, R);
  for (int k = 0; k < 3; ++k) {
    E(c, kOpPshufd, R, R, 0xF9);
    E(c, kOpAddGpr, Reg(kX86PtrEdi), Reg(kX86PtrEax));
    E(c, kOpMovdXmm, out, R);
  }
}

void svpGenStorePackedColourSse(SvpJitContext* c, const void* in) {
  const auto* a = Valid<SvpStoreArgs>(c, in);
  if (!a || !StreamOk(c, a->output.stream)) return;
  E(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchOutputPointers + 8 * int32_t(a->output.stream)));
  // Component k: lanes 0, 1 in mm(2k), lanes 2, 3 in mm(2k + 1).
  for (int32_t k = 0; k < 4; ++k) {
    const X86Operand& v = a->vectors[k];
    E(c, kOpCvtps2pi, Mmx(2 * k), v);
    E(c, kOpMovhlps, v, v);
    E(c, kOpCvtps2pi, Mmx(2 * k + 1), v);
  }
  // Per pair: r g into one, b a into another, interleaved to rgba words.
  for (int32_t h = 0; h < 2; ++h) {
    const X86Operand r = Mmx(h), g = Mmx(2 + h), b = Mmx(4 + h), al = Mmx(6 + h);
    E(c, kOpPackssdwMm, r, g);
    E(c, kOpPackssdwMm, b, al);
    E(c, kOpMovqMm, g, r);
    E(c, kOpPunpcklwdMm, r, b);
    E(c, kOpPunpckhwdMm, g, b);
    E(c, kOpMovqMm, b, r);
    E(c, kOpPunpcklwdMm, r, g);
    E(c, kOpPunpckhwdMm, b, g);
    E(c, kOpPackuswbMm, r, b);
  }
  E(c, kOpMovGpr, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchOutputStrides + 4 * int32_t(a->output.stream)));
  const X86Operand out = Mem(kX86PtrEdi, a->output.offset);
  for (int32_t h = 0; h < 2; ++h) {
    if (h) E(c, kOpAddGpr, Reg(kX86PtrEdi), Reg(kX86PtrEax));
    E(c, kOpMovdMm, out, Mmx(h));
    E(c, kOpPunpckhdqMm, Mmx(h), Mmx(h));
    E(c, kOpAddGpr, Reg(kX86PtrEdi), Reg(kX86PtrEax));
    E(c, kOpMovdMm, out, Mmx(h));
  }
}

void svpGenAddressFromFloatSse2(SvpJitContext* c, const void* in) {
  const auto* a = Valid<SvpAddressArgs>(c, in);
  if (!a) return;
  const X86Operand& x = a->value;
  const uint32_t* g = c->emitContext->genericOps;
  E(c, g[kGenMin], x, Row(c, kRowAddressMax));
  E(c, g[kGenMax], x, Row(c, kRowAddressMin));
  if (a->roundNearest) {
    E(c, kOpCvtps2dq, x, x);
  } else {
    X86Operand t1, t2, t3;
    svpAllocTempRegister(c->allocator, &t1, kSvpNoKey);
    svpAllocTempRegister(c->allocator, &t2, kSvpNoKey);
    svpAllocTempRegister(c->allocator, &t3, kSvpNoKey);
    E(c, kOpMovaps, t1, x);
    E(c, kOpMovaps, t2, x);
    E(c, kOpCvttps2dq, x, x);
    E(c, kOpPsrld, t1, t1, 31);
    E(c, kOpCvtdq2ps, t3, x);
    E(c, kOpCmpps, t2, t3, kCmpNe);
    E(c, kOpPand, t1, t2);
    E(c, kOpPsubd, x, t1);
    for (const X86Operand& t : {t1, t2, t3}) svpReleaseRegister(c->allocator, t);
  }
  E(c, kOpPslld, x, x, kRegisterShift);
  E(c, kOpMovaps, a->destination, x);
}

void svpGenAddressFromFloatSse(SvpJitContext* c, const void* in) {
  const auto* a = Valid<SvpAddressArgs>(c, in);
  if (!a) return;
  const X86Operand& x = a->value;
  const uint32_t* g = c->emitContext->genericOps;
  E(c, g[kGenMin], x, Row(c, kRowAddressMax));
  E(c, g[kGenMax], x, Row(c, kRowAddressMin));
  if (a->roundNearest) {
    E(c, kOpCvtps2pi, Mmx(0), x);
    E(c, kOpMovhlps, x, x);
    E(c, kOpCvtps2pi, Mmx(1), x);
  } else {
    X86Operand t1, t2, t3;
    svpAllocTempRegister(c->allocator, &t1, kSvpNoKey);
    svpAllocTempRegister(c->allocator, &t2, kSvpNoKey);
    svpAllocTempRegister(c->allocator, &t3, kSvpNoKey);
    E(c, kOpMovaps, t1, x);
    E(c, kOpMovaps, t2, x);
    E(c, kOpCvttps2pi, Mmx(0), x);
    E(c, kOpMovhlps, x, x);
    E(c, kOpCvttps2pi, Mmx(1), x);
    E(c, kOpCvtpi2ps, t3, Mmx(1));
    E(c, kOpMovlhps, t3, t3);
    E(c, kOpCvtpi2ps, t3, Mmx(0));
    E(c, kOpCmpps, t2, t3, kCmpNe);
    E(c, kOpAndps, t1, t2);
    E(c, kOpMovaps, Row(c, kRowScratch0), t1);
    E(c, kOpMovqMm, Mmx(2), Row(c, kRowScratch0));
    E(c, kOpMovqMm, Mmx(3), Row(c, kRowScratch0, 8));
    E(c, kOpPsrldMm, Mmx(2), Mmx(2), 31);
    E(c, kOpPsrldMm, Mmx(3), Mmx(3), 31);
    E(c, kOpPsubdMm, Mmx(0), Mmx(2));
    E(c, kOpPsubdMm, Mmx(1), Mmx(3));
    for (const X86Operand& t : {t1, t2, t3}) svpReleaseRegister(c->allocator, t);
  }
  E(c, kOpPslldMm, Mmx(0), Mmx(0), kRegisterShift);
  E(c, kOpPslldMm, Mmx(1), Mmx(1), kRegisterShift);
  X86Operand high = a->destination;
  high.disp += 8;
  E(c, kOpMovqMm, a->destination, Mmx(0));
  E(c, kOpMovqMm, high, Mmx(1));
}

void svpFillStoreStages(SvpJitContext* c, bool sse2) {
  c->stageGenerators[kSvpStageStoreTransposed] = svpGenStoreTransposed;
  c->stageGenerators[kSvpStageStoreColour] = sse2 ? svpGenStorePackedColourSse2 : svpGenStorePackedColourSse;
  c->stageGenerators[kSvpStageAddressFromFloat] = sse2 ? svpGenAddressFromFloatSse2 : svpGenAddressFromFloatSse;
}

}  // namespace orv::svp
