// The interface lists: which stages and symbols give entries and what each
// entry holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/interface_info.h"
#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/compiler/tests/translate_harness.h"

namespace orv::SCL {
namespace {

using testing::FakeLinker;
using testing::TranslateStage;

// Tests take one of two routes to a stage: GLSL through the harness's Translate, or hand-made
// symbols through Add. Either way the stage's report flags are set next, BuildInterfaceInfo runs
// over an array of compilers, and the entries are read back from the fake linker's inputs and
// outputs lists.
class InterfaceInfo : public ::testing::Test, public testing::TranslateHarness {
 protected:
  // A non-zero size in either dimension sets the first flag of NewGLSymbol, and a struct or block
  // kind sets the second. The symbol goes into the output or input table under its name, so adding
  // the same name twice on one side replaces the table entry.
  GLSymbol* Add(TranslateStage& stage, bool output, const std::string& name, int32_t basic, int32_t shape,
                int32_t first = 0, int32_t second = 0) {
    GLSymbol* s = NewGLSymbol(first != 0 || second != 0, basic == kShapeStruct || basic == kShapeBlock);
    // Nothing here deletes the symbol; it is handed to the stage at once, and the returned pointer
    // is used only while that stage is in scope.
    stage.AdoptSymbol(s);
    s->name = name;
    s->typeDesc.basicKind = basic;
    s->typeDesc.shape = shape;
    s->typeDesc.precision = 2;
    // Differs from the explicit locations and member registers used below, so a location of 7 in
    // an entry can only have come from this register.
    s->registerNumber = 7;
    s->SetArrayLength(first);
    s->SetArrayValue3(second);
    (output ? stage.symbolTables.outputSymbols : stage.symbolTables.inputSymbols)[name] = s;
    return s;
  }
};

// Uses real translated symbols, so it also covers what the translator stores for an array, a
// scalar and a built-in.
TEST_F(InterfaceInfo, VertexOutputsFromGlsl) {
  TranslateStage stage(kStageVertex);
  ASSERT_EQ(Translate(stage, "out vec4 a[3];\nout float f;\nvoid main() { a[0] = vec4(1.0); a[1] = a[0]; a[2] = a[0];"
                             " f = 1.0; gl_Position = a[2]; }\n"),
            1)
      << stage.messages.InfoLog();
  // Set after translation, so it is the building of the lists that has to look at it.
  stage.translatorFlags.outputInterfaceReport = 1;
  FakeLinker linker;
  GLCompiler* compilers[] = {&stage};
  BuildInterfaceInfo(linker, compilers);
  ASSERT_EQ(linker.outputs.size(), 2u);  // gl_Position is a built-in
  EXPECT_EQ(linker.outputs[0].name, "a");
  // The shape is that of one element: a is an array of three, yet it is listed as a vec4.
  EXPECT_EQ(linker.outputs[0].shape, kShapeVec4);
  EXPECT_EQ(linker.outputs[1].name, "f");
  EXPECT_EQ(linker.outputs[1].arrayLength, 0);
  EXPECT_FALSE(linker.outputs[1].typeName.has_value());
  EXPECT_TRUE(linker.inputs.empty());
}

// The symbol has a first size of 6 and, outside the geometry stage, a second size of 4, so the
// reported length shows which dimension was taken: 4 for both control stage cases, 6 for the
// evaluation output.
TEST_F(InterfaceInfo, StagesFlagsAndArrayLengths) {
  struct Case {
    int32_t stage;
    bool output;
    int32_t inputFlag, outputFlag, option;
    int32_t expectedLength;  // -1: no entry
  };
  const Case cases[] = {
      {kStageGeometry, false, 1, 0, 1, 0},      // unsized per-vertex input: the vertex dimension is not counted
      {kStageTessControl, false, 1, 0, 1, 4},   // the second size
      {kStageTessControl, true, 0, 1, 1, 4},
      {kStageTessEvaluation, true, 0, 1, 1, 6},  // outputs use the first size outside control stages
      {kStageVertex, false, 0, 1, 1, -1},        // input report flag clear
      {kStageVertex, true, 0, 1, 0, -1},         // option clear
  };
  for (const Case& c : cases) {
    TranslateStage stage(c.stage);
    // With no second size the geometry input has just its vertex dimension of 6, which must come
    // out as length 0.
    const int32_t second = c.stage == kStageGeometry ? 0 : 4;
    Add(stage, c.output, "v", 2, kShapeVec4, 6, second);
    // A second symbol with a gl_ name and a non-zero semantic code; the size check of one below
    // proves that it gives no entry.
    Add(stage, c.output, "gl_Builtin", 2, kShapeVec4)->semanticCode = 16;
    stage.translatorFlags.inputInterfaceReport = c.inputFlag;
    stage.translatorFlags.outputInterfaceReport = c.outputFlag;
    FakeLinker linker;
    linker.interfaceOption = c.option;
    // The null entry checks that a stage without a compiler is passed over.
    GLCompiler* compilers[] = {&stage, nullptr};
    BuildInterfaceInfo(linker, compilers);
    const InterfaceInfoList& list = c.output ? linker.outputs : linker.inputs;
    const InterfaceInfoList& other = c.output ? linker.inputs : linker.outputs;
    EXPECT_TRUE(other.empty());
    if (c.expectedLength < 0) {
      EXPECT_TRUE(list.empty()) << c.stage;
      // There is no entry to look at, and the size assertion below would end the whole test.
      continue;
    }
    ASSERT_EQ(list.size(), 1u) << c.stage;
    EXPECT_EQ(list[0].arrayLength, c.expectedLength) << c.stage << " " << c.output;
  }
}

// Runs once with register locations off and once with them on. Both runs expect four entries:
// members p and c, then their block, then the struct.
TEST_F(InterfaceInfo, BlocksListMembersThenThemselvesAndStructsTheirTypeName) {
  for (int32_t registers : {0, 1}) {
    TranslateStage stage(kStageVertex);
    GLSymbol* block = Add(stage, true, "Out", kShapeBlock, kShapeBlock);
    block->typeName = "Data";
    block->declarationText = "Data{vf4 p;f c;}";
    // Kept apart from the member registers 4 and 5 and from the block's own register 7, so the
    // location check can tell its source.
    block->inputLocation = 2;
    block->isInvariant = 1;
    auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
    for (const char* name : {"p", "c"}) {
      _ShInterfaceMemberInfo* m = members->AppendNew();
      m->name = name;
      m->typeDesc.shape = name[0] == 'p' ? kShapeVec4 : kShapeScalar;
      m->registerNumber = name[0] == 'p' ? 4 : 5;
      // The value 2 on c is listed as 0 below, so only 1 counts as invariant, and the block's own
      // flag is not passed down to its members.
      m->isInvariant = name[0] == 'p' ? 1 : 2;
      m->interpolationMode = 2;
    }
    block->SetBlockMemberInfo(members);
    GLSymbol* s = Add(stage, true, "s", kShapeStruct, kShapeStruct);
    s->declarationText = "vf4;f;";
    s->inputLocation = 3;
    stage.translatorFlags.outputInterfaceReport = 1;
    FakeLinker linker;
    linker.registerLocations = registers;
    GLCompiler* compilers[] = {&stage};
    BuildInterfaceInfo(linker, compilers);
    const InterfaceInfoList& out = linker.outputs;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].name, "p");
    EXPECT_EQ(out[0].basicKind, 2);
    EXPECT_EQ(out[0].invariant, 1);
    EXPECT_EQ(out[1].invariant, 0);
    // Members carry no explicit location, so without register locations they have -1 instead of
    // inheriting the block's 2.
    EXPECT_EQ(out[0].location, registers ? 4 : -1);
    EXPECT_EQ(out[1].location, registers ? 5 : -1);
    // Taken from the block's type name, not from its instance name Out.
    EXPECT_EQ(out[1].blockTypeName, "Data");
    EXPECT_FALSE(out[1].typeName.has_value());
    EXPECT_EQ(out[2].name, "Out");
    EXPECT_EQ(out[2].shape, kShapeBlock);
    EXPECT_EQ(out[2].isBlock, 1);
    EXPECT_EQ(out[2].location, 2);  // the explicit location either way
    EXPECT_EQ(out[2].typeName.value_or(""), "Data{vf4 p;f c;}");
    EXPECT_EQ(out[3].name, "s");
    EXPECT_EQ(out[3].isStruct, 1);
    EXPECT_EQ(out[3].typeName.value_or(""), "vf4;f;");
    // Unlike the block, a struct follows the option: its register 7 when it is on, its explicit
    // location 3 when it is off.
    EXPECT_EQ(out[3].location, registers ? 7 : 3);
  }
}

}  // namespace
}  // namespace orv::SCL
