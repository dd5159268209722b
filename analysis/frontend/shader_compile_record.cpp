/*
 * Builds and tears down the option record that goes with a compile or link. Init first frees what
 * the record owns, then zeroes the plain words, lays the nonzero defaults over them, and allocates
 * the owned parts. Table sizes come from the global capability counts at that moment, so these
 * must be set before Init runs. Destroy leaves null pointers and a zero count, which lets it run
 * again from the destructor.
 */
#include "analysis/frontend/shader_compile_record.h"

#include <bit>
#include <cstring>

#include "analysis/frontend/front_end.h"

namespace orv {
namespace {

// Nonzero plain words after Init (every other word is 0; 187 and 239 are not
// set by Init and read 0 here as well). Unnamed words are reserved.
struct WordDefault {
  // First and last are both included in the range.
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t value;
};

constexpr std::int32_t FloatBits(float f) { return std::bit_cast<std::int32_t>(f); }

using R = ShaderCompileRecord;

// The ranges must stay clear of words 57-186, which Init fills last through the slot map.
constexpr WordDefault kWordDefaults[] = {
    {R::kWordVertexLimitB, R::kWordVertexLimitB, -1},
    {47, 47, -1},
    {R::kWordStageMode, R::kWordStageMode, 1},
    {R::kWordFloat14, R::kWordFloat14, FloatBits(1.4f)},
    {R::kWordFloat07, R::kWordFloat07, FloatBits(0.7f)},
    {R::kWordZelvanFetchOptions + 1, R::kWordZelvanFetchOptions + 2, -1},
    {R::kWordGeometryInfoC, R::kWordGeometryInfoC, 6},
    {R::kWordGeometryInfoD, 200, 3},
    {203, 203, 3},
    {R::kWordFirstFloat1, R::kWordFirstFloat1 + 5, FloatBits(1.0f)},
    {R::kWordComputeWords, R::kWordComputeWords + 1, 3},
    {R::kWordComputeWords + 2, R::kWordComputeWords + 2, 2},
    {240, 240, 7},
    {242, 242, -1},
};

}  // namespace

void SlotMap32::Init(std::span<std::int32_t, kWordCount> words) {
  words[0] = 0;
  words[1] = 0;
  for (std::uint32_t i = 2; i < kWordCount; ++i) words[i] = -1;
}

void ShaderCompileRecord::Init() {
  // Without this, a second Init would overwrite the table pointers and leak the arrays.
  Destroy();
  std::memset(words, 0, sizeof words);
  for (const WordDefault& d : kWordDefaults) {
    for (std::uint32_t w = d.first; w <= d.last; ++w) words[w] = d.value;
  }
  const FrontEndCapabilityCounts counts = GetFrontEndCapabilityCounts();
  tableEntryCount = counts.tableEntries;
  // With a count of 0 each table still gets one entry, while tableEntryCount stays 0.
  for (auto& table : tables) {
    // Value-initialised: the four words Init defines and the fifth, which is
    // left to the table's user, all start at 0.
    table = new CompileRecordEntry[tableEntryCount == 0 ? 1 : tableEntryCount]();
  }
  intTable.InitSized(kIntTableItems);
  // With a default count of 8, items 0-7 become 2 and items 8-15 become 0.
  for (std::uint32_t i = 0; i < kIntTableItems; ++i) intTable[i] = i < counts.intTableDefaults ? 2 : 0;
  SlotMap32::Init(SlotMapWords());
}

void ShaderCompileRecord::Destroy() {
  for (auto& table : tables) {
    delete[] table;
    table = nullptr;
  }
  tableEntryCount = 0;
  strings.Free();
  orderedSets[0].clear();
  orderedSets[1].clear();
  intTable.Free();
}

// Float words are stored as their bit pattern in the integer array, so they must be read back by
// bit cast, not by conversion.
float ShaderCompileRecord::FloatWord(std::uint32_t word) const { return std::bit_cast<float>(words[word]); }

void ShaderCompileRecord::SetFloatWord(std::uint32_t word, float value) {
  words[word] = std::bit_cast<std::int32_t>(value);
}

}  // namespace orv
