// The IL opcode translation tables: per IL opcode (0-562) how the translator
// handles it (its translation class), the IR opcode of one-to-one rows, the
// expansion script of script rows, and the operand shape the IL reader sizes
// an instruction by. Three tables exist, one per chip family; a chip model
// copies its family's table into `HwLimits::ilOpcodeTable` when it is made
// (`CopyIlOpcodeTable` calls InstallIlTranslationTable).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sc/core/target/hw_limits.h"

namespace orv::sc {

enum class IlTranslationClass : uint32_t {
  Precompiled = 0,      // own handler; only PRECOMP
  Handler = 1,          // own handler (declarations, calls, resource queries, ...)
  Ignored = 2,          // produces nothing
  Unsupported = 3,      // fails the translation
  ReaderRewritten = 4,  // consumed or rewritten by the reader's flow pre-pass
  Direct = 5,           // one IR instruction of the row's IR opcode
  Script = 6,           // expansion script
  Matrix = 7,           // only mmul, which the reader widens
  PerChannel = 8,       // one IR instruction per written channel
  UavFirstForm = 9,
  UavSecondForm = 10,
};
inline constexpr uint32_t kIlTranslationClassCount = 11;

enum class IlTableFamily : uint32_t { Kivo = 0, Ondrel = 1, SoftIl = 2 };
inline constexpr uint32_t kIlTableFamilyCount = 3;

// One row as the chip model stores it: four 32-bit words.
struct IlTranslationRow {
  uint32_t irOpcode;
  uint32_t shape;  // see IlShape
  uint32_t translationClass;
  uint32_t script;  // IlScriptId for script rows, else 0
};
static_assert(sizeof(IlTranslationRow) == sizeof(HwLimits::ilOpcodeTable[0]));

// Operand shape word: bits 0-15 sources, 16-19 destinations, 20-31 trailing words.
constexpr uint32_t IlShape(uint32_t sources, uint32_t destinations, uint32_t trailing) {
  return (sources & 0xFFFF) | (destinations & 0xF) << 16 | (trailing & 0xFFF) << 20;
}
constexpr uint32_t IlShapeSources(uint32_t shape) { return shape & 0xFFFF; }
constexpr uint32_t IlShapeDestinations(uint32_t shape) { return shape >> 16 & 0xF; }
constexpr uint32_t IlShapeTrailing(uint32_t shape) { return shape >> 20; }

// Script reference stored until the script catalogue exists: the family and
// the IL opcode whose expansion it names.
constexpr uint32_t IlScriptId(IlTableFamily family, uint32_t opcode) {
  return (static_cast<uint32_t>(family) + 1) << 16 | opcode;
}

// Opcode numbers the reader makes itself; the stream never holds 554 or above.
inline constexpr uint32_t kIlFirstReaderOpcode = 554;
inline constexpr uint32_t kIlOpNoConstruct = 554;
inline constexpr uint32_t kIlOpMatrix4x4 = 556;  // 557 4x3, 558 3x4, 559 3x3, 560 3x2
inline constexpr uint32_t kIlOpBreakFromSwitch = 562;

// The family's static table. The SoftIL table has no row for div_precise
// (551): its slot reads as Unsupported and IlTranslationRowPresent is false.
const std::array<IlTranslationRow, kIlOpcodeRowCount>& IlTranslationTable(IlTableFamily family);
bool IlTranslationRowPresent(IlTableFamily family, uint32_t opcode);

// The opcode the tables give an IL name (the vocabulary's names and the
// reader's own forms such as "M4X4"); kIlOpcodeRowCount for an unknown name.
uint32_t IlTableOpcode(std::string_view name);

// The operand shape of an IL opcode, shared by the three tables.
uint32_t IlOperandShape(uint32_t opcode);

// Copies the family's table into the chip model.
void InstallIlTranslationTable(IlTableFamily family, HwLimits& model);
// The row of the model's copy; opcode must be below kIlOpcodeRowCount.
IlTranslationRow IlModelRow(const HwLimits& model, uint32_t opcode);

}  // namespace orv::sc
