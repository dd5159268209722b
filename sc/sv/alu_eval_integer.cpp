// Integer, bit and compare operations of the constant evaluator, vector and
// scalar. All arithmetic is on unsigned integers with explicit masks.
#include <bit>

#include "sc/sv/alu_eval_tables.h"
#include "sc/sv/alu_evaluator.h"

namespace orv::sc {

namespace {

using O = SCOpcode;

constexpr int32_t AsSigned(uint32_t x) { return static_cast<int32_t>(x); }
constexpr int64_t AsSigned64(uint64_t x) { return static_cast<int64_t>(x); }
// Sign-extends the low 24 bits to 64. Bits 24 to 31 of x don't matter: the OR covers them with
// ones and the other branch masks them away, so 0x12FFFFFF and 0x00FFFFFF both give -1.
constexpr uint64_t Sext24(uint32_t x) {
  return (x & 0x800000) ? (0xFFFFFFFFFF000000ull | x) : (x & 0xFFFFFFull);
}
// Bits o .. o+w-1 (w in 1..32) of x, zero- or sign-extended.
constexpr uint32_t Field32(uint32_t x, uint32_t o, uint32_t w, bool sign) {
  // With x = 0xF80, o = 4, w = 8 and sign set, v is 0xF8 and its bit 7 is set, so the result is
  // 0xFFFFFFF8. The width must not be 0, as the sign test shifts by w - 1; callers that decode a
  // width answer 0 themselves first.
  const uint32_t v = Shr32(x, o);
  // A shift of 1u by 32 would be undefined, so the full width leaves before the mask is built.
  if (w >= 32) return v;
  const uint32_t mask = (1u << w) - 1;
  uint32_t f = v & mask;
  if (sign && (f >> (w - 1)) & 1) f |= ~mask;
  return f;
}
constexpr uint64_t Field64(uint64_t x, uint32_t o, uint32_t w, bool sign) {
  const uint64_t v = Shr64(x, o);
  // Same guard as in Field32, here for a shift of 1ull by 64.
  if (w >= 64) return v;
  const uint64_t mask = (1ull << w) - 1;
  uint64_t f = v & mask;
  if (sign && (f >> (w - 1)) & 1) f |= ~mask;
  return f;
}
constexpr uint32_t Reverse32(uint32_t x) {
  uint32_t r = 0;
  // Bit i moves to bit 31 - i, so 0x00000001 becomes 0x80000000.
  for (int i = 0; i < 32; ++i) r |= ((x >> i) & 1u) << (31 - i);
  return r;
}
constexpr uint64_t Reverse64(uint64_t x) {
  // Each half is reversed on its own and the halves trade places, which together sends bit i to
  // bit 63 - i.
  return (static_cast<uint64_t>(Reverse32(static_cast<uint32_t>(x))) << 32) | Reverse32(static_cast<uint32_t>(x >> 32));
}
// Leading bits equal to the top bit, after the top bit itself; all-equal: -1.
template <class T>
constexpr uint32_t FirstDiffFromTop(T x) {
  constexpr int kBits = sizeof(T) * 8;
  const T top = static_cast<T>(x >> (kBits - 1));
  // Inverting a value whose top bit is 1 turns its leading ones into zeros, so one count serves
  // both cases. For 32 bits, 0xFFFF0000 becomes 0x0000FFFF and gives 16, the distance from the top
  // bit to the first bit that differs.
  const T y = top ? static_cast<T>(~x) : x;
  // Both 0 and all ones arrive here as y == 0, where countl_zero would answer the type's width
  // instead of the required -1.
  if (y == 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(std::countl_zero(y));
}
// Subtracting the smaller value from the larger keeps the unsigned difference from wrapping.
uint32_t AbsDiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
uint32_t Byte(uint64_t x, uint32_t k) { return static_cast<uint32_t>(x >> (8 * k)) & 0xFF; }
// Orders a and b as lo and hi, then limits c to that range. For 5, 1, 9 lo is 1 and hi is 5, so c
// lies above and the answer is 5. The sign flag matters for bits such as 0xFFFFFFFF: with 0 and 1
// the signed median is 0, the unsigned one 1.
uint32_t Med3(uint32_t a, uint32_t b, uint32_t c, bool sign) {
  auto lt = [sign](uint32_t x, uint32_t y) { return sign ? AsSigned(x) < AsSigned(y) : x < y; };
  const uint32_t lo = lt(b, a) ? b : a;
  const uint32_t hi = lt(b, a) ? a : b;
  if (lt(c, lo)) return lo;
  if (lt(hi, c)) return hi;
  return c;
}

// Computes four sums of absolute byte differences, each comparing the same four reference bytes of
// source 1 with a window of source 0. The window starts at byte k, so neighbouring windows share
// three bytes and bytes 0 to 6 are read.
bool QSad(SCAluEvaluator& ev, bool masked) {
  const uint64_t s0 = ev.input.Src64(0);
  const uint32_t s1 = S1(ev);
  const uint64_t s2 = ev.input.Src64(2);
  uint64_t r = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    // Each sum starts from its own 16-bit lane of source 2, which makes the operation an
    // accumulation.
    uint32_t sum = static_cast<uint32_t>(s2 >> (16 * k)) & 0xFFFF;
    for (uint32_t b = 0; b < 4; ++b) {
      const uint32_t ref = Byte(s1, b);
      // In the masked form a reference byte of 0 means that this position is left out of every
      // window.
      if (masked && ref == 0) continue;
      sum += AbsDiff(Byte(s0 >> (8 * k), b), ref);
    }
    // The sum wraps within its lane: 0xFFFF plus the largest addition, 4 * 255 = 1020, gives 66555
    // and is stored as 1019. Without the mask the carry would spill into the next lane.
    r |= static_cast<uint64_t>(sum & 0xFFFF) << (16 * k);
  }
  return Set64(ev, r);
}

// Shared by the plain, high and masked byte forms. The four differences add up to at most 1020, so
// a shift of 16 loses no bits of the sum; the final addition to source 2 wraps modulo 2^32.
bool Sad8(SCAluEvaluator& ev, bool masked, uint32_t shift) {
  uint32_t sum = 0;
  for (uint32_t b = 0; b < 4; ++b) {
    const uint32_t ref = Byte(S1(ev), b);
    if (masked && ref == 0) continue;
    sum += AbsDiff(Byte(S0(ev), b), ref);
  }
  return Set32(ev, S2(ev) + (sum << shift));
}

// Declined: the carry, borrow or lane input is not given to the evaluator.
bool Decline(SCAluEvaluator&) { return false; }

constexpr SCEvalOut I = SCEvalOut::Integer;
constexpr SCEvalOut F64 = SCEvalOut::F64;
constexpr SCEvalModes Own = SCEvalModes::Own;

// Row order is free because MakeVecOpTable stores each row at its opcode's number; if an opcode
// appeared twice, the later row would replace the earlier one. A routine returns false when it
// cannot give a constant. The third field picks the step that EvaluateVectorOp applies to the
// result afterwards.
constexpr SCVecOpRow kIntegerRows[] = {
    {O::v_add_i32, [](SCAluEvaluator& ev) {
       // Adding in 64 bits keeps the carry in bit 32: 0xFFFFFFFF + 1 stores 0 in the low word and
       // 1 in cond.
       const uint64_t s = static_cast<uint64_t>(S0(ev)) + S1(ev);
       ev.result.cond = static_cast<uint8_t>(s >> 32);
       return Set32(ev, static_cast<uint32_t>(s));
     }, I, Own},
    {O::v_sub_i32, [](SCAluEvaluator& ev) {
       // An unsigned borrow occurs exactly when the first operand is smaller, so 0 - 1 sets cond
       // and yields 0xFFFFFFFF.
       ev.result.cond = S0(ev) < S1(ev);
       return Set32(ev, S0(ev) - S1(ev));
     }, I, Own},
    {O::v_and_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) & S1(ev)); }, I, Own},
    {O::v_or_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) | S1(ev)); }, I, Own},
    {O::v_xor_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) ^ S1(ev)); }, I, Own},
    {O::v_not_b32, [](SCAluEvaluator& ev) { return Set32(ev, ~S0(ev)); }, I, Own},
    {O::v_mov_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev)); }, I, Own},
    {O::v_readfirstlane_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev)); }, I, Own},
    {O::v_nop, [](SCAluEvaluator& ev) { return Set32(ev, 0); }, SCEvalOut::F32, Own},
    {O::v_lshl_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) << (S1(ev) & 31)); }, I, Own},
    {O::v_lshr_b32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) >> (S1(ev) & 31)); }, I, Own},
    {O::v_ashr_i32, [](SCAluEvaluator& ev) { return Set32(ev, Sar32(S0(ev), S1(ev) & 31)); }, I, Own},
    {O::v_lshl_b64, [](SCAluEvaluator& ev) { return Set64(ev, ev.input.Src64(0) << (S1(ev) & 63)); }, F64, Own},
    {O::v_lshr_b64, [](SCAluEvaluator& ev) { return Set64(ev, ev.input.Src64(0) >> (S1(ev) & 63)); }, F64, Own},
    {O::v_ashr_i64, [](SCAluEvaluator& ev) { return Set64(ev, Sar64(ev.input.Src64(0), S1(ev) & 63)); }, F64, Own},
    {O::v_alignbit_b32, [](SCAluEvaluator& ev) {
       // Source 0 forms the high word, so its low bits enter from the top as the pair moves right.
       // With S0 = 1, S1 = 0x80000000 and a count of 31, the result is 3.
       const uint64_t v = (static_cast<uint64_t>(S0(ev)) << 32) | S1(ev);
       return Set32(ev, static_cast<uint32_t>(v >> (S2(ev) & 31)));
     }, I, Own},
    {O::v_alignbyte_b32, [](SCAluEvaluator& ev) {
       const uint64_t v = (static_cast<uint64_t>(S0(ev)) << 32) | S1(ev);
       // Only two bits of the count are used, giving shifts of 0, 8, 16 or 24 bits over the same
       // joined pair as v_alignbit_b32.
       return Set32(ev, static_cast<uint32_t>(v >> ((S2(ev) & 3) * 8)));
     }, I, Own},
    {O::v_bfe_u32, [](SCAluEvaluator& ev) {
       // Offset and width are each cut to five bits, so a width of 32 reads as 0 and yields 0.
       const uint32_t w = S2(ev) & 31, o = S1(ev) & 31;
       // A field that reaches or passes bit 31 needs no mask: with o = 28 and w = 8 only four bits
       // remain after the shift.
       return Set32(ev, w == 0 ? 0 : (o + w < 32 ? Field32(S0(ev), o, w, false) : S0(ev) >> o));
     }, I, Own},
    {O::v_bfe_i32, [](SCAluEvaluator& ev) {
       const uint32_t w = S2(ev) & 31, o = S1(ev) & 31;
       // When the field reaches bit 31 or runs past it, bit 31 acts as its sign and Sar32 copies
       // it down.
       return Set32(ev, w == 0 ? 0 : (o + w < 32 ? Field32(S0(ev), o, w, true) : Sar32(S0(ev), o)));
     }, I, Own},
    {O::v_bfi_b32, [](SCAluEvaluator& ev) { return Set32(ev, (S0(ev) & S1(ev)) | (~S0(ev) & S2(ev))); }, I, Own},
    {O::v_bfm_b32, [](SCAluEvaluator& ev) {
       // A width of 4 and an offset of 8 give 0xF << 8 = 0xF00; bits pushed past bit 31 are lost.
       const uint32_t w = S0(ev) & 31;
       return Set32(ev, w == 0 ? 0 : ((1u << w) - 1) << (S1(ev) & 31));
     }, I, Own},
    {O::v_bfrev_b32, [](SCAluEvaluator& ev) { return Set32(ev, Reverse32(S0(ev))); }, I, Own},
    {O::v_bcnt_u32_b32, [](SCAluEvaluator& ev) {
       // The bit count is added to source 1, so counts can be chained over several words.
       return Set32(ev, static_cast<uint32_t>(std::popcount(S0(ev))) + S1(ev));
     }, I, Own},
    {O::v_ffbh_u32, [](SCAluEvaluator& ev) {
       // countl_zero would give 32 for zero, while this operation answers -1.
       return Set32(ev, S0(ev) ? static_cast<uint32_t>(std::countl_zero(S0(ev))) : 0xFFFFFFFFu);
     }, I, Own},
    {O::v_ffbh_i32, [](SCAluEvaluator& ev) { return Set32(ev, FirstDiffFromTop(S0(ev))); }, I, Own},
    {O::v_ffbl_b32, [](SCAluEvaluator& ev) {
       return Set32(ev, S0(ev) ? static_cast<uint32_t>(std::countr_zero(S0(ev))) : 0xFFFFFFFFu);
     }, I, Own},
    {O::v_cndmask_b32, [](SCAluEvaluator& ev) {
       // The first source is a mask with one bit per lane, read as 64 bits. A single constant can
       // stand for the result only if all the lanes choose the same source, so a mixed mask
       // returns false even when both values are known.
       const uint64_t mask = ev.input.Src64(0);
       if (mask == ~0ull) return Set32(ev, S2(ev));
       if (mask == 0) return Set32(ev, S1(ev));
       return false;
     }, I, Own},
    {O::v_max_i32, [](SCAluEvaluator& ev) {
       // Only the comparison is signed; the chosen source's bits are stored as they are. On
       // equality both sides hold the same bits, so the choice has no effect.
       return Set32(ev, AsSigned(S0(ev)) > AsSigned(S1(ev)) ? S0(ev) : S1(ev));
     }, I, Own},
    {O::v_min_i32, [](SCAluEvaluator& ev) {
       return Set32(ev, AsSigned(S0(ev)) < AsSigned(S1(ev)) ? S0(ev) : S1(ev));
     }, I, Own},
    {O::v_max_u32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) > S1(ev) ? S0(ev) : S1(ev)); }, I, Own},
    {O::v_min_u32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) < S1(ev) ? S0(ev) : S1(ev)); }, I, Own},
    {O::v_max3_i32, [](SCAluEvaluator& ev) {
       // The running maximum is kept as int32_t so that each comparison is signed, and 0xFFFFFFFF
       // loses to 0.
       int32_t m = AsSigned(S0(ev));
       if (AsSigned(S1(ev)) > m) m = AsSigned(S1(ev));
       if (AsSigned(S2(ev)) > m) m = AsSigned(S2(ev));
       return Set32(ev, static_cast<uint32_t>(m));
     }, I, Own},
    {O::v_min3_i32, [](SCAluEvaluator& ev) {
       int32_t m = AsSigned(S0(ev));
       if (AsSigned(S1(ev)) < m) m = AsSigned(S1(ev));
       if (AsSigned(S2(ev)) < m) m = AsSigned(S2(ev));
       return Set32(ev, static_cast<uint32_t>(m));
     }, I, Own},
    {O::v_max3_u32, [](SCAluEvaluator& ev) {
       uint32_t m = S0(ev) > S1(ev) ? S0(ev) : S1(ev);
       return Set32(ev, S2(ev) > m ? S2(ev) : m);
     }, I, Own},
    {O::v_min3_u32, [](SCAluEvaluator& ev) {
       uint32_t m = S0(ev) < S1(ev) ? S0(ev) : S1(ev);
       return Set32(ev, S2(ev) < m ? S2(ev) : m);
     }, I, Own},
    {O::v_med3_i32, [](SCAluEvaluator& ev) { return Set32(ev, Med3(S0(ev), S1(ev), S2(ev), true)); }, I, Own},
    {O::v_med3_u32, [](SCAluEvaluator& ev) { return Set32(ev, Med3(S0(ev), S1(ev), S2(ev), false)); }, I, Own},
    {O::v_mul_lo_i32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) * S1(ev)); }, I, Own},
    {O::v_mul_lo_u32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) * S1(ev)); }, I, Own},
    {O::v_mul_hi_i32, [](SCAluEvaluator& ev) {
       // The product of two 32-bit signed values fits in 64 bits. The cast to unsigned before the
       // shift simply takes the upper word: -1 * 2 is -2, whose high word is 0xFFFFFFFF.
       const int64_t p = static_cast<int64_t>(AsSigned(S0(ev))) * AsSigned(S1(ev));
       return Set32(ev, static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32));
     }, I, Own},
    {O::v_mul_hi_u32, [](SCAluEvaluator& ev) {
       // One factor is widened before multiplying; a 32-bit product would already have lost the
       // high half.
       return Set32(ev, static_cast<uint32_t>((static_cast<uint64_t>(S0(ev)) * S1(ev)) >> 32));
     }, I, Own},
    {O::v_mul_i32_i24, [](SCAluEvaluator& ev) {
       // The sign-extended factors are multiplied modulo 2^64. The signed 24-bit product needs at
       // most 48 bits, so its two's complement bits come out exact and the low word can be cut
       // off.
       return Set32(ev, static_cast<uint32_t>(Sext24(S0(ev)) * Sext24(S1(ev))));
     }, I, Own},
    {O::v_mul_hi_i32_i24, [](SCAluEvaluator& ev) {
       // Bits 32 to 63 hold the upper part of the signed product together with its sign extension,
       // so a small negative product gives 0xFFFFFFFF.
       return Set32(ev, static_cast<uint32_t>((Sext24(S0(ev)) * Sext24(S1(ev))) >> 32));
     }, I, Own},
    {O::v_mul_u32_u24, [](SCAluEvaluator& ev) { return Set32(ev, (S0(ev) & 0xFFFFFF) * (S1(ev) & 0xFFFFFF)); }, I, Own},
    {O::v_mul_hi_u32_u24, [](SCAluEvaluator& ev) {
       // Two 24-bit factors give at most 48 bits, so the high word never uses more than its lower
       // 16.
       const uint64_t p = static_cast<uint64_t>(S0(ev) & 0xFFFFFF) * (S1(ev) & 0xFFFFFF);
       return Set32(ev, static_cast<uint32_t>(p >> 32) & 0xFFFF);
     }, I, Own},
    {O::v_mad_i32_i24, [](SCAluEvaluator& ev) {
       // Only the factors are cut to 24 bits; source 2 is added in full and the sum wraps modulo
       // 2^32.
       return Set32(ev, static_cast<uint32_t>(Sext24(S0(ev)) * Sext24(S1(ev))) + S2(ev));
     }, I, Own},
    {O::v_mad_u32_u24, [](SCAluEvaluator& ev) {
       return Set32(ev, (S0(ev) & 0xFFFFFF) * (S1(ev) & 0xFFFFFF) + S2(ev));
     }, I, Own},
    {O::v_lerp_u8, [](SCAluEvaluator& ev) {
       uint32_t r = 0;
       // Each byte pair is averaged separately, with bit 0 of the matching byte of source 2 as the
       // rounding bit: 3 and 4 give 3 when it is 0 and 4 when it is 1. The largest sum, 255 + 255
       // + 1 = 511, halves to 255, so no byte overflows into its neighbour.
       for (uint32_t k = 0; k < 4; ++k)
         r |= ((Byte(S0(ev), k) + Byte(S1(ev), k) + ((S2(ev) >> (8 * k)) & 1)) >> 1) << (8 * k);
       return Set32(ev, r);
     }, I, Own},
    {O::v_sad_u8, [](SCAluEvaluator& ev) { return Sad8(ev, false, 0); }, I, Own},
    {O::v_sad_hi_u8, [](SCAluEvaluator& ev) { return Sad8(ev, false, 16); }, I, Own},
    {O::v_msad_u8, [](SCAluEvaluator& ev) { return Sad8(ev, true, 0); }, I, Own},
    {O::v_sad_u16, [](SCAluEvaluator& ev) {
       // The two 16-bit halves are compared separately and both differences are added to the full
       // 32-bit source 2.
       return Set32(ev, S2(ev) + AbsDiff(S0(ev) & 0xFFFF, S1(ev) & 0xFFFF) + AbsDiff(S0(ev) >> 16, S1(ev) >> 16));
     }, I, Own},
    {O::v_sad_u32, [](SCAluEvaluator& ev) { return Set32(ev, AbsDiff(S0(ev), S1(ev)) + S2(ev)); }, I, Own},
    {O::v_qsad_u8, [](SCAluEvaluator& ev) { return QSad(ev, false); }, F64, Own},
    {O::v_mqsad_u8, [](SCAluEvaluator& ev) { return QSad(ev, true); }, F64, Own},
    // Carry and borrow inputs and the lane number never reach the evaluator.
    {O::v_addc_u32, Decline, I, Own},
    {O::v_subb_u32, Decline, I, Own},
    {O::v_mbcnt_lo_u32_b32, Decline, I, Own},
    {O::v_mbcnt_hi_u32_b32, Decline, I, Own},
};

// Built at compile time, with a null routine left in the slot of each opcode that has no row
// above.
constexpr SCVecOpTable kIntegerVecOps = MakeVecOpTable(kIntegerRows);

// ---- Scalar ----

uint64_t A64(const SCAluEvaluator& ev) { return ev.input.Src64(0); }
uint64_t B64(const SCAluEvaluator& ev) { return ev.input.Src64(1); }

// For operations whose condition output means that the result is nonzero. Rows with another rule
// for cond write it themselves.
bool Scc32(SCAluEvaluator& ev, uint32_t v) {
  ev.result.cond = v != 0;
  return Set32(ev, v);
}
bool Scc64(SCAluEvaluator& ev, uint64_t v) {
  ev.result.cond = v != 0;
  return Set64(ev, v);
}

bool SBfe32(SCAluEvaluator& ev, bool sign) {
  // One word packs both parameters: the offset in bits 0 to 4 and the width in bits 16 to 22. For
  // example 0x00080004 means eight bits starting at bit 4.
  const uint32_t o = S1(ev) & 31, w = (S1(ev) >> 16) & 0x7F;
  if (w == 0) return Scc32(ev, 0);
  // The width can be as large as 127. Taking these cases here keeps Field32 to widths below 32 and
  // lets a signed field that reaches the top take its sign from bit 31.
  if (o + w >= 32) return Scc32(ev, sign ? Sar32(S0(ev), o) : S0(ev) >> o);
  return Scc32(ev, Field32(S0(ev), o, w, sign));
}
bool SBfe64(SCAluEvaluator& ev, bool sign) {
  // The packing follows SBfe32, but the offset has six bits. Both parameters still come from the
  // low word of source 1.
  const uint32_t o = S1(ev) & 63, w = (S1(ev) >> 16) & 0x7F;
  if (w == 0) return Scc64(ev, 0);
  if (o + w > 63) return Scc64(ev, sign ? Sar64(A64(ev), o) : A64(ev) >> o);
  return Scc64(ev, Field64(A64(ev), o, w, sign));
}

// In this family cond is part of the answer. The bitwise, shift and field-extract rows set it
// through Scc32 and Scc64, the add, minimum and maximum rows compute it themselves, and the mask
// and multiply rows leave it unwritten.
constexpr SCScalarOpRow kScalarBinaryRows[] = {
    {O::s_add_i32, [](SCAluEvaluator& ev) {
       const uint32_t s = S0(ev) + S1(ev);
       // Here cond is signed overflow, not the carry that v_add_i32 reports. It is 1 when both
       // operands have the same sign and the sum has the other: 0x7FFFFFFF + 1 sets it, while
       // 0xFFFFFFFF + 1 does not.
       ev.result.cond = ((~(S0(ev) ^ S1(ev)) & (S0(ev) ^ s)) >> 31) & 1;
       return Set32(ev, s);
     }},
    {O::s_and_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) & S1(ev)); }},
    {O::s_and_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) & B64(ev)); }},
    {O::s_or_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) | S1(ev)); }},
    {O::s_or_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) | B64(ev)); }},
    {O::s_xor_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) ^ S1(ev)); }},
    {O::s_xor_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) ^ B64(ev)); }},
    {O::s_andn2_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) & ~S1(ev)); }},
    {O::s_andn2_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) & ~B64(ev)); }},
    {O::s_orn2_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) | ~S1(ev)); }},
    {O::s_orn2_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) | ~B64(ev)); }},
    {O::s_nand_b32, [](SCAluEvaluator& ev) { return Scc32(ev, ~(S0(ev) & S1(ev))); }},
    {O::s_nand_b64, [](SCAluEvaluator& ev) { return Scc64(ev, ~(A64(ev) & B64(ev))); }},
    {O::s_nor_b32, [](SCAluEvaluator& ev) { return Scc32(ev, ~(S0(ev) | S1(ev))); }},
    {O::s_nor_b64, [](SCAluEvaluator& ev) { return Scc64(ev, ~(A64(ev) | B64(ev))); }},
    {O::s_xnor_b32, [](SCAluEvaluator& ev) { return Scc32(ev, ~(S0(ev) ^ S1(ev))); }},
    {O::s_xnor_b64, [](SCAluEvaluator& ev) { return Scc64(ev, ~(A64(ev) ^ B64(ev))); }},
    {O::s_lshl_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) << (S1(ev) & 31)); }},
    {O::s_lshl_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) << (S1(ev) & 63)); }},
    {O::s_lshr_b32, [](SCAluEvaluator& ev) { return Scc32(ev, S0(ev) >> (S1(ev) & 31)); }},
    {O::s_lshr_b64, [](SCAluEvaluator& ev) { return Scc64(ev, A64(ev) >> (S1(ev) & 63)); }},
    {O::s_ashr_i32, [](SCAluEvaluator& ev) { return Scc32(ev, Sar32(S0(ev), S1(ev) & 31)); }},
    {O::s_ashr_i64, [](SCAluEvaluator& ev) { return Scc64(ev, Sar64(A64(ev), S1(ev) & 63)); }},
    {O::s_bfe_u32, [](SCAluEvaluator& ev) { return SBfe32(ev, false); }},
    {O::s_bfe_i32, [](SCAluEvaluator& ev) { return SBfe32(ev, true); }},
    {O::s_bfe_u64, [](SCAluEvaluator& ev) { return SBfe64(ev, false); }},
    {O::s_bfe_i64, [](SCAluEvaluator& ev) { return SBfe64(ev, true); }},
    {O::s_bfm_b32, [](SCAluEvaluator& ev) {
       // A width of 0 needs no special case, since (1 << 0) - 1 is already 0.
       const uint32_t w = S0(ev) & 31;
       return Set32(ev, ((1u << w) - 1) << (S1(ev) & 31));
     }},
    {O::s_bfm_b64, [](SCAluEvaluator& ev) {
       const uint32_t w = S0(ev) & 63;
       return Set64(ev, ((1ull << w) - 1) << (S1(ev) & 63));
     }},
    {O::s_max_i32, [](SCAluEvaluator& ev) {
       // cond records whether the first source won and then drives the selection, so it must be
       // written first. Equal sources leave it 0.
       ev.result.cond = AsSigned(S0(ev)) > AsSigned(S1(ev));
       return Set32(ev, ev.result.cond ? S0(ev) : S1(ev));
     }},
    {O::s_max_u32, [](SCAluEvaluator& ev) {
       ev.result.cond = S0(ev) > S1(ev);
       return Set32(ev, ev.result.cond ? S0(ev) : S1(ev));
     }},
    {O::s_min_i32, [](SCAluEvaluator& ev) {
       ev.result.cond = AsSigned(S0(ev)) < AsSigned(S1(ev));
       return Set32(ev, ev.result.cond ? S0(ev) : S1(ev));
     }},
    {O::s_min_u32, [](SCAluEvaluator& ev) {
       ev.result.cond = S0(ev) < S1(ev);
       return Set32(ev, ev.result.cond ? S0(ev) : S1(ev));
     }},
    {O::s_mul_i32, [](SCAluEvaluator& ev) { return Set32(ev, S0(ev) * S1(ev)); }},
    // The incoming SCC never reaches the evaluator.
    {O::s_addc_u32, Decline},
    {O::s_subb_u32, Decline},
};

constexpr SCScalarOpTable kScalarBinaryOps = MakeScalarOpTable(kScalarBinaryRows);

// The unary source is 64-bit when its size is 8: the slot's high word is 0
// otherwise, and the 32-bit forms read the low word.
constexpr SCScalarOpRow kScalarUnaryRows[] = {
    {O::s_bcnt0_i32_b32, [](SCAluEvaluator& ev) { return Scc32(ev, 32 - std::popcount(S0(ev))); }},
    {O::s_bcnt0_i32_b64, [](SCAluEvaluator& ev) { return Scc32(ev, 64 - std::popcount(A64(ev))); }},
    {O::s_bcnt1_i32_b32, [](SCAluEvaluator& ev) { return Scc32(ev, std::popcount(S0(ev))); }},
    {O::s_bcnt1_i32_b64, [](SCAluEvaluator& ev) { return Scc32(ev, std::popcount(A64(ev))); }},
    {O::s_brev_b32, [](SCAluEvaluator& ev) { return Set32(ev, Reverse32(S0(ev))); }},
    {O::s_brev_b64, [](SCAluEvaluator& ev) { return Set64(ev, Reverse64(A64(ev))); }},
    {O::s_ff0_i32_b32, [](SCAluEvaluator& ev) {
       // Looks for the lowest zero bit by finding the lowest one bit of the inverse: 0x7 gives 3.
       // All ones inverts to 0, which has no such bit and answers -1.
       return Set32(ev, ~S0(ev) ? static_cast<uint32_t>(std::countr_zero(~S0(ev))) : 0xFFFFFFFFu);
     }},
    {O::s_ff0_i32_b64, [](SCAluEvaluator& ev) {
       return Set32(ev, ~A64(ev) ? static_cast<uint32_t>(std::countr_zero(~A64(ev))) : 0xFFFFFFFFu);
     }},
    {O::s_ff1_i32_b32, [](SCAluEvaluator& ev) {
       return Set32(ev, S0(ev) ? static_cast<uint32_t>(std::countr_zero(S0(ev))) : 0xFFFFFFFFu);
     }},
    {O::s_ff1_i32_b64, [](SCAluEvaluator& ev) {
       // The search covers both words, so a bit in the high word gives 32 or more, yet the answer
       // is a 32-bit value.
       return Set32(ev, A64(ev) ? static_cast<uint32_t>(std::countr_zero(A64(ev))) : 0xFFFFFFFFu);
     }},
    {O::s_flbit_i32_b32, [](SCAluEvaluator& ev) {
       // The position is counted from the top bit, so 0x80000000 gives 0 and 1 gives 31.
       return Set32(ev, S0(ev) ? static_cast<uint32_t>(std::countl_zero(S0(ev))) : 0xFFFFFFFFu);
     }},
    {O::s_flbit_i32_b64, [](SCAluEvaluator& ev) {
       return Set32(ev, A64(ev) ? static_cast<uint32_t>(std::countl_zero(A64(ev))) : 0xFFFFFFFFu);
     }},
    {O::s_flbit_i32, [](SCAluEvaluator& ev) { return Set32(ev, FirstDiffFromTop(S0(ev))); }},
    {O::s_flbit_i32_i64, [](SCAluEvaluator& ev) { return Set32(ev, FirstDiffFromTop(A64(ev))); }},
    {O::s_not_b32, [](SCAluEvaluator& ev) { return Scc32(ev, ~S0(ev)); }},
    {O::s_not_b64, [](SCAluEvaluator& ev) { return Scc64(ev, ~A64(ev)); }},
    {O::s_sext_i32_i16, [](SCAluEvaluator& ev) { return Set32(ev, Field32(S0(ev), 0, 16, true)); }},
    {O::s_sext_i32_i8, [](SCAluEvaluator& ev) { return Set32(ev, Field32(S0(ev), 0, 8, true)); }},
    {O::s_wqm_b32, [](SCAluEvaluator& ev) {
       uint32_t r = 0;
       // Any set bit in a group of four fills the whole group: 0x120 has bits in the second and
       // third groups and becomes 0xFF0.
       for (uint32_t g = 0; g < 32; g += 4) r |= ((S0(ev) >> g) & 0xF) ? 0xFu << g : 0;
       return Scc32(ev, r);
     }},
    {O::s_wqm_b64, [](SCAluEvaluator& ev) {
       uint64_t r = 0;
       // The 64-bit literal is needed because g reaches 60, beyond the width of an int.
       for (uint32_t g = 0; g < 64; g += 4) r |= ((A64(ev) >> g) & 0xF) ? 0xFull << g : 0;
       return Scc64(ev, r);
     }},
    // They modify the destination's old value, which the evaluator is not given.
    {O::s_bitset0_b32, Decline},
    {O::s_bitset0_b64, Decline},
    {O::s_bitset1_b32, Decline},
    {O::s_bitset1_b64, Decline},
};

constexpr SCScalarOpTable kScalarUnaryOps = MakeScalarOpTable(kScalarUnaryRows);

// Compare answers by condition code: ordered relations of a NaN are false,
// the N-forms and NEQ negate GT, GE, LT, LE, LG and EQ.
enum class Rel : uint8_t { Lt, Eq, Gt, Unordered };

// Only the row for condition 0 holds this value; that row lets condition codes from 1 upward index
// the table directly.
constexpr uint8_t kNoCompare = 2;
// [condition][relation]: 0 false, 1 true, 2 declined.
constexpr uint8_t kFloatCompare[13][4] = {
    {2, 2, 2, 2}, {0, 1, 0, 0}, {1, 0, 1, 1}, {0, 0, 1, 0}, {0, 1, 1, 0}, {1, 0, 0, 0}, {1, 1, 0, 0},
    {1, 0, 1, 0}, {1, 1, 0, 1}, {1, 0, 0, 1}, {0, 1, 1, 1}, {0, 0, 1, 1}, {0, 1, 0, 1},
};

// Never returns Unordered, so floating-point callers must sort out NaN operands before using it.
template <class T>
Rel IntRel(T a, T b) {
  return a < b ? Rel::Lt : (a == b ? Rel::Eq : Rel::Gt);
}

}  // namespace

// The tables are local to this file, and these accessors are how FindVecOp and other code reach
// them.
const SCVecOpTable& IntegerVecOps() { return kIntegerVecOps; }
const SCScalarOpTable& ScalarBinaryOps() { return kScalarBinaryOps; }
const SCScalarOpTable& ScalarUnaryOps() { return kScalarUnaryOps; }

// Reached from EvaluateVector once the sources are loaded, their sign modifiers applied and the
// modes set. It reduces both operands to a Rel and then looks up the answer by condition, so each
// operand type only has to supply an ordering.
bool SCAluEvaluator::EvaluateVectorCompare(const SCInst* inst) {
  exceptions = 0;
  const int32_t cond = inst->GetCondition();
  // This check also keeps the table index in range; it has to come before the lookup below.
  if (cond < 1 || cond > 12) return false;
  Rel rel;
  bool isFloat = false;
  switch (input.opcode) {
    case O::v_cmp_f32: {
      isFloat = true;
      const uint32_t a = PrepareF32(S0(*this)), b = PrepareF32(S1(*this));
      if (IsNanF32(a) || IsNanF32(b)) {
        rel = Rel::Unordered;
      } else {
        // Sign-magnitude order with both zeros equal.
        auto key = [](uint32_t x) -> int64_t {
          // Maps the float's bits to a signed integer that sorts in the same order. -1.0,
          // 0xBF800000, becomes -0x3F800000 and sorts below 0, while 0x80000000 becomes 0 and
          // equals +0.
          const int64_t m = x & 0x7FFFFFFF;
          return (x & kF32SignBit) ? -m : m;
        };
        rel = IntRel(key(a), key(b));
      }
      break;
    }
    case O::v_cmp_f64: {
      isFloat = true;
      const uint64_t a = PrepareF64(input.Src64(0)), b = PrepareF64(input.Src64(1));
      if (IsNanF64(a) || IsNanF64(b)) {
        rel = Rel::Unordered;
      } else {
        auto key = [](uint64_t x) -> __int128 {
          // The same mapping as for f32, with the sign bit removed from a 64-bit pattern.
          const __int128 m = x & ~kF64SignBit;
          return (x & kF64SignBit) ? -m : m;
        };
        rel = IntRel(key(a), key(b));
      }
      break;
    }
    case O::v_cmp_i32: rel = IntRel(AsSigned(S0(*this)), AsSigned(S1(*this))); break;
    case O::v_cmp_u32: rel = IntRel(S0(*this), S1(*this)); break;
    case O::v_cmp_i64: rel = IntRel(AsSigned64(input.Src64(0)), AsSigned64(input.Src64(1))); break;
    case O::v_cmp_u64: rel = IntRel(input.Src64(0), input.Src64(1)); break;
    default: return false;
  }
  // The integer compares accept only the first six conditions; the later rows are for floats.
  // EvaluateScalarCompare also accepts condition 7.
  if (!isFloat && cond > 6) return false;
  const uint8_t answer = kFloatCompare[cond][static_cast<int>(rel)];
  if (answer == kNoCompare) return false;
  // A compare delivers only cond, so both value words are cleared.
  result.low = result.high = 0;
  result.cond = answer;
  return true;
}

bool SCAluEvaluator::EvaluateScalarBinary(const SCInst* inst) {
  if (!FetchSources(inst)) return false;
  // The slot is null for an opcode outside this table, which then counts as not evaluated.
  const SCEvalFn fn = kScalarBinaryOps[OpNum(inst->opcode)];
  return fn && fn(*this);
}

bool SCAluEvaluator::EvaluateScalarUnary(const SCInst* inst) {
  if (!FetchSources(inst)) return false;
  const SCEvalFn fn = kScalarUnaryOps[OpNum(inst->opcode)];
  return fn && fn(*this);
}

bool SCAluEvaluator::EvaluateScalarCompare(const SCInst* inst) {
  if (!FetchSources(inst)) return false;
  const int32_t cond = inst->GetCondition();
  // Stops at 7 because the later rows differ from the first ones only in how they treat unordered
  // operands.
  if (cond < 1 || cond > 7) return false;
  Rel rel;
  if (inst->opcode == O::s_cmp_i32) rel = IntRel(AsSigned(S0(*this)), AsSigned(S1(*this)));
  else if (inst->opcode == O::s_cmp_u32) rel = IntRel(S0(*this), S1(*this));
  else return false;
  // Integers are never unordered, so LG reads as not-equal.
  result.cond = kFloatCompare[cond][static_cast<int>(rel)];
  return true;
}

}  // namespace orv::sc
