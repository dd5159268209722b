// The generation's per-shader rows: capability rows its ALU forms change,
// the double operations by the later family's scripts or its own division,
// unsigned division through a float reciprocal, its precise float division
// and, with the driver's lookup texture, table-lookup trigonometry.
#include <span>
#include <utility>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_script_parts.h"
#include "sc/ilreader/il_script_words.h"
#include "sc/ilreader/il_scripts.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/brolla/tessmar.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

using namespace script_words;
using namespace script_parts;
using enum IrOp;

// ---- unsigned division: the estimate from a float reciprocal ----
// r := F2UInt(2^32 / float(s1)) per channel, then the Kivo family's
// correction, quotient and tail (the zero divisor gives all ones).
constexpr int32_t kFloatReciprocalEstimate[] = {N, IrMulIEEE, T0, T0, LITF, F(4294967296.0f)};
constexpr auto kUnsignedEstimate =
    JoinScripts(kEachChannel<IrUInt2F, T0, S1>, kEachChannel<IrRecipIEEE, T0, T0>, kFloatReciprocalEstimate,
                kEachChannel<IrF2UInt, T0, T0>, kReciprocalProducts, kFirstSelect, kQuotientRefine, kSecondSelect,
                kQuotientFinish);
constexpr auto kUdiv = JoinScripts(kScriptBegin, kUnsignedEstimate, kUdivTailKivo);
constexpr auto kUmod = JoinScripts(kScriptBegin, kUnsignedEstimate, kUmodTailKivo);

// ---- double division: the mantissa's 64-bit reciprocal refined ----
constexpr int32_t kReciprocal64Seed[] = {N, IrRcp64, MASK, kXY, T1, SWZ, kSwapPair, T0,
                                         N, IrFlt32To64, MASK, kZW, T1, LITF, F(1.0f)};
// q := n r; q' := (n - d q) r + q where that is finite and not zero (a
// zero quotient keeps its sign); D0 := q 2^(en - ed).
constexpr int32_t kQuotientKeepingZero[] = {
    N, IrMulFlt64, MASK, kXY, T3, SWZ, kSwapPair, T2, T1,
    N, IrMuladd64, MASK, kZW, T3, T4, SWZ, kToHigh, T3, T2,
    N, IrMuladd64, MASK, kZW, T3, T3, SWZ, kToHigh, T1, SWZ, kToHigh, T3,
    N, IrAndInt, MASK, kX, T5, SWZ, kRepW, T3, LITI, 0x7FFFFFFF,
    N, IrOrInt, MASK, kY, T5, SWZ, kRepX, T5, SWZ, kRepZ, T3,
    N, IrSetGEUint, MASK, kX, T5, SWZ, kRepX, T5, LITI, 0x7FF00000,
    N, IrCndEInt, MASK, kZ, T5, SWZ, kRepX, T5, SWZ, kRepY, T5, LITI, 0,
    N, IrCndEInt, MASK, kXY, T3, SWZ, kRepZ, T5, T3, SWZ, kSwapPair, T3,
    N, IrSubInt, MASK, kY, T1, SWZ, kRepY, T2, SWZ, kRepY, T0,
    N, IrLDEXP64, D0, SWZ, kToHigh, T3, SWZ, kRepY, T1, R};
constexpr auto kDdiv = JoinScripts(kScriptBegin, kNormalisedDouble<T0, S1, T1>, kReciprocal64Seed, kNegatedMantissa,
                                   kRefineReciprocal, kRefineReciprocal, kNormalisedDouble<T2, S0, T5>,
                                   kQuotientKeepingZero);

// ---- precise float division, one channel of s0 / s1 into D0 ----
// T0 magnitudes (x a, y b) and exponent fields (z, w); T1.x the result's
// sign; T2 NaN (x, y) and infinity (z, w) tests, T3.zw zero tests; T4 the
// NaN, infinity and zero results (x, y, z); T5 fraction bits (x, y) and the
// mantissas scaled into [1, 2) (z, w); T6 the reciprocal (x) and quotient
// (y) of the mantissas; T7 the result's exponent and bits.
template <int32_t Rep>
constexpr int32_t kPreciseClasses[] = {
    N, IrAndInt, MASK, kX, T0, SWZ, Rep, S0, LITI, 0x7FFFFFFF,
    N, IrAndInt, MASK, kY, T0, SWZ, Rep, S1, LITI, 0x7FFFFFFF,
    N, IrLshrInt, MASK, kZW, T0, SWZ, kPairXY, T0, LITI, 23,
    N, IrXorInt, MASK, kX, T1, SWZ, Rep, S0, SWZ, Rep, S1,
    N, IrAndInt, MASK, kX, T1, SWZ, kRepX, T1, LITI, W(0x80000000),
    N, IrSetGEUint, MASK, kXY, T2, T0, LITI, 0x7F800001,
    N, IrSetEInt, MASK, kZW, T2, SWZ, kPairXY, T0, LITI, 0x7F800000,
    N, IrSetEInt, MASK, kZW, T3, T0, LITI, 0,
    // NaN: either operand NaN, infinity by infinity, zero by zero.
    N, IrOrInt, MASK, kX, T4, SWZ, kRepX, T2, SWZ, kRepY, T2,
    N, IrAndInt, MASK, kY, T4, SWZ, kRepZ, T2, SWZ, kRepW, T2,
    N, IrAndInt, MASK, kZ, T4, SWZ, kRepZ, T3, SWZ, kRepW, T3,
    N, IrOrInt, MASK, kX, T4, SWZ, kRepX, T4, SWZ, kRepY, T4,
    N, IrOrInt, MASK, kX, T4, SWZ, kRepX, T4, SWZ, kRepZ, T4,
    // Infinity: an infinite dividend or a zero divisor; zero the reverse.
    N, IrOrInt, MASK, kY, T4, SWZ, kRepZ, T2, SWZ, kRepW, T3,
    N, IrOrInt, MASK, kZ, T4, SWZ, kRepZ, T3, SWZ, kRepW, T2,
    N, IrAndInt, MASK, kXY, T5, T0, LITI, 0x7FFFFF,
    N, IrOrInt, MASK, kZW, T5, SWZ, kPairXY, T5, LITI, 0x3F800000,
    N, IrRecipIEEE, MASK, kX, T6, SWZ, kRepW, T5};
// The estimate for a divisor mantissa of all ones is one unit too small to
// refine to the nearest quotient: its lowest bit is set first.
constexpr int32_t kAllOnesDivisorEstimate[] = {
    N, IrSetEInt, MASK, kY, T6, SWZ, kRepY, T5, LITI, 0x7FFFFF,
    N, IrOrInt, MASK, kZ, T6, SWZ, kRepX, T6, LITI, 1,
    N, IrCndEInt, MASK, kX, T6, SWZ, kRepY, T6, SWZ, kRepX, T6, SWZ, kRepZ, T6};
// r := (1 - b r) r + r; q := a r, then twice q := (a - b q) r + q.
constexpr int32_t kQuotientStep[] = {
    N, IrMulAddFloat, MASK, kZ, T6, NEG, SWZ, kRepW, T5, SWZ, kRepY, T6, SWZ, kRepZ, T5,
    N, IrMulAddFloat, MASK, kY, T6, SWZ, kRepZ, T6, SWZ, kRepX, T6, SWZ, kRepY, T6};
constexpr int32_t kRefinedQuotient[] = {
    N, IrMulAddFloat, MASK, kY, T6, NEG, SWZ, kRepW, T5, SWZ, kRepX, T6, LITF, F(1.0f),
    N, IrMulAddFloat, MASK, kX, T6, SWZ, kRepY, T6, SWZ, kRepX, T6, SWZ, kRepX, T6,
    N, IrMulFloat, MASK, kY, T6, SWZ, kRepZ, T5, SWZ, kRepX, T6};
// The quotient's exponent field moved by the operands' difference; above
// 254 it overflows, at 0 or below it flushes to zero.
template <int32_t Mask>
constexpr int32_t kPreciseResult[] = {
    N, IrSubInt, MASK, kX, T7, SWZ, kRepZ, T0, SWZ, kRepW, T0,
    N, IrLshrInt, MASK, kY, T7, SWZ, kRepY, T6, LITI, 23,
    N, IrAddInt, MASK, kY, T7, SWZ, kRepY, T7, SWZ, kRepX, T7,
    N, IrLshlInt, MASK, kZ, T7, SWZ, kRepX, T7, LITI, 23,
    N, IrAddInt, MASK, kZ, T7, SWZ, kRepY, T6, SWZ, kRepZ, T7,
    N, IrSetGEInt, MASK, kWm, T7, SWZ, kRepY, T7, LITI, 255,
    N, IrCndEInt, MASK, kZ, T7, SWZ, kRepW, T7, SWZ, kRepZ, T7, LITI, 0x7F800000,
    N, IrSetGEInt, MASK, kWm, T7, LITI, 0, SWZ, kRepY, T7,
    N, IrCndEInt, MASK, kZ, T7, SWZ, kRepW, T7, SWZ, kRepZ, T7, LITI, 0,
    N, IrCndEInt, MASK, kZ, T7, SWZ, kRepZ, T4, SWZ, kRepZ, T7, LITI, 0,
    N, IrCndEInt, MASK, kZ, T7, SWZ, kRepY, T4, SWZ, kRepZ, T7, LITI, 0x7F800000,
    N, IrOrInt, MASK, kZ, T7, SWZ, kRepZ, T7, SWZ, kRepX, T1,
    N, IrCndEInt, MASK, Mask, D0, SWZ, kRepX, T4, SWZ, kRepZ, T7, LITI, 0x7FC00000};
template <int32_t Mask, int32_t Rep>
constexpr auto kPreciseChannel = JoinScripts(kPreciseClasses<Rep>, kAllOnesDivisorEstimate, kRefinedQuotient,
                                             kQuotientStep, kQuotientStep, kPreciseResult<Mask>);
constexpr auto kDivPrecise = JoinScripts(kScriptBegin, kPreciseChannel<kX, kRepX>, kPreciseChannel<kY, kRepY>,
                                         kPreciseChannel<kZ, kRepZ>, kPreciseChannel<kWm, kRepW>, kScriptEnd);


// ---- table-lookup trigonometry ----
// Out.x := the table's value at the phase of S0's channel Rep.
template <int32_t Rep, int32_t Phase, int32_t Out>
constexpr int32_t kLookup[] = {N, IrMulAddFloat, MASK, kX, Out, SWZ, Rep, S0, LITF, F(kInvTwoPi), Phase,
                               N, IrSampleLZ, kOpTrigTable, MASK, kX, Out, SWZ, kRepX, Out};
constexpr int32_t kSine = kOpLitTrigSine, kCosine = kOpLitTrigCosine;
// T2: all ones where S0 is infinite or NaN; such an input gives a NaN.
constexpr int32_t kNonFinite[] = {N, IrAndInt, T2, S0, LITI, 0x7FFFFFFF, N, IrSetGEUint, T2, T2, LITI, 0x7F800000};
constexpr int32_t kTableNaN = 0x7F800001;
template <int32_t Mask, int32_t Rep, int32_t Value>
constexpr int32_t kUnlessNonFinite[] = {N, IrCndEInt, MASK, Mask, D0, SWZ, Rep, T2, SWZ, kRepX, Value, LITI, kTableNaN};
template <int32_t Rep, int32_t Value>
constexpr int32_t kNaNInto[] = {N, IrCndEInt, MASK, kX, Value, SWZ, Rep, T2, SWZ, kRepX, Value, LITI, kTableNaN};
// A zero input's sine is that zero.
template <int32_t Mask, int32_t Rep, int32_t Value>
constexpr int32_t kSineKeepsZero[] = {N, IrCndEFloat, MASK, Mask, D0, SWZ, Rep, S0, SWZ, Rep, S0, SWZ, kRepX, Value};
constexpr int32_t kWriteAll = W(0x00000000);
constexpr int32_t kTangentOfSamples[] = {N, IrRecipIEEE, MASK, kX, T3, SWZ, kRepX, T3,
                                         N, IrMulFloat, MASK, kX, T1, SWZ, kRepX, T1, SWZ, kRepX, T3};
constexpr auto kSinTable = JoinScripts(kScriptBegin, kLookup<kRepW, kSine, T1>, kNonFinite,
                                       kUnlessNonFinite<kWriteAll, kRepW, T1>, kScriptEnd);
constexpr auto kCosTable = JoinScripts(kScriptBegin, kLookup<kRepW, kCosine, T1>, kNonFinite,
                                       kUnlessNonFinite<kWriteAll, kRepW, T1>, kScriptEnd);
constexpr auto kTanTable = JoinScripts(kScriptBegin, kLookup<kRepW, kSine, T1>, kLookup<kRepW, kCosine, T3>,
                                       kTangentOfSamples, kNonFinite, kUnlessNonFinite<kWriteAll, kRepW, T1>,
                                       kScriptEnd);
constexpr auto kSincosTable = JoinScripts(kScriptBegin, kLookup<kRepX, kSine, T1>, kLookup<kRepX, kCosine, T3>,
                                          kNonFinite, kNaNInto<kRepX, T1>, kSineKeepsZero<kX, kRepX, T1>,
                                          kUnlessNonFinite<kY, kRepX, T3>, kScriptEnd);
// The vector forms look up only the channels the destination writes.
template <int32_t Cond>
constexpr int32_t kIfWritten[] = {kOpCif, Cond, kOpCthen};
constexpr int32_t kEndIfWritten[] = {kOpCelse, kOpCendif};
template <int32_t Cond, int32_t Mask, int32_t Rep, int32_t Out>
constexpr auto kSineChannel = JoinScripts(kIfWritten<Cond>, kLookup<Rep, kSine, Out>,
                                          kNaNInto<Rep, Out>, kSineKeepsZero<Mask, Rep, Out>,
                                          kEndIfWritten);
template <int32_t Cond, int32_t Mask, int32_t Rep, int32_t Out>
constexpr auto kCosineChannel = JoinScripts(kIfWritten<Cond>, kLookup<Rep, kCosine, Out>,
                                            kUnlessNonFinite<Mask, Rep, Out>, kEndIfWritten);
constexpr auto kSinVecTable =
    JoinScripts(kScriptBegin, kNonFinite, kSineChannel<kCondWritesX, kX, kRepX, T4>,
                kSineChannel<kCondWritesX + 1, kY, kRepY, T5>, kSineChannel<kCondWritesX + 2, kZ, kRepZ, T6>,
                kSineChannel<kCondWritesX + 3, kWm, kRepW, T7>, kScriptEnd);
constexpr auto kCosVecTable =
    JoinScripts(kScriptBegin, kNonFinite, kCosineChannel<kCondWritesX, kX, kRepX, T4>,
                kCosineChannel<kCondWritesX + 1, kY, kRepY, T5>, kCosineChannel<kCondWritesX + 2, kZ, kRepZ, T6>,
                kCosineChannel<kCondWritesX + 3, kWm, kRepW, T7>, kScriptEnd);

// Ids of the model's own scripts; Brolla's family is 0xFE, Kivo's 0xFF.
constexpr uint32_t kTessmarScriptFamily = 0xFDu << 16;
enum TessmarScript : uint32_t {
  kScriptUdiv = kTessmarScriptFamily,
  kScriptUmod,
  kScriptDdiv,
  kScriptDivPrecise,
  kScriptSin,
  kScriptCos,
  kScriptTan,
  kScriptSincos,
  kScriptSinVec,
  kScriptCosVec,
  kTessmarScriptLimit
};
const std::span<const int32_t> kTessmarScripts[kTessmarScriptLimit - kTessmarScriptFamily] = {
    kUdiv, kUmod, kDdiv, kDivPrecise, kSinTable, kCosTable, kTanTable, kSincosTable, kSinVecTable, kCosVecTable};

struct TrigRow {
  const char* name;
  uint32_t script;
};
constexpr TrigRow kTableTrig[] = {{"sin", kScriptSin},       {"cos", kScriptCos},         {"tan", kScriptTan},
                                  {"sincos", kScriptSincos}, {"dxsincos", kScriptSincos}, {"sin_vec", kScriptSinVec},
                                  {"cos_vec", kScriptCosVec}};

constexpr uint32_t kClassScript = static_cast<uint32_t>(IlTranslationClass::Script);

// Per-compile capability rows: flag words, hardware opcodes and kinds.
struct CapEdit {
  uint32_t opcode;
  int32_t flags;     // -1 keeps the row's
  int32_t hardware;  // -2 keeps the row's
  int32_t kind;      // -1 keeps the row's
};
constexpr int32_t kKeep = -1, kKeepHardware = -2, kNoHardware = -1;
constexpr CapEdit kCapEdits[] = {
    {IrInt2F, 26, kKeepHardware, kKeep},
    {IrUInt2F, 26, kKeepHardware, kKeep},
    {IrRecipInt, kKeep, kNoHardware, kKeep},
    {IrRecipUInt, kKeep, kNoHardware, kKeep},
    {322, kKeep, kNoHardware, kKeep},
    {323, kKeep, kNoHardware, kKeep},
    {IrF2Int, 0x801a, kKeepHardware, kKeep},
    {IrF2UInt, 0x801a, kKeepHardware, kKeep},
    {IrMulLit, 10, kKeepHardware, 0},
    {IrSqrt64, 0x4029a, kKeepHardware, kKeep},
    {IrRcp64, 0x4029a, kKeepHardware, kKeep},
    {IrRcpClamped64, 0x4029a, kKeepHardware, kKeep},
    {IrRsq64, 0x4029a, kKeepHardware, kKeep},
    {IrRsqClamped64, 0x4029a, kKeepHardware, kKeep},
};

constexpr const char* kLaterFamilyDoubles[] = {"dsqrt", "drcp", "drsq"};

IlTranslationRow AsScript(IlTranslationRow row, uint32_t script) {
  row.translationClass = kClassScript;
  row.script = script;
  return row;
}

}  // namespace

std::span<const int32_t> Tessmar::GetChipScript(uint32_t id) {
  if (id >= kTessmarScriptFamily && id < kTessmarScriptLimit) return kTessmarScripts[id - kTessmarScriptFamily];
  return Brolla::GetChipScript(id);
}

// Brolla's rows first: Kivo's part of them resets the double rows this
// generation replaces. Every row is set on each call, so options may change
// between shaders.
void Tessmar::InitStageTables(Compiler* c) {
  Brolla::InitStageTables(c);
  if (capTable)
    for (const CapEdit& e : kCapEdits) {
      uint32_t* w = capTable[e.opcode].words;
      if (e.flags != kKeep) w[0] = static_cast<uint32_t>(e.flags);
      if (e.hardware != kKeepHardware) w[3] = static_cast<uint32_t>(e.hardware);
      if (e.kind != kKeep) w[4] = static_cast<uint32_t>(e.kind);
    }
  for (const char* name : kLaterFamilyDoubles) {
    const IlTranslationRow row = FamilyIlRow(IlTableFamily::Ondrel, name);
    SetRow(*this, name, AsScript(row, row.script));
  }
  SetRow(*this, "ddiv", AsScript(FamilyIlRow(IlTableFamily::Kivo, "ddiv"), kScriptDdiv));
  const bool floatDivide = c && c->IsOption(Option::ValueSimplification) && c->IsOption(Option::UDivThroughFloat);
  for (auto [name, script] : {std::pair{"udiv", kScriptUdiv}, std::pair{"umod", kScriptUmod}}) {
    // Without option 7 Kivo's rows already hold the family's scripts.
    if (floatDivide) SetRow(*this, name, AsScript(FamilyIlRow(IlTableFamily::Kivo, name), script));
    else if (c && c->IsOption(Option::ValueSimplification)) SetRow(*this, name, FamilyIlRow(IlTableFamily::Kivo, name));
  }
  SetRow(*this, "div_precise", AsScript(FamilyIlRow(IlTableFamily::Ondrel, "div_precise"), kScriptDivPrecise));
  // The phases divide by the table's width, a client word: a table of no
  // width keeps Brolla's rows.
  if (c && c->IsOption(Option::SinCosFromTexture) && GetDriverConst7(c) > 0)
    for (const TrigRow& t : kTableTrig)
      SetRow(*this, t.name, AsScript(FamilyIlRow(IlTableFamily::Kivo, t.name), t.script));
}

}  // namespace orv::sc
