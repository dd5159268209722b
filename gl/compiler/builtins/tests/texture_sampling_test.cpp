// Sampling calls from GLSL source through the front end into IL, checked as
// disassembled text after the IL round trip.
#include <gtest/gtest.h>

#include <string>

#include "analysis/il/il_disassembler.h"
#include "gl/compiler/builtins/tests/texture_test_compiler.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

// Translates single sampling calls for a chosen stage and checks the opcode, the operands and the
// modifiers in the IL text. Translate wraps the declarations and the call in a small shader,
// compiles it with a new TextureTestCompiler and returns the disassembly. The compiler is kept in
// compiler_ for the checks that follow. Because it is new for each case, register, sampler and
// literal numbers start over, and the expected texts can use fixed names such as r1, v0 and l0.
class TextureSamplingTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  TextureSamplingTest() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  // Compiles main() { outColor = <call>; } after the declarations; answers
  // the IL text after the round trip (empty on a failed compile). Without
  // `roundTrip` the text is only disassembled.
  std::string Translate(int32_t stage, const std::string& declarations, const std::string& call,
                        bool roundTrip = true, int version = 150) {
    const std::string source = "#version " + std::to_string(version) +
                               "\n#extension GL_ARB_texture_cube_map_array : enable\n" + declarations +
                               "\nvoid main() { outColor = " + call + "; }\n";
    compiler_ = std::make_unique<testing::TextureTestCompiler>(stage);
    const int parsed = CompileOne(compiler_.get(), source.c_str());
    // Nothing is reported here: the caller checks compileOk, and the empty text then fails the
    // comparison, which prints the log.
    if (parsed != 1) return {};
    return roundTrip ? testing::ExpectRoundTrip(compiler_->Program())
                     : il::DisassembleIlText(compiler_->Program());
  }
  std::string Log() const { return compiler_->messages.InfoLog(); }

  std::unique_ptr<testing::TextureTestCompiler> compiler_;
};

constexpr const char* kVec4Sampler2D = "out vec4 outColor; uniform sampler2D s; in vec2 uv;";
constexpr const char* kLiteralZero = "dcl_literal l0, 0x00000000, 0x00000000, 0x00000000, 0x00000000\n";

struct SampleCase {
  const char* name;
  int32_t stage;
  const char* declarations;
  const char* call;
  std::string expected;  // between the version line and end
  // Rows that leave this out get the round trip; false would compare the plain disassembly
  // instead.
  bool roundTrip = true;
};

// Implicit levels need screen-space derivatives, which a vertex shader lacks. The vertex rows
// therefore expect sample_l with an explicit level: a literal 0 when the call gives none, or the
// bias value itself, so 1.5 (0x3FC00000) is a bias in the fragment stage and a level in the vertex
// stage.
TEST_F(TextureSamplingTest, OpcodeLevelAndReferenceFollowStageAndSampler) {
  const std::string move = "mov o0, r1\n";
  // A comparing sample is one float: only its x is read.
  const std::string moveX = "mov o0.x___, r1.x\n";
  // In the second-sampler row the right operand of the sum is visited first, so s gets resource 0
  // and r1, a gets resource 1 and r2, and the add reads r2 before r1. A projective vec3 is read as
  // xyzz so that its last component lands in w, the one divcomp(w) divides by. The shadow
  // reference is the component after the coordinates: z for 2D, w for a cube. A cube array uses
  // all four, so its reference is a separate argument, v1.x.
  const SampleCase cases[] = {
      {"texture2D", kStageFragment, "out vec4 outColor; uniform sampler2D s; varying vec2 uv;", "texture2D(s, uv)",
       "sample_resource(0)_sampler(0) r1, v0.xyyy\n" + move},
      {"texture", kStageFragment, kVec4Sampler2D, "texture(s, uv)", "sample_resource(0)_sampler(0) r1, v0.xyyy\n" + move},
      {"second sampler", kStageFragment, "out vec4 outColor; uniform sampler2D a; uniform sampler2D s; in vec2 uv;",
       "texture(a, uv) + texture(s, uv)",
       "sample_resource(0)_sampler(0) r1, v0.xyyy\nsample_resource(1)_sampler(1) r2, v0.xyyy\nadd r3, r2, r1\n"
       "mov o0, r3\n"},
      {"vertex: level 0", kStageVertex, kVec4Sampler2D, "texture(s, uv)",
       kLiteralZero + std::string("sample_l_resource(0)_sampler(0) r1, v0.xyyy, l0.x\n") + move},
      {"bias", kStageFragment, kVec4Sampler2D, "texture(s, uv, 1.5)",
       "dcl_literal l0, 0x3FC00000, 0x00000000, 0x00000000, 0x00000000\n"
       "sample_b_resource(0)_sampler(0) r1, v0.xyyy, l0.x\n" + move},
      {"vertex: bias as level", kStageVertex, kVec4Sampler2D, "texture(s, uv, 1.5)",
       "dcl_literal l0, 0x3FC00000, 0x00000000, 0x00000000, 0x00000000\n"
       "sample_l_resource(0)_sampler(0) r1, v0.xyyy, l0.x\n" + move},
      {"level", kStageFragment, kVec4Sampler2D, "textureLod(s, uv, 2.0)",
       "dcl_literal l0, 0x40000000, 0x00000000, 0x00000000, 0x00000000\n"
       "sample_l_resource(0)_sampler(0) r1, v0.xyyy, l0.x\n" + move},
      {"gradients", kStageFragment, "out vec4 outColor; uniform sampler2D s; in vec2 uv; in vec2 dx; in vec2 dy;",
       "textureGrad(s, uv, dx, dy)", "sample_g_resource(0)_sampler(0) r1, v0.xyyy, v1.xyyy, v2.xyyy\n" + move},
      {"projection", kStageFragment, "out vec4 outColor; uniform sampler2D s; in vec3 uv;", "textureProj(s, uv)",
       "sample_resource(0)_sampler(0) r1, v0.xyzz_divcomp(w)\n" + move},
      {"shadow: reference from z", kStageFragment, "out float outColor; uniform sampler2DShadow s; in vec3 uv;",
       "texture(s, uv)", "sample_c_resource(0)_sampler(0) r1, v0.xyzz, v0.z_clamp\n" + moveX},
      {"vertex shadow: level 0", kStageVertex, "out float outColor; uniform sampler2DShadow s; in vec3 uv;",
       "texture(s, uv)",
       kLiteralZero + std::string("sample_c_l_resource(0)_sampler(0) r1, v0.xyzz, v0.z_clamp, l0.x\n") + moveX},
      {"projected shadow", kStageFragment, "out float outColor; uniform sampler2DShadow s; in vec4 uv;",
       "textureProj(s, uv)", "sample_c_resource(0)_sampler(0) r1, v0_divcomp(w), v0.zwww_divcomp(w)_clamp\n" + moveX},
      {"cube shadow: reference from w", kStageFragment, "out float outColor; uniform samplerCubeShadow s; in vec4 uv;",
       "texture(s, uv)", "sample_c_resource(0)_sampler(0) r1, v0, v0.w_clamp\n" + moveX},
      {"cube array shadow: separate reference", kStageFragment,
       "out float outColor; uniform samplerCubeArrayShadow s; in vec4 uv; in float r;", "texture(s, uv, r)",
       "sample_c_resource(0)_sampler(0) r1, v0, v1.x\n" + moveX},
      {"offset", kStageFragment, kVec4Sampler2D, "textureOffset(s, uv, ivec2(1, -1))",
       "sample_resource(0)_sampler(0)_aoffimmi(1.0,-1.0,0.0) r1, v0.xyyy\n" + move},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Translate(c.stage, c.declarations, c.call, c.roundTrip);
    ASSERT_TRUE(compiler_->compileOk) << Log();
    // The header reads il_vs_2_0 for fragment rows too, since the test compiler's Program wraps
    // the code with VertexProgram whatever the stage is.
    EXPECT_EQ(text, "il_vs_2_0\n" + c.expected + "end\n") << Log();
    // Checks the balance of pushes and pops: the call's result has to be consumed by the
    // assignment.
    EXPECT_TRUE(compiler_->operandStack.empty());
  }
}

}  // namespace
}  // namespace orv::SCL
