// Runs of script words that more than one division expansion is joined
// from: the Kivo-family unsigned division and remainder (the catalogue's and
// the later generations' own) and the double division's normalising,
// reciprocal refinement and quotient steps.
#pragma once

#include <cstdint>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_script_words.h"

namespace orv::sc::script_parts {

using namespace script_words;
using enum IrOp;

// The unsigned division of the Kivo family: the expansion of il_expansion_divide
// with the hardware reciprocal (r T0, p T1, h T2, m T3, t T4, v T5); the zero-divisor
// select tests the divisor itself. What the division and remainder share:
// the reciprocal estimate in T0 and its products with s1, the corrected
// estimate, the quotient estimate in T0, s0 minus its product with s1 in T4
// and the test that the product did not pass s0 in T5.
inline constexpr int32_t kUnsignedReciprocalKivo[] = {
    N, IrRecipUInt, MASK, kX, T0, SWZ, kRepX, S1,
    N, IrRecipUInt, MASK, kY, T0, SWZ, kRepY, S1,
    N, IrRecipUInt, MASK, kZ, T0, SWZ, kRepZ, S1,
    N, IrRecipUInt, MASK, kWm, T0, SWZ, kRepW, S1,
};
inline constexpr int32_t kReciprocalProducts[] = {
    N, IrMulLowUInt, MASK, kX, T1, SWZ, kRepX, S1, SWZ, kRepX, T0,
    N, IrMulLowUInt, MASK, kY, T1, SWZ, kRepY, S1, SWZ, kRepY, T0,
    N, IrMulLowUInt, MASK, kZ, T1, SWZ, kRepZ, S1, SWZ, kRepZ, T0,
    N, IrMulLowUInt, MASK, kWm, T1, SWZ, kRepW, S1, SWZ, kRepW, T0,
    N, IrMulHiUInt, MASK, kX, T2, SWZ, kRepX, S1, SWZ, kRepX, T0,
    N, IrMulHiUInt, MASK, kY, T2, SWZ, kRepY, S1, SWZ, kRepY, T0,
    N, IrMulHiUInt, MASK, kZ, T2, SWZ, kRepZ, S1, SWZ, kRepZ, T0,
    N, IrMulHiUInt, MASK, kWm, T2, SWZ, kRepW, S1, SWZ, kRepW, T0,
    N, IrSubInt, T3, LITI, 0, T1,
};
inline constexpr auto kUnsignedQuotientKivo = JoinScripts(kUnsignedReciprocalKivo, kReciprocalProducts);
inline constexpr int32_t kFirstSelect[] = {N, IrCndEInt, T1, T2, T3, T1};
inline constexpr int32_t kQuotientRefine[] = {
    N, IrMulHiUInt, MASK, kX, T1, SWZ, kRepX, T1, SWZ, kRepX, T0,
    N, IrMulHiUInt, MASK, kY, T1, SWZ, kRepY, T1, SWZ, kRepY, T0,
    N, IrMulHiUInt, MASK, kZ, T1, SWZ, kRepZ, T1, SWZ, kRepZ, T0,
    N, IrMulHiUInt, MASK, kWm, T1, SWZ, kRepW, T1, SWZ, kRepW, T0,
    N, IrSubInt, T3, T0, T1,
    N, IrAddInt, T1, T1, T0,
};
inline constexpr int32_t kSecondSelect[] = {N, IrCndEInt, T1, T2, T1, T3};
inline constexpr int32_t kQuotientFinish[] = {
    N, IrMulHiUInt, MASK, kX, T0, SWZ, kRepX, T1, SWZ, kRepX, S0,
    N, IrMulHiUInt, MASK, kY, T0, SWZ, kRepY, T1, SWZ, kRepY, S0,
    N, IrMulHiUInt, MASK, kZ, T0, SWZ, kRepZ, T1, SWZ, kRepZ, S0,
    N, IrMulHiUInt, MASK, kWm, T0, SWZ, kRepW, T1, SWZ, kRepW, S0,
    N, IrMulLowUInt, MASK, kX, T1, SWZ, kRepX, T0, SWZ, kRepX, S1,
    N, IrMulLowUInt, MASK, kY, T1, SWZ, kRepY, T0, SWZ, kRepY, S1,
    N, IrMulLowUInt, MASK, kZ, T1, SWZ, kRepZ, T0, SWZ, kRepZ, S1,
    N, IrMulLowUInt, MASK, kWm, T1, SWZ, kRepW, T0, SWZ, kRepW, S1,
    N, IrSubInt, T4, S0, T1,
    N, IrSetGEUint, T5, S0, T1,
};
inline constexpr int32_t kUdivTailKivo[] = {
    N, IrAddInt, T2, T0, LITI, 1,
    N, IrSetGEUint, T3, T4, S1,
    N, IrAndInt, T3, T5, T3,
    N, IrCndEInt, T3, T3, T0, T2,
    N, IrSubInt, T2, T0, LITI, 1,
    N, IrCndEInt, T3, T5, T2, T3,
    N, IrCndEInt, T3, S1, LITI, -1, T3,
    N, IrMovFloat, T4, S0,
    N, IrMovFloat, T5, S1,
    N, IrUDivPreVn, D0, T4, T5, T3,
    R};
inline constexpr int32_t kUmodTailKivo[] = {
    N, IrSubInt, T2, T4, S1,
    N, IrSetGEUint, T1, T4, S1,
    N, IrAndInt, T1, T1, T5,
    N, IrCndEInt, T0, T1, T4, T2,
    N, IrAddInt, T2, T0, S1,
    N, IrCndEInt, T0, T5, T2, T0,
    N, IrCndEInt, T0, S1, LITI, -1, T0,
    N, IrMovFloat, T4, S0,
    N, IrMovFloat, T5, S1,
    N, IrUModPreVn, D0, T4, T5, T0,
    R};

inline constexpr int32_t kSwapPair = W(0x03020302);  // x, y read z, w
inline constexpr int32_t kToHigh = W(0x01000100);    // z, w read x, y
inline constexpr int32_t kDoubleOne[] = {LIT4, 0, W(0x3FF00000), 0, W(0x3FF00000)};
// Reg.zw := Src, Reg.y its exponent, Reg.zw its mantissa unless it is infinite or NaN (Reg.x).
template <int32_t Reg, int32_t Src, int32_t Split>
inline constexpr int32_t kNormalisedDouble[] = {
    N, IrMov64, MASK, kZW, Reg, SWZ, kToHigh, Src, N, IrMovFloat, MASK, kY, Reg, LITF, 0,
    N, IrAndInt, MASK, kX, Reg, SWZ, kRepW, Reg, LITI, 0x7FFFFFFF,
    N, IrSetGEUint, MASK, kX, Reg, SWZ, kRepX, Reg, LITI, 0x7FF00000,
    N, IrFREXP64, Split, SWZ, kSwapPair, Reg, N, IrCndEInt, MASK, W(0x00000001), Reg, SWZ, kRepX, Reg, Split, Reg};
inline constexpr int32_t kReciprocalSeed[] = {N, IrFlt64To32, MASK, kX, T1, SWZ, kSwapPair, T0,
                                       N, IrRecipIEEE, MASK, kX, T1, SWZ, kRepX, T1,
                                       N, IrFlt32To64, MASK, kXY, T1, SWZ, kRepX, T1, N, IrMov64, MASK, kZW, T1};
inline constexpr int32_t kNegatedMantissa[] = {N, IrMov64, MASK, kZW, T4, NEG, T0};
// e := -d r + 1, r' := e r + r; r' replaces r unless it is infinite or NaN.
inline constexpr int32_t kRefineReciprocal[] = {
    N, IrMuladd64, MASK, kZW, T3, T4, SWZ, kToHigh, T1, T1,
    N, IrMuladd64, MASK, kXY, T3, SWZ, kSwapPair, T3, T1, T1,
    N, IrAndInt, MASK, kZ, T3, SWZ, kRepY, T3, LITI, 0x7FFFFFFF,
    N, IrSetGEUint, MASK, kZ, T3, SWZ, kRepZ, T3, LITI, 0x7FF00000,
    N, IrCndEInt, MASK, kXY, T1, SWZ, kRepZ, T3, T3, T1};
// q := n r; q' := (n - d q) r + q unless infinite or NaN; D0 := q 2^(en - ed).
inline constexpr int32_t kQuotientKivo[] = {
    N, IrMulFlt64, MASK, kXY, T3, SWZ, kSwapPair, T2, T1,
    N, IrMuladd64, MASK, kZW, T3, T4, SWZ, kToHigh, T3, T2,
    N, IrMuladd64, MASK, kZW, T3, T3, SWZ, kToHigh, T1, SWZ, kToHigh, T3,
    N, IrAndInt, MASK, kX, T5, SWZ, kRepW, T3, LITI, 0x7FFFFFFF,
    N, IrSetGEUint, MASK, kX, T5, SWZ, kRepX, T5, LITI, 0x7FF00000,
    N, IrCndEInt, MASK, kXY, T3, SWZ, kRepX, T5, SWZ, kSwapPair, T3, T3,
    N, IrSubInt, MASK, kY, T1, SWZ, kRepY, T2, SWZ, kRepY, T0,
    N, IrLDEXP64, D0, SWZ, kToHigh, T3, SWZ, kRepY, T1, R};

}  // namespace orv::sc::script_parts
