/*
 * Emits code that loads 8-bit vertex elements for four vertices and leaves one float vector per
 * component. Each generator builds a ByteFetch and must see Start succeed first, because the row
 * found there decides sign extension and scaling. The SSE2 paths then gather one dword per vertex,
 * widen and transpose the bytes, convert, scale, bind the results and call End. The MMX path does
 * the same transposition from a fixed instruction table. Temporaries are scarce, so one register
 * often serves first as zero and later as the scale constant.
 */
#include "svp/fetch/svp_fetch_byte.h"

#include "svp/fetch/svp_fetch_emit.h"

namespace orv::svp {

namespace {

using namespace fetch;

// kSnorm maps -128 to -255/255 = -1 and 127 to 255/255 = 1, so 0 becomes 1/255 and not zero.
enum class ByteScale : uint8_t { kNone, kUnorm, kSnorm };

struct ByteRow {
  uint8_t code;
  bool isSigned;
  ByteScale scale;
};

// Per code: sign extension and normalisation (c/255, (2c + 1)/255).
constexpr ByteRow kByteRows[] = {
    {4, false, ByteScale::kUnorm},  {5, false, ByteScale::kNone},   {8, false, ByteScale::kUnorm},
    {30, true, ByteScale::kNone},   {31, true, ByteScale::kNone},   {32, true, ByteScale::kNone},
    {33, true, ByteScale::kNone},   {34, false, ByteScale::kNone},  {35, false, ByteScale::kNone},
    {36, false, ByteScale::kNone},  {53, true, ByteScale::kSnorm},  {54, true, ByteScale::kSnorm},
    {55, true, ByteScale::kSnorm},  {56, true, ByteScale::kSnorm},  {57, false, ByteScale::kUnorm},
    {58, false, ByteScale::kUnorm}, {59, false, ByteScale::kUnorm},
};
// Code 4 takes x from byte 2 and z from byte 0.
constexpr uint32_t kSwappedCode = 4;

// Returns null for codes in the gaps, such as 6.
const ByteRow* RowOf(uint32_t code) {
  for (const ByteRow& r : kByteRows)
    if (r.code == code) return &r;
  return nullptr;
}

// An element of a code the family serves; error 1 otherwise.
struct ByteFetch : ElementFetch {
  using ElementFetch::ElementFetch;
  // Null until Start succeeds; Normalise and the generators dereference it without a check.
  const ByteRow* row = nullptr;
  bool Start() {
    if (!Begin()) return false;
    row = RowOf(Code());
    if (!row) svpSetError(Context());
    return row != nullptr;
  }
  // Sign extension of the low byte of each lane.
  void SignExtend(const X86Operand& r) {
    // Moves bit 7 to the sign position and copies it back down: 0x80 becomes 0xFFFFFF80, or -128.
    // The upper three bytes are shifted out, so raw gathered dwords work as well as widened ones.
    Shift(kOpPslld, r, 24);
    Shift(kOpPsrad, r, 24);
  }
  // N(r), with k holding 1/255 once loaded.
  void Normalise(const X86Operand& r, const X86Operand& k, bool& loaded) {
    // The caller passes the same flag for all its vectors, so the constant is loaded once. The
    // first scaled call overwrites k, which must no longer be needed as zero by then. For kSnorm,
    // 127 becomes 127 + 127 + 1 = 255 before the multiply.
    if (row->scale == ByteScale::kNone) return;
    if (!loaded) RowOp(kOpMovaps, k, kRowInv255);
    loaded = true;
    if (row->scale == ByteScale::kSnorm) {
      Op(kOpAddps, r, r);
      RowOp(kOpAddps, r, kRowOne);
    }
    Op(kOpMulps, r, k);
  }
};

// Lane j of ti = byte j of vertex i - 1, zero-extended.
void WidenBytes(ByteFetch& f, const X86Operand (&t)[4], const X86Operand& zero) {
  // Interleaving with zero twice spreads the low dword: 0x44332211 becomes the lanes 0x11, 0x22,
  // 0x33, 0x44. The zero register keeps its value for later use.
  f.Op(kOpPxor, zero, zero);
  for (const X86Operand& r : t) f.Op(kOpPunpcklbw, r, zero);
  for (const X86Operand& r : t) f.Op(kOpPunpcklwd, r, zero);
}

// Bytes 0 to n - 1 of the four vertices, one vector each.
void Bytes3Or4(SvpJitContext* c, const void* element, uint32_t n) {
  ByteFetch f(c, element);
  if (!f.Start()) return;
  // Packed data already holds whole component vectors, so gathering and conversion are skipped.
  if (n == 4 && f.Packed()) {
    f.FetchPacked(4);
    return f.End();
  }
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand t5 = f.Temp();
  f.GatherDwords(t);
  WidenBytes(f, t, t5);
  // Lane j of t1: byte j of vertex k in bits 8k to 8k + 7.
  f.Shift(kOpPslld, t[1], 8);
  f.Shift(kOpPslld, t[2], 16);
  f.Shift(kOpPslld, t[3], 24);
  // After the merge each lane of t[0] holds one byte position of all four vertices: first bytes 1,
  // 2, 3, 4 give lane 0 = 0x04030201.
  f.Op(kOpPor, t[0], t[1]);
  f.Op(kOpPor, t[3], t[2]);
  f.Op(kOpPor, t[0], t[3]);
  constexpr uint32_t kLane[4] = {0x00, 0x55, 0xAA, 0xFF};
  // Copies lane j to the bottom of t[j]. t[0] has its lane in place already, and must stay packed
  // until the loop ends since the others read it.
  for (uint32_t j = 1; j < n; ++j) f.Op(kOpPshufd, t[j], t[0], kLane[j]);
  for (uint32_t j = 0; j < n; ++j) {
    // Widening the low dword again puts byte j of vertices 0 to 3 into lanes 0 to 3. t5 still has
    // to be zero here.
    f.Op(kOpPunpcklbw, t[j], t5);
    f.Op(kOpPunpcklwd, t[j], t5);
  }
  if (f.row->isSigned)
    for (uint32_t j = 0; j < n; ++j) f.SignExtend(t[j]);
  for (uint32_t j = 0; j < n; ++j) f.Op(kOpCvtdq2ps, t[j], t[j]);
  bool loaded = false;
  // From here t5 holds the scale constant instead of zero.
  for (uint32_t j = 0; j < n; ++j) f.Normalise(t[j], t5, loaded);
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

}  // namespace

void svpGenFetchByte1(SvpJitContext* c, const void* element, const void*) {
  ByteFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand t5 = f.Temp();
  f.GatherDwords(t);
  for (const X86Operand& r : t) {
    if (f.row->isSigned) {
      f.SignExtend(r);
    } else {
      // Left then logical right clears the three neighbouring bytes that were gathered along with
      // the wanted one.
      f.Shift(kOpPslld, r, 24);
      f.Shift(kOpPsrld, r, 24);
    }
  }
  // Joins the low lanes only: vertices 0 and 1, then 2 and 3, then all four in order.
  f.Op(kOpPunpckldq, t[0], t[1]);
  f.Op(kOpPunpckldq, t[2], t[3]);
  f.Op(kOpPunpcklqdq, t[0], t[2]);
  f.Op(kOpCvtdq2ps, t[0], t[0]);
  bool loaded = false;
  f.Normalise(t[0], t5, loaded);
  f.Bind(t[0], 0);
  f.End();
}

void svpGenFetchByte2(SvpJitContext* c, const void* element, const void*) {
  ByteFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand t5 = f.Temp();
  f.GatherDwords(t);
  WidenBytes(f, t, t5);
  if (f.row->isSigned)
    for (const X86Operand& r : t) f.SignExtend(r);
  f.Op(kOpPunpckldq, t[0], t[1]);
  f.Op(kOpPunpckldq, t[2], t[3]);
  // t[0] now holds x0 x1 y0 y1. It is copied first because the low merge overwrites it; the low
  // halves give x and the high halves y.
  f.Op(kOpMovdqa, t[1], t[0]);
  f.Op(kOpPunpcklqdq, t[0], t[2]);
  f.Op(kOpPunpckhqdq, t[1], t[2]);
  f.Op(kOpCvtdq2ps, t[0], t[0]);
  f.Op(kOpCvtdq2ps, t[1], t[1]);
  bool loaded = false;
  f.Normalise(t[0], t5, loaded);
  f.Normalise(t[1], t5, loaded);
  f.Bind(t[0], 0);
  f.Bind(t[1], 1);
  f.End();
}

void svpGenFetchByte3(SvpJitContext* c, const void* element, const void*) { Bytes3Or4(c, element, 3); }
void svpGenFetchByte4Sse2(SvpJitContext* c, const void* element, const void*) { Bytes3Or4(c, element, 4); }

void svpGenFetchByte4Sse(SvpJitContext* c, const void* element, const void*) {
  ByteFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t1 = f.Temp(), t2 = f.Temp(), t3 = f.Temp(), t4 = f.Temp(), t5 = f.Temp();
  f.GatherDwordsMmx();
  struct MmOp {
    // One step of the table below. Negative numbers map through -n - 1, so -1 picks t1 and -5
    // picks t5.
    uint32_t op;
    int8_t dst, src;  // mm numbers; -1..-5: t1..t5
  };
  auto operand = [&](int8_t n) {
    const X86Operand xs[5] = {t1, t2, t3, t4, t5};
    return n >= 0 ? Mmx(n) : xs[-n - 1];
  };
  // Bytes 0-3 of the four vertices into t1, t3, t4, t5 (cvtpi2ps fills the
  // low two lanes, movlhps the high two).
  constexpr MmOp kTranspose[] = {
      {kOpPxorMm, 7, 7},        {kOpPunpcklbwMm, 0, 1},   {kOpPunpcklbwMm, 2, 3},   {kOpMovqMm, 3, 0},
      {kOpPunpcklwdMm, 0, 2},   {kOpPunpckhwdMm, 3, 2},   {kOpMovqMm, 1, 0},        {kOpPunpcklbwMm, 0, 7},
      {kOpPunpckhbwMm, 1, 7},   {kOpMovqMm, 2, 3},        {kOpPunpckhbwMm, 3, 7},   {kOpPunpcklbwMm, 2, 7},
      {kOpMovqMm, 4, 0},        {kOpPunpcklwdMm, 0, 7},   {kOpPunpckhwdMm, 4, 7},   {kOpMovqMm, 5, 1},
      {kOpCvtpi2ps, -1, 0},     {kOpPunpcklwdMm, 1, 7},   {kOpCvtpi2ps, -4, 4},     {kOpPunpckhwdMm, 5, 7},
      {kOpMovqMm, 6, 2},        {kOpCvtpi2ps, -3, 1},     {kOpPunpcklwdMm, 2, 7},   {kOpCvtpi2ps, -5, 5},
      {kOpPunpckhwdMm, 6, 7},   {kOpMovlhps, -1, -4},     {kOpMovqMm, 0, 3},        {kOpCvtpi2ps, -4, 2},
      {kOpPunpcklwdMm, 3, 7},   {kOpCvtpi2ps, -2, 6},     {kOpPunpckhwdMm, 0, 7},   {kOpMovlhps, -3, -5},
      {kOpCvtpi2ps, -5, 3},     {kOpMovlhps, -4, -2},     {kOpCvtpi2ps, -2, 0},     {kOpMovlhps, -5, -2},
  };
  // The order is fixed: mm7 must be zeroed before it widens anything, and t4, t5 and t2 briefly
  // hold upper pairs that movlhps has to consume before they are refilled. x, y, z and w end in
  // t1, t3, t4 and t5, leaving t2 free.
  for (const MmOp& m : kTranspose) f.Op(m.op, operand(m.dst), operand(m.src));
  if (f.row->scale == ByteScale::kUnorm) {
    f.RowOp(kOpMovaps, t2, kRowInv255);
    f.Op(kOpMulps, t1, t2);
    f.Op(kOpMulps, t3, t2);
    f.Op(kOpMulps, t4, t2);
    // Must be the last multiply, as it replaces the constant in t2 with the scaled w. The other
    // branch copies t5 to t2, so w is bound from t2 either way.
    f.Op(kOpMulps, t2, t5);
  } else {
    f.Op(kOpMovaps, t2, t5);
  }
  const bool swapped = f.row->code == kSwappedCode;
  f.Bind(swapped ? t4 : t1, 0);
  f.Bind(t3, 1);
  f.Bind(swapped ? t1 : t4, 2);
  f.Bind(t2, 3);
  f.End();
}

}  // namespace orv::svp
