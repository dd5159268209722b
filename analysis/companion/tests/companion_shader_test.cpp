#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "analysis/companion/companion_shader.h"
#include "analysis/companion/external_preprocessor.h"
#include "analysis/frontend/front_end.h"
#include "analysis/frontend/shader_compile_record.h"

namespace orv {
namespace {

const std::string kVertexHead =
    "#ifdef GL_ES\nprecision highp float;\nuniform mat4 gl_ModelViewProjectionMatrix;\nattribute vec4 gl_Vertex;\n"
    "#endif\n";
const std::string kVertexBody = "void main(){ \n  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n";
const std::string kVertexEnd = "for( int i=0; i < gl_MaxTextureCoords; i++ ) gl_TexCoord[i] = vec4( 0.0 );}";
const std::string kFragmentHead = "#ifdef GL_ES\nprecision highp float;\n#endif\n";
const std::string kFragmentBody = "void main(){ \n  gl_FragColor = (";

class Companion : public ::testing::Test {
 protected:
  // No outside preprocessor takes part here.
  void SetUp() override { setenv(kPreprocessorModuleEnv, "/nonexistent-orv-folder", 1); }
  void TearDown() override { unsetenv(kPreprocessorModuleEnv); }

  static std::string Vertex(const char* fragmentSource) {
    std::string out;
    BuildVertexCompanion(fragmentSource, out);
    return out;
  }
  static std::string Fragment(const char* vertexSource) {
    std::string out;
    BuildFragmentCompanion(vertexSource, out);
    return out;
  }
};

TEST_F(Companion, LoneVaryingGivesItsVertexLine) {
  EXPECT_EQ(Vertex("varying vec2 uv;\nvoid main(){ gl_FragColor = vec4(uv, 0.0, 1.0); }"),
            kVertexHead + "varying vec2 uv;\r\n" + kVertexBody + "uv = vec2(gl_Vertex * vec4(2.0));\n" + kVertexEnd);
}

TEST_F(Companion, VersionLineWithAndWithoutProfile) {
  EXPECT_EQ(Vertex("#version 150 core\nin vec2 uv;\nvoid main(){}"),
            "#version 150 core\n" + kVertexHead + "out vec2 uv;\r\n" + kVertexBody +
                "uv = vec2(gl_Vertex * vec4(2.0));\n" + kVertexEnd);
  EXPECT_EQ(Vertex("#version 120\nvarying float f;"),
            "#version 120 \n" + kVertexHead + "varying float f;\r\n" + kVertexBody +
                "f = float(gl_Vertex * vec4(2.0));\n" + kVertexEnd);
}

TEST_F(Companion, FragmentFactorsForOutputsAndArrays) {
  EXPECT_EQ(Fragment("out vec3 n;\nout float f[2];\nvoid main(){ gl_Position = vec4(0.0); }"),
            kFragmentHead + "in vec3 n;\r\nin float f[2];\r\n" + kFragmentBody +
                "vec4(n, 1.0) * vec4(f[0]) * vec4(f[1]));\r\n}");
  EXPECT_EQ(Fragment("varying vec2 t;"), kFragmentHead + "varying vec2 t;\r\n" + kFragmentBody +
                                              "vec4(t, vec2(1.0, 1.0)));\r\n}");
}

TEST_F(Companion, NoOutputsGivesWhite) {
  EXPECT_EQ(Fragment("void main(){ gl_Position = vec4(0.0); }"),
            kFragmentHead + kFragmentBody + "vec4(1.0, 1.0, 1.0, 1.0));\r\n}");
}

TEST_F(Companion, ConstantSizedArray) {
  EXPECT_EQ(Vertex("const int N = 3;\nvarying mediump vec4 c[N];"),
            kVertexHead + "const int N = 3;\r\nvarying mediump vec4 c[N];\r\n" + kVertexBody +
                "c[0] = vec4(gl_Vertex * vec4(2.0));\n"
                "c[1] = vec4(gl_Vertex * vec4(3.0));\n"
                "c[2] = vec4(gl_Vertex * vec4(4.0));\n" +
                kVertexEnd);
}

// A comment after a declaration keeps its line end, so the following
// declaration is still read as a declaration of its own line.
TEST_F(Companion, LineCommentKeepsItsLineEnd) {
  EXPECT_EQ(Vertex("#version 130 // note\nin vec2 a;"),
            "#version 130 \n" + kVertexHead + "out vec2 a;\r\n" + kVertexBody +
                "a = vec2(gl_Vertex * vec4(2.0));\n" + kVertexEnd);
}

// Only the storage keyword is rewritten, never letters inside a name.
TEST_F(Companion, KeywordRewriteLeavesNamesAlone) {
  const std::string v = Vertex("in vec2 vMin ;");
  EXPECT_NE(v.find("out vec2 vMin ;\r\n"), std::string::npos) << v;
  const std::string f = Fragment("varying vec2 vMin ;");
  EXPECT_NE(f.find("varying vec2 vMin ;\r\n"), std::string::npos) << f;
  const std::string g = Fragment("smooth out vec2 pout ;");
  EXPECT_NE(g.find("smooth in vec2 pout ;\r\n"), std::string::npos) << g;
}

// Words of preprocessor lines are never read as declarations: the "in" of
// an #error text made a declaration of the text that followed it.
TEST_F(Companion, PreprocessorLinesAreNotDeclarations) {
  const char* core =
      "#version 150\n#ifdef GL_compatibility_profile\n#error defined in a core shader\n#endif\n"
      "out vec4 color;\nvoid main() { color = vec4(1.0); }";
  EXPECT_EQ(Vertex(core), "#version 150 \n" + kVertexHead + kVertexBody + kVertexEnd);
  EXPECT_EQ(Vertex("  #pragma const int out in varying\nvarying vec2 uv;"),
            kVertexHead + "#pragma const int out in varying\nvarying vec2 uv;\r\n" + kVertexBody +
                "uv = vec2(gl_Vertex * vec4(2.0));\n" + kVertexEnd);
  // A directive before a declaration in the same piece still goes along.
  EXPECT_EQ(Vertex("#define in out\nvarying vec4 c;"),
            kVertexHead + "#define in out\nvarying vec4 c;\r\n" + kVertexBody +
                "c = vec4(gl_Vertex * vec4(2.0));\n" + kVertexEnd);
}

// A geometry shader's per-vertex input "v[]" is written by its vertex
// companion as one plain output.
TEST_F(Companion, UnsizedInputArrayBecomesOnePlainOutput) {
  EXPECT_EQ(Vertex("#version 150\nin vec4 v[ ];\nin vec2 w[], u;\n"),
            "#version 150 \n" + kVertexHead + "out vec4 v;\r\nout vec2 w, u;\r\n" + kVertexBody +
                "v = vec4(gl_Vertex * vec4(2.0));\nw = vec2(gl_Vertex * vec4(3.0));\n"
                "u = vec2(gl_Vertex * vec4(4.0));\n" + kVertexEnd);
}

// A geometry shader's inputs are sized by its vertex count: the vertex stage
// writes one value per vertex, so the first dimension goes, sized or not,
// and what stays of an array of arrays is written element by element.
TEST_F(Companion, GeometryInputsLoseTheirVertexDimension) {
  std::string out;
  BuildGeometryVertexCompanion(
      "#version 150\nconst int N = 2;\nlayout(triangles) in;\nflat in vec4 c[3], d[ 3 ];\nin vec2 w[][N];\n"
      "in float s;\nin Data { float k[2][2]; } b[];\nvoid main(){ EmitVertex(); }",
      out);
  EXPECT_EQ(out, "#version 150 \n" + kVertexHead +
                     "const int N = 2;\r\nflat out vec4 c, d;\r\nout vec2 w[N];\r\nout float s;\r\n"
                     "out Data {\n  float k[2][2];\n} b;\r\n" + kVertexBody +
                     "c = vec4(gl_Vertex * vec4(2.0));\nd = vec4(gl_Vertex * vec4(3.0));\n"
                     "w[0] = vec2(gl_Vertex * vec4(4.0));\nw[1] = vec2(gl_Vertex * vec4(5.0));\n"
                     "s = float(gl_Vertex * vec4(6.0));\n"
                     "b.k[0][0] = float(gl_Vertex * vec4(7.0));\nb.k[0][1] = float(gl_Vertex * vec4(8.0));\n"
                     "b.k[1][0] = float(gl_Vertex * vec4(9.0));\nb.k[1][1] = float(gl_Vertex * vec4(10.0));\n" +
                     kVertexEnd);
}

// Before a fragment shader an array keeps every dimension; an array of
// arrays gets a line (or a factor) per element, and one whose later size
// is unknown or too large gets none.
TEST_F(Companion, ArraysOfArraysAreWrittenElementByElement) {
  EXPECT_EQ(Vertex("#version 430\nin vec2 w[2][3], z[2][];\nin float big[2][1000];"),
            "#version 430 \n" + kVertexHead + "out vec2 w[2][3], z[2];\r\nout float big[2][1000];\r\n" +
                kVertexBody + "w[0][0] = vec2(gl_Vertex * vec4(2.0));\nw[0][1] = vec2(gl_Vertex * vec4(3.0));\n"
                "w[0][2] = vec2(gl_Vertex * vec4(4.0));\nw[1][0] = vec2(gl_Vertex * vec4(5.0));\n"
                "w[1][1] = vec2(gl_Vertex * vec4(6.0));\nw[1][2] = vec2(gl_Vertex * vec4(7.0));\n" + kVertexEnd);
  EXPECT_EQ(Fragment("out float f[2][2];"), kFragmentHead + "in float f[2][2];\r\n" + kFragmentBody +
                                                "vec4(f[0][0]) * vec4(f[0][1]) * vec4(f[1][0]) * vec4(f[1][1]));\r\n}");
}

// Input blocks become output blocks written member by member: a per-vertex
// instance array is dropped, a member array sized by a constant gets a line
// per element, a nameless block's members are written by name.
TEST_F(Companion, InputBlocksAreWrittenMemberByMember) {
  EXPECT_EQ(Vertex("#version 150\nconst int N = 2;\nin Data {\n  flat int id;\n  vec2 w[N];\n} d[];\n"
                   "in gl_PerVertex { vec4 gl_Position; } gl_in[];\nin Plain { vec4 p; };\nin vec4 after[];\n"
                   "void main(){ EmitVertex(); }"),
            "#version 150 \n" + kVertexHead + "const int N = 2;\r\nout Data {\n  flat int id;\n  vec2 w[N];\n} d;\r\n" +
                "out Plain {\n  vec4 p;\n} ;\r\nout vec4 after;\r\n" + kVertexBody +
                "d.id = int(gl_Vertex * vec4(2.0));\nd.w[0] = vec2(gl_Vertex * vec4(3.0));\n"
                "d.w[1] = vec2(gl_Vertex * vec4(4.0));\np = vec4(gl_Vertex * vec4(5.0));\n"
                "after = vec4(gl_Vertex * vec4(6.0));\n" + kVertexEnd);
}

// Blocks the scan cannot read whole are left out, and the scan goes on.
TEST_F(Companion, UnreadableBlocksAreLeftOut) {
  const char* cases[] = {
      "in A { vec4 x; layout(offset = 0) vec4 y; } a[];\nin vec4 z;",  // a member with a layout
      "layout(location = 0) in A { vec4 x; } a[];\nin vec4 z;",        // a head with a layout
      "in A { vec4 x; } a, b;\nin vec4 z;",                             // two instances
      "in A { struct S { float f; } s; } a[];\nin vec4 z;",             // a nested definition
  };
  for (const char* source : cases) {
    SCOPED_TRACE(source);
    const std::string v = Vertex(source);
    EXPECT_EQ(v.find("out A"), std::string::npos) << v;
    EXPECT_NE(v.find("out vec4 z;\r\n"), std::string::npos) << v;
    EXPECT_NE(v.find("z = vec4(gl_Vertex"), std::string::npos) << v;
  }
  // A fragment companion reads outputs only: an output block is not an input.
  EXPECT_EQ(Fragment("out A { vec4 x; } a;"), kFragmentHead + kFragmentBody + "vec4(1.0, 1.0, 1.0, 1.0));\r\n}");
}

TEST_F(Companion, HugeAndNegativeArraysWriteNothing) {
  const std::string v = Vertex("varying vec4 a[100000000];\nvarying vec4 b[-2];");
  EXPECT_EQ(v, kVertexHead + "varying vec4 a[100000000];\r\nvarying vec4 b[-2];\r\n" + kVertexBody + kVertexEnd);
  const std::string f = Fragment("varying vec4 a[99999999999999999];");
  EXPECT_EQ(f, kFragmentHead + "varying vec4 a[99999999999999999];\r\n" + kFragmentBody +
                   "vec4(1.0, 1.0, 1.0, 1.0));\r\n}");
}

TEST_F(Companion, EmptySourceWritesNothing) {
  std::string out = "kept";
  BuildVertexCompanion("", out);
  BuildFragmentCompanion(nullptr, out);
  EXPECT_EQ(out, "kept");
}

TEST(FragmentOutputs, MarksWrittenOutputsOnly) {
  SetFrontEndCapabilityCounts(kCommonCapabilityCounts);
  ShaderCompileRecord record;
  record.Init();
  ScanFragmentOutputs("void main(){ gl_FragData[2] = vec4(1.0); } // gl_FragData[3]", record);
  EXPECT_EQ(record.intTable[0], 2u);
  EXPECT_EQ(record.intTable[1], 2u);
  EXPECT_EQ(record.intTable[2], 1u);
  EXPECT_EQ(record.intTable[3], 2u);
  ScanFragmentOutputs("void main(){ gl_FragColor = vec4(1.0); }", record);
  EXPECT_EQ(record.intTable[0], 1u);
  EXPECT_EQ(record.intTable[2], 1u);
}

}  // namespace
}  // namespace orv
