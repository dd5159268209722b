/*
 * Emits the loads that turn the float elements of four consecutive vertices into one register per
 * component. Forms of two or more floats first pass the work to a shorter form if the program
 * reads fewer leading components. Otherwise the element is begun, packed streams get plain aligned
 * loads, and other streams are gathered, shuffled apart and bound before the element is ended.
 * Vertices 0 and 1 must be read before the stream pointer moves on by two strides, and vertex 3
 * after it.
 */
#include "svp/fetch/svp_fetch_float.h"

#include "svp/codegen/svp_emit_sequences.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/fetch/svp_fetch_emit.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum FetchOp : uint32_t {
  kOpJcc = 19,
  kOpTestImm = 31,
  kOpMovlps = 71,
  kOpMovhps = 72,
  kOpMovsd = 119,
};
constexpr uint32_t kCondEqual = 4;
using fetch::Mem;
// Shuffle selectors: lanes 0 and 2 of both operands, lanes 1 and 3.
constexpr uint32_t kEvenLanes = 0x88, kOddLanes = 0xDD;

// The float members' element fetch: the low-half load differs by set.
class FloatFetch : public fetch::ElementFetch {
 public:
  FloatFetch(SvpJitContext* c, const void* element, bool sse2) : ElementFetch(c, element), sse2_(sse2) {}
  // After Advance: P2 is [edx + o], P3 is [edx + eax + o].
  X86Operand MovedVertex2(int32_t x = 0) const { return Vertex0(x); }
  // Vertex 3 lies three strides on, a multiple no x86 address scale offers; from the moved pointer
  // it is one stride.
  X86Operand MovedVertex3(int32_t x = 0) const { return Vertex1(x); }
  // The 8-byte load into the low half.
  void LoadLow(const X86Operand& d, const X86Operand& s) { Op(sse2_ ? kOpMovsd : kOpMovlps, d, s); }

 private:
  // movlps keeps the register's upper half and movsd clears it. Both sets still agree, because a
  // movhps fills that half before the register is shuffled.
  bool sse2_;
};

// The shorter form that serves the components the program reads.
SvpFormatGenerator ShorterForm(uint32_t code, uint32_t mask, bool sse2) {
  // Bits beyond the element's own components drop out: a two-float element (code 1) with mask 5
  // keeps 5 AND 3 = 1 and goes to the one-float form. Patterns such as y alone (2) match no case
  // and get the full form.
  const uint32_t read = mask & ((1u << (code + 1)) - 1);
  if (code >= kSvpFetchFloat2 && read == 0x1) return svpGenFetchFloat1;
  if (code >= kSvpFetchFloat3 && read == 0x3) return sse2 ? svpGenFetchFloat2Sse2 : svpGenFetchFloat2Sse;
  if (code >= kSvpFetchFloat4 && read == 0x7) return sse2 ? svpGenFetchFloat3Sse2 : svpGenFetchFloat3Sse;
  return nullptr;
}

bool HandedOff(SvpJitContext* c, const void* element, uint32_t code, bool sse2) {
  const auto* e = static_cast<const SvpVertexElement*>(element);
  if (!e) return false;
  const SvpFormatGenerator shorter = ShorterForm(code, e->componentMask, sse2);
  if (!shorter) return false;
  shorter(c, element, nullptr);
  return true;
}

void Float2(SvpJitContext* c, const void* element, bool sse2) {
  if (HandedOff(c, element, kSvpFetchFloat2, sse2)) return;
  FloatFetch f(c, element, sse2);
  if (!f.Begin()) return;
  if (f.Packed()) {
    f.FetchPacked(2);
    return f.End();
  }
  const X86Operand a = f.Temp(), b = f.Temp(), t = f.Temp();
  f.LoadLow(a, f.Vertex0());
  f.LoadLow(t, f.Vertex2());
  f.Op(kOpMovhps, a, f.Vertex1());
  f.Advance();
  f.Op(kOpMovhps, t, f.MovedVertex3());
  // a holds x0 y0 x1 y1 and t holds x2 y2 x3 y3, so the even lanes give the x vector and the odd
  // lanes y. The copy comes first because the next shuffle overwrites a.
  f.Op(kOpMovaps, b, a);
  f.Op(kOpShuffle, a, t, kEvenLanes);
  f.Op(kOpShuffle, b, t, kOddLanes);
  f.Bind(a, 0);
  f.Bind(b, 1);
  f.End();
}

// boundsMin and boundsMax take x, y and z lane by lane, in batches that
// ask for it.
void UpdateBounds(FloatFetch& f, const X86Operand (&xyz)[3], const X86Operand& d) {
  SvpJitContext* c = f.Context();
  X86EmitContext* ctx = c->emitContext;
  const X86Operand e = f.Temp();
  X86EmitWithImm(ctx, kOpTestImm, kX86PtrEsi, X86ModeWord(kX86BaseDisp32), kSvpBatchPipelineFlags, 0, kX86NoOperand,
                 0, kSvpBatchFlagBounds, 0);
  const uint32_t skip = uint32_t(X86RecordCount(ctx->list));
  X86EmitDst(ctx, kOpJcc, int32_t(kCondEqual), kX86Register, 0);
  for (int32_t k = 0; k < 3; ++k) {
    const X86Operand lo = Mem(kX86PtrEsi, kSvpBatchBoundsMin + 16 * k);
    const X86Operand hi = Mem(kX86PtrEsi, kSvpBatchBoundsMax + 16 * k);
    // The stored bound is the source operand, which minps and maxps return when either input is
    // NaN, so a NaN coordinate leaves the bound unchanged. Lane k collects vertex k of each group;
    // the overall bound is the extreme of the four lanes.
    f.Op(kOpMovaps, d, xyz[k]);
    f.Op(kOpMinps, d, lo);
    f.Op(kOpMovaps, e, xyz[k]);
    f.Op(kOpMaxps, e, hi);
    f.Op(kOpMovaps, lo, d);
    f.Op(kOpMovaps, hi, e);
  }
  // After a failed append the jump record may not exist, hence both checks. The target is the next
  // record to be appended, so a batch without the flag skips just the bounds.
  if (ctx->error == 0 && skip < X86RecordCount(ctx->list))
    svpBindBranch(&X86Records(ctx->list)[skip], ctx->recordCount, 0);
}

void Float3(SvpJitContext* c, const void* element, bool sse2) {
  if (HandedOff(c, element, kSvpFetchFloat3, sse2)) return;
  FloatFetch f(c, element, sse2);
  if (!f.Begin()) return;
  if (f.Packed()) {
    f.FetchPacked(3);
    return f.End();
  }
  const X86Operand a = f.Temp(), b = f.Temp(), z = f.Temp(), d = f.Temp();
  f.LoadLow(a, f.Vertex0());
  f.Op(kOpMovss, z, f.Vertex0(8));
  f.Op(kOpMovhps, a, f.Vertex1());
  f.Op(kOpMovhps, z, f.Vertex1(8));
  f.Advance();
  f.Op(kOpMovss, d, f.MovedVertex2(8));
  f.Op(kOpMovss, b, f.MovedVertex3(8));
  f.Op(kOpMovlhps, d, b);
  // z holds z0 0 z1 and four bytes from past vertex 1's element, which the even lanes leave out; d
  // holds z2 0 z3 0. Afterwards d and b are free for the x and y pairs.
  f.Op(kOpShuffle, z, d, kEvenLanes);
  f.LoadLow(d, f.MovedVertex2());
  f.Op(kOpMovhps, d, f.MovedVertex3());
  f.Op(kOpMovaps, b, a);
  f.Op(kOpShuffle, a, d, kEvenLanes);
  f.Op(kOpShuffle, b, d, kOddLanes);
  // The shuffles have used up d, so it can serve as scratch. jitFlags decides whether the code is
  // emitted, the batch flag whether it runs.
  if (c->jitFlags & kSvpJitFetchBounds) UpdateBounds(f, {a, b, z}, d);
  f.Bind(a, 0);
  f.Bind(b, 1);
  f.Bind(z, 2);
  f.End();
}

void Float4(SvpJitContext* c, const void* element, bool sse2) {
  if (HandedOff(c, element, kSvpFetchFloat4, sse2)) return;
  FloatFetch f(c, element, sse2);
  if (!f.Begin()) return;
  if (f.Packed()) {
    f.FetchPacked(4);
    return f.End();
  }
  const X86Operand a = f.Temp(), b = f.Temp(), z = f.Temp(), d = f.Temp(), e = f.Temp();
  f.LoadLow(a, f.Vertex0());
  f.LoadLow(z, f.Vertex0(8));
  f.LoadLow(d, f.Vertex2());
  f.LoadLow(e, f.Vertex2(8));
  f.Op(kOpMovhps, a, f.Vertex1());
  f.Op(kOpMovhps, z, f.Vertex1(8));
  f.Advance();
  f.Op(kOpMovhps, d, f.MovedVertex3());
  f.Op(kOpMovhps, e, f.MovedVertex3(8));
  f.Op(kOpMovaps, b, a);
  f.Op(kOpShuffle, a, d, kEvenLanes);
  f.Op(kOpShuffle, b, d, kOddLanes);
  // z holds z0 w0 z1 w1 and e holds z2 w2 z3 w3. d is free again and becomes w, copied before z is
  // shuffled.
  f.Op(kOpMovaps, d, z);
  f.Op(kOpShuffle, z, e, kEvenLanes);
  f.Op(kOpShuffle, d, e, kOddLanes);
  f.Bind(a, 0);
  f.Bind(b, 1);
  f.Bind(z, 2);
  f.Bind(d, 3);
  f.End();
}

}  // namespace

void svpGenFetchFloat1(SvpJitContext* c, const void* element, const void*) {
  FloatFetch f(c, element, false);
  if (!f.Begin()) return;
  if (f.Packed()) {
    f.FetchPacked(1);
    return f.End();
  }
  const X86Operand a = f.Temp(), b = f.Temp(), t = f.Temp();
  f.Op(kOpMovss, a, f.Vertex0());
  f.Op(kOpMovss, b, f.Vertex2());
  // a becomes x0 0 x1 and the four bytes after x1, which the shuffle discards.
  f.Op(kOpMovhps, a, f.Vertex1());
  f.Advance();
  f.Op(kOpMovss, t, f.MovedVertex3());
  f.Op(kOpMovlhps, b, t);
  f.Op(kOpShuffle, a, b, kEvenLanes);
  f.Bind(a, 0);
  f.End();
}

void svpGenFetchFloat1Forward(SvpJitContext* c, const void* element, const void* unused) {
  svpGenFetchFloat1(c, element, unused);
}
void svpGenFetchFloat2Sse(SvpJitContext* c, const void* element, const void*) { Float2(c, element, false); }
void svpGenFetchFloat2Sse2(SvpJitContext* c, const void* element, const void*) { Float2(c, element, true); }
void svpGenFetchFloat3Sse(SvpJitContext* c, const void* element, const void*) { Float3(c, element, false); }
void svpGenFetchFloat3Sse2(SvpJitContext* c, const void* element, const void*) { Float3(c, element, true); }
void svpGenFetchFloat4Sse(SvpJitContext* c, const void* element, const void*) { Float4(c, element, false); }
void svpGenFetchFloat4Sse2(SvpJitContext* c, const void* element, const void*) { Float4(c, element, true); }

}  // namespace orv::svp
