#include "svp/fetch/svp_fetch_half.h"

#include "svp/fetch/svp_fetch_emit.h"

namespace orv::svp {

namespace {

using namespace fetch;

// Words 0 (and 1) of the four vertices, zero-extended, converted.
void OneOrTwo(SvpJitContext* c, const void* element, uint32_t n) {
  ElementFetch f(c, element);
  if (!f.Begin()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand t5 = f.Temp();
  f.GatherDwords(t);
  f.Op(kOpPunpcklwd, t[0], t[1]);
  f.Op(kOpPunpcklwd, t[2], t[3]);
  f.Op(kOpPunpckldq, t[0], t[2]);
  if (n == 2) {
    f.Op(kOpMovdqa, t[1], t[0]);
    f.RowOp(kOpPunpckhwd, t[1], kRowZero);
  }
  f.RowOp(kOpPunpcklwd, t[0], kRowZero);
  for (uint32_t j = 0; j < n; ++j) HalfToFloat(f, kXmmOps, t[j], t[2], t[3], t5);
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

void ThreeOrFour(SvpJitContext* c, const void* element, uint32_t n) {
  ElementFetch f(c, element);
  if (!f.Begin()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand s[3] = {f.Temp(), f.Temp(), f.Temp()};
  f.GatherQwords(t);
  f.Op(kOpPunpcklwd, t[0], t[1]);
  f.Op(kOpPunpcklwd, t[2], t[3]);
  f.Op(kOpMovdqa, t[3], t[0]);
  f.Op(kOpPunpckldq, t[0], t[2]);  // words 0 and 1
  f.Op(kOpPunpckhdq, t[3], t[2]);  // words 2 and 3
  f.Op(kOpMovdqa, t[1], t[0]);
  f.Op(kOpMovdqa, t[2], t[3]);
  f.RowOp(kOpPunpcklwd, t[0], kRowZero);
  f.RowOp(kOpPunpckhwd, t[1], kRowZero);
  f.RowOp(kOpPunpcklwd, t[2], kRowZero);
  if (n == 4) f.RowOp(kOpPunpckhwd, t[3], kRowZero);
  for (uint32_t j = 0; j < n; ++j) HalfToFloat(f, kXmmOps, t[j], s[0], s[1], s[2]);
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

// MMX: the words of two vertices (a, b: each 2 or 4 halves) unpacked into
// pairs, converted and stored so that [ebx + 16k + at] holds word k of the
// two vertices. mm7 must be zero; a, b and mm2-mm6 are overwritten.
void PairOfVertices(ElementFetch& f, uint32_t words, int32_t at) {
  const IntOps& o = kMmxOps;
  // mm0, mm1, mm4, mm5: words 0-3 of vertices a (mm0 on entry) and b (mm1).
  if (words == 4) f.Op(o.move, Mmx(4), Mmx(0));
  f.Op(o.punpcklwd, Mmx(0), Mmx(1));
  if (words == 4) f.Op(o.punpckhwd, Mmx(4), Mmx(1));
  f.Op(o.move, Mmx(1), Mmx(0));
  f.Op(o.punpcklwd, Mmx(0), Mmx(7));
  f.Op(o.punpckhwd, Mmx(1), Mmx(7));
  if (words == 4) {
    f.Op(o.move, Mmx(5), Mmx(4));
    f.Op(o.punpcklwd, Mmx(4), Mmx(7));
    f.Op(o.punpckhwd, Mmx(5), Mmx(7));
  }
  const int32_t value[4] = {0, 1, 4, 5};
  for (uint32_t k = 0; k < words; ++k) {
    HalfToFloat(f, o, Mmx(value[k]), Mmx(2), Mmx(3), Mmx(6));
    f.Op(kOpMovqMm, f.Scratch(16 * int32_t(k) + at), Mmx(value[k]));
  }
}

void HalvesSse(SvpJitContext* c, const void* element, uint32_t words) {
  ElementFetch f(c, element);
  if (!f.Begin()) return;
  if (words == 2) f.GatherDwordsMmx();
  else f.GatherQwordsMmx();
  // Vertices 2 and 3 wait where their results go last.
  f.Op(kOpMovqMm, f.Scratch(8), Mmx(2));
  f.Op(kOpMovqMm, f.Scratch(24), Mmx(3));
  f.Op(kOpPxorMm, Mmx(7), Mmx(7));
  PairOfVertices(f, words, 0);
  f.Op(kOpMovqMm, Mmx(0), f.Scratch(8));
  f.Op(kOpMovqMm, Mmx(1), f.Scratch(24));
  PairOfVertices(f, words, 8);
  const uint32_t move = c->emitContext->genericOps[kGenMove];
  for (uint32_t k = 0; k < words; ++k) {
    const X86Operand t = f.Temp();
    f.Op(move, t, f.Scratch(16 * int32_t(k)));
    f.Bind(t, k);
  }
  f.End();
}

}  // namespace

void svpGenFetchHalf1(SvpJitContext* c, const void* element, const void*) { OneOrTwo(c, element, 1); }
void svpGenFetchHalf2Sse2(SvpJitContext* c, const void* element, const void*) { OneOrTwo(c, element, 2); }
void svpGenFetchHalf3(SvpJitContext* c, const void* element, const void*) { ThreeOrFour(c, element, 3); }
void svpGenFetchHalf4Sse2(SvpJitContext* c, const void* element, const void*) {
  if (HandedOff(c, element, svpGenFetchHalf2Sse2)) return;
  ThreeOrFour(c, element, 4);
}
void svpGenFetchHalf2Sse(SvpJitContext* c, const void* element, const void*) { HalvesSse(c, element, 2); }
void svpGenFetchHalf4Sse(SvpJitContext* c, const void* element, const void*) {
  if (HandedOff(c, element, svpGenFetchHalf2Sse)) return;
  HalvesSse(c, element, 4);
}

}  // namespace orv::svp
