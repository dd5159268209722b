// The integer, bit-field, media and barrier built-ins from GLSL source,
// checked as IL text after the round trip.
#include <gtest/gtest.h>

#include <string>

#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Compiles small GLSL fragment shaders and checks the IL that the integer, bit-field, media and
// barrier built-ins turn into. Translate wraps a body in main(), runs the front end with a new
// compiler and returns the printed program; the compiler stays in compiler_, where the tests read
// its flags, log, operand stack and raw instruction words. One test compares whole programs, one
// the single word of the barrier, and one compiles each media call with and without the media
// instructions.
class IntegerBuiltInsTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  IntegerBuiltInsTest() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  // main() { <body> } after the declarations; the IL text after the round
  // trip, empty when the front end refused the source.
  std::string Translate(const std::string& declarations, const std::string& body, bool media = true) {
    // GLSL wants #version first and the #extension lines before any declaration, so the caller's
    // declarations are appended after them.
    const std::string source = "#version 150\n#extension GL_ARB_gpu_shader5 : enable\n#extension GL_ARB_shader_image_load_store : enable\n"
                               "#extension GL_ZEV_shader_media_ops : enable\n#extension GL_EXT_gpu_shader4 : enable\n"
                               "#extension GL_ARB_explicit_attrib_location : enable\n" + declarations +
                               "\nvoid main() { " + body + " }\n";
    // Each call replaces the compiler, so Log() and the compiler_ checks describe the latest
    // translation and not an earlier one.
    compiler_ = std::make_unique<testing::TextureTestCompiler>(kStageFragment);
    compiler_->mediaInstructions = media;
    const int parsed = CompileOne(compiler_.get(), source.c_str());
    // The compile is expected to succeed exactly when media is true, so passing false suits only a
    // source that has to be refused without the media instructions.
    EXPECT_EQ(parsed == 1, media) << compiler_->messages.InfoLog();
    if (parsed != 1) return {};
    return testing::ExpectRoundTrip(compiler_->Program());
  }
  std::string Log() const { return compiler_->messages.InfoLog(); }

  // Null until the first Translate, so Log() must not be called before it.
  std::unique_ptr<testing::TextureTestCompiler> compiler_;
};

TEST_F(IntegerBuiltInsTest, InstructionOrders) {
  struct Case {
    const char* name;
    const char* declarations;
    const char* body;
    const char* expected;
  };
  // The literals are declared in argument order but the instructions read them the other way
  // round. For bitfieldExtract(v, 4, 8) the offset 4 is l0 and the width 8 is l1, and the sources
  // are l1, l0, v0: width, offset, value. bitfieldInsert follows the same pattern and ends with
  // the inserted bits (v1) before the base (v0).
  const Case cases[] = {
      {"uaddCarry", "out uvec2 outValue; in uvec2 a; in uvec2 b; uvec2 texC;", "outValue = uaddCarry(a, b, texC);",
       "icarry r1.xy__, v0.xyyy, v1.xyyy\niadd r2.xy__, v0.xyyy, v1.xyyy\nmov o0.xy__, r2.xyyy\n"},
      {"usubBorrow", "out uvec2 outValue; in uvec2 a; in uvec2 b; uvec2 texC;", "outValue = usubBorrow(a, b, texC);",
       "iborrow r1.xy__, v0.xyyy, v1.xyyy\niadd r2.xy__, v0.xyyy, v1.xyyy_neg(xyzw)\nmov o0.xy__, r2.xyyy\n"},
      {"umulExtended", "in uint a; in uint b; uint texHi; uint texLo;", "umulExtended(a, b, texHi, texLo);",
       "umul_high r1.x___, v0.x, v1.x\numul r2.x___, v0.x, v1.x\n"},
      {"bitfieldExtract int", "out int outValue; in int v;", "outValue = bitfieldExtract(v, 4, 8);",
       "dcl_literal l0, 0x00000004, 0x00000000, 0x00000000, 0x00000000\n"
       "dcl_literal l1, 0x00000008, 0x00000000, 0x00000000, 0x00000000\n"
       "ibit_extract r1.x___, l1.x, l0.x, v0.x\nmov o0.x___, r1.x\n"},
      {"bitfieldExtract uint", "out uint outValue; in uint v;", "outValue = bitfieldExtract(v, 4, 8);",
       "dcl_literal l0, 0x00000004, 0x00000000, 0x00000000, 0x00000000\n"
       "dcl_literal l1, 0x00000008, 0x00000000, 0x00000000, 0x00000000\n"
       "ubit_extract r1.x___, l1.x, l0.x, v0.x\nmov o0.x___, r1.x\n"},
      {"bitfieldInsert", "out uint outValue; in uint base; in uint ins;",
       "outValue = bitfieldInsert(base, ins, 4, 8);",
       "dcl_literal l0, 0x00000004, 0x00000000, 0x00000000, 0x00000000\n"
       "dcl_literal l1, 0x00000008, 0x00000000, 0x00000000, 0x00000000\n"
       "ubit_insert r1.x___, l1.x, l0.x, v1.x, v0.x\nmov o0.x___, r1.x\n"},
      {"memoryBarrier", "", "memoryBarrier();", "fence_memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Translate(c.declarations, c.body);
    EXPECT_TRUE(compiler_->compileOk) << Log();
    // The whole program is compared, so an extra move or literal, or two instructions in swapped
    // order, fails the row.
    EXPECT_EQ(text, std::string("il_vs_2_0\n") + c.expected + "end\n");
    // Results used in an assignment have been popped by it, and umulExtended and memoryBarrier
    // push nothing, so an operand left here would be a leak.
    EXPECT_TRUE(compiler_->operandStack.empty());
  }
}

TEST_F(IntegerBuiltInsTest, MemoryBarrierIsOneFenceToken) {
  Translate("", "memoryBarrier();");
  // Comparing the whole vector also fixes its length: no word may come before or after the fence.
  EXPECT_EQ(compiler_->instructions, std::vector<uint32_t>{0x000400DA});
}

TEST_F(IntegerBuiltInsTest, MediaBuiltInsNeedTheMediaInstructions) {
  struct Case {
    const char* call;
    const char* declarations;
    const char* message;
  };
  // sadHi and sad4 both report under the name 'sad', while bitAlignInt reports under its own.
  const Case cases[] = {
      {"sadHi(a, b, c)", "out ivec4 outValue; flat in ivec4 a; flat in ivec4 b; flat in ivec4 c;",
       "'sad' is not supported in this asic"},
      {"sad4(a, b, c)", "out int outValue; flat in ivec4 a; flat in ivec4 b; flat in int c;",
       "'sad' is not supported in this asic"},
      {"bitAlignInt(a, b, c)", "out int outValue; flat in int a; flat in int b; flat in int c;",
       "'bitAlignInt' is not supported in this asic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::string withMedia = Translate(c.declarations, std::string("outValue = ") + c.call + ";");
    EXPECT_TRUE(compiler_->compileOk) << Log();
    // These two searches ask only for a result in r1 and a read of the input v0; the opcode is not
    // checked here.
    EXPECT_NE(withMedia.find(" r1"), std::string::npos) << withMedia;
    EXPECT_NE(withMedia.find(", v0"), std::string::npos) << withMedia;
    // This replaces the compiler of the successful run, so the log searched below holds only the
    // refusal.
    Translate(c.declarations, std::string("outValue = ") + c.call + ";", false);
    EXPECT_FALSE(compiler_->compileOk);
    EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
  }
}

}  // namespace
}  // namespace orv::SCL
