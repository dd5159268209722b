// Expression rules seen through whole compiles against the built-in
// tables: matrix field selection, the rules on gl_ names and the
// texture-coordinate index limit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {
namespace {

// A whole source and the first error it draws; null when it is accepted.
struct SourceCase {
  // Complete shader text. It also serves as the trace message, so a failing case prints the shader
  // it came from.
  const char* source;
  // Must begin with "ERROR: ", because ExpectFirstError compares the offset of this text with the
  // offset of the first "ERROR: " in the log. Without that prefix the two offsets would differ by
  // seven even for the right error.
  const char* firstError;
};

// Records the invariant mark of gl_Position as the compile sees it.
class PeekingCompiler : public TCompiler {
 public:
  PeekingCompiler(int stage, TMessageSink* sink) : TCompiler(stage, sink) {}
  // Returns true whatever it finds, so this override never causes a rejection itself. The tree is
  // ignored; just the symbol table is read, while the compile's own marks on the built-ins are
  // still in it.
  bool Compile(TIntermNode*, TSymbolStack& symbols) override {
    TSymbol* s = symbols.Lookup("gl_Position");
    // The cast is valid only after IsVariable() has said yes. The result has three values: 1 for
    // an invariant gl_Position, 0 for one that was found but not marked, and -1 when the name is
    // absent or is not a variable.
    positionInvariant = s && s->IsVariable() ? static_cast<TVariable*>(s)->Type().Invariant() : -1;
    return true;
  }
  // Stays -1 if Compile is never reached, so a test expecting 0 cannot pass on a compile that
  // stopped early.
  int positionInvariant = -1;
};

// GoogleTest builds a new fixture for each TEST_F, so request words and extension support set in
// one test do not reach the next. Inside one test, all compiles share the same pool, built-in
// tables and block, which is what lets the tests below notice marks left on a built-in by an
// earlier compile.
class ExpressionRulesTest : public FrontEndTest<PeekingCompiler> {
 protected:
  // Set for every test, since several tables contain #version 420 sources.
  ExpressionRulesTest() { request_.allowVersion420 = 1; }

  // Compiles a program made of a single source and returns the driver's result, which the tests
  // read as 1 for accepted and 0 for rejected. The generateCode word stays set in request_
  // afterwards; tests that call CompileSource directly run with its default.
  int Compile(int stage, const std::string& source) {
    request_.generateCode = 1;
    return CompileSource(stage, source, 0, 1);
  }
  // One source of a program's several; earlier ones keep their globals.
  int CompileSource(int stage, const std::string& source, int index, int count) {
    // Clearing first leaves the log with the messages of the latest compile alone. Checks for an
    // empty log or for an error at offset 0 depend on this, above all when a second source follows
    // a first.
    sink_.Clear();
    // A new compiler for each source puts positionInvariant back to -1. It also means that globals
    // shared between the sources of one program have to live outside the compiler object. The
    // object is kept after the call so that a test can read what it recorded.
    compiler_ = std::make_unique<PeekingCompiler>(stage, &sink_);
    return CompileOne(compiler_.get(), source.c_str(), index, count);
  }
  // A chip with every extension, turned on by the preamble.
  void EnableAllExtensions() {
    // Call this before the first compile of a test, since it changes the tables, the block and the
    // request that CompileOne hands to the driver.
    SupportEveryExtension();
    // With "warn", using an extension may add warnings even to an accepted shader, so tests that
    // call this method look for errors and do not demand an empty log. The preamble does not shift
    // line numbers: the tables still expect "0:2" for the second line of their own source.
    block_.desktopPreamble = "#extension all : warn\n";
    request_.doublePrecisionWord = 1;
  }
  // Compiles the case's source; its first error, if any, opens the log's errors.
  void ExpectFirstError(int stage, const SourceCase& c) {
    SCOPED_TRACE(c.source);
    // EXPECT lets the log check below run even when the result is wrong, so one run shows both.
    // With a null firstError only acceptance is checked, and warnings are tolerated.
    EXPECT_EQ(Compile(stage, c.source), c.firstError ? 0 : 1) << sink_.InfoLog();
    const std::string log = sink_.InfoLog();
    if (c.firstError) {
      // Equal offsets mean the expected text starts exactly at the first error. Warnings ahead of
      // it move both offsets alike and do no harm, while a match that appears only in a second
      // error has a larger offset and fails.
      EXPECT_EQ(log.find("ERROR: "), log.find(c.firstError)) << log;
    }
  }
  // The first error line, or the first line of any kind.
  std::string FirstReport(bool error) const {
    const std::string log = sink_.InfoLog();
    // When the log has no line end, find gives npos and substr returns the whole log. When an
    // error is asked for and there is none, the result is empty.
    return error ? FirstErrorLine(log) : log.substr(0, log.find('\n'));
  }
};

// Checks both rejected sources and accepted ones that should warn or stay silent. Extensions are
// not turned on here, which keeps the log free of their warnings and makes the empty-log check
// possible.
TEST_F(ExpressionRulesTest, FirstReportTable) {
  struct Case {
    // Stage 0 is used for the sources that write gl_Position and 2 for those that write
    // gl_FragColor or their own output; 1 appears just for the two-dimensional array cases.
    int stage;
    const char* source;
    // Also selects which report is examined: the first error for a rejected source, the first line
    // of any kind for an accepted one.
    bool accepted;
    const char* first;  // substring of the first report; empty: no report at all
  };
  // Many rows work as pairs that pin down where a rule starts. gl_MaxClipPlanes warns under 130
  // but not 120, and gl_Color warns under 150 but not under 140 or 150 compatibility. Indexes
  // count from 0: on a mat2, _2 is already outside and gives 225, while _1 on a mat3 is valid and
  // gives 150. Using gl_TexCoord[5] needs at least six elements, so a later size of 3 is refused,
  // and index 2 is out of range for a size of 2.
  const Case cases[] = {
      // Matrix fields: a whole row is not built, a bad shape or length is illegal.
      {2, "uniform mat3 m;\nvoid main() { vec3 r = m._1; gl_FragColor = vec4(r, 1.0); }\n", false,
       "error(#150) Non-scalar fields not implemented yet '.'"},
      {2, "uniform mat3 m;\nvoid main() { float a = m.ab; gl_FragColor = vec4(a); }\n", false,
       "0:2: error(#225) Illegal matrix field selection ab"},
      {2, "uniform mat3 m;\nvoid main() { float a = m.x; gl_FragColor = vec4(a); }\n", false,
       "0:2: error(#224) Illegal length of matrix field selection x"},
      {2, "uniform mat2 m;\nvoid main() { vec2 r = m._2; gl_FragColor = vec4(r, r); }\n", false,
       "0:2: error(#225) Illegal matrix field selection _2"},
      // Renamed limits warn from 1.30 on, only the first name that matches.
      {0, "#version 130\nvoid main() { gl_Position = vec4(float(gl_MaxClipPlanes)); }\n", true,
       "0:2: deprecated130(#262) 'gl_MaxClipPlanes' is deprecated since GLSL1.3, we suggest to use "
       "gl_MaxClipDistances"},
      {0, "#version 130\nvoid main() { gl_Position = vec4(float(gl_MaxVaryingFloats)); }\n", true,
       "we suggest to use gl_MaxVaryingComponents"},
      {0, "#version 130\nvoid main() { gl_Position = vec4(float(gl_MaxTextureCoords)); }\n", true,
       "we suggest to use user defined interpolants"},
      {0, "#version 120\nvoid main() { gl_Position = vec4(float(gl_MaxClipPlanes)); }\n", true, ""},
      // Compatibility names in a 1.50 core shader.
      {2, "#version 150\nvoid main() { gl_FragColor = gl_Color; }\n", true,
       "0:2: warning(#332) gl_Color is only available in compatibility profile."},
      {0, "#version 150\nin vec4 p;\nvoid main() { gl_Position = p; gl_TexCoord[0] = p; }\n", true,
       "warning(#332) gl_TexCoord is only available in compatibility profile."},
      {2, "#version 150 compatibility\nvoid main() { gl_FragColor = gl_Color; }\n", true, ""},
      {2, "#version 140\nvoid main() { gl_FragColor = gl_Color; }\n", true, ""},
      // An unsized gl_TexCoord is still bounded by the coordinate limit.
      {0, "varying vec4 gl_TexCoord[];\nvoid main() { gl_TexCoord[40] = vec4(1.0); gl_Position = vec4(0.0); }\n",
       false,
       "0:2: error(#196) '[' gl_TexCoord can only have a max array size of up to gl_MaxTextureCoords"},
      {0, "varying vec4 gl_TexCoord[];\nvoid main() { gl_TexCoord[1] = vec4(1.0); gl_Position = vec4(0.0); }\n",
       true, "0:1: warning(#375) Redeclare built-in name gl_TexCoord"},
      // Array declarations of gl_TexCoord and gl_ClipDistance redeclare the built-in.
      {0, "varying vec3 gl_TexCoord[2];\nvoid main() { gl_Position = vec4(0.0); }\n", false,
       "0:1: error(#192) Redeclaration of array with a different type gl_TexCoord"},
      {0, "#version 130\nout int gl_ClipDistance[2];\nvoid main() { gl_Position = vec4(0.0); }\n", false,
       "0:2: error(#192) Redeclaration of array with a different type gl_ClipDistance"},
      {0, "varying vec4 gl_TexCoord[];\nvoid main() { gl_TexCoord[5] = vec4(1.0); gl_Position = vec4(0.0); }\n"
          "varying vec4 gl_TexCoord[3];\n",
       false, "0:3: error(#193) Higher index value already used for the array gl_TexCoord"},
      {0, "varying vec4 gl_TexCoord[2];\nvoid main() { gl_TexCoord[2] = vec4(1.0); gl_Position = vec4(0.0); }\n",
       false, "0:2: error(#147) '[' array index out of range '2'"},
      {0, "#version 130\nout float gl_ClipDistance[2];\nvoid main() { gl_ClipDistance[1] = 1.0; gl_Position = vec4(0.0); }\n",
       true, "0:2: warning(#375) Redeclare built-in name gl_ClipDistance"},
      // Reserved names and stage-bound built-ins in first declarators.
      {2, "float gl_foo;\nvoid main() { gl_FragColor = vec4(1.0); }\n", false,
       "0:1: error(#168) Reserved built-in name gl_foo"},
      {2, "float a__b;\nvoid main() { gl_FragColor = vec4(1.0); }\n", false,
       "0:1: error(#168) Reserved built-in name a__b"},
      {2, "float gl_x[2];\nvoid main() { gl_FragColor = vec4(1.0); }\n", false,
       "0:1: error(#168) Reserved built-in name gl_x"},
      {2, "varying vec4 gl_FrontColor;\nvoid main() { gl_FragColor = vec4(1.0); }\n", false,
       "0:1: error(#137) 'gl_FrontColor' supported in vertex shaders only"},
      {0, "varying vec4 gl_Color;\nvoid main() { gl_Position = vec4(1.0); }\n", false,
       "0:1: error(#139) 'gl_Color' supported in fragment shaders only"},
      // Arrays declared again (two dimensions need a per-vertex stage).
      {2, "float a;\nfloat a[3];\nvoid main() {}\n", false, "0:2: error(#189) Redeclaring non-array as array a"},
      {1, "float a[2][3];\nfloat a[2][3];\nvoid main() {}\n", false,
       "0:2: error(#190) Redeclaration of 2D array with size a"},
      {2, "float a[];\nint a[3];\nvoid main() {}\n", false,
       "0:2: error(#192) Redeclaration of array with a different type a"},
      {1, "float a[];\nfloat a[3][2];\nvoid main() {}\n", false,
       "0:2: error(#194) Redeclaration of array with different dimensionality (i.e. 1D, 2D, or 3D) a"},
      {2, "float a[];\nfloat a[3];\nvoid main() { gl_FragColor = vec4(a[2]); }\n", true, ""},
      // Structure members stay unqualified; block members may carry qualifiers.
      {2, "#version 330\nstruct S { float a; flat int b; };\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", false,
       "0:2: error(#369) Invalid structure field 'b'."},
      {2, "#version 330\nstruct S { const int b; };\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", false,
       "0:2: error(#369) Invalid structure field 'b'."},
      {2, "#version 330\nstruct S { layout(row_major) mat4 m; };\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n",
       false, "0:2: error(#369) Invalid structure field 'm'."},
      {2, "#version 330\nstruct S { lowp float a; mediump int b; };\nout vec4 c;\nvoid main() { S s; c = vec4(s.a); }\n",
       true, ""},
      {2, "#version 330\nflat in Block { flat int k; vec4 v; } b;\nlayout(std140) uniform U { layout(row_major) mat4 m; };\n"
          "out vec4 c;\nvoid main() { c = b.v * m; }\n",
       true, ""},
      // Uniform-block members take the block's packing, binding and offset.
      {2, "#version 420\nlayout(std140) uniform U { layout(packed) vec4 a; };\nout vec4 c;\nvoid main() { c = a; }\n",
       false, "0:2: error(#386) Layout qualifier 'packed' not apply to uniform block member."},
      {2, "#version 420\nuniform U { layout(binding = 1) vec4 a; };\nout vec4 c;\nvoid main() { c = a; }\n", false,
       "0:2: error(#386) Layout qualifier 'binding' not apply to uniform block member."},
      {2, "#version 420\nuniform U { layout(offset = 4) vec4 a; };\nout vec4 c;\nvoid main() { c = a; }\n", false,
       "0:2: error(#386) Layout qualifier 'offset' not apply to uniform block member."},
      {2, "#version 420\nlayout(std140, binding = 2) uniform U { layout(row_major) mat4 m; vec4 a; } u;\n"
          "out vec4 c;\nvoid main() { c = u.a * u.m; }\n",
       true, ""},
      // gl_FragCoord redeclarations must match the built-in.
      {2, "#version 150\nin vec3 gl_FragCoord;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", false,
       "0:2: error(#322) The gl_FragCoord definition contradicts."},
      {2, "#version 150\nlayout(origin_upper_left) in vec4 gl_FragCoord;\n"
          "layout(pixel_center_integer) in vec4 gl_FragCoord;\nout vec4 c;\nvoid main() { c = gl_FragCoord; }\n",
       false, "0:3: error(#322) The gl_FragCoord definition contradicts."},
      {2, "#version 420\nlayout(depth_greater) out float gl_FragDepth;\nout vec4 c;\n"
          "void main() { gl_FragDepth = 0.5; c = vec4(1.0); }\n",
       true, ""},
      // Array type syntax warns before 1.20.
      {2, "float[3] a;\nvoid main() { gl_FragColor = vec4(a[1]); }\n", true,
       "0:1: warning(#261) Array type syntax such as 'float[5]' is not supported in implicit GLSL version number 110 a"},
      {2, "#version 120\nfloat[3] a;\nvoid main() { gl_FragColor = vec4(a[1]); }\n", true, ""},
  };
  // The rows run one after another against the same built-in tables, so a redeclaration of
  // gl_TexCoord or gl_FragCoord in one row must not change what later rows see.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Compile(c.stage, c.source), c.accepted ? 1 : 0) << sink_.InfoLog();
    // An empty expectation is strict: the whole log must be empty, warnings included. For rejected
    // rows, going to the first error matters because a warning can precede it. The row using
    // gl_TexCoord[40] has the same declaration that draws warning 375 in the gl_TexCoord[1] row,
    // yet its expected report is error 196.
    if (*c.first == '\0') { EXPECT_EQ(sink_.InfoLog(), ""); }
    else EXPECT_NE(FirstReport(!c.accepted).find(c.first), std::string::npos) << sink_.InfoLog();
  }
}

TEST_F(ExpressionRulesTest, IndexedSubroutineCallTable) {
  EnableAllExtensions();
  struct Case {
    const char* source;
    bool accepted;
    const char* first;  // substring of the first error; empty: none
  };
  // The accepted row calls elements with and without arguments and uses their results in an
  // expression. The others break one thing each: pick[1](1) passes an int where the subroutine
  // takes a float, pick[2] is one past an array of two, and pick[0](1.0) gives a constant to an
  // out parameter.
  const Case cases[] = {
      // Calls through an element of a subroutine-uniform array.
      {"#version 400\nsubroutine vec4 shade(vec4 c);\nsubroutine (shade) vec4 red(vec4 c) { return c; }\n"
       "subroutine uniform shade pick[2];\nsubroutine float noarg();\n"
       "subroutine (noarg) float one() { return 1.0; }\nsubroutine uniform noarg lone[2];\n"
       "void main() { gl_Position = pick[1](vec4(1.0)) * lone[0](); }\n",
       true, ""},
      {"#version 400\nsubroutine float scale(float x);\nsubroutine (scale) float twice(float x) { return x; }\n"
       "subroutine uniform scale pick[2];\nvoid main() { gl_Position = vec4(pick[1](1)); }\n",
       false,
       "0:5: error(#342) Overloading is not supported for functions that may be associated with subroutine types."},
      {"#version 400\nsubroutine vec4 shade(vec4 c);\nsubroutine (shade) vec4 red(vec4 c) { return c; }\n"
       "subroutine uniform shade pick[2];\nvoid main() { gl_Position = pick[2](vec4(1.0)); }\n",
       false, "0:5: error(#147) '[' array index out of range"},
      {"#version 400\nsubroutine void fill(out float x);\nsubroutine (fill) void zero(out float x) { x = 0.0; }\n"
       "subroutine uniform fill pick[2];\nvoid main() { pick[0](1.0); gl_Position = vec4(0.0); }\n",
       false, "0:5: error(#164) l-value required assign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Compile(0, c.source), c.accepted ? 1 : 0) << sink_.InfoLog();
    const std::string log = sink_.InfoLog();
    // Looks for errors alone, since the extension preamble may put warnings into the log of an
    // accepted source.
    const size_t error = log.find("ERROR: ");
    if (*c.first == '\0') {
      EXPECT_EQ(error, std::string::npos) << log;
    } else {
      // ASSERT is needed here because substr throws when its start is npos. A failure leaves the
      // test, so the remaining rows are not run.
      ASSERT_NE(error, std::string::npos) << log;
      // Cuts out just the first error line, so that expected text found only in a later error does
      // not count. If the line has no end, the length becomes huge and substr stops at the end of
      // the log.
      const std::string firstError = log.substr(error, log.find('\n', error) - error);
      EXPECT_NE(firstError.find(c.first), std::string::npos) << log;
    }
  }
}

// Compiles the same source as the last row of the table above. That row sees error 164, the first
// one; this test searches the whole log for 156, so together they require both errors for the one
// call.
TEST_F(ExpressionRulesTest, ConstantForAnOutParameterOfAnIndexedSubroutineCall) {
  EnableAllExtensions();
  EXPECT_EQ(Compile(0, "#version 400\nsubroutine void fill(out float x);\n"
                       "subroutine (fill) void zero(out float x) { x = 0.0; }\n"
                       "subroutine uniform fill pick[2];\nvoid main() { pick[0](1.0); gl_Position = vec4(0.0); }\n"),
            0);
  EXPECT_NE(sink_.InfoLog().find("0:5: error(#156) Error Constant value cannot be passed for 'out' or 'inout' parameters."),
            std::string::npos)
      << sink_.InfoLog();
}

// Both declarations are at global scope and differ in the array size, so the first is refused for
// not being an array. The second also reads b[1], which shows that the accepted buffer can be
// indexed like an ordinary array.
TEST_F(ExpressionRulesTest, ArrayBuffersAreGlobalArrays) {
  EnableAllExtensions();
  EXPECT_EQ(Compile(2, "#version 330\nconst __bufferZEV float b;\nvoid main() {}\n"), 0);
  EXPECT_NE(sink_.InfoLog().find("ERROR: 0:2: error(#394) Array buffers must be declared as global array variables."),
            std::string::npos)
      << sink_.InfoLog();
  EXPECT_EQ(Compile(2, "#version 330\nconst __bufferZEV float b[4];\nout vec4 c;\nvoid main() { c = vec4(b[1]); }\n"),
            1)
      << sink_.InfoLog();
}

TEST_F(ExpressionRulesTest, ParameterAndImageQualifiersTable) {
  EnableAllExtensions();
  const SourceCase cases[] = {
      {"#version 420\nvoid f(readonly float x) {}\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n",
       "ERROR: 0:2: error(#371) Qualifier 'readonly' only used for image variable."},
      {"#version 420\nlayout(rgba8) uniform readonly image2D img;\n"
       "vec4 f(readonly image2D i) { return imageLoad(i, ivec2(0)); }\nout vec4 c;\nvoid main() { c = f(img); }\n",
       nullptr},
      // Read-only images go only to imageLoad, write-only ones only to imageStore.
      {"#version 420\nlayout(rgba8) uniform readonly image2D img;\nout vec4 c;\n"
       "void main() { imageStore(img, ivec2(0), vec4(1.0)); c = vec4(1.0); }\n",
       "ERROR: 0:4: error(#372) const image can only be passed to 'imageLoad'."},
      {"#version 420\nlayout(rgba8) uniform writeonly image2D img;\nout vec4 c;\n"
       "void main() { c = imageLoad(img, ivec2(0)); }\n",
       "ERROR: 0:4: error(#372) const image can only be passed to 'imageLoad'."},
      {"#version 420\nvec4 f(readonly image2D i) { imageStore(i, ivec2(0), vec4(0.0)); return vec4(1.0); }\n"
       "layout(rgba8) uniform image2D img;\nout vec4 c;\nvoid main() { c = f(img); }\n",
       "ERROR: 0:2: error(#372) const image can only be passed to 'imageLoad'."},
      {"#version 420\nlayout(rgba8) uniform readonly image2D img;\nlayout(rgba8) uniform writeonly image2D dst;\n"
       "out vec4 c;\nvoid main() { c = imageLoad(img, ivec2(0)); imageStore(dst, ivec2(0), c); }\n",
       nullptr},
      // Formats and size classes must fit the image's kind.
      {"#version 420\nlayout(r32i) uniform image2D img;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n",
       "ERROR: 0:2: error(#370) No or invalid layout qualifier for image variable."},
      {"#version 420\nlayout(size1x8) uniform image2D img;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n",
       "ERROR: 0:2: error(#370) No or invalid layout qualifier for image variable."},
      {"#version 420\nlayout(r32i) uniform iimage2D img;\nout vec4 c;\n"
       "void main() { c = vec4(imageLoad(img, ivec2(0))); }\n",
       nullptr},
      {"#version 420\nlayout(size1x32) uniform uimage2D img;\nout vec4 c;\n"
       "void main() { c = vec4(imageLoad(img, ivec2(0))); }\n",
       nullptr},
      // The double precision turns a float parameter into a double.
      {"#version 400\nfloat f(in __doublepZEV float x) { return x; }\nout vec4 c;\n"
       "void main() { c = vec4(f(1.0lf)); }\n",
       "ERROR: 0:2: error(#247) Function return is not matching type"},
      {"#version 400\nfloat f(in __doublepZEV float x) { return float(x); }\nfloat g(double y) { return f(y); }\n"
       "out vec4 c;\nvoid main() { c = vec4(g(1.0lf)); }\n",
       nullptr},
  };
  for (const SourceCase& c : cases) ExpectFirstError(2, c);
}

TEST_F(ExpressionRulesTest, ImageLoadsAndAtomicsNeedFittingFormats) {
  EnableAllExtensions();
  constexpr const char* k370 = "ERROR: 0:3: error(#370) No or invalid layout qualifier for image variable.";
  const SourceCase cases[] = {
      // Atomics: r32i for signed images, r32ui for unsigned ones.
      {"#version 420\nlayout(rgba32i) uniform iimage2D img;\nvoid main() { imageAtomicAdd(img, ivec2(0), 1); }\n",
       k370},
      {"#version 420\nlayout(r32ui) uniform iimage2D img;\nvoid main() { imageAtomicMax(img, ivec2(0), 1); }\n",
       "ERROR: 0:2: error(#370) No or invalid layout qualifier for image variable."},
      {"#version 420\nlayout(r32i) uniform iimage2D img;\n"
       "void main() { imageAtomicCompSwap(img, ivec2(0), 0, 1); }\n",
       nullptr},
      {"#version 420\nlayout(r32ui) uniform uimage2D img;\nvoid main() { imageAtomicExchange(img, ivec2(0), 1u); }\n",
       nullptr},
      {"#version 420\nuniform uimage2D img;\nvoid main() { imageAtomicExchange(img, ivec2(0), 1u); }\n", k370},
      // A parameter carries no format; the argument passed for it answers.
      {"#version 420\nvoid f(uimage2D i) { imageAtomicAdd(i, ivec2(0), 1u); }\n"
       "vec4 g(image2D i) { return imageLoad(i, ivec2(0)); }\nvoid main() {}\n",
       nullptr},
      // A load needs a format.
      {"#version 420\nuniform image2D img;\nout vec4 c;\nvoid main() { c = imageLoad(img, ivec2(0)); }\n",
       "ERROR: 0:4: error(#370) No or invalid layout qualifier for image variable."},
      {"#version 420\nlayout(rgba8) uniform image2D img;\nvoid main() { imageStore(img, ivec2(0), vec4(1.0)); }\n",
       nullptr},
      // A memory qualifier may not be dropped by the parameter it is passed to.
      {"#version 420\nvoid f(image2D i) {}\nlayout(rgba8) coherent uniform image2D img;\nvoid main() { f(img); }\n",
       "ERROR: 0:4: error(#373) Invalid usage of image qualifier."},
      {"#version 420\nlayout(rgba8) uniform readonly image2D img;\nvoid f(writeonly image2D i) {}\n"
       "void main() { f(img); }\n",
       "ERROR: 0:4: error(#373) Invalid usage of image qualifier."},
      {"#version 420\nlayout(rgba8) uniform image2D img;\nvoid f(coherent image2D i) {}\n"
       "void main() { f(img); }\n",
       nullptr},
      {"#version 420\nlayout(rgba8) uniform coherent image2D img;\nvoid f(coherent image2D i) {}\n"
       "void main() { f(img); }\n",
       nullptr},
  };
  for (const SourceCase& c : cases) ExpectFirstError(2, c);
}

TEST_F(ExpressionRulesTest, QualifiedStructureMembersKeepPrecisionStreamAndImageFields) {
  EnableAllExtensions();
  const SourceCase cases[] = {
      {"#version 400\nstruct S { layout(stream = 1) float x; };\nvoid main() {}\n",
       "ERROR: 0:2: error(#369) Invalid structure field 'x'."},
      {"#version 400\nstruct S { float y; };\nvoid main() { S s; s.y = 1.0; }\n", nullptr},
      // The double precision turns a float member into a double one.
      {"#version 400\nstruct S { __doublepZEV float x; };\nfloat f(S s) { return s.x; }\nvoid main() {}\n",
       "ERROR: 0:3: error(#247) Function return is not matching type"},
      {"#version 400\nstruct S { highp float x; };\nfloat f(S s) { return s.x; }\nvoid main() {}\n", nullptr},
      // Image members keep format, size class and memory qualifier.
      {"#version 420\nstruct S { layout(r32i) image2D i; };\nvoid main() {}\n",
       "ERROR: 0:2: error(#370) No or invalid layout qualifier for image variable."},
      {"#version 420\nstruct S { readonly image2D i; };\nuniform S u;\n"
       "void main() { imageStore(u.i, ivec2(0), vec4(1.0)); }\n",
       "ERROR: 0:4: error(#372) const image can only be passed to 'imageLoad'."},
      {"#version 420\nstruct S { layout(r32i) iimage2D i; };\nuniform S u;\n"
       "void main() { imageAtomicAdd(u.i, ivec2(0), 1); }\n",
       nullptr},
  };
  for (const SourceCase& c : cases) ExpectFirstError(2, c);
}

TEST_F(ExpressionRulesTest, FragCoordLayoutLastsOneCompile) {
  const char* upperLeft =
      "#version 150\nlayout(origin_upper_left) in vec4 gl_FragCoord;\nout vec4 c;\nvoid main() { c = gl_FragCoord; }\n";
  const char* centerInteger =
      "#version 150\nlayout(pixel_center_integer) in vec4 gl_FragCoord;\nout vec4 c;\nvoid main() { c = gl_FragCoord; }\n";
  // Both compiles must stay in one test, because a new fixture would bring new tables. Each layout
  // is fine alone, but the two together in one source draw error 322 in the first table, so a
  // layout left over from the first compile would make the second one fail.
  EXPECT_EQ(Compile(2, upperLeft), 1) << sink_.InfoLog();
  // The shared built-in must not remember the first compile's layout.
  EXPECT_EQ(Compile(2, centerInteger), 1) << sink_.InfoLog();
}

TEST_F(ExpressionRulesTest, RepeatedGlobalMustKeepItsConstant) {
  struct Case {
    const char* second;
    bool accepted;
  };
  // The second source declares k again. Repeating vec2(1.0, 2.0) is accepted, while changing one
  // component to 3.0 makes it a redefinition.
  const Case cases[] = {
      {"vec2 k = vec2(1.0, 2.0);\nvoid main() { gl_FragColor = vec4(k, 0.0, 1.0); }\n", true},
      {"vec2 k = vec2(1.0, 3.0);\nvoid main() { gl_FragColor = vec4(k, 0.0, 1.0); }\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Each row starts again with source 0 of 2. ASSERT stops the test if that fails, because the
    // second source would then have no earlier k to be compared with.
    ASSERT_EQ(CompileSource(2, "vec2 k = vec2(1.0, 2.0);\n", 0, 2), 1) << sink_.InfoLog();
    EXPECT_EQ(CompileSource(2, c.second, 1, 2), c.accepted ? 1 : 0) << sink_.InfoLog();
    if (!c.accepted) {
      // Offset 0 means nothing, not even a warning, comes before the error. The line is 0:1
      // because numbering starts again with each source.
      EXPECT_EQ(sink_.InfoLog().find("ERROR: 0:1: error(#198) Redefinition error: k"), 0u) << sink_.InfoLog();
    }
  }
}

TEST_F(ExpressionRulesTest, StructuresRedeclaredByLaterSources) {
  struct Case {
    const char* second;
    const char* firstError;  // null: accepted
  };
  // Across sources, a changed member type (vec2 to vec3) and a changed member name (b to c) both
  // give 322. A repeat within one source gives 231 even when the members are identical, as with T.
  // In the last row s.c compiles only if the inner S is used, since the outer one has no member c.
  const Case cases[] = {
      // The same members share the first source's structure.
      {"struct S { float a; vec2 b; };\nvoid main() { S s; s.b = vec2(s.a); }\n", nullptr},
      {"struct S { float a; vec3 b; };\nvoid main() {}\n", "ERROR: 0:1: error(#322) The S definition contradicts."},
      {"struct S { float a; vec2 c; };\nvoid main() {}\n", "ERROR: 0:1: error(#322) The S definition contradicts."},
      // Within one source the name is taken; an inner scope may hide it.
      {"struct T { int x; };\nstruct T { int x; };\nvoid main() {}\n",
       "ERROR: 0:2: error(#231) Re-declaration error T"},
      {"float U;\nstruct U { int x; };\nvoid main() {}\n", "ERROR: 0:2: error(#231) Re-declaration error U"},
      {"void main() { struct S { int c; }; S s; s.c = 1; }\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    // Every row needs the first S in place before its own source is compiled, so a failure here
    // ends the test.
    ASSERT_EQ(CompileSource(2, "struct S { float a; vec2 b; };\n", 0, 2), 1) << sink_.InfoLog();
    EXPECT_EQ(CompileSource(2, c.second, 1, 2), c.firstError ? 0 : 1) << sink_.InfoLog();
    if (c.firstError) {
      EXPECT_EQ(sink_.InfoLog().find(c.firstError), 0u) << sink_.InfoLog();
    }
  }
}

TEST_F(ExpressionRulesTest, PerVertexBuiltInsNeedTheirBlockWhenRequested) {
  // The three table rows run with this word set; it is cleared again further down to show the
  // default behaviour.
  request_.perVertexRedeclarationWord = 1;
  // Declaring the block makes only its listed members usable: the last row has gl_Position but is
  // still refused gl_PointSize.
  const SourceCase cases[] = {
      {"#version 150\nvoid main() { gl_Position = vec4(1.0); }\n",
       "ERROR: 0:2: error(#143) Undeclared identifier gl_Position"},
      {"#version 150\nout gl_PerVertex { vec4 gl_Position; };\nvoid main() { gl_Position = vec4(1.0); }\n", nullptr},
      {"#version 150\nout gl_PerVertex { vec4 gl_Position; };\n"
       "void main() { gl_Position = vec4(1.0); gl_PointSize = 1.0; }\n",
       "ERROR: 0:3: error(#143) Undeclared identifier gl_PointSize"},
  };
  for (const SourceCase& c : cases) ExpectFirstError(0, c);
  // Off by request, or not asked for: the built-ins stay usable.
  request_.perVertexCheckOff = 1;
  // Reuses the source that was just refused. Both words are 1 at this point, so acceptance shows
  // that perVertexCheckOff wins over the request.
  EXPECT_EQ(Compile(0, cases[0].source), 1) << sink_.InfoLog();
  // Has to go back to 0 before the last compile; otherwise the switch, and not the cleared request
  // word, could be the reason that the source is accepted.
  request_.perVertexCheckOff = 0;
  request_.perVertexRedeclarationWord = 0;
  EXPECT_EQ(Compile(0, cases[0].source), 1) << sink_.InfoLog();
}

// The same source opens the first table, where the message has to be in the first error line; here
// it may appear anywhere in the log.
TEST_F(ExpressionRulesTest, WholeRowSelectionIsAnError) {
  EXPECT_EQ(Compile(2, "uniform mat3 m;\nvoid main() { vec3 r = m._1; gl_FragColor = vec4(r, 1.0); }\n"), 0);
  EXPECT_NE(sink_.InfoLog().find("error(#150) Non-scalar fields not implemented yet '.'"), std::string::npos)
      << sink_.InfoLog();
}

TEST_F(ExpressionRulesTest, InvariantAllMarksUsedOutputsForOneCompileOnly) {
  // ASSERT, because positionInvariant means something only after a compile that got as far as the
  // compiler's own Compile.
  ASSERT_EQ(Compile(0, "#pragma STDGL invariant(all)\nvoid main() { gl_Position = vec4(0.0); }\n"), 1)
      << sink_.InfoLog();
  EXPECT_EQ(compiler_->positionInvariant, 1);
  // The built-in level is shared; the next compile must not inherit the mark.
  ASSERT_EQ(Compile(0, "void main() { gl_Position = vec4(0.0); }\n"), 1) << sink_.InfoLog();
  // Expecting 0 and not -1 also proves that gl_Position was found and is simply unmarked.
  EXPECT_EQ(compiler_->positionInvariant, 0);
  // The same check for the other way to set the mark, an explicit redeclaration: marked in this
  // compile, gone in the next. The order matters, since each unmarked compile tests what the one
  // before it left behind.
  ASSERT_EQ(Compile(0, "invariant gl_Position;\nvoid main() { gl_Position = vec4(0.0); }\n"), 1) << sink_.InfoLog();
  EXPECT_EQ(compiler_->positionInvariant, 1);
  ASSERT_EQ(Compile(0, "void main() { gl_Position = vec4(0.0); }\n"), 1) << sink_.InfoLog();
  EXPECT_EQ(compiler_->positionInvariant, 0);
}

}  // namespace
}  // namespace orv::glsl
