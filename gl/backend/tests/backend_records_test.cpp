#include "gl/backend/backend_records.h"

#include <gtest/gtest.h>

namespace orv::backend {
namespace {

TEST(BackendRecords, FreshRecordsHaveTheirDefaultTriples) {
  const BeiSymbol symbol;
  const BeiSymbolRecord record;
  for (uint32_t i = 0; i < kStageColumnCount; ++i) {
    EXPECT_EQ(symbol.stageSlots[i].binding, -1);
    EXPECT_EQ(symbol.stageSlots[i].slot, -1);
    EXPECT_EQ(symbol.stageSlots[i].size, 4);
    EXPECT_EQ(record.stageSlots[i].binding, 0);
    EXPECT_EQ(record.stageSlots[i].slot, -1);
    EXPECT_EQ(record.stageSlots[i].size, 4);
  }
  EXPECT_EQ(symbol.symbolClass, 25);
  EXPECT_EQ(record.flags, 2u);
}

TEST(BackendRecords, TypeCodes) {
  struct Case {
    int32_t base, kind, code;
  } cases[] = {{0, 2, 4}, {0, 1, 5}, {0, 3, 3}, {0, 4, 2}, {5, 1, 34}, {5, 3, 25}, {13, 1, 11},
               {3, 4, 17}, {12, 1, 37}, {12, 0, 28}, {95, 0, 116}, {96, 1, 117}, {-1, 1, 11}};
  for (const Case& c : cases) EXPECT_EQ(BeiSymbolTypeCode(c.base, c.kind), c.code) << c.base << "," << c.kind;
}

LinkerSymbolInfo LinkerWithRegister(int32_t reg) {
  LinkerSymbolInfo info{};
  for (auto& t : info.stages) t = {7, reg, 2};
  return info;
}

TEST(BackendRecords, LinkerSlotsByClass) {
  BeiSymbol buffer;
  buffer.symbolClass = 1;
  BeiSymbolFromLinker(buffer, LinkerWithRegister(8195), false);
  EXPECT_EQ(buffer.stageSlots[0].binding, 3);
  EXPECT_EQ(buffer.stageSlots[0].slot, 2);
  EXPECT_EQ(buffer.stageSlots[0].size, 2);

  BeiSymbol block;
  block.symbolClass = 2;
  BeiSymbolFromLinker(block, LinkerWithRegister(-1), false);
  EXPECT_EQ(block.stageSlots[2].slot, -1);
  BeiSymbolFromLinker(block, LinkerWithRegister(-1), true);
  EXPECT_EQ(block.stageSlots[2].binding, -2);
  EXPECT_EQ(block.stageSlots[2].slot, -2);
}

TEST(BackendRecords, LinkerTessellationColumnsSwapAndEmptyArrayKeepsTotal) {
  LinkerSymbolInfo info = LinkerWithRegister(5);
  info.stages[3].reg = 30;  // tessellation evaluation: our domain column
  info.stages[4].reg = 40;  // tessellation control: our hull column
  info.arrayFlag = 1;
  info.elementCount = 0;  // no elements: the per-element size would divide by 0
  info.totalSize = 12;
  BeiSymbol s;
  s.symbolClass = 0;
  BeiSymbolFromLinker(s, info, false);
  EXPECT_EQ(s.stageSlots[static_cast<int>(StageColumn::kHull)].binding, 40);
  EXPECT_EQ(s.stageSlots[static_cast<int>(StageColumn::kDomain)].binding, 30);
  EXPECT_EQ(s.totalSize, 12);
  EXPECT_EQ(s.nameChoiceFlag, 1u);
}

TEST(BackendRecords, RecordFromSymbolPacksFlagsAndSlots) {
  BeiSymbol s;
  s.symbolClass = 0;
  s.dataType = 27;
  s.usageCode = 3;
  s.nibbleA = 5;
  s.flag13 = 1;
  s.tripleB = 2;
  s.stageSlots[2] = {9, 4, 3};
  s.name = "m";
  BeiSymbolRecord withSlots, without;
  BeiSymbolRecordFrom(s, withSlots, true);
  BeiSymbolRecordFrom(s, without, false);
  EXPECT_EQ(withSlots.flags, 3u | (5u << 4) | (1u << 13) | (2u << 17));
  EXPECT_EQ(withSlots.stageSlots[2].slot, 4);
  EXPECT_EQ(without.stageSlots[2].slot, -1);
  EXPECT_EQ(without.stageSlots[2].binding, 9);
  EXPECT_EQ(without.flags & 0xff0u, 0u);
  EXPECT_STREQ(withSlots.strings[0], "m");
}

TEST(BackendRecords, InterfaceItem) {
  InterfaceItem item{"v", 0, 1, 3, 0, {1, 0, 0, 0}, 7, 12, {"t", nullptr}};
  BeiSymbol s;
  s.symbolClass = 71;
  BeiSymbolFromInterfaceItem(item, true, s);
  EXPECT_EQ(s.dataType, 5);
  EXPECT_EQ(s.tripleA, 1u);
  EXPECT_EQ(s.tripleB, 2u);
  EXPECT_EQ(s.stageSlots[0].binding, 12);
  EXPECT_EQ(s.stageSlots[2].binding, 12);
  EXPECT_EQ(s.arraySize, 3);
  EXPECT_STREQ(s.thirdString, "t");
}

}  // namespace
}  // namespace orv::backend
