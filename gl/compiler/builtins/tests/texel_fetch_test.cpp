// Texel fetches from GLSL source: result kinds, the level in w, the
// fragment-mask remap of multisample fetches and the buffer swizzle.
#include <gtest/gtest.h>

#include <string>

#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Compiles one-line GLSL texel fetches to IL and compares the disassembled text with the expected
// instructions. Translate builds the source, starts a fresh TextureTestCompiler, gives it the
// fetch words before the compile reads them, and returns the text after the round trip. The
// compiler stays in compiler_, so the test body can check compileOk, the log and the operand stack
// afterwards. The fetch words select the fragment-mask remap or the buffer swizzle; the default
// words leave both out.
class TexelFetchTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  TexelFetchTest() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  std::string Translate(const std::string& declarations, const std::string& call, TexelFetchWords words = {}) {
    const std::string source = "#version 150\n#extension GL_ARB_texture_multisample : enable\n"
                               "#extension GL_EXT_gpu_shader4 : enable\n" + declarations +
                               "\nvoid main() { outColor = " + call + "; }\n";
    compiler_ = std::make_unique<testing::TextureTestCompiler>(kStageFragment);
    compiler_->fetchWords = words;
    const int parsed = CompileOne(compiler_.get(), source.c_str());
    EXPECT_EQ(parsed, 1) << compiler_->messages.InfoLog();
    // A gtest ASSERT cannot be used in a function that returns a value, so the failed parse is
    // recorded above and an empty text is returned, which no expected program equals.
    if (parsed != 1) return {};
    return testing::ExpectRoundTrip(compiler_->Program());
  }
  std::string Log() const { return compiler_->messages.InfoLog(); }

  std::unique_ptr<testing::TextureTestCompiler> compiler_;
};

TEST_F(TexelFetchTest, Cases) {
  struct Case {
    const char* name;
    const char* declarations;
    const char* call;
    TexelFetchWords words;
    std::string expected;
  };
  // In the fragment-mask case the sample index is shifted left by 2 to give a bit position: sample
  // 3 gives 12, so bits 12 to 15 of the mask word, cut out with 0xF, go to w. In the swizzle case
  // the descriptor's z is tested against 1, 2, 4 and 8, one bit for each component: z = 8 sets
  // only r2.w, so w is replaced by the 1 in l1.y while x, y and z stay.
  const Case cases[] = {
      {"level", "out vec4 outColor; uniform sampler2D s; flat in ivec2 p; flat in int lod;", "texelFetch(s, p, lod)",
       {}, "mov r2, v0.xyyy\nmov r2.___w, v1.x\nload_resource(0)_sampler(0) r1, r2\nmov o0, r1\n"},
      {"int result", "out ivec4 outColor; uniform isampler2D s; flat in ivec2 p; flat in int lod;",
       "texelFetch(s, p, lod)", {}, "mov r2, v0.xyyy\nmov r2.___w, v1.x\nload_resource(0)_sampler(0) r1, r2\nmov o0, r1\n"},
      {"buffer: level 0 from w", "out uvec4 outColor; uniform usamplerBuffer s; flat in int p;", "texelFetch(s, p)",
       {}, "load_resource(0)_sampler(0) r1, v0.xxx0\nmov o0, r1\n"},
      {"buffer swizzle", "out uvec4 outColor; uniform usamplerBuffer s; flat in int p;", "texelFetch(s, p)",
       {false, 0, true},
       // Descriptor 0 of the swizzle array is c100 here.
       "dcl_literal l0, 0x00000001, 0x00000002, 0x00000004, 0x00000008\n"
       "dcl_literal l1, 0x00000000, 0x00000001, 0x00000000, 0x00000000\n"
       "load_resource(0)_sampler(0) r1, v0.xxx0\niand r2, c100.z, l0\ncmov_logical r1.___w, c100.x, r1.y, r1.w\n"
       "cmov_logical r1._yzw, c100.xxxy, r1.x, r1\ncmov_logical r1, r2, l1.xxxy, r1\nmov o0, r1\n"},
      {"multisample through the fragment mask", "out vec4 outColor; uniform sampler2DMS s; flat in ivec2 p; flat in int i;",
       "texelFetch(s, p, i)", {true, 16, false},
       "dcl_literal l0, 0x0000000F, 0x00000002, 0x00000000, 0x00000000\n"
       "load_fptr_resource(16)_sampler(0) r2.x___, v0.xyyy\nishl r3.x___, v1.x, l0.y\nishr r3.x___, r2.x, r3.x\n"
       "iand r2.x___, r3.x, l0.x\nmov r4, v0.xyyy\nmov r4.___w, r2.x\nload_resource(0)_sampler(0) r1, r4\n"
       "mov o0, r1\n"},
      {"offset", "out vec4 outColor; uniform sampler2D s; flat in ivec2 p; flat in int lod;",
       "texelFetchOffset(s, p, lod, ivec2(1, -1))", {},
       "mov r2, v0.xyyy\nmov r2.___w, v1.x\nload_resource(0)_sampler(0)_aoffimmi(1.0,-1.0,0.0) r1, r2\nmov o0, r1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Translate(c.declarations, c.call, c.words);
    EXPECT_TRUE(compiler_->compileOk) << Log();
    EXPECT_EQ(text, "il_vs_2_0\n" + c.expected + "end\n");
    // The assignment pops its own result, so an operand left here means that a built-in pushed
    // more than it consumed.
    EXPECT_TRUE(compiler_->operandStack.empty());
  }
}

}  // namespace
}  // namespace orv::SCL
