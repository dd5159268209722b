// The built-in varying registers of the resource-slot map: where each stage
// put the fixed-function varyings, read back from its symbols and remaps.
#include <algorithm>
#include <span>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/stage_hooks.h"

namespace orv::SCL {
namespace {

using backend::StageResourceMap;

// Array words hold one register per element, so they are filled through SetArrayEntry, while the
// single words go through SetWord.
constexpr int kVertexTexCoordWord = StageResourceMap::kFirstArrayWord;   // 8
constexpr int kFragmentTexCoordWord = StageResourceMap::kSecondArrayWord;  // 22

enum class Side : uint8_t { kOut, kIn };

// One table row: a symbol or member whose semanticCode equals code has its register stored in the
// given word, after translation through the remap that side selects.
struct WordRow {
  int32_t code;
  int8_t word;
  Side side;
};

// Plain symbols by built-in code.
constexpr WordRow kSymbolWords[] = {
    {26, 9, Side::kOut},  {27, 10, Side::kOut}, {51, 17, Side::kOut}, {52, 18, Side::kOut},
    {76, 26, Side::kIn},  {79, 23, Side::kIn},  {80, 24, Side::kIn},  {82, 19, Side::kIn},
    {83, 20, Side::kIn},  {84, 21, Side::kIn},
};

// Members of the vertex and geometry "gl_out" blocks. Word 11 is the
// geometry position only (the pre-fragment patcher reads it as such), and
// the geometry members are outputs, read through the output remap.
constexpr WordRow kMemberWords[] = {
    {16, 0, Side::kOut},  {17, 1, Side::kOut},  {18, 2, Side::kOut},  {19, 3, Side::kOut},
    {21, 4, Side::kOut},  {20, 5, Side::kOut},  {22, 6, Side::kOut},  {24, 7, Side::kOut},
    {46, 11, Side::kOut}, {49, 12, Side::kOut}, {40, 13, Side::kOut}, {42, 14, Side::kOut},
    {41, 15, Side::kOut}, {43, 16, Side::kOut}, {45, 21, Side::kOut},
};

// Answers null for a code without a row, which lets the caller go on to the array and block cases.
// The pointer refers to the constant tables, so it stays valid.
const WordRow* FindRow(std::span<const WordRow> rows, int32_t code) {
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const WordRow& r) { return r.code == code; });
  return found == rows.end() ? nullptr : &*found;
}

// Entry i of an array word; indexes past the array are dropped.
void SetArrayEntry(StageResourceMap& map, int word, int32_t i, int32_t value) {
  // ArrayAt can answer null, and nothing here grows the array.
  std::vector<int32_t>* array = map.ArrayAt(word);
  if (array != nullptr && i >= 0 && static_cast<size_t>(i) < array->size()) (*array)[static_cast<size_t>(i)] = value;
}

}  // namespace

void GLLinker::CollectBuiltInVaryingRegisters(std::span<GLStageCompiler* const> stages) {
  // The defaults go in before the symbol pass, so registers found there are written over them and
  // not the other way round.
  if (stages.size() == 1 && stages[0] != nullptr && stages[0]->Stage() == kStageFragment)
    resourceMap.SetFragmentOnlyDefaults();
  for (GLStageCompiler* stage : stages) {
    if (stage == nullptr) continue;
    const int32_t code = stage->Stage();
    if (code != kStageVertex && code != kStageGeometry && code != kStageFragment) continue;
    const auto& in = stage->symbolMaps.inputRegisterMap;
    const auto& out = stage->symbolMaps.outputRegisterMap;
    // Symbols carry the compiler's register numbers; the stage's own input or output map turns
    // them into the numbers stored in the resource map.
    auto side = [&](Side s, int32_t reg) { return RemapRegister(s == Side::kIn ? in : out, reg); };
    const auto& symbols = code == kStageFragment ? stage->symbolTables.inputSymbols : stage->symbolTables.outputSymbols;
    for (const auto& [name, symbol] : symbols) {
      if (symbol == nullptr) continue;
      const int32_t semantic = symbol->semanticCode;
      if (const WordRow* row = FindRow(kSymbolWords, semantic)) {
        resourceMap.SetWord(row->word, side(row->side, symbol->registerNumber));
      } else if (semantic == 85) {
        // Each used element is remapped by itself, because neighbouring registers need not stay
        // neighbours. With registerNumber 3 and element 2 used, register 5 goes through the input
        // map and lands in entry 2.
        for (int32_t i : symbol->GetUsedElements())
          SetArrayEntry(resourceMap, kFragmentTexCoordWord, i, side(Side::kIn, symbol->registerNumber + i));
      } else if (semantic == 100 || semantic == 102) {
        const GLStructSymbol* block = symbol->AsStructSymbolConst();
        const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
        if (!members) continue;
        for (const auto& member : *members) {
          // An unused member writes nothing, so its word keeps what it held before.
          if (member == nullptr || member->used == 0) continue;
          const int32_t m = member->registerNumber;
          if (const WordRow* row = FindRow(kMemberWords, member->semanticCode)) {
            resourceMap.SetWord(row->word, side(row->side, m));
          } else if (member->semanticCode == 44 || member->semanticCode == 23) {
            const int word = member->semanticCode == 44 ? kFragmentTexCoordWord : kVertexTexCoordWord;
            for (int32_t i : member->usedElements.Values()) SetArrayEntry(resourceMap, word, i, side(Side::kOut, m + i));
          }
        }
      }
    }
  }
  // This pass runs after the symbol pass so that its values for words 5, 6, 15 and 16 are the last
  // written. The two new keys lie above the highest key in the boundary map, so they cannot
  // collide with existing ones. With highest key 7, key 8 maps to 4 and key 9 to 5; words 5 and 15
  // get 8, words 6 and 16 get 9. An empty map gives keys 1 and 2.
  for (GLStageCompiler* stage : stages) {
    if (stage == nullptr || stage->Stage() != kStageFragment || stage->noEarlierStage == 0) continue;
    auto& boundary = stage->boundaryRegisterRemap;
    const int32_t a = boundary.empty() ? 0 : boundary.rbegin()->first;
    boundary.emplace(a + 1, 4);
    boundary.emplace(a + 2, 5);
    resourceMap.SetWord(5, a + 1);
    resourceMap.SetWord(15, a + 1);
    resourceMap.SetWord(6, a + 2);
    resourceMap.SetWord(16, a + 2);
  }
}

}  // namespace orv::SCL
