/*
 * Checks the chip table and the id maps against values written out again here, so a slipped column
 * or a lost row shows up as a mismatch. The lookup tests cover misses, a round trip of every row
 * and a few rows field by field. The map tests compare chosen ids with literal answers and then
 * check that two of the maps agree with each other.
 */
#include "analysis/chips/chip_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace orv {
namespace {

bool AllZero(const ChipRecord& r) {
  static const ChipRecord zero{};
  return std::memcmp(&r, &zero, sizeof(r)) == 0;
}

TEST(ChipTableTest, UnknownIdsGiveZeroRecord) {
  // The ids cover gaps inside the table (3, 45), zero, a negative, the first id past the end (52)
  // and one far beyond it.
  for (int id : {3, 45, 0, -1, 52, 1000}) {
    ChipRecord r;
    // The record starts with non-zero bytes, so the zero check passes only if the lookup itself
    // cleared it.
    std::memset(&r, 0x5a, sizeof(r));
    EXPECT_EQ(LookupChipRecord(id, &r), 0) << id;
    EXPECT_TRUE(AllZero(r)) << id;
  }
}

TEST(ChipTableTest, EveryRowIsFoundByItsOwnId) {
  std::set<std::uint32_t> ids;
  for (int i = 0; i < kChipTableRowCount; ++i) {
    const ChipRecord& row = ChipTableRows()[i];
    // A lookup stops at the first match, so a repeated id would hide the later row.
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
    ChipRecord r{};
    ASSERT_EQ(LookupChipRecord(static_cast<int>(row.id), &r), 1);
    // The name fields are compared as pointers, which works because the lookup copies the table's
    // own pointers.
    EXPECT_EQ(std::memcmp(&r, &row, sizeof(r)), 0) << row.id;
  }
  EXPECT_EQ(ids.size(), 24u);
}

TEST(ChipTableTest, SpotRows) {
  ChipRecord r{};
  ASSERT_EQ(LookupChipRecord(1, &r), 1);  // the exports reject 1, the table has it
  EXPECT_STREQ(r.modelName, "Amsel");
  EXPECT_EQ(r.family, 44u);
  EXPECT_EQ(r.engineClock, 325.0f);

  // 40 sits before 39 in the table; each finds its own row.
  ASSERT_EQ(LookupChipRecord(40, &r), 1);
  EXPECT_STREQ(r.modelName, "Opsel");
  EXPECT_EQ(r.revision, 10u);
  EXPECT_EQ(r.engineClock, 850.0f);
  ASSERT_EQ(LookupChipRecord(39, &r), 1);
  EXPECT_STREQ(r.modelName, "Mirrel");
  EXPECT_EQ(r.revision, 62u);
  EXPECT_EQ(r.unitCount[3], 32u);

  ASSERT_EQ(LookupChipRecord(48, &r), 1);
  EXPECT_STREQ(r.modelName, "");
  EXPECT_STREQ(r.codeName, "Vorrel");
  EXPECT_EQ(r.generation, 0x500u);
  const std::uint32_t units[8] = {2, 4, 12, 96, 0, 2, 0, 32};
  EXPECT_EQ(std::memcmp(r.unitCount, units, sizeof(units)), 0);
  EXPECT_EQ(r.engineClock, 880.0f);
}

struct MapCase {
  std::uint32_t id;
  std::uint32_t target;
  std::int32_t revision;
  std::uint32_t limits;
  std::uint32_t disasmClass;
  DisasmTarget disasmTarget;
};

// Ids 1 and 16 have map rows that say unsupported, while 0, 4, 31, 45, 52 and the largest value
// have none and must get the same fallback answers.
TEST(ChipTableTest, MappingFunctions) {
  const MapCase cases[] = {
      {0, 33, -1, 0, 0, kDisasmTargetNone},
      {1, 33, -1, 0, 0, kDisasmTargetNone},
      {4, 33, -1, 0, 0, kDisasmTargetNone},
      {16, 33, -1, 0, 0, kDisasmTargetNone},
      {31, 33, -1, 0, 0, kDisasmTargetNone},
      {32, 0, 1, 0, 1, DisasmTarget::TovanA},
      {35, 5, 41, 3, 3, DisasmTarget::TovanB},
      {36, 4, 1, 1, 4, DisasmTarget::UlvanA},
      {39, 11, 61, 1, 6, DisasmTarget::UlvanB},
      {40, 4, 1, 1, 4, DisasmTarget::UlvanA},
      {41, 9, 1, 5, 7, DisasmTarget::Vexan},
      {44, 13, 60, 5, 8, DisasmTarget::Vexan},
      {45, 33, -1, 0, 0, kDisasmTargetNone},
      {48, 17, 1, 5, 9, DisasmTarget::Wyran},
      {51, 21, 60, 5, 7, DisasmTarget::Vexan},
      {52, 33, -1, 0, 0, kDisasmTargetNone},
      {0xffffffffu, 33, -1, 0, 0, kDisasmTargetNone},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(ChipToTargetIndex(c.id), c.target) << c.id;
    EXPECT_EQ(ChipToRevisionCode(c.id), c.revision) << c.id;
    EXPECT_EQ(ChipToLimitsClass(c.id), c.limits) << c.id;
    EXPECT_EQ(ChipToDisasmClass(c.id), c.disasmClass) << c.id;
    EXPECT_EQ(ChipToDisasmTarget(c.id), c.disasmTarget) << c.id;
  }
}

// The disassembly target must agree with the dispatcher's class -> target map
// for every id the exports accept.
TEST(ChipTableTest, DisasmTargetAgreesWithClass) {
  // Covers classes 5 and 10 as well, although no chip in the maps has them.
  auto classTarget = [](std::uint32_t cls) {
    switch (cls) {
      case 1: case 2: case 5: return DisasmTarget::TovanA;
      case 3: return DisasmTarget::TovanB;
      case 4: return DisasmTarget::UlvanA;
      case 6: return DisasmTarget::UlvanB;
      case 7: case 8: return DisasmTarget::Vexan;
      case 9: case 10: return DisasmTarget::Wyran;
      default: return kDisasmTargetNone;
    }
  };
  for (std::uint32_t id = 0; id < 64; ++id) {
    const bool accepted = (id >= 32 && id <= 40) || IsVexanChipId(static_cast<int>(id)) ||
                          IsWyranChipId(static_cast<int>(id));
    if (!accepted) continue;
    EXPECT_EQ(ChipToDisasmTarget(id), classTarget(ChipToDisasmClass(id))) << id;
    // The check above would also pass for an accepted id without a map row, since class 0 and
    // kDisasmTargetNone agree. Requiring a real target index catches that case.
    EXPECT_NE(ChipToTargetIndex(id), kUnsupportedTargetIndex) << id;
  }
}

TEST(ChipTableTest, FamilyRanges) {
  // The range runs past both ends of each family, so 40, 45, 47 and 52 test the borders.
  for (int id = -2; id < 60; ++id) {
    EXPECT_EQ(IsVexanChipId(id), id >= 41 && id <= 44) << id;
    EXPECT_EQ(IsWyranChipId(id), id >= 48 && id <= 51) << id;
  }
}

}  // namespace
}  // namespace orv
