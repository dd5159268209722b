// The per-shader edit of the Ondrel model's IL opcode table: the unsigned
// division and remainder scripts that options 7 and 173 choose. With option
// 7 on and 173 off the family's own scripts serve; the three other choices
// are the model's own: the same quotient and remainder with an integer or a
// float reciprocal, integer zero tests, and the destination written by the
// last select or (option 7) by the value-numbering division.
#include <span>

#include "sc/core/compiler.h"
#include "sc/ilreader/il_script_parts.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

using namespace script_parts;

// 2^32 / divisor through the float unit.
constexpr int32_t kUnsignedReciprocalFloat[] = {
    N, IrUInt2F, T0, S1,
    N, IrRecipIEEE, MASK, kX, T0, SWZ, kRepX, T0,
    N, IrRecipIEEE, MASK, kY, T0, SWZ, kRepY, T0,
    N, IrRecipIEEE, MASK, kZ, T0, SWZ, kRepZ, T0,
    N, IrRecipIEEE, MASK, kWm, T0, SWZ, kRepW, T0,
    N, IrMulIEEE, T0, T0, LITF, F(4294967296.0f),
    N, IrF2UInt, T0, T0,
};
// The high product tested against the integer 0 before the first select.
constexpr int32_t kHighProductInteger[] = {N, IrSetNEInt, T2, T2, LITI, 0};

// After the quotient estimate: its two corrections (udiv, quotient in T3)
// and the remainder's (umod, remainder in T0), then the zero-divisor test.
constexpr int32_t kUdivCorrections[] = {
    N, IrAddInt, T2, T0, LITI, 1,
    N, IrSetGEUint, T3, T4, S1,
    N, IrAndInt, T3, T5, T3,
    N, IrCndEInt, T3, T3, T0, T2,
    N, IrSubInt, T2, T0, LITI, 1,
    N, IrCndEInt, T3, T5, T2, T3,
    N, IrSetNEInt, T4, S1, LITI, 0,
};
constexpr int32_t kUmodCorrections[] = {
    N, IrSubInt, T2, T4, S1,
    N, IrSetGEUint, T1, T4, S1,
    N, IrAndInt, T1, T1, T5,
    N, IrCndEInt, T0, T1, T4, T2,
    N, IrAddInt, T2, T0, S1,
    N, IrCndEInt, T0, T5, T2, T0,
    N, IrSetNEInt, T1, S1, LITI, 0,
};
// All ones for a zero divisor, into the destination or (option 7) through
// the value-numbering division of copies of the operands.
constexpr int32_t kUdivDirect[] = {N, IrCndEInt, D0, T4, LITI, -1, T3, R};
constexpr int32_t kUmodDirect[] = {N, IrCndEInt, D0, T1, LITI, -1, T0, R};
constexpr int32_t kUdivThroughVn[] = {N, IrCndEInt, T3, T4, LITI, -1, T3, N, IrMovFloat, T4, S0,
                                      N, IrMovFloat, T5, S1, N, IrUDivPreVn, D0, T4, T5, T3, R};
constexpr int32_t kUmodThroughVn[] = {N, IrCndEInt, T0, T1, LITI, -1, T0, N, IrMovFloat, T4, S0,
                                      N, IrMovFloat, T5, S1, N, IrUModPreVn, D0, T4, T5, T0, R};

constexpr auto kQuotientSteps = JoinScripts(kReciprocalProducts, kHighProductInteger, kFirstSelect, kQuotientRefine,
                                            kSecondSelect, kQuotientFinish);
constexpr auto kUdivIntDirect = JoinScripts(kScriptBegin, kUnsignedReciprocalKivo, kQuotientSteps, kUdivCorrections,
                                            kUdivDirect);
constexpr auto kUmodIntDirect = JoinScripts(kScriptBegin, kUnsignedReciprocalKivo, kQuotientSteps, kUmodCorrections,
                                            kUmodDirect);
constexpr auto kUdivFloatDirect = JoinScripts(kScriptBegin, kUnsignedReciprocalFloat, kQuotientSteps,
                                              kUdivCorrections, kUdivDirect);
constexpr auto kUmodFloatDirect = JoinScripts(kScriptBegin, kUnsignedReciprocalFloat, kQuotientSteps,
                                              kUmodCorrections, kUmodDirect);
constexpr auto kUdivFloatVn = JoinScripts(kScriptBegin, kUnsignedReciprocalFloat, kQuotientSteps, kUdivCorrections,
                                          kUdivThroughVn);
constexpr auto kUmodFloatVn = JoinScripts(kScriptBegin, kUnsignedReciprocalFloat, kQuotientSteps, kUmodCorrections,
                                          kUmodThroughVn);

// Script ids of the model's own; no IL family uses 0xFE.
constexpr uint32_t kChipScriptFamily = 0xFEu << 16;
struct ChipScript {
  uint32_t id;
  std::span<const int32_t> words;
};
constexpr ChipScript kChipScripts[] = {
    {kChipScriptFamily + 0, kUdivIntDirect}, {kChipScriptFamily + 1, kUmodIntDirect},
    {kChipScriptFamily + 2, kUdivFloatDirect}, {kChipScriptFamily + 3, kUmodFloatDirect},
    {kChipScriptFamily + 4, kUdivFloatVn}, {kChipScriptFamily + 5, kUmodFloatVn},
};

// Options 7 and 173 by row: off/off, off/on, on/on (on/off is the family's).
constexpr uint32_t ChoiceIndex(bool option7, bool option173) { return option7 ? 2 : option173 ? 1 : 0; }

IlTranslationRow* Row(HwLimits& model, uint32_t op) {
  return reinterpret_cast<IlTranslationRow*>(model.ilOpcodeTable[op]);
}

}  // namespace

uint32_t OndrelDivisionScript(bool quotient, bool option7, bool option173) {
  if (option7 && !option173) {
    const uint32_t op = IlTableOpcode(quotient ? "udiv" : "umod");
    return op < kIlOpcodeRowCount ? IlTranslationTable(IlTableFamily::Ondrel)[op].script : 0;
  }
  return kChipScripts[2 * ChoiceIndex(option7, option173) + (quotient ? 0 : 1)].id;
}

std::span<const int32_t> OndrelChipScript(uint32_t scriptId) {
  for (const ChipScript& s : kChipScripts)
    if (s.id == scriptId) return s.words;
  return {};
}

// Each shader starts from the family's rows, so a compiler that changes
// options between shaders gets the rows its options ask for.
void Ondrel::InitStageTables(Compiler* c) {
  const bool option7 = !c || c->IsOption(Option::ValueSimplification);
  const bool option173 = c && c->IsOption(Option::UDivThroughFloat);
  for (const bool quotient : {true, false}) {
    const uint32_t op = IlTableOpcode(quotient ? "udiv" : "umod");
    if (op >= kIlOpcodeRowCount) continue;
    IlTranslationRow row = IlTranslationTable(IlTableFamily::Ondrel)[op];
    row.script = OndrelDivisionScript(quotient, option7, option173);
    *Row(*this, op) = row;
  }
}

std::span<const int32_t> Ondrel::GetChipScript(uint32_t scriptId) { return OndrelChipScript(scriptId); }

}  // namespace orv::sc
