/*
 * Emits the fetch of 16-bit elements. The words of four vertices are interleaved until equal
 * components lie together, widened to 32 bits with a sign mask or zeros, converted to float and
 * scaled as the format code's table row says. The XMM bodies handle four vertices at once; the MMX
 * ones replay lists of records on two vertices at a time and join the halves in XMM temporaries.
 * The row has to be found first, since widening and scaling both depend on it.
 */
#include "svp/fetch/svp_fetch_short.h"

#include "svp/fetch/svp_fetch_emit.h"

namespace orv::svp {

namespace {

using namespace fetch;

// kNone keeps the integer value. The two kInv cases multiply by a reciprocal without clamping, so
// -32768 gives -32768/32767, just below -1. kSnorm65535 computes (2c + 1)/65535, which takes
// -32768 to -1, 0 to 1/65535 and 32767 to 1.
enum class ShortScale : uint8_t { kNone, kInv32767, kInv65535, kSnorm65535 };

struct ShortRow {
  uint8_t code;
  bool isSigned;
  ShortScale scale;
};

// The rows hold no component count: the generator called decides how many words are converted, so
// a four-component code also works in a two-component generator. A code without a row is error 1.
constexpr ShortRow kShortRows[] = {
    {6, true, ShortScale::kNone},         {7, true, ShortScale::kNone},         {9, true, ShortScale::kInv32767},
    {10, true, ShortScale::kInv32767},    {11, false, ShortScale::kInv65535},   {12, false, ShortScale::kInv65535},
    {37, true, ShortScale::kNone},        {38, true, ShortScale::kNone},        {39, false, ShortScale::kNone},
    {40, false, ShortScale::kNone},       {41, false, ShortScale::kNone},       {42, false, ShortScale::kNone},
    {60, true, ShortScale::kSnorm65535},  {61, true, ShortScale::kSnorm65535},  {62, false, ShortScale::kInv65535},
    {63, false, ShortScale::kInv65535},
};

const ShortRow* RowOf(uint32_t code) {
  for (const ShortRow& r : kShortRows)
    if (r.code == code) return &r;
  return nullptr;
}

struct ShortFetch : ElementFetch {
  using ElementFetch::ElementFetch;
  const ShortRow* row = nullptr;
  bool Start() {
    if (!Begin()) return false;
    row = RowOf(Code());
    if (!row) svpSetError(Context());
    return row != nullptr;
  }
  // pcmpgtw only for the sign-extending codes.
  void SignMask(uint32_t op, const X86Operand& mask, const X86Operand& words) {
    // The mask must be zero on entry. Negative words set it to FFFF, so the later unpack
    // sign-extends and FFFE becomes -2; for unsigned codes it stays zero and the same unpack gives
    // 65534.
    if (row->isSigned) Op(op, mask, words);
  }
  uint32_t ScaleRow() const { return row->scale == ShortScale::kInv32767 ? kRowInv32767 : kRowInv65535; }
  // The code's normalisation; `k` holds the scale when given.
  void Normalise(const X86Operand& r, const X86Operand* k = nullptr) {
    if (row->scale == ShortScale::kNone) return;
    if (row->scale == ShortScale::kSnorm65535) {
      Op(kOpAddps, r, r);
      RowOp(kOpAddps, r, kRowOne);
    }
    if (k) Op(kOpMulps, r, *k);
    else RowOp(kOpMulps, r, ScaleRow());
  }
};

// Words 0 (and 1) of the four vertices in t1 (and t2).
void OneOrTwo(SvpJitContext* c, const void* element, uint32_t n) {
  ShortFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  f.GatherDwords(t);
  f.Op(kOpPunpcklwd, t[2], t[3]);
  f.Op(kOpPunpcklwd, t[0], t[1]);
  f.Op(kOpPxor, t[3], t[3]);
  // This puts word 0 of vertices 0-3 in the low half and word 1 in the high half. t[3] is already
  // merged into t[2], so it can serve as the mask.
  f.Op(kOpPunpckldq, t[0], t[2]);
  f.SignMask(kOpPcmpgtw, t[3], t[0]);
  if (n == 2) f.Op(kOpMovdqa, t[1], t[0]);
  f.Op(kOpPunpcklwd, t[0], t[3]);
  if (n == 2) f.Op(kOpPunpckhwd, t[1], t[3]);
  for (uint32_t j = 0; j < n; ++j) f.Op(kOpCvtdq2ps, t[j], t[j]);
  for (uint32_t j = 0; j < n; ++j) f.Normalise(t[j]);
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

void ThreeOrFour(SvpJitContext* c, const void* element, uint32_t n) {
  ShortFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand t5 = f.Temp(), t6 = f.Temp();
  f.GatherQwords(t);
  f.Op(kOpPunpcklwd, t[0], t[1]);
  f.Op(kOpPunpcklwd, t[2], t[3]);
  f.Op(kOpMovdqa, t[3], t[0]);
  f.Op(kOpPunpckldq, t[0], t[2]);  // w0 then w1
  f.Op(kOpPunpckhdq, t[3], t[2]);  // w2 then w3
  f.Op(kOpPxor, t5, t5);
  f.Op(kOpPxor, t6, t6);
  f.Op(kOpMovdqa, t[1], t[0]);
  f.Op(kOpMovdqa, t[2], t[3]);
  f.SignMask(kOpPcmpgtw, t5, t[0]);
  f.SignMask(kOpPcmpgtw, t6, t[3]);
  f.Op(kOpPunpcklwd, t[0], t5);
  f.Op(kOpPunpckhwd, t[1], t5);
  f.Op(kOpPunpcklwd, t[2], t6);
  // With three components the fourth word was read too, but it is dropped here and w stays
  // unbound.
  if (n == 4) f.Op(kOpPunpckhwd, t[3], t6);
  for (uint32_t j = 0; j < n; ++j) f.Op(kOpCvtdq2ps, t[j], t[j]);
  // Four multiplies share one load of the scale; t5 is free because its mask has already been
  // unpacked into the words.
  if (n == 4 && f.row->scale != ShortScale::kNone) {
    f.RowOp(kOpMovaps, t5, f.ScaleRow());
    for (uint32_t j = 0; j < n; ++j) f.Normalise(t[j], &t5);
  } else {
    for (uint32_t j = 0; j < n; ++j) f.Normalise(t[j]);
  }
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

// MMX records: mm numbers 0-7, -1 to -5 the temporaries.
struct MmOp {
  uint32_t op;
  int8_t dst, src;
  bool signedOnly = false;
};

template <size_t N, size_t T>
void RunMm(ShortFetch& f, const MmOp (&ops)[N], const X86Operand (&t)[T]) {
  for (const MmOp& m : ops) {
    if (m.signedOnly && !f.row->isSigned) continue;
    // A negative number n selects t[-n - 1], so -3 is t[2].
    const X86Operand d = m.dst >= 0 ? Mmx(m.dst) : t[-m.dst - 1];
    const X86Operand s = m.src >= 0 ? Mmx(m.src) : t[-m.src - 1];
    f.Op(m.op, d, s);
  }
}

}  // namespace

void svpGenFetchShort1(SvpJitContext* c, const void* element, const void*) { OneOrTwo(c, element, 1); }
void svpGenFetchShort2Sse2(SvpJitContext* c, const void* element, const void*) { OneOrTwo(c, element, 2); }
void svpGenFetchShort3(SvpJitContext* c, const void* element, const void*) { ThreeOrFour(c, element, 3); }
void svpGenFetchShort4Sse2(SvpJitContext* c, const void* element, const void*) {
  // A mask of x and y at most, even an empty one, takes the shorter form, which reads 4 bytes per
  // vertex instead of 8. This precedes Start because the shorter form begins the element itself.
  if (HandedOff(c, element, svpGenFetchShort2Sse2)) return;
  ThreeOrFour(c, element, 4);
}

void svpGenFetchShort2Sse(SvpJitContext* c, const void* element, const void*) {
  ShortFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[3] = {f.Temp(), f.Temp(), f.Temp()};
  f.GatherDwordsMmx();
  // Vertices 0 and 1 run through mm0 and mm1 with mask mm7, vertices 2 and 3 through mm2 and mm3
  // with mask mm6. t[2] carries both upper pairs in turn, so each must be merged by movlhps before
  // the next conversion into it.
  constexpr MmOp kOps[] = {
      {kOpPxorMm, 7, 7},         {kOpPxorMm, 6, 6},      {kOpPunpcklwdMm, 0, 1},    {kOpPunpcklwdMm, 2, 3},
      {kOpPcmpgtwMm, 7, 0, true}, {kOpMovqMm, 1, 0},      {kOpPcmpgtwMm, 6, 2, true}, {kOpPunpcklwdMm, 0, 7},
      {kOpMovqMm, 3, 2},         {kOpPunpckhwdMm, 1, 7}, {kOpCvtpi2ps, -1, 0},      {kOpPunpcklwdMm, 2, 6},
      {kOpCvtpi2ps, -2, 1},      {kOpPunpckhwdMm, 3, 6}, {kOpCvtpi2ps, -3, 2},      {kOpMovlhps, -1, -3},
      {kOpCvtpi2ps, -3, 3},      {kOpMovlhps, -2, -3},
  };
  RunMm(f, kOps, t);
  f.Normalise(t[0]);
  f.Normalise(t[1]);
  f.Bind(t[0], 0);
  f.Bind(t[1], 1);
  f.End();
}

void svpGenFetchShort4Sse(SvpJitContext* c, const void* element, const void*) {
  if (HandedOff(c, element, svpGenFetchShort2Sse)) return;
  ShortFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[5] = {f.Temp(), f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  f.GatherQwordsMmx();
  // The record order matters because registers are reused: mm0 and mm1 are refilled once their
  // words are converted, and mm7 is cleared between compares so that no old mask leaks into the
  // next. cc and d first carry words 0 and 1 of vertices 2 and 3 into a and b, and only then
  // become the results for words 2 and 3.
  constexpr int8_t a = -1, b = -2, cc = -3, d = -4, e = -5;
  // a, b, c, d: words 0-3 of the four vertices.
  constexpr MmOp kOps[] = {
      {kOpMovqMm, 4, 0},          {kOpPunpcklwdMm, 0, 1},     {kOpPcmpgtwMm, 7, 0, true}, {kOpPunpckhwdMm, 4, 1},
      {kOpMovqMm, 1, 0},          {kOpPunpcklwdMm, 0, 7},     {kOpPunpckhwdMm, 1, 7},     {kOpPxorMm, 7, 7},
      {kOpMovqMm, 5, 2},          {kOpCvtpi2ps, a, 0},        {kOpPunpcklwdMm, 2, 3},     {kOpCvtpi2ps, b, 1},
      {kOpPcmpgtwMm, 7, 2, true}, {kOpPunpckhwdMm, 5, 3},     {kOpMovqMm, 0, 2},          {kOpPunpcklwdMm, 2, 7},
      {kOpPunpckhwdMm, 0, 7},     {kOpPxorMm, 7, 7},          {kOpMovqMm, 1, 4},          {kOpPxorMm, 6, 6},
      {kOpPcmpgtwMm, 7, 4, true}, {kOpCvtpi2ps, cc, 2},       {kOpPunpcklwdMm, 4, 7},     {kOpPcmpgtwMm, 6, 5, true},
      {kOpCvtpi2ps, d, 0},        {kOpPunpckhwdMm, 1, 7},     {kOpMovqMm, 0, 5},          {kOpPunpcklwdMm, 5, 6},
      {kOpMovlhps, a, cc},        {kOpPunpckhwdMm, 0, 6},     {kOpMovlhps, b, d},         {kOpCvtpi2ps, cc, 4},
      {kOpCvtpi2ps, e, 5},        {kOpCvtpi2ps, d, 1},        {kOpMovlhps, cc, e},        {kOpCvtpi2ps, e, 0},
      {kOpMovlhps, d, e},
  };
  RunMm(f, kOps, t);
  if (f.row->scale != ShortScale::kNone) {
    // The last record merged e into d, so its register can hold the scale for all four vectors.
    f.RowOp(kOpMovaps, t[4], f.ScaleRow());
    for (uint32_t j = 0; j < 4; ++j) f.Normalise(t[j], &t[4]);
  }
  for (uint32_t j = 0; j < 4; ++j) f.Bind(t[j], j);
  f.End();
}

}  // namespace orv::svp
