// The packing built-ins on the reference evaluator: each pack form against
// the front end's folding of the same constants, the unpack forms against
// their definition in C++, and the double forms bit for bit.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "gl/compiler/expressions/tests/expression_test_support.h"
#include "glsl/tree/fold_operators.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;
using Value = IlEvaluator::Value;

class Packing : public testing::ExpressionTest {
 protected:
  Packing() {
    request_.allowVersion420 = 1;
    request_.doublePrecisionWord = 1;
  }

  // `body` in main of a 4.00 vertex shader with the inputs a (vec4), u
  // (uint) and d (double) set from `inputs`; what `result` holds.
  Value Evaluate(const std::string& resultType, const std::string& body, const std::map<std::string, Value>& inputs,
                 std::string* text = nullptr, int nativeDoubles = 0) {
    TranslateStage stage(kStageVertex);
    stage.translatorFlags.nativeDoubles = nativeDoubles;
    const std::string source = "#version 400\n#extension GL_ARB_shading_language_packing : enable\n#extension GL_EXT_gpu_shader4 : enable\n"
                               "in vec4 a;\nin uint u;\nin uvec2 w;\n" +
                               resultType + " result;\nvoid main() {\n" + body + "\n}\n";
    return EvaluateResult(stage, source, inputs, text);
  }

  static Value FloatBits(float x, float y, float z, float w) {
    return {IlEvaluator::F(x), IlEvaluator::F(y), IlEvaluator::F(z), IlEvaluator::F(w)};
  }
};

std::string Literal(float f) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(f));
  std::string s = buffer;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Run-time packing equals the front end's folding of the same values:
// clamped at both ends, negative values wrapped, fractions toward zero.
TEST_F(Packing, PackFormsMatchTheFrontEndFolding) {
  const float inputs[][4] = {{1.0f, 0.0f, -1.0f, 0.5f},   {-0.3f, 0.3f, 2.0f, -2.0f}, {-0.5f, 0.999f, -0.999f, 0.25f},
                             {0.75f, -0.75f, 1e-6f, -1e-6f}, {1.5f, -1.5f, 0.001f, -0.7f}};
  struct Form {
    const char* name;
    int width;
  };
  const Form forms[] = {{"packUnorm2x16", 2}, {"packSnorm2x16", 2}, {"packUnorm4x8", 4},
                        {"packSnorm4x8", 4},  {"packHalf2x16", 2}};
  for (const Form& form : forms) {
    for (const auto& in : inputs) {
      const std::string swizzle = form.width == 2 ? ".xy" : "";
      std::string constant = form.width == 2 ? "vec2(" : "vec4(";
      for (int k = 0; k < form.width; ++k) constant += (k > 0 ? ", " : "") + Literal(in[k]);
      constant += ")";
      SCOPED_TRACE(std::string(form.name) + constant);
      std::string text;
      const Value got = Evaluate("uint", "result = " + std::string(form.name) + "(a" + swizzle + ");",
                                 {{"a", FloatBits(in[0], in[1], in[2], in[3])}}, &text);
      const Value folded = Evaluate("uint", "result = " + std::string(form.name) + "(" + constant + ");", {});
      EXPECT_EQ(got[0], folded[0]) << std::hex << got[0] << " folded " << folded[0] << "\n" << text;
    }
  }
  // The Part's own values and a NaN (clamped to 0).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Evaluate("uint", "result = packUnorm2x16(a.xy);", {{"a", FloatBits(1, 0, 0, 0)}})[0], 0x0000FFFFu);
  EXPECT_EQ(Evaluate("uint", "result = packUnorm4x8(a);", {{"a", FloatBits(1, 1, 1, 1)}})[0], 0xFFFFFFFFu);
  EXPECT_EQ(Evaluate("uint", "result = packSnorm4x8(a);", {{"a", FloatBits(-1, -1, -1, -1)}})[0], 0x81818181u);
  EXPECT_EQ(Evaluate("uint", "result = packSnorm2x16(a.xy);", {{"a", FloatBits(-1, 0, 0, 0)}})[0], 0x00008001u);
  EXPECT_EQ(Evaluate("uint", "result = packUnorm2x16(a.xy);", {{"a", FloatBits(nan, 0.5f, 0, 0)}})[0], 0x7FFF0000u);
  EXPECT_EQ(Evaluate("uint", "result = packHalf2x16(a.xy);", {{"a", FloatBits(1.0f, -2.0f, 0, 0)}})[0], 0xC0003C00u);
}

// Unpacking against the definitions: bytes and halves over 255, 127,
// 65535 and 32767, the signed forms clamped at -1; halves as folded.
TEST_F(Packing, UnpackFormsMatchTheirDefinitions) {
  const uint32_t words[] = {0u,          0xFFFFFFFFu, 0xFF000000u, 0x0081807Fu, 0x80007FFFu,
                            0x0000FFFFu, 0x00008000u, 0xC0003C00u, 0x12345678u, 0x7C00FBFFu};
  const auto snorm = [](int32_t v, float scale) { return std::fmax(static_cast<float>(v) / scale, -1.0f); };
  for (uint32_t word : words) {
    SCOPED_TRACE(std::to_string(word));
    const std::map<std::string, Value> in = {{"u", {word, word, word, word}}};
    std::string text;
    const Value bytes = Evaluate("vec4", "result = unpackUnorm4x8(u);", in, &text);
    const Value signedBytes = Evaluate("vec4", "result = unpackSnorm4x8(u);", in);
    for (int k = 0; k < 4; ++k) {
      const uint32_t b = (word >> (8 * k)) & 0xFFu;
      EXPECT_NEAR(IlEvaluator::AsFloat(bytes[static_cast<size_t>(k)]), static_cast<float>(b) / 255.0f, 1e-7f)
          << k << "\n" << text;
      EXPECT_NEAR(IlEvaluator::AsFloat(signedBytes[static_cast<size_t>(k)]),
                  snorm(static_cast<int8_t>(b), 127.0f), 2e-7f) << k;
    }
    const Value halves = Evaluate("vec2", "result = unpackUnorm2x16(u);", in);
    const Value signedHalves = Evaluate("vec2", "result = unpackSnorm2x16(u);", in);
    const Value floats = Evaluate("vec2", "result = unpackHalf2x16(u);", in);
    for (int k = 0; k < 2; ++k) {
      const uint32_t h = (word >> (16 * k)) & 0xFFFFu;
      EXPECT_NEAR(IlEvaluator::AsFloat(halves[static_cast<size_t>(k)]), static_cast<float>(h) / 65535.0f, 1e-7f) << k;
      EXPECT_NEAR(IlEvaluator::AsFloat(signedHalves[static_cast<size_t>(k)]),
                  snorm(static_cast<int16_t>(h), 32767.0f), 2e-7f) << k;
      EXPECT_EQ(IlEvaluator::AsFloat(floats[static_cast<size_t>(k)]), glsl::HalfBitsToFloat(h)) << k;
    }
  }
  // Exactly -1 at the most negative codes, exactly 1 at the largest.
  const Value ends = Evaluate("vec4", "result = unpackSnorm4x8(u);", {{"u", {0x7F7F8081u, 0, 0, 0}}});
  EXPECT_EQ(ends, FloatBits(-1.0f, -1.0f, 1.0f, 1.0f));
  EXPECT_EQ(Evaluate("vec2", "result = unpackSnorm2x16(u);", {{"u", {0x7FFF8000u, 0, 0, 0}}}),
            (Value{IlEvaluator::F(-1.0f), IlEvaluator::F(1.0f), 0, 0}));
}

// The instructions each form chooses.
TEST_F(Packing, InstructionShapes) {
  struct Case {
    const char* body;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {"result = float(packUnorm2x16(a.xy));", {"mul r", "_clamp", "ftou", "umad"}},
      {"result = float(packUnorm4x8(a));", {"_clamp", "f2u4"}},
      {"result = float(packSnorm4x8(a));", {"clamp", "trc", "cmp", "f2u4"}},
      {"result = float(packHalf2x16(a.xy));", {"f2f16", "umad"}},
      {"result = unpackUnorm4x8(u).x;", {"unpack0", "unpack1", "unpack2", "unpack3", "div_zeroop(inf_else_max)"}},
      {"result = unpackHalf2x16(u).x;", {"ushr", "iand", "f162f"}},
      {"result = unpackSnorm2x16(u).x;", {"ushr", "iand", "utof", "max", "cmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text;
    Evaluate("float", c.body, {}, &text);
    for (const std::string& word : c.present) EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  }
}

// A double as its two words: low word first, both ways, exact; a negated
// double reads with only its sign bit changed.
TEST_F(Packing, DoubleWords) {
  const double values[] = {1.0, -2.5, 1e-300, 123456789.123456789, std::numeric_limits<double>::infinity()};
  for (double v : values) {
    SCOPED_TRACE(v);
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const uint32_t lo = static_cast<uint32_t>(bits), hi = static_cast<uint32_t>(bits >> 32);
    std::string text;
    const Value packed = Evaluate("double", "result = packDouble2x32(w);", {{"w", {lo, hi, 0, 0}}}, &text, 1);
    EXPECT_EQ(IlEvaluator::AsDouble(packed, 0), v) << text;
    const Value both =
        Evaluate("uvec2", "result = unpackDouble2x32(packDouble2x32(w));", {{"w", {lo, hi, 0, 0}}}, &text, 1);
    EXPECT_EQ(both[0], lo) << text;
    EXPECT_EQ(both[1], hi);
    const Value negated =
        Evaluate("uvec2", "result = unpackDouble2x32(-packDouble2x32(w));", {{"w", {lo, hi, 0, 0}}}, &text, 1);
    EXPECT_EQ(negated[0], lo) << text;
    EXPECT_EQ(negated[1], hi ^ 0x80000000u);
  }
  // The second double of a vector comes from z and w.
  const Value second = Evaluate("uvec2", "dvec2 p = dvec2(1.0lf, packDouble2x32(w));\nresult = unpackDouble2x32(p.y);",
                                {{"w", {0x11223344u, 0x40302010u, 0, 0}}}, nullptr, 1);
  EXPECT_EQ(second, (Value{0x11223344u, 0x40302010u, 0, 0}));
}

// Under double emulation the words go through the emulation's input and
// output conversions, whose bodies the program layer owns.
TEST_F(Packing, EmulatedDoublesCallTheConversions) {
  for (const auto& [body, name] : {std::pair<std::string, std::string>{"result = packDouble2x32(w) == 0.0lf;", "CONVERTINPUT"},
                                   {"result = unpackDouble2x32(d).x == 0u;", "CONVERTOUTPUT"}}) {
    TranslateStage stage(kStageVertex);
    stage.translatorFlags.nativeDoubles = 1;
    const std::string source = "#version 400\n#pragma demulate(on)\n#extension GL_EXT_gpu_shader4 : enable\n"
                               "in vec4 a;\nin uvec2 w;\nuniform double d;\nbool result;\nvoid main() {\n" +
                               body + "\n}\n";
    EXPECT_EQ(Translate(stage, source), 0) << body;
    EXPECT_NE(stage.messages.InfoLog().find("__ZEVX_IFI_DPEMU_" + name), std::string::npos)
        << stage.messages.InfoLog();
  }
}

}  // namespace
}  // namespace orv::SCL
