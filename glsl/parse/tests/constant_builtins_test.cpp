// Built-in calls over constants are constant expressions: one row per
// family of built-ins GLSL allows there, used as an array size. Each row is
// checked twice, so that a call waved through unevaluated cannot pass: the
// size it gives must be the expected one, and comparing against that size
// with the branches swapped must draw the array-size error.
#include <gtest/gtest.h>

#include <string>

#include "glsl/parse/tests/front_end_harness.h"

namespace orv::glsl {
namespace {

// One row of the table: the expression is pasted into shader source as an array size, so it must
// be constant in a version 420 fragment shader and have type int.
struct FamilyCase {
  const char* family;
  const char* size;  // a constant int expression
  // Must be positive, since it has to be a legal array size when the row is right.
  int expected;
};

// Each sum mixes results so that one wrong function shifts the total. The exponential row is 8 + 1
// + 0 + 4 + 3 + 4 + 2 = 22; the bit conversions are 63 + 64 + 3 + 4 = 134, the first two being the
// top bytes 0x3f and 0x40 of 1.0 and 2.0. The matrix row is 6 + 2 + 3 + 4 + 2 = 17. The unpack row
// adds up to 6.5, where the extra 0.5 keeps a small rounding error from truncating the result to
// 5. Rows of tests give their number if all hold, else -1.
constexpr FamilyCase kFamilies[] = {
    {"angle and trigonometry",
     "int(sin(0.0) + cos(0.0) + tan(0.0) + asin(0.0) + acos(1.0) + atan(0.0) + atan(0.0, 1.0) + sinh(0.0) + "
     "cosh(0.0) + tanh(0.0) + asinh(0.0) + acosh(1.0) + atanh(0.0) + degrees(0.0) + radians(0.0))",
     2},
    {"exponential",
     "int(pow(2.0, 3.0) + exp(0.0) + log(1.0) + exp2(2.0) + log2(8.0) + sqrt(16.0) + inversesqrt(0.25))", 22},
    {"common, float",
     "int(abs(-2.0) + sign(-1.0) + floor(2.5) + trunc(2.5) + round(2.25) + roundEven(2.5) + ceil(2.5) + "
     "fract(2.5) * 2.0 + mod(7.0, 4.0) + min(1.0, 2.0) + max(1.0, 2.0) + clamp(5.0, 0.0, 1.0) + "
     "mix(0.0, 4.0, 0.5) + mix(0.0, 4.0, true) + step(0.5, 1.0) + smoothstep(0.0, 1.0, 2.0))",
     28},
    {"common, integer", "abs(-3) + sign(-2) + min(4, 9) + clamp(7, 0, 5) + int(max(2u, 7u))", 18},
    {"common, NaN and infinity tests",
     "(isnan(intBitsToFloat(0x7fc00000)) ? 1 : 0) + (isinf(uintBitsToFloat(0x7f800000u)) ? 2 : 0) + "
     "(isnan(1.0) || isinf(1.0) ? 100 : 0)",
     3},
    {"common, bit conversions",
     "floatBitsToInt(1.0) / 0x1000000 + int(floatBitsToUint(2.0) >> 24u) + int(intBitsToFloat(0x40400000)) + "
     "int(uintBitsToFloat(0x40800000u))",
     134},
    {"common, fma and ldexp", "int(fma(2.0, 3.0, 1.0) + ldexp(1.0, 3))", 15},
    {"floating-point pack",
     "packUnorm2x16(vec2(1.0, 0.0)) == 0xffffu && packSnorm2x16(vec2(-1.0, 0.0)) == 0x8001u && "
     "packUnorm4x8(vec4(0.0, 1.0, 0.0, 0.0)) == 0xff00u && packSnorm4x8(vec4(1.0, 0.0, 0.0, 0.0)) == 0x7fu && "
     "packHalf2x16(vec2(1.0, 0.0)) == 0x3c00u ? 5 : -1",
     5},
    {"floating-point unpack",
     "int(unpackUnorm2x16(0xffffu).x + unpackSnorm2x16(0x7fffu).x + unpackUnorm4x8(0xffu).x + "
     "unpackSnorm4x8(0x7fu).x + unpackHalf2x16(0x4000u).x + 0.5)",
     6},
    {"geometric",
     "int(length(vec2(3.0, 4.0)) + distance(vec2(0.0), vec2(6.0, 8.0)) + dot(vec2(1.0, 2.0), vec2(3.0, 4.0)) + "
     "cross(vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0)).z + normalize(vec2(0.0, 2.0)).y + "
     "faceforward(vec2(1.0), vec2(1.0), vec2(-1.0)).x + reflect(vec2(1.0, -1.0), vec2(0.0, 1.0)).y + "
     "refract(vec2(0.0, -1.0), vec2(0.0, 1.0), 1.0).y)",
     29},
    {"matrix",
     "int(matrixCompMult(mat2(2.0), mat2(3.0))[1][1] + outerProduct(vec3(1.0), vec2(2.0))[1][2] + "
     "transpose(mat2(1.0, 2.0, 3.0, 4.0))[0][1] + determinant(mat2(2.0)) + inverse(mat2(0.5))[0][0])",
     17},
    {"vector relational",
     "all(lessThan(vec2(1.0), vec2(2.0))) && all(lessThanEqual(ivec2(1), ivec2(1))) && "
     "any(greaterThan(uvec2(3u), uvec2(2u))) && !any(greaterThanEqual(vec2(1.0), vec2(2.0))) && "
     "all(equal(ivec2(1), ivec2(1))) && all(equal(uvec3(4u), uvec3(4u))) && all(equal(bvec2(true), bvec2(true))) && "
     "any(notEqual(vec3(1.0), vec3(1.0, 1.0, 2.0))) && !all(notEqual(bvec2(true), bvec2(true))) && "
     "all(not(bvec2(false))) ? 7 : -1",
     7},
    {"vector relational, NaN compares unequal",
     "!equal(vec2(intBitsToFloat(0x7fc00000)), vec2(intBitsToFloat(0x7fc00000))).x && "
     "notEqual(vec2(intBitsToFloat(0x7fc00000)), vec2(1.0)).y ? 4 : -1",
     4},
    {"integer",
     "bitfieldExtract(0xf0u, 4, 4) == 0xfu && bitfieldInsert(0, 1, 4, 1) == 16 && "
     "bitfieldReverse(1u) == 0x80000000u && bitCount(7) == 3 && bitCount(7u) + 1 == 4 && findLSB(8u) == 3 && "
     "findMSB(-1) == -1 ? 3 : -1",
     3},
};

// Compiles in the fragment stage and returns the first error line, or an empty string for a
// compile without errors.
std::string Compile(const std::string& source) {
  // The front end as its tool runs it: every extension supported.
  FrontEndHarness h;
  h.SupportEveryExtension();
  h.request_.allowVersion420 = 1;
  h.request_.doublePrecisionWord = 1;
  NullCompiler compiler(2, &h.sink_);
  const int ok = h.CompileOne(&compiler, source.c_str());
  const std::string first = FirstErrorLine(h.sink_.InfoLog());
  // A failure that logged no error gets a text of its own, so it cannot pass for the empty string
  // that means success. A successful compile that still logged an error returns that error.
  return ok ? first : (first.empty() ? "rejected without an error" : first);
}

TEST(ConstantBuiltins, EveryFamilyFoldsToItsValue) {
  for (const FamilyCase& c : kFamilies) {
    // The parentheses are needed because == binds tighter than ?:. Without them a row ending in ?
    // 5 : -1 followed by == 5 would compare only the -1.
    const std::string size = std::string("(") + c.size + ")";
    const std::string expected = std::to_string(c.expected);
    EXPECT_EQ(Compile("#version 420\nvoid main() {\n  float a[" + size + "];\n  float check[a.length() == " +
                      expected + " ? 1 : -1];\n}\n"),
              "")
        << c.family;
    // Here the right value picks -1 and the error is wanted. If the comparison were accepted
    // without being evaluated, no error would appear and the row would fail.
    EXPECT_EQ(Compile("#version 420\nvoid main() {\n  float a[" + size + " == " + expected + " ? -1 : 1];\n}\n"),
              "ERROR: 0:3: error(#186) Array size must be a positive integer")
        << c.family;
  }
}

// The pairs differ only in swapped branches, so one must compile and the other must fail. With b
// true, b ? 1 : 2 gives size 1, which the length check confirms. The last source has no #version
// line; its vectors differ in the second component, so the size is 2 and a[1] is in range.
TEST(ConstantBuiltins, EqualityInOlderVersionsAndConstInitializers) {
  struct Case {
    const char* source;
    const char* firstError;
  };
  const Case cases[] = {
      {"#version 130\nvoid main() { float a[all(equal(ivec2(1), ivec2(1))) ? 1 : -1]; gl_FragColor = vec4(1.0); }\n",
       ""},
      {"#version 130\nvoid main() { float a[all(equal(ivec2(1), ivec2(1))) ? -1 : 1]; gl_FragColor = vec4(1.0); }\n",
       "ERROR: 0:2: error(#186) Array size must be a positive integer"},
      {"#version 130\nconst bool b = all(equal(vec2(1.0), vec2(1.0)));\n"
       "void main() { float a[b ? 1 : 2]; float c[a.length() == 1 ? 1 : -1]; gl_FragColor = vec4(1.0); }\n",
       ""},
      {"#version 130\nconst bool b = all(equal(vec2(1.0), vec2(1.0)));\n"
       "void main() { float a[b ? -1 : 1]; gl_FragColor = vec4(1.0); }\n",
       "ERROR: 0:3: error(#186) Array size must be a positive integer"},
      {"void main() { float a[any(notEqual(vec2(1.0), vec2(1.0, 2.0))) ? 2 : -1]; a[1] = 0.0; }\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Compile(c.source), c.firstError) << c.source;
}

// Integer literals by version: any literal whose bits fit in 32 is taken,
// its bit pattern the value; a longer one is reported by its base.
TEST(ConstantBuiltins, IntegerLiteralLimitsByVersion) {
  struct Row {
    const char* literal;
    // Pasted after == in the shader, so it can be an expression. The lowest int is written as
    // -2147483647 - 1 because the literal 2147483648 is itself one of the things under test.
    const char* value;  // what it equals, or empty with `error`
    const char* error;
    bool isUnsigned;
  };
  // The limit is the same in the three bases: 4294967295, 037777777777 and 0xFFFFFFFF all have 32
  // set bits and read as -1 in an int, while 4294967296, 040000000000 and 0x100000000 need a 33rd
  // bit and are refused. With a u suffix the same 32 bits read as 4294967295.
  const Row rows[] = {
      {"2147483647", "0x7fffffff", "", false},
      {"2147483648", "-2147483647 - 1", "", false},
      {"4294967295", "-1", "", false},
      {"4294967296", "", "ERROR: 0:3: error(#88) Syntax error ERROR___INTEGER_CONST_OVERFLOW", false},
      {"020000000000", "-2147483647 - 1", "", false},
      {"037777777777", "-1", "", false},
      {"040000000000", "", "ERROR: 0:3: error(#87) Syntax error ERROR___OCT_CONST_OVERFLOW", false},
      {"0x80000000", "-2147483647 - 1", "", false},
      {"0xFFFFFFFF", "-1", "", false},
      {"0x100000000", "", "ERROR: 0:3: error(#85) Syntax error ERROR___HEX_CONST_OVERFLOW", false},
      {"4294967295u", "0xffffffffu", "", true},
      {"2147483648u", "0x80000000u", "", true},
      {"4294967296u", "", "ERROR: 0:3: error(#88) Syntax error ERROR___INTEGER_CONST_OVERFLOW", true},
      {"037777777777u", "0xffffffffu", "", true},
      {"0xFFFFFFFFu", "4294967295u", "", true},
  };
  for (const int version : {110, 120, 130, 150, 330, 400}) {
    for (const Row& r : rows) {
      if (r.isUnsigned && version < 130) continue;  // no unsigned type yet
      const std::string type = r.isUnsigned ? "uint" : "int";
      // A row that expects an error has no value, so the comparison is left out; an empty
      // right-hand side would add a syntax error of its own. Otherwise a wrong value makes the
      // size -1.
      const std::string check = *r.value != '\0' ? std::string(" float a[x == ") + r.value + " ? 1 : -1];" : "";
      // Line 2 enables the unsigned type where the version has it.
      const std::string unsignedType = version >= 130 ? "#extension GL_EXT_gpu_shader4 : enable" : "";
      EXPECT_EQ(Compile("#version " + std::to_string(version) + "\n" + unsignedType + "\nvoid main() { const " +
                        type + " x = " + r.literal + ";" + check + " }\n"),
                r.error)
          << version << " " << r.literal;
    }
  }
}

// Huge, deep or degenerate constant expressions fold (or warn) in time
// linear in their size, without a crash.
TEST(ConstantBuiltins, HugeDeepAndDegenerateExpressions) {
  // Starts with one term and adds 9999, which makes the 10000 compared below.
  std::string sum = "1";
  for (int i = 1; i < 10000; ++i) sum += " + 1";
  EXPECT_EQ(Compile("#version 130\nvoid main() { float a[(" + sum + ") == 10000 ? 1 : -1]; }\n"), "");
  // Each of the 2000 levels computes 1 * 2 - 1, which is 1 again, so the value stays small however
  // deep the nesting goes and the final comparison stays exact.
  const std::string nested = std::string(2000, '(') + "1" + [] {
    std::string tail;
    for (int i = 0; i < 2000; ++i) tail += " * 2 - 1)";
    return tail;
  }();
  EXPECT_EQ(Compile("#version 130\nvoid main() { float a[" + nested + " == 1 ? 1 : -1]; }\n"), "");
  // The innermost abs turns -1.0 into 1.0 and the other 1999 leave it there.
  std::string calls = "-1.0";
  for (int i = 0; i < 2000; ++i) calls = "abs(" + calls + ")";
  EXPECT_EQ(Compile("#version 130\nvoid main() { float a[" + calls + " == 1.0 ? 1 : -1]; }\n"), "");
  // Division by zero warns and gives the largest value; the most negative
  // int over -1 wraps; a singular matrix inverts to zeros with the warning;
  // an infinite float converts to an int without trapping.
  FrontEndHarness h;
  // Uses the harness directly instead of Compile, because the warning has to be looked up in the
  // log and Compile returns only the first error line.
  NullCompiler compiler(2, &h.sink_);
  // A wrong fold gives size -1 and fails the compile. 1e30 * 1e30 is beyond the float range and
  // becomes infinity. The array c accepts either of its two conditions, so it does not pin down
  // what the conversion gives.
  EXPECT_EQ(h.CompileOne(&compiler,
                         "#version 130\nvoid main() {\n"
                         "  float a[7 / 0 == 0x7fffffff && 7u / 0u == 0xffffffffu && (-2147483647 - 1) / -1 < 0 ? 1 : -1];\n"
                         "  float b[inverse(mat2(1.0, 2.0, 2.0, 4.0)) == mat2(0.0) ? 1 : -1];\n"
                         "  float c[int(1e30 * 1e30) != 0 || 5 % 0 == 5 ? 1 : -1];\n}\n"),
            1)
      << h.sink_.InfoLog();
  // The compile above succeeded, so this message did not count as an error.
  EXPECT_NE(h.sink_.InfoLog().find("warning(#288)"), std::string::npos);
}

}  // namespace
}  // namespace orv::glsl
