// The slice's shaders through the front end and the real stage compilers
// with the GL compiler's translation bound: the IL they leave must survive
// the disassembler and the IL assembler unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

class SliceTranslation : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  SliceTranslation() { request_.generateCode = 1; }

  // Compiles the source with a new stage compiler; answers its IL program
  // (declarations, then the main function's literals and instructions).
  std::vector<uint32_t> Translate(int32_t stage, const std::string& source) {
    compiler_.reset(CreateStageCompiler(stage));
    EXPECT_NE(compiler_, nullptr);
    if (!compiler_) return {};
    compiler_->SetTranslation(&CompilerTranslationInstance());
    EXPECT_EQ(CompileOne(compiler_.get(), source.c_str()), 1) << compiler_->messages.InfoLog() << source;
    EXPECT_TRUE(compiler_->operandStack.empty());
    GLCompiler& translator = *compiler_;  // the stage's own overloads hide these
    if (stage == kStageFragment) translator.DeclareStageInputs();
    translator.DeclareStageOutputs();
    GLFunction* main = compiler_->MainFunction();
    std::vector<uint32_t> words = {0, stage == kStageFragment ? 0x10200u : 0x200u};
    words.insert(words.end(), compiler_->declarationTokens.begin(), compiler_->declarationTokens.end());
    words.insert(words.end(), main->growable.begin(), main->growable.end());
    words.insert(words.end(), main->body.begin(), main->body.end());
    words.push_back(40);  // end
    if (std::getenv("SHOW_IL") != nullptr) std::printf("%s", il::DisassembleIlText(words).c_str());
    return words;
  }

  std::unique_ptr<GLStageCompiler> compiler_;
};

TEST_F(SliceTranslation, FragmentAluPartRoundTrips) {
  const std::vector<uint32_t> program = Translate(kStageFragment,
                                                  "varying vec2 uv;\n"
                                                  "varying vec4 tint;\n"
                                                  "void main() {\n"
                                                  "  vec4 c = vec4(uv * 2.0, 0.5, 1.0) + gl_TexCoord[0];\n"
                                                  "  gl_FragColor = c.zyxw * tint - vec4(uv.x);\n"
                                                  "}\n");
  const std::string text = testing::ExpectRoundTrip(program);
  EXPECT_NE(text.find("dcl_input"), std::string::npos) << text;
  EXPECT_NE(text.find("mul"), std::string::npos) << text;
  EXPECT_NE(text.find("add"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_output"), std::string::npos) << text;
}

TEST_F(SliceTranslation, VertexCompanionRoundTrips) {
  const std::vector<uint32_t> program = Translate(kStageVertex,
                                                  "varying vec2 uv;\n"
                                                  "varying vec4 tint;\n"
                                                  "void main() {\n"
                                                  "  gl_Position = gl_Vertex;\n"
                                                  "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                                  "  uv = gl_MultiTexCoord0.xy;\n"
                                                  "  tint = vec4(1.0, 0.5, 0.25, 1.0);\n"
                                                  "}\n");
  const std::string text = testing::ExpectRoundTrip(program);
  EXPECT_NE(text.find("mov"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_output"), std::string::npos) << text;
}

// What the binding does not translate yet fails the compile with a message
// naming it, and the stage compiler is usable for the next compile.
TEST_F(SliceTranslation, UntranslatedFeaturesFailNamingThem) {
  struct Case {
    const char* source;
    const char* message;
  };
  const Case cases[] = {
      {"uniform sampler2D s;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(s, uv); }\n",
       "texture sampling is not translated yet"},
  };
  for (const Case& c : cases) {
    compiler_.reset(CreateStageCompiler(kStageFragment));
    ASSERT_NE(compiler_, nullptr);
    compiler_->SetTranslation(&CompilerTranslationInstance());
    EXPECT_EQ(CompileOne(compiler_.get(), c.source), 0) << c.source;
    EXPECT_NE(compiler_->messages.InfoLog().find(c.message), std::string::npos) << compiler_->messages.InfoLog();
  }
  Translate(kStageFragment, "varying vec4 tint;\nvoid main() { gl_FragColor = tint * 2.0; }\n");
}

}  // namespace
}  // namespace orv::SCL
