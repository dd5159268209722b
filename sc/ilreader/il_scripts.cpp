/*
 * Holds short word programs, called scripts, that expand an IL opcode into IR instructions, and
 * finds them by opcode and hardware family or by sub-script group. A script runs from B to R; N
 * starts an instruction, followed by its IR op, destination and sources, and the T registers carry
 * values from one instruction to the next. kRows ties opcode names to scripts, AllRows appends the
 * numeric rows, and ScriptsByOpcode turns both into the table that IlScriptFor reads. Groups holds
 * the variants that a control field or relation number selects, reached through IlGroupScript.
 * These tables are built on first use and only read afterwards.
 */
#include "sc/ilreader/il_scripts.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <bit>
#include <string_view>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_script_parts.h"
#include "sc/ilreader/il_script_words.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

using namespace script_words;
using namespace script_parts;

// ---- one-op and empty scripts ----
constexpr int32_t kSample[] = {B, kOpSample, R};
constexpr int32_t kNop[] = {B, R};
constexpr int32_t kNoise[] = {B, kOpFail13, R};

// ---- arithmetic compositions ----
constexpr int32_t kSub[] = {B, N, IrAddFloat, D0, S0, NEG, S1, R};
// Subtraction is an add with the second source negated, here and in kSub.
constexpr int32_t kDsub[] = {B, N, IrAddFlt64, D0, S0, NEG, S1, R};
// Computes 0 - S0. The zero is given as a float literal, which is the same all-zero word as
// integer 0.
constexpr int32_t kInegate[] = {B, N, IrSubInt, D0, LITF, 0, S0, R};
// Computes (S1 - S2) * S0 + S2 with one multiply-add. With S0 = 0.25, S1 = 8 and S2 = 4 this is 4
// * 0.25 + 4 = 5.
constexpr int32_t kLrp[] = {B, N, IrAddFloat, T0, S1, NEG, S2, N, IrMulAddFloat, D0, T0, S0, S2, R};
// The lower bound is applied first, so when the bounds cross (S1 > S2) the result is S2. The value
// stays in T0 until the last move, which means D0 is written only after S2 has been read.
constexpr int32_t kClamp[] = {B, N, IrMaxFloat, T0, S0, S1, N, IrMinFloat, T0, T0, S2, N, IrMovFloat, D0, T0, R};
// The x product waits in T1 and the y product is added by the multiply-add, so the scalar result
// reaches the channels of D0 that are written.
constexpr int32_t kDp2[] = {B, N, IrMulFloat, T1, SWZ, kRepX, S0, SWZ, kRepX, S1,
                            N, IrMulAddFloat, D0, SWZ, kRepY, S0, SWZ, kRepY, S1, SWZ, kRepX, T1, R};
// The addend is taken from the z channel of S2, not from x.
constexpr int32_t kDp2add[] = {B, N, IrDot2Add, D0, S0, S1, SWZ, kRepZ, S2, R};
// Cross product. The swizzle 0x03000201 reads y, z, x and 0x03010002 reads z, x, y (lowest byte
// first), so T0 is S0.yzx * S1.zxy and the multiply-add subtracts S1.yzx * S0.zxy. Both sources
// are copied to T1 and T2 before D0 is touched, and the mask 0x01000000 leaves D0.w alone.
constexpr int32_t kCrs[] = {B, N, IrMovFloat, T1, S0, N, IrMovFloat, T2, S1,
                            N, IrMulFloat, T0, SWZ, W(0x03000201), T1, SWZ, W(0x03010002), T2,
                            N, IrMulAddFloat, MASK, W(0x01000000), D0, NEG, SWZ, W(0x03000201), T2,
                            SWZ, W(0x03010002), T1, T0, R};
// The dot product of S0 with itself covers four components, so w counts towards the length: (3, 4,
// 0, 0) gives 25 and then 5.
constexpr int32_t kLen[] = {B, N, IrDot4, T0, S0, S0, N, IrSqrt, D0, SWZ, kRepW, T0, R};
// The length of S0 - S1, taken over four components as in kLen.
constexpr int32_t kDist[] = {B, N, IrAddFloat, T0, S0, NEG, S1, N, IrDot4, T0, T0, T0, N, IrSqrt, D0, SWZ,
    kRepW, T0, R};
// Bit 18 of the opcode token chooses the four-component length.
constexpr int32_t kNrm[] = {B, N, IrMovFloat, T3, S0, kOpCif, kCondBit18, kOpCthen, N, IrDot4, T0, T3, T3,
                            kOpCelse, N, IrDot3, T0, T3, T3, kOpCendif, kOpCallN,
                            N, IrMovFloat, MASK, kWm, T1, T0, N, IrMulFloat, D0, SWZ, kRepW, T1, T3, R};
// Builds (1, S0.y * S1.y, S0.z, S1.w) in T0 and moves it to D0 in one step, so a destination that
// is also a source is not overwritten halfway.
constexpr int32_t kDst[] = {B, N, IrMovFloat, MASK, kX, T0, LITF, F(1.0f),
                            N, IrMulFloat, MASK, kY, T0, SWZ, kRepY, S0, SWZ, kRepY, S1,
                            N, IrMovFloat, MASK, kZ, T0, SWZ, kRepZ, S0,
                            N, IrMovFloat, MASK, kWm, T0, SWZ, kRepW, S1, N, IrMovFloat, D0, T0, R};
constexpr int32_t kExn[] = {B, N, IrMulFloat, T0, S0, LITF, F(1.44269504f), N, IrExp, D0, SWZ, kRepW, T0, R};
// Computes 2^(S1.w * log2 S0.w), working in the w channel only. For 8 to the power 2 the logarithm
// is 3, the product 6 and the result 64. The logarithm is the clamping form whatever the opcode's
// control field says.
constexpr int32_t kPow[] = {B, N, IrLogClamp, MASK, kWm, T0, SWZ, kRepW, S0,
                            N, IrMulFloat, MASK, kWm, T0, SWZ, kRepW, S1, SWZ, kRepW, T0,
                            N, IrExp, D0, SWZ, kRepW, T0, R};
// Computes floor(x + 0.5) as the sum less its fraction, so halves round upwards: 2.5 becomes 3 - 0
// = 3, and -2.5 becomes -2 - 0 = -2.
constexpr int32_t kRnd[] = {B, N, IrAddFloat, T1, S0, LITF, F(0.5f), N, IrFractFloat, T0, T1,
                            N, IrAddFloat, D0, T1, NEG, T0, R};
// Ceiling as x + fract(-x). For 1.25, fract(-1.25) is 0.75 and the sum is 2; for a whole number
// the fraction is 0 and x comes back unchanged.
constexpr int32_t kClg[] = {B, N, IrMovFloat, T0, S0, N, IrFractFloat, T1, NEG, T0, N, IrAddFloat, D0, T0, T1, R};
// Division multiplies by a reciprocal. S1 is copied to T0, four sub-script calls invert T0.x, y, z
// and w in place (see kRecipChannel), and the product with S0 follows. The copy keeps S1 itself
// unchanged, and because two operations round, the quotient need not equal an exactly rounded
// division.
constexpr int32_t kDiv[] = {B, N, IrMovFloat, T0, S1, kOpCallRcp0, kOpCallRcp0 + 1, kOpCallRcp0 + 2,
                            kOpCallRcp0 + 3, N, IrMulFloat, D0, S0, T0, R};
// Group Rcp4 holds the whole reciprocal, reading S0.w and writing D0, so nothing is left to do
// here after the call. kRsq uses Rcp5 in the same way.
constexpr int32_t kRcp[] = {B, kOpCallRcp0 + 4, R};
constexpr int32_t kRsq[] = {B, kOpCallRcp0 + 5, R};
constexpr int32_t kLog[] = {B, kOpCallA, R};
constexpr int32_t kReflectCall[] = {B, kOpReflect, R};
constexpr int32_t kFirstbitCall[] = {B, kOpFirstbit, R};

// ---- comparisons and selects ----
constexpr int32_t kLt[] = {B, N, IrSetGTDx10, D0, S1, S0, R};
// Here, as in kLt and kUlt, a < b is asked as b > a, so the sources appear swapped.
constexpr int32_t kIlt[] = {B, N, IrSetGTInt, D0, S1, S0, R};
constexpr int32_t kUlt[] = {B, N, IrSetGTUint, D0, S1, S0, R};
// D0 is a source as well as the destination: where S0 is zero the select writes D0's old value
// back, otherwise S1. The old contents of D0 must therefore still be there when this script runs.
constexpr int32_t kCmovKivo[] = {B, N, IrCndEFloat, D0, S0, D0, S1, R};
// The float comparison makes a mask first and the integer select then tests that mask. This way
// -0.0, whose bits are not zero, still counts as zero and keeps the old D0.
constexpr int32_t kCmovOndrel[] = {B, N, IrSetNE_Dx10, T1, S0, LITF, 0, N, IrCndEInt, D0, T1, D0, S1, R};
// The select takes its first value when the condition is zero, hence S2 (the false value) before
// S1. The test is on the integer bits, so any nonzero word chooses S1.
constexpr int32_t kCmovLogicalKivo[] = {B, N, IrCndEInt, D0, S0, S2, S1, R};
constexpr int32_t kCmovLogicalOndrel[] = {B, N, IrSetNEInt, T1, S0, LITF, 0, N, IrCndEInt, D0, T1, S2, S1, R};
// The larger of x and -x: for -3 that is max(-3, 3) = 3. kAbsOther differs only in the maximum op
// used.
constexpr int32_t kAbsKivo[] = {B, N, IrMaxDx10, D0, S0, NEG, S0, R};
constexpr int32_t kAbsOther[] = {B, N, IrMaxFloat, D0, S0, NEG, S0, R};
// Subtracts two 0-or-1 comparisons, (x > 0) - (0 > x). For -2 this is 0 - 1 = -1, and for 0 both
// terms are 0.
constexpr int32_t kSgnKivo[] = {B, N, IrSetGTFloat, T1, S0, LITF, 0, N, IrSetGTFloat, T2, LITF, 0, S0,
                                N, IrAddFloat, D0, T1, NEG, T2, R};
// The comparisons yield masks here, so the sign is chosen by selects instead of a subtraction. T1
// becomes -1 where 0 > x and 1 elsewhere; the last select replaces it by 0 where x equals 0. For
// -2, T1 is -1, T2 is zero and T1 passes through.
constexpr int32_t kSgnOndrel[] = {B, N, IrSetGTDx10, T1, LITF, 0, S0, N, IrCndEInt, T1, T1, LITF, F(1.0f), NEG,
                                  LITF, F(1.0f), N, IrSetE_Dx10, T2, S0, LITF, 0, N, IrCndEInt, D0, T2, T1, LITF, 0,
                                  R};
// Gives -S2 when the dot product is zero or positive, and S2 when it is negative.
constexpr int32_t kFaceforwardKivo[] = {B, N, IrDot4, T0, S0, S1, N, IrCndGEFloat, D0, T0, NEG, S2, S2, R};
// Same result as kFaceforwardKivo, but the select tests a mask for zero, so the unnegated S2,
// which belongs to the failed comparison, comes first.
constexpr int32_t kFaceforwardOndrel[] = {B, N, IrDot4, T0, S0, S1, N, IrSetGE_Dx10, T1, T0, LITF, 0,
                                          N, IrCndEInt, D0, T1, S2, NEG, S2, R};
constexpr int32_t kCmpKivo[] = {B, kOpCmpA, R};
constexpr int32_t kCmpCall[] = {B, kOpCmpC, R};
// The called group leaves 1 or 0 in T0, and the rest blends without a branch: S2 * (1 - T0) + S1 *
// T0. With T0 = 1 only S1 remains, with T0 = 0 only S2.
constexpr int32_t kCmpSoftIl[] = {B, kOpCmpB, N, IrAddFloat, T1, NEG, T0, LITF, F(1.0f), N, IrMulFloat, T2, S1, T0,
                                  N, IrMulAddFloat, D0, S2, T1, T2, R};
constexpr int32_t kSetA[] = {B, kOpSetA, R};
constexpr int32_t kSetB[] = {B, kOpSetB, R};
constexpr int32_t kDeq[] = {B, N, IrPredSetEQ64, MASK, kX, T0, S0, S1, N, IrNotInt, D0, SWZ, kRepX, T0, R};
constexpr int32_t kDge[] = {B, N, IrPredSetGE64, MASK, kX, T0, S0, S1, N, IrNotInt, D0, SWZ, kRepX, T0, R};
// Less-than is asked as S1 > S0. The 64-bit comparison leaves one word in T0.x, which is inverted
// and then copied to the written channels of D0, as in kDeq and kDge.
constexpr int32_t kDltKivo[] = {B, N, IrPredSetGT64, MASK, kX, T0, S1, S0, N, IrNotInt, D0, SWZ, kRepX, T0, R};
constexpr int32_t kDltOndrel[] = {B, N, IrSetGT64, D0, S1, S0, R};

// ---- trigonometry, conversions, bits, moves, discards ----
constexpr int32_t kSincosKivo[] = {B, N, IrMovFloat, T1, S0, N, IrCos, MASK, kX, D0, T1, N, IrSin, MASK, kY,
    D0, T1, R};
// These sine and cosine ops take the angle in turns, so radians are scaled by 1 / (2 pi) first: pi
// / 2 becomes 0.25. kSinOndrel and kCosOndrel scale in the same way.
constexpr int32_t kSincosOndrel[] = {B, N, IrMulFloat, T1, S0, LITF, F(kInvTwoPi), N, IrCos, MASK, kX, D0, T1,
                                     N, IrSin, MASK, kY, D0, T1, R};
constexpr int32_t kSincosSoftIl[] = {B, N, IrCos, MASK, kX, D0, S0, N, IrSin, MASK, kY, D0, S0, R};
constexpr int32_t kSinOndrel[] = {B, N, IrMulFloat, T1, S0, LITF, F(kInvTwoPi), N, IrSin, D0, T1, R};
constexpr int32_t kCosOndrel[] = {B, N, IrMulFloat, T1, S0, LITF, F(kInvTwoPi), N, IrCos, D0, T1, R};
// The conversion writes one single-precision value to T0.x, which is then repeated into the
// written channels of D0.
constexpr int32_t kD2f[] = {B, N, IrFlt64To32, MASK, kX, T0, S0, N, IrMovFloat, D0, SWZ, kRepX, T0, R};
// The IL operands are width, offset, value while the op takes value, offset, width, so the three
// sources are passed in reverse. kUbitExtract does the same.
constexpr int32_t kIbitExtract[] = {B, N, IrBitExtractInt, D0, S2, S1, S0, R};
constexpr int32_t kUbitExtract[] = {B, N, IrBitExtractUint, D0, S2, S1, S0, R};
constexpr int32_t kInvariantMove[] = {B, N, IrMovFloat, kOpInvariant, D0, S0, R};
constexpr int32_t kProject[] = {B, 69, N, IrMovFloat, D0, S0, R};
constexpr int32_t kLod[] = {B, N, IrGetCompTexLod, kOpRes, D0, S0, R};
// Tests S0.x alone, as an integer, so one channel decides for the pixel. Negative zero is a
// nonzero word here and is not treated as zero.
constexpr int32_t kDiscardZ[] = {B, N, IrKillEInt, kOpKn, SWZ, kRepX, S0, LITF, 0, R};
constexpr int32_t kDiscardNz[] = {B, N, IrKillNEInt, kOpKn, SWZ, kRepX, S0, LITF, 0, R};
constexpr int32_t kDiscardZSoftIl[] = {B, N, IrKillEFloat, kOpKn, S0, LITF, 0, R};
constexpr int32_t kDiscardNzSoftIl[] = {B, N, IrKillNEFloat, kOpKn, S0, LITF, 0, R};

// Parts are joined in the order in which they run, since later parts work on temporaries filled by
// earlier ones. The quotient and remainder scripts share everything up to the tail, so a change to
// a shared part reaches both.
constexpr auto kUdivKivo = JoinScripts(kScriptBegin, kUnsignedQuotientKivo, kFirstSelect, kQuotientRefine,
                                       kSecondSelect, kQuotientFinish, kUdivTailKivo);
// The Ondrel family tests the high product as a boolean: from the first
// select on in udiv, for the second in umod.
constexpr int32_t kHighProductBoolean[] = {N, IrSetNE_Dx10, T2, T2, LITF, 0};
// The extra instruction turns T2 into a mask in place, ahead of the first select, so both selects
// that follow see the mask form.
constexpr auto kUdivOndrel = JoinScripts(kScriptBegin, kUnsignedQuotientKivo, kHighProductBoolean, kFirstSelect,
                                         kQuotientRefine, kSecondSelect, kQuotientFinish, kUdivTailKivo);
constexpr auto kUmodKivo = JoinScripts(kScriptBegin, kUnsignedQuotientKivo, kFirstSelect, kQuotientRefine,
                                       kSecondSelect, kQuotientFinish, kUmodTailKivo);
// Here T2 is turned into a mask only after the refinement, so the first select still works on the
// unconverted value. Moving the part to the place it has in kUdivOndrel would change what the
// first select reads.
constexpr auto kUmodOndrel = JoinScripts(kScriptBegin, kUnsignedQuotientKivo, kFirstSelect, kQuotientRefine,
                                         kHighProductBoolean, kSecondSelect, kQuotientFinish, kUmodTailKivo);

// ---- integer, matrix and lighting compositions ----
constexpr int32_t kImad[] = {B, N, IrMulLowInt, MASK, kX, T0, SWZ, kRepX, S0, SWZ, kRepX, S1, N, IrMulLowInt,
    MASK, kY, T0, SWZ, kRepY, S0, SWZ, kRepY, S1, N, IrMulLowInt, MASK, kZ, T0, SWZ, kRepZ, S0, SWZ, kRepZ,
    S1, N, IrMulLowInt, MASK, kWm, T0, SWZ, kRepW, S0, SWZ, kRepW, S1, N, IrAddInt, T0, T0, S2, N, IrMovFloat,
    D0, T0, R};
// The multiplies are unsigned and issued one channel at a time, while the add covers the vector at
// once. The signed add op serves both kImad and this script because wrapping 32-bit addition gives
// the same bits for either signedness.
constexpr int32_t kUmad[] = {B, N, IrMulLowUInt, MASK, kX, T0, SWZ, kRepX, S0, SWZ, kRepX, S1, N,
    IrMulLowUInt, MASK, kY, T0, SWZ, kRepY, S0, SWZ, kRepY, S1, N, IrMulLowUInt, MASK, kZ, T0, SWZ, kRepZ, S0,
    SWZ, kRepZ, S1, N, IrMulLowUInt, MASK, kWm, T0, SWZ, kRepW, S0, SWZ, kRepW, S1, N, IrAddInt, T0, T0, S2,
    N, IrMovFloat, D0, T0, R};
// The shift count is reduced to its low five bits, so a count of 33 shifts by 1. The value is
// copied to T1 because D0 is written channel by channel, and a swizzled or shared source could
// otherwise be read after it was overwritten.
constexpr int32_t kIshlKivo[] = {B, N, IrAndInt, T0, S1, LITI, 31, N, IrMovFloat, T1, S0, N, IrLshlInt, MASK,
    kX, D0, SWZ, kRepX, T1, SWZ, kRepX, T0, N, IrLshlInt, MASK, kY, D0, SWZ, kRepY, T1, SWZ, kRepY, T0, N,
    IrLshlInt, MASK, kZ, D0, SWZ, kRepZ, T1, SWZ, kRepZ, T0, N, IrLshlInt, MASK, kWm, D0, SWZ, kRepW, T1, SWZ,
    kRepW, T0, R};
// Built like kIshlKivo, but the arithmetic shift repeats the sign bit: -8 shifted by 1 gives -4.
constexpr int32_t kIshrKivo[] = {B, N, IrAndInt, T0, S1, LITI, 31, N, IrMovFloat, T1, S0, N, IrAshrInt, MASK,
    kX, D0, SWZ, kRepX, T1, SWZ, kRepX, T0, N, IrAshrInt, MASK, kY, D0, SWZ, kRepY, T1, SWZ, kRepY, T0, N,
    IrAshrInt, MASK, kZ, D0, SWZ, kRepZ, T1, SWZ, kRepZ, T0, N, IrAshrInt, MASK, kWm, D0, SWZ, kRepW, T1, SWZ,
    kRepW, T0, R};
// The logical shift fills with zeros, so the word 0xFFFFFFF8 shifted by 1 gives 0x7FFFFFFC, where
// kIshrKivo would keep the sign.
constexpr int32_t kUshrKivo[] = {B, N, IrAndInt, T0, S1, LITI, 31, N, IrMovFloat, T1, S0, N, IrLshrInt, MASK,
    kX, D0, SWZ, kRepX, T1, SWZ, kRepX, T0, N, IrLshrInt, MASK, kY, D0, SWZ, kRepY, T1, SWZ, kRepY, T0, N,
    IrLshrInt, MASK, kZ, D0, SWZ, kRepZ, T1, SWZ, kRepZ, T0, N, IrLshrInt, MASK, kWm, D0, SWZ, kRepW, T1, SWZ,
    kRepW, T0, R};
// Each result channel is the dot product of the vector with one matrix row. The rows are the
// operand numbers S1 to S1 + 3, that is 12 to 15, just below S2 = 16. The results are gathered in
// T1, so the vector stays intact until the last row is done.
constexpr int32_t kM4x4[] = {B, N, IrDot4, MASK, kX, T1, S0, S1, N, IrDot4, MASK, kY, T1, S0, S1 + 1, N,
    IrDot4, MASK, kZ, T1, S0, S1 + 2, N, IrDot4, MASK, kWm, T1, S0, S1 + 3, N, IrMovFloat, D0, T1, R};
// Three rows give three channels; the mask 0x01000000 on the final move keeps D0.w as it was.
constexpr int32_t kM4x3[] = {B, N, IrDot4, MASK, kX, T1, S0, S1, N, IrDot4, MASK, kY, T1, S0, S1 + 1, N,
    IrDot4, MASK, kZ, T1, S0, S1 + 2, N, IrMovFloat, MASK, W(0x01000000), D0, T1, R};
// Four rows with three-component dot products, so the w channels of the vector and the rows play
// no part.
constexpr int32_t kM3x4[] = {B, N, IrDot3, MASK, kX, T1, S0, S1, N, IrDot3, MASK, kY, T1, S0, S1 + 1, N,
    IrDot3, MASK, kZ, T1, S0, S1 + 2, N, IrDot3, MASK, kWm, T1, S0, S1 + 3, N, IrMovFloat, D0, T1, R};
constexpr int32_t kM3x3[] = {B, N, IrDot3, MASK, kX, T1, S0, S1, N, IrDot3, MASK, kY, T1, S0, S1 + 1, N,
    IrDot3, MASK, kZ, T1, S0, S1 + 2, N, IrMovFloat, MASK, W(0x01000000), D0, T1, R};
// Two rows only; the final mask 0x01010000 writes x and y and leaves z and w of D0 unchanged.
constexpr int32_t kM3x2[] = {B, N, IrDot3, MASK, kX, T1, S0, S1, N, IrDot3, MASK, kY, T1, S0, S1 + 1, N,
    IrMovFloat, MASK, W(0x01010000), D0, T1, R};
// T0 collects the x channels of the four rows, T1 the y, T2 the z and T3 the w channels. All
// sixteen reads come before the first write to D0, so a matrix can be transposed onto itself. The
// source rows are S0, S0 + 2, S0 + 3 and S0 + 4, with S0 + 1 left out, whereas the destination
// rows run from D0 to D0 + 3 without a gap.
constexpr int32_t kTranspose[] = {B, N, IrMovFloat, MASK, kX, T0, SWZ, kRepX, S0, N, IrMovFloat, MASK, kY, T0,
    SWZ, kRepX, kOpS0 + 2, N, IrMovFloat, MASK, kZ, T0, SWZ, kRepX, kOpS0 + 3, N, IrMovFloat, MASK, kWm, T0,
    SWZ, kRepX, kOpS0 + 4, N, IrMovFloat, MASK, kX, T1, SWZ, kRepY, S0, N, IrMovFloat, MASK, kY, T1, SWZ,
    kRepY, kOpS0 + 2, N, IrMovFloat, MASK, kZ, T1, SWZ, kRepY, kOpS0 + 3, N, IrMovFloat, MASK, kWm, T1, SWZ,
    kRepY, kOpS0 + 4, N, IrMovFloat, MASK, kX, T2, SWZ, kRepZ, S0, N, IrMovFloat, MASK, kY, T2, SWZ, kRepZ,
    kOpS0 + 2, N, IrMovFloat, MASK, kZ, T2, SWZ, kRepZ, kOpS0 + 3, N, IrMovFloat, MASK, kWm, T2, SWZ, kRepZ,
    kOpS0 + 4, N, IrMovFloat, MASK, kX, T3, SWZ, kRepW, S0, N, IrMovFloat, MASK, kY, T3, SWZ, kRepW,
    kOpS0 + 2, N, IrMovFloat, MASK, kZ, T3, SWZ, kRepW, kOpS0 + 3, N, IrMovFloat, MASK, kWm, T3, SWZ, kRepW,
    kOpS0 + 4, N, IrMovFloat, D0, T0, N, IrMovFloat, D0 + 1, T1, N, IrMovFloat, D0 + 2, T2, N, IrMovFloat,
    D0 + 3, T3, R};
// Builds (1, max(x, 0), y^w, 1) in T1, with the power formed as the exponential of w times the
// logarithm of y. The middle multiply also takes S0.x, since the specular term depends on the sign
// of x. For S0 = (0.5, 0.5, 0, 2) the logarithm is -1, the product -2 and the power 0.25, giving
// (1, 0.5, 0.25, 1).
constexpr int32_t kLitHardware[] = {B, N, IrMaxFloat, MASK, kY, T1, SWZ, kRepX, S0, LITF, 0, N, IrMovFloat,
    MASK, W(0x00010100), T1, LITF, F(1.0f), N, IrLogClamp, MASK, kZ, T1, SWZ, kRepY, S0, N, IrMulLit, MASK,
    kZ, T1, SWZ, kRepW, S0, SWZ, kRepZ, T1, SWZ, kRepX, S0, N, IrExp, MASK, kZ, T1, SWZ, kRepZ, T1, N,
    IrMovFloat, D0, T1, R};
// Splits w into floor and fraction and gives (2^floor(w), fract(w), 2^w, 1). For w = 2.5 that is
// (4, 0.5, 5.657, 1). The copy in T2 matters because D0.x and D0.y are written before w is read
// for the last time.
constexpr int32_t kExppHardware[] = {B, N, IrMovFloat, T2, SWZ, kRepW, S0, N, IrFractFloat, T0, T2, N,
    IrAddFloat, T1, T2, NEG, T0, N, IrExp, MASK, kX, D0, SWZ, kRepX, T1, N, IrFract, MASK, kY, D0, SWZ, kRepW,
    T2, N, IrExp, MASK, kZ, D0, SWZ, kRepW, T2, N, IrMovFloat, MASK, kWm, D0, LITF, F(1.0f), R};
// Differs from kExppHardware only in the op that forms the fraction in D0.y.
constexpr int32_t kExppSoftIl[] = {B, N, IrMovFloat, T2, SWZ, kRepW, S0, N, IrFractFloat, T0, T2, N,
    IrAddFloat, T1, T2, NEG, T0, N, IrExp, MASK, kX, D0, SWZ, kRepX, T1, N, IrFractFloat, MASK, kY, D0, SWZ,
    kRepW, T2, N, IrExp, MASK, kZ, D0, SWZ, kRepW, T2, N, IrMovFloat, MASK, kWm, D0, LITF, F(1.0f), R};

// ---- 32-bit integers to doubles (Kivo family) ----
// The magic-number conversion: 176.0 and -176.0 are the high words of 2^52
// and -2^52, so (2^52 + n) - 2^52 = n.
constexpr int32_t kUtodKivo[] = {
    B, N, IrMovFloat, MASK, kX, T0, SWZ, kRepX, S0,
    N, IrMovFloat, MASK, W(0x00000001), T0, kOpLit4, F(0.0f), F(176.0f), F(0.0f), F(-176.0f),
    N, IrAddFlt64, MASK, W(0x01010000), T1, T0, SWZ, W(0x03020302), T0,
    N, IrMovFloat, D0, SWZ, W(0x01000100), T1, R};
// The same on |n|, the high word negated where n is negative.
constexpr int32_t kItodKivo[] = {
    B, N, IrSubInt, MASK, kX, T2, LITI, 0, SWZ, kRepX, S0,
    N, IrCndGEInt, MASK, kX, T0, SWZ, kRepX, S0, SWZ, kRepX, S0, SWZ, kRepX, T2,
    N, IrMovFloat, MASK, W(0x00000001), T0, kOpLit4, F(0.0f), F(176.0f), F(0.0f), F(-176.0f),
    N, IrAddFlt64, MASK, W(0x01010000), T1, T0, SWZ, W(0x03020302), T0,
    N, IrCndGEInt, MASK, kY, T1, SWZ, kRepX, S0, SWZ, kRepY, T1, NEG, SWZ, kRepY, T1,
    N, IrMovFloat, D0, SWZ, W(0x01000100), T1, R};

// ---- doubles to 32-bit integers (Kivo family) ----
// frexp gives the exponent e (T1.y) and the mantissa words (T1.zw); the 53-bit
// mantissa with its implicit one is shifted right by 53 - e. The two
// conversions share all but the infinity test and the saturation at the end.
constexpr int32_t kDoubleToIntHeadKivo[] = {
    B,
    N, IrMov64, MASK, W(0x01010000), T0, S0,
    N, IrFREXP64, T1, T0,
};
// For 5.0, e is 3 and the shift 50, which is at least 32, so the high word 0x140000 shifted by 50
// - 32 = 18 gives 5. For shifts below 32 the low result joins bits from both words; a remainder of
// 0 drops the left-shifted part, since a 32-bit shift cannot move by 32. A negative e must be
// forced to 0: for 2^-21, e is -20, and 73 masked to 9 would leave 2048. A zero mantissa word
// likewise yields 0.
constexpr int32_t kDoubleToIntShiftKivo[] = {
    N, IrMovFloat, MASK, W(0x01010000), T2, SWZ, W(0x03030302), T1,
    N, IrBitInsertUint, MASK, kY, T2, LITI, 0xFFFFF, SWZ, kRepW, T1, LITI, 0x100000,
    N, IrSubInt, MASK, kX, T3, LITI, 53, SWZ, kRepY, T1,
    N, IrSetGEUint, MASK, kY, T3, SWZ, kRepX, T3, LITI, 32,
    N, IrAndInt, MASK, kX, T3, SWZ, kRepX, T3, LITI, 31,
    N, IrSubInt, MASK, kZ, T3, LITI, 32, SWZ, kRepX, T3,
    N, IrLshrInt, MASK, kX, T4, SWZ, kRepX, T2, SWZ, kRepX, T3,
    N, IrLshlInt, MASK, kY, T4, SWZ, kRepY, T2, SWZ, kRepZ, T3,
    N, IrCndEInt, MASK, kY, T4, SWZ, kRepX, T3, LITI, 0, SWZ, kRepY, T4,
    N, IrOrInt, MASK, kX, T4, SWZ, kRepX, T4, SWZ, kRepY, T4,
    N, IrLshrInt, MASK, kZ, T4, SWZ, kRepY, T2, SWZ, kRepX, T3,
    N, IrCndEInt, MASK, kX, T4, SWZ, kRepY, T3, SWZ, kRepX, T4, SWZ, kRepZ, T4,
    N, IrCndGEInt, MASK, kX, T4, SWZ, kRepY, T1, SWZ, kRepX, T4, LITI, 0,
    N, IrCndEInt, MASK, kX, T4, SWZ, kRepW, T1, LITI, 0, SWZ, kRepX, T4,
};
// The absolute value clears the sign bit of the high word, so both infinities match. The flag
// waits in T0.z until the tail reads it.
constexpr int32_t kDtoiInfinityTestKivo[] = {
    N, IrSetEInt, MASK, kZ, T0, ABS, SWZ, kRepY, T0, LITI, 0x7FF00000,
};
// Restores the sign, then saturates. An exponent above 31 means a magnitude of at least 2^31, so
// 2^31 itself (e = 32) gives 2147483647. The value -2^31 takes the same path and gets INT32_MIN,
// which is also its exact result. The sign is read from the high word kept in T0.y.
constexpr int32_t kDtoiTailKivo[] = {
    N, IrSubInt, MASK, kY, T4, LITI, 0, SWZ, kRepX, T4,
    N, IrCndGEInt, MASK, kX, T4, SWZ, kRepY, T0, SWZ, kRepX, T4, SWZ, kRepY, T4,
    N, IrSetGTInt, MASK, kWm, T4, SWZ, kRepY, T1, LITI, 31,
    N, IrOrInt, MASK, kWm, T4, SWZ, kRepW, T4, SWZ, kRepZ, T0,
    N, IrCndGEInt, MASK, kZ, T4, SWZ, kRepY, T0, LITI, 2147483647, LITI, INT32_MIN,
    N, IrCndEInt, MASK, kX, T4, SWZ, kRepW, T4, SWZ, kRepX, T4, SWZ, kRepZ, T4,
    N, IrMovFloat, D0, SWZ, kRepX, T4, R};
// Without the sign: all ones past 32 bits or for +infinity, 0 for negatives.
constexpr int32_t kDtouInfinityTestKivo[] = {
    N, IrSetEInt, MASK, kZ, T0, SWZ, kRepY, T0, LITI, 0x7FF00000,
};
// The limit is 32 here because the full unsigned range fits: 4294967295 has exponent 32 and
// passes, 2^32 has 33 and becomes all ones. The test for negatives has to come last, so that a
// large negative number ends as 0 and not as all ones.
constexpr int32_t kDtouTailKivo[] = {
    N, IrSetGTInt, MASK, kWm, T4, SWZ, kRepY, T1, LITI, 32,
    N, IrOrInt, MASK, kWm, T4, SWZ, kRepW, T4, SWZ, kRepZ, T0,
    N, IrCndEInt, MASK, kX, T4, SWZ, kRepW, T4, SWZ, kRepX, T4, LITI, -1,
    N, IrCndGEInt, MASK, kX, T4, SWZ, kRepY, T0, SWZ, kRepX, T4, LITI, 0,
    N, IrMovFloat, D0, SWZ, kRepX, T4, R};
// The infinity test must follow the head, which loads T0, and precede the tail, which reads T0.z.
// The shared shift part touches neither T0.y nor T0.z, so the sign and the flag survive it.
constexpr auto kDtoiKivo = JoinScripts(kDoubleToIntHeadKivo, kDtoiInfinityTestKivo, kDoubleToIntShiftKivo, kDtoiTailKivo);
constexpr auto kDtouKivo = JoinScripts(kDoubleToIntHeadKivo, kDtouInfinityTestKivo, kDoubleToIntShiftKivo, kDtouTailKivo);

// ---- structured control flow (block ops) ----
constexpr int32_t kIfc[] = {B, kOpOpen, 107, R};
// The number after kOpOpen is its argument, not an op of its own; IlScriptArgumentCount reports
// one word for it. It tells which condition opens the block.
constexpr int32_t kIfnz[] = {B, kOpOpen, 106, R};
constexpr int32_t kIfLogicalZ[] = {B, kOpOpen, 108, R};
constexpr int32_t kIfLogicalNz[] = {B, kOpOpen, 109, R};
constexpr int32_t kElse[] = {B, kOpElseBlk, R};
constexpr int32_t kEndif[] = {B, kOpEndifBlk, R};
constexpr int32_t kLoop[] = {B, kOpLoopBlk, R};
constexpr int32_t kEndloop[] = {B, kOpEndLoopBlk, R};
constexpr int32_t kBreakx[] = {B, kOpBreakx, R};
constexpr int32_t kBreak[] = {B, kOpBreak, R};
constexpr int32_t kContinue[] = {B, kOpContinue, R};
// A conditional break is written as a block holding just the break: open, break, close. The
// condition number is the one the matching if script uses, 107 as in kIfc, and the continue forms
// follow the same pattern. Leaving out the closing op would leave the block open.
constexpr int32_t kBreakc[] = {B, kOpOpen, 107, kOpBreak, kOpEndifBlk, R};
constexpr int32_t kBreakZ[] = {B, kOpOpen, 108, kOpBreak, kOpEndifBlk, R};
constexpr int32_t kBreakNz[] = {B, kOpOpen, 109, kOpBreak, kOpEndifBlk, R};
constexpr int32_t kContinuec[] = {B, kOpOpen, 107, kOpContinue, kOpEndifBlk, R};
constexpr int32_t kContinueZ[] = {B, kOpOpen, 108, kOpContinue, kOpEndifBlk, R};
constexpr int32_t kContinueNz[] = {B, kOpOpen, 109, kOpContinue, kOpEndifBlk, R};
constexpr int32_t kCase[] = {B, kOpOpen, 117, R};
constexpr int32_t kEndswitch[] = {B, kOpEndSwitchStep, R};
constexpr int32_t kPhase[] = {B, kOpPhase, R};
constexpr int32_t kEndphase[] = {B, kOpEndPhase, R};
constexpr int32_t kInstances[] = {B, kOpInstances, R};

// ---- sub-script groups ----
// Control-field groups select entries 0-3.
constexpr int32_t kLogClamp[] = {B, N, IrLogClamp, D0, SWZ, kRepW, S0, R};
// The IEEE variant of kLogClamp, with the same registers: it reads S0.w and writes D0.
constexpr int32_t kLogIeee[] = {B, N, IrLogIEEE, D0, SWZ, kRepW, S0, R};

// Inverts one channel of T0 in place. Mask and Rep must name the same channel; kDiv relies on the
// other three staying untouched between its four calls.
template <IrOp Op, int32_t Mask, int32_t Rep>
constexpr int32_t kRecipChannel[] = {B, N, Op, MASK, Mask, T0, SWZ, Rep, T0, R};
// Takes the reciprocal, or reciprocal square root, of S0.w straight into D0.
template <IrOp Op>
constexpr int32_t kRecipOf[] = {B, N, Op, D0, SWZ, kRepW, S0, R};
// Replaces T0 by the reciprocal square root of T0.x. kNrm leaves the squared length in T0 before
// its call and takes the scale from T0 after it: (3, 4, 0) gives 25, then 0.2, and finally (0.6,
// 0.8, 0).
template <IrOp Op>
constexpr int32_t kNormalise[] = {B, N, Op, T0, SWZ, kRepX, T0, R};

constexpr int32_t kReflectFirst[] = {B, N, IrDot4, T0, S0, S1, N, IrDot4, T1, S1, S1, N, IrAddFloat, T0, T0, T0,
                                     N, IrMulFloat, T0, T0, S1, N, IrMulAddFloat, D0, SWZ, kRepW, T1, S0, NEG, T0, R};
// The shorter form I - 2 * (I.N) * N, which is a true reflection only for a normal of unit length.
// For I = (1, -1, 0, 0) and N = (0, 1, 0, 0) the doubled dot product is -2 and the result (1, 1,
// 0, 0).
constexpr int32_t kReflectSecond[] = {B, N, IrDot4, T0, S0, S1, N, IrAddFloat, T0, T0, T0,
                                      N, IrMulAddFloat, D0, SWZ, kRepW, NEG, T0, S1, S0, R};

// Relational groups: entry r = control & 7 (0-5).
template <IrOp Op, int32_t A, int32_t Bs>
constexpr int32_t kCmpSelect[] = {B, N, Op, D0, BIAS, S0, A, Bs, R};
// Entries 0 to 5 put 1 or 0 in T0 for S0 not equal, equal, greater or equal, greater, less or
// equal, and less than zero. The first two go through the absolute value, so inequality is |x| > 0
// and equality is 0 >= |x|.
constexpr int32_t kCmpB0[] = {B, N, IrSetGTFloat, T0, ABS, BIAS, S0, LITF, 0, R};
constexpr int32_t kCmpB1[] = {B, N, IrSetGEFloat, T0, LITF, 0, ABS, BIAS, S0, R};
constexpr int32_t kCmpB2[] = {B, N, IrSetGEFloat, T0, BIAS, S0, LITF, 0, R};
constexpr int32_t kCmpB3[] = {B, N, IrSetGTFloat, T0, BIAS, S0, LITF, 0, R};
constexpr int32_t kCmpB4[] = {B, N, IrSetGEFloat, T0, LITF, 0, BIAS, S0, R};
constexpr int32_t kCmpB5[] = {B, N, IrSetGTFloat, T0, LITF, 0, BIAS, S0, R};
template <IrOp Op, int32_t A, int32_t Bs>
constexpr int32_t kCmpOndrel[] = {B, N, Op, T1, BIAS, S0, LITF, 0, N, IrCndEInt, D0, T1, A, Bs, R};

// Selects between the literal vectors 0 and 1 (`ZeroFirst`: 0 when the select's condition holds).
template <IrOp Sel, bool ZeroFirst>
constexpr int32_t kSetColumn1[] = {B, N, IrAddFloat, T0, S0, NEG, S1, N, Sel, D0, T0,
                                   kOpLit4, F(ZeroFirst ? 0.0f : 1.0f), F(ZeroFirst ? 0.0f : 1.0f),
                                   F(ZeroFirst ? 0.0f : 1.0f), F(ZeroFirst ? 0.0f : 1.0f),
                                   kOpLit4, F(ZeroFirst ? 1.0f : 0.0f), F(ZeroFirst ? 1.0f : 0.0f),
                                   F(ZeroFirst ? 1.0f : 0.0f), F(ZeroFirst ? 1.0f : 0.0f), R};
// Makes a mask with the comparison, then turns it into a number: a zero mask selects 0, any other
// selects 1.0.
template <IrOp Set, int32_t A, int32_t Bs>
constexpr int32_t kSetColumn2[] = {B, N, Set, T1, A, Bs, N, IrCndEInt, D0, T1, LITF, 0, LITF, F(1.0f), R};
// The comparison writes 0 or 1.0 by itself, so no select is needed.
template <IrOp Set, int32_t A, int32_t Bs>
constexpr int32_t kSetColumn3[] = {B, N, Set, D0, A, Bs, R};

}  // namespace

IlScript IlSampleScript() { return kSample; }
IlScript IlNopScript() { return kNop; }

namespace {

// Count sizes the array that Groups fills, so the enumerators have to run from 0 without gaps and
// Count has to stay last.
constexpr uint32_t kGroupCount = static_cast<uint32_t>(IlScriptGroup::Count);
// The relational groups fill all six places; smaller groups leave the remaining entries empty.
constexpr uint32_t kMaxEntries = 6;

// One sub-script group: its variants and how many of them are valid. Entries at or beyond size are
// empty scripts, so readers compare with size before they index.
struct Group {
  uint32_t size;
  std::array<IlScript, kMaxEntries> entries;
};

// Control-field groups: entries 2 and 3 equal entry 1, except the
// reciprocal groups, where 3 equals 2.
constexpr Group Control(IlScript first, IlScript other) { return {4, {first, other, other, other}}; }
// The order is clamping, FF, IEEE, and the IEEE script is stored twice so that control value 3
// behaves like 2.
constexpr Group Recip(IlScript clamp, IlScript ff, IlScript ieee) { return {4, {clamp, ff, ieee, ieee}}; }
template <int32_t Mask, int32_t Rep>
constexpr Group RecipChannel() {
  return Recip(kRecipChannel<IrRecipClamp, Mask, Rep>, kRecipChannel<IrRecipFF, Mask, Rep>,
               kRecipChannel<IrRecipIEEE, Mask, Rep>);
}

// Builds the group table on the first call and returns the same one afterwards. A group that is
// not filled in here keeps size 0 and so yields an empty script from IlGroupScript.
const std::array<Group, kGroupCount>& Groups() {
  static const std::array<Group, kGroupCount> groups = [] {
    std::array<Group, kGroupCount> g{};
    auto at = [&](IlScriptGroup k) -> Group& { return g[static_cast<uint32_t>(k)]; };
    at(IlScriptGroup::A) = Control(kLogClamp, kLogIeee);
    // The logarithm groups B to E are defined with the numeric expansions. Only entries 0 and 1
    // are asked for, as Control repeats entry 1 for control values 2 and 3.
    for (IlScriptGroup k : {IlScriptGroup::B, IlScriptGroup::C, IlScriptGroup::D, IlScriptGroup::E})
      at(k) = Control(IlLogGroupEntry(k, 0), IlLogGroupEntry(k, 1));
    at(IlScriptGroup::Rcp0) = RecipChannel<kX, kRepX>();
    at(IlScriptGroup::Rcp1) = RecipChannel<kY, kRepY>();
    at(IlScriptGroup::Rcp2) = RecipChannel<kZ, kRepZ>();
    at(IlScriptGroup::Rcp3) = RecipChannel<kWm, kRepW>();
    at(IlScriptGroup::Rcp4) = Recip(kRecipOf<IrRecipClamp>, kRecipOf<IrRecipFF>, kRecipOf<IrRecipIEEE>);
    at(IlScriptGroup::Rcp5) = Recip(kRecipOf<IrRecipSqrtClamp>, kRecipOf<IrRecipSqrtFF>, kRecipOf<IrRecipSqrtIEEE>);
    at(IlScriptGroup::Normalise) =
        Recip(kNormalise<IrRecipSqrtClamp>, kNormalise<IrRecipSqrtFF>, kNormalise<IrRecipSqrtIEEE>);
    // The entries keep the order not equal, equal, greater or equal, greater, less or equal, less,
    // and give S1 where the relation to zero holds, S2 elsewhere. There is no select for the
    // negated relations, so those swap the two values: entry 4 takes S2 when S0 > 0 and S1
    // otherwise, which is less or equal.
    at(IlScriptGroup::CmpA) = {6, {kCmpSelect<IrCndEFloat, S2, S1>, kCmpSelect<IrCndEFloat, S1, S2>,
                                   kCmpSelect<IrCndGEFloat, S1, S2>, kCmpSelect<IrCndGTFloat, S1, S2>,
                                   kCmpSelect<IrCndGTFloat, S2, S1>, kCmpSelect<IrCndGEFloat, S2, S1>}};
    at(IlScriptGroup::CmpB) = {6, {kCmpB0, kCmpB1, kCmpB2, kCmpB3, kCmpB4, kCmpB5}};
    // Same relation order as CmpA, but the select picks its first value when the mask is zero. The
    // value for a relation that holds therefore stands second in entries 0 to 3. Entries 4 and 5
    // test the opposite relation and put S1 first.
    at(IlScriptGroup::CmpC) = {6, {kCmpOndrel<IrSetNE_Dx10, S2, S1>, kCmpOndrel<IrSetE_Dx10, S2, S1>,
                                   kCmpOndrel<IrSetGE_Dx10, S2, S1>, kCmpOndrel<IrSetGTDx10, S2, S1>,
                                   kCmpOndrel<IrSetGTDx10, S1, S2>, kCmpOndrel<IrSetGE_Dx10, S1, S2>}};
    at(IlScriptGroup::Reflect) = {2, {kReflectFirst, kReflectSecond}};
    // Selects on the sign of S0 - S1, with the relation order of the compare groups. For 2 and 5
    // the difference is -3: entry 5, less than, finds it is not >= 0 and takes the second vector,
    // 1.
    at(IlScriptGroup::SetColumn1) = {6, {kSetColumn1<IrCndEFloat, true>, kSetColumn1<IrCndEFloat, false>,
                                         kSetColumn1<IrCndGEFloat, false>, kSetColumn1<IrCndGTFloat, false>,
                                         kSetColumn1<IrCndGTFloat, true>, kSetColumn1<IrCndGEFloat, true>}};
    // Less-or-equal and less-than have no comparison of their own, so entries 4 and 5 swap the
    // sources: S0 <= S1 is asked as S1 >= S0. SetColumn3 does the same.
    at(IlScriptGroup::SetColumn2) = {6, {kSetColumn2<IrSetNE_Dx10, S0, S1>, kSetColumn2<IrSetE_Dx10, S0, S1>,
                                         kSetColumn2<IrSetGE_Dx10, S0, S1>, kSetColumn2<IrSetGTDx10, S0, S1>,
                                         kSetColumn2<IrSetGE_Dx10, S1, S0>, kSetColumn2<IrSetGTDx10, S1, S0>}};
    at(IlScriptGroup::SetColumn3) = {6, {kSetColumn3<IrSetNEFloat, S0, S1>, kSetColumn3<IrSetEFloat, S0, S1>,
                                         kSetColumn3<IrSetGEFloat, S0, S1>, kSetColumn3<IrSetGTFloat, S0, S1>,
                                         kSetColumn3<IrSetGEFloat, S1, S0>, kSetColumn3<IrSetGTFloat, S1, S0>}};
    return g;
  }();
  return groups;
}

// ---- LDS element operations ----
// Loads read the element into D0; stores and atomics write the LDS register
// from S1 (and S2); atomics with a result then project it into D0.
template <int32_t Op>
inline constexpr int32_t kLdsLoad[] = {B, N, Op, D0, kOpLdsAddr, R};
template <int32_t Op>
inline constexpr int32_t kLdsWrite[] = {B, N, Op, kOpLds, kOpLdsAddr, S1, R};
// For ops that need two data sources, such as the masked-or and compare forms.
template <int32_t Op>
inline constexpr int32_t kLdsWrite2[] = {B, N, Op, kOpLds, kOpLdsAddr, S1, S2, R};
// The atomic delivers the earlier value through the LDS register, so the projection has to follow
// it directly to bring that value into D0.
template <int32_t Op>
inline constexpr int32_t kLdsReturn[] = {B, N, Op, kOpLds, kOpLdsAddr, S1, N, IrProjection, D0, kOpLds, R};
template <int32_t Op>
inline constexpr int32_t kLdsReturn2[] = {B, N, Op, kOpLds, kOpLdsAddr, S1, S2, N, IrProjection, D0, kOpLds, R};

// ---- Vector LDS accesses (an LDS row is four dwords) ----
constexpr int32_t CIF = kOpCif, CTHEN = kOpCthen, CELSE = kOpCelse, CENDIF = kOpCendif;
// Kivo family: the read names the lane (T0.x, the thread's low two bits) and
// the row (T0.y); under the group-fits condition the row is offset by the
// group's share of the memory.
constexpr int32_t kLdsGroupOffset[] = {CIF, kCondLdsFits, CTHEN,
                                       N, IrAndInt, MASK, kZ, T7, SWZ, kRepX, kOpTbidf, kOpZeroK,
                                       N, IrMulLowInt, MASK, kZ, T7, SWZ, kRepZ, T7, kOpLitLdsGroup,
                                       N, IrAddInt, MASK, kY, T0, SWZ, kRepY, T0, SWZ, kRepZ, T7,
                                       CELSE, CENDIF};
// Splits the thread index S0.x into a lane (low two bits) and a group of four (the rest), then
// forms row = group * share + S0.y. Thread 6 is lane 2 of group 1; with a share of 8 and S0.y = 3
// the row is 11. In the shared case the index is masked before the shift. The row stays in T0.y,
// where kLdsGroupOffset may add to it.
constexpr int32_t kLdsReadVecKivoHead[] = {
    B, N, IrAndInt, MASK, kX, T0, SWZ, kRepX, S0, LITI, 3,
    CIF, kCondLdsShared, CTHEN,
    N, IrAndInt, MASK, kY, T0, SWZ, kRepX, S0, kOpLitWave1,
    N, IrLshrInt, MASK, kY, T0, SWZ, kRepY, T0, LITI, 2,
    CELSE,
    N, IrLshrInt, MASK, kY, T0, SWZ, kRepX, S0, LITI, 2,
    CENDIF,
    N, IrMulLowInt, MASK, kY, T0, SWZ, kRepY, T0, kOpLitLdsThread,
    N, IrAddInt, MASK, kY, T0, SWZ, kRepY, T0, SWZ, kRepY, S0};
// The group offset sits between the head, which completes the row in T0.y, and the load, whose
// swizzle 0x01000100 reads lane and row from T0.x and T0.y.
constexpr auto kLdsReadVecKivo = JoinScripts(
    kLdsReadVecKivoHead, kLdsGroupOffset,
    std::array<int32_t, 8>{N, IrDSLoad, kOpLdsMode, D0, kOpLds, SWZ, W(0x01000100), T0}, kScriptEnd);
// Kivo family, unaligned vector load: the two rows around the dword offset
// o (T1.x; its position p in the row T1.y, the row T1.z) are read into T2
// and T3, the windows starting at dwords 1-3 of T2 formed in T4-T6, and p
// selects among T2, T4, T5, T6.
constexpr int32_t kLdsLoadVecKivoHead[] = {
    B, N, IrAndInt, MASK, kX, T0, SWZ, kRepX, S0, LITI, 3,
    N, IrAddInt, MASK, kX, T1, SWZ, kRepX, S1, kOpLitLdsBase,
    N, IrLshrInt, MASK, kX, T1, SWZ, kRepX, T1, LITI, 2,
    N, IrAndInt, MASK, kY, T1, SWZ, kRepX, T1, LITI, 3,
    N, IrSubInt, MASK, kZ, T1, SWZ, kRepX, T1, SWZ, kRepY, T1,
    N, IrLshrInt, MASK, kY, T0, SWZ, kRepX, S0, LITI, 2,
    N, IrMulLowInt, MASK, kY, T0, SWZ, kRepY, T0, kOpLitLdsThread};
// Two reads, four dwords apart, cover any starting position. With a byte offset of 20 and a zero
// base, the dword is 5, so p = 1 and the aligned row begins at 4. T2 holds dwords 4 to 7 and T3
// holds 8 to 11, and T4 takes 5, 6, 7 from T2 and 8 from T3. The selects run from p = 2 or 3 back
// to p = 0, so the last one, which picks the unshifted T2, has the final say.
constexpr int32_t kLdsLoadVecKivoTail[] = {
    N, IrAddInt, MASK, kY, T0, SWZ, kRepY, T0, SWZ, kRepZ, T1,
    N, IrAddInt, MASK, kZ, T0, SWZ, kRepY, T0, LITI, 4,
    N, IrDSLoad, kOpSrcWide, T2, kOpLds, SWZ, W(0x01000100), T0,
    N, IrDSLoad, kOpSrcWide, T3, kOpLds, SWZ, W(0x02000200), T0,
    N, IrMovFloat, MASK, W(0x01000000), T4, SWZ, W(0x03030201), T2,
    N, IrMovFloat, MASK, kWm, T4, SWZ, kRepX, T3,
    N, IrMovFloat, MASK, kXY, T5, SWZ, W(0x03030302), T2,
    N, IrMovFloat, MASK, kZW, T5, SWZ, W(0x01000000), T3,
    N, IrMovFloat, MASK, kX, T6, SWZ, kRepW, T2,
    N, IrMovFloat, MASK, W(0x00000001), T6, SWZ, W(0x02010000), T3,
    N, IrSetNEInt, MASK, kX, T7, SWZ, kRepY, T1, LITI, 1,
    N, IrSetNEInt, MASK, kY, T7, SWZ, kRepY, T1, LITI, 2,
    N, IrCndEInt, T8, SWZ, kRepY, T7, T5, T6,
    N, IrCndEInt, T8, SWZ, kRepX, T7, T4, T8,
    N, IrCndEInt, D0, SWZ, kRepY, T1, T2, T8, R};
constexpr auto kLdsLoadVecKivo = JoinScripts(kLdsLoadVecKivoHead, kLdsGroupOffset, kLdsLoadVecKivoTail);
// Ondrel family: one dword access per channel of D0 written from the result,
// at the address in T0.x plus four bytes per channel.
constexpr int32_t kLdsReadEachChannel[] = {
    CIF, kCondWritesX, CTHEN, N, IrLDSRead, MASK, kX, D0, SWZ, kRepX, T0, CELSE, CENDIF,
    CIF, kCondWritesX + 1, CTHEN, N, IrAddInt, MASK, kY, T0, SWZ, kRepX, T0, LITI, 4,
    N, IrLDSRead, MASK, kY, D0, SWZ, kRepY, T0, CELSE, CENDIF,
    CIF, kCondWritesX + 2, CTHEN, N, IrAddInt, MASK, kZ, T0, SWZ, kRepX, T0, LITI, 8,
    N, IrLDSRead, MASK, kZ, D0, SWZ, kRepZ, T0, CELSE, CENDIF,
    CIF, kCondWritesW, CTHEN, N, IrAddInt, MASK, kWm, T0, SWZ, kRepX, T0, LITI, 12,
    N, IrLDSRead, MASK, kWm, D0, SWZ, kRepW, T0, CELSE, CENDIF, R};
// Store counterpart of kLdsReadEachChannel; Value is the operand holding the data. Later channels
// derive their address from T0.x, so nothing here may overwrite it, and their addresses go to
// T0.y, z and w. Channel z, for instance, is written at T0.x + 8. The run ends with R and must
// therefore be the last part of a join.
template <int32_t Value>
inline constexpr int32_t kLdsWriteEachChannel[] = {
    CIF, kCondWritesX, CTHEN, N, IrLDSWrite, kOpLds, SWZ, kRepX, T0, SWZ, kRepX, Value, CELSE, CENDIF,
    CIF, kCondWritesX + 1, CTHEN, N, IrAddInt, MASK, kY, T0, SWZ, kRepX, T0, LITI, 4,
    N, IrLDSWrite, kOpLds, SWZ, kRepY, T0, SWZ, kRepY, Value, CELSE, CENDIF,
    CIF, kCondWritesX + 2, CTHEN, N, IrAddInt, MASK, kZ, T0, SWZ, kRepX, T0, LITI, 8,
    N, IrLDSWrite, kOpLds, SWZ, kRepZ, T0, SWZ, kRepZ, Value, CELSE, CENDIF,
    CIF, kCondWritesW, CTHEN, N, IrAddInt, MASK, kWm, T0, SWZ, kRepX, T0, LITI, 12,
    N, IrLDSWrite, kOpLds, SWZ, kRepW, T0, SWZ, kRepW, Value, CELSE, CENDIF, R};
// Forms the byte address (S0.x * share + S0.y) * 4. The shift by 2 comes last because the share
// and the offset count dwords, while the per-channel accesses step in bytes.
constexpr int32_t kLdsReadVecOndrelHead[] = {
    B, N, IrMulLowInt, MASK, kX, T0, SWZ, kRepX, S0, kOpLitLdsThread,
    N, IrAddInt, MASK, kX, T0, SWZ, kRepX, T0, SWZ, kRepY, S0,
    N, IrLshlInt, MASK, kX, T0, SWZ, kRepX, T0, LITI, 2};
// Same address form as the read, but the thread index and offset come from kOpItidf and
// kOpLitBits18, because S0 carries the data to be written. With index 3, share 8 and offset 2 the
// address is 26 dwords, or 104 bytes.
constexpr int32_t kLdsWriteVecOndrelHead[] = {
    B, N, IrMulLowInt, MASK, kX, T0, SWZ, kRepX, kOpItidf, kOpLitLdsThread,
    N, IrAddInt, MASK, kX, T0, SWZ, kRepX, T0, kOpLitBits18,
    N, IrLshlInt, MASK, kX, T0, SWZ, kRepX, T0, LITI, 2};
// The element address is used as it is, without the shift of the two heads above.
constexpr int32_t kLdsAddressToT0[] = {B, N, IrMovFloat, MASK, kX, T0, SWZ, kRepX, kOpLdsAddr};
constexpr auto kLdsReadVecOndrel = JoinScripts(kLdsReadVecOndrelHead, kLdsReadEachChannel);
// The data operand differs between the two stores: S0 here, S2 in kLdsStoreVecOndrel, whose
// address is resolved from the operands before it.
constexpr auto kLdsWriteVecOndrel = JoinScripts(kLdsWriteVecOndrelHead, kLdsWriteEachChannel<S0>);
constexpr auto kLdsLoadVecOndrel = JoinScripts(kLdsAddressToT0, kLdsReadEachChannel);
constexpr auto kLdsStoreVecOndrel = JoinScripts(kLdsAddressToT0, kLdsWriteEachChannel<S2>);

// ---- GDS element operations (Kivo family; loads both families) ----
// The element address goes to T1.x and the values to T1.y (and T1.z); the
// operation reads them all from T1, and a result is projected into D0.
constexpr int32_t kGdsAddress[] = {B, N, IrMovFloat, MASK, kX, T1, SWZ, kRepX, kOpGdsAddr};
constexpr int32_t kGdsValue[] = {N, IrMovFloat, MASK, kY, T1, SWZ, kRepX, S1};
// Two-value ops need address, first value and second value side by side in T1.x, y and z.
constexpr int32_t kGdsValues[] = {N, IrMovFloat, MASK, kY, T1, SWZ, kRepX, S1,
                                  N, IrMovFloat, MASK, kZ, T1, SWZ, kRepX, S2};
// Ends with R, so it closes a script; the return forms put no R before it.
constexpr int32_t kGdsProject[] = {N, IrProjection, D0, kOpGds, R};
// A load needs only the address, which is why both families can share this form.
template <int32_t Op>
inline constexpr auto kGdsLoad = JoinScripts(kGdsAddress, std::array<int32_t, 7>{N, Op, D0, SWZ, kRepX, T1, R});
// The swizzle 0x00000100 reads x then y, so the op finds the address first and the value second in
// the one register.
template <int32_t Op>
inline constexpr auto kGdsWriteKivo =
    JoinScripts(kGdsAddress, kGdsValue, std::array<int32_t, 7>{N, Op, kOpGds, SWZ, W(0x00000100), T1, R});
// The swizzle 0x00020100 adds z as the third component for the second value.
template <int32_t Op>
inline constexpr auto kGdsWrite2Kivo =
    JoinScripts(kGdsAddress, kGdsValues, std::array<int32_t, 7>{N, Op, kOpGds, SWZ, W(0x00020100), T1, R});
// The middle part has six words rather than seven because R comes from kGdsProject. An R left here
// would end the script before the result reached D0.
template <int32_t Op>
inline constexpr auto kGdsReturnKivo =
    JoinScripts(kGdsAddress, kGdsValue, std::array<int32_t, 6>{N, Op, kOpGds, SWZ, W(0x00000100), T1}, kGdsProject);
template <int32_t Op>
inline constexpr auto kGdsReturn2Kivo =
    JoinScripts(kGdsAddress, kGdsValues, std::array<int32_t, 6>{N, Op, kOpGds, SWZ, W(0x00020100), T1}, kGdsProject);

// ---- GDS element operations (Ondrel family) ----
// The operation reads the address from T1.x and takes the values as its
// own sources (the scalar chips give GDS opcodes two or three).
template <int32_t Op>
inline constexpr auto kGdsWriteOndrel =
    JoinScripts(kGdsAddress, std::array<int32_t, 8>{N, Op, kOpGds, SWZ, kRepX, T1, S1, R});
// The address comes from T1.x alone and the values are separate sources, so nothing is gathered
// into T1.y and z as in the Kivo form.
template <int32_t Op>
inline constexpr auto kGdsWrite2Ondrel =
    JoinScripts(kGdsAddress, std::array<int32_t, 9>{N, Op, kOpGds, SWZ, kRepX, T1, S1, S2, R});
template <int32_t Op>
inline constexpr auto kGdsReturnOndrel =
    JoinScripts(kGdsAddress, std::array<int32_t, 7>{N, Op, kOpGds, SWZ, kRepX, T1, S1}, kGdsProject);
template <int32_t Op>
inline constexpr auto kGdsReturn2Ondrel =
    JoinScripts(kGdsAddress, std::array<int32_t, 8>{N, Op, kOpGds, SWZ, kRepX, T1, S1, S2}, kGdsProject);

using Row = ScriptRow;

// The rows may stand in any order, but a name listed more than once needs family masks that do not
// overlap. ScriptsByOpcode stores rows one after another, so for the same opcode and family a
// later row would silently replace an earlier one.
const Row kRows[] = {
    {"nop", kAll, kNop}, {"default", kAll, kNop}, {"NOISE", kAll, kNoise},
    {"sub", kAll, kSub}, {"dsub", kAll, kDsub}, {"inegate", kAll, kInegate}, {"lrp", kAll, kLrp},
    {"clamp", kAll, kClamp}, {"dp2", kAll, kDp2}, {"dp2add", kAll, kDp2add}, {"crs", kAll, kCrs},
    {"len", kAll, kLen}, {"dist", kAll, kDist}, {"nrm", kAll, kNrm}, {"dst", kAll, kDst}, {"exn", kAll, kExn},
    {"pow", kAll, kPow}, {"rnd", kAll, kRnd}, {"clg", kAll, kClg}, {"div", kAll, kDiv}, {"rcp", kAll, kRcp},
    {"rsq", kAll, kRsq}, {"log", kAll, kLog}, {"reflect", kAll, kReflectCall}, {"ffb", kAll, kFirstbitCall},
    {"lt", kAll, kLt}, {"ilt", kAll, kIlt}, {"ult", kAll, kUlt},
    {"cmov", kKivo | kSoftIl, kCmovKivo}, {"cmov", kOndrel, kCmovOndrel},
    {"cmov_logical", kKivo | kSoftIl, kCmovLogicalKivo}, {"cmov_logical", kOndrel, kCmovLogicalOndrel},
    {"abs", kKivo, kAbsKivo}, {"abs", kOndrel | kSoftIl, kAbsOther},
    {"sgn", kKivo | kSoftIl, kSgnKivo}, {"sgn", kOndrel, kSgnOndrel},
    {"faceforward", kKivo | kSoftIl, kFaceforwardKivo}, {"faceforward", kOndrel, kFaceforwardOndrel},
    {"cmp", kKivo, kCmpKivo}, {"cmp", kOndrel, kCmpCall}, {"cmp", kSoftIl, kCmpSoftIl},
    {"set", kKivo | kSoftIl, kSetA}, {"set", kOndrel, kSetB},
    {"deq", kKivo | kSoftIl, kDeq}, {"dge", kKivo, kDge}, {"dlt", kKivo | kSoftIl, kDltKivo}, {"dlt", kOndrel,
    kDltOndrel},
    {"sincos", kKivo, kSincosKivo}, {"sincos", kOndrel, kSincosOndrel}, {"sincos", kSoftIl, kSincosSoftIl},
    {"dxsincos", kKivo, kSincosKivo}, {"dxsincos", kOndrel, kSincosOndrel},
    {"sin", kOndrel, kSinOndrel}, {"cos", kOndrel, kCosOndrel},
    {"d2f", kHardware, kD2f}, {"ibit_extract", kAll, kIbitExtract}, {"ubit_extract", kAll, kUbitExtract},
    {"invariant_move", kAll, kInvariantMove}, {"PROJECT", kAll, kProject}, {"lod", kAll, kLod},
    {"discard_logicalz", kHardware, kDiscardZ}, {"discard_logicalnz", kHardware, kDiscardNz},
    {"discard_logicalz", kSoftIl, kDiscardZSoftIl}, {"discard_logicalnz", kSoftIl, kDiscardNzSoftIl},
    {"imad", kAll, kImad}, {"umad", kHardware, kUmad}, {"ishl", kKivo, kIshlKivo}, {"ishr", kKivo, kIshrKivo},
    {"ushr", kKivo, kUshrKivo}, {"M4X4", kAll, kM4x4}, {"M4X3", kAll, kM4x3}, {"M3X4", kAll, kM3x4},
    {"M3X3", kAll, kM3x3}, {"M3X2", kAll, kM3x2}, {"transpose", kAll, kTranspose}, {"lit", kHardware, kLitHardware},
    {"expp", kHardware, kExppHardware}, {"expp", kSoftIl, kExppSoftIl},
    {"dtoi", kKivo, kDtoiKivo}, {"dtou", kKivo, kDtouKivo}, {"utod", kKivo, kUtodKivo}, {"itod", kKivo, kItodKivo},
    {"udiv", kKivo, kUdivKivo}, {"umod", kKivo, kUmodKivo}, {"udiv", kOndrel, kUdivOndrel},
    {"umod", kOndrel, kUmodOndrel},
    {"ifc", kAll, kIfc}, {"ifnz", kAll, kIfnz}, {"if_logicalz", kAll, kIfLogicalZ},
    {"if_logicalnz", kAll, kIfLogicalNz}, {"else", kAll, kElse}, {"endif", kAll, kEndif}, {"loop", kAll, kLoop},
    {"whileloop", kAll, kLoop}, {"endloop", kAll, kEndloop}, {"break", kHardware, kBreakx},
    {"break", kSoftIl, kBreak}, {"continue", kAll, kContinue}, {"breakc", kAll, kBreakc},
    {"break_logicalz", kAll, kBreakZ}, {"break_logicalnz", kAll, kBreakNz}, {"continuec", kAll, kContinuec},
    {"continue_logicalz", kAll, kContinueZ}, {"continue_logicalnz", kAll, kContinueNz}, {"case", kAll, kCase},
    {"endswitch", kAll, kEndswitch}, {"hs_fork_phase", kHardware, kPhase}, {"hs_join_phase", kHardware, kPhase},
    {"endphase", kHardware, kEndphase}, {"dcl_num_instances", kHardware, kInstances},
    // Every sampling and fetch opcode runs the one op `sample`.
    {"texld", kAll, kSample}, {"texldb", kAll, kSample}, {"texldd", kAll, kSample}, {"texldms", kAll, kSample},
    {"texweight", kAll, kSample}, {"load", kAll, kSample}, {"sample", kAll, kSample}, {"sample_b", kAll, kSample},
    {"sample_g", kAll, kSample}, {"sample_l", kAll, kSample}, {"sample_c", kAll, kSample},
    {"sample_c_lz", kAll, kSample}, {"sample_c_l", kAll, kSample}, {"sample_c_g", kAll, kSample},
    {"sample_c_b", kAll, kSample}, {"fetch4", kAll, kSample}, {"fetch4c", kAll, kSample},
    {"fetch4po", kAll, kSample}, {"fetch4poc", kAll, kSample}, {"getlod", kAll, kSample},
    {"load_fptr", kAll, kSample},
    {"lds_load", kHardware, kLdsLoad<IrLDSRead>}, {"lds_store", kHardware, kLdsWrite<IrLDSWrite>},
    {"lds_add", kHardware, kLdsWrite<IrLDSAdd>}, {"lds_sub", kHardware, kLdsWrite<IrLDSSub>},
    {"lds_rsub", kHardware, kLdsWrite<IrLDSRSub>}, {"lds_inc", kHardware, kLdsWrite<IrLDSInc>},
    {"lds_dec", kHardware, kLdsWrite<IrLDSDec>}, {"lds_min", kHardware, kLdsWrite<IrLDSMin>},
    {"lds_max", kHardware, kLdsWrite<IrLDSMax>}, {"lds_umin", kHardware, kLdsWrite<IrLDSUMin>},
    {"lds_umax", kHardware, kLdsWrite<IrLDSUMax>}, {"lds_and", kHardware, kLdsWrite<IrLDSAnd>},
    {"lds_or", kHardware, kLdsWrite<IrLDSOr>}, {"lds_xor", kHardware, kLdsWrite<IrLDSXor>},
    {"lds_mskor", kHardware, kLdsWrite2<IrLDSMskor>}, {"lds_cmp", kHardware, kLdsWrite2<IrLDSCmp>},
    {"lds_read_add", kHardware, kLdsReturn<IrLDSReadAdd>}, {"lds_read_sub", kHardware, kLdsReturn<IrLDSReadSub>},
    {"lds_read_rsub", kHardware, kLdsReturn<IrLDSReadRSub>}, {"lds_read_inc", kHardware, kLdsReturn<IrLDSReadInc>},
    {"lds_read_dec", kHardware, kLdsReturn<IrLDSReadDec>}, {"lds_read_min", kHardware, kLdsReturn<IrLDSReadMin>},
    {"lds_read_max", kHardware, kLdsReturn<IrLDSReadMax>}, {"lds_read_umin", kHardware, kLdsReturn<IrLDSReadUMin>},
    {"lds_read_umax", kHardware, kLdsReturn<IrLDSReadUMax>}, {"lds_read_and", kHardware, kLdsReturn<IrLDSReadAnd>},
    {"lds_read_or", kHardware, kLdsReturn<IrLDSReadOr>}, {"lds_read_xor", kHardware, kLdsReturn<IrLDSReadXor>},
    {"lds_read_xchg", kHardware, kLdsReturn<IrLDSReadXchg>},
    {"lds_read_mskor", kHardware, kLdsReturn2<IrLDSReadMskor>},
    {"lds_read_cmp_xchg", kHardware, kLdsReturn2<IrLDSCmpXchg>},
    {"lds_read_vec", kKivo, kLdsReadVecKivo}, {"lds_load_vec", kKivo, kLdsLoadVecKivo},
    {"lds_read_vec", kOndrel, kLdsReadVecOndrel}, {"lds_write_vec", kOndrel, kLdsWriteVecOndrel},
    {"lds_load_vec", kOndrel, kLdsLoadVecOndrel}, {"lds_store_vec", kOndrel, kLdsStoreVecOndrel},
    {"lds_load_byte", kHardware, kLdsLoad<IrLDSReadByte>}, {"lds_load_short", kHardware, kLdsLoad<IrLDSReadShort>},
    {"lds_load_ubyte", kHardware, kLdsLoad<IrLDSReadUByte>},
    {"lds_load_ushort", kHardware, kLdsLoad<IrLDSReadUShort>},
    {"lds_store_byte", kHardware, kLdsWrite<IrLDSWriteByte>},
    {"lds_store_short", kHardware, kLdsWrite<IrLDSWriteShort>},
    {"gds_load", kKivo, kGdsLoad<IrGDSRead>}, {"gds_store", kKivo, kGdsWriteKivo<IrGDSWrite>},
    {"gds_add", kKivo, kGdsWriteKivo<IrGDSAdd>}, {"gds_sub", kKivo, kGdsWriteKivo<IrGDSSub>},
    {"gds_rsub", kKivo, kGdsWriteKivo<IrGDSRSub>}, {"gds_inc", kKivo, kGdsWriteKivo<IrGDSInc>},
    {"gds_dec", kKivo, kGdsWriteKivo<IrGDSDec>}, {"gds_min", kKivo, kGdsWriteKivo<IrGDSMin>},
    {"gds_max", kKivo, kGdsWriteKivo<IrGDSMax>}, {"gds_umin", kKivo, kGdsWriteKivo<IrGDSUMin>},
    {"gds_umax", kKivo, kGdsWriteKivo<IrGDSUMax>}, {"gds_and", kKivo, kGdsWriteKivo<IrGDSAnd>},
    {"gds_or", kKivo, kGdsWriteKivo<IrGDSOr>}, {"gds_xor", kKivo, kGdsWriteKivo<IrGDSXor>},
    {"gds_mskor", kKivo, kGdsWrite2Kivo<IrGDSMskor>}, {"gds_cmp_store", kKivo, kGdsWrite2Kivo<IrGDSCmpStore>},
    {"gds_read_add", kKivo, kGdsReturnKivo<IrGDSReadAdd>}, {"gds_read_sub", kKivo, kGdsReturnKivo<IrGDSReadSub>},
    {"gds_read_rsub", kKivo, kGdsReturnKivo<IrGDSReadRSub>}, {"gds_read_inc", kKivo, kGdsReturnKivo<IrGDSReadInc>},
    {"gds_read_dec", kKivo, kGdsReturnKivo<IrGDSReadDec>}, {"gds_read_min", kKivo, kGdsReturnKivo<IrGDSReadMin>},
    {"gds_read_max", kKivo, kGdsReturnKivo<IrGDSReadMax>}, {"gds_read_umin", kKivo, kGdsReturnKivo<IrGDSReadUMin>},
    {"gds_read_umax", kKivo, kGdsReturnKivo<IrGDSReadUMax>}, {"gds_read_and", kKivo, kGdsReturnKivo<IrGDSReadAnd>},
    {"gds_read_or", kKivo, kGdsReturnKivo<IrGDSReadOr>}, {"gds_read_xor", kKivo, kGdsReturnKivo<IrGDSReadXor>},
    {"gds_read_xchg", kKivo, kGdsReturnKivo<IrGDSReadXchg>},
    {"gds_read_mskor", kKivo, kGdsReturn2Kivo<IrGDSReadMskor>},
    // The Ondrel family: the 32-bit GDS forms, and the 64-bit LDS and GDS forms.
    {"gds_load", kOndrel, kGdsLoad<IrGDSRead>}, {"gds_store", kOndrel, kGdsWriteOndrel<IrGDSWrite>},
    {"gds_add", kOndrel, kGdsWriteOndrel<IrGDSAdd>}, {"gds_sub", kOndrel, kGdsWriteOndrel<IrGDSSub>},
    {"gds_rsub", kOndrel, kGdsWriteOndrel<IrGDSRSub>}, {"gds_inc", kOndrel, kGdsWriteOndrel<IrGDSInc>},
    {"gds_dec", kOndrel, kGdsWriteOndrel<IrGDSDec>}, {"gds_min", kOndrel, kGdsWriteOndrel<IrGDSMin>},
    {"gds_max", kOndrel, kGdsWriteOndrel<IrGDSMax>}, {"gds_umin", kOndrel, kGdsWriteOndrel<IrGDSUMin>},
    {"gds_umax", kOndrel, kGdsWriteOndrel<IrGDSUMax>}, {"gds_and", kOndrel, kGdsWriteOndrel<IrGDSAnd>},
    {"gds_or", kOndrel, kGdsWriteOndrel<IrGDSOr>}, {"gds_xor", kOndrel, kGdsWriteOndrel<IrGDSXor>},
    {"gds_mskor", kOndrel, kGdsWrite2Ondrel<IrGDSMskor>},
    {"gds_cmp_store", kOndrel, kGdsWrite2Ondrel<IrGDSCmpStore>},
    {"gds_read_add", kOndrel, kGdsReturnOndrel<IrGDSReadAdd>},
    {"gds_read_sub", kOndrel, kGdsReturnOndrel<IrGDSReadSub>},
    {"gds_read_rsub", kOndrel, kGdsReturnOndrel<IrGDSReadRSub>},
    {"gds_read_inc", kOndrel, kGdsReturnOndrel<IrGDSReadInc>},
    {"gds_read_dec", kOndrel, kGdsReturnOndrel<IrGDSReadDec>},
    {"gds_read_min", kOndrel, kGdsReturnOndrel<IrGDSReadMin>},
    {"gds_read_max", kOndrel, kGdsReturnOndrel<IrGDSReadMax>},
    {"gds_read_umin", kOndrel, kGdsReturnOndrel<IrGDSReadUMin>},
    {"gds_read_umax", kOndrel, kGdsReturnOndrel<IrGDSReadUMax>},
    {"gds_read_and", kOndrel, kGdsReturnOndrel<IrGDSReadAnd>},
    {"gds_read_or", kOndrel, kGdsReturnOndrel<IrGDSReadOr>},
    {"gds_read_xor", kOndrel, kGdsReturnOndrel<IrGDSReadXor>},
    {"gds_read_xchg", kOndrel, kGdsReturnOndrel<IrGDSReadXchg>},
    {"gds_read_mskor", kOndrel, kGdsReturn2Ondrel<IrGDSReadMskor>},
    {"gds_read_cmp_xchg", kOndrel, kGdsReturn2Ondrel<IrGDSCmpXchg>},
    {"lds_load64", kOndrel, kLdsLoad<IrLDSRead64>}, {"lds_store64", kOndrel, kLdsWrite<IrLDSWrite64>},
    {"lds_add64", kOndrel, kLdsWrite<IrLDSAdd64>}, {"lds_sub64", kOndrel, kLdsWrite<IrLDSSub64>},
    {"lds_rsub64", kOndrel, kLdsWrite<IrLDSRSub64>}, {"lds_inc64", kOndrel, kLdsWrite<IrLDSInc64>},
    {"lds_dec64", kOndrel, kLdsWrite<IrLDSDec64>}, {"lds_min64", kOndrel, kLdsWrite<IrLDSMin64>},
    {"lds_max64", kOndrel, kLdsWrite<IrLDSMax64>}, {"lds_umin64", kOndrel, kLdsWrite<IrLDSUMin64>},
    {"lds_umax64", kOndrel, kLdsWrite<IrLDSUMax64>}, {"lds_and64", kOndrel, kLdsWrite<IrLDSAnd64>},
    {"lds_or64", kOndrel, kLdsWrite<IrLDSOr64>}, {"lds_xor64", kOndrel, kLdsWrite<IrLDSXor64>},
    {"lds_mskor64", kOndrel, kLdsWrite2<IrLDSMskor64>}, {"lds_cmp64", kOndrel, kLdsWrite2<IrLDSCmp64>},
    {"lds_read_add64", kOndrel, kLdsReturn<IrLDSReadAdd64>},
    {"lds_read_sub64", kOndrel, kLdsReturn<IrLDSReadSub64>},
    {"lds_read_rsub64", kOndrel, kLdsReturn<IrLDSReadRSub64>},
    {"lds_read_inc64", kOndrel, kLdsReturn<IrLDSReadInc64>},
    {"lds_read_dec64", kOndrel, kLdsReturn<IrLDSReadDec64>},
    {"lds_read_min64", kOndrel, kLdsReturn<IrLDSReadMin64>},
    {"lds_read_max64", kOndrel, kLdsReturn<IrLDSReadMax64>},
    {"lds_read_umin64", kOndrel, kLdsReturn<IrLDSReadUMin64>},
    {"lds_read_umax64", kOndrel, kLdsReturn<IrLDSReadUMax64>},
    {"lds_read_and64", kOndrel, kLdsReturn<IrLDSReadAnd64>},
    {"lds_read_or64", kOndrel, kLdsReturn<IrLDSReadOr64>},
    {"lds_read_xor64", kOndrel, kLdsReturn<IrLDSReadXor64>},
    {"lds_read_xchg64", kOndrel, kLdsReturn<IrLDSReadXchg64>},
    {"lds_read_mskor64", kOndrel, kLdsReturn2<IrLDSReadMskor64>},
    {"lds_read_cmp_xchg64", kOndrel, kLdsReturn2<IrLDSCmpXchg64>},
    {"gds_load64", kOndrel, kGdsLoad<IrGDSRead64>}, {"gds_store64", kOndrel, kGdsWriteOndrel<IrGDSWrite64>},
    {"gds_add64", kOndrel, kGdsWriteOndrel<IrGDSAdd64>}, {"gds_sub64", kOndrel, kGdsWriteOndrel<IrGDSSub64>},
    {"gds_rsub64", kOndrel, kGdsWriteOndrel<IrGDSRSub64>}, {"gds_inc64", kOndrel, kGdsWriteOndrel<IrGDSInc64>},
    {"gds_dec64", kOndrel, kGdsWriteOndrel<IrGDSDec64>}, {"gds_min64", kOndrel, kGdsWriteOndrel<IrGDSMin64>},
    {"gds_max64", kOndrel, kGdsWriteOndrel<IrGDSMax64>}, {"gds_umin64", kOndrel, kGdsWriteOndrel<IrGDSUMin64>},
    {"gds_umax64", kOndrel, kGdsWriteOndrel<IrGDSUMax64>}, {"gds_and64", kOndrel, kGdsWriteOndrel<IrGDSAnd64>},
    {"gds_or64", kOndrel, kGdsWriteOndrel<IrGDSOr64>}, {"gds_xor64", kOndrel, kGdsWriteOndrel<IrGDSXor64>},
    {"gds_mskor64", kOndrel, kGdsWrite2Ondrel<IrGDSMskor64>},
    {"gds_cmp_store64", kOndrel, kGdsWrite2Ondrel<IrGDSCmpStore64>},
    {"gds_read_add64", kOndrel, kGdsReturnOndrel<IrGDSReadAdd64>},
    {"gds_read_sub64", kOndrel, kGdsReturnOndrel<IrGDSReadSub64>},
    {"gds_read_rsub64", kOndrel, kGdsReturnOndrel<IrGDSReadRSub64>},
    {"gds_read_inc64", kOndrel, kGdsReturnOndrel<IrGDSReadInc64>},
    {"gds_read_dec64", kOndrel, kGdsReturnOndrel<IrGDSReadDec64>},
    {"gds_read_min64", kOndrel, kGdsReturnOndrel<IrGDSReadMin64>},
    {"gds_read_max64", kOndrel, kGdsReturnOndrel<IrGDSReadMax64>},
    {"gds_read_umin64", kOndrel, kGdsReturnOndrel<IrGDSReadUMin64>},
    {"gds_read_umax64", kOndrel, kGdsReturnOndrel<IrGDSReadUMax64>},
    {"gds_read_and64", kOndrel, kGdsReturnOndrel<IrGDSReadAnd64>},
    {"gds_read_or64", kOndrel, kGdsReturnOndrel<IrGDSReadOr64>},
    {"gds_read_xor64", kOndrel, kGdsReturnOndrel<IrGDSReadXor64>},
    {"gds_read_xchg64", kOndrel, kGdsReturnOndrel<IrGDSReadXchg64>},
    {"gds_read_mskor64", kOndrel, kGdsReturn2Ondrel<IrGDSReadMskor64>},
    {"gds_read_cmp_xchg64", kOndrel, kGdsReturn2Ondrel<IrGDSCmpXchg64>},
};

// The catalogue's own rows, then the numeric expansions'.
const std::vector<Row>& AllRows() {
  // The numeric rows are appended after kRows and would win if both named the same opcode for the
  // same family. The combined list is built once and shared by the lookup table, the name check
  // and the catalogue view.
  static const std::vector<Row> rows = [] {
    std::vector<Row> v(std::begin(kRows), std::end(kRows));
    const std::span<const Row> numeric = IlNumericScriptRows();
    v.insert(v.end(), numeric.begin(), numeric.end());
    return v;
  }();
  return rows;
}

using ByOpcode = std::array<std::array<IlScript, kIlOpcodeRowCount>, kIlTableFamilyCount>;

// Flattens the rows into one script per family and opcode, so later lookups are plain indexing.
// Places no row fills stay empty scripts, which is how a caller learns that the catalogue has
// nothing for that opcode.
const ByOpcode& ScriptsByOpcode() {
  static const ByOpcode table = [] {
    ByOpcode t{};
    for (const Row& row : AllRows()) {
      const uint32_t op = IlTableOpcode(row.name);
      if (op >= kIlOpcodeRowCount) continue;  // the catalogue test names every row
      // Family index f matches bit f of the mask: Kivo is 0, Ondrel 1 and SoftIl 2. A row for Kivo
      // and SoftIl has mask 5 and fills indexes 0 and 2.
      for (uint32_t f = 0; f < kIlTableFamilyCount; ++f)
        if (row.families >> f & 1) t[f][op] = row.script;
    }
    return t;
  }();
  return table;
}

}  // namespace

// Returns an empty script both for a group number out of range and for an entry at or beyond the
// group's size, so callers can pass a raw control value without checking it first.
IlScript IlGroupScript(IlScriptGroup group, uint32_t entry) {
  const uint32_t g = static_cast<uint32_t>(group);
  if (g >= kGroupCount) return {};
  const Group& row = Groups()[g];
  return entry < row.size ? row.entries[entry] : IlScript{};
}

// Gives 0 for an unknown group, so a loop over its entries does nothing.
uint32_t IlGroupSize(IlScriptGroup group) {
  const uint32_t g = static_cast<uint32_t>(group);
  return g < kGroupCount ? Groups()[g].size : 0;
}

IlScript IlScriptFor(uint32_t scriptId) {
  // The upper half of the id is the family plus one and the lower half the opcode: 0x00020015
  // means family 1, opcode 0x15. An id with an upper half of 0 wraps to the largest unsigned value
  // and is turned away by the range check below.
  const uint32_t family = (scriptId >> 16) - 1, op = scriptId & 0xFFFF;
  if (family >= kIlTableFamilyCount || op >= kIlOpcodeRowCount) return {};
  return ScriptsByOpcode()[family][op];
}

// Tells whether every row's name maps to an opcode. ScriptsByOpcode skips unknown names without a
// word, so a misspelt row would show up only as an empty script; this check makes it visible.
bool IlCatalogueNamesKnown() {
  for (const Row& row : AllRows())
    if (IlTableOpcode(row.name) >= kIlOpcodeRowCount) return false;
  return true;
}

// Lists each row's script with its families, followed by the entries of the groups, marked as
// serving all families. Scripts used by several rows or repeated within a group appear once per
// use. The list is built once and kept, so the returned span stays valid.
std::span<const IlCatalogueEntry> IlCatalogue() {
  static const std::vector<IlCatalogueEntry> all = [] {
    std::vector<IlCatalogueEntry> v;
    for (const Row& row : AllRows()) v.push_back({row.script, row.families});
    for (const Group& g : Groups())
      for (uint32_t e = 0; e < g.size; ++e) v.push_back({g.entries[e], kAll});
    return v;
  }();
  return all;
}

// Tells how many words after an op are its plain data, so that a reader stepping through a script
// does not take a literal, mask, swizzle or IR opcode for another op. Returns 0 for an op that
// stands alone and -1 for a word that is no op.
int32_t IlScriptArgumentCount(int32_t op, int32_t nextWord) {
  switch (op) {
    case kOpSwz: case kOpMask: case kOpNew: case kOpLitf: case kOpLiti: case kOpFetchWord: case kOpOpen:
      return 1;
    case kOpLit4:
      return 4;
    case kOpCif:
      // The conditional is the one op whose length depends on what follows: kCondOption brings a
      // further word with it, any other condition is complete in itself.
      return nextWord == kCondOption ? 2 : 1;
    default:
      return IlIsScriptOp(op) ? 0 : -1;
  }
}

// Accepts numbers from 1 up to kOpLitTrigCosine except the gaps listed below. An op added past
// that end needs the bound raised, and one placed in a gap has to be taken off the lists, or
// IlScriptArgumentCount will answer -1 for it.
bool IlIsScriptOp(int32_t w) {
  if (w < 1 || w > kOpLitTrigCosine) return false;
  switch (w) {
    case 18: case 19: case 29: case 31: case 32: case 33: case 34: case 35: case 36: case 44: case 50:
      return false;
    default:
      break;
  }
  // Numbers with no op between the listed ones.
  constexpr int32_t kUnused[] = {62, 67, 68, 70, 82, 84, 85, 88, 102, 104, 105, 106, 107, 108, 109, 110, 111, 112,
                                 113, 115, 117, 120, 124, 136, 143, 144, 145, 146, 152, 153, 154};
  for (int32_t u : kUnused)
    if (w == u) return false;
  return true;
}

}  // namespace orv::sc
