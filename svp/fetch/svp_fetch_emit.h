// What the fetch generator families share: the operation numbers they
// append, the integer operations of either register class (MMX for the SSE
// set, XMM for the SSE2 set), one element's fetch (the stream pointer load,
// the temporaries, the gathers, the bindings and releases) and the half to
// float conversion.
//
// Contract of ElementFetch:
// - Begin: error 1 on a missing element or context, or an offset whose reads
//   (up to kSvpFetchFurthestRead bytes on) leave 32-bit displacements;
//   otherwise eax = the stride, edx = the stream's read pointer.
// - Bind: component c of the destination register is the temporary from
//   here on; a register without a lane per vertex is error 1.
// - End: every temporary released, every use count back at 0.
// - Scratch(d): [ebx + d], d within the 64 scratch bytes at the register
//   file's base.
#pragma once

#include <climits>
#include <cstdint>

#include "svp/codegen/svp_emit_sequences.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::fetch {

enum FetchOp : uint32_t {
  kOpMovlpsLoad = 71,
  kOpMovhpsLoad = 72,
  kOpMovdMm = 92,
  kOpMovqMm = 93,
  kOpPunpcklbwMm = 94,
  kOpPunpcklwdMm = 95,
  kOpPunpckldqMm = 96,
  kOpPcmpgtwMm = 99,
  kOpPcmpeqdMm = 101,
  kOpPunpckhbwMm = 103,
  kOpPunpckhwdMm = 104,
  kOpPandMm = 107,
  kOpPandnMm = 108,
  kOpPorMm = 109,
  kOpPxorMm = 110,
  kOpPadddMm = 112,
  kOpPsradMm = 113,
  kOpPslldMm = 114,
  kOpPsrldMm = 115,
  kOpMovqStore = 117,
  kOpMovqLoad = 118,
  kOpPunpcklbw = 120,
  kOpPunpcklwd = 121,
  kOpPunpcklqdq = 123,
  kOpPcmpgtw = 125,
  kOpPunpckhwd = 131,
  kOpPunpckhdq = 132,
  kOpPunpckhqdq = 133,
  kOpPsrad = 142,
  kOpPshufd = 147,
  kOpMovdqa = 151,
};

// Constant rows of the fetch (four equal lanes each).
enum FetchRow : uint32_t {
  kRowInv255 = 127,
  kRowInv32767 = 128,
  kRowInv65535 = 129,
  kRowInv511 = 130,
  kRowTenBits = 132,
  kRowHalfRebias = 133,
  kRowHalfMagnitude = 134,
  kRowTwoPowMinus32 = 179,
  kRowTwoPow31 = 180,
  kRowFiveBitsMax = 189,  // integer 31
};

// The integer operations of one register class.
struct IntOps {
  uint32_t move, pand, pandn, por, pxor, paddd, pcmpeqd, pslld, psrld, psrad;
  uint32_t punpcklbw, punpcklwd, punpckhwd, punpckldq, pcmpgtw;
};
inline constexpr IntOps kXmmOps{kOpMovdqa,   kOpPand,     kOpPandn,     kOpPor,       kOpPxor,
                                kOpPaddd,    kOpPcmpeqd,  kOpPslld,     kOpPsrld,     kOpPsrad,
                                kOpPunpcklbw, kOpPunpcklwd, kOpPunpckhwd, kOpPunpckldq, kOpPcmpgtw};
inline constexpr IntOps kMmxOps{kOpMovqMm,     kOpPandMm,     kOpPandnMm,     kOpPorMm,       kOpPxorMm,
                                kOpPadddMm,    kOpPcmpeqdMm,  kOpPslldMm,     kOpPsrldMm,     kOpPsradMm,
                                kOpPunpcklbwMm, kOpPunpcklwdMm, kOpPunpckhwdMm, kOpPunpckldqMm, kOpPcmpgtwMm};

// The bytes a fetch reads past its element's offset at most.
inline constexpr uint32_t kSvpFetchFurthestRead = 64;
// The scratch bytes at the register file's base.
inline constexpr int32_t kSvpFetchScratchBytes = 64;

constexpr X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Mmx(int32_t n) { return Reg(kX86Mm0 + n); }
constexpr X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }

class ElementFetch {
 public:
  ElementFetch(SvpJitContext* c, const void* element)
      : c_(c), e_(static_cast<const SvpVertexElement*>(element)) {}

  bool Begin() {
    if (!e_ || !c_ || !c_->emitContext || !c_->allocator) {
      if (c_) svpSetError(c_);
      return false;
    }
    if (e_->offset > uint32_t(INT32_MAX) - kSvpFetchFurthestRead) {
      svpSetError(c_);
      return false;
    }
    svpLoadStreamPointer(c_->emitContext, e_->stream);
    return c_->emitContext->error == 0;
  }
  const SvpVertexElement& Element() const { return *e_; }
  SvpJitContext* Context() const { return c_; }
  uint32_t Code() const { return e_->formatWord & kSvpFormatCodeMask; }
  int32_t Offset() const { return int32_t(e_->offset); }
  bool Packed() const { return e_->layout == kSvpLayoutPacked; }

  X86Operand Temp() {
    X86Operand t;
    svpAllocTempRegister(c_->allocator, &t, kSvpNoKey);
    if (count_ < kMaxTemps) temps_[count_++] = t;
    return t;
  }

  // [P0 + o + x], [P1 + o + x], [P2 + o + x] before the stream pointer
  // moves; Vertex0 and Vertex1 name P2 and P3 after Advance.
  X86Operand Vertex0(int32_t x = 0) const { return Mem(kX86PtrEdx, Offset() + x); }
  X86Operand Vertex1(int32_t x = 0) const {
    return {kX86PtrEdx, X86ModeWord(kX86BaseIndexDisp32, uint32_t(kX86PtrEax)), Offset() + x};
  }
  X86Operand Vertex2(int32_t x = 0) const {
    return {kX86PtrEdx, X86ModeWord(kX86BaseIndex2Disp32, uint32_t(kX86PtrEax)), Offset() + x};
  }
  void Advance() {
    Op(kOpAddGpr, Reg(kX86PtrEdx), Reg(kX86PtrEax));
    Op(kOpAddGpr, Reg(kX86PtrEdx), Reg(kX86PtrEax));
  }

  void GatherDwords(const X86Operand (&t)[4]) { svpGatherDwordsXmm(c_->emitContext, Offset(), t); }
  void GatherQwords(const X86Operand (&t)[4]) { svpGatherQwordsXmm(c_->emitContext, Offset(), t); }
  void GatherDwordsMmx() { svpGatherDwordsMmx(c_->emitContext, Offset()); }
  void GatherQwordsMmx() { svpGatherQwordsMmx(c_->emitContext, Offset()); }

  void Op(uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm = 0) { svpEmitOp(c_, op, d, s, imm); }
  // op d, d, imm: the shifts.
  void Shift(uint32_t op, const X86Operand& d, uint32_t count) { svpEmitOp(c_, op, d, d, count); }
  void RowOp(uint32_t op, const X86Operand& d, uint32_t row) { svpEmitRowOp(c_, op, d, row); }
  X86Operand Scratch(int32_t d) const { return Mem(kX86PtrEbx, d); }

  void Bind(const X86Operand& t, uint32_t component) {
    const uint32_t token = SvpWithComponent(e_->destination, component);
    int32_t home = 0;
    // Only registers with a lane per vertex take a fetched vector.
    if (SvpIsSharedType(SvpWordType(token)) || !svpFileAddress(c_, token, &home) ||
        uint64_t(home) + 16 > c_->pipeline->workerFileBytes) {
      svpSetError(c_);
      return;
    }
    svpBindRegister(c_->allocator, t, uint32_t(home), true);
  }
  // Aligned loads of a packed stream's first n components.
  void FetchPacked(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      const X86Operand t = Temp();
      Op(c_->emitContext->genericOps[kGenMove], t, Vertex0(16 * int32_t(k)));
      Bind(t, k);
    }
  }

  void End() {
    for (uint32_t k = 0; k < count_; ++k) svpReleaseRegister(c_->allocator, temps_[k]);
    svpClearUseCounts(c_);
  }

 private:
  static constexpr uint32_t kMaxTemps = 8;
  SvpJitContext* c_;
  const SvpVertexElement* e_;
  X86Operand temps_[kMaxTemps];
  uint32_t count_ = 0;
};

// r: half-float bit patterns in the low 16 bits of each 32-bit lane (upper
// bits zero) become floats. Exponent 0 gives a zero of the half's sign,
// exponent 31 an infinity of its sign (payloads dropped), as the
// interpreter decodes them. s, u and v are overwritten.
inline void HalfToFloat(ElementFetch& f, const IntOps& o, const X86Operand& r, const X86Operand& s,
                        const X86Operand& u, const X86Operand& v) {
  f.Op(o.move, s, r);
  f.Shift(o.pslld, r, 16);
  f.RowOp(o.pand, r, kRowSignMask);  // the sign alone
  f.RowOp(o.pand, s, kRowHalfMagnitude);
  f.Op(o.move, u, s);
  f.Shift(o.psrld, u, 10);  // the half exponent
  f.Op(o.move, v, u);
  f.RowOp(o.pcmpeqd, v, kRowFiveBitsMax);  // exponent 31
  f.RowOp(o.pcmpeqd, u, kRowZero);         // exponent 0
  f.Shift(o.pslld, s, 13);
  f.RowOp(o.paddd, s, kRowHalfRebias);
  f.Op(o.por, u, v);
  f.Op(o.pandn, u, s);  // the rebiased value where the exponent is 1-30
  f.RowOp(o.pand, v, kRowInfinity);
  f.Op(o.por, r, u);
  f.Op(o.por, r, v);
}

// The two-component member of the set, for a four-component element whose
// program reads x and y at most.
inline bool HandedOff(SvpJitContext* c, const void* element, SvpFormatGenerator shorter) {
  const auto* e = static_cast<const SvpVertexElement*>(element);
  if (!e || (e->componentMask & 0xF) > 0x3) return false;
  shorter(c, element, nullptr);
  return true;
}

}  // namespace orv::svp::fetch
