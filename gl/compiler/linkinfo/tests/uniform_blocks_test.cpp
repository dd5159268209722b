// Uniform blocks: the linker's per-block record, member register positions
// and the declaration of block members from GLSL and from member lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/tests/block_stage.h"
#include "gl/compiler/linkinfo/uniform_blocks.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

using testing::BlockStage;
using testing::TranslateStage;

// Checks that a new record starts from fixed values, that CopyFrom carries over scalars, tables
// and maps, and that Init brings a used record back to its starting state. Unset entries are -1
// for the index, the stage slots and tableC, and 0 for the other tables.
TEST(UniformBlockRecordTest, InitialValuesAndCopies) {
  UniformBlockRecord record;
  EXPECT_EQ(record.index, -1);
  for (size_t s = 0; s < UniformBlockRecord::kStages; ++s) {
    EXPECT_EQ(record.stageSlots[s], -1);
    EXPECT_EQ(record.stageWords[s], 0);
    // The first and last of the 256 words, so an initialisation that stops short is noticed.
    for (size_t w : {size_t{0}, size_t{255}}) {
      EXPECT_EQ(record.tableA[s][w], 0);
      EXPECT_EQ(record.tableB[s][w], 0);
      EXPECT_EQ(record.tableC[s][w], -1);
      EXPECT_EQ(record.tableD[s][w], 0);
    }
  }
  record.index = 4;
  // Stage 5 needs kStages to be at least 6; word 255 is the last of its table, so a copy that ends
  // early would miss it.
  record.tableC[5][255] = 9;
  record.mapGroups[2][5][7] = 8;
  UniformBlockRecord copy;
  copy.CopyFrom(record);
  // Copying a record onto itself must keep its contents; clearing the target before reading the
  // source would lose them.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.index, 4);
  EXPECT_EQ(copy.tableC[5][255], 9);
  EXPECT_EQ(copy.mapGroups[2][5].at(7), 8);
  // Init must also work on a record already in use: the map entry has to go and tableC has to
  // return to -1, not 0.
  copy.Init();
  EXPECT_EQ(copy.index, -1);
  EXPECT_TRUE(copy.mapGroups[2][5].empty());
  EXPECT_EQ(copy.tableC[5][255], -1);
}

// {vec4 a; sampler2D s; mat4 b;} with a at A = 0 and b at B = 32.
std::vector<BlockMemberLayout> VecSamplerMatrix(uint8_t arrayFlagOfB) {
  // In each row the fourth value is the byte offset, the fifth the array flag and the last the
  // member word. The sampler's offset of 16 shows up in no expected position, because a sampler
  // takes no register.
  return {{glsl::kTypeFloat, kShapeVec4, 0, 0, 0, 16},
          {12, 13, 0, 16, 0, 0},
          {glsl::kTypeFloat, kShapeMat4, 0, 32, arrayFlagOfB, 64}};
}

// The vec4 takes register 10 and the four matrix columns take 11 to 14. The sampler between them
// uses none, so the counter ends at 10 + 1 + 4 = 15.
TEST(UniformBlockPositionsTest, RegistersGetBufferAndOffsets) {
  struct Case {
    bool compact;
    uint8_t arrayFlagOfB;
    int32_t base;
    std::vector<int32_t> offsets;  // registers 10-14
    std::vector<int32_t> words;
  };
  // Without stacking, an offset is base plus member offset plus 16 per column: with base 256, b
  // starts at 288 and its last column is at 256 + 32 + 48 = 336. Stacked offsets count from 0
  // whatever the base, as the third case shows.
  const Case cases[] = {
      {false, 0, 0, {0, 32, 48, 64, 80}, {16, 64, 64, 64, 64}},
      {false, 0, 256, {256, 288, 304, 320, 336}, {16, 64, 64, 64, 64}},
      // Stacked: each register, every matrix column included, has its own
      // 16 bytes; the member word only on array members.
      {true, 0, 256, {0, 16, 32, 48, 64}, {0, 0, 0, 0, 0}},
      {true, 1, 0, {0, 16, 32, 48, 64}, {0, 64, 64, 64, 64}},
  };
  for (const Case& c : cases) {
    TranslateStage stage(kStageVertex);
    // Passed by reference and advanced by the call, so positions are recorded under the numbers
    // from 10 on.
    int32_t counter = 10;
    const auto members = VecSamplerMatrix(c.arrayFlagOfB);
    RecordBlockMemberPositions(stage, members, counter, 3, c.base, c.compact);
    EXPECT_EQ(counter, 15);
    ASSERT_EQ(stage.symbolMaps.uniformPositions.size(), 5u);
    for (int32_t r = 10; r < 15; ++r) {
      const UniformPosition& p = stage.symbolMaps.uniformPositions.at(r);
      EXPECT_EQ(p.buffer, 3);
      EXPECT_EQ(p.byteOffset, c.offsets[static_cast<size_t>(r - 10)]) << r << " compact " << c.compact;
      EXPECT_EQ(p.memberWord, c.words[static_cast<size_t>(r - 10)]) << r;
      EXPECT_EQ(p.kind, kUniformPositionKind);
    }
  }
}

// First an emulated double vector, which needs two registers, then a matrix that reaches the end
// of the int32_t range.
TEST(UniformBlockPositionsTest, EmulatedDoublesAndTheCounterLimit) {
  TranslateStage stage(kStageVertex);
  // Has to be set before the call, which reads it to decide how many registers a double member
  // takes.
  stage.Request().doubleEmulationRequested = 1;
  int32_t counter = 0;
  const BlockMemberLayout dvec4[] = {{glsl::kTypeDouble, kShapeVec4, 0, 0, 0, 0}};
  RecordBlockMemberPositions(stage, dvec4, counter, 0, 0, false);
  EXPECT_EQ(counter, 2);
  // Both registers of the dvec4 must be marked as converted, not just the first.
  EXPECT_EQ(stage.convertedConstants.count(0), 1u);
  EXPECT_EQ(stage.convertedConstants.count(1), 1u);

  counter = INT32_MAX - 1;
  // The first column fits at INT32_MAX - 8, but the next would be 16 bytes further on. Recording
  // stops after one register, which also leaves the counter at INT32_MAX without overflow.
  const BlockMemberLayout mat4[] = {{glsl::kTypeFloat, kShapeMat4, 0, INT32_MAX - 8, 0, 0}};
  RecordBlockMemberPositions(stage, mat4, counter, 0, 0, false);
  EXPECT_EQ(counter, INT32_MAX);  // the second register's offset would pass the range
  EXPECT_EQ(stage.symbolMaps.uniformPositions.at(INT32_MAX - 1).byteOffset, INT32_MAX - 8);
}

// Compile covers blocks that come through the GLSL front end; Member builds the types for tests
// that call GetOrCreateUniformBlock directly with layouts and modes of their own.
class UniformBlocks : public ::testing::Test, public testing::TranslateHarness {
 protected:
  // The ok argument is the expected outcome, so a failing translation can be tested too. The stage
  // is returned in both cases, and its symbols and log can be read for as long as the caller holds
  // it.
  std::unique_ptr<BlockStage> Compile(const std::string& source, bool ok = true) {
    auto stage = std::make_unique<BlockStage>(kStageVertex);
    EXPECT_EQ(Translate(*stage, source), ok ? 1 : 0) << stage->messages.InfoLog() << source;
    return stage;
  }

  // A member type of an anonymous block with the given layout.
  glsl::TTypeLine Member(const char* name, glsl::TBasicType basic, int size, int32_t packing, bool array = false) {
    // Built in the harness's pool, because the type list keeps just a pointer; the test must not
    // delete it.
    auto* type = new (pool_.Allocate(sizeof(glsl::TType))) glsl::TType(basic, glsl::kQualUniformBlock, size);
    // The last argument is the array length of 3 that the shared layout test reads back and counts
    // as three registers.
    if (array) type->SetArraySize1(basic, size, 1, false, 3);
    type->SetFieldName(name);
    type->SetBlockName("B");
    type->SetBlockPacking(packing);
    type->SetBinding(2);
    return {type, 1};
  }
};

// A block with an instance name becomes one symbol that covers all its members; the members appear
// in its member list with byte offsets.
TEST_F(UniformBlocks, NamedInstanceListsItsMembersInBytes) {
  auto stage = Compile(
      "#version 140\nuniform B { vec4 a; mat4 m; float f; } b;\nuniform vec4 u;\n"
      "void main() { gl_Position = b.a + u; }\n");
  const GLSymbol* b = stage->symbolTables.uniformSymbols.at("b");
  EXPECT_EQ(b->kind, kSymUniformBlock);
  // The right operand comes first: block and default uniforms share one
  // counter.
  EXPECT_EQ(stage->symbolTables.uniformSymbols.at("u")->registerNumber, 0x8000);
  // Block registers start at 0x10000 and default uniforms at 0x8000, with the shared counter in
  // the low part. u took 0, so the block gets 1.
  EXPECT_EQ(b->registerNumber, 0x10001);
  // One register for u and six for the block: one for a, four for m and one for f, although the
  // shader reads only a.
  EXPECT_EQ(stage->nextConstantRegister, 7);
  EXPECT_EQ(b->fullName, "B");
  // The list holds the instance name, while fullName above holds the block name.
  EXPECT_EQ(stage->symbolTables.blockMemberNames, std::vector<std::string>{"b"});
  const auto info = b->GetMemberInfo();
  ASSERT_TRUE(info);
  ASSERT_GE(info->Size(), 3u);
  EXPECT_EQ(info->At(0)->blockName.value_or(""), "B");
  EXPECT_EQ(info->At(1)->stages[0].location, 16);
  // The matrix starts at 16 and takes 64 bytes, so f follows at 80.
  EXPECT_EQ(info->At(2)->stages[0].location, 80);
}

// Registers follow first use, not the declaration: b is not read and gets no symbol, and c comes
// directly after a.
TEST_F(UniformBlocks, PackedMembersAreDeclaredOneAtATime) {
  auto stage = Compile(
      "#version 140\nlayout(packed) uniform P { vec4 a; vec4 b; vec4 c; };\n"
      "void main() { gl_Position = c + a; }\n");
  const auto& uniforms = stage->symbolTables.uniformSymbols;
  EXPECT_EQ(uniforms.count("b"), 0u);
  // The right operand is translated first.
  EXPECT_EQ(uniforms.at("a")->registerNumber, 0x10000);
  EXPECT_EQ(uniforms.at("c")->registerNumber, 0x10001);
  EXPECT_EQ(uniforms.at("c")->fullName, "P");
  EXPECT_EQ(stage->symbolTables.blockMemberNames, (std::vector<std::string>{"a", "c"}));
}

TEST_F(UniformBlocks, SamplerInANamedBlock) {
  // The front end leaves constant mode 1 for a shader with blocks, so
  // diagnostic 5 is reached only by the direct calls below.
  auto stage = Compile("#version 140\nuniform B { vec4 a; sampler2D s; } b;\nvoid main() { gl_Position = b.a; }\n",
                       false);
  // The shader reads just b.a, so having the sampler in the block is enough for the error.
  EXPECT_NE(stage->messages.InfoLog().find("error(#6)"), std::string::npos) << stage->messages.InfoLog();
}

// Asking for one member declares the whole block in declaration order, so registers do not depend
// on which member is read first.
TEST_F(UniformBlocks, SharedLayoutDeclaresEveryMemberOnFirstUse) {
  BlockStage stage(kStageVertex);
  // Mode 1 would add diagnostic 5, and the test ends by requiring an empty log.
  stage.Request().constantMode = 0;
  auto* members = new (pool_.Allocate(sizeof(glsl::TTypeList))) glsl::TTypeList();
  members->push_back(Member("a", glsl::kTypeFloat, 4, kPackingStd140));
  members->push_back(Member("b", glsl::kTypeFloat, 2, kPackingStd140, true));

  // Asks for the second member on purpose: a must still come first in the register order.
  GLSymbol* b = GetOrCreateUniformBlock(stage, *members, "b");
  ASSERT_NE(b, nullptr);
  GLSymbol* a = stage.symbolTables.uniformBlockMap.at("a");
  EXPECT_EQ(a->registerNumber, 0x10000);
  EXPECT_EQ(b->registerNumber, 0x10001);
  EXPECT_EQ(a->memberIndex, 0);
  EXPECT_EQ(b->memberIndex, 1);
  EXPECT_EQ(b->GetArrayLength(), 3);
  EXPECT_EQ(b->GetBinding(), 2);
  EXPECT_EQ(b->fullName, "B");
  // One register for a and three for the elements of b.
  EXPECT_EQ(stage.nextConstantRegister, 4);
  EXPECT_EQ(stage.symbolTables.blockMemberNames, (std::vector<std::string>{"a", "b"}));

  // A later read from another function reuses the symbols and joins the
  // function to every member's users.
  stage.functions.push_back(reinterpret_cast<GLFunction*>(&stage.literals));
  // Another address in the function list is enough to act as a second function, since the check is
  // on how many distinct users are recorded.
  stage.currentFunction = stage.functions.back();
  EXPECT_EQ(GetOrCreateUniformBlock(stage, *members, "a"), a);
  EXPECT_EQ(stage.nextConstantRegister, 4);
  // Only a was read from the second function, yet b gains it as a user too.
  for (const GLSymbol* s : {a, b}) EXPECT_EQ(s->functionSet.size(), 2u) << s->name;
  // A name that is not a member gives null and, as the empty log shows, no message.
  EXPECT_EQ(GetOrCreateUniformBlock(stage, *members, "none"), nullptr);
  // The borrowed address must not stay current after the checks, so the stage goes back to its
  // first function.
  stage.currentFunction = stage.functions.front();
  EXPECT_EQ(stage.messages.InfoLog(), "");
}

// Both diagnostics are reported, but the block is still declared and the requested member
// returned.
TEST_F(UniformBlocks, SamplerMembersAndConstantModeOne) {
  BlockStage stage(kStageVertex);
  auto* members = new (pool_.Allocate(sizeof(glsl::TTypeList))) glsl::TTypeList();
  members->push_back(Member("s", static_cast<glsl::TBasicType>(12), 1, kPackingShared));
  members->push_back(Member("v", glsl::kTypeFloat, 4, kPackingShared));
  GLSymbol* v = GetOrCreateUniformBlock(stage, *members, "v");
  ASSERT_NE(v, nullptr);
  const std::string log = stage.messages.InfoLog();
  EXPECT_NE(log.find("error(#5)"), std::string::npos) << log;
  EXPECT_NE(log.find("error(#6)"), std::string::npos) << log;
  // The sampler has a symbol but no register. It does not move the counter either, so v gets the
  // first block register although it is declared second.
  EXPECT_EQ(stage.symbolTables.uniformBlockMap.at("s")->registerNumber, -1);
  // Constant mode 1 still gives registers.
  EXPECT_EQ(v->registerNumber, 0x10000);
}

}  // namespace
}  // namespace orv::SCL
