/*
 * Checks the opcode table and the set-up of new instructions against hand-written lists of
 * property bits, class codes, dispatch targets, operand counts and flags. A test builds a
 * TableFixture, which owns a Compiler whose table has been built for one chip configuration, then
 * looks entries up by opcode number or makes instructions from them with NewIRInst. Opcode lists
 * are written as range strings and expanded by Parse. Dispatch is observed through an assembler
 * stub that notes the name of the operation it was asked for. Set-up can alter a table entry for
 * the rest of a compile, so the order of steps matters in tests that share one compiler.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/tests/test_assembler.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::ChipConfig;
using testing::TestParts;
using testing::TrackingClient;

// "102-105, 107" -> {102, 103, 104, 105, 107}
std::set<uint32_t> Parse(const std::string& text) {
  // A set merges overlapping ranges, so a number counts once however often the text names it.
  // Callers that must notice repeats across lists keep their own set, as
  // CountsMatchTheListsForEveryOpcode does.
  std::set<uint32_t> out;
  std::stringstream in(text);
  std::string item;
  // Splitting on commas leaves the space after each comma at the front of the item, and std::stoul
  // skips it. An item without digits makes std::stoul throw, which fails the test.
  while (std::getline(in, item, ',')) {
    const auto dash = item.find('-');
    // Without a dash, find returns npos and substr(0, npos) is the whole item, so "107" gives a =
    // 107 and b = 107. For "102-105" the two parts give a = 102 and b = 105.
    const uint32_t a = std::stoul(item.substr(0, dash));
    const uint32_t b = dash == std::string::npos ? a : std::stoul(item.substr(dash + 1));
    // Both ends of a range are included.
    for (uint32_t n = a; n <= b; ++n) out.insert(n);
  }
  return out;
}

// One row of the property table. Exactly one of `word` and `byteBit` holds a bit index and the
// other is -1, which tells the test which of the two property stores to read.
struct PropertyCase {
  const char* name;
  int word;  // property-word bit, or -1
  int byteBit;  // property-byte bit, or -1
  const char* opcodes;
  const char* without;  // taken out of `opcodes`, or empty
};

// The property table as written for the opcode classes.
const PropertyCase kProperties[] = {
    {"ReadsTexture", 0, -1, "102-105, 107, 114-117, 160-161, 268-277, 293-321, 329", ""},
    {"UsesImplicitDerivatives", 1, -1, "102, 104, 114, 115, 161, 270, 293, 294, 298, 304, 308, 309, 313, 318, 329",
     ""},
    {"FloatClass", 2, -1,
     "17-25, 27-30, 38-41, 43-46, 49-75, 81-84, 86-87, 93-96, 153, 156, 173-175, 180-181, 205-210, 213-218, "
     "230-231, 235-236, 253-256, 260-262, 330-336, 340-342, 404-405, 428-432, 443, 477-478, 500, 502, 504, 507-517",
     ""},
    {"IsTextureInst", -1, 0, "102-117, 149-152, 160-161, 268-277, 288-289, 293-321, 325-326, 329, 438-439", ""},
    {"IsSampleInst", -1, 1, "102-117, 149-152, 160-161, 268-277, 288-289, 293-321, 325-326, 329, 438-439",
     "149-152"},
    {"IsDerivative", -1, 2, "149-152", ""},
    {"IsVertexFetch", -1, 3, "101, 278-283, 291, 327-328", ""},
    {"HasGradients", -1, 4, "117, 274, 276, 295, 301, 310, 316", ""},
    {"IsMemoryAccess", -1, 5,
     "101-117, 149-152, 160-161, 167-168, 267-283, 288-289, 291, 293-321, 325-329, 343-344, 346, 361, 364-365, "
     "367, 438-439, 446-475, 570-599",
     ""},
    {"IsAlloc", -1, 6, "142-145", ""},
    {"IsAlu", -1, 7,
     "17-91, 93-100, 135, 148, 153, 155-159, 162-166, 170, 173-181, 183-263, 284, 286-287, 324, 330-342, "
     "362-363, 368-406, 409-437, 440-441, 443, 476-478, 481-523, 528-569, 600",
     ""},
    {"IsCmp1D", -1, 8, "135", ""},
    {"IsCmp1S", -1, 9, "136", ""},
    {"IsCmp2", -1, 10, "134", ""},
    {"IsEntry", -1, 11, "132", ""},
    {"IsExit", -1, 12, "133", ""},
    {"IsExport", -1, 13, "47, 99", ""},
    {"IsExportRing", -1, 14, "265", ""},
    {"IsMemInit", -1, 15, "171", ""},
    {"IsKill", -1, 16, "31-34, 76-80, 201-204, 211-212", ""},
    {"IsKill1", -1, 17, "76-80", ""},
    {"IsKill2", -1, 18, "31-34, 201-204, 211-212", ""},
    {"IsLoadConst", -1, 19, "118", ""},
    {"IsLoadInterp", -1, 20, "123", ""},
    {"IsLoadTemp", -1, 21, "119", ""},
    {"IsLoad", -1, 22, "154", ""},
    {"IsLoopIndex", -1, 23, "127", ""},
    {"IsLoopStart", -1, 24, "126", ""},
    {"IsScratchOrCbLoad", -1, 25, "167, 267", ""},
    {"IsScratchStore", -1, 27, "168", ""},
    {"IsMerge", -1, 28, "128", ""},
    {"IsMove", -1, 29, "48, 100", ""},
    {"IsMova", -1, 30, "42, 97-98, 155, 183-184", ""},
    {"IsProjection", -1, 31, "129", ""},
    {"IsUndefined", -1, 32, "130", ""},
    {"IsWhileStart", -1, 33, "266", ""},
    {"IsDsLoad", -1, 34, "343", ""},
    {"IsDsStore", -1, 35, "344", ""},
    {"IsFenceOrTimer", -1, 36, "345, 444", ""},
    {"IsUavLoad", -1, 37, "346", ""},
    {"IsUavStore", -1, 38, "347-360, 445, 479-480", ""},
    {"IsRbufLoad", -1, 39, "361", ""},
    {"IsLdVpmAcMask", -1, 40, "366", ""},
    {"IsLds", -1, 41, "368-403, 483-488, 539-569", ""},
    {"IsLdsWrite", -1, 42, "371-387, 487-488, 540-552", ""},
    {"IsLdsWide", -1, 43, "540, 553, 554", ""},
    {"IsLdsWriteByte", -1, 44, "487", ""},
    {"IsLdsWriteShort", -1, 45, "488", ""},
    {"IsLdsRelative", -1, 46, "372, 373, 402", ""},
    {"IsLdsRead", -1, 47, "368-370, 483-486, 539", ""},
    {"LdsReadsByte", -1, 48, "483", ""},
    {"LdsReadsShort", -1, 49, "484", ""},
    {"LdsReadsUByte", -1, 50, "485", ""},
    {"LdsReadsUShort", -1, 51, "486", ""},
    {"IsLdsReadSingle", -1, 52, "368-369, 483-486, 539", ""},
    {"IsLdsRead2", -1, 53, "370", ""},
    {"IsLdsAtomicReturn", -1, 54, "388-403, 555-569", ""},
    {"IsGds", -1, 55, "364-365, 367, 446-476, 570-600", ""},
    {"IsGdsWrite", -1, 56, "447-461, 571-585", ""},
    {"IsGdsRead", -1, 57, "446, 570", ""},
    {"IsGdsAtomicReturn", -1, 58, "462-476, 586-600", ""},
    {"UsesFetchUnit", -1, 59,
     "101-117, 149-152, 160-161, 167-168, 267-283, 288-289, 291, 293-321, 325-329, 343-344, 346, 361, 364-365, "
     "367, 438-439, 446-475, 570-599",
     "167, 168, 267"},
    {"IsAddMulMinMax", -1, 60, "17-19, 22, 24, 52, 173", ""},
    {"IsAddMul", -1, 61, "17-19, 52, 173", ""},
    {"IsTimer", -1, 62, "444", ""},
    {"IsGws", -1, 63, "524-527", ""},
    {"SinglePrecisionAlu", -1, 64,
     "17-24, 27, 35-41, 43-46, 50-66, 68-75, 89-91, 148, 153, 156-159, 162-165, 173-180, 213-218, 231, 235-236, "
     "244-245, 257-262, 443, 477, 500-502, 509-511, 528, 530",
     ""},
    {"DoublePrecisionAlu", -1, 65, "330-342, 428-436, 503-508, 531, 533", ""},
    {"AluPropertyC", -1, 66,
     "17-18, 21, 26, 44-46, 50, 52, 93-96, 173, 213-218, 235-236, 249, 255-256, 477", ""},
};

// Owns a compiler with a chip model and a built opcode table. The compiler is given the client's
// callbacks and the parts, so both are members: the destructor body deletes the compiler before
// they are destroyed.
struct TableFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* compiler;
  explicit TableFixture(ChipConfig chip = {}, uint32_t target = 7) {
    // The chip configuration has to be in `parts` before the Compiler is constructed from it;
    // tests that need chip flags pass them to this constructor.
    parts.chip = chip;
    compiler = new Compiler(client.Callbacks(), 0, 0, parts);
    // The row is used without a check, so `target` must be a number that ChipModelForTarget knows.
    const auto row = ChipModelForTarget(target);
    // RunArmed runs the callback and reports 0 when it went through; another value fails the test
    // here, ahead of any table check.
    EXPECT_EQ(compiler->RunArmed([&] { compiler->CreateChipModel(row->index); }), 0);
    compiler->BuildOpcodeTable();
  }
  ~TableFixture() {
    // Cleanup(true) comes before the delete and ends the compiler's use. The test that goes on
    // with the same compiler passes false instead and builds the table again.
    compiler->Cleanup(true);
    delete compiler;
  }
};

// Each row of kProperties becomes a test of its own with a fresh fixture, so a failure names the
// property and no set-up change leaks from one row to another.
class OpcodeProperty : public ::testing::TestWithParam<PropertyCase> {};

// Walks the whole table and not just the listed opcodes, so a bit set on an unlisted opcode fails
// as surely as a bit missing from a listed one.
TEST_P(OpcodeProperty, MatchesTableForEveryOpcode) {
  const PropertyCase& p = GetParam();
  TableFixture f;
  std::set<uint32_t> expected = Parse(p.opcodes);
  // Lets a row reuse the list of a wider property and name only the exceptions. IsSampleInst
  // repeats the IsTextureInst list and takes out 149-152, the four opcodes of IsDerivative.
  if (*p.without) {
    for (uint32_t n : Parse(p.without)) expected.erase(n);
  }
  for (uint32_t n = 0; n < kOpcodeTableSize; ++n) {
    const OpcodeInfo* info = f.compiler->GetOpcodeInfo(n);
    // Gaps in the table have no properties to compare; EntriesAliasAndNulls pins which numbers are
    // empty and how many are not.
    if (!info) continue;
    // Word properties are tested by shifting the 32-bit word. Byte properties are numbered across
    // the byte array, eight to a byte: bit 34 (IsDsLoad) is bit 2 of bytes[4], since 34 / 8 = 4
    // and 34 % 8 = 2.
    const bool has = p.word >= 0 ? ((info->props.word >> p.word) & 1u) != 0
                                 : ((info->props.bytes[p.byteBit / 8] >> (p.byteBit % 8)) & 1u) != 0;
    EXPECT_EQ(has, expected.count(n) == 1) << p.name << " of opcode " << n;
  }
}

// The row name becomes the test name suffix, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllProperties, OpcodeProperty, ::testing::ValuesIn(kProperties),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpcodeTable, EntriesAliasAndNulls) {
  TableFixture f;
  // Opcode 13 is the lowest with an entry.
  for (uint32_t n = 0; n <= 12; ++n) EXPECT_EQ(f.compiler->GetOpcodeInfo(n), nullptr) << n;
  // 322 and 323 are holes inside the used range, while the others lie above 600, the last opcode.
  // Lookup has to answer null for a number as large as 9999 too.
  for (uint32_t n : {322u, 323u, 601u, 602u, 9999u}) EXPECT_EQ(f.compiler->GetOpcodeInfo(n), nullptr) << n;
  // Entry 443 is an alias: an object of its own whose `opcode` field says 62. Code that reads
  // info->opcode therefore sees 62 for an instruction made as 443, and comparing entry pointers
  // still tells the two apart.
  const OpcodeInfo* alias = f.compiler->GetOpcodeInfo(443);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->opcode, 62);
  EXPECT_STREQ(alias->ClassName(), "IrRecipIEEE");
  EXPECT_NE(alias, f.compiler->GetOpcodeInfo(62));
  int count = 0;
  for (uint32_t n = 0; n < kOpcodeTableSize; ++n) {
    const OpcodeInfo* info = f.compiler->GetOpcodeInfo(n);
    if (!info) continue;
    ++count;
    // Everywhere else the stored number equals the table index; the alias is the single exception.
    if (n != 443) {
      EXPECT_EQ(info->opcode, static_cast<int32_t>(n));
    }
  }
  // 13 through 600 is 588 numbers, and leaving out the holes 322 and 323 gives 586. Adding or
  // removing an opcode means changing this count.
  EXPECT_EQ(count, 586);
  EXPECT_STREQ(f.compiler->GetOpcodeInfo(17)->ClassName(), "IrAddFloat");
  EXPECT_STREQ(f.compiler->GetOpcodeInfo(600)->ClassName(), "IrGDSCmpXchg64");
  // Base() names the class an entry is built on, which can differ from its ClassName; 92 sits
  // directly on the root class.
  EXPECT_STREQ(OpBaseName(f.compiler->GetOpcodeInfo(92)->Base()), "OpcodeInfo");
  EXPECT_STREQ(OpBaseName(f.compiler->GetOpcodeInfo(89)->Base()), "IrForOneInputType");
  EXPECT_STREQ(OpBaseName(f.compiler->GetOpcodeInfo(445)->Base()), "IrForUavStoreCombinedType");
}

TEST(OpcodeTable, ClassCodesAndExtraFields) {
  TableFixture f;
  // One sample opcode for each class code in use from 0 to 31, with a few more for code 0; codes
  // 1, 12 and 25 have no row. Close numbers need not share a code: 113 gives 0 and 116 gives 8.
  const struct {
    uint32_t opcode;
    int32_t classCode;
  } codes[] = {{17, 0}, {49, 2}, {254, 3}, {231, 4}, {427, 5}, {265, 6}, {153, 7}, {116, 8}, {113, 0}, {161, 0},
               {102, 9}, {108, 10}, {328, 11}, {267, 13}, {168, 14}, {152, 15}, {519, 16}, {343, 17}, {344, 18},
               {527, 19}, {346, 20}, {480, 21}, {361, 22}, {363, 23}, {498, 24}, {534, 26}, {476, 27},
               {488, 28}, {600, 29}, {569, 30}, {538, 31}, {137, 0}};
  for (const auto& c : codes) EXPECT_EQ(f.compiler->GetOpcodeInfo(c.opcode)->classCode, c.classCode) << c.opcode;
  // The values come from the table as built, before any instruction set-up. For 167 that is 38,
  // which set-up changes to 39 on a chip with the alternate scratch path.
  const struct {
    uint32_t opcode;
    int32_t extra;
  } extras[] = {{49, 3}, {81, 2}, {86, 2}, {167, 38}, {168, 0}, {364, 0}, {447, 1}, {599, 1}, {17, 0}};
  for (const auto& e : extras) EXPECT_EQ(f.compiler->GetOpcodeInfo(e.opcode)->extra, e.extra) << e.opcode;
}

// Records which assembler operation a dispatch reached.
class RecordingAssembler final : public testing::NullAssembler {
 public:
  // Stays empty until an overridden operation is called, which is how DispatchOf recognises a
  // dispatch that emits nothing.
  std::string last;
// The stringised name is what the tests compare, so it has to match the method exactly. Returning
// 7 keeps a reached operation distinct from the 0 expected when none is reached.
#define EMIT(name) \
  int32_t name(IRInst*, int32_t, Compiler*) override { last = #name; return 7; }
  // Because of `override`, a name or signature that no longer matches the assembler interface
  // stops compiling. An operation missing from this list would leave `last` empty and look like no
  // emission.
  EMIT(EmitJumpTable) EMIT(EmitCbLoad) EMIT(EmitScratchLoad) EMIT(EmitFenceOrTimer) EMIT(EmitLdsLoad)
  EMIT(EmitLdsStore) EMIT(EmitUavStore) EMIT(EmitUavStoreCombined) EMIT(EmitUavLoad) EMIT(EmitGdsOp)
  EMIT(EmitLdVpmAcMask) EMIT(EmitScratchStore) EMIT(EmitScratchStoreAlt) EMIT(EmitScratchLoadAlt) EMIT(EmitAlu)
  EMIT(EmitExport) EMIT(EmitExportRing) EMIT(EmitMove) EMIT(EmitMoveBase) EMIT(EmitKill1) EMIT(EmitKill2)
  EMIT(EmitFetch) EMIT(EmitGws) EMIT(EmitCalleeDef)
#undef EMIT
  // Texture emission is also what dispatch returns for texture classes.
  int32_t EmitTexture(IRInst*, int32_t, Compiler*) override { last = "EmitTexture"; return 7; }
};

// Returns the name of the operation that an opcode's dispatch reaches, or an empty string. It
// makes a real instruction first, so chip-dependent set-up has already been applied to the table
// entry when Dispatch runs.
std::string DispatchOf(Compiler* c, uint32_t opcode) {
  RecordingAssembler assembler;
  IRInst* inst = NewIRInst(opcode, c);
  const int32_t result = inst->info->Dispatch(inst, &assembler, 0, c);
  // A dispatch that reaches no operation must also report 0.
  if (assembler.last.empty()) {
    EXPECT_EQ(result, 0);
  }
  return assembler.last;
}

TEST(OpcodeTable, DispatchByCategory) {
  TableFixture f;
  Compiler* c = f.compiler;
  // An empty name means that nothing is emitted. The property lists don't settle the route by
  // themselves: 446 and 476 are both IsGds, yet 446 goes to EmitGdsOp while 476, which is also
  // IsAlu and not UsesFetchUnit, goes to EmitAlu.
  const struct {
    uint32_t opcode;
    const char* op;
  } cases[] = {{17, "EmitAlu"},        {135, ""},          {137, ""},           {132, ""},
               {92, ""},               {370, "EmitAlu"},   {476, "EmitAlu"},    {102, "EmitTexture"},
               {117, "EmitTexture"},   {149, "EmitTexture"}, {101, "EmitFetch"}, {446, "EmitGdsOp"},
               {364, "EmitGdsOp"},     {47, "EmitExport"}, {265, "EmitExportRing"}, {444, "EmitFenceOrTimer"},
               {80, "EmitKill1"},      {212, "EmitKill2"}, {100, "EmitMove"},   {184, "EmitMoveBase"},
               {360, "EmitUavStore"},  {445, "EmitUavStoreCombined"}, {361, "EmitUavLoad"},
               {343, "EmitLdsLoad"},   {344, "EmitLdsStore"}, {267, "EmitCbLoad"}, {167, "EmitCbLoad"},
               {168, "EmitScratchStore"}, {366, "EmitLdVpmAcMask"}, {527, "EmitGws"}, {524, "EmitGws"},
               {131, "EmitCalleeDef"}, {442, "EmitJumpTable"}, {142, ""}};
  for (const auto& k : cases) EXPECT_EQ(DispatchOf(c, k.opcode), k.op) << k.opcode;
}

TEST(OpcodeTable, ChipDependentSetUpChangesTheObjectForOneCompile) {
  ChipConfig chip;
  // These flags steer the set-up of the derivative opcodes 149-152 and the scratch opcodes 167 and
  // 168 away from what the plain fixture gives.
  chip.flagWord = kChipFlagAluDerivatives | kChipFlagScratchAlt;
  chip.featureR = true;
  TableFixture f(chip);
  Compiler* c = f.compiler;
  // On a chip without the flag the same opcode reaches EmitTexture, as
  // DerivativesStayOnTextureUnitWithoutTheChipBit checks.
  EXPECT_EQ(DispatchOf(c, 149), "EmitAlu");
  IRInst* dsx = NewIRInst(151, c);
  // On the ALU path a derivative takes two sources; on the texture path it has one.
  EXPECT_EQ(dsx->sourceCount, 2);
  EXPECT_EQ(dsx->NumSources(), 2);
  // Set-up rewrites the properties along with the route. The built entry for 151 has IsTextureInst
  // and lacks UsesImplicitDerivatives, and here both are the other way round.
  EXPECT_TRUE(dsx->info->Has(OpWordProp::UsesImplicitDerivatives));
  EXPECT_FALSE(dsx->info->Has(OpProp::IsTextureInst));
  IRInst* scratch = NewIRInst(167, c);
  // Set-up replaces the built value 38 and swaps two properties: the entry starts with
  // IsMemoryAccess and without UsesFetchUnit.
  EXPECT_EQ(scratch->info->extra, 39);
  EXPECT_TRUE(scratch->info->Has(OpProp::UsesFetchUnit));
  EXPECT_FALSE(scratch->info->Has(OpProp::IsMemoryAccess));
  EXPECT_EQ(DispatchOf(c, 167), "EmitScratchLoadAlt");
  // NumSources for 167 follows the instruction's own sourceCount, so the answer moves from 1 to 2
  // with it.
  scratch->sourceCount = 1;
  EXPECT_EQ(scratch->NumSources(), 1);
  scratch->sourceCount = 2;
  EXPECT_EQ(scratch->NumSources(), 2);
  EXPECT_EQ(DispatchOf(c, 168), "EmitScratchStoreAlt");

  // The next compile builds a fresh table from the rows.
  c->Cleanup(false);
  // The set-up changes live in the table objects and not in the rows, so rebuilding discards them.
  // Entries and instructions taken before Cleanup are not used past this point, and the entry is
  // looked up again.
  c->BuildOpcodeTable();
  // Read straight from the table without NewIRInst. The chip flags are still set, so making an
  // instruction first would change the entry again and hide the built values.
  const OpcodeInfo* fresh = c->GetOpcodeInfo(167);
  EXPECT_EQ(fresh->extra, 38);
  EXPECT_TRUE(fresh->Has(OpProp::IsMemoryAccess));
  EXPECT_FALSE(fresh->Has(OpProp::UsesFetchUnit));
  EXPECT_TRUE(c->GetOpcodeInfo(149)->Has(OpProp::IsTextureInst));
}

TEST(OpcodeTable, DerivativesStayOnTextureUnitWithoutTheChipBit) {
  TableFixture f;
  IRInst* dsx = NewIRInst(149, f.compiler);
  EXPECT_EQ(dsx->sourceCount, 1);
  // The texture form starts with an identity swizzle in word 14.
  EXPECT_EQ(dsx->OpWord(14), kIdentitySwizzle);
  EXPECT_EQ(DispatchOf(f.compiler, 149), "EmitTexture");
  IRInst* scratch = NewIRInst(167, f.compiler);
  EXPECT_EQ(scratch->info->extra, 38);
}

TEST(InstSetup, SourceCountsPerChip) {
  // Each pass builds its own compiler, because the chip configuration is fixed when the fixture is
  // constructed.
  for (bool scalar : {false, true}) {
    ChipConfig chip;
    chip.scalarBackEnd = scalar;
    TableFixture f(chip);
    const struct {
      uint32_t opcode;
      // Without the scalar back end each of these has one source. With it the count varies by
      // operation, from 0 for 364 to 3 for 460.
      int32_t sources;
    } cases[] = {{460, scalar ? 3 : 1}, {448, scalar ? 2 : 1}, {474, scalar ? 3 : 1}, {598, scalar ? 3 : 1},
                 {585, scalar ? 3 : 1}, {364, scalar ? 0 : 1}};
    for (const auto& k : cases) {
      IRInst* inst = NewIRInst(k.opcode, f.compiler);
      EXPECT_EQ(inst->sourceCount, k.sources) << k.opcode;
      // The stored count and the answer of NumSources have to agree for these opcodes, whichever
      // chip is chosen.
      EXPECT_EQ(inst->NumSources(), k.sources) << k.opcode;
      EXPECT_EQ(inst->resultCount, 1);
      EXPECT_TRUE(inst->flags[0] & kInstTracked);
    }
  }
  ChipConfig soft;
  soft.softIl = true;
  soft.flagWord = kChipFlagPredSetTwoSources;
  TableFixture f(soft);
  // The chip changes the answer for the same opcode: 49 has one source here and three on the plain
  // chip below.
  EXPECT_EQ(NewIRInst(49, f.compiler)->NumSources(), 1);
  EXPECT_EQ(NewIRInst(81, f.compiler)->NumSources(), 2);
  TableFixture plain;
  EXPECT_EQ(NewIRInst(49, plain.compiler)->NumSources(), 3);
  EXPECT_EQ(NewIRInst(86, plain.compiler)->NumSources(), 1);
}

TEST(InstSetup, CountsFlagsAndRegistration) {
  TableFixture f;
  Compiler* c = f.compiler;
  CFG cfg;
  // The CFG is local to the test and only lent to the compiler. Set-up uses it to register
  // instructions, count phis and note which kinds of access occur.
  c->cfg = &cfg;
  // The vector must exist before the first NewIRInst, since instructions that register themselves
  // are appended to it.
  cfg.secondVector = ArenaVectorNew(c->arenas[1]);
  // `registered` says whether set-up adds the instruction to secondVector. The flags don't give
  // this away: 13 has 0x18019 and is not registered, while 118 has 0x18001 and is. Even neighbours
  // differ, as 359 and 360 show.
  const struct {
    uint32_t opcode;
    int32_t results, sources;
    uint32_t flags;
    bool registered;
  } cases[] = {
      {17, 1, 2, 0x1, false},         {93, 1, 1, 0x1, false},       {13, 0, 0, 0x18019, false},
      {132, 0, 0, 0x18001, false},    {130, 1, 0, 0x18001, false},  {135, 0, 1, 0x19, true},
      {136, 0, 1, 0x18019, true},     {134, 0, 2, 0x19, true},      {76, 1, 1, 0x11, true},
      {33, 1, 2, 0x11, true},         {359, 1, 2, 0x11, true},      {360, 1, 2, 0x1, false},
      {345, 1, 0, 0x19, true},        {527, 1, 0, 0x19, true},      {520, 0, 0, 0x1, false},
      {126, 1, 1, 0x18019, true},     {118, 1, 0, 0x18001, true},   {92, 0, 0, 0x1, false},
      {366, 1, 0, 0x9, false},        {143, 1, 0, 0x18001, false},  {265, 1, 1, 0x13, true},
      {261, 1, 8, 0x1, false},        {532, 1, 4, 0x1, false},      {87, 1, 0, 0x1, false},
  };
  for (const auto& k : cases) {
    // The vector keeps growing over the loop, so only the change in size across one NewIRInst is
    // compared.
    const uint32_t before = cfg.secondVector->size;
    IRInst* inst = NewIRInst(k.opcode, c);
    EXPECT_EQ(inst->resultCount, k.results) << k.opcode;
    EXPECT_EQ(inst->sourceCount, k.sources) << k.opcode;
    EXPECT_EQ(inst->flags[0], k.flags) << k.opcode;
    EXPECT_EQ(cfg.secondVector->size - before, k.registered ? 1u : 0u) << k.opcode;
  }
  IRInst* ring = NewIRInst(265, c);
  EXPECT_EQ(ring->NumSources(), 1);
  // NumSources for 265 depends on sourceCount without simply returning it: a count of 1 answers 1
  // and a count of 3 answers 2.
  ring->sourceCount = 3;
  EXPECT_EQ(ring->NumSources(), 2);
  IRInst* loadConst = NewIRInst(118, c);
  EXPECT_EQ(loadConst->ops[0].kind, 2u);
  EXPECT_EQ(loadConst->OpWord(10), 0xffffffffu);
  IRInst* interp = NewIRInst(123, c);
  EXPECT_EQ(interp->OpWord(13), 54u);
  EXPECT_EQ(interp->OpWord(9), 0x00060000u);
  IRInst* uav = NewIRInst(346, c);
  EXPECT_EQ(uav->OpWord(12), kIdentitySwizzle);
  NewIRInst(137, c);
  // Making a 137 instruction advances the counter. The exact value 1 holds because the cases above
  // contain no 137.
  EXPECT_EQ(cfg.phiCounter, 1);
  NewIRInst(102, c);
  EXPECT_TRUE(cfg.flags[0] & kCfgHasFetch);
  // This must come before the 168 instruction below, which sets the flag; no earlier instruction
  // in this test is one of 167, 168 or 267.
  EXPECT_FALSE(cfg.flags[0] & kCfgHasScratchOrCb);
  NewIRInst(168, c);
  EXPECT_TRUE(cfg.flags[0] & kCfgHasScratchOrCb);
  // The stage matters for registration: 265 was registered in the cases above and is no longer
  // added at stage 2.
  cfg.stage = 2;
  const uint32_t before = cfg.secondVector->size;
  NewIRInst(265, c);
  EXPECT_EQ(cfg.secondVector->size, before);
  // `cfg` is declared after the fixture and so is destroyed first. Detaching it keeps the
  // fixture's Cleanup from seeing a pointer to a dead object.
  c->cfg = nullptr;
}

TEST(InstSetup, ConstantAnswers) {
  TableFixture f;
  auto info = [&](uint32_t n) { return f.compiler->GetOpcodeInfo(n); };
  // All three opcodes are IsMova, but 98 is not a rounding one.
  EXPECT_TRUE(info(42)->IsMovaRound());
  EXPECT_TRUE(info(97)->IsMovaRound());
  EXPECT_FALSE(info(98)->IsMovaRound());
  EXPECT_TRUE(info(92)->IsFloatCompare());
  EXPECT_TRUE(info(519)->IsIntCompare());
  EXPECT_FALSE(info(38)->IsIntCompare());
  EXPECT_EQ(info(107)->AuxCode(), 8);
  EXPECT_EQ(info(309)->AuxCode(), 11);
  EXPECT_EQ(info(317)->AuxCode(), 12);
  EXPECT_EQ(info(17)->AuxCode(), 0);
  // These answers don't depend on an instruction, so null can be passed, and -1 stands for no
  // fixed count. The answer can differ from the count that set-up stores: 93 answers 2 here but
  // starts with a sourceCount of 1.
  const struct {
    uint32_t opcode;
    int32_t n;
  } fixed[] = {{305, 2}, {307, 2}, {319, 3}, {325, 0}, {326, 2}, {293, 2}, {269, 3}, {102, 1}, {295, 4},
               {310, 4}, {274, 3}, {279, 2}, {327, 0}, {328, 1}, {93, 2}, {120, -1}, {87, 0}, {13, -1}};
  for (const auto& k : fixed) EXPECT_EQ(info(k.opcode)->NumSources(nullptr), k.n) << k.opcode;
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// Opcodes that share the same counts. kNumSources uses the same type with `results` left at 0,
// which its loop does not read.
struct CountList {
  int32_t results;
  int32_t sources;
  const char* opcodes;
};

// Plain set-up counts (results, sources) as listed for the opcode classes.
const CountList kSetUpCounts[] = {
    {1, 2,
     "17-18, 22, 24, 26-28, 30, 38-41, 43-46, 50-52, 58-59, 68-73, 90, 95, 162-165, 173-179, 185-187, 189-200, "
     "205-210, 213-218, 223-224, 229-231, 237-243, 331-332, 335, 337-339, 341-343, 361, 370-371, 373-385, "
     "388-399, 401, 404-405, 408-409, 411-413, 433-436, 481, 487-500, 518-519, 534, 540-552, 555-566, 568"},
    {1, 1,
     "20-21, 23, 25, 42, 48, 53-57, 60-67, 74-75, 85, 88-89, 91, 93-94, 96-98, 100, 131, 155, 170, 180-181, "
     "183-184, 188, 219-222, 227, 232-236, 244-245, 249-253, 263, 284, 286-287, 324, 330, 333-334, 336, 362-363, "
     "368-369, 406-407, 415-418, 427-432, 437, 443-444, 446, 483-486, 501-508, 539, 570"},
    {1, 3,
     "19, 29, 35-37, 148, 153, 156-159, 166, 225-226, 228, 246-248, 254-260, 340, 372, 386-387, 400, 402-403, "
     "410, 414, 419-426, 440-441, 476-477, 482, 509-517, 523, 528, 530-531, 533, 535-537, 553-554, 567, 569, 600"},
    {1, 4, "478, 529, 532"},
    {1, 8, "261-262"},
    {1, 0, "87, 169, 521-522, 538, 128, 130, 345, 142-145, 118-119, 123, 137, 154, 171, 292, 290, 366"},
    {0, 0, "13-14, 264, 285, 132-133, 15-16, 92, 120-122, 124-125, 138-141, 146-147, 182"},
    {0, 1, "135, 172, 442, 136"},
    {0, 2, "134"},
    {1, 1, "76-80, 344, 367, 445, 524-526, 126, 266, 127, 129, 265"},
    {1, 2, "31-34, 201-204, 211-212, 347-360, 479-480, 267, 346, 167, 168"},
};

// Fixed source counts answered for every instruction of the opcode.
const CountList kNumSources[] = {
    {0, 2,
     "17-18, 22, 24, 26-28, 30-34, 38-41, 43-46, 50-52, 58-59, 68-73, 90, 93-96, 134, 162-165, 168, 173-179, "
     "185-187, 189-218, 223-224, 229-231, 237-243, 267, 331-332, 335, 337-339, 341-343, 346-361, 370-371, "
     "374-385, 388-399, 401, 404-405, 409, 411-413, 433-436, 479-481, 487-500, 518-519, 534, 540-552, 555-566, 568"},
    {0, 3,
     "19, 29, 35-37, 148, 153, 156-159, 225-226, 228, 246-248, 254-260, 340, 372-373, 386-387, 400, 402-403, "
     "410, 414, 419-426, 440-441, 476-477, 482, 509-517, 523, 528, 530-531, 533, 535-537, 553-554, 567, 569, 600"},
    {0, 1,
     "20-21, 23, 25, 42, 47-48, 53-57, 60-67, 74-75, 85, 88-89, 91, 97-100, 129, 155, 170, 180-181, 183-184, 188, "
     "219-222, 227, 232-236, 244-245, 249-253, 263, 284, 286-287, 324, 330, 333-334, 336, 362-363, 406, 415-418, "
     "427-432, 437, 443, 501-508, 76-80, 126, 135-136, 172, 344, 367-369, 442, 445-446, 483-486, 539, 570"},
    {0, 4, "478, 529, 532"},
    {0, 8, "261-262"},
    {0, 0, "87, 132-133, 366"},
    {0, -1,
     "13-16, 92, 118-125, 127, 130-131, 138-147, 154, 166, 169, 171, 182, 264, 266, 285, 290, 292, 520-522, "
     "524-527, 538"},
};

TEST(InstSetup, CountsMatchTheListsForEveryOpcode) {
  TableFixture f;
  // Catches an opcode entered in two lists, which would otherwise be checked against two different
  // expectations.
  std::set<uint32_t> seen;
  for (const CountList& list : kSetUpCounts) {
    for (uint32_t op : Parse(list.opcodes)) {
      EXPECT_TRUE(seen.insert(op).second) << "listed twice: " << op;
      IRInst* inst = NewIRInst(op, f.compiler);
      EXPECT_EQ(inst->resultCount, list.results) << op;
      EXPECT_EQ(inst->sourceCount, list.sources) << op;
    }
  }
  // The second group of lists covers many of the same opcodes, so the duplicate check has to start
  // empty again.
  seen.clear();
  for (const CountList& list : kNumSources) {
    for (uint32_t op : Parse(list.opcodes)) {
      EXPECT_TRUE(seen.insert(op).second) << "listed twice: " << op;
      // Null is passed, so only opcodes whose answer needs no instruction belong in these lists.
      // 167 and 265 read sourceCount and are left out, as is 49, whose answer depends on the chip.
      EXPECT_EQ(f.compiler->GetOpcodeInfo(op)->NumSources(nullptr), list.sources) << op;
    }
  }
}

}  // namespace
}  // namespace orv::sc
