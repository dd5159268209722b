/*
 * Answers chip questions from constant tables, with no state and no required order of calls.
 * Questions about a family and revision share one first-match scan and differ only in table and
 * fallback. The resulting target code then picks a chip model by position, and the same model
 * table can be searched by model index instead. An unknown chip gets target 0, which in turn
 * yields no model.
 */
#include "sc/core/chip_select.h"

#include <array>

namespace orv::sc {

namespace {

// As an upper bound this leaves a band open-ended, because the comparison includes both ends.
constexpr uint32_t kAny = 0xffffffffu;

// First row whose family matches and whose revision lies in [low, high] wins.
struct BandRow {
  uint32_t family;
  uint32_t low;
  uint32_t high;
  uint32_t value;
};

// Scans in table order and stops at the first match, so a narrow band must stand before its
// family's catch-all row. Family 71 with revision 50 matches 41 to 60 and gives target 3; revision
// 61 falls through to the next row and gives 2.
template <std::size_t N>
constexpr uint32_t Lookup(const BandRow (&rows)[N], uint32_t family, uint32_t revision,
                          uint32_t fallback) {
  for (const BandRow& r : rows) {
    if (r.family == family && revision >= r.low && revision <= r.high) return r.value;
  }
  return fallback;
}

constexpr BandRow kTargetRows[] = {
    {70, 0, kAny, 1},
    {71, 41, 60, 3},       {71, 0, kAny, 2},
    {72, 41, 60, 3},       {72, 0, kAny, 2},
    {75, 0, kAny, 5},
    {81, 1, 20, 4},        {81, 0, kAny, 6},
    {82, 1, 20, 4},        {82, 0, kAny, 6},
    {85, 0, kAny, 6},
    {90, 0, kAny, 7},      {91, 0, kAny, 7},      {95, 0, kAny, 7},
    {100, 20, 79, 7},      {100, 0, kAny, 9},
    {105, 0, kAny, 10},
    {110, 0, kAny, 11},
    {120, 0, kAny, 12},    {125, 0, kAny, 12},
    {kFamilySoftIl, 0, kAny, 13},
};

// The bands of a family do not overlap here, but some leave gaps that fall back to 0, such as
// family 95 at revision 0 or above 64, and family 110 from 60 up.
constexpr BandRow kWaveRows[] = {
    {70, 0, kAny, 64},     {100, 0, kAny, 64},    {105, 0, kAny, 64},
    {120, 0, kAny, 64},    {kFamilySoftIl, 0, kAny, 64},
    {71, 0, 20, 16},       {71, 21, 40, 32},      {71, 41, 60, 64},
    {71, 61, 80, 16},      {71, 81, kAny, 32},
    {72, 0, 20, 16},       {72, 21, 40, 32},      {72, 41, 60, 64},
    {72, 61, 80, 16},      {72, 81, kAny, 32},
    {75, 0, kAny, 16},     {85, 0, kAny, 16},
    {81, 1, 20, 64},       {81, 21, 60, 32},      {81, 61, kAny, 64},
    {82, 1, 20, 64},       {82, 21, 60, 32},      {82, 61, kAny, 64},
    {90, 0, 59, 64},       {90, 60, kAny, 32},
    {91, 0, 59, 64},       {91, 60, kAny, 32},
    {95, 1, 32, 64},       {95, 33, 64, 32},
    {110, 0, 59, 64},
    {125, 1, 254, 64},
};

// Chips without a matching row count as 1, so family 100 gives 2 up to revision 39 and 1 from 40.
// A result of 0 needs a row of its own, as for family 110 from 60 up.
constexpr BandRow kEngineRows[] = {
    {90, 0, 19, 2},        {90, 20, kAny, 1},
    {91, 0, 19, 2},        {91, 20, kAny, 1},
    {95, 1, 64, 1},        {95, 0, kAny, 0},
    {100, 0, 39, 2},       {105, 0, kAny, 2},
    {110, 60, kAny, 0},
};

constexpr uint32_t kKivoFlagsB = kChipFlag2000000;
constexpr uint32_t kModernFlags = kChipFlag1000000 | kChipFlag8000000;

// Indexed by target code - 1.
constexpr std::array<ChipModelRow, 13> kModelForTarget{{
    {0, ChipHolderKind::Kivo, 0},
    {1, ChipHolderKind::Kivo, kKivoFlagsB},
    {2, ChipHolderKind::Kivo, kModernFlags},
    {3, ChipHolderKind::Kivo, kModernFlags},
    {4, ChipHolderKind::Kivo, kKivoFlagsB},
    {5, ChipHolderKind::Kivo, kModernFlags},
    {6, ChipHolderKind::Brolla, kModernFlags},
    {7, ChipHolderKind::Brolla, kModernFlags},
    {8, ChipHolderKind::Tessmar, kModernFlags},
    {11, ChipHolderKind::Tessmar, kModernFlags},  // target 10
    {10, ChipHolderKind::Ondrel, kModernFlags},   // target 11
    {12, ChipHolderKind::Faskel, kModernFlags},
    {9, ChipHolderKind::SoftIL, 0},               // target 13
}};

}  // namespace

uint32_t ChipToSCTarget(uint32_t family, uint32_t revision) {
  return Lookup(kTargetRows, family, revision, 0);
}

uint32_t ChipWavefrontSize(uint32_t family, uint32_t revision) {
  return Lookup(kWaveRows, family, revision, 0);
}

uint32_t ChipEngineCount(uint32_t family, uint32_t revision) {
  return Lookup(kEngineRows, family, revision, 1);
}

std::optional<ChipModelRow> ChipModelForTarget(uint32_t target) {
  // Target 0 must be refused before the subtraction below, which would wrap it to a huge index.
  if (target < 1 || target > kModelForTarget.size()) return std::nullopt;
  return kModelForTarget[target - 1];
}

std::optional<ChipModelRow> ChipModelRowForIndex(uint32_t index) {
  // Position does not give the model index: targets 10 to 13 hold 11, 10, 12 and 9. The indices
  // are distinct, so at most one row matches.
  for (const ChipModelRow& r : kModelForTarget) {
    if (r.index == index) return r;
  }
  return std::nullopt;
}

}  // namespace orv::sc
