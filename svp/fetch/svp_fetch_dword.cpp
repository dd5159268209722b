/*
 * Emits code that loads 32-bit vertex elements for four vertices, with one vector per component as
 * the result. The typed generators look up the component kind from the format code, gather 8 bytes
 * per vertex, transpose them and run Convert on each vector. Three and four components take two
 * such rounds, with the waiting half parked in scratch memory because the registers are reused.
 * The raw generators share the gathering but neither look up a kind nor convert.
 */
#include "svp/fetch/svp_fetch_dword.h"

#include "svp/fetch/svp_fetch_emit.h"

namespace orv::svp {

namespace {

using namespace fetch;

// kUnorm gives c / 2^32 and kSnorm (2c + 1) / 2^32, so unsigned 0x80000000 becomes 0.5. kFloat
// passes the bits through.
enum class DwordKind : uint8_t { kSigned, kUnsigned, kSnorm, kUnorm, kFloat };

// Codes first to first + 3 hold one to four components of the kind.
struct DwordRow {
  uint8_t first;
  DwordKind kind;
};
constexpr DwordRow kDwordRows[] = {
    {43, DwordKind::kSigned}, {47, DwordKind::kUnsigned}, {64, DwordKind::kSnorm},
    {68, DwordKind::kUnorm},  {73, DwordKind::kFloat},    {77, DwordKind::kFloat},
};

// Code 45 falls in 43 to 46 and is signed; 51 and 72 lie in gaps and fail, leaving *kind as it
// was. The component count in the code is not checked, since the generator chooses it.
bool KindOf(uint32_t code, DwordKind* kind) {
  for (const DwordRow& r : kDwordRows)
    if (code >= r.first && code < r.first + 4u) {
      *kind = r.kind;
      return true;
    }
  return false;
}

// T(a, b, c, d): a = word 0 of the four vertices, b = word 1.
void Transpose(ElementFetch& f, const X86Operand& a, const X86Operand& b, const X86Operand& c, const X86Operand& d) {
  // a becomes a0 b0 a1 b1 and c becomes c0 d0 c1 d1. b may then be overwritten because its words
  // are already in a. Afterwards c and d hold nothing needed, and callers use them as scratch for
  // Convert.
  f.Op(kOpPunpckldq, a, b);
  f.Op(kOpPunpckldq, c, d);
  f.Op(kOpMovdqa, b, a);
  f.Op(kOpPunpcklqdq, a, c);
  f.Op(kOpPunpckhqdq, b, c);
}

// C(r) with s as scratch.
void Convert(ElementFetch& f, DwordKind kind, const X86Operand& r, const X86Operand& s) {
  if (kind == DwordKind::kFloat) return;
  if (kind == DwordKind::kSigned || kind == DwordKind::kSnorm) {
    f.Op(kOpCvtdq2ps, r, r);
    if (kind == DwordKind::kSnorm) {
      f.Op(kOpAddps, r, r);
      f.RowOp(kOpAddps, r, kRowOne);
      f.RowOp(kOpMulps, r, kRowTwoPowMinus32);
    }
    return;
  }
  // Low 31 bits converted plus 2^31 would round twice (0x81000081 one step
  // low): both 16-bit halves convert exactly, so only their sum rounds.
  f.Op(kOpMovdqa, s, r);
  f.Shift(kOpPsrld, s, 16);
  f.Shift(kOpPslld, s, 16);
  f.Op(kOpPsubd, r, s);
  // cvtdq2ps reads signed lanes, so the high half is halved to clear the top bit and doubled after
  // conversion. For 0x81000081, s goes from 0x81000000 to 0x40800000 while r keeps 0x81.
  f.Shift(kOpPsrld, s, 1);
  f.Op(kOpCvtdq2ps, s, s);
  f.Op(kOpAddps, s, s);
  f.Op(kOpCvtdq2ps, r, r);
  f.Op(kOpAddps, r, s);
  if (kind == DwordKind::kUnorm) f.RowOp(kOpMulps, r, kRowTwoPowMinus32);
}

struct DwordFetch : ElementFetch {
  using ElementFetch::ElementFetch;
  DwordKind kind = DwordKind::kFloat;
  // Raises the error itself only for a code outside the table; kind is meaningful once this
  // returns true.
  bool Start() {
    if (!Begin()) return false;
    if (KindOf(Code(), &kind)) return true;
    svpSetError(Context());
    return false;
  }
};

void OneOrTwo(SvpJitContext* c, const void* element, uint32_t n) {
  DwordFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  // Reads 8 bytes per vertex even for one component; the second word is then dropped.
  f.GatherQwords(t);
  if (n == 1) {
    f.Op(kOpPunpckldq, t[0], t[1]);
    f.Op(kOpPunpckldq, t[2], t[3]);
    f.Op(kOpPunpcklqdq, t[0], t[2]);
    Convert(f, f.kind, t[0], t[1]);
  } else {
    Transpose(f, t[0], t[1], t[2], t[3]);
    Convert(f, f.kind, t[0], t[2]);
    Convert(f, f.kind, t[1], t[3]);
  }
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

// Two passes over 8 bytes each; x and y wait in the scratch bytes.
void ThreeOrFour(SvpJitContext* c, const void* element, uint32_t n) {
  DwordFetch f(c, element);
  if (!f.Start()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  const X86Operand t5 = f.Temp();
  // Keeps the first 8 bytes of a vertex in a register and parks the next 8 in scratch, through t5.
  auto load = [&](const X86Operand& to, const X86Operand& low, const X86Operand& high, int32_t spill) {
    f.Op(kOpMovqLoad, to, low);
    f.Op(kOpMovqLoad, t5, high);
    f.Op(kOpMovqStore, f.Scratch(spill), t5);
  };
  load(t[0], f.Vertex0(), f.Vertex0(8), 0);
  load(t[1], f.Vertex1(), f.Vertex1(8), 8);
  // Vertex0 and Vertex1 refer to the next two vertices after this, so both halves of the first
  // pair have to be loaded before it.
  f.Advance();
  load(t[2], f.Vertex0(), f.Vertex0(8), 16);
  load(t[3], f.Vertex1(), f.Vertex1(8), 24);
  Transpose(f, t[0], t[1], t[2], t[3]);
  Convert(f, f.kind, t[0], t[2]);
  Convert(f, f.kind, t[1], t[3]);
  const uint32_t move = c->emitContext->genericOps[kGenMove];
  // Scratch bytes 0 to 31 still hold the four parked halves, so x and y go to 32 and 48, freeing
  // the registers for the second round.
  f.Op(move, f.Scratch(32), t[0]);
  f.Op(move, f.Scratch(48), t[1]);
  for (int32_t k = 0; k < 4; ++k) f.Op(kOpMovqLoad, t[k], f.Scratch(8 * k));
  Transpose(f, t[0], t[1], t[2], t[3]);
  Convert(f, f.kind, t[0], t[2]);
  if (n == 4) Convert(f, f.kind, t[1], t[3]);
  // z and w move up before x and y return to t[0] and t[1]. With three components w is neither
  // converted nor kept.
  f.Op(kOpMovdqa, t[2], t[0]);
  if (n == 4) f.Op(kOpMovdqa, t[3], t[1]);
  f.Op(move, t[0], f.Scratch(32));
  f.Op(move, t[1], f.Scratch(48));
  for (uint32_t j = 0; j < n; ++j) f.Bind(t[j], j);
  f.End();
}

// The 8 bytes at the element's offset into its start component and the next.
void Raw64(SvpJitContext* c, const SvpVertexElement& e) {
  // Uses the plain ElementFetch, so the format code is not tested against the table.
  ElementFetch f(c, &e);
  if (!f.Begin()) return;
  const X86Operand t[4] = {f.Temp(), f.Temp(), f.Temp(), f.Temp()};
  f.GatherQwords(t);
  f.Op(kOpPunpckldq, t[0], t[1]);
  f.Op(kOpPunpckldq, t[2], t[3]);
  f.Op(c->emitContext->genericOps[kGenMove], t[1], t[0]);
  f.Op(kOpPunpcklqdq, t[0], t[2]);
  f.Op(kOpPunpckhqdq, t[1], t[2]);
  // The start component sits in bits 23 and 24. The next one wraps, so a start of 3 puts the
  // second word in component 0.
  const uint32_t start = (e.destination >> 23) & 3;
  f.Bind(t[0], start);
  f.Bind(t[1], (start + 1) & 3);
  f.End();
}

}  // namespace

void svpGenFetchDword1(SvpJitContext* c, const void* element, const void*) { OneOrTwo(c, element, 1); }
void svpGenFetchDword2(SvpJitContext* c, const void* element, const void*) { OneOrTwo(c, element, 2); }
void svpGenFetchDword3(SvpJitContext* c, const void* element, const void*) { ThreeOrFour(c, element, 3); }
void svpGenFetchDword4(SvpJitContext* c, const void* element, const void*) { ThreeOrFour(c, element, 4); }

void svpGenFetchRaw64(SvpJitContext* c, const void* element, const void*) {
  const auto* e = static_cast<const SvpVertexElement*>(element);
  if (!e) {
    if (c) svpSetError(c);
    return;
  }
  Raw64(c, *e);
}

void svpGenFetchRaw64Pair(SvpJitContext* c, const void* element, const void*) {
  const auto* e = static_cast<const SvpVertexElement*>(element);
  if (!e) {
    if (c) svpSetError(c);
    return;
  }
  Raw64(c, *e);
  // The second half is described by a modified copy, leaving the caller's element unchanged. With
  // a start component of 0, bytes 0 to 7 fill x and y, and bytes 8 to 15 fill z and w.
  SvpVertexElement second = *e;
  second.offset += 8;
  second.destination = SvpWithComponent(e->destination, 2);
  Raw64(c, second);
}

}  // namespace orv::svp
