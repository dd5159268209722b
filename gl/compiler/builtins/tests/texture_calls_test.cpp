// Texel offsets, the deprecation warning of old texture names, sparse
// sampling and the calls the sampling emitter refuses.
#include <gtest/gtest.h>

#include <string>

#include "analysis/il/il_disassembler.h"
#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Checks the side effects of texture calls: packed offset words, log messages, sparse results and
// refused arguments. Compile runs GLSL source through a new TextureTestCompiler kept in compiler_,
// and the tests then read its instructions and log. HandMadeCallTest goes round the parser: it
// builds the call node itself and passes it straight to PrepareSampleArguments on a local
// compiler. Refused calls have to clear compileOk, leave a message and add no instruction.
class TextureCallsTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  TextureCallsTest() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  bool Compile(int32_t stage, const std::string& source, int32_t deprecationOff = 0) {
    compiler_ = std::make_unique<testing::TextureTestCompiler>(stage);
    // Has to be set before CompileOne, because the flag is read while the tree is being walked.
    compiler_->deprecationOff = deprecationOff;
    return CompileOne(compiler_.get(), source.c_str()) == 1;
  }
  std::string Log() const { return compiler_->messages.InfoLog(); }

  std::unique_ptr<testing::TextureTestCompiler> compiler_;
};

TEST_F(TextureCallsTest, OffsetsAreClampedAndPackedAsTwiceTheValue) {
  struct Case {
    const char* offset;
    uint32_t packed;
    std::vector<std::string> warnings;
  };
  // Each component is clamped to -8..7, doubled and stored in its own byte, x lowest. For ivec2(1,
  // -1) that is 2 and -2, bytes 02 and FE, so 0xFE02. For ivec2(100, -100) the clamp gives 7 and
  // -8, doubled 14 and -16, bytes 0E and F0, so 0xF00E.
  const Case cases[] = {
      {"ivec2(1, -1)", 0xFE02, {}},
      {"ivec2(8, 0)", 0x000E, {"Texel offset greater than upper bound, clamped."}},
      {"ivec2(0, -9)", 0xF000, {"Texel offset less than lower bound, clamped."}},
      {"ivec2(100, -100)", 0xF00E,
       {"Texel offset greater than upper bound, clamped.", "Texel offset less than lower bound, clamped."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ASSERT_TRUE(Compile(kStageFragment, std::string("#version 150\nout vec4 o; uniform sampler2D s; in vec2 uv;\n"
                                                    "void main() { o = textureOffset(s, uv, ") +
                                            c.offset + "); }\n"))
        << Log();
    // Guards the indexed reads below. Literal declarations are kept in a separate vector, so the
    // sample is word 0 even when the shader has constants.
    ASSERT_GE(compiler_->instructions.size(), 2u);
    EXPECT_EQ(compiler_->instructions[0] & 0xFFFF, IlOp("sample"));
    EXPECT_EQ(compiler_->instructions[0] >> 29 & 1, 1u);  // the offset word follows
    EXPECT_EQ(compiler_->instructions[1], c.packed);
    size_t from = 0;
    for (const std::string& w : c.warnings) {
      // The search starts where the previous warning was found, so for ivec2(100, -100) the
      // upper-bound text has to come before the lower-bound text.
      from = Log().find(w, from);
      EXPECT_NE(from, std::string::npos) << Log();
    }
    if (c.warnings.empty()) {
      EXPECT_EQ(Log().find("Texel offset"), std::string::npos) << Log();
    }
    testing::ExpectRoundTrip(compiler_->Program());
  }
}

TEST_F(TextureCallsTest, OldTextureNamesWarnOnlyInVersion130) {
  struct Case {
    int version;
    const char* call;
    int32_t off;
    bool warns;
  };
  // The first row is the one that warns; each of the others changes one condition of it: the
  // function name, the language version or the switch that turns the warning off.
  const Case cases[] = {
      {130, "texture2D(s, uv)", 0, true},
      {130, "texture(s, uv)", 0, false},
      {140, "texture2D(s, uv)", 0, false},
      {130, "texture2D(s, uv)", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.call + " off " + std::to_string(c.off));
    ASSERT_TRUE(Compile(kStageFragment,
                        "#version " + std::to_string(c.version) +
                            "\nout vec4 o; uniform sampler2D s; in vec2 uv;\nvoid main() { o = " + c.call + "; }\n",
                        c.off))
        << Log();
    const bool warned =
        Log().find("'texture2D' is deprecated since GLSL1.3, we suggest to use 'texture'") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << Log();
    // The shorter text also catches a deprecation warning that names some other function, which
    // the full sentence above would miss.
    EXPECT_EQ(Log().find("is deprecated") != std::string::npos, c.warns) << Log();
  }
}

// Numbers without a name, whether negative, in a gap such as 243 or past the sparse names such as
// 437, give an empty string.
TEST_F(TextureCallsTest, TextureFunctionNames) {
  EXPECT_EQ(GetTextureFunctionName(199), "texture1D");
  EXPECT_EQ(GetTextureFunctionName(203), "texture2D");
  EXPECT_EQ(GetTextureFunctionName(243), "");
  EXPECT_EQ(GetTextureFunctionName(246), "textureGatherOffset");
  EXPECT_EQ(GetTextureFunctionName(331), "texture");
  EXPECT_EQ(GetTextureFunctionName(347), "shadowCubeArray");
  EXPECT_EQ(GetTextureFunctionName(436), "sparseTextureProjGradOffset");
  EXPECT_EQ(GetTextureFunctionName(437), "");
  EXPECT_EQ(GetTextureFunctionName(-1), "");
}

// The variable names matter here: the test compiler puts names starting with "tex" in temporaries
// and names starting with "out" in outputs. That is why texel is r1 and outCode is o0. The level
// 1.0 becomes the literal 0x3F800000.
TEST_F(TextureCallsTest, SparseLevelSampleWritesTexelThenResidencyCode) {
  ASSERT_TRUE(Compile(kStageFragment,
                      "#version 150\n#extension GL_ARB_texture_query_levels : enable\n"
                      "out int outCode; uniform sampler2D s; in vec2 uv; vec4 texel;\n"
                      "void main() { outCode = sparseTextureLod(s, uv, 1.0, texel); }\n"))
      << Log();
  const std::string text = testing::ExpectRoundTrip(compiler_->Program());
  // The texel goes to the out-parameter (r1), the code into the result.
  EXPECT_EQ(text,
            "il_vs_2_0\ndcl_literal l0, 0x3F800000, 0x00000000, 0x00000000, 0x00000000\n"
            "sample_l_resource(0)_sampler(0)_prt r1, v0.xyyy, l0.x\nsample_return_code r2.x___\n"
            "mov o0.x___, r2.x\nend\n");
}

// Hand-made calls: what the front end never lets through.
class HandMadeCallTest : public TextureCallsTest {
 protected:
  // Returns a raw pointer for the call's sequence while nodes_ keeps ownership. The fixture
  // outlives the aggregate local to the test body, and growth of the vector moves the unique_ptrs,
  // not the symbols. Ids start at 1 and differ within a test.
  glsl::TIntermSymbol* Symbol(std::string_view name, glsl::TBasicType basic, int32_t qualifier, int size) {
    nodes_.push_back(std::make_unique<glsl::TIntermSymbol>(static_cast<int32_t>(nodes_.size()) + 1, name,
                                                           glsl::TType(basic, qualifier, size)));
    return nodes_.back().get();
  }
  std::vector<std::unique_ptr<glsl::TIntermSymbol>> nodes_;
};

TEST_F(HandMadeCallTest, NonConstantOffsetReportsAndEmitsNothing) {
  testing::TextureTestCompiler compiler(kStageFragment);
  glsl::TIntermAggregate call(334);
  call.SetType(glsl::TType(glsl::kTypeFloat, 0, 4));
  call.GetSequence().push_back(Symbol("s", glsl::kTypeSampler2D, glsl::kQualUniform, 1));
  call.GetSequence().push_back(Symbol("uv", glsl::kTypeFloat, 0, 2));
  call.GetSequence().push_back(Symbol("off", glsl::kTypeInt, glsl::kQualUniform, 2));
  // The same parameters as the textureOffset row of kTextureCallRows, so the uniform offset is
  // what sets this call apart from the accepted ones.
  PrepareSampleArguments(compiler, call, 3, false, true, false);
  EXPECT_FALSE(compiler.compileOk);
  EXPECT_NE(compiler.messages.InfoLog().find("offset must be a constant/literal in texture functions"),
            std::string::npos)
      << compiler.messages.InfoLog();
  EXPECT_TRUE(compiler.instructions.empty());
}

TEST_F(HandMadeCallTest, DoubleResultIsRefused) {
  testing::TextureTestCompiler compiler(kStageFragment);
  glsl::TIntermAggregate call(331);
  // Sampler, coordinate and parameters match a plain texture call; the double result type is the
  // cause of the refusal.
  call.SetType(glsl::TType(glsl::kTypeDouble, 0, 4));
  call.GetSequence().push_back(Symbol("s", glsl::kTypeSampler2D, glsl::kQualUniform, 1));
  call.GetSequence().push_back(Symbol("uv", glsl::kTypeFloat, 0, 2));
  PrepareSampleArguments(compiler, call, 2, false, false, false);
  EXPECT_FALSE(compiler.compileOk);
  EXPECT_NE(compiler.messages.InfoLog().find("cannot return a double"), std::string::npos)
      << compiler.messages.InfoLog();
  EXPECT_TRUE(compiler.instructions.empty());
}

}  // namespace
}  // namespace orv::SCL
