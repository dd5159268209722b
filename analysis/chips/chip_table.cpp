/*
 * Answers questions about a chip id from two constant tables. LookupChipRecord searches the
 * hardware rows and copies one out, while the ChipTo functions all go through MapRow, which picks
 * one map row or falls back to kOtherChip. Only the id values join the two tables, so a newly
 * supported chip needs a row in each. The id range checks at the end read neither table.
 */
#include "analysis/chips/chip_table.h"

#include <cstring>

namespace orv {
namespace {

// Lookups compare ids, so row order does not matter while ids stay unique; 40 stands before 39
// here. The size comes from the header: an extra row fails to compile, but a missing one leaves a
// zero row with null names that a lookup of id 0 would find.
constexpr ChipRecord kChipRows[kChipTableRowCount] = {
    {1, "Amsel", "Pevrik", 44, 3, 0, 0, 0x200, {1, 2, 1, 8, 4, 0, 1, 8}, 325.0f},
    {2, "Bexlor", "Quartel", 56, 2, 0, 0, 0x201, {1, 4, 1, 16, 6, 0, 1, 16}, 500.0f},
    {4, "Crandel", "Quartel", 56, 11, 0, 0, 0x201, {1, 4, 1, 16, 6, 0, 1, 16}, 520.0f},
    {8, "Dornik", "Sarvel", 60, 13, 0, 0, 0x300, {1, 4, 1, 16, 8, 0, 1, 16}, 625.0f},
    {16, "Elvask", "Tembry", 60, 28, 0, 0, 0x300, {1, 4, 3, 16, 8, 0, 1, 16}, 625.0f},
    {17, "Fennik", "Urvik", 62, 13, 0, 0, 0x300, {1, 1, 1, 4, 2, 0, 1, 4}, 600.0f},
    {18, "Gorvel", "Vasko", 62, 71, 0, 0, 0x300, {1, 1, 3, 4, 5, 0, 1, 4}, 590.0f},
    {32, "Tovan", "Kivo", 70, 3, 0, 0, 0x400, {1, 4, 4, 16, 0, 2, 2, 16}, 742.0f},
    {33, "Hasket", "Wendril", 71, 5, 0, 0, 0x400, {1, 1, 1, 4, 0, 1, 1, 4}, 800.0f},
    {34, "Ivrel", "Yorvel", 71, 27, 0, 0, 0x400, {1, 1, 3, 4, 0, 2, 1, 4}, 800.0f},
    {35, "Jostel", "Zandrel", 71, 42, 7, 12, 0x400, {1, 4, 4, 16, 0, 2, 2, 16}, 775.0f},
    {36, "Nostrel", "Lunsk", 81, 2, 8, 6, 0x401, {1, 4, 10, 40, 0, 2, 2, 16}, 750.0f},
    {37, "Lomvik", "Aldrik", 81, 23, 8, 9, 0x401, {1, 2, 8, 16, 0, 2, 2, 8}, 750.0f},
    {38, "Kembrel", "Bemmick", 81, 42, 8, 9, 0x401, {1, 2, 2, 8, 0, 1, 1, 8}, 600.0f},
    {40, "Opsel", "Lunsk", 81, 10, 9, 4, 0x401, {1, 4, 10, 40, 0, 2, 2, 16}, 850.0f},
    {39, "Mirrel", "Cosvel", 81, 62, 9, 4, 0x401, {1, 4, 8, 32, 0, 2, 2, 16}, 750.0f},
    {43, "", "Gantel", 90, 41, 0, 0, 0x500, {1, 2, 5, 20, 0, 2, 0, 8}, 775.0f},
    {44, "", "Nimbel", 90, 61, 0, 0, 0x500, {1, 1, 2, 8, 0, 1, 0, 4}, 650.0f},
    {41, "", "Brolla", 90, 2, 9, 9, 0x500, {2, 4, 10, 80, 0, 2, 0, 32}, 850.0f},
    {42, "", "Mossel", 90, 21, 9, 10, 0x500, {1, 4, 10, 40, 0, 2, 0, 16}, 850.0f},
    {48, "", "Vorrel", 100, 1, 10, 12, 0x500, {2, 4, 12, 96, 0, 2, 0, 32}, 880.0f},
    {49, "", "Quillet", 100, 20, 10, 10, 0x500, {2, 4, 7, 56, 0, 2, 0, 32}, 900.0f},
    {50, "", "Hessik", 100, 40, 11, 3, 0x500, {1, 4, 6, 24, 0, 2, 0, 8}, 800.0f},
    {51, "", "Pellum", 100, 60, 11, 3, 0x500, {1, 4, 2, 8, 0, 1, 0, 4}, 750.0f},
};

// Per-id answers of the five maps; ids not listed take kOtherChip.
struct ChipMapRow {
  std::uint32_t id;
  std::uint32_t targetIndex;
  std::int32_t revisionCode;
  // Zero alone does not mean unsupported: chip 32 has a valid target index and limits class 0.
  std::uint32_t limitsClass;
  std::uint32_t disasmClass;
  DisasmTarget disasmTarget;
};

// The disassembly target is spelt out because a zero there would read as TovanA, a valid target.
constexpr ChipMapRow kOtherChip = {0, kUnsupportedTargetIndex, -1, 0, 0, kDisasmTargetNone};

// Rows 1, 2, 8 and 16 give the same answers that 4, 17 and 18 get from kOtherChip by being absent.
// Chips 36 and 40 share every answer, so target index 4 cannot be turned back into one id.
constexpr ChipMapRow kChipMaps[] = {
    {1, 33, -1, 0, 0, kDisasmTargetNone},
    {2, 33, -1, 0, 0, kDisasmTargetNone},
    {8, 33, -1, 0, 0, kDisasmTargetNone},
    {16, 33, -1, 0, 0, kDisasmTargetNone},
    {32, 0, 1, 0, 1, DisasmTarget::TovanA},
    {33, 2, 1, 2, 2, DisasmTarget::TovanA},
    {34, 1, 21, 2, 2, DisasmTarget::TovanA},
    {35, 5, 41, 3, 3, DisasmTarget::TovanB},
    {36, 4, 1, 1, 4, DisasmTarget::UlvanA},
    {37, 6, 21, 1, 6, DisasmTarget::UlvanB},
    {38, 7, 41, 1, 6, DisasmTarget::UlvanB},
    {39, 11, 61, 1, 6, DisasmTarget::UlvanB},
    {40, 4, 1, 1, 4, DisasmTarget::UlvanA},
    {41, 9, 1, 5, 7, DisasmTarget::Vexan},
    {42, 10, 20, 5, 8, DisasmTarget::Vexan},
    {43, 12, 40, 5, 8, DisasmTarget::Vexan},
    {44, 13, 60, 5, 8, DisasmTarget::Vexan},
    {48, 17, 1, 5, 9, DisasmTarget::Wyran},
    {49, 19, 20, 5, 7, DisasmTarget::Vexan},
    {50, 20, 40, 5, 7, DisasmTarget::Vexan},
    {51, 21, 60, 5, 7, DisasmTarget::Vexan},
};

// The result refers to static data and exists for any id, so callers read a field without a check.
const ChipMapRow& MapRow(std::uint32_t chipId) {
  for (const ChipMapRow& row : kChipMaps) {
    if (row.id == chipId) return row;
  }
  return kOtherChip;
}

}  // namespace

const ChipRecord* ChipTableRows() { return kChipRows; }

int LookupChipRecord(int id, ChipRecord* out) {
  // Clearing comes before the search, so a miss leaves no old data in the caller's record.
  if (out != nullptr) std::memset(out, 0, sizeof(*out));
  for (const ChipRecord& row : kChipRows) {
    if (static_cast<int>(row.id) == id) {
      if (out != nullptr) *out = row;
      return 1;
    }
  }
  return 0;
}

std::uint32_t ChipToTargetIndex(std::uint32_t chipId) { return MapRow(chipId).targetIndex; }
std::int32_t ChipToRevisionCode(std::uint32_t chipId) { return MapRow(chipId).revisionCode; }
std::uint32_t ChipToLimitsClass(std::uint32_t chipId) { return MapRow(chipId).limitsClass; }
std::uint32_t ChipToDisasmClass(std::uint32_t chipId) { return MapRow(chipId).disasmClass; }
DisasmTarget ChipToDisasmTarget(std::uint32_t chipId) { return MapRow(chipId).disasmTarget; }

bool IsVexanChipId(int chipId) { return chipId >= 41 && chipId <= 44; }
// This is not the same question as the disassembly target: 49 to 51 pass here, yet their map rows
// give DisasmTarget::Vexan, and only 48 gives Wyran.
bool IsWyranChipId(int chipId) { return chipId >= 48 && chipId <= 51; }

}  // namespace orv
