// The per-shader edit of the Ondrel model's IL opcode table: the unsigned
// division and remainder scripts that options 7 and 173 choose. With option
// 7 on and 173 off the family's own scripts serve; the three other choices
// name scripts of the model's own, which this build does not supply, so a
// shader that divides under them fails its translation with 13 (the reader's
// answer to a script it cannot find) while every other shader goes on.
#include <span>

#include "sc/core/compiler.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

// Script ids of the model's own; no IL family uses 0xFE.
constexpr uint32_t kChipScriptFamily = 0xFEu << 16;
enum OndrelScript : uint32_t {
  kScriptUdivIntegerTests = kChipScriptFamily,
  kScriptUmodIntegerTests,
};

struct DivisionRow {
  const char* name;
  uint32_t ownScript;
};
constexpr DivisionRow kDivisionRows[] = {{"udiv", kScriptUdivIntegerTests}, {"umod", kScriptUmodIntegerTests}};

IlTranslationRow* Row(HwLimits& model, uint32_t op) {
  return reinterpret_cast<IlTranslationRow*>(model.ilOpcodeTable[op]);
}

}  // namespace

// Each shader starts from the family's rows, so a compiler that changes
// options between shaders gets the rows its options ask for.
void Ondrel::InitStageTables(Compiler* c) {
  const bool familyScripts =
      !c || (c->IsOption(Option::ValueSimplification) && !c->IsOption(Option::UDivThroughFloat));
  for (const DivisionRow& division : kDivisionRows) {
    const uint32_t op = IlTableOpcode(division.name);
    if (op >= kIlOpcodeRowCount) continue;
    IlTranslationRow row = IlTranslationTable(IlTableFamily::Ondrel)[op];
    if (!familyScripts) row.script = division.ownScript;
    *Row(*this, op) = row;
  }
}

// None of the model's own scripts is part of this build.
std::span<const int32_t> Ondrel::GetChipScript(uint32_t) { return {}; }

}  // namespace orv::sc
