// The per-shader edits of the Kivo model's IL opcode and capability tables:
// shift counts masked only on the first generation, the shifts and the
// trigonometry of generations 3 and 5 in the ALU slots with arguments in
// turns, the double-precision rows and the unsigned division. The scripts the
// family's static table lacks live here; the IL reader asks the model for
// them by the ids written into its table.
#include <cstring>
#include <span>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_script_words.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

using namespace script_words;
using enum IrOp;

// Shifts whose count is used as given (source 1 copied, not masked).
template <int32_t Op>
constexpr int32_t kShiftUnmasked[] = {B, N, IrMovFloat, T0, S1, N, IrMovFloat, T1, S0,
    N, Op, MASK, kX, D0, SWZ, kRepX, T1, SWZ, kRepX, T0, N, Op, MASK, kY, D0, SWZ, kRepY, T1, SWZ, kRepY, T0,
    N, Op, MASK, kZ, D0, SWZ, kRepZ, T1, SWZ, kRepZ, T0, N, Op, MASK, kWm, D0, SWZ, kRepW, T1, SWZ, kRepW, T0, R};

// Generations 3 and 5 take trigonometric arguments in turns.
constexpr float kTurnsPerRadian = kInvTwoPi;
constexpr int32_t kTurnsT0[] = {N, IrMulFloat, T0, S0, LITF, F(kTurnsPerRadian)};
constexpr int32_t kTurnsT1[] = {N, IrMulFloat, T1, S0, LITF, F(kTurnsPerRadian)};
constexpr int32_t kSincosTurns[] = {N, IrCos, MASK, kX, D0, T1, N, IrSin, MASK, kY, D0, T1, R};
constexpr auto kSincosScaled = JoinScripts(kScriptBegin, kTurnsT1, kSincosTurns);
constexpr auto kSinScaled = JoinScripts(kScriptBegin, kTurnsT0, kEachChannel<IrSin, D0, T0>, kScriptEnd);
constexpr auto kCosScaled = JoinScripts(kScriptBegin, kTurnsT0, kEachChannel<IrCos, D0, T0>, kScriptEnd);
// The fraction of the turns, except past 50 turns where the scaled value is
// kept; the sine of an exact 0 stays 0.
constexpr int32_t kLargeKept[] = {N, IrAddFloat, T2, ABS, T0, LITF, F(-50.0f), N, IrCndGTFloat, T1, T2, T0, T1};
constexpr int32_t kZeroStays[] = {N, IrCndEFloat, T1, S0, S0, T1};
constexpr auto kSinVecScaled = JoinScripts(kScriptBegin, kTurnsT0, kEachChannel<IrFractFloat, T1, T0>, kLargeKept,
                                           kZeroStays, kEachChannel<IrSin, D0, T1>, kScriptEnd);
constexpr auto kCosVecScaled = JoinScripts(kScriptBegin, kTurnsT0, kEachChannel<IrFractFloat, T1, T0>, kLargeKept,
                                           kEachChannel<IrCos, D0, T1>, kScriptEnd);
constexpr int32_t kTanOfT1[] = {N, IrSin, MASK, kX, T0, SWZ, kRepW, T1, N, IrCos, MASK, kY, T0, SWZ, kRepW, T1,
                                N, IrRecipIEEE, MASK, kY, T0, SWZ, kRepY, T0,
                                N, IrMulFloat, D0, SWZ, kRepX, T0, SWZ, kRepY, T0, R};
constexpr auto kTanScaled = JoinScripts(kScriptBegin, kTurnsT1, kTanOfT1);

// The older generations' cos_vec with the cosine forced to 0 where
// |x| - pi/2 is exactly 0: the family's reduction, then the select.
constexpr int32_t kTurnsOfS0[] = {N, IrMulAddFloat, T0, S0, SWZ, kRepZ, LIT4, F(kPi), F(kTwoPi),
                                  F(kInvTwoPi), F(0.5f), SWZ, kRepW, LIT4, F(kPi), F(kTwoPi),
                                  F(kInvTwoPi), F(0.5f)};
constexpr int32_t kBackToAngle[] = {N, IrMulAddFloat, T0, T0, SWZ, kRepY, LIT4, F(kPi), F(kTwoPi),
                                    F(kInvTwoPi), F(0.5f), NEG, SWZ, kRepX, LIT4, F(kPi), F(kTwoPi),
                                    F(kInvTwoPi), F(0.5f)};
constexpr int32_t kHalfPiZero[] = {N, IrAddFloat, T1, ABS, S0, LITF, F(-kHalfPi), N, IrCndEFloat, D0, T1, LITF,
                                   F(0.0f), T2, R};
constexpr auto kCosVecHalfPiZero = JoinScripts(kScriptBegin, kTurnsOfS0, kEachChannel<IrFractFloat, T0, T0>,
                                               kBackToAngle, kEachChannel<IrCos, T2, T0>, kHalfPiZero);

// Script ids the model's table names for these; no IL family uses 0xFF.
constexpr uint32_t kChipScriptFamily = 0xFFu << 16;
enum KivoScript : uint32_t {
  kScriptIshl = kChipScriptFamily,
  kScriptIshr,
  kScriptUshr,
  kScriptSincos,
  kScriptSin,
  kScriptCos,
  kScriptSinVec,
  kScriptCosVec,
  kScriptTan,
  kScriptCosVecHalfPiZero,
  kChipScriptLimit,
};
constexpr uint32_t kChipScriptCount = kChipScriptLimit - kChipScriptFamily;

const std::span<const int32_t> kChipScripts[kChipScriptCount] = {
    kShiftUnmasked<IrLshlInt>, kShiftUnmasked<IrAshrInt>, kShiftUnmasked<IrLshrInt>,
    kSincosScaled,            kSinScaled,                 kCosScaled,
    kSinVecScaled,            kCosVecScaled,              kTanScaled,
    kCosVecHalfPiZero,
};

constexpr uint32_t kCapAluSlot = 0x401A;
constexpr uint32_t kCapScalarUnit = 0x411C;

struct ShiftRow {
  const char* name;
  uint32_t irOpcode;
  uint32_t unmaskedScript;
};
constexpr ShiftRow kShifts[] = {
    {"ishl", IrLshlInt, kScriptIshl}, {"ishr", IrAshrInt, kScriptIshr}, {"ushr", IrLshrInt, kScriptUshr}};

// Rows of the IL names each generation group edits.
struct TrigRow {
  const char* name;
  uint32_t scaledScript;
};
constexpr TrigRow kTrig[] = {{"sincos", kScriptSincos}, {"dxsincos", kScriptSincos}, {"sin_vec", kScriptSinVec},
                             {"cos_vec", kScriptCosVec}, {"tan", kScriptTan},        {"sin", kScriptSin},
                             {"cos", kScriptCos}};
constexpr const char* kDoubleDirect[] = {"dfrexp", "dadd", "dmul", "f2d", "dldexp", "dfrac", "dmad", "dne"};
constexpr const char* kDoubleScript[] = {"d2f", "deq", "dge", "dlt", "ddiv"};

constexpr uint32_t kClassIgnored = static_cast<uint32_t>(IlTranslationClass::Ignored);
constexpr uint32_t kClassUnsupported = static_cast<uint32_t>(IlTranslationClass::Unsupported);
constexpr uint32_t kClassDirect = static_cast<uint32_t>(IlTranslationClass::Direct);
constexpr uint32_t kClassScript = static_cast<uint32_t>(IlTranslationClass::Script);
static_assert(kClassDirect == 5 && kClassScript == 6 && kClassUnsupported == 3);

IlTranslationRow* Row(HwLimits& model, const char* name) {
  const uint32_t op = IlTableOpcode(name);
  if (op >= kIlOpcodeRowCount) return nullptr;
  return reinterpret_cast<IlTranslationRow*>(model.ilOpcodeTable[op]);
}

IlTranslationRow StaticRow(const char* name) { return FamilyIlRow(IlTableFamily::Kivo, name); }

}  // namespace

IlTranslationRow FamilyIlRow(IlTableFamily family, const char* name) {
  const uint32_t op = IlTableOpcode(name);
  return op < kIlOpcodeRowCount ? IlTranslationTable(family)[op] : IlTranslationRow{};
}

void SetRow(HwLimits& model, const char* name, const IlTranslationRow& row) {
  if (IlTranslationRow* r = Row(model, name)) {
    // Keep the operand shape the reader sizes the instruction by.
    const uint32_t shape = r->shape;
    *r = row;
    r->shape = shape;
  }
}

void SetClass(HwLimits& model, const char* name, uint32_t translationClass) {
  if (IlTranslationRow* r = Row(model, name)) r->translationClass = translationClass;
}

IlTranslationRow KivoTurnsTrigRow(const char* name) {
  IlTranslationRow row = StaticRow(name);
  for (const TrigRow& trig : kTrig)
    if (std::strcmp(trig.name, name) == 0) {
      row.translationClass = kClassScript;
      row.script = trig.scaledScript;
    }
  return row;
}

std::span<const int32_t> Kivo::GetChipScript(uint32_t scriptId) {
  if (scriptId < kChipScriptFamily || scriptId >= kChipScriptLimit) return {};
  return kChipScripts[scriptId - kChipScriptFamily];
}

// Each shader starts from the family's rows, so a compiler that changes
// options between shaders gets the rows its options ask for.
void Kivo::InitStageTables(Compiler* c) {
  const bool aluShifts = IsKivoGen3or5();
  for (const ShiftRow& shift : kShifts) {
    IlTranslationRow row = StaticRow(shift.name);
    if (aluShifts) row = {shift.irOpcode, 0, kClassDirect, 0};
    else if (generation != 0) row.script = shift.unmaskedScript;
    SetRow(*this, shift.name, row);
  }
  if (capTable) {
    const uint32_t flags = aluShifts ? kCapAluSlot : kCapScalarUnit;
    for (uint32_t op : {IrOp::IrAshrInt, IrOp::IrLshrInt, IrOp::IrLshlInt}) capTable[op].words[0] = flags;
  }

  const bool halfPiZero = c && c->IsOption(Option::CosHalfPiForceZero);
  for (const TrigRow& trig : kTrig) {
    IlTranslationRow row = aluShifts ? KivoTurnsTrigRow(trig.name) : StaticRow(trig.name);
    if (!aluShifts && halfPiZero && trig.scaledScript == kScriptCosVec) row.script = kScriptCosVecHalfPiZero;
    SetRow(*this, trig.name, row);
  }

  // The family's rows already translate the double operations one-to-one or
  // by script; the option refuses them on the first two generations.
  const bool refuseDoubles = c && c->IsOption(Option::ErrorOnDoubleMemExport) && (generation == 0 || generation == 1);
  for (auto names : {std::span<const char* const>(kDoubleDirect), std::span<const char* const>(kDoubleScript)})
    for (const char* name : names) {
      SetRow(*this, name, StaticRow(name));
      if (refuseDoubles) SetClass(*this, name, kClassUnsupported);
    }
  SetClass(*this, "none", kClassIgnored);

  if (!(c && c->IsOption(Option::ValueSimplification))) {
    SetRow(*this, "udiv", StaticRow("udiv"));
    SetRow(*this, "umod", StaticRow("umod"));
  }
}

}  // namespace orv::sc
