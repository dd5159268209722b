// The first slice's two shaders through the front end and the translation:
// their variables, uniforms, inputs and outputs, declared and assembled
// again to the same IL.
#include <gtest/gtest.h>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/translate_harness.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

using testing::TranslateStage;

class SliceDeclarations : public ::testing::Test, public testing::TranslateHarness {};

TEST_F(SliceDeclarations, VertexCompanion) {
  TranslateStage stage(kStageVertex);
  ASSERT_EQ(Translate(stage,
                      "varying vec2 uv;\n"
                      "void main() {\n"
                      "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                      "  gl_TexCoord[2] = gl_MultiTexCoord0;\n"
                      "  uv = gl_MultiTexCoord0.xy;\n"
                      "}\n"),
            1)
      << stage.messages.InfoLog();
  ASSERT_TRUE(stage.operandStack.empty());
  // The matrix is a built-in uniform of the default block, gl_Vertex an input.
  GLSymbol* mvp = stage.symbolTables.uniformSymbols.at("gl_ModelViewProjectionMatrix");
  EXPECT_EQ(mvp->registerNumber, 0x8000);
  EXPECT_EQ(stage.nextConstantRegister, 4);
  GLSymbol* block = stage.symbolTables.outputSymbols.at("gl_out");
  ASSERT_NE(block->AsStructSymbol(), nullptr);
  const auto members = block->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->Size(), 2u);
  EXPECT_EQ(members->At(0)->name, "gl_Position");
  EXPECT_EQ(members->At(1)->name, "gl_TexCoord");
  EXPECT_EQ(members->At(1)->usedElements.Values(), std::vector<int32_t>{2});

  stage.highestOutputRegister = -1;
  ASSERT_TRUE(stage.BuildOutputSemanticMap());
  stage.DeclareStageInputs();
  stage.DeclareStageOutputs();
  // gl_Position is output 0 (position usage), gl_TexCoord[2] output 9, the
  // varying the first free output between them.
  const std::string text = testing::ExpectRoundTrip(stage.Program());
  EXPECT_NE(text.find("dcl_output_position o0"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_output_generic o9"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_input_generic v0"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_input_generic v1"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_output_generic o1"), std::string::npos) << text;
  EXPECT_EQ(stage.highestOutputRegister, 9);
  EXPECT_NE(text.find("mov x0[2], v1"), std::string::npos) << text;
}

}  // namespace
}  // namespace orv::SCL
