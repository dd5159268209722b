/*
 * Checks the IL opcode table and the name table that IlOpcodeNames returns. The first two tests
 * walk the raw rows, counting syntax classes and opcode forms and comparing the control masks; the
 * last indexes the name table by opcode number and checks names, classes and indentation depths.
 * The numbers are linked: 545 raw rows, less the excluded ones, must equal the entries that have a
 * class, so a new row usually moves several of them.
 */
#include "analysis/il/il_opcode_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "analysis/il/il_opcode_names.h"

namespace orv::il {
namespace {

TEST(IlOpcodeTable, RowsPerClassAndForms) {
  const std::map<int, int> expected = {
      {0, 1},      {1001, 2},  {1002, 7},  {1003, 8},   {1004, 10},  {1005, 7},
      {1006, 4},   {1007, 1},  {1008, 1},  {1009, 1},   {1010, 6},   {1011, 110},
      {1012, 172}, {1013, 65}, {1014, 2},  {1015, 22},  {1016, 4},   {1017, 15},
      {1018, 3},   {1019, 72}, {1020, 22}, {1021, 1},   {1022, 8},   {1023, 1}};
  std::map<int, int> counts;
  int extRows = 0, bit26Rows = 0, bit16Rows = 0;
  std::set<std::string> names;
  uint32_t namedBits = 0;
  for (const IlModifierName& m : kIlModifierNames) namedBits |= m.bit;
  for (const IlOpcodeRow& row : kIlOpcodeTable) {
    ++counts[row.syntaxClass];
    // The low 16 bits are the opcode number and the bits above select the form, so a plain row
    // gives 0. A row with any other high bits than the three forms below fails in the last branch.
    const uint32_t form = row.opcode & ~0xFFFFu;
    const std::string name = row.name;
    if (form == kIlExtFormBit) {
      ++extRows;
      EXPECT_EQ(name.substr(name.size() - 4), "_ext") << name;
    } else if (form == 1u << 26) {
      ++bit26Rows;
    } else if (form == 1u << 16) {
      ++bit16Rows;
    } else {
      EXPECT_EQ(form, 0u) << name;
    }
    EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
    EXPECT_EQ(row.secondMask & ~row.allowedMask, 0u) << name;
    EXPECT_EQ(row.allowedMask & ~(namedBits | kIlCompareValueControl), 0u) << name;
  }
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(extRows, 58);
  EXPECT_EQ(bit26Rows, 2);
  EXPECT_EQ(bit16Rows, 2);
  EXPECT_EQ(std::string(kIlOpcodeTable.front().name), "none");
}

TEST(IlOpcodeTable, SecondMaskOfLoadRows) {
  std::map<std::string, uint32_t> second;
  for (const IlOpcodeRow& row : kIlOpcodeTable) second[row.name] = row.secondMask;
  // A name missing from the table reads as 0 through operator[], and since no expected mask is 0,
  // a renamed row fails here too.
  EXPECT_EQ(second["load"], 0x10u);
  EXPECT_EQ(second["load_fptr"], 0x10u);
  EXPECT_EQ(second["load_ext"], 0x50u);
  EXPECT_EQ(second["load_fptr_ext"], 0x50u);
  EXPECT_EQ(second["sample"], 0x1400410u);
  EXPECT_EQ(second["uav_read_add"], 0x10u);
  EXPECT_EQ(second["ffb"], 0x20000u);
}

TEST(IlOpcodeNames, LaterRowWinsAndExtraNames) {
  const auto& names = IlOpcodeNames();
  const std::map<uint32_t, std::string> expected = {
      {172, "iand"},        {189, "invariant_mov"}, {191, "frexp"},  {196, "ldexp"},
      {301, "ubit_reverser"}, {336, "f2u4"},        {71, "mov"},     {40, "end"},
      {15, ";"},            {126, "dcl_input"},     {211, "init_shared_registers"},
      {472, "op_semaphore_wait"}, {62, "loop"},     {72, "mova"},    {200, "sampleinfo"},
      {207, "samplepos"}};
  for (const auto& [op, name] : expected) EXPECT_EQ(names[op].name, name) << op;
  for (uint32_t op : {0u, 54u, 74u, 79u, 80u, 353u, 355u, 473u, 478u}) {
    EXPECT_STREQ(names[op].name, "") << op;
    EXPECT_EQ(names[op].syntaxClass, -1) << op;
  }
  EXPECT_EQ(names[15].syntaxClass, -1);
  EXPECT_EQ(names[71].syntaxClass, 1011);
  EXPECT_EQ(names[136].allowedMask, 0x1c05410u);  // the plain row, not "_ext"

  // Rows per class as the disassembler sees them: "_ext" and control rows are absent.
  int withClass = 0;
  for (const IlOpcodeNameRow& row : names) {
    if (row.syntaxClass != -1) ++withClass;
    EXPECT_NE(row.syntaxClass, 1006);
    EXPECT_NE(row.syntaxClass, 1007);
  }
  // 545 - 1 - 58 - 2 - 2 - 6 = 476.
  EXPECT_EQ(withClass, 545 - 1 - 58 - 2 - 2 - 6);  // less "none", forms and duplicates

  // Opcodes 39 and 50 are in both lists: they step out one level for their own line and back in
  // for the lines after it.
  for (uint32_t op : {39u, 50u, 41u, 42u, 83u, 110u, 308u}) EXPECT_EQ(names[op].depthBefore, -1);
  for (uint32_t op : {39u, 50u, 52u, 53u, 62u, 111u, 112u, 113u}) EXPECT_EQ(names[op].depthAfter, 1);
  EXPECT_EQ(names[40].depthBefore, 0);
  // A second call must return the same object, so references into the table stay usable across
  // calls.
  EXPECT_EQ(&IlOpcodeNames(), &names);
}

}  // namespace
}  // namespace orv::il
