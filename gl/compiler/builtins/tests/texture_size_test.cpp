// Size queries from GLSL source.
#include <gtest/gtest.h>

#include <string>

#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Compiles size queries in a fragment shader and compares the IL text, covering a variable level,
// a constant level and a buffer without one. Translate creates the compiler, runs the front end
// and returns the text after the round trip, or an empty text when parsing fails. The test then
// reads compileOk and the operand stack from the same compiler.
class TextureSizeTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  TextureSizeTest() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  std::string Translate(const std::string& declarations, const std::string& call) {
    const std::string source = "#version 150\n#extension GL_EXT_gpu_shader4 : enable\n" + declarations +
                               "\nvoid main() { outSize = " + call + "; }\n";
    compiler_ = std::make_unique<testing::TextureTestCompiler>(kStageFragment);
    const int parsed = CompileOne(compiler_.get(), source.c_str());
    EXPECT_EQ(parsed, 1) << compiler_->messages.InfoLog();
    if (parsed != 1) return {};
    return testing::ExpectRoundTrip(compiler_->Program());
  }

  std::unique_ptr<testing::TextureTestCompiler> compiler_;
};

TEST_F(TextureSizeTest, Cases) {
  struct Case {
    const char* name;
    const char* declarations;
    const char* call;
    std::string expected;
  };
  // The result mask follows the returned type, xy for ivec2 and x for int. In the buffer row
  // resinfo still writes r1.x, but the next move replaces it with c100.w, so the order of these
  // two instructions decides the result. A constant level is read straight from a literal, without
  // a temporary.
  const Case cases[] = {
      {"level", "out ivec2 outSize; uniform sampler2D s; flat in int lod;", "textureSize(s, lod)",
       "resinfo_resource(0)_uint r1.xy__, v0.x\nmov o0.xy__, r1.xyyy\n"},
      {"level 0", "out ivec2 outSize; uniform sampler2D s;", "textureSize(s, 0)",
       "dcl_literal l0, 0x00000000, 0x00000000, 0x00000000, 0x00000000\n"
       "resinfo_resource(0)_uint r1.xy__, l0.x\nmov o0.xy__, r1.xyyy\n"},
      {"buffer", "out int outSize; uniform samplerBuffer s;", "textureSize(s)",
       // No level: 0 moved into an int temporary; the size is descriptor 0's w (c100 here).
       "mov r2.x___, r0.0000\nresinfo_resource(0)_uint r1.x___, r2.x\nmov r1.x___, c100.w\nmov o0.x___, r1.x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Translate(c.declarations, c.call);
    EXPECT_TRUE(compiler_->compileOk) << compiler_->messages.InfoLog();
    EXPECT_EQ(text, "il_vs_2_0\n" + c.expected + "end\n");
    EXPECT_TRUE(compiler_->operandStack.empty());
  }
}

}  // namespace
}  // namespace orv::SCL
