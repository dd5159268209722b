// The slice's shaders through the front end and the real stage compilers
// with the GL compiler's translation bound, assembled the way a linked stage
// is (inputs, outputs, resources and indexed arrays declared, the outputs
// written back at the end of main): the IL they leave must survive the
// disassembler and the IL assembler token for token.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analysis/companion/companion_shader.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Disassembler -> Tamsel -> disassembler gives the same text. The words
// differ in form only: the translator writes every operand's modifier word
// and language token 1, the assembler leaves identity modifiers out and
// writes language token 0.
std::string ExpectSameProgram(const std::vector<uint32_t>& program) { return SCL::testing::ExpectRoundTrip(program); }

class SliceTranslation : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  SliceTranslation() { request_.generateCode = 1; }

  bool Compile(int32_t stage, const std::string& source) {
    compiler_.reset(CreateStageCompiler(stage));
    EXPECT_NE(compiler_, nullptr);
    if (!compiler_) return false;
    BindCompilerTranslation(*compiler_, request_);
    return CompileOne(compiler_.get(), source.c_str()) == 1;
  }

  // Compiles the source and answers its IL program.
  std::vector<uint32_t> Translate(int32_t stage, const std::string& source) {
    EXPECT_TRUE(Compile(stage, source)) << (compiler_ ? compiler_->messages.InfoLog() : "") << source;
    if (!compiler_ || compiler_->compileOk == 0) return {};
    EXPECT_TRUE(compiler_->operandStack.empty());
    const std::vector<uint32_t> words = testing::AssembleSliceStage(*compiler_);
    if (std::getenv("SHOW_IL") != nullptr) std::printf("%s", il::DisassembleIlText(words).c_str());
    return words;
  }

  std::unique_ptr<GLStageCompiler> compiler_;
};

TEST_F(SliceTranslation, FragmentShaderWithItsSampleRoundTrips) {
  const std::vector<uint32_t> program = Translate(kStageFragment, testing::kSliceFragment);
  const std::string text = ExpectSameProgram(program);
  for (const char* expected : {"dcl_input_generic_interp(linear) v0", "dcl_input_generic_interp(linear) v1",
                               "dcl_output_generic o0", "dcl_resource_id(0)_type(2d)", "sample_resource(0)_sampler(0)",
                               "mul", "add", "endmain"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The colour leaves through its output register as the last instruction.
  EXPECT_NE(text.find("mov o0, r9\nendmain\n"), std::string::npos) << text;
}

TEST_F(SliceTranslation, VertexCompanionWithoutItsLoopRoundTrips) {
  const std::vector<uint32_t> program = Translate(kStageVertex, testing::kSliceVertex);
  const std::string text = ExpectSameProgram(program);
  for (const char* expected : {"dcl_input_generic v0", "dcl_output_position", "dcl_output_generic", "mov o"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// The generated companion ends with a loop over the texture coordinates;
// until loops are translated it fails naming that, and nothing else.
TEST_F(SliceTranslation, GeneratedCompanionTranslatesOrNamesTheLoop) {
  std::string companion;
  BuildVertexCompanion(testing::kSliceFragment, companion);
  ASSERT_FALSE(companion.empty());
  if (Compile(kStageVertex, companion)) {
    ExpectSameProgram(testing::AssembleSliceStage(*compiler_));
    return;
  }
  EXPECT_NE(compiler_->messages.InfoLog().find("a loop is not translated yet"), std::string::npos)
      << compiler_->messages.InfoLog() << companion;
}

// The epilogue writes each output from its backing store: the vertex
// varyings and both gl_out members, the fragment colour.
TEST_F(SliceTranslation, OutputsAreWrittenBackFromTheirStores) {
  Translate(kStageVertex, "varying vec2 uv;\nvoid main() {\n  gl_Position = gl_Vertex;\n"
                          "  gl_TexCoord[1] = gl_Vertex;\n  uv = gl_Vertex.xy;\n}\n");
  ASSERT_TRUE(compiler_);
  std::vector<uint32_t> words = {0, 0x200};
  words.insert(words.end(), compiler_->mainEpilogueTokens.begin(), compiler_->mainEpilogueTokens.end());
  const std::string epilogue = il::DisassembleIlText(words);
  // uv (o0, the two components written), gl_Position (o1) and element 1 of
  // gl_TexCoord (o3) from the gl_out block's indexed store.
  EXPECT_NE(epilogue.find("mov o0.xy__, r1.xyyy\n"), std::string::npos) << epilogue;
  EXPECT_NE(epilogue.find("mov o1, r2\n"), std::string::npos) << epilogue;
  EXPECT_NE(epilogue.find("mov o3, x0[1]\n"), std::string::npos) << epilogue;
}

// Samplers declare their resources (each used element of an array through
// the resource map, the dimension and format of their type); the indexed
// temporaries one array.
TEST_F(SliceTranslation, ResourcesAndIndexedArraysAreDeclared) {
  ASSERT_TRUE(Compile(kStageFragment,
                      "#version 150\nuniform sampler2D s[4];\nuniform sampler3D v;\nout vec4 colour[2];\n"
                      "void main() { colour[1] = texture(s[0], vec2(0.5)) + texture(s[3], vec2(0.5)) +\n"
                      "  texture(v, vec3(1.0)); }\n"))
      << compiler_->messages.InfoLog();
  compiler_->symbolMaps.resourceMap[compiler_->symbolTables.samplerSymbols.at("s")->registerNumber + 3] = 9;
  const std::string text = ExpectSameProgram(testing::AssembleSliceStage(*compiler_));
  for (const char* expected : {"dcl_resource_id(1)_type(2d)_fmtx(float)", "dcl_resource_id(9)_type(2d)_fmtx(float)",
                               "dcl_resource_id(0)_type(3d)_fmtx(float)", "dcl_indexed_temp_array x0[2]", "mov o1, x0[1]"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// An emulated double product translates through the emulation bodies, and
// the stage compiler is usable for the next compile.
TEST_F(SliceTranslation, EmulatedDoubleProductTranslatesAndTheCompilerStaysUsable) {
  request_.allowVersion420 = 1;
  request_.doublePrecisionWord = 1;
  SupportEveryExtension();
  const char* source =
      "#version 400\n#pragma demulate(on)\nuniform double d;\nout vec4 o;\nvoid main() { o = vec4(isnan(d * d)); }\n";
  EXPECT_TRUE(Compile(kStageFragment, source)) << compiler_->messages.InfoLog();
  Translate(kStageFragment, "varying vec4 tint;\nvoid main() { gl_FragColor = tint * 2.0; }\n");
}

}  // namespace
}  // namespace orv::SCL
