// Declarations and expressions through whole shaders: the first error of
// each rule, and shaders that must compile cleanly.
#include <gtest/gtest.h>

#include <string>

#include "glsl/parse/tests/front_end_harness.h"

namespace orv::glsl {
namespace {

struct Case {
  // Appears only in failure messages, to tell the rows apart.
  const char* name;
  // Compiled as a fragment shader. Without a #version line the version is 110, so rows that need
  // later rules, such as implicit conversion in constructors, name one.
  const char* source;
  const char* firstError;  // "" when the shader must compile
};

// Only the first error is compared, so a row may cause more after it. Line numbers count from 1
// and include the #version line. Using a[3] requires at least 4 elements, so a later size of 2 or
// 3 is refused and 4 is taken. The rows that compare k with w prove a folded value: if the
// converted constants match, a[k == w ? 1 : -1] compiles, and the row with the branches swapped
// must fail on the array size.
constexpr Case kCases[] = {
    {"ArrayResized", "float a[3];\nfloat a[4];\nvoid main() {}\n",
     "ERROR: 0:2: error(#191) Redeclaration of array with size a"},
    {"HigherIndexUsed", "float a[];\nvoid f() { a[3] = 1.0; }\nfloat a[2];\nvoid main() {}\n",
     "ERROR: 0:3: error(#193) Higher index value already used for the array a"},
    {"LaterSizeOneShort", "float a[];\nvoid f() { a[3] = 1.0; }\nfloat a[3];\nvoid main() {}\n",
     "ERROR: 0:3: error(#193) Higher index value already used for the array a"},
    {"ArrayNameTakenByFunction", "void f();\nfloat f[2];\nvoid main() {}\n",
     "ERROR: 0:2: error(#184) INTERNAL ERROR inserting new symbol f"},
    {"LaterSizeCoversUses", "float a[];\nvoid f() { a[3] = 1.0; }\nfloat a[4];\nvoid main() { a[1] = 0.0; }\n", ""},
    {"ArraySameSize", "float a[3];\nfloat a[3];\nvoid main() {}\n", ""},
    // A redeclared array cannot take an initializer: the value is refused,
    // not dropped.
    {"RedeclaredArrayInitialised", "#version 120\nfloat a[3];\nfloat a[3] = float[3](1.0, 2.0, 3.0);\nvoid main() {}\n",
     "ERROR: 0:3: error(#198) Redefinition error: a"},
    {"RedeclaredUnsizedArrayInitialised", "#version 120\nfloat a[];\nfloat a[] = float[](1.0, 2.0);\nvoid main() {}\n",
     "ERROR: 0:3: error(#198) Redefinition error: a"},
    {"ConstWithoutValue", "const float c;\nvoid main() {}\n",
     "ERROR: 0:1: error(#197) Variables with qualifier 'const' must be initialized c"},
    {"SamplerInitialised", "uniform sampler2D s = 0;\nvoid main() {}\n",
     "ERROR: 0:1: error(#205) Cannot initialize this type of qualifier uniform"},
    {"Redefinition", "void main() {\n  float x;\n  int x;\n}\n", "ERROR: 0:3: error(#198) Redefinition error: x"},
    {"Undeclared", "void main() {\n  y = 1.0;\n}\n", "ERROR: 0:2: error(#143) Undeclared identifier y"},
    {"BoolToFloat", "void main() {\n  float x = true;\n}\n",
     "ERROR: 0:2: error(#160) Cannot convert from 'const bool' to 'highp float'"},
    {"NonConstantArraySize", "uniform int n;\nfloat a[n];\nvoid main() {}\n",
     "ERROR: 0:2: error(#165) Constant expression required"},
    {"NegativeArraySize", "float a[-1];\nvoid main() {}\n",
     "ERROR: 0:1: error(#186) Array size must be a positive integer"},
    // From 1.20 a structure constructor converts each argument to its
    // field's type; the constant it makes holds the converted values.
    {"StructArgumentsConverted",
     "#version 120\nstruct S { float f; vec2 v; int i; };\nconst S k = S(1, ivec2(2, 3), 4);\n"
     "const S w = S(1.0, vec2(2.0, 3.0), 4);\nvoid main() { float a[k == w ? 1 : -1]; int n = 2; S s = S(n, ivec2(n), n); }\n",
     ""},
    {"StructArgumentConvertedWrongConstant",
     "#version 120\nstruct S { float f; int i; };\nconst S k = S(1, 2);\nconst S w = S(1.0, 2);\n"
     "void main() {\n  float a[k == w ? -1 : 1];\n}\n",
     "ERROR: 0:6: error(#186) Array size must be a positive integer"},
    {"StructSingleFieldConverted", "#version 120\nstruct S { float f; };\nstruct T { S s; vec3 v; };\n"
     "void main() { T t = T(S(1), ivec3(1)); }\n", ""},
    {"StructArgumentsNotConvertedIn110", "struct S { float f; int i; };\nvoid main() {\n  S s = S(1, 2);\n}\n",
     "ERROR: 0:3: error(#213) Constructor cannot convert parameter 1 from 'int' to 'float'"},
    {"StructArrayFieldNotConverted", "#version 120\nstruct S { float a[2]; };\nvoid main() {\n  S s = S(int[2](1, 2));\n}\n",
     "ERROR: 0:4: error(#213) Constructor cannot convert parameter 1 from 'int' to 'float'"},
    {"StructArgumentShapeStillChecked", "#version 120\nstruct S { vec2 v; };\nvoid main() {\n  S s = S(ivec3(1));\n}\n",
     "ERROR: 0:4: error(#213) Constructor cannot convert parameter 1 from 'int' to 'float'"},
    {"UnknownFunction", "void main() {\n  frobnicate(1.0);\n}\n",
     "ERROR: 0:2: error(#202) No matching overloaded function found frobnicate"},
    {"VoidVariable", "void v;\nvoid main() {}\n", "ERROR: 0:1: error(#178) Illegal use of type 'void' v"},
    {"IndexOutOfRange", "float a[2];\nvoid main() {\n  float x = a[2];\n}\n",
     "ERROR: 0:3: error(#147) '[' array index out of range '2'"},
    {"NoSuchField", "struct S { float f; };\nvoid main() {\n  S s;\n  float x = s.g;\n}\n",
     "ERROR: 0:4: error(#152) No such field in structure g"},
    {"DotOnArray", "vec2 a[2];\nvoid main() {\n  float x = a.x;\n}\n",
     "ERROR: 0:3: error(#149) Cannot apply dot operator to an array '.'"},
    {"IndexScalar", "void main() {\n  float f;\n  float x = f[0];\n}\n",
     "ERROR: 0:3: error(#145) Left of '[' is not of type array, matrix, or vector f"},
    {"Selections",
     "struct L { vec3 p; float k[2]; };\nuniform L lights[2];\nuniform vec4 c;\nuniform mat3 m;\n"
     "void main() { float x = lights[1].k[0] + c.x + c.zw.y; vec3 v = c.xyz * m[1]; gl_FragColor = vec4(v, x); }\n",
     ""},
    {"TooManyInitializers", "#version 420\nvoid main() {\n  int v[2] = {1, 2, 3};\n}\n",
     "ERROR: 0:3: error(#388) Too many initializers."},
    {"InitializerTypeMismatch", "#version 420\nvoid main() {\n  vec2 v = {1.0, true};\n}\n",
     "ERROR: 0:3: error(#387) Type mismatch in the initializer list."},
    {"InitializerLists",
     "#version 420\nstruct S { float f; vec2 v; };\nconst float k[] = {1.0, 2.0, 3.0};\n"
     "void main() { S s = {1.0, {2.0, 3.0}}; float a[1] = {sin(k[2])}; mat2 m = {{1.0, 0.0}, vec2(0.0, 1.0)}; }\n",
     ""},
    {"InvariantOnLocal", "void main() {\n  float x;\n  invariant x;\n}\n",
     "ERROR: 0:3: error(#236) varying expected x"},
    {"InvariantOnUniform", "#version 120\nuniform float u;\ninvariant u;\nvoid main() {}\n",
     "ERROR: 0:3: error(#236) varying expected u"},
    {"InvariantVarying", "#version 120\nvarying vec2 uv;\ninvariant uv;\nvoid main() {}\n", ""},
    {"WhileDeclaration", "uniform int n;\nvoid main() {\n  int i = 0;\n  while (bool more = i < n) { i++; }\n}\n", ""},
    {"WhileDeclarationNotBool", "void main() {\n  while (vec2 f = vec2(1.0)) { }\n}\n",
     "ERROR: 0:2: error(#179) Boolean expression expected"},
    {"ArrayParameter", "float sum(float v[3]) { return v[0] + v[1] + v[2]; }\nvoid main() { float a[3]; float s = sum(a); }\n",
     ""},
    // A single constructor in braces stays a constructor: only the collected
    // list becomes the initializer list.
    {"SingleConstructorInBraces", "#version 420\nvoid main() {\n  vec2 v[1] = {vec2(1.0, 2.0)};\n}\n", ""},
    {"StructTypeName",
     "struct Light { vec3 position; float power; };\nuniform Light light;\n"
     "Light make() { Light l; return l; }\nvoid main() { Light m = make(); }\n",
     ""},
    {"ConstFolded", "const float k = 2.0 * 3.0;\nfloat a[int(k)];\nvoid main() { float b = k + 1.0; }\n", ""},
    {"OperatorsAndCalls",
     "uniform vec4 c;\nfloat sq(float v) { return v * v; }\n"
     "void main() { float x = sq(2.0) + dot(vec3(1.0), vec3(0.5)); bool b = x > 1.0 && !(x < 0.0);\n"
     "  x = b ? x : -x; x += 1.0; x++; gl_FragColor = c * x; }\n",
     ""},
};

// Checks message and result together: the first error line has to match the row, and the compile
// has to succeed exactly when the row expects none.
TEST(DeclarationsAndExpressions, FirstErrorPerShader) {
  for (const Case& c : kCases) {
    // A new harness for each row, so symbols, messages and tables of one shader cannot influence
    // the next.
    FrontEndHarness h;
    h.request_.allowVersion420 = 1;
    NullCompiler compiler(2, &h.sink_);
    const int ok = h.CompileOne(&compiler, c.source);
    // Copied once, for the comparison and for the failure text that prints the whole log.
    const std::string log = h.sink_.InfoLog();
    EXPECT_EQ(FirstErrorLine(log), c.firstError) << c.name << "\n" << log;
    // Catches a compile that logs the right error but still reports success, and one that fails
    // without a located error.
    EXPECT_EQ(ok, c.firstError[0] == '\0' ? 1 : 0) << c.name;
  }
}

// Every error line of a compile in the given stage.
std::string Errors(int stage, const char* source) {
  // Each call gets its own harness, so the returned lines come from this source alone.
  FrontEndHarness h;
  h.request_.allowVersion420 = 1;
  NullCompiler compiler(stage, &h.sink_);
  // The result is dropped on purpose: callers compare the error lines, and a failure that logs no
  // located error is not visible to them.
  h.CompileOne(&compiler, source);
  std::string errors;
  const std::string& log = h.sink_.InfoLog();
  // The search text includes the source number 0, so it skips messages without a location, such as
  // the closing count of compilation errors, and warnings as well. Starting again at at + 1 moves
  // past the current match. Each piece runs up to and including its newline, so two errors come
  // back as two complete lines.
  for (size_t at = log.find("ERROR: 0:"); at != std::string::npos; at = log.find("ERROR: 0:", at + 1))
    errors += log.substr(at, log.find('\n', at) - at + 1);
  return errors;
}

// Compares the complete list of located errors, so an extra follow-up error fails a case just as a
// missing one does.
TEST(DeclarationsAndExpressions, ArrayDimensionsStridesAndMembers) {
  // The numbers the front end takes as its stage argument. The same declaration can be legal in
  // one stage and an error in another, so each case names its stage.
  constexpr int kVert = 0, kGeom = 1, kFrag = 2;
  struct StageCase {
    int stage;
    const char* source;
    // Each expected line ends in a newline because Errors keeps it. An empty string means that no
    // located error was logged.
    const char* errors;
  };
  const StageCase cases[] = {
      // Nested brackets need a per-vertex stage; three and four dimensions
      // name the declared variable.
      {kVert, "float a[2][2];\nvoid main() {}\n", "ERROR: 0:1: error(#241) 2D/3D arrays not supported\n"},
      {kGeom, "#version 150\nlayout(triangles) in;\nin float a[3][2];\nvoid main() {}\n", ""},
      {kGeom, "#version 150\nlayout(triangles) in;\nin float a[3][2][2];\nvoid main() {}\n",
       "ERROR: 0:3: error(#227) 3D arrays not supported a\n"},
      {kGeom, "#version 150\nlayout(triangles) in;\nin float a[3][2][2][2];\nvoid main() {}\n",
       "ERROR: 0:3: error(#227) 3D arrays not supported a\nERROR: 0:3: error(#226) 4D arrays not supported a\n"},
      // Each repetition of a member name is reported.
      {kFrag, "struct S {\n  float x;\n  float x;\n  int y, x;\n};\nvoid main() {}\n",
       "ERROR: 0:3: error(#240) duplicate field name in structure: x\n"
       "ERROR: 0:4: error(#240) duplicate field name in structure: x\n"},
      // Strides are multiples of 4.
      {kFrag, "#version 420\nfloat a : 8, b : 6;\nvoid main() {}\n", "ERROR: 0:2: error(#235) stride is not multiple of 4\n"},
      {kFrag, "#version 420\nfloat a : 5;\nvoid main() {}\n", "ERROR: 0:2: error(#235) stride is not multiple of 4\n"},
      {kFrag, "#version 420\nfloat a : 16;\nvoid main() { a = 1.0; }\n", ""},
      // An unsized geometry input before any input layout settles 6 vertices.
      {kGeom, "#version 150\nin vec4 p[];\nin vec4 q[3];\nvoid main() {}\n",
       "ERROR: 0:3: error(#336) Input sizes are inconsistent.\n"},
      {kGeom, "#version 150\nin vec4 p[];\nin vec4 q[6];\nvoid main() {}\n", ""},
      {kGeom, "#version 150\nlayout(lines) in;\nin vec4 p[];\nin vec4 q[2];\nvoid main() {}\n", ""},
      // An input layout after unsized inputs (plain and block arrays) gives
      // them its count; only a declared size that disagrees is an error.
      {kGeom,
       "#version 150\nin vec4 v[];\nin B { vec4 c; } b[];\nlayout(triangles) in;\n"
       "uniform int k[v.length() == 3 && b.length() == 3 ? 1 : -1];\nvoid main() { vec4 x = v[2] + b[2].c; }\n",
       ""},
      {kGeom,
       "#version 150\nin vec4 v[];\nlayout(triangles) in;\nvoid main() {\n  vec4 x = v[3];\n}\n",
       "ERROR: 0:5: error(#147) '[' array index out of range '3'\n"},
      {kGeom, "#version 150\nin B { vec4 c; } b[];\nlayout(lines) in;\nuniform int k[b.length() == 2 ? -1 : 1];\n"
       "void main() {}\n",
       "ERROR: 0:4: error(#186) Array size must be a positive integer\n"},
      {kGeom, "#version 150\nin vec4 p[];\nin vec4 q[6];\nlayout(triangles) in;\nvoid main() {}\n",
       "ERROR: 0:4: error(#336) Input sizes are inconsistent.\n"},
      {kGeom, "#version 150\nin vec4 q[4];\nlayout(triangles) in;\nvoid main() {}\n",
       "ERROR: 0:3: error(#336) Input sizes are inconsistent.\n"},
      // Array type syntax takes unsized dimensions from the initializer.
      {kFrag, "#version 120\nfloat[] a = float[](1.0, 2.0);\nvoid main() { a[1] = 0.0; a[2] = 0.0; }\n",
       "ERROR: 0:3: error(#147) '[' array index out of range '2'\n"},
      // Arrays of old-style inputs and outputs.
      {kVert, "attribute vec4 a[2];\nvoid main() {}\n",
       "ERROR: 0:1: error(#187) Cannot declare arrays of this qualifier attribute highp array of 4-component vector "
       "of float\n"},
      {kVert, "#version 150\nin vec4 a[2];\nvoid main() {}\n", ""},
      // An unsized array assigned a whole array takes its size.
      {kFrag, "#version 120\nfloat a[];\nvoid main() { a = float[2](1.0, 2.0); }\n", ""},
      // An unsized array declared with an array value takes the value's size
      // (constructor, sized constructor, another array; const, uniform and
      // list declarators too); one index past it is out of range.
      {kFrag, "#version 120\nvoid main() {\n  float a[] = float[](1.0, 2.0, 3.0);\n  a[2] = a[0];\n  a[3] = 0.0;\n}\n",
       "ERROR: 0:5: error(#147) '[' array index out of range '3'\n"},
      {kFrag,
       "#version 120\nconst float k[] = float[](1.0, 2.0);\nuniform float u[] = float[3](0.5, 0.25, 0.125);\n"
       "float g[] = k;\nvoid main() {\n  float x[] = float[](1.0), y[] = float[](1.0, 2.0);\n"
       "  float n[int(k.length() + u.length() + g.length() + x.length() + y.length())];\n  n[9] = 0.0;\n"
       "  n[10] = 0.0;\n}\n",
       "ERROR: 0:9: error(#147) '[' array index out of range '10'\n"},
      {kFrag, "#version 120\nvoid main() {\n  float a[2] = float[](1.0, 2.0, 3.0);\n}\n",
       "ERROR: 0:3: error(#160) Cannot convert from 'const highp array of float' to 'highp array of float'\n"},
  };
  // The source is printed on failure, since these cases have no name.
  for (const StageCase& c : cases) EXPECT_EQ(Errors(c.stage, c.source), c.errors) << c.source;
}

// Constants reach array sizes through const variables, their components and
// elements; each case's array is one element too short for its last index.
TEST(DeclarationsAndExpressions, ConstantValuesOfInitializedVariables) {
  // Stage 2, the fragment stage; constant folding is tested in this one stage.
  constexpr int kFrag = 2;
  // declarations holds only the lines before main; the loop adds the version line and an empty
  // main.
  struct ConstCase {
    const char* declarations;
    const char* errors;
  };
  // A size that is not constant or not positive is an error, so a clean compile shows that the
  // value arrived. Traced: f / 2.0 + 1.0 with f = 3 is 2.5, which int cuts to 2; v.y of ivec2(3,
  // 5) is 5; v[2] is 3; c[1] is 5; m[1].y is the second entry of the second column, 4. A vec4 has
  // indices 0 to 3, so v[4] is refused. The exact sizes are not proved here but by the two checks
  // after the loop.
  const ConstCase cases[] = {
      // An int initializer of a float constant is stored as a float.
      {"const float f = 3;\nconst float g = f / 2.0 + 1.0;\nfloat a[int(g)];\n", ""},
      {"const vec2 v = ivec2(3, 5);\nfloat a[int(v.y)];\n", ""},
      {"const vec4 v = vec4(1.0, 2.0, 3.0, 4.0);\nfloat a[int(v[2])];\n", ""},
      {"const float c[2] = float[2](4.0, 5.0);\nfloat a[int(c[1])];\n", ""},
      {"const mat2 m = mat2(1.0, 2.0, 3.0, 4.0);\nfloat a[int(m[1].y)];\n", ""},
      {"const vec4 v = vec4(1.0);\nfloat a[int(v[4])];\n", "ERROR: 0:3: error(#216) Vector field selection out of range '4'\n"},
      // Uniform initializers keep their constant; others cannot be stored.
      {"uniform float u = 2;\nuniform vec2 w = vec2(1.0);\nconst vec2 k = vec2(2.0);\nuniform vec2 x = k;\n", ""},
      {"float k;\nuniform float z = k;\n", "ERROR: 0:3: error(#208) Cannot assign to = uniform highp float\n"},
  };
  for (const ConstCase& c : cases) {
    std::string source = std::string("#version 120\n") + c.declarations + "void main() {}\n";
    EXPECT_EQ(Errors(kFrag, source.c_str()), c.errors) << source;
  }
  // The sizes are the values: one index past each array is out of range.
  EXPECT_EQ(Errors(kFrag, "#version 120\nconst float f = 3;\nfloat a[int(f / 2.0 + 1.0)];\n"
                          "void main() { a[1] = 0.0; a[2] = 0.0; }\n"),
            "ERROR: 0:4: error(#147) '[' array index out of range '2'\n");
  // The ivec2 is converted and v.y becomes 5.0, so a has 5 elements: a[4] is the last valid one
  // and a[5] the single error. Had the components been mixed up, the size would be 3 and a[4]
  // would be reported as well.
  EXPECT_EQ(Errors(kFrag, "#version 120\nconst vec2 v = ivec2(3, 5);\nfloat a[int(v.y)];\n"
                          "void main() { a[4] = 0.0; a[5] = 0.0; }\n"),
            "ERROR: 0:4: error(#147) '[' array index out of range '5'\n");
}

}  // namespace
}  // namespace orv::glsl
