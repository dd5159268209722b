/*
 * Checks how symbols change form on their way through the back end, and how a compile record is
 * copied. Linker symbols and interface items are turned into back-end symbols, and these are
 * packed into the fixed records, with attention to default slots, stage order and flag bits. The
 * copy tests then change or free the source afterwards, to show that the target has storage of its
 * own.
 */
#include "gl/backend/backend_records.h"
#include "gl/backend/compile_record_copy.h"

#include <gtest/gtest.h>

namespace orv::backend {
namespace {

TEST(BackendRecords, FreshRecordsHaveTheirDefaultTriples) {
  const BeiSymbol symbol;
  const BeiSymbolRecord record;
  for (uint32_t i = 0; i < kStageColumnCount; ++i) {
    // A symbol starts with no binding, but a record starts with binding 0; only the slot and size
    // defaults agree.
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
    // Each row is base, kind and expected code. For base 0 the code falls as the kind rises, from
    // 5 for kind 1 to 2 for kind 4, and base -1 gives the same code as base 13.
    int32_t base, kind, code;
  } cases[] = {{0, 2, 4}, {0, 1, 5}, {0, 3, 3}, {0, 4, 2}, {5, 1, 34}, {5, 3, 25}, {13, 1, 11},
               {3, 4, 17}, {12, 1, 37}, {12, 0, 28}, {95, 0, 116}, {96, 1, 117}, {-1, 1, 11}};
  for (const Case& c : cases) EXPECT_EQ(BeiSymbolTypeCode(c.base, c.kind), c.code) << c.base << "," << c.kind;
}

LinkerSymbolInfo LinkerWithRegister(int32_t reg) {
  LinkerSymbolInfo info{};
  // Every stage gets the same values, so a test can change a single stage and see where it ends
  // up.
  for (auto& t : info.stages) t = {7, reg, 2};
  return info;
}

TEST(BackendRecords, LinkerSlotsByClass) {
  BeiSymbol buffer;
  buffer.symbolClass = 1;
  // For class 1 the binding is the register less 8192, so 8195 becomes 3.
  BeiSymbolFromLinker(buffer, LinkerWithRegister(8195), false);
  EXPECT_EQ(buffer.stageSlots[0].binding, 3);
  EXPECT_EQ(buffer.stageSlots[0].slot, 2);
  EXPECT_EQ(buffer.stageSlots[0].size, 2);

  BeiSymbol block;
  block.symbolClass = 2;
  BeiSymbolFromLinker(block, LinkerWithRegister(-1), false);
  EXPECT_EQ(block.stageSlots[2].slot, -1);
  // The last argument changes how a missing register is written: -2 in both binding and slot,
  // instead of a slot of -1.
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
  // The linker's order is the reverse of ours for these two stages: its entry 4 fills the hull
  // column and its entry 3 the domain column.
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
  // The usage code sits in the lowest bits, nibbleA from bit 4, flag13 at bit 13 and tripleB from
  // bit 17: 3 + 80 + 8192 + 262144 = 270419.
  EXPECT_EQ(withSlots.flags, 3u | (5u << 4) | (1u << 13) | (2u << 17));
  EXPECT_EQ(withSlots.stageSlots[2].slot, 4);
  // Without slots the record keeps its default slot of -1 but still takes the binding, and bits 4
  // to 11 of the flags stay clear.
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
  // The same code that base 0 with kind 1 gives in the TypeCodes test.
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

namespace orv::backend {
namespace {

// The copy takes the source's tables at the source's length: a source with
// three entries per table is read for three, not for the usual length.
TEST(CompileRecordCopy, DeepCopyTakesWhatTheSourceHolds) {
  ShaderCompileRecord source;
  source.Init();
  // The reference lets the loop replace the tables that Init allocated; they are deleted first,
  // and tableEntryCount below has to be set to the new length.
  for (auto*& table : source.tables) {
    delete[] table;
    table = new CompileRecordEntry[3]();
  }
  source.tableEntryCount = 3;
  source.tables[4][2] = {{7, 8, 9, 10, 11}};
  source.words[ShaderCompileRecord::kWordFlatOutput] = 1;
  source.words[ShaderCompileRecord::kWordSlotMap + 5] = 42;
  source.intTable.InitSized(2);
  source.intTable[1] = 5;
  source.orderedSets[1].insert("kept");
  source.strings.PushCStr("a");

  ShaderCompileRecord target;
  target.Init();  // the usual table length, replaced by the source's
  // Must be gone after the copy: the target's list is replaced, not extended, so its count ends at
  // 1.
  target.strings.PushCStr("old");
  AssignCompileRecord(target, source);
  EXPECT_EQ(target.tableEntryCount, 3u);
  EXPECT_EQ(target.tables[4][2].words[4], 11u);
  EXPECT_NE(target.tables[4], source.tables[4]);
  EXPECT_EQ(target.words[ShaderCompileRecord::kWordFlatOutput], 1);
  EXPECT_EQ(target.words[ShaderCompileRecord::kWordSlotMap + 5], 42);
  ASSERT_EQ(target.intTable.Count(), 2u);
  EXPECT_EQ(target.intTable[1], 5u);
  EXPECT_EQ(target.orderedSets[1].count("kept"), 1u);
  ASSERT_EQ(target.strings.Count(), 1u);
  EXPECT_STREQ(target.strings[0].CStr(), "a");

  // The copy owns its storage: changing the source leaves it alone.
  source.tables[4][2].words[4] = 0;
  // Frees the source's strings, so the "a" read below can only come from the target's own storage.
  source.strings.Free();
  EXPECT_EQ(target.tables[4][2].words[4], 11u);
  EXPECT_STREQ(target.strings[0].CStr(), "a");

  // Assigning a record to itself must not free its tables before they are read.
  AssignCompileRecord(target, target);
  EXPECT_EQ(target.tables[4][2].words[4], 11u);
  EXPECT_EQ(target.intTable[1], 5u);
}

TEST(CompileRecordCopy, FreshCopyStartsFromTheDefaults) {
  ShaderCompileRecord source;
  source.Init();
  source.words[ShaderCompileRecord::kWordStageMode] = 3;
  ShaderCompileRecord copy;
  // The target is not initialised by the test, so this call has to set the defaults itself before
  // it takes over the source.
  InitCompileRecordFrom(copy, source);
  EXPECT_EQ(copy.words[ShaderCompileRecord::kWordStageMode], 3);
  EXPECT_FLOAT_EQ(copy.FloatWord(ShaderCompileRecord::kWordFloat14), 1.4f);
  EXPECT_EQ(copy.tableEntryCount, source.tableEntryCount);
}

}  // namespace
}  // namespace orv::backend
