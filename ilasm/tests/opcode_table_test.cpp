// The opcode and control-word tables, and the columns they share with the IL
// disassembler's own table (each deliverable keeps its own copy).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "analysis/il/il_opcode_table.h"
#include "ilasm/opcode_table.h"

namespace tamsel {
namespace {

// Checks the opcode and control-word tables row by row, by hand-picked values and against the
// disassembler's copy. The row index is what ties the pieces together: LookupOpcode turns a name
// into an index, and the index reads kOpcodeTable. OpcodePrefixLengths answers for all prefixes of
// a word at once, with bit n-1 set when the first n characters name a row. A change to one table
// therefore has to be matched here and, for the shared columns, in the other table.
TEST(OpcodeTable, RowsByClassAndLookup) {
  std::map<Cls, int> perClass;
  std::set<std::string> names;
  for (int row = 0; row < kOpcodeRowCount; ++row) {
    const OpcodeRow& r = kOpcodeTable[row];
    ++perClass[r.tokenClass];
    names.insert(r.name);
    // Lookup has to return this very index, so two rows with the same name could not both pass.
    EXPECT_EQ(LookupOpcode(r.name), row) << r.name;
    EXPECT_LE(std::string_view(r.name).size(), kLongestOpcodeName) << r.name;
    // The whole name is one of its own prefixes that name a row.
    EXPECT_TRUE(OpcodePrefixLengths(r.name) >> (std::string_view(r.name).size() - 1) & 1) << r.name;
    // Only the zeroop bit of the second mask is ever tested, and no row has it.
    EXPECT_EQ(r.requiredControls & kRequiresZeroop, 0u) << r.name;
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kOpcodeRowCount));
  // Classes without rows never enter the map, so equality also rules out rows of a class not
  // listed here. The counts add up to 545 rows.
  const std::map<Cls, int> expected = {
      {Cls::kNone, 1},        {Cls::kIoOpcode10, 2},  {Cls::kIoOpcode11, 7},   {Cls::kIoOpcode12, 8},
      {Cls::kIoOpcode13, 10}, {Cls::kIoOpcode14, 7},  {Cls::kIoOpcode15, 4},   {Cls::kIoOpcode16, 1},
      {Cls::kDefMacro, 1},    {Cls::kMacroCall, 1},   {Cls::kOpcode10, 6},     {Cls::kOpcode11, 110},
      {Cls::kOpcode12, 172},  {Cls::kOpcode13, 65},   {Cls::kOpcode14, 2},     {Cls::kOpcode00, 22},
      {Cls::kOpcode00L, 4},   {Cls::kOpcode01, 15},   {Cls::kOpcode01L, 3},    {Cls::kOpcode02, 72},
      {Cls::kOpcode03, 22},   {Cls::kOpcode04, 1},    {Cls::kOpcode00Int, 8},  {Cls::kOpcode00Fmt4, 1}};
  EXPECT_EQ(perClass, expected);
  EXPECT_EQ(LookupOpcode("MOV"), -1);
  // The start of a row name is not a match; lookup needs the whole name.
  EXPECT_EQ(LookupOpcode("mo"), -1);
}

TEST(OpcodeTable, PrefixesThatNameRows) {
  auto bit = [](size_t length) { return uint64_t{1} << (length - 1); };
  EXPECT_EQ(OpcodePrefixLengths("mov_sat"), bit(3));
  // The four bits stand for "sample", "sample_c", "sample_c_l" and "sample_c_lz"; the full word
  // with its "q" names no row.
  EXPECT_EQ(OpcodePrefixLengths("sample_c_lzq"), bit(6) | bit(8) | bit(10) | bit(11));
  for (const char* word : {"sample_c_lzq", "dcl_input_primitive_x", "ilt_x", "iadd_sat"}) {
    const std::string_view w(word);
    // Builds the mask again the slow way, one lookup per prefix, to check the combined answer
    // against it.
    uint64_t expected = 0;
    for (size_t j = 1; j <= w.size(); ++j)
      if (LookupOpcode(w.substr(0, j)) >= 0) expected |= bit(j);
    EXPECT_EQ(OpcodePrefixLengths(w), expected) << word;
  }
  EXPECT_EQ(OpcodePrefixLengths("MOV"), 0u);
  EXPECT_EQ(OpcodePrefixLengths(""), 0u);
  // The word is far longer than the 64 lengths a mask can mark and still has to give an empty
  // mask.
  EXPECT_EQ(OpcodePrefixLengths(std::string(100000, 'a')), 0u);
}

TEST(OpcodeTable, SelectedRows) {
  struct Expect {
    const char* name;
    uint32_t opcode;
    Cls cls;
    uint32_t allowed;
  };
  // uav_add and uav_add_ext share opcode number 233 and differ in bit 28, in class and in allowed
  // modifiers.
  const Expect rows[] = {
      {"mov", 71, Cls::kOpcode11, 0},           {"mova_round", 0x10048, Cls::kOpcode11, 0},
      {"loop_rep", 0x1003E, Cls::kOpcode01, 0}, {"sampleinfo_ext", 0x40000C8, Cls::kIoOpcode12, 0x2250},
      {"uav_add", 233, Cls::kOpcode02, 0x14200010}, {"uav_add_ext", 233 | 0x10000000, Cls::kOpcode03, 0x200010},
      {"mad", 64, Cls::kOpcode13, 0x1},         {"whileloop", 113, Cls::kOpcode00, 0x2000000},
      {"dcl_resource", 128, Cls::kOpcode00Fmt4, 0x70}, {"nrm", 76, Cls::kOpcode11, 0xA},
  };
  for (const Expect& e : rows) {
    int row = LookupOpcode(e.name);
    // Stops the test on -1, which must not be used as a table index below.
    ASSERT_GE(row, 0) << e.name;
    EXPECT_EQ(kOpcodeTable[row].opcodeWord, e.opcode) << e.name;
    EXPECT_EQ(kOpcodeTable[row].tokenClass, e.cls) << e.name;
    EXPECT_EQ(kOpcodeTable[row].allowedModifiers, e.allowed) << e.name;
  }
}

TEST(OpcodeTable, ModifierKeywords) {
  EXPECT_EQ(kModKeywordCount, 36);
  EXPECT_EQ(LookupModKeyword("_ieee"), 0x1u);
  EXPECT_EQ(LookupModKeyword("_resource"), 0x10u);
  EXPECT_EQ(LookupModKeyword("_b64"), 0x10000000u);
  // 0 means that the word has no control bit; _sat is read by other means than this table.
  EXPECT_EQ(LookupModKeyword("_sat"), 0u);
}

// Where the two tables disagree each keeps its own values: the assembler's
// plain UAV atomics also allow _b64, a control the disassembler never prints.
TEST(OpcodeTable, SharedColumnsMatchDisassemblerTable) {
  // Keyed by name, so the two tables may list their rows in different orders. With equal sizes and
  // every name found below, the sets of names are the same.
  std::map<std::string, const orv::il::IlOpcodeRow*> theirs;
  for (const orv::il::IlOpcodeRow& r : orv::il::kIlOpcodeTable) theirs[r.name] = &r;
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kOpcodeRowCount));
  int b64Rows = 0;
  for (const OpcodeRow& r : kOpcodeTable) {
    auto it = theirs.find(r.name);
    ASSERT_NE(it, theirs.end()) << r.name;
    EXPECT_EQ(r.opcodeWord, it->second->opcode) << r.name;
    EXPECT_EQ(static_cast<int32_t>(r.tokenClass), it->second->syntaxClass) << r.name;
    uint32_t allowed = r.allowedModifiers;
    // Takes the extra bit off before comparing: uav_add's 0x14200010 becomes 0x04200010. The count
    // after the loop keeps this exception from spreading to other rows unnoticed.
    if (allowed & 0x10000000u) {
      ++b64Rows;
      allowed &= ~0x10000000u;
    }
    EXPECT_EQ(allowed, it->second->allowedMask) << r.name;
  }
  EXPECT_EQ(b64Rows, 27);
  // Compared by index, so here the order of the rows matters as well as their contents.
  for (int i = 0; i < orv::il::kIlModifierNameRows; ++i) {
    EXPECT_STREQ(kModKeywords[i].text, orv::il::kIlModifierNames[i].name);
    EXPECT_EQ(kModKeywords[i].bit, orv::il::kIlModifierNames[i].bit);
  }
}

}  // namespace
}  // namespace tamsel
