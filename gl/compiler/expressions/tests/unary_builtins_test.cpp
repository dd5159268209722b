// The one-argument built-ins of the unary visit beyond the float math: bit
// counts and reversal, half conversions, the media byte conversions, the
// native double forms and the interpolation functions.
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "gl/compiler/expressions/tests/expression_test_support.h"
#include "glsl/tree/fold_operators.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;
using Value = IlEvaluator::Value;

// Goes straight after the #version line in the sources below, because GLSL wants #extension
// directives ahead of the first declaration.
constexpr const char* kExtensions =
    "#extension GL_EXT_gpu_shader4 : enable\n#extension GL_ZEV_shader_media_ops : enable\n"
    "#extension GL_ARB_explicit_attrib_location : enable\n";

// Fixture for whole-shader checks: Evaluate runs a body on the reference evaluator and returns
// result, while Refused wants the translation to fail and returns its log. Chip features are
// switched through flags_ and request_ before either is called.
class UnaryBuiltIns : public testing::ExpressionTest {
 protected:
  UnaryBuiltIns() {
    request_.allowVersion420 = 1;
    request_.doublePrecisionWord = 1;
  }

  // `body` in main of a 4.00 vertex shader with the inputs f (vec4), i
  // (ivec4), u (uvec4) and the uniform d (double); what `result` holds.
  Value Evaluate(const std::string& resultType, const std::string& body, const std::map<std::string, Value>& inputs,
                 double d = 0, std::string* text = nullptr) {
    TranslateStage stage(kStageVertex);
    // Each call builds a new stage and copies flags_ into it, so a test can change a flag between
    // two calls and only the later one sees it.
    stage.translatorFlags = flags_;
    const std::string source = std::string("#version 400\n") + kExtensions +
                               "in vec4 f;\nin ivec4 i;\nin uvec4 u;\nuniform double d;\n" + resultType +
                               " result;\nvoid main() {\n" + body + "\n}\n";
    return EvaluateResult(stage, source, inputs, text, [&](IlEvaluator& eval) {
      // The uniform is not one of the named inputs, so its value is written into the register its
      // symbol names. Without a symbol for d there is no register to seed and the step is skipped.
      if (const GLSymbol* uniform = stage.symbolTables.uniformSymbols["d"]; uniform != nullptr)
        IlEvaluator::SetDouble(eval.Reg(static_cast<uint32_t>(uniform->GetILRegisterType()),
                                        static_cast<uint32_t>(uniform->registerNumber)),
                               0, d);
    });
  }

  // The info log of a translation expected to fail.
  std::string Refused(const std::string& body, int32_t stageKind = kStageVertex) {
    TranslateStage stage(stageKind);
    stage.translatorFlags = flags_;
    const std::string source = std::string("#version 400\n") + kExtensions +
                               "in vec4 f;\nin ivec4 i;\nuniform double d;\nvoid main() {\n" + body + "\n}\n";
    // A non-fatal expectation: the log is still returned when the translation unexpectedly
    // succeeds, so the caller's check can show it.
    EXPECT_EQ(Translate(stage, source), 0) << source;
    return stage.messages.InfoLog();
  }

  // googletest builds a new fixture for each TEST_F, so flags set in one test do not reach the
  // next.
  GLCompiler::TranslatorFlags flags_;
};

TEST_F(UnaryBuiltIns, BitsHalvesAndBytes) {
  flags_.mediaInstructions = 1;
  // The first three words are their own mirror image; only 0x00F0F00F shows that bits really are
  // reversed, becoming 0xF00F0F00. It holds three F digits, hence the count of 12.
  const Value I = {0u, 0xFFFFFFFFu, 0x80000001u, 0x00F0F00Fu};
  Value counts = Evaluate("ivec4", "result = bitCount(i);", {{"i", I}});
  EXPECT_EQ(counts, (Value{0, 32, 2, 12}));
  Value reversed = Evaluate("ivec4", "result = bitfieldReverse(i);", {{"i", I}});
  EXPECT_EQ(reversed, (Value{0, 0xFFFFFFFFu, 0x80000001u, 0xF00F0F00u}));
  // All four are exact in half precision, 65504 being the largest finite half and the last value
  // 2^-14 the smallest normal one. The round trip can therefore be compared with equality.
  const float halves[4] = {1.0f, -2.5f, 65504.0f, 0.000061035156f};
  Value floats{};
  for (size_t k = 0; k < 4; ++k) floats[k] = IlEvaluator::F(halves[k]);
  const Value toHalf = Evaluate("uvec4", "result = f32tof16(f);", {{"f", floats}});
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(toHalf[k], glsl::FloatToHalfBits(halves[k])) << k;
  Value halfBits{};
  for (size_t k = 0; k < 4; ++k) halfBits[k] = glsl::FloatToHalfBits(halves[k]);
  // The bits are passed in the signed input i because the f16tof32 row reports diagnostic 20 for
  // an operand whose kind is not int.
  const Value back = Evaluate("vec4", "result = f16tof32(i);", {{"i", halfBits}});
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(IlEvaluator::AsFloat(back[k]), halves[k]) << k;
  // Media: four floats into bytes, and each byte back.
  const Value bytes = Evaluate("int", "result = floatToUint4(f);", {{"f", {IlEvaluator::F(1), IlEvaluator::F(2.75f), IlEvaluator::F(255), IlEvaluator::F(16)}}});
  // The x component lands in the lowest byte: 1, 2.75, 255 and 16 become 01, 02, FF and 10, with
  // 2.75 cut to 2.
  EXPECT_EQ(bytes[0], 0x10FF0201u);
  // The bytes of 0xFF7F8001 from the low end are 01, 80, 7F and FF. They read as unsigned, so 80
  // gives 128 and FF gives 255 rather than negative numbers.
  const Value each = Evaluate("vec4", "result = vec4(uByte0Flt(i.x), uByte1Flt(i.x), uByte2Flt(i.x), uByte3Flt(i.x));",
                              {{"i", {0xFF7F8001u, 0, 0, 0}}});
  EXPECT_EQ(each, (Value{IlEvaluator::F(1), IlEvaluator::F(128), IlEvaluator::F(127), IlEvaluator::F(255)}));
  // Without the chip's media instructions each reports its own diagnostic.
  flags_.mediaInstructions = 0;
  EXPECT_NE(Refused("int x = floatToUint4(f);").find("error(#22)"), std::string::npos);
  // The four byte reads have consecutive diagnostics, 23 for uByte0Flt up to 26 for uByte3Flt.
  for (int k = 0; k < 4; ++k) {
    const std::string log = Refused("float x = uByte" + std::to_string(k) + "Flt(i.x);");
    EXPECT_NE(log.find("error(#" + std::to_string(23 + k) + ")"), std::string::npos) << log;
  }
}

// The native double forms against C++; without the chip's double rcp,
// rsq and sqrt those report 18 and emit nothing.
TEST_F(UnaryBuiltIns, DoubleForms) {
  // Both settings are needed: nativeDoubles opens the double path at all, and shaderModel5 lets
  // the reciprocal and the two square-root forms emit their instruction.
  flags_.nativeDoubles = 1;
  request_.shaderModel5 = 1;
  struct Case {
    const char* call;
    double (*expected)(double);
  };
  const Case cases[] = {
      {"inversesqrt(d)", [](double x) { return 1.0 / std::sqrt(std::fabs(x)); }},
      {"sqrt(abs(d))", [](double x) { return std::sqrt(std::fabs(x)); }},
      {"fract(d)", [](double x) { return x - std::floor(x); }},
      {"abs(d)", [](double x) { return std::fabs(x); }},
      {"sign(d)", [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }},
      {"floor(d)", [](double x) { return std::floor(x); }},
  };
  for (const Case& c : cases) {
    // 2.25 has the exact root 1.5; -7.75 tells floor (-8) from truncation (-7) and has the
    // fraction 0.25; 1e10 + 0.5 has an integer part beyond 32 bits; 0.0 covers the zero result of
    // sign.
    for (const double x : {2.25, -7.75, 1e10 + 0.5, 0.0}) {
      // The reciprocal root is tried on 2.25 and 1e10 + 0.5 only; at 0.0 the expected value would
      // be a division by zero.
      if (std::string(c.call) == "inversesqrt(d)" && x <= 0) continue;
      SCOPED_TRACE(std::string(c.call) + " of " + std::to_string(x));
      std::string text;
      // The table's plain inversesqrt(d) is rewritten to take abs(d), which matches the fabs in
      // its expected function.
      const std::string body = std::string("result = ") + (std::string(c.call) == "inversesqrt(d)" ? "inversesqrt(abs(d))" : c.call) + ";";
      const Value got = Evaluate("double", body, {}, x, &text);
      EXPECT_EQ(IlEvaluator::AsDouble(got, 0), c.expected(x)) << text;
    }
  }
  const Value reciprocal = Evaluate("double", "result = rcp(d);", {}, -0.125);
  EXPECT_EQ(IlEvaluator::AsDouble(reciprocal, 0), -8.0);
  // From here the same three functions must be refused although nativeDoubles is still 1: the
  // check looks at the request, not at the flag.
  request_.shaderModel5 = 0;
  for (const char* call : {"rcp(d)", "inversesqrt(d)", "sqrt(d)"}) {
    TranslateStage stage(kStageVertex);
    stage.translatorFlags = flags_;
    const std::string source = std::string("#version 400\n") + kExtensions +
                               "uniform double d;\nvoid main() { double x = " + call + "; }\n";
    EXPECT_EQ(Translate(stage, source), 0) << call;
    EXPECT_NE(stage.messages.InfoLog().find("error(#18)"), std::string::npos) << stage.messages.InfoLog();
    EXPECT_TRUE(stage.instructions.empty() || Text(stage).find(call) == std::string::npos);
  }
}

// interpolateAt*: one eval instruction of the input in place, the offset
// of eval_snapped in a temporary unless it is a literal; anything but a
// plain input reports 344.
TEST_F(UnaryBuiltIns, InterpolationFunctions) {
  struct Case {
    const char* call;
    const char* expected;
  };
  const Case cases[] = {
      {"interpolateAtCentroid(v)", "eval_centroid r"},
      {"interpolateAtSample(v, s)", "eval_sample_index r"},
      {"interpolateAtOffset(v, vec2(0.25, -0.5))", "eval_snapped r"},
      {"interpolateAtOffset(v, o)", "eval_snapped r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TranslateStage stage(kStageFragment);
    const std::string source = std::string("#version 400\n") + kExtensions +
                               "in vec4 v;\nflat in int s;\nin vec2 o;\nout vec4 r;\nvoid main() { r = " + c.call +
                               "; }\n";
    Run(stage, source);
    const std::string text = Text(stage);
    const size_t at = text.find(c.expected);
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the one eval instruction, so that the search for an input register cannot be
    // satisfied by another line of the listing.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // The interpolant is source 0: an input register.
    EXPECT_NE(line.find(", v"), std::string::npos) << line;
    // Only the call with the varying offset o ends in "o)". Its offset has to be copied by a mov
    // first, whereas vec2(0.25, -0.5) is a literal and may be used directly.
    if (std::string(c.call).find("o)") != std::string::npos) {
      EXPECT_NE(text.find("mov r"), std::string::npos) << text;
    }
  }
  // Three ways not to be a plain input: a swizzled input, and a computed temporary in both the
  // two-argument and the one-argument form.
  for (const char* call : {"vec2 x = interpolateAtCentroid(v.yx);", "vec4 x = interpolateAtSample(w, 1);",
                           "vec4 x = interpolateAtCentroid(w);"}) {
    TranslateStage stage(kStageFragment);
    const std::string source = std::string("#version 400\n") + kExtensions +
                               "in vec4 v;\nvoid main() { vec4 w = v * 2.0; " + call + " }\n";
    EXPECT_EQ(Translate(stage, source), 0) << call;
    EXPECT_NE(stage.messages.InfoLog().find("error(#344)"), std::string::npos) << stage.messages.InfoLog();
    // A refused call may leave one operand as its value, but not both arguments of the
    // two-argument form.
    EXPECT_TRUE(stage.operandStack.size() <= 1u);
  }
}

// The front end hands built-ins their arguments unconverted and records the
// parameter: an int argument of a float built-in is converted first.
TEST_F(UnaryBuiltIns, ArgumentsConvertToTheParameter) {
  // 16777219 is 2^24 + 3, where floats are 2 apart. It lies midway between 16777218 and 16777220
  // and rounds to the one with the even significand, 16777220.
  const Value I = {3, static_cast<uint32_t>(-2), 16777219, 0};
  const Value t = Evaluate("vec4", "result = trunc(i);", {{"i", I}});
  EXPECT_EQ(t, (Value{IlEvaluator::F(3), IlEvaluator::F(-2), IlEvaluator::F(16777220.0f), 0}));
  // Without the conversion exp2 would read the bits of the integer 3 as a tiny float and give
  // about 1 instead of 8.
  const Value a = Evaluate("vec2", "result = vec2(exp2(i.x), radians(i.y));", {{"i", I}});
  EXPECT_EQ(IlEvaluator::AsFloat(a[0]), 8.0f);
  EXPECT_NEAR(IlEvaluator::AsFloat(a[1]), -2.0f * 3.14159265f / 180.0f, 1e-7f);
}

}  // namespace
}  // namespace orv::SCL
