// The hand-written handlers of class-0/1 IL opcodes, by opcode. Each group
// adds its own rows: declarations, control flow and subroutines, sampling
// and fetches, memory operations.
#include <algorithm>
#include <array>

#include "sc/ilreader/il_translate_driver.h"

namespace orv::sc {
namespace {

constexpr IlHandlerRow kIlHandlerRows[] = {
    {kIlOpcodeRowCount, nullptr},  // end of the rows
};

constexpr std::array<IlOpcodeHandler, kIlOpcodeRowCount> MakeTable() {
  std::array<IlOpcodeHandler, kIlOpcodeRowCount> table{};
  for (const IlHandlerRow& row : kIlHandlerRows)
    if (row.opcode < kIlOpcodeRowCount) table[row.opcode] = row.handler;
  return table;
}
constexpr std::array<IlOpcodeHandler, kIlOpcodeRowCount> kTable = MakeTable();

constexpr IlClassTranslations kClassTranslations{};

}  // namespace

IlOpcodeHandler IlRegisteredHandler(uint32_t opcode) { return opcode < kTable.size() ? kTable[opcode] : nullptr; }

const IlClassTranslations& IlRegisteredClassTranslations() { return kClassTranslations; }

}  // namespace orv::sc
