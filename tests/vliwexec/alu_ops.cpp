/*
 * Turns opcode numbers into rows that say how an operation behaves: its kind, whether its sources
 * and result are floats, a built-in output modifier, and a function over raw 32-bit words. The two
 * entry lists are expanded at compile time into dense tables, which Op2Row and Op3Row index.
 * Ordinary functions see the sources of one slot and return a word plus a condition; reductions
 * see four slots at once and fill four words; interpolation rows carry no function, because the
 * group runner evaluates them. MovaValue and ApplyOutputModifier finish a result when the runner
 * commits it.
 */
#include "tests/vliwexec/alu_ops.h"

#include <array>
#include <cmath>
#include <numbers>

#include "tests/eval/op_semantics.h"

namespace orv::vliwexec {
namespace {

namespace ev = orv::eval;
using W = std::uint32_t;
using Ctx = AluContext;

// Compares come in two styles: the plain SET forms answer the float 1.0, while the DX10 and
// integer forms answer this all-ones mask, which can feed the bitwise operations directly.
constexpr W kTrueWord = 0xffffffffu;
constexpr W kFloatOne = 0x3f800000u;
// The largest finite float. PRED_CLR loads it as the predicate counter, a value far from the 0
// that means active.
constexpr W kFloatMax = 0x7f7fffffu;

// The condition is false, so in a predicate row this form reports a failed test while still
// delivering a word.
constexpr AluValue V(W v) { return {v, false}; }
// Keeps the word and the condition together: the word goes to the destination, PV or PS, while the
// condition drives the predicate, the execute mask or the kill.
constexpr AluValue C(bool c, W whenTrue, W whenFalse) { return {c ? whenTrue : whenFalse, c}; }

// Predicate forms answer 0 when the condition holds (the active value of the
// software predicate counter) and 1 otherwise; kills answer 1 when they kill.
AluValue PredF(bool c) { return C(c, 0, kFloatOne); }
AluValue PredI(bool c) { return C(c, 0, 1); }
AluValue KillF(bool c) { return C(c, kFloatOne, 0); }
AluValue KillI(bool c) { return C(c, 1, 0); }

bool IsZeroF(W a) { return ev::FEq(a, 0); }

// Software predicate counter: stays 0 (active) when the counter is 0 and the
// condition holds, else counts one deeper.
AluValue PushF(W counter, bool cond) {
  // Counter 0 with a true condition stays 0 and active. Counter 0 with a false one becomes 1.0,
  // and counter 2.0 becomes 3.0 whatever the condition, so an inner test cannot reactivate a lane
  // that an outer one turned off.
  const bool c = IsZeroF(counter) && cond;
  return C(c, 0, ev::FAdd(counter, kFloatOne));
}

// The low 24 bits of each operand as signed integers; the low 32 bits of
// their product.
W MulInt24(W a, W b) {
  // Shifting up by 8 drops the top byte and puts bit 23 in the sign position; the signed shift
  // back then extends it. 0x00ffffff becomes -1, so multiplying it by 2 gives 0xfffffffe.
  const auto low24 = [](W v) { return static_cast<std::int64_t>(static_cast<std::int32_t>(v << 8) >> 8); };
  // The product of two 24-bit values fits easily in 64 bits; going through unsigned makes the cut
  // to the low 32 bits well defined.
  return static_cast<W>(static_cast<std::uint64_t>(low24(a) * low24(b)));
}

// The angle is in radians, or in whole turns when the context says so. In turns, 0.25 becomes half
// of pi, whose sine is 1.
W Trig(W a, bool turns, bool cosine) {
  if (!turns) return cosine ? ev::Cos(a) : ev::Sin(a);
  // Scaled in double and rounded to float only once, after the sine or cosine, so the
  // multiplication by two pi adds no float rounding of its own.
  const double x = 2.0 * std::numbers::pi * static_cast<double>(ev::AsFloat(a));
  return ev::Bits(static_cast<float>(cosine ? std::cos(x) : std::sin(x)));
}

// Each slot contributes the product of its first two sources, and every slot receives the same
// sum. The legacy flag selects the multiply that DOT4 shares with MUL; DOT4_e uses the one of
// MUL_e.
void Dot4(const W (*s)[3], W* out, bool legacy) {
  W p[4];
  for (int i = 0; i < 4; ++i) p[i] = legacy ? ev::FMulLegacy(s[i][0], s[i][1]) : ev::FMul(s[i][0], s[i][1]);
  // The sum is taken in pairs, (x + y) + (z + w). Float addition is not associative, so regrouping
  // it can change the last bits of the result.
  const W sum = ev::FAdd(ev::FAdd(p[0], p[1]), ev::FAdd(p[2], p[3]));
  for (int i = 0; i < 4; ++i) out[i] = sum;
}

// Cube coordinates: the slots read (z, y), (z, x), (x, z), (y, z); the
// results are t, s, 2 x major axis and the face number.
void Cube(const W (*s)[3], W* out) {
  // The first sources of slots z, w and x already supply all three components, so the second
  // sources are not read.
  const float x = ev::AsFloat(s[2][0]), y = ev::AsFloat(s[3][0]), z = ev::AsFloat(s[0][0]);
  float ma, sc, tc, face;
  // Ties go to z first, then y, then x, because of the >= tests and their order. The vector (1, 1,
  // 1) selects +z, face 4, and so does the zero vector, with a major axis of 0.
  if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
    ma = z;
    face = z >= 0 ? 4.0f : 5.0f;
    sc = z >= 0 ? x : -x;
    tc = -y;
  } else if (std::fabs(y) >= std::fabs(x)) {
    // Reached only when z is not the largest. On the y faces the sign of the axis flips t and
    // leaves s as x, the reverse of the x and z faces, where it flips s and t is always -y.
    ma = y;
    face = y >= 0 ? 2.0f : 3.0f;
    sc = x;
    tc = y >= 0 ? z : -z;
  } else {
    ma = x;
    face = x >= 0 ? 0.0f : 1.0f;
    sc = x >= 0 ? -z : z;
    tc = -y;
  }
  out[0] = ev::Bits(tc);
  out[1] = ev::Bits(sc);
  // The major axis keeps its sign. For x = 0.5, y = -0.25, z = -1 the four words are t = 0.25, s =
  // -0.5, 2 * ma = -2 and face 5.
  out[2] = ev::Bits(2.0f * ma);
  out[3] = ev::Bits(face);
}

// One line of an opcode list, used for the two-source and three-source lists alike. The number is
// the index the row gets in the dense table, so the order of lines does not matter.
struct Op2Entry {
  unsigned op;
  AluOpRow row;
};

constexpr AluKind kComp = AluKind::Component;
constexpr AluKind kPred = AluKind::Predicate;
constexpr AluKind kKill = AluKind::Kill;
// The flags decide what the group runner accepts and applies. Negate and absolute need the
// float-input flag; output scaling and clamping need the float-output flag. A DX10 compare
// therefore takes float modifiers on its sources, but its mask result is left unscaled.
constexpr std::uint8_t kF = kFloatIn | kFloatOut;
constexpr std::uint8_t kFI = kFloatIn;
constexpr std::uint8_t kFO = kFloatOut;
constexpr std::uint8_t kI = 0;

// Wraps an expression over s, the sources of one slot, and ctx in a lambda without captures, so
// that it converts to the plain function pointer in the row. The macro takes one argument, so
// commas in a body must sit inside parentheses; the casts to void silence warnings in bodies that
// ignore a parameter.
#define FN(body) [](const W* s, const Ctx& ctx) -> AluValue { (void)s; (void)ctx; return body; }

// Two-source-form opcodes (normalised numbers, names as names.cpp has them).
constexpr Op2Entry kOp2Entries[] = {
    {0, {kComp, kF, 0, FN(V(ev::FAdd(s[0], s[1])))}},                              // ADD
    {1, {kComp, kF, 0, FN(V(ev::FMulLegacy(s[0], s[1])))}},                        // MUL
    {2, {kComp, kF, 0, FN(V(ev::FMul(s[0], s[1])))}},                              // MUL_e
    {3, {kComp, kF, 0, FN(V(ev::FMax(s[0], s[1], ev::NanRule::Compare)))}},        // MAX
    {4, {kComp, kF, 0, FN(V(ev::FMin(s[0], s[1], ev::NanRule::Compare)))}},        // MIN
    {5, {kComp, kF, 0, FN(V(ev::FMax(s[0], s[1], ev::NanRule::Number)))}},         // MAX_DX10
    {6, {kComp, kF, 0, FN(V(ev::FMin(s[0], s[1], ev::NanRule::Number)))}},         // MIN_DX10
    {8, {kComp, kF, 0, FN(V(ev::FEq(s[0], s[1]) ? kFloatOne : 0))}},               // SETE
    {9, {kComp, kF, 0, FN(V(ev::FGt(s[0], s[1]) ? kFloatOne : 0))}},               // SETGT
    {10, {kComp, kF, 0, FN(V(ev::FGe(s[0], s[1]) ? kFloatOne : 0))}},              // SETGE
    {11, {kComp, kF, 0, FN(V(ev::FNe(s[0], s[1]) ? kFloatOne : 0))}},              // SETNE
    {12, {kComp, kFI, 0, FN(V(ev::FEq(s[0], s[1]) ? kTrueWord : 0))}},             // SETE_DX10
    {13, {kComp, kFI, 0, FN(V(ev::FGt(s[0], s[1]) ? kTrueWord : 0))}},             // SETGT_DX10
    {14, {kComp, kFI, 0, FN(V(ev::FGe(s[0], s[1]) ? kTrueWord : 0))}},             // SETGE_DX10
    {15, {kComp, kFI, 0, FN(V(ev::FNe(s[0], s[1]) ? kTrueWord : 0))}},             // SETNE_DX10
    {16, {kComp, kF, 0, FN(V(ev::Fract(s[0])))}},                                  // FRACT
    {17, {kComp, kF, 0, FN(V(ev::Trunc(s[0])))}},                                  // TRUNC
    {18, {kComp, kF, 0, FN(V(ev::Ceil(s[0])))}},                                   // CEIL
    {19, {kComp, kF, 0, FN(V(ev::RoundEven(s[0])))}},                              // RNDNE
    {20, {kComp, kF, 0, FN(V(ev::Floor(s[0])))}},                                  // FLOOR
    {21, {AluKind::Mova, kFI, 0, FN(V(s[0]))}},                                    // MOVA
    {22, {AluKind::Mova, kFI, 0, FN(V(s[0]))}},                                    // MOVA_FLOOR
    {24, {AluKind::Mova, kI, 0, FN(V(s[0]))}},                                     // MOVA_INT
    {25, {kComp, kF, 0, FN(V(s[0]))}},                                             // MOV
    {26, {AluKind::Nop, kI, 0, FN(V(0))}},                                         // NOP
    {30, {kPred, kI, 0, FN(PredI(ev::UGt(s[0], s[1])))}},                          // PREDGT_UINT
    {31, {kPred, kI, 0, FN(PredI(ev::UGe(s[0], s[1])))}},                          // PREDGE_UINT
    {32, {kPred, kFI, 0, FN(PredF(ev::FEq(s[0], s[1])))}},                         // PREDE
    {33, {kPred, kFI, 0, FN(PredF(ev::FGt(s[0], s[1])))}},                         // PREDGT
    {34, {kPred, kFI, 0, FN(PredF(ev::FGe(s[0], s[1])))}},                         // PREDGE
    {35, {kPred, kFI, 0, FN(PredF(ev::FNe(s[0], s[1])))}},                         // PREDNE
    {36, {kPred, kFI, 0, FN(ev::FEq(s[0], kFloatOne) ? C(true, 0, 0)                // PRED_INV
                                  : IsZeroF(s[0]) ? C(false, 0, kFloatOne)
                                                  : V(s[0]))}},
    {37, {kPred, kFI, 0, FN(ev::FLe(s[0], s[1]) ? C(true, 0, 0)                     // PRED_POP
                                               : V(ev::FSub(s[0], s[1])))}},
    {38, {kPred, kI, 0, FN(V(kFloatMax))}},                                         // PRED_CLR
    {39, {kPred, kFI, 0, FN(IsZeroF(s[0]) ? C(true, 0, 0) : V(s[0]))}},             // PRED_RESTORE
    {40, {kPred, kFI, 0, FN(PushF(s[0], ev::FEq(s[1], 0)))}},                      // PREDE_PUSH
    {41, {kPred, kFI, 0, FN(PushF(s[0], ev::FGt(s[1], 0)))}},                      // PREDGT_PUSH
    {42, {kPred, kFI, 0, FN(PushF(s[0], ev::FGe(s[1], 0)))}},                      // PREDGE_PUSH
    {43, {kPred, kFI, 0, FN(PushF(s[0], ev::FNe(s[1], 0)))}},                      // PREDNE_PUSH
    {44, {kKill, kFI, 0, FN(KillF(ev::FEq(s[0], s[1])))}},                         // KILLE
    {45, {kKill, kFI, 0, FN(KillF(ev::FGt(s[0], s[1])))}},                         // KILLGT
    {46, {kKill, kFI, 0, FN(KillF(ev::FGe(s[0], s[1])))}},                         // KILLGE
    {47, {kKill, kFI, 0, FN(KillF(ev::FNe(s[0], s[1])))}},                         // KILLNE
    {48, {kComp, kI, 0, FN(V(ev::And(s[0], s[1])))}},                              // AND_INT
    {49, {kComp, kI, 0, FN(V(ev::Or(s[0], s[1])))}},                               // OR_INT
    {50, {kComp, kI, 0, FN(V(ev::Xor(s[0], s[1])))}},                              // XOR_INT
    {51, {kComp, kI, 0, FN(V(ev::Not(s[0])))}},                                    // NOT_INT
    {52, {kComp, kI, 0, FN(V(ev::IAdd(s[0], s[1])))}},                             // ADD_INT
    {53, {kComp, kI, 0, FN(V(ev::ISub(s[0], s[1])))}},                             // SUB_INT
    {54, {kComp, kI, 0, FN(V(ev::IMax(s[0], s[1])))}},                             // MAX_INT
    {55, {kComp, kI, 0, FN(V(ev::IMin(s[0], s[1])))}},                             // MIN_INT
    {56, {kComp, kI, 0, FN(V(ev::UMax(s[0], s[1])))}},                             // MAX_UINT
    {57, {kComp, kI, 0, FN(V(ev::UMin(s[0], s[1])))}},                             // MIN_UINT
    {58, {kComp, kI, 0, FN(V(ev::IEq(s[0], s[1]) ? kTrueWord : 0))}},              // SETE_INT
    {59, {kComp, kI, 0, FN(V(ev::IGt(s[0], s[1]) ? kTrueWord : 0))}},              // SETGT_INT
    {60, {kComp, kI, 0, FN(V(ev::IGe(s[0], s[1]) ? kTrueWord : 0))}},              // SETGE_INT
    {61, {kComp, kI, 0, FN(V(ev::INe(s[0], s[1]) ? kTrueWord : 0))}},              // SETNE_INT
    {62, {kComp, kI, 0, FN(V(ev::UGt(s[0], s[1]) ? kTrueWord : 0))}},              // SETGT_UINT
    {63, {kComp, kI, 0, FN(V(ev::UGe(s[0], s[1]) ? kTrueWord : 0))}},              // SETGE_UINT
    {64, {kKill, kI, 0, FN(KillI(ev::UGt(s[0], s[1])))}},                          // KILLGT_UINT
    {65, {kKill, kI, 0, FN(KillI(ev::UGe(s[0], s[1])))}},                          // KILLGE_UINT
    {66, {kPred, kI, 0, FN(PredI(ev::IEq(s[0], s[1])))}},                          // PREDE_INT
    {67, {kPred, kI, 0, FN(PredI(ev::IGt(s[0], s[1])))}},                          // PREDGT_INT
    {68, {kPred, kI, 0, FN(PredI(ev::IGe(s[0], s[1])))}},                          // PREDGE_INT
    {69, {kPred, kI, 0, FN(PredI(ev::INe(s[0], s[1])))}},                          // PREDNE_INT
    {70, {kKill, kI, 0, FN(KillI(ev::IEq(s[0], s[1])))}},                          // KILLE_INT
    {71, {kKill, kI, 0, FN(KillI(ev::IGt(s[0], s[1])))}},                          // KILLGT_INT
    {72, {kKill, kI, 0, FN(KillI(ev::IGe(s[0], s[1])))}},                          // KILLGE_INT
    {73, {kKill, kI, 0, FN(KillI(ev::INe(s[0], s[1])))}},                          // KILLNE_INT
    // The counter stays a float; only the condition is an integer test.
    {74, {kPred, kFI, 0, FN(PushF(s[0], ev::IEq(s[1], 0)))}},                      // PREDE_PUSH_INT
    {75, {kPred, kFI, 0, FN(PushF(s[0], ev::IGt(s[1], 0)))}},                      // PREDGT_PUSH_INT
    {76, {kPred, kFI, 0, FN(PushF(s[0], ev::IGe(s[1], 0)))}},                      // PREDGE_PUSH_INT
    {77, {kPred, kFI, 0, FN(PushF(s[0], ev::INe(s[1], 0)))}},                      // PREDNE_PUSH_INT
    {78, {kPred, kFI, 0, FN(PushF(s[0], ev::ILt(s[1], 0)))}},                      // PREDLT_PUSH_INT
    {79, {kPred, kFI, 0, FN(PushF(s[0], ev::ILe(s[1], 0)))}},                      // PREDLE_PUSH_INT
    {80, {AluKind::Reduction, kF, 0, nullptr,                                       // DOT4
          [](const W (*s)[3], W* out) { Dot4(s, out, true); }}},
    {81, {AluKind::Reduction, kF, 0, nullptr,                                       // DOT4_e
          [](const W (*s)[3], W* out) { Dot4(s, out, false); }}},
    {82, {AluKind::Reduction, kF, 0, nullptr, Cube}},                               // CUBE
    {83, {AluKind::Reduction, kF, 0, nullptr,                                       // MAX4
          [](const W (*s)[3], W* out) {
            // Takes the first source of each slot and compares in pairs, with the same NaN rule as
            // the two-source MAX.
            const W m = ev::FMax(ev::FMax(s[0][0], s[1][0], ev::NanRule::Compare),
                                 ev::FMax(s[2][0], s[3][0], ev::NanRule::Compare), ev::NanRule::Compare);
            for (int i = 0; i < 4; ++i) out[i] = m;
          }}},
    {91, {kComp, kI, 0, FN(V(MulInt24(s[0], s[1])))}},                              // MUL_INT24 (Wyran)
    {97, {kComp, kF, 0, FN(V(ev::Exp2(s[0])))}},                                    // EXP_e
    {98, {kComp, kF, 0, FN(V(ev::Log2(s[0], ev::MathClamp::Clamp)))}},              // LOG_sat
    {99, {kComp, kF, 0, FN(V(ev::Log2(s[0])))}},                                    // LOG_e
    {100, {kComp, kF, 0, FN(V(ev::Rcp(s[0], ev::MathClamp::Clamp)))}},              // RCP_sat
    {101, {kComp, kF, 0, FN(V(ev::Rcp(s[0], ev::MathClamp::Zero)))}},                    // RCP_FF
    {102, {kComp, kF, 0, FN(V(ev::Rcp(s[0])))}},                                    // RCP_e
    {103, {kComp, kF, 0, FN(V(ev::Rsq(s[0], ev::MathClamp::Clamp)))}},              // RSQ_sat
    {104, {kComp, kF, 0, FN(V(ev::Rsq(s[0], ev::MathClamp::Zero)))}},                    // RSQ_FF
    {105, {kComp, kF, 0, FN(V(ev::Rsq(s[0])))}},                                    // RSQ_e
    {106, {kComp, kF, 0, FN(V(ev::Sqrt(s[0])))}},                                   // SQRT_e
    {107, {kComp, kFI, 0, FN(V(ev::FToI(s[0])))}},                                  // F_TO_I
    {108, {kComp, kFO, 0, FN(V(ev::IToF(s[0])))}},                                  // I_TO_F
    {109, {kComp, kFO, 0, FN(V(ev::UToF(s[0])))}},                                  // U_TO_F
    {110, {kComp, kF, 0, FN(V(Trig(s[0], ctx.trigInTurns, false)))}},               // SIN
    {111, {kComp, kF, 0, FN(V(Trig(s[0], ctx.trigInTurns, true)))}},                // COS
    {112, {kComp, kI, 0, FN(V(ev::ShrArith(s[0], s[1])))}},                         // ASHR
    {113, {kComp, kI, 0, FN(V(ev::ShrLogic(s[0], s[1])))}},                         // LSHR
    {114, {kComp, kI, 0, FN(V(ev::Shl(s[0], s[1])))}},                              // LSHL
    {115, {kComp, kI, 0, FN(V(ev::IMul(s[0], s[1])))}},                             // MULLO_INT
    {116, {kComp, kI, 0, FN(V(ev::IMulHi(s[0], s[1])))}},                           // MULHI_INT
    {117, {kComp, kI, 0, FN(V(ev::IMul(s[0], s[1])))}},                             // MULLO_UINT
    {118, {kComp, kI, 0, FN(V(ev::UMulHi(s[0], s[1])))}},                           // MULHI_UINT
    {120, {kComp, kI, 0, FN(V(ev::URecip(s[0])))}},                                 // RCP_UINT
    {121, {kComp, kFI, 0, FN(V(ev::FToU(s[0])))}},                                  // F_TO_U
    {148, {kComp, kI, 0, FN(V(ev::URecip(s[0])))}},                                 // RCP_UINT (Vexan)
    {177, {kComp, kFI, 0, FN(V(ev::FToI(ev::Floor(s[0]))))}},                       // F_TO_I_FLOOR (Vexan)
    {214, {AluKind::Interpolation, kF, 0, nullptr, nullptr}},                       // INTERP_XY
    {215, {AluKind::Interpolation, kF, 0, nullptr, nullptr}},                       // INTERP_ZW
};

// Three-source-form opcodes.
constexpr Op2Entry kOp3Entries[] = {
    {4, {kComp, kI, 0, FN(V(ev::UBitExtract(s[2], s[1], s[0])))}},                  // BFE_UINT (value, offset, width)
    {5, {kComp, kI, 0, FN(V(ev::IBitExtract(s[2], s[1], s[0])))}},                  // BFE_INT
    {16, {kComp, kF, 0, FN(V(ev::FMadLegacy(s[0], s[1], s[2])))}},                  // MULADD
    {17, {kComp, kF, 1, FN(V(ev::FMadLegacy(s[0], s[1], s[2])))}},                  // MULADD*2
    {18, {kComp, kF, 2, FN(V(ev::FMadLegacy(s[0], s[1], s[2])))}},                  // MULADD*4
    {19, {kComp, kF, 3, FN(V(ev::FMadLegacy(s[0], s[1], s[2])))}},                  // MULADD/2
    {20, {kComp, kF, 0, FN(V(ev::FMad(s[0], s[1], s[2])))}},                        // MULADD_e
    {21, {kComp, kF, 1, FN(V(ev::FMad(s[0], s[1], s[2])))}},                        // MULADD_e*2
    {22, {kComp, kF, 2, FN(V(ev::FMad(s[0], s[1], s[2])))}},                        // MULADD_e*4
    {23, {kComp, kF, 3, FN(V(ev::FMad(s[0], s[1], s[2])))}},                        // MULADD_e/2
    {24, {kComp, kF, 0, FN(V(ev::FEq(s[0], 0) ? s[1] : s[2]))}},                    // CNDE
    {25, {kComp, kF, 0, FN(V(ev::FGt(s[0], 0) ? s[1] : s[2]))}},                    // CNDGT
    {26, {kComp, kF, 0, FN(V(ev::FGe(s[0], 0) ? s[1] : s[2]))}},                    // CNDGE
    {28, {kComp, kI, 0, FN(V(s[0] == 0 ? s[1] : s[2]))}},                           // CNDE_INT
    {29, {kComp, kI, 0, FN(V(static_cast<std::int32_t>(s[0]) > 0 ? s[1] : s[2]))}},  // CNDGT_INT
    {30, {kComp, kI, 0, FN(V(static_cast<std::int32_t>(s[0]) >= 0 ? s[1] : s[2]))}}, // CNDGE_INT
};

#undef FN

// Spreads a list into a table indexed by opcode. Numbers not listed keep a value-initialised row,
// equal to kNoRow. Since the tables are constexpr, an opcode of N or more stops the build, but a
// number listed twice does not: the later line silently replaces the earlier.
template <std::size_t N, std::size_t M>
constexpr std::array<AluOpRow, N> MakeRows(const Op2Entry (&entries)[M]) {
  std::array<AluOpRow, N> t{};
  for (const Op2Entry& e : entries) t[e.op] = e.row;
  return t;
}

// The sizes must exceed the highest listed number, which is 215 for two-source and 30 for
// three-source operations. Adding an opcode beyond 226 or 31 means raising them.
constexpr auto kOp2Rows = MakeRows<227>(kOp2Entries);
constexpr auto kOp3Rows = MakeRows<32>(kOp3Entries);
constexpr AluOpRow kNoRow{};

}  // namespace

// A number past the table gets the same empty row as a hole inside it, so callers need no range
// check of their own. The reference points to static storage and stays valid.
const AluOpRow& Op2Row(unsigned op) { return op < kOp2Rows.size() ? kOp2Rows[op] : kNoRow; }
const AluOpRow& Op3Row(unsigned op) { return op < kOp3Rows.size() ? kOp3Rows[op] : kNoRow; }

// Converts a source word to an address register value from -256 to 255. Opcode 24 reads it as an
// integer, 22 rounds a float down, and any other number rounds to nearest: -1.5 gives -2 under 22,
// and 300.0 gives 255. The caller must pass MOVA_R_INT as 24.
std::int32_t MovaValue(unsigned op2, std::uint32_t src) {
  // A double holds every 32-bit integer and every float exactly, so one clamp serves both paths
  // without loss.
  double v;
  if (op2 == 24) {
    v = static_cast<std::int32_t>(src);  // MOVA_INT
  } else {
    const float f = ev::AsFloat(src);
    // NaN fails both range tests below and would reach the integer cast, which is undefined for
    // it. Infinities need no such case, as the clamp catches them.
    if (std::isnan(f)) return 0;
    v = op2 == 22 ? std::floor(static_cast<double>(f)) : std::nearbyint(static_cast<double>(f));
  }
  // The range test has to precede the cast, because converting a double outside the integer range
  // is undefined.
  if (v < -256) return -256;
  if (v > 255) return 255;
  return static_cast<std::int32_t>(v);
}

// Scales first and saturates afterwards. With omod 1 and clamp, 0.75 becomes 1.5 and then 1.0; in
// the other order it would end as 1.5. Callers apply this to float results only, since the word is
// multiplied as a float.
std::uint32_t ApplyOutputModifier(std::uint32_t v, unsigned omod, bool clamp) {
  // Indexed by omod, with the same numbers the MULADD rows use for their built-in scale: 1
  // doubles, 2 multiplies by four, 3 halves. Entry 0 is a filler, as omod 0 skips the
  // multiplication and leaves the bits untouched.
  static constexpr W kScale[4] = {0, 0x40000000u /*2*/, 0x40800000u /*4*/, 0x3f000000u /*0.5*/};
  if (omod != 0) v = ev::FMul(v, kScale[omod & 3]);
  if (clamp) v = ev::FSaturate(v);
  return v;
}

}  // namespace orv::vliwexec
