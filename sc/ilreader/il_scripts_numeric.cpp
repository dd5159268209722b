// The long numeric expansions of the catalogue: angle reduction and the
// trigonometric forms built on it, the floating remainder, the logarithm
// groups, the inverse trigonometric approximations, kills, derivative width,
// double helpers and division, precise float division, the determinant, bit
// insertion, the Kivo-family 64-bit integer operations and the machine-id
// reads.
#include <array>
#include <cfloat>
#include <climits>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_script_parts.h"
#include "sc/ilreader/il_script_words.h"

namespace orv::sc {
namespace {

using namespace script_words;
using namespace script_parts;
using enum IrOp;

// ---- angle reduction: x / 2pi + 0.5, its fraction, times 2pi - pi ----
constexpr int32_t kPiConsts[] = {LIT4, F(kPi), F(kTwoPi), F(kInvTwoPi), F(0.5f)};
constexpr int32_t kTurns[] = {N, IrMulAddFloat, T0, S0, SWZ, kRepZ};
constexpr int32_t kSwzW[] = {SWZ, kRepW};
constexpr int32_t kFractT0[] = {N, IrFractFloat, T0, T0};
template <int32_t Dst>
constexpr int32_t kAngle[] = {N, IrMulAddFloat, Dst, T0, SWZ, kRepY};
constexpr int32_t kMinusPi[] = {NEG, SWZ, kRepX};
constexpr auto kTurnsOfS0 = JoinScripts(kTurns, kPiConsts, kSwzW, kPiConsts);
template <int32_t Dst>
constexpr auto kBackToAngle = JoinScripts(kAngle<Dst>, kPiConsts, kMinusPi, kPiConsts);
constexpr auto kPireduce = JoinScripts(kScriptBegin, kTurnsOfS0, kFractT0, kBackToAngle<D0>, kScriptEnd);
// SoftIL sin and cos reduce the angle into T0 first.
constexpr int32_t kSinOfT0[] = {N, IrSin, D0, T0, R};
constexpr int32_t kCosOfT0[] = {N, IrCos, D0, T0, R};
constexpr auto kSinSoftIl = JoinScripts(kScriptBegin, kTurnsOfS0, kFractT0, kBackToAngle<T0>, kSinOfT0);
constexpr auto kCosSoftIl = JoinScripts(kScriptBegin, kTurnsOfS0, kFractT0, kBackToAngle<T0>, kCosOfT0);
// Kivo vector forms: the fraction per channel; sine keeps a zero input 0.
constexpr int32_t kZeroStays[] = {N, IrCndEFloat, T0, S0, S0, T0};
constexpr auto kSinVecKivo = JoinScripts(kScriptBegin, kTurnsOfS0, kEachChannel<IrFractFloat, T0, T0>,
                                         kBackToAngle<T0>, kZeroStays, kEachChannel<IrSin, D0, T0>, kScriptEnd);
constexpr auto kCosVecKivo = JoinScripts(kScriptBegin, kTurnsOfS0, kEachChannel<IrFractFloat, T0, T0>,
                                         kBackToAngle<T0>, kEachChannel<IrCos, D0, T0>, kScriptEnd);
// Ondrel vector forms: the fraction of |x| / 2pi with the input's sign.
constexpr int32_t kScaledTurns[] = {N, IrMulFloat, T0, S0, SWZ, kRepZ};
constexpr int32_t kSignedFract[] = {N, IrAndInt, T1, S0, LITI, INT32_MIN, N, IrFractFloat, T0, ABS, T0,
                                    N, IrOrInt, T0, T0, T1};
constexpr auto kSignedTurnsOfS0 = JoinScripts(kScriptBegin, kScaledTurns, kPiConsts, kSignedFract);
constexpr auto kSinVecOndrel = JoinScripts(kSignedTurnsOfS0, kEachChannel<IrSin, D0, T0>, kScriptEnd);
constexpr auto kCosVecOndrel = JoinScripts(kSignedTurnsOfS0, kEachChannel<IrCos, D0, T0>, kScriptEnd);

// tan: sine over cosine of channel w; the Ondrel family scales the angle to turns first.
template <int32_t Src>
constexpr int32_t kSinCosOfW[] = {N, IrSin, MASK, kX, T0, SWZ, kRepW, Src, N, IrCos, MASK, kY, T0, SWZ, kRepW, Src};
constexpr int32_t kTanQuotient[] = {N, IrRecipIEEE, MASK, kY, T0, SWZ, kRepY, T0,
                                    N, IrMulFloat, D0, SWZ, kRepX, T0, SWZ, kRepY, T0, R};
constexpr int32_t kTurnsOndrel[] = {N, IrMulFloat, T1, S0, LITF, F(kInvTwoPi)};
constexpr auto kTan = JoinScripts(kScriptBegin, kSinCosOfW<S0>, kTanQuotient);
constexpr auto kTanOndrel = JoinScripts(kScriptBegin, kTurnsOndrel, kSinCosOfW<T1>, kTanQuotient);

// SoftIL dxsincos: the polynomial whose coefficients come in sources 1 and 2.
constexpr int32_t kDxSincosSoftIl[] = {
    B, N, IrMovFloat, T1, S0, N, IrMulFloat, MASK, kZ, T0, SWZ, kRepW, T1, SWZ, kRepW, T1,
    N, IrMulAddFloat, MASK, kXY, T0, SWZ, kRepZ, T0, S1, SWZ, W(0x03020203), S1,
    N, IrMulAddFloat, MASK, kXY, T0, T0, SWZ, kRepZ, T0, S2,
    N, IrMulAddFloat, MASK, kXY, T0, T0, SWZ, kRepZ, T0, SWZ, W(0x03020203), S2,
    N, IrMulFloat, MASK, kX, T0, SWZ, kRepX, T0, SWZ, kRepW, T1,
    N, IrMulFloat, MASK, kXY, T0, T0, SWZ, kRepX, T0,
    N, IrAddFloat, MASK, kXY, T0, T0, T0,
    N, IrAddFloat, MASK, kX, T0, NEG, SWZ, kRepX, T0, SWZ, kRepZ, S2,
    N, IrMovFloat, MASK, kXY, D0, T0, R};

// ---- floating remainder: the sign of x, the dividend where y is 0 ----
template <IrOp Set, IrOp Sel>
constexpr int32_t kMod[] = {
    B, N, IrMovFloat, T0, S1, N, IrMovFloat, T2, S0,
    N, IrRecipIEEE, MASK, kX, T1, ABS, SWZ, kRepX, T0, N, IrRecipIEEE, MASK, kY, T1, ABS, SWZ, kRepY, T0,
    N, IrRecipIEEE, MASK, kZ, T1, ABS, SWZ, kRepZ, T0, N, IrRecipIEEE, MASK, kWm, T1, ABS, SWZ, kRepW, T0,
    N, IrMulFloat, T1, ABS, T2, T1, N, IrTruncFloat, T1, T1,
    N, IrMulAddFloat, T1, NEG, T1, ABS, T0, ABS, T2,
    // r into [0, |y|): one step down, one step up.
    N, IrAddFloat, T3, T1, NEG, ABS, T0, N, Set, T4, T1, ABS, T0, N, Sel, T4, T4, T1, T3,
    N, IrAddFloat, T3, T4, ABS, T0, N, IrCndGTFloat, T4, NEG, T4, T3, T4,
    N, IrCndGTFloat, T4, NEG, T2, NEG, T4, T4,
    N, Sel, D0, T0, T2, T4, R};

// ---- logarithms (groups B-E, by control 0 / other) ----
// logp: exponent, mantissa, log2 and 1; the mantissa is 1 unless the input is positive.
template <IrOp Log>
constexpr int32_t kLogpParts[] = {
    B, N, Log, MASK, kZ, T1, SWZ, kRepW, S0,
    N, IrFractFloat, MASK, kX, T1, SWZ, kRepZ, T1, N, IrAddFloat, MASK, kX, T1, SWZ, kRepZ, T1, NEG, SWZ, kRepX, T1,
    N, IrExp, MASK, kY, T1, SWZ, kRepX, T1, N, IrRecipIEEE, MASK, kY, T1, SWZ, kRepY, T1,
    N, IrMulFloat, MASK, kY, T1, SWZ, kRepW, S0, SWZ, kRepY, T1, N, IrMovFloat, MASK, kWm, T1, LITF, F(1.0f)};
constexpr int32_t kLogpMantissaB[] = {N, IrCndGTFloat, MASK, kY, T1, SWZ, kRepW, S0, SWZ, kRepY, T1, LITF, F(1.0f),
                                      N, IrMovFloat, D0, T1, R};
constexpr int32_t kLogpMantissaC[] = {N, IrSetGTDx10, MASK, kY, T2, SWZ, kRepW, S0, LITF, 0,
                                      N, IrCndEInt, MASK, kY, T1, SWZ, kRepY, T2, LITF, F(1.0f), SWZ, kRepY, T1,
                                      N, IrMovFloat, D0, T1, R};
constexpr auto kLogpB0 = JoinScripts(kLogpParts<IrLogClamp>, kLogpMantissaB);
constexpr auto kLogpB1 = JoinScripts(kLogpParts<IrLogIEEE>, kLogpMantissaB);
constexpr auto kLogpC0 = JoinScripts(kLogpParts<IrLogClamp>, kLogpMantissaC);
constexpr auto kLogpC1 = JoinScripts(kLogpParts<IrLogIEEE>, kLogpMantissaC);

// ln: log2 of |x| times ln 2; -FLT_MAX where the input is 0.
constexpr int32_t kLnInput[] = {B, N, IrMovFloat, T3, S0};
constexpr int32_t kLnMagnitudeD[] = {N, IrCndGTFloat, T2, SWZ, kRepW, T3, SWZ, kRepW, T3, NEG, SWZ, kRepW, T3};
template <IrOp Sel>
constexpr int32_t kLnMagnitudeE[] = {N, IrSetGTDx10, T2, LITF, 0, SWZ, kRepW, T3,
                                     N, Sel, T2, T2, SWZ, kRepW, T3, NEG, SWZ, kRepW, T3};
template <IrOp Log>
constexpr int32_t kLnOfMagnitude[] = {N, Log, T1, SWZ, kRepW, T2, N, IrMulFloat, T1, T1, LITF, F(kLn2)};
constexpr int32_t kLnZeroFloat[] = {N, IrCndEFloat, D0, SWZ, kRepW, T3, LITF, F(-FLT_MAX), T1, R};
constexpr int32_t kLnZeroInt[] = {N, IrSetNE_Dx10, T4, SWZ, kRepW, T3, LITF, 0,
                                  N, IrCndEInt, D0, T4, LITF, F(-FLT_MAX), T1, R};
constexpr auto kLnD0 = JoinScripts(kLnInput, kLnMagnitudeD, kLnOfMagnitude<IrLogClamp>, kLnZeroFloat);
constexpr auto kLnD1 = JoinScripts(kLnInput, kLnMagnitudeD, kLnOfMagnitude<IrLogIEEE>, kLnZeroFloat);
constexpr auto kLnE0 = JoinScripts(kLnInput, kLnMagnitudeE<IrCndEFloat>, kLnOfMagnitude<IrLogClamp>, kLnZeroFloat);
constexpr auto kLnE1 = JoinScripts(kLnInput, kLnMagnitudeE<IrCndEInt>, kLnOfMagnitude<IrLogIEEE>, kLnZeroInt);
constexpr int32_t kLogp[] = {B, kOpCallA + 1, R};
constexpr int32_t kLogpOndrel[] = {B, kOpCallA + 2, R};
constexpr int32_t kLn[] = {B, kOpCallA + 3, R};
constexpr int32_t kLnOndrel[] = {B, kOpCallA + 4, R};

// ---- inverse trigonometry ----
// r := sqrt(1 - a) * p(a), a = |x| clamped to [0, 1].
constexpr int32_t kArcPolynomial[] = {
    B, N, IrMaxFloat, T0, ABS, SWZ, kRepW, S0, LITF, 0, N, IrMinFloat, T0, T0, LITF, F(1.0f),
    N, IrMulAddFloat, T1, T0, LITF, F(-0.0187293f), LITF, F(0.074261f),
    N, IrMulAddFloat, T1, T1, T0, LITF, F(-0.212114f), N, IrMulAddFloat, T1, T1, T0, LITF, F(1.57073f),
    N, IrAddFloat, T2, NEG, T0, LITF, F(1.0f), N, IrRecipSqrtFF, T2, T2, N, IrRecipFF, T2, T2,
    N, IrMulFloat, T1, T1, T2};
constexpr int32_t kAcosTail[] = {N, IrAddFloat, T2, NEG, T1, LITF, F(kPi), N, IrCndGEFloat, D0, SWZ, kRepW, S0,
                                 T1, T2, R};
constexpr int32_t kAsinTail[] = {N, IrAddFloat, T1, NEG, T1, LITF, F(kHalfPi), N, IrCndGEFloat, D0, SWZ, kRepW, S0,
                                 T1, NEG, T1, R};
constexpr auto kAcos = JoinScripts(kArcPolynomial, kAcosTail);
constexpr auto kAsin = JoinScripts(kArcPolynomial, kAsinTail);
// atan of x clamped to [-1, 1]: |t| (0.43158 u + 1) / (u (0.0583194 u + 0.764439) + 1), u = t^2.
constexpr int32_t kAtan[] = {
    B, N, IrMaxFloat, T0, SWZ, kRepW, S0, LITF, F(-1.0f), N, IrMinFloat, T0, T0, LITF, F(1.0f),
    N, IrMulFloat, T1, T0, T0, N, IrMulAddFloat, T2, T1, LITF, F(0.43158f), LITF, F(1.0f),
    N, IrMulFloat, T2, T2, ABS, T0, N, IrMulAddFloat, T3, T1, LITF, F(0.0583194f), LITF, F(0.764439f),
    N, IrMulAddFloat, T3, T3, T1, LITF, F(1.0f), N, IrRecipIEEE, T3, T3, N, IrMulFloat, T2, T2, T3,
    N, IrCndGTFloat, D0, T0, T2, NEG, T2, R};

// ---- kill: any channel below 0 ----
constexpr int32_t kMinOfChannels[] = {B, N, IrMinFloat, MASK, kWm, T1, SWZ, kRepX, S0, SWZ, kRepY, S0,
                                      N, IrMinFloat, MASK, kWm, T1, SWZ, kRepW, T1, SWZ, kRepZ, S0,
                                      N, IrMinFloat, MASK, kWm, T1, SWZ, kRepW, T1, SWZ, kRepW, S0};
constexpr int32_t kKillKivoTail[] = {N, IrKillGTFloat, kOpKn, NEG, SWZ, kRepW, T1, LITF, 0, R};
constexpr int32_t kKillOndrelTail[] = {N, IrSetGTDx10, MASK, kWm, T1, NEG, SWZ, kRepW, T1, LITF, 0,
                                       N, IrKillNEInt, kOpKn, SWZ, kRepW, T1, LITF, 0, R};
constexpr auto kKillKivo = JoinScripts(kMinOfChannels, kKillKivoTail);
constexpr auto kKillOndrel = JoinScripts(kMinOfChannels, kKillOndrelTail);

// ---- moves, derivative width, bits, machine ids ----
constexpr int32_t kMova[] = {B, kOpMovAround, N, IrMovFloat, D0, S0, R};
constexpr int32_t kFwidth[] = {B, N, IrDsx, T0, S0, N, IrDsy, T1, S0, N, IrAddFloat, D0, ABS, T0, ABS, T1, R};
constexpr int32_t kUbitInsert[] = {B, N, IrMovFloat, T1, S1, N, IrBitMaskUint, T0, S0, T1, N, IrLshlInt, T1, S2, T1,
                                   N, IrBitInsertUint, D0, T0, T1, S3, R};
constexpr int32_t kCuIdKivo[] = {B, N, IrMulAddUint24, D0, kOpSeId, kOpLitMaxLds, kOpSimdId, R};
constexpr int32_t kWaveIdKivo[] = {B, N, IrMulAddUint24, D0, kOpSeId, kOpLitDrvLimit, kOpWaveId, R};
constexpr int32_t kCuIdOndrel[] = {B, N, IrCuId, D0, R};
constexpr int32_t kWaveIdOndrel[] = {B, N, IrWaveId, D0, R};

// sad4 (Ondrel family): the byte differences of the four channels summed onto S2.x.
constexpr int32_t kSad4Ondrel[] = {B, N, IrSad, T2, SWZ, kRepX, S0, SWZ, kRepX, S1, SWZ, kRepX, S2,
                                   N, IrSad, T2, SWZ, kRepY, S0, SWZ, kRepY, S1, T2,
                                   N, IrSad, T2, SWZ, kRepZ, S0, SWZ, kRepZ, S1, T2,
                                   N, IrSad, T2, SWZ, kRepW, S0, SWZ, kRepW, S1, T2, N, IrMovFloat, D0, T2, R};

// f_2_u4 (Ondrel family): each channel converted to the byte of its index in T1.
constexpr int32_t kF2u4Ondrel[] = {B, N, IrF2uByte, T1, SWZ, kRepX, S0, LITI, 0, LITI, 0,
                                   N, IrF2uByte, T1, SWZ, kRepY, S0, LITI, 1, T1,
                                   N, IrF2uByte, T1, SWZ, kRepZ, S0, LITI, 2, T1,
                                   N, IrF2uByte, T1, SWZ, kRepW, S0, LITI, 3, T1, N, IrMovFloat, D0, T1, R};

// ---- doubles ----
constexpr int32_t kDmovc[] = {B, N, IrMov64, MASK, kXY, T0, S1, N, IrMov64, MASK, kXY, T1, S2,
                              N, IrCndEInt, MASK, kXY, T0, SWZ, W(0x01010000), S0, SWZ, W(0x01010100), T1,
                              SWZ, W(0x01010100), T0, N, IrMov64, D0, SWZ, W(0x01010100), T0, R};
template <IrOp Op>
constexpr int32_t kDoubleUnaryOndrel[] = {B, N, IrMov64, MASK, kXY, T0, S0, N, Op, MASK, kXY, T0, SWZ, kPairXY, T0,
                                          N, IrMov64, D0, SWZ, kPairXY, T0, R};
// Kivo has no 64-bit minimum or maximum: a compare and a select per case,
// with the 64-bit predicate sets, which give 0 when they hold. Like the
// folded forms, a NaN loses to a number and equal values (+0 and -0) give
// the second source.
constexpr int32_t kDoubleSourcesKivo[] = {B, N, IrMov64, MASK, kXY, T0, S0, N, IrMov64, MASK, kXY, T1, S1};
constexpr int32_t kDabsSourcesKivo[] = {B, N, IrMov64, MASK, kXY, T0, ABS, S0, N, IrMov64, MASK, kXY, T1, ABS, S0};
// T3 := T0 when the compare of `First` and `Second` holds, else T1; then
// T0 when T1 is a NaN; then T1 when T0 is a NaN.
template <int32_t First, int32_t Second>
constexpr int32_t kDoublePickKivo[] = {N, IrPredSetGT64, MASK, kX, T2, First, Second,
                                       N, IrCndEInt, MASK, kXY, T3, SWZ, kRepX, T2, T0, T1,
                                       N, IrPredSetEQ64, MASK, kX, T2, T1, T1,
                                       N, IrCndEInt, MASK, kXY, T3, SWZ, kRepX, T2, T3, T0,
                                       N, IrPredSetEQ64, MASK, kX, T2, T0, T0,
                                       N, IrCndEInt, MASK, kXY, T3, SWZ, kRepX, T2, T3, T1,
                                       N, IrMov64, D0, SWZ, W(0x01010100), T3, R};
constexpr auto kDmaxKivo = JoinScripts(kDoubleSourcesKivo, kDoublePickKivo<T0, T1>);
constexpr auto kDminKivo = JoinScripts(kDoubleSourcesKivo, kDoublePickKivo<T1, T0>);
constexpr auto kDabsKivo = JoinScripts(kDabsSourcesKivo, kDoublePickKivo<T0, T1>);
constexpr int32_t kDabsOndrel[] = {B, N, IrMov64, D0, ABS, S0, R};

// ---- 64-bit integers (Kivo family): pairs x (low) and y (high) ----
constexpr int32_t kPairOperands[] = {B, N, IrMovFloat, MASK, kXY, T1, S0, N, IrMovFloat, MASK, kXY, T2, S1};
constexpr int32_t kPairResult[] = {N, IrMovFloat, D0, SWZ, kPairXY, T3, R};
// Low words, carry (borrow) into the high word.
template <IrOp Op, IrOp Carry>
constexpr int32_t kAddPair[] = {N, Op, MASK, kXY, T3, T1, T2, N, Carry, MASK, kX, T4, T1, T2,
                                N, Op, MASK, kY, T3, T3, SWZ, kRepX, T4};
constexpr auto kI64Add = JoinScripts(kPairOperands, kAddPair<IrAddInt, IrCarryInt>, kPairResult);
constexpr auto kI64Sub = JoinScripts(kPairOperands, kAddPair<IrSubInt, IrBorrowInt>, kPairResult);
// -v: ~v + 1, the high word incremented only when the low word is 0.
constexpr int32_t kI64Negate[] = {B, N, IrMovFloat, MASK, kXY, T1, S0, N, IrNotInt, MASK, kXY, T2, T1,
                                  N, IrAddInt, MASK, kXY, T3, T2, LITI, 1,
                                  N, IrCndEInt, MASK, kY, T3, SWZ, kRepX, T1, SWZ, kRepY, T3, SWZ, kRepY, T2,
                                  N, IrMovFloat, D0, SWZ, kPairXY, T3, R};
// Out.xy := A.xy x Bs.xy modulo 2^64.
template <int32_t A, int32_t Bs, int32_t Out>
constexpr int32_t kMulLow64[] = {N, IrMulLowUInt, MASK, kX, Out, SWZ, kRepX, A, SWZ, kRepY, Bs,
                                 N, IrMulLowUInt, MASK, kY, Out, SWZ, kRepY, A, SWZ, kRepX, Bs,
                                 N, IrAddInt, MASK, kY, Out, SWZ, kRepX, Out, SWZ, kRepY, Out,
                                 N, IrMulHiUInt, MASK, kX, Out, SWZ, kRepX, A, SWZ, kRepX, Bs,
                                 N, IrAddInt, MASK, kY, Out, SWZ, kRepX, Out, SWZ, kRepY, Out,
                                 N, IrMulLowUInt, MASK, kX, Out, SWZ, kRepX, A, SWZ, kRepX, Bs};
constexpr auto kI64Mul = JoinScripts(kPairOperands, kMulLow64<T1, T2, T3>, kPairResult);
// Comparisons: all ones or 0 in both words of T3.
template <IrOp Set, IrOp Join>
constexpr int32_t kEqualityPair[] = {N, Set, MASK, kXY, T4, T1, T2, N, Join, MASK, kXY, T3, SWZ, kRepX, T4, SWZ, kRepY, T4};
// Signed order: the high words decide unless equal, then the low words unsigned.
template <int32_t A, int32_t Bs, IrOp LowSet>
constexpr int32_t kSignedOrderPair[] = {N, IrSetGTInt, MASK, kX, T4, SWZ, kRepY, A, SWZ, kRepY, Bs,
                                        N, IrSetEInt, MASK, kY, T4, SWZ, kRepY, T1, SWZ, kRepY, T2,
                                        N, LowSet, MASK, kZ, T4, SWZ, kRepX, A, SWZ, kRepX, Bs,
                                        N, IrAndInt, MASK, kY, T4, SWZ, kRepY, T4, SWZ, kRepZ, T4,
                                        N, IrOrInt, MASK, kXY, T3, SWZ, kRepX, T4, SWZ, kRepY, T4};
// Unsigned order: the high words' result unless they are equal, then the low words'.
template <int32_t A, int32_t Bs, IrOp Set>
constexpr int32_t kUnsignedOrderPair[] = {N, Set, MASK, kXY, T4, A, Bs,
                                          N, IrSetEInt, MASK, kZ, T4, SWZ, kRepY, T1, SWZ, kRepY, T2,
                                          N, IrCndEInt, MASK, kXY, T3, SWZ, kRepZ, T4, SWZ, kRepY, T4, SWZ, kRepX, T4};
constexpr auto kI64Eq = JoinScripts(kPairOperands, kEqualityPair<IrSetEInt, IrAndInt>, kPairResult);
constexpr auto kI64Ne = JoinScripts(kPairOperands, kEqualityPair<IrSetNEInt, IrOrInt>, kPairResult);
constexpr auto kI64Ge = JoinScripts(kPairOperands, kSignedOrderPair<T1, T2, IrSetGEUint>, kPairResult);
constexpr auto kI64Lt = JoinScripts(kPairOperands, kSignedOrderPair<T2, T1, IrSetGTUint>, kPairResult);
constexpr auto kU64Ge = JoinScripts(kPairOperands, kUnsignedOrderPair<T1, T2, IrSetGEUint>, kPairResult);
constexpr auto kU64Lt = JoinScripts(kPairOperands, kUnsignedOrderPair<T2, T1, IrSetGTUint>, kPairResult);
// Maximum and minimum: select the pair by the 64-bit order of T1 against T2.
template <IrOp Cnd>
constexpr int32_t kSelectPair[] = {N, Cnd, MASK, kXY, T3, SWZ, kRepX, T3, T2, T1};
constexpr auto kI64Max = JoinScripts(kPairOperands, kSignedOrderPair<T1, T2, IrSetGEUint>, kSelectPair<IrCndEInt>,
                                     kPairResult);
constexpr auto kI64Min = JoinScripts(kPairOperands, kSignedOrderPair<T2, T1, IrSetGTUint>, kSelectPair<IrCndEInt>,
                                     kPairResult);
constexpr auto kU64Max = JoinScripts(kPairOperands, kUnsignedOrderPair<T1, T2, IrSetGEUint>, kSelectPair<IrCndEInt>,
                                     kPairResult);
constexpr auto kU64Min = JoinScripts(kPairOperands, kUnsignedOrderPair<T2, T1, IrSetGTUint>, kSelectPair<IrCndEInt>,
                                     kPairResult);
// Shifts by c = S1.x: s = c & 31, t = 32 - s, big = c past 31.
constexpr int32_t kShiftCounts[] = {N, IrMovFloat, MASK, kXY, T1, S0,
                                    N, IrSetGEUint, MASK, kX, T2, SWZ, kRepX, S1, LITI, 32,
                                    N, IrAndInt, MASK, kY, T2, SWZ, kRepX, S1, LITI, 31,
                                    N, IrSubInt, MASK, kZ, T2, LITI, 32, SWZ, kRepY, T2};
constexpr int32_t kShlPair[] = {
    N, IrLshrInt, MASK, kZ, T3, SWZ, kRepX, T1, SWZ, kRepZ, T2,
    N, IrCndEInt, MASK, kZ, T3, SWZ, kRepY, T2, LITI, 0, SWZ, kRepZ, T3,
    N, IrLshlInt, MASK, kXY, T3, T1, SWZ, kRepY, T2,
    N, IrOrInt, MASK, kY, T3, SWZ, kRepY, T3, SWZ, kRepZ, T3,
    N, IrCndEInt, MASK, kY, T3, SWZ, kRepX, T2, SWZ, kRepY, T3, SWZ, kRepX, T3,
    N, IrCndEInt, MASK, kX, T3, SWZ, kRepX, T2, SWZ, kRepX, T3, LITI, 0};
// Right shifts: the high word's carry into the low word; past 31 the shifted
// high word moves down and the high word becomes `Fill`.
template <IrOp HighShift>
constexpr int32_t kShrPair[] = {
    N, IrLshlInt, MASK, kZ, T3, SWZ, kRepY, T1, SWZ, kRepZ, T2,
    N, IrCndEInt, MASK, kZ, T3, SWZ, kRepY, T2, LITI, 0, SWZ, kRepZ, T3,
    N, IrLshrInt, MASK, kX, T3, SWZ, kRepX, T1, SWZ, kRepY, T2,
    N, HighShift, MASK, kY, T3, SWZ, kRepY, T1, SWZ, kRepY, T2,
    N, IrOrInt, MASK, kX, T3, SWZ, kRepX, T3, SWZ, kRepZ, T3,
    N, IrCndEInt, MASK, kX, T3, SWZ, kRepX, T2, SWZ, kRepX, T3, SWZ, kRepY, T3};
constexpr int32_t kHighZero[] = {N, IrCndEInt, MASK, kY, T3, SWZ, kRepX, T2, SWZ, kRepY, T3, LITI, 0};
constexpr int32_t kHighSign[] = {N, IrAshrInt, MASK, kWm, T3, SWZ, kRepY, T1, LITI, 31,
                                 N, IrCndEInt, MASK, kY, T3, SWZ, kRepX, T2, SWZ, kRepY, T3, SWZ, kRepW, T3};
constexpr auto kI64Shl = JoinScripts(kScriptBegin, kShiftCounts, kShlPair, kPairResult);
constexpr auto kU64Shr = JoinScripts(kScriptBegin, kShiftCounts, kShrPair<IrLshrInt>, kHighZero, kPairResult);
constexpr auto kI64Shr = JoinScripts(kScriptBegin, kShiftCounts, kShrPair<IrAshrInt>, kHighSign, kPairResult);

// ---- Ondrel-family forms of the 64-bit operations and classes ----
// The carry of the low words is the projection of their sum.
template <IrOp Op>
constexpr int32_t kAddPairOndrel[] = {N, Op, MASK, kX, T3, T1, T2, N, IrProjection, MASK, kX, T4, SWZ, kRepX, T3,
                                      N, Op, MASK, kY, T3, T1, T2, N, Op, MASK, kY, T3, T3, SWZ, kRepX, T4};
constexpr int32_t kI64NegateOndrel[] = {B, N, IrMovFloat, MASK, kXY, T1, S0, N, IrNotInt, MASK, kXY, T2, T1,
                                        N, IrAddInt, MASK, kXY, T3, T2, LITI, 1,
                                        N, IrSetNEInt, MASK, kX, T4, SWZ, kRepX, T1, LITI, 0,
                                        N, IrCndEInt, MASK, kY, T3, SWZ, kRepX, T4, SWZ, kRepY, T3, SWZ, kRepY, T2,
                                        N, IrMovFloat, D0, SWZ, kPairXY, T3, R};
// Maximum (minimum): the pair the 64-bit >= chooses, into T4.
template <IrOp Ge, bool Max>
constexpr int32_t kOrderedSelectOndrel[] = {N, Ge, MASK, kXY, T3, T1, T2,
                                            N, IrCndEInt, MASK, kXY, T4, SWZ, kRepX, T3, Max ? T2 : T1, Max ? T1 : T2,
                                            N, IrMovFloat, D0, SWZ, kPairXY, T4, R};
constexpr auto kI64AddOndrel = JoinScripts(kPairOperands, kAddPairOndrel<IrAddInt>, kPairResult);
constexpr auto kI64SubOndrel = JoinScripts(kPairOperands, kAddPairOndrel<IrSubInt>, kPairResult);
constexpr auto kI64MaxOndrel = JoinScripts(kPairOperands, kOrderedSelectOndrel<IrI64GeInt, true>);
constexpr auto kI64MinOndrel = JoinScripts(kPairOperands, kOrderedSelectOndrel<IrI64GeInt, false>);
constexpr auto kU64MaxOndrel = JoinScripts(kPairOperands, kOrderedSelectOndrel<IrU64GeInt, true>);
constexpr auto kU64MinOndrel = JoinScripts(kPairOperands, kOrderedSelectOndrel<IrU64GeInt, false>);
constexpr int32_t kDfrexpOndrel[] = {B, N, IrMovFloat, MASK, kX, D0, LITF, 0,
                                     N, IrFREXPExp64, MASK, kY, D0, SWZ, kPairXY, S0,
                                     N, IrFREXPMant64, MASK, kZW, D0, SWZ, kPairXY, S0,
                                     N, IrClass64, T1, S0, LITI, 519, N, IrCndEInt, MASK, kY, D0, T1, D0, LITI, -1, R};
constexpr int32_t kClassOndrel[] = {B, N, IrClass, T1, S0, S1, N, IrCndEInt, D0, T1, LITI, 0, LITI, -1, R};
constexpr int32_t kDclassOndrel[] = {B, N, IrMovFloat, MASK, kXY, T1, S0, N, IrClass64, T2, T1, S1,
                                     N, IrCndEInt, D0, T2, LITI, 0, LITI, -1, R};

// ---- determinant of the four rows S0, S0.1-S0.3 ----
constexpr int32_t S01 = kOpS0 + 2, S02 = kOpS0 + 3, S03 = kOpS0 + 4;
constexpr int32_t kDet[] = {
    // 2 x 2 minors of rows 2 and 3: T6 = (m01, m02, m03, m12), T7 = (m13, m23, m13, m23).
    B, N, IrMulFloat, T6, SWZ, W(0x01000000), S02, SWZ, W(0x02030201), S03,
    N, IrMulAddFloat, T6, NEG, SWZ, W(0x02030201), S02, SWZ, W(0x01000000), S03, T6,
    N, IrMulFloat, T7, SWZ, W(0x02010201), S02, SWZ, kRepW, S03,
    N, IrMulAddFloat, T7, NEG, SWZ, kRepW, S02, SWZ, W(0x02010201), S03, T7,
    // The minors each cofactor of row 0 takes from row 1: T3 = (m23, m23, m13, m12), T4 = (m13, m03, m03, m02).
    N, IrMovFloat, MASK, W(0x01000000), T3, SWZ, W(0x00000101), T7, N, IrMovFloat, MASK, kWm, T3, SWZ, kRepW, T6,
    N, IrMovFloat, MASK, kX, T4, SWZ, kRepX, T7, N, IrMovFloat, MASK, W(0x00000001), T4, SWZ, W(0x01020200), T6,
    // Cofactors, then row 0 against them with alternating signs.
    N, IrMulFloat, T3, SWZ, W(0x00000001), S01, T3, N, IrMulAddFloat, T3, NEG, SWZ, W(0x01010202), S01, T4, T3,
    N, IrMulAddFloat, T3, SWZ, W(0x02030303), S01, SWZ, W(0x00000103), T6, T3,
    N, IrMulFloat, T0, S0, T3, N, IrDot4, D0, T0, LIT4, F(1.0f), F(-1.0f), F(1.0f), F(-1.0f), R};

// ---- double division, Kivo family and SoftIL ----
constexpr auto kDdivKivo = JoinScripts(kScriptBegin, kNormalisedDouble<T0, S1, T1>, kReciprocalSeed, kDoubleOne,
                                       kNegatedMantissa, kRefineReciprocal, kRefineReciprocal,
                                       kNormalisedDouble<T2, S0, T5>, kQuotientKivo);

// ---- Kivo double reciprocal, square root and reciprocal square root ----
// Kivo has no 64-bit forms of these: a float estimate of the mantissa's
// result refined twice in double, then scaled by the exponent. Zeros,
// infinities and NaN keep the estimate the refinement cannot improve.
constexpr int32_t kNegateExponent[] = {N, IrSubInt, MASK, kZ, T1, LITI, 0, SWZ, kRepY, T0};
constexpr int32_t kReciprocalScaled[] = {N, IrLDEXP64, D0, SWZ, kPairXY, T1, SWZ, kRepZ, T1, R};
constexpr auto kDrcpKivo = JoinScripts(kScriptBegin, kNormalisedDouble<T0, S0, T1>, kReciprocalSeed, kDoubleOne,
                                       kNegatedMantissa, kRefineReciprocal, kRefineReciprocal, kNegateExponent,
                                       kReciprocalScaled);
// x = m' 2^(2h) with m' in [0.5, 2): T2.xy := m', T1.y := h; T7 holds 1 and 0.5.
constexpr int32_t kEvenExponent[] = {
    N, IrAndInt, MASK, kX, T1, SWZ, kRepY, T0, LITI, 1,
    N, IrSubInt, MASK, kY, T1, SWZ, kRepY, T0, SWZ, kRepX, T1,
    N, IrAshrInt, MASK, kY, T1, SWZ, kRepY, T1, LITI, 1,
    N, IrLDEXP64, MASK, kXY, T2, SWZ, kSwapPair, T0, SWZ, kRepX, T1,
    N, IrMov64, T7, LIT4, 0, W(0x3FF00000), 0, W(0x3FE00000)};
constexpr int32_t kRsqSeed[] = {N, IrFlt64To32, MASK, kX, T3, T2, N, IrRecipSqrtIEEE, MASK, kX, T3, SWZ, kRepX, T3,
                                N, IrFlt32To64, MASK, kXY, T3, SWZ, kRepX, T3};
// t := m' y, e := 1 - t y, y' := (y / 2) e + y; y' replaces y unless it is infinite or NaN.
constexpr int32_t kRefineRsq[] = {
    N, IrMulFlt64, MASK, kXY, T4, T2, T3,
    N, IrMov64, MASK, kZW, T5, NEG, SWZ, kToHigh, T4,
    N, IrMuladd64, MASK, kZW, T4, T5, SWZ, kToHigh, T3, SWZ, kToHigh, T7,
    N, IrMulFlt64, MASK, kZW, T3, SWZ, kToHigh, T3, T7,
    N, IrMuladd64, MASK, kXY, T6, SWZ, kSwapPair, T3, SWZ, kSwapPair, T4, T3,
    N, IrAndInt, MASK, kZ, T6, SWZ, kRepY, T6, LITI, 0x7FFFFFFF,
    N, IrSetGEUint, MASK, kZ, T6, SWZ, kRepZ, T6, LITI, 0x7FF00000,
    N, IrCndEInt, MASK, kXY, T3, SWZ, kRepZ, T6, T6, T3};
constexpr auto kRsqOfMantissa = JoinScripts(kScriptBegin, kNormalisedDouble<T0, S0, T1>, kEvenExponent, kRsqSeed,
                                            kRefineRsq, kRefineRsq);
constexpr int32_t kRsqScaled[] = {N, IrSubInt, MASK, kZ, T1, LITI, 0, SWZ, kRepY, T1,
                                  N, IrLDEXP64, D0, SWZ, kPairXY, T3, SWZ, kRepZ, T1, R};
constexpr auto kDrsqKivo = JoinScripts(kRsqOfMantissa, kRsqScaled);
// s := m' y, r := m' - s s, s' := (y / 2) r + s; m' itself where it is 0
// (either sign) or +inf, whose estimate gives NaN.
constexpr int32_t kSqrtScaled[] = {
    N, IrMulFlt64, MASK, kXY, T4, T2, T3,
    N, IrMov64, MASK, kZW, T5, NEG, SWZ, kToHigh, T4,
    N, IrMuladd64, MASK, kZW, T4, T5, SWZ, kToHigh, T4, SWZ, kToHigh, T2,
    N, IrMulFlt64, MASK, kZW, T3, SWZ, kToHigh, T3, T7,
    N, IrMuladd64, MASK, kXY, T6, SWZ, kSwapPair, T3, SWZ, kSwapPair, T4, T4,
    N, IrMov64, T8, LIT4, 0, 0, 0, W(0x7FF00000),
    N, IrPredSetEQ64, MASK, kX, T5, T2, T8,
    N, IrCndEInt, MASK, kXY, T6, SWZ, kRepX, T5, T2, T6,
    N, IrPredSetEQ64, MASK, kX, T5, T2, SWZ, kSwapPair, T8,
    N, IrCndEInt, MASK, kXY, T6, SWZ, kRepX, T5, T2, T6,
    N, IrLDEXP64, D0, SWZ, kPairXY, T6, SWZ, kRepY, T1, R};
constexpr auto kDsqrtKivo = JoinScripts(kRsqOfMantissa, kSqrtScaled);

// ---- double division, Ondrel family: scaled operands and the fix-up ----
constexpr int32_t kDdivOndrelHead[] = {
    B, N, IrMov64, MASK, kXY, T0, S0, N, IrMov64, MASK, kXY, T1, S1,
    N, IrDivScaleF64, MASK, kXY, T3, T1, T1, T0, N, IrProjection, MASK, kX, T7, T3,
    N, IrDivScaleF64, MASK, kXY, T2, T0, T1, T0, N, IrProjection, MASK, kX, T7, T2,
    N, IrSetEInt, MASK, kX, T4, SWZ, kRepY, T0, SWZ, kRepY, T2,
    N, IrSetEInt, MASK, kY, T4, SWZ, kRepY, T1, SWZ, kRepY, T3,
    N, IrXorInt, MASK, kX, T7, SWZ, kRepX, T4, SWZ, kRepY, T4,
    N, IrMov64, MASK, kZW, T6};
constexpr int32_t kDdivOndrelReciprocal[] = {N, IrRcp64, kOpMode4, MASK, kXY, T5, T3};
constexpr int32_t kRefineOndrel[] = {
    N, IrMuladd64, kOpMode4, MASK, kZW, T5, NEG, SWZ, kToHigh, T3, SWZ, kToHigh, T5, T6,
    N, IrMuladd64, kOpMode4, MASK, kXY, T5, T5, SWZ, kSwapPair, T5, T5};
constexpr int32_t kDdivOndrelTail[] = {
    N, IrMulFlt64, MASK, kXY, T8, T2, T5, N, IrMuladd64, MASK, kXY, T4, NEG, T3, T8, T2,
    N, IrDivFmasF64, MASK, kXY, T8, T4, T5, T8, SWZ, kRepX, T7,
    N, IrDivFixupF64, MASK, kXY, T8, T8, T1, T0, N, IrMov64, D0, SWZ, kToHigh, T8, R};
constexpr auto kDdivOndrel = JoinScripts(kDdivOndrelHead, kDoubleOne, kDdivOndrelReciprocal, kRefineOndrel,
                                         kRefineOndrel, kDdivOndrelTail);

// ---- precise float division (Ondrel family), channel by channel ----
template <int32_t Mask, int32_t Rep>
constexpr int32_t kPreciseChannel[] = {
    N, IrDivScaleF32, T0, SWZ, Rep, S1, SWZ, Rep, S1, SWZ, Rep, S0, N, IrProjection, T2, T0,
    N, IrDivScaleF32, T1, SWZ, Rep, S0, SWZ, Rep, S1, SWZ, Rep, S0, N, IrProjection, T2, T1,
    N, IrRecipIEEE, kOpMode4, T3, T0, N, IrFMA, kOpMode4, T4, NEG, T0, T3, LITF, F(1.0f),
    N, IrFMA, kOpMode4, T3, T4, T3, T3, N, IrMulIEEE, kOpMode4, T5, T1, T3,
    N, IrFMA, kOpMode4, T6, NEG, T0, T5, T1, N, IrFMA, kOpMode4, T5, T6, T3, T5,
    N, IrFMA, kOpMode4, T6, NEG, T0, T5, T1,
    N, IrDivFmasF32, T5, T6, T3, T5, T2, N, IrDivFixupF32, MASK, Mask, D0, T5, SWZ, Rep, S1, SWZ, Rep, S0};
constexpr auto kDivPrecise = JoinScripts(kScriptBegin, kPreciseChannel<kX, kRepX>, kPreciseChannel<kY, kRepY>,
                                         kPreciseChannel<kZ, kRepZ>, kPreciseChannel<kWm, kRepW>, kScriptEnd);

// ---- 64-bit division and remainder (both hardware families) ----
// n in T0.xy (its sign in T0.w for the signed forms), d in T1.xy and -d in
// T1.zw, q in T2, the remainder in T3, the reciprocal R in T4; the 64-bit
// products take T5 and T6 and leave T7 (T8 scratch).
template <int32_t Dst, int32_t Src, int32_t Swz>
constexpr int32_t kMovePair[] = {N, IrMovFloat, MASK, kXY, Dst, SWZ, Swz, Src};
constexpr int32_t kSame = W(0x03020100);
// T7.xy := the high 64 bits of T5.xy x T6.xy: the middle word's carries, then the high words'.
constexpr int32_t kMulHigh64[] = {
    N, IrMulHiUInt, MASK, kX, T8, SWZ, kRepX, T5, SWZ, kRepX, T6,
    N, IrMulLowUInt, MASK, kY, T8, SWZ, kRepX, T5, SWZ, kRepY, T6,
    N, IrMulLowUInt, MASK, kZ, T8, SWZ, kRepY, T5, SWZ, kRepX, T6,
    N, IrCarryInt, MASK, kZ, T7, SWZ, kRepX, T8, SWZ, kRepY, T8,
    N, IrAddInt, MASK, kWm, T8, SWZ, kRepX, T8, SWZ, kRepY, T8,
    N, IrCarryInt, MASK, kWm, T7, SWZ, kRepW, T8, SWZ, kRepZ, T8,
    N, IrAddInt, MASK, kZ, T7, SWZ, kRepZ, T7, SWZ, kRepW, T7,
    N, IrMulLowUInt, MASK, kX, T8, SWZ, kRepY, T5, SWZ, kRepY, T6,
    N, IrMulHiUInt, MASK, kY, T8, SWZ, kRepX, T5, SWZ, kRepY, T6,
    N, IrMulHiUInt, MASK, kZ, T8, SWZ, kRepY, T5, SWZ, kRepX, T6,
    N, IrMulHiUInt, MASK, kWm, T8, SWZ, kRepY, T5, SWZ, kRepY, T6,
    N, IrCarryInt, MASK, kWm, T7, SWZ, kRepX, T8, SWZ, kRepY, T8,
    N, IrAddInt, MASK, kX, T7, SWZ, kRepX, T8, SWZ, kRepY, T8,
    N, IrAddInt, MASK, kWm, T8, SWZ, kRepW, T8, SWZ, kRepW, T7,
    N, IrCarryInt, MASK, kWm, T7, SWZ, kRepX, T7, SWZ, kRepZ, T8,
    N, IrAddInt, MASK, kX, T7, SWZ, kRepX, T7, SWZ, kRepZ, T8,
    N, IrAddInt, MASK, kWm, T8, SWZ, kRepW, T8, SWZ, kRepW, T7,
    N, IrCarryInt, MASK, kWm, T7, SWZ, kRepX, T7, SWZ, kRepZ, T7,
    N, IrAddInt, MASK, kX, T7, SWZ, kRepX, T7, SWZ, kRepZ, T7,
    N, IrAddInt, MASK, kY, T7, SWZ, kRepW, T8, SWZ, kRepW, T7};
constexpr int32_t kDivideOperands[] = {B, N, IrMovFloat, MASK, kXY, T0, S0, N, IrMovFloat, MASK, kXY, T1, S1};
constexpr int32_t kQuotientSign[] = {N, IrXorInt, MASK, kWm, T0, SWZ, kRepY, T0, SWZ, kRepY, T1};
constexpr int32_t kRemainderSign[] = {N, IrMovFloat, MASK, kWm, T0, SWZ, kRepY, T0};
// Reg.xy := -Reg.xy where the condition word is negative (T5, T6 scratch).
template <int32_t Reg, int32_t Cond, int32_t CondSwz>
constexpr int32_t kNegateWhereNegative[] = {
    N, IrNotInt, MASK, kXY, T5, Reg, N, IrAddInt, MASK, kXY, T6, T5, LITI, 1,
    N, IrCndEInt, MASK, kY, T6, SWZ, kRepX, Reg, SWZ, kRepY, T6, SWZ, kRepY, T5,
    N, IrCndGEInt, MASK, kXY, Reg, SWZ, CondSwz, Cond, Reg, T6};
// -d; q := n; the remainder is 0 for the divisor 1, and only other divisors enter the block.
constexpr int32_t kDivideSetUp[] = {
    N, IrNotInt, MASK, kZW, T1, SWZ, kToHigh, T1, N, IrAddInt, MASK, kZ, T1, SWZ, kRepZ, T1, LITI, 1,
    N, IrAddInt, MASK, kX, T5, SWZ, kRepW, T1, LITI, 1,
    N, IrCndEInt, MASK, kWm, T1, SWZ, kRepX, T1, SWZ, kRepX, T5, SWZ, kRepW, T1,
    N, IrMovFloat, MASK, kXY, T2, T0,
    N, IrSetNEInt, MASK, kX, T3, SWZ, kRepX, T1, LITI, 1, N, IrSetNEInt, MASK, kY, T3, SWZ, kRepY, T1, LITI, 0,
    N, IrOrInt, MASK, kXY, T3, SWZ, kRepX, T3, SWZ, kRepY, T3, kOpOpen, 110};
// R ~ 2^64 / d from the float reciprocal; the scale is just below 2^64 so
// that R stays below the true quotient, which the Newton steps need.
constexpr int32_t kReciprocalEstimate[] = {
    N, IrUInt2F, MASK, kX, T4, SWZ, kRepY, T1, N, IrUInt2F, MASK, kY, T4, SWZ, kRepX, T1,
    N, IrMulAddIEEE, MASK, kX, T4, SWZ, kRepX, T4, LITF, F(4294967296.0f), SWZ, kRepY, T4,
    N, IrRecipIEEE, MASK, kX, T4, SWZ, kRepX, T4, N, IrMulIEEE, MASK, kX, T4, SWZ, kRepX, T4, LITF, W(0x5F7FFFFC),
    N, IrMulIEEE, MASK, kY, T4, SWZ, kRepX, T4, LITF, F(2.3283064e-10f), N, IrTruncFloat, MASK, kY, T4, SWZ, kRepY, T4,
    N, IrMulAddIEEE, MASK, kX, T4, SWZ, kRepY, T4, LITF, F(-4294967296.0f), SWZ, kRepX, T4,
    N, IrF2UInt, MASK, kXY, T4, T4};
// R := R + mulhi(R, -d R mod 2^64).
constexpr int32_t kAddToReciprocal[] = {N, IrCarryInt, MASK, kZ, T4, SWZ, kRepX, T4, SWZ, kRepX, T7,
                                        N, IrAddInt, MASK, kXY, T4, T4, T7,
                                        N, IrAddInt, MASK, kY, T4, SWZ, kRepY, T4, SWZ, kRepZ, T4};
constexpr auto kNewtonStep = JoinScripts(kMovePair<T5, T1, kSwapPair>, kMovePair<T6, T4, kSame>, kMulLow64<T5, T6, T7>,
                                         kMovePair<T5, T4, kSame>, kMovePair<T6, T7, kSame>, kMulHigh64,
                                         kAddToReciprocal);
constexpr auto kQuotientEstimate = JoinScripts(kMovePair<T5, T0, kSame>, kMovePair<T6, T4, kSame>, kMulHigh64,
                                               kMovePair<T2, T7, kSame>, kMovePair<T5, T2, kSame>,
                                               kMovePair<T6, T1, kSame>, kMulLow64<T5, T6, T7>);
constexpr int32_t kRemainder[] = {N, IrBorrowInt, MASK, kZ, T3, SWZ, kRepX, T0, SWZ, kRepX, T7,
                                  N, IrSubInt, MASK, kXY, T3, T0, T7,
                                  N, IrSubInt, MASK, kY, T3, SWZ, kRepY, T3, SWZ, kRepZ, T3};
// Where the remainder is still at least d: one more d off it and one more on q.
constexpr int32_t kCorrection[] = {
    N, IrSetGEUint, MASK, kX, T5, SWZ, kRepY, T3, SWZ, kRepY, T1,
    N, IrSetEInt, MASK, kY, T5, SWZ, kRepY, T3, SWZ, kRepY, T1,
    N, IrSetGEUint, MASK, kZ, T5, SWZ, kRepX, T3, SWZ, kRepX, T1,
    N, IrCndEInt, MASK, kX, T5, SWZ, kRepY, T5, SWZ, kRepX, T5, SWZ, kRepZ, T5, kOpOpen, 110,
    N, IrBorrowInt, MASK, kX, T5, SWZ, kRepX, T3, SWZ, kRepX, T1, N, IrSubInt, MASK, kXY, T3, T3, T1,
    N, IrSubInt, MASK, kY, T3, SWZ, kRepY, T3, SWZ, kRepX, T5,
    N, IrAddInt, MASK, kX, T2, SWZ, kRepX, T2, LITI, 1, N, IrSetEInt, MASK, kX, T5, SWZ, kRepX, T2, LITI, 0,
    N, IrSubInt, MASK, kY, T2, SWZ, kRepY, T2, SWZ, kRepX, T5};
constexpr int32_t kCloseDivideBlocks[] = {kOpEndifBlk, kOpEndifBlk, kOpEndifBlk};
constexpr auto kUnsignedDivideCore =
    JoinScripts(kDivideSetUp, kReciprocalEstimate, kNewtonStep, kNewtonStep,
                kQuotientEstimate, kRemainder, kCorrection, kCorrection, kCloseDivideBlocks);
constexpr int32_t kQuotientResult[] = {N, IrMovFloat, D0, SWZ, kPairXY, T2, R};
constexpr int32_t kRemainderResult[] = {N, IrMovFloat, D0, SWZ, kPairXY, T3, R};
constexpr auto kU64Div = JoinScripts(kDivideOperands, kUnsignedDivideCore, kQuotientResult);
constexpr auto kU64Mod = JoinScripts(kDivideOperands, kUnsignedDivideCore, kRemainderResult);
constexpr auto kI64Div =
    JoinScripts(kDivideOperands, kQuotientSign, kNegateWhereNegative<T0, T0, kRepY>, kNegateWhereNegative<T1, T1, kRepY>,
                kUnsignedDivideCore, kNegateWhereNegative<T2, T0, kRepW>, kQuotientResult);
constexpr auto kI64Mod =
    JoinScripts(kDivideOperands, kRemainderSign, kNegateWhereNegative<T0, T0, kRepY>, kNegateWhereNegative<T1, T1, kRepY>,
                kUnsignedDivideCore, kNegateWhereNegative<T3, T0, kRepW>, kRemainderResult);

const ScriptRow kNumericRows[] = {
    {"pireduce", kAll, kPireduce}, {"sin", kSoftIl, kSinSoftIl}, {"cos", kSoftIl, kCosSoftIl},
    {"sin_vec", kKivo, kSinVecKivo}, {"cos_vec", kKivo, kCosVecKivo}, {"sin_vec", kOndrel, kSinVecOndrel},
    {"cos_vec", kOndrel, kCosVecOndrel}, {"tan", kKivo | kSoftIl, kTan}, {"tan", kOndrel, kTanOndrel},
    {"dxsincos", kSoftIl, kDxSincosSoftIl},
    {"mod", kKivo | kSoftIl, kMod<IrSetGEFloat, IrCndEFloat>}, {"mod", kOndrel, kMod<IrSetGE_Dx10, IrCndEInt>},
    {"logp", kKivo | kSoftIl, kLogp}, {"logp", kOndrel, kLogpOndrel}, {"ln", kKivo | kSoftIl, kLn},
    {"ln", kOndrel, kLnOndrel}, {"acos", kAll, kAcos}, {"asin", kAll, kAsin}, {"atan", kAll, kAtan},
    {"kill", kKivo, kKillKivo}, {"kill", kOndrel, kKillOndrel}, {"mova", kAll, kMova},
    {"fwidth", kHardware, kFwidth}, {"ubit_insert", kHardware, kUbitInsert},
    {"cu_id", kKivo, kCuIdKivo}, {"wave_id", kKivo, kWaveIdKivo}, {"cu_id", kOndrel, kCuIdOndrel},
    {"wave_id", kOndrel, kWaveIdOndrel}, {"sad4", kOndrel, kSad4Ondrel},
    {"f_2_u4", kOndrel, kF2u4Ondrel}, {"dmovc", kHardware, kDmovc},
    {"dsqrt", kKivo, kDsqrtKivo}, {"drcp", kKivo, kDrcpKivo},
    {"drsq", kKivo, kDrsqKivo}, {"dsqrt", kOndrel, kDoubleUnaryOndrel<IrSqrt64>},
    {"drcp", kOndrel, kDoubleUnaryOndrel<IrRcp64>}, {"drsq", kOndrel, kDoubleUnaryOndrel<IrRsq64>},
    {"dabs", kKivo, kDabsKivo}, {"dmax", kKivo, kDmaxKivo}, {"dmin", kKivo, kDminKivo}, {"dabs", kOndrel, kDabsOndrel},
    {"i64add", kKivo, kI64Add}, {"i64sub", kKivo, kI64Sub}, {"i64negate", kKivo, kI64Negate},
    {"i64mul", kHardware, kI64Mul}, {"u64mul", kHardware, kI64Mul}, {"i64eq", kKivo, kI64Eq},
    {"i64ne", kKivo, kI64Ne}, {"i64ge", kKivo, kI64Ge}, {"i64lt", kKivo, kI64Lt}, {"u64ge", kKivo, kU64Ge},
    {"u64lt", kKivo, kU64Lt}, {"i64max", kKivo, kI64Max}, {"i64min", kKivo, kI64Min},
    {"u64max", kKivo, kU64Max}, {"u64min", kKivo, kU64Min}, {"i64shl", kKivo, kI64Shl},
    {"u64shr", kKivo, kU64Shr},
    {"i64add", kOndrel, kI64AddOndrel}, {"i64sub", kOndrel, kI64SubOndrel}, {"i64negate", kOndrel, kI64NegateOndrel},
    {"i64max", kOndrel, kI64MaxOndrel}, {"i64min", kOndrel, kI64MinOndrel}, {"u64max", kOndrel, kU64MaxOndrel},
    {"u64min", kOndrel, kU64MinOndrel}, {"dfrexp", kOndrel, kDfrexpOndrel}, {"class", kOndrel, kClassOndrel},
    {"dclass", kOndrel, kDclassOndrel}, {"i64shr", kKivo, kI64Shr}, {"det", kAll, kDet},
    {"u64div", kHardware, kU64Div}, {"u64mod", kHardware, kU64Mod},
    {"i64div", kHardware, kI64Div}, {"i64mod", kHardware, kI64Mod},
    {"ddiv", kKivo | kSoftIl, kDdivKivo}, {"ddiv", kOndrel, kDdivOndrel}, {"div_precise", kOndrel, kDivPrecise},
};

}  // namespace

std::span<const ScriptRow> IlNumericScriptRows() { return kNumericRows; }

IlScript IlLogGroupEntry(IlScriptGroup group, uint32_t control) {
  const bool clamp = control == 0;
  switch (group) {
    case IlScriptGroup::B: return clamp ? IlScript(kLogpB0) : IlScript(kLogpB1);
    case IlScriptGroup::C: return clamp ? IlScript(kLogpC0) : IlScript(kLogpC1);
    case IlScriptGroup::D: return clamp ? IlScript(kLnD0) : IlScript(kLnD1);
    case IlScriptGroup::E: return clamp ? IlScript(kLnE0) : IlScript(kLnE1);
    default: return {};
  }
}

}  // namespace orv::sc
