// Qualifier merging, layout identifiers and stage layout statements,
// through whole shaders compiled by the front-end driver.
#include <gtest/gtest.h>

#include <string>

#include "glsl/parse/tests/front_end_harness.h"

namespace orv::glsl {
namespace {

// One shader and the first error it must give. Only that first line is compared, so a case stays
// valid if later errors that follow from it change.
struct FirstDiagnosticCase {
  const char* name;
  int stage;
  const char* source;
  const char* expected;  // first error line's text; "" for an accepted shader
};

class QualifierDiagnostics : public ::testing::TestWithParam<FirstDiagnosticCase> {};

// Compiles each shader with a new front end and compiler object, so default layouts, versions and
// earlier errors can't carry over from another case.
TEST_P(QualifierDiagnostics, FirstError) {
  FrontEndHarness h;
  // With every extension supported, a rejected shader fails because of its qualifiers and not
  // because the chip lacks a feature. UintBefore130 still fails, since support alone doesn't
  // enable an extension.
  h.SupportEveryExtension();
  NullCompiler compiler(GetParam().stage, &h.sink_);
  // The binding cases start with #version 420 and expect layout errors, so the version itself has
  // to be let through first.
  h.request_.allowVersion420 = 1;
  const int ok = h.CompileOne(&compiler, GetParam().source);
  const std::string log = h.sink_.InfoLog();
  const std::string expected = GetParam().expected;
  // An accepted shader is judged by the result alone. The log is only printed on failure, so
  // warnings don't fail these cases.
  if (expected.empty()) {
    EXPECT_EQ(ok, 1) << log;
  } else {
    EXPECT_EQ(ok, 0);
    // Searching for the error prefix skips any warnings logged before the first error.
    const size_t at = log.find("ERROR: ");
    // This has to stop the test rather than just record a failure, because substr throws when its
    // start is npos.
    ASSERT_NE(at, std::string::npos) << log;
    // The length runs from the prefix up to the line break, so the expected text has no newline at
    // its end. If no line break follows, the huge count is cut by substr to the rest of the log.
    EXPECT_EQ(log.substr(at, log.find('\n', at) - at), expected) << log;
    // Rejected shaders must also log error 273 somewhere, in addition to the specific error the
    // case names.
    EXPECT_NE(log.find("error(#273)"), std::string::npos);
  }
}

// Stage numbers handed to the compiler object. They select which stage's rules apply, so the same
// input block is refused with one message for kVert and another for kGeom.
constexpr int kVert = 0, kGeom = 1, kFrag = 2, kTese = 3;

INSTANTIATE_TEST_SUITE_P(
    Shaders, QualifierDiagnostics,
    ::testing::Values(
        FirstDiagnosticCase{"MaxVerticesZero", kGeom, "#version 150\nlayout(max_vertices = 0) out;\n",
                            "ERROR: 0:2: error(#337) It is an error for the maximum number of vertices to be "
                            "greater than 'gl_MaxGeometryOutputVertices' or not greater than zero."},
        FirstDiagnosticCase{"MaxVerticesContradicts", kGeom,
                            "#version 150\nlayout(max_vertices = 3) out;\nlayout(max_vertices = 4) out;\n",
                            "ERROR: 0:3: error(#322) The max_vertices definition contradicts."},
        FirstDiagnosticCase{"InputPrimitiveContradicts", kGeom,
                            "#version 150\nlayout(triangles) in;\nlayout(lines) in;\n",
                            "ERROR: 0:3: error(#322) The lines definition contradicts."},
        FirstDiagnosticCase{"CentroidInInVertex", kVert, "#version 130\ncentroid in vec4 p;\n",
                            "ERROR: 0:2: error(#348) 'centroid in' is not supported in vertex shader."},
        FirstDiagnosticCase{"PackingOnInput", kFrag, "#version 330\nlayout(std140) in;\n",
                            "ERROR: 0:2: error(#278) Uniform block layout qualifiers can only be applied to the "
                            "keyword uniform(did you mean 'layout(...) uniform;' instead?)"},
        FirstDiagnosticCase{"LocationOnlyOut", kFrag, "#version 330\nlayout(location = 1) out;\n",
                            "ERROR: 0:2: error(#323) layout should apply to uniform or in or out."},
        FirstDiagnosticCase{"UnknownLayout", kFrag, "#version 330\nlayout(sparkly) uniform;\n",
                            "ERROR: 0:2: error(#279) Invalid layout qualifier 'sparkly'"},
        FirstDiagnosticCase{"SecondPrecision", kFrag, "precision mediump float;\nhighp lowp float x;\n",
                            "ERROR: 0:2: error(#392) Can have at most one precision qualifier. "},
        FirstDiagnosticCase{"TwoStorage", kFrag, "#version 130\nuniform in float x;\n",
                            "ERROR: 0:2: error(#392) Can have at most one storage qualifier. "},
        FirstDiagnosticCase{"AttributeInFragment", kFrag, "attribute vec4 p;\n",
                            "ERROR: 0:1: error(#137) 'attribute' supported in vertex shaders only"},
        FirstDiagnosticCase{"PrecisionOnVector", kFrag, "precision mediump vec3;\n",
                            "ERROR: 0:1: error(#228) Type should be float or int"},
        FirstDiagnosticCase{"AuxiliaryWithoutStorage", kFrag, "#version 130\ncentroid float x;\n",
                            "ERROR: 0:2: error(#393) To use qualifier 'centroid', qualifier 'in/out' required. "},
        FirstDiagnosticCase{"BoolVarying", kVert, "varying bool b;\n",
                            "ERROR: 0:1: error(#237) can not be bool or int varying"},
        FirstDiagnosticCase{"IndexWithoutLocation", kFrag, "#version 330\nlayout(index = 1) out vec4 c;\n",
                            "ERROR: 0:2: error(#356) layout location must be set if layout index set. "},
        FirstDiagnosticCase{"SamplerNotUniform", kFrag, "#version 130\nin sampler2D s;\n",
                            "ERROR: 0:2: error(#180) Sampler/image error: samplers/images must be uniform sampler2D"},
        FirstDiagnosticCase{"BindingOnFloat", kFrag, "#version 420\nlayout(binding = 1) uniform float f;\n",
                            "ERROR: 0:2: error(#396) Layout qualifier 'binding' can only be applied to uniform "
                            "sampler/image/atomic_uint/uniform block."},
        FirstDiagnosticCase{"SamplerBindingPastLimit", kFrag,
                            "#version 420\nlayout(binding = 31) uniform sampler2D s[2];\n",
                            "ERROR: 0:2: error(#385) Binding point for uniform sampler must be equal or larger than 0 "
                            "and less than GL_MAX_TEXTURE_IMAGE_UNITS. "},
        FirstDiagnosticCase{"PackingOnVariable", kFrag, "#version 330\nlayout(std140) uniform float f;\n",
                            "ERROR: 0:2: error(#278) Uniform block layout qualifiers can only be applied to the "
                            "keyword uniform(layout qualifier should not apply to a specific declarationline)"},
        FirstDiagnosticCase{"VertexInputBlock", kVert, "#version 150\nin Data { vec4 p; } d;\n",
                            "ERROR: 0:2: error(#328) interface block should not apply in 'Vertex Shader in'."},
        FirstDiagnosticCase{"GeometryInputBlockWithoutArray", kGeom, "#version 150\nin Data { vec4 p; } d;\n",
                            "ERROR: 0:2: error(#346) 'Geometry Shader in' must be declared as arrays or inside "
                            "input or output blocks declared as arrays."},
        FirstDiagnosticCase{"BlockInsideFunction", kFrag, "#version 150\nvoid main() { uniform B { float f; }; }\n",
                            "ERROR: 0:2: error(#167) Only allowed at global scope uniform"},
        FirstDiagnosticCase{"BlockMemberClash", kFrag,
                            "#version 150\nuniform float f;\nuniform B { float f; };\n",
                            "ERROR: 0:3: error(#198) Redefinition error: f"},
        FirstDiagnosticCase{"UpperCaseTessMode", kTese, "#version 400\nlayout(TRIANGLES, cw) in;\n", ""},
        FirstDiagnosticCase{"GeometryLayouts", kGeom,
                            "#version 150\nlayout(triangles) in;\nlayout(triangles) in;\n"
                            "layout(triangle_strip, max_vertices = 3) out;\n",
                            ""},
        FirstDiagnosticCase{"DefaultBlockLayout", kVert, "#version 140\nlayout(std140, row_major) uniform;\n", ""},
        // uint needs its extension only before 1.30.
        FirstDiagnosticCase{"UintBefore130", kVert, "#version 120\nuniform uint u;\n",
                            "ERROR: 0:2: error(#201) Requires extension support: uint (GL_EXT_gpu_shader4)"},
        FirstDiagnosticCase{"UintFrom130", kVert,
                            "#version 130\nuniform uint u;\nuniform uvec2 v;\nconst uint k = 0xffffffffu >> 28;\n"
                            "float a[int(min(k, 3u))];\n",
                            ""}),
    [](const ::testing::TestParamInfo<FirstDiagnosticCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orv::glsl
