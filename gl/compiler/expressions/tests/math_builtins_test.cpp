// The common math, geometric and arc tangent built-ins: values on the
// reference evaluator against C++, the instructions they choose (as text
// after the disassembler -> assembler round trip), and the double forms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <string>

#include "analysis/il/il_opcode_lookup.h"
#include "gl/compiler/expressions/tests/expression_test_support.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;
using Value = IlEvaluator::Value;
using Vec = std::array<float, 4>;

// Stores the bit pattern of each float in its word, since evaluator registers hold raw 32-bit
// words. Signed zeros, infinities and NaN reach the shader as given. `Floats` is the way back for
// results.
Value Bits(const Vec& v) {
  Value out{};
  for (size_t i = 0; i < 4; ++i) out[i] = IlEvaluator::F(v[i]);
  return out;
}

Vec Floats(const Value& v) {
  Vec out{};
  for (size_t i = 0; i < 4; ++i) out[i] = IlEvaluator::AsFloat(v[i]);
  return out;
}

// These declarations follow the `#version` line in `Evaluate`, so the extension directive comes
// before the first real token. The keys of the `inputs` maps must match these names. A test body
// can't reuse them at global scope, and it brings its own `result` through `declarations`.
constexpr const char* kInputs =
    "#extension GL_EXT_gpu_shader4 : enable\n"
    "in vec4 a;\nin vec4 b;\nin vec4 c;\nin vec4 d;\nin ivec4 i;\nin ivec4 j;\nin uvec4 u;\nin uvec4 w;\n";

// Offers two routes. `Evaluate` runs a body on the evaluator and answers values. `Translated`
// takes a whole source and keeps the stage in `stage_`, so a test can look at instruction words,
// literals, symbols and messages afterwards.
class MathBuiltIns : public testing::ExpressionTest {
 protected:
  // Translates `body` in main of a 1.30 vertex shader with the inputs above
  // set from `inputs` and answers what `result` holds; `text` gets the IL.
  Value Evaluate(const std::string& declarations, const std::string& body, const std::map<std::string, Value>& inputs,
                 std::string* text = nullptr, const GLCompiler::TranslatorFlags* flags = nullptr) {
    // The stage is local, so calls don't affect one another and `stage_` keeps whatever
    // `Translated` last left there. Flags have to be copied in before translation starts.
    TranslateStage stage(kStageVertex);
    if (flags != nullptr) stage.translatorFlags = *flags;
    const std::string source =
        "#version " + std::to_string(version_) + "\n" + kInputs + declarations + "void main() {\n" + body + "\n}\n";
    return EvaluateResult(stage, source, inputs, text);
  }

  // Returns the IL text of a vertex shader given as complete source; neither `version_` nor
  // `kInputs` is added. The new stage replaces the old one, so references taken into `stage_`
  // before a call dangle after it.
  std::string Translated(const std::string& source, const GLCompiler::TranslatorFlags* flags = nullptr) {
    stage_ = std::make_unique<TranslateStage>(kStageVertex);
    if (flags != nullptr) stage_->translatorFlags = *flags;
    // A failed translation is recorded without stopping the test, and the empty text then makes
    // later searches fail too. `stage_` still holds the failed stage and its messages.
    if (Translate(*stage_, source) != 1) {
      ADD_FAILURE() << stage_->messages.InfoLog() << source;
      return {};
    }
    // Expressions push operands while they are translated; one left over here means a built-in
    // pushed and popped unequal numbers.
    EXPECT_TRUE(stage_->operandStack.empty());
    return Text(*stage_);
  }

  // Null until a test calls `Translated` or creates a stage itself; `Evaluate` leaves it alone.
  std::unique_ptr<TranslateStage> stage_;
  // Read by `Evaluate` alone, so it must be set before that call. Sources passed to `Translated`
  // carry their own `#version` line or none.
  int version_ = 130;
};

// Counts plain substring matches, overlapping ones included, because the search resumes one
// character after the last hit. "dp4 r" therefore matches whatever register number follows the r.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Float built-ins on chosen inputs, edge values included (x equal to the
// edge, outside both smoothstep edges, negative operands of mod, every
// quadrant of atan(y, x)).
TEST_F(MathBuiltIns, FloatValuesMatchCpp) {
  // A and B are equal in component 2, which puts step and lessThan exactly on the edge. B[1] is
  // negative to give mod a negative divisor. C leaves the range 0 to 1 in components 2 and 3, so
  // mix has to extrapolate rather than clamp its weight.
  const Vec A = {-2.5f, 0.25f, 3.0f, 7.5f}, B = {1.0f, -0.5f, 3.0f, 2.0f}, C = {0.5f, 0.75f, 2.0f, -1.0f};
  const auto each = [](const std::function<float(size_t)>& f) {
    Vec out{};
    for (size_t k = 0; k < 4; ++k) out[k] = f(k);
    return out;
  };
  // With edges -1 and 4, x = 0.25 gives t = 0.25 and 0.0625 * 2.5 = 0.15625, while -2.5 and 7.5
  // clamp to 0 and 1. The edges must differ, or the division has no usable result.
  const auto smooth = [](float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  };
  // Sums the first n components, so one helper serves the vec2, vec3 and vec4 forms.
  const auto dot = [](const Vec& p, const Vec& q, int n) {
    float s = 0;
    for (int k = 0; k < n; ++k) s += p[static_cast<size_t>(k)] * q[static_cast<size_t>(k)];
    return s;
  };
  const Vec I = {0.6f, -0.8f, 0.0f, 0.0f}, N = {0.0f, 1.0f, 0.0f, 0.0f};
  // The two vectors give d = -0.8. With eta 0.5, k = 1 - 0.25 * 0.36 = 0.91 and the ray bends;
  // with eta 2.0, k = 1 - 4 * 0.36 = -0.44, which is total internal reflection and must give the
  // zero vector. The table uses both, so both branches of the expansion run.
  const auto refract = [&](float eta) {
    const float d = dot(N, I, 3), k = 1.0f - eta * eta * (1.0f - d * d);
    Vec out{};
    for (size_t m = 0; m < 3; ++m) out[m] = k < 0 ? 0.0f : eta * I[m] - (eta * d + std::sqrt(k)) * N[m];
    return out;
  };
  struct Case {
    std::string declarations, body;
    Vec a, b, c;
    Vec expected;
    int width = 4;
  };
  // Clamp with vector bounds is spelled fmin(C, fmax(B, A)) because some lower bounds exceed the
  // upper ones, which std::clamp doesn't allow: component 0 gives max(1, -2.5) = 1, then min(0.5,
  // 1) = 0.5. Mod takes the divisor's sign: 0.25 mod -0.5 is 0.25 + 0.5 * -1 = -0.25. Pow gets b *
  // b + 1 to keep its base positive. The faceforward pair flips the sign of a dot product of
  // 6.125, covering both outcomes.
  const Case cases[] = {
      {"vec4 result;\n", "result = min(a, b);", A, B, C, each([&](size_t k) { return std::fmin(A[k], B[k]); })},
      {"vec4 result;\n", "result = max(a, b);", A, B, C, each([&](size_t k) { return std::fmax(A[k], B[k]); })},
      {"vec4 result;\n", "result = clamp(a, -1.0, 2.0);", A, B, C,
       each([&](size_t k) { return std::clamp(A[k], -1.0f, 2.0f); })},
      {"vec4 result;\n", "result = clamp(a, b, c);", A, B, C,
       each([&](size_t k) { return std::fmin(C[k], std::fmax(B[k], A[k])); })},
      {"vec4 result;\n", "result = mix(a, b, c);", A, B, C,
       each([&](size_t k) { return A[k] * (1.0f - C[k]) + B[k] * C[k]; })},
      {"vec4 result;\n", "result = mix(a, b, 0.25);", A, B, C,
       each([&](size_t k) { return A[k] * 0.75f + B[k] * 0.25f; })},
      {"vec4 result;\n", "result = mix(a, b, lessThan(a, b));", A, B, C,
       each([&](size_t k) { return A[k] < B[k] ? B[k] : A[k]; })},
      {"vec4 result;\n", "result = step(b, a);", A, B, C, each([&](size_t k) { return A[k] < B[k] ? 0.0f : 1.0f; })},
      {"vec4 result;\n", "result = step(0.25, a);", A, B, C, each([&](size_t k) { return A[k] < 0.25f ? 0.0f : 1.0f; })},
      {"vec4 result;\n", "result = smoothstep(-1.0, 4.0, a);", A, B, C,
       each([&](size_t k) { return smooth(-1.0f, 4.0f, A[k]); })},
      {"vec4 result;\n", "result = smoothstep(c.x, b.z, a);", A, B, C,
       each([&](size_t k) { return smooth(C[0], B[2], A[k]); })},
      {"vec4 result;\n", "result = mod(a, b);", A, B, C,
       each([&](size_t k) { return A[k] - B[k] * std::floor(A[k] / B[k]); })},
      {"vec4 result;\n", "result = mod(a, 2.0);", A, B, C,
       each([&](size_t k) { return A[k] - 2.0f * std::floor(A[k] / 2.0f); })},
      {"vec4 result;\n", "vec4 whole;\nresult = modf(a, whole);", A, B, C,
       each([&](size_t k) { return A[k] - std::trunc(A[k]); })},
      {"vec4 result;\n", "modf(a, result);", A, B, C, each([&](size_t k) { return std::trunc(A[k]); })},
      {"vec4 result;\n", "result = pow(b * b + 1.0, c);", A, B, C,
       each([&](size_t k) { return std::pow(B[k] * B[k] + 1.0f, C[k]); })},
      {"vec4 result;\n", "result = vec4(dot(a.xyz, b.xyz), dot(a, b), dot(a.xy, c.xy), dot(a.x, c.x));", A, B, C,
       {dot(A, B, 3), dot(A, B, 4), dot(A, C, 2), A[0] * C[0]}},
      {"vec4 result;\n", "result = vec4(cross(a.xyz, b.xyz), 1.0);", A, B, C,
       {A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0], 1.0f}},
      {"vec4 result;\n", "result = vec4(distance(a, b), distance(a.xy, b.zw), distance(a.z, b.y), length(a.xyz));", A,
       B, C,
       {std::sqrt(dot(each([&](size_t k) { return A[k] - B[k]; }), each([&](size_t k) { return A[k] - B[k]; }), 4)),
        std::hypot(A[0] - B[2], A[1] - B[3]), std::fabs(A[2] - B[1]), std::sqrt(dot(A, A, 3))}},
      {"vec4 result;\n", "result = vec4(reflect(a.xyz, vec3(b.x, 0.0, 0.0)), 0.0);", A, B, C,
       {A[0] - 2.0f * A[0] * B[0] * B[0], A[1], A[2], 0.0f}},
      {"vec4 result;\n", "result = vec4(faceforward(a.xyz, b.xyz, c.xyz), 0.0);", A, B, C,
       each([&](size_t k) { return k == 3 ? 0.0f : dot(C, B, 3) < 0 ? A[k] : -A[k]; })},
      {"vec4 result;\n", "result = vec4(faceforward(a.xyz, b.xyz, -c.xyz), 0.0);", A, B, C,
       each([&](size_t k) { return k == 3 ? 0.0f : -dot(C, B, 3) < 0 ? A[k] : -A[k]; })},
      {"vec4 result;\n", "result = vec4(refract(a.xyz, b.xyz, c.x), 0.0);", I, N, {0.5f, 0, 0, 0}, refract(0.5f)},
      {"vec4 result;\n", "result = vec4(refract(a.xyz, b.xyz, c.x), 0.0);", I, N, {2.0f, 0, 0, 0}, refract(2.0f)},
      {"vec4 result;\n", "result = atan(a);", A, B, C, each([&](size_t k) { return std::atan(A[k]); })},
      {"vec4 result;\n", "result = atan(a, b);", {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f, -1.0f}, C,
       {std::numbers::pi_v<float> / 2, 0.0f, std::numbers::pi_v<float>, std::atan2(1.0f, -1.0f)}},
      {"vec4 result;\n", "result = atan(a, b);", {-1.0f, 0.0f, -1.0f, 2.0f}, {-1.0f, 1.0f, 0.0f, 3.0f}, C,
       {std::atan2(-1.0f, -1.0f), 0.0f, -std::numbers::pi_v<float> / 2, std::atan2(2.0f, 3.0f)}},
      {"vec4 result;\n", "result = vec4(atan(a.y, a.x), atan(b.x), 0.0, 0.0);", {-3.0f, 4.0f, 0, 0}, {-2.0f, 0, 0, 0}, C,
       {std::atan2(4.0f, -3.0f), std::atan(-2.0f), 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text;
    const Vec got = Floats(Evaluate(c.declarations, c.body, {{"a", Bits(c.a)}, {"b", Bits(c.b)}, {"c", Bits(c.c)}}, &text));
    // The tolerance is absolute up to magnitude 1 and relative above it: an expected 7.5 may be
    // off by 1.5e-5, an expected 0 by 2e-6.
    for (size_t k = 0; k < static_cast<size_t>(c.width); ++k)
      EXPECT_NEAR(got[k], c.expected[k], 2e-6f * std::max(1.0f, std::fabs(c.expected[k]))) << k << "\n" << text;
  }
}

// The operands tell signed, unsigned and float comparison apart. In component 3 the signed minimum
// of 2147483647 and 0x80000000 is the latter, which an unsigned compare would reverse. In
// component 2, 0x80000001 and 0x80000000 round to the same float, so a detour through float would
// lose the difference.
TEST_F(MathBuiltIns, IntegerSelectionsKeepTheirClass) {
  const Value I = {static_cast<uint32_t>(-7), 0, 4, 2147483647u};
  const Value J = {static_cast<uint32_t>(-8), 1, 4, 0x80000000u};
  const Value U = {0xFFFFFFFFu, 2, 0x80000001u, 5};
  const Value W = {1, 3, 0x80000000u, 5};
  const auto each = [](const std::function<uint32_t(size_t)>& f) {
    Value out{};
    for (size_t k = 0; k < 4; ++k) out[k] = f(k);
    return out;
  };
  // Views a register word as signed for the C++ side; the expected result is cast back, since
  // `Value` holds unsigned words.
  const auto s = [](uint32_t v) { return static_cast<int32_t>(v); };
  struct Case {
    std::string declarations, body;
    Value expected;
  };
  const Case cases[] = {
      {"ivec4 result;\n", "result = min(i, j);", each([&](size_t k) { return static_cast<uint32_t>(std::min(s(I[k]), s(J[k]))); })},
      {"ivec4 result;\n", "result = max(i, j);", each([&](size_t k) { return static_cast<uint32_t>(std::max(s(I[k]), s(J[k]))); })},
      {"ivec4 result;\n", "result = clamp(i, -3, 5);",
       each([&](size_t k) { return static_cast<uint32_t>(std::clamp(s(I[k]), -3, 5)); })},
      {"uvec4 result;\n", "result = min(u, w);", each([&](size_t k) { return std::min(U[k], W[k]); })},
      {"uvec4 result;\n", "result = max(u, w);", each([&](size_t k) { return std::max(U[k], W[k]); })},
      {"uvec4 result;\n", "result = clamp(u, 3u, 0x80000000u);",
       each([&](size_t k) { return std::clamp(U[k], 3u, 0x80000000u); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Whole words are compared without tolerance, so a result that is off by one, or was converted
    // to float, fails.
    EXPECT_EQ(Evaluate(c.declarations, c.body, {{"i", I}, {"j", J}, {"u", U}, {"w", W}}), c.expected);
  }
}

// The instructions each built-in chooses, with their operand order.
TEST_F(MathBuiltIns, InstructionShapes) {
  // Uniforms give the operands fixed constant registers in declaration order: x is c32768, y is
  // c32769 and z is c32770. The expected texts below rely on this, so reordering these
  // declarations breaks them.
  const std::string in = "uniform vec4 x;\nuniform vec4 y;\nuniform vec4 z;\nuniform bvec4 s;\n";
  struct Case {
    std::string body;
    std::vector<std::string> inOrder;  // appear in this order
  };
  // The trailing r in an entry is the start of a temporary destination register. A three-component
  // dot product is a dp4 with the fourth component of one source swizzled to 0, hence .xyz0. Pow
  // is scalar, so a vec4 takes four, and the vec3 atan needs one if block per component. Modf
  // truncates as sign times floor of the absolute value: -2.5 becomes -1 * 2 = -2, and the
  // subtraction leaves -0.5.
  const Case cases[] = {
      // source 0 is the last argument.
      {"vec4 r = min(x, y);", {"min r", "c32769, c32768"}},
      {"vec4 r = clamp(x, 0.0, 1.0);", {"max r", "min r"}},
      {"vec4 r = mix(x, y, s);", {"cmov_logical r"}},
      {"vec4 r = mix(x, y, z);", {"lrp r"}},
      {"vec4 r = step(0.5, x);", {"sub r", "cmp_relop(lt)_cmpval(0.0) r"}},
      {"vec4 r = smoothstep(x, y, z);", {"add r", "add r", "div_zeroop(inf_else_max)_sat r", "mul r", "mad r", "mul r"}},
      {"vec4 r = mod(x, y);", {"sub r", "div_zeroop(inf_else_max) r", "add r", "flr r", "mad r"}},
      {"vec4 i; vec4 r = modf(x, i);", {"sgn r", "abs r", "flr r", "mul r", "sub r"}},
      {"vec4 r = pow(x, y);", {"pow r", "pow r", "pow r", "pow r"}},
      {"float r = dot(x.xyz, y.xyz);", {"dp4 r", "c32769.xyz0, c32768.xyz"}},
      {"vec3 r = cross(x.xyz, y.xyz);", {"crs r", "c32768.xyz", "c32769.xyz"}},
      {"vec3 r = reflect(x.xyz, y.xyz);", {"reflect r", "c32768.xyz", "c32769.xyz0"}},
      {"vec3 r = faceforward(x.xyz, y.xyz, z.xyz);", {"faceforward r", "c32770.xyz0, c32769.xyz", "c32768.xyz"}},
      {"vec3 r = refract(x.xyz, y.xyz, z.x);", {"dp4 r", "ifc_relop(lt)", "mov r", "else", "sqrt r", "endif"}},
      {"float r = distance(x.xyz, y.xyz);", {"dist r", "xyz0", "xyz0"}},
      {"vec3 r = atan(x.xyz);", {"if_logicalnz", "endif", "if_logicalnz", "endif", "if_logicalnz", "endif", "atan r", "mad r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = Translated("#version 130\n" + in + "void main() {\n" + c.body + "\n}\n");
    size_t at = 0;
    for (const std::string& piece : c.inOrder) {
      // The search goes on just past the start of the last hit, so a repeated entry such as "add
      // r" needs a second occurrence. Other instructions may stand between the pieces. After a
      // miss the position stays put, so the remaining pieces are still checked.
      const size_t found = text.find(piece, at);
      EXPECT_NE(found, std::string::npos) << piece << "\n" << text;
      if (found != std::string::npos) at = found + 1;
    }
  }
}

// step writes cmp with relation lt and value 0.0 in its opcode word; two
// smoothsteps of one function share the literal holding 3.0 and 2.0.
TEST_F(MathBuiltIns, ControlWordsAndSharedConstants) {
  Translated("#version 130\nuniform vec4 x;\nvoid main() { vec4 r = step(0.5, x); }\n");
  // This refers into the stage that the next `Translated` call destroys, so it has to be examined
  // before that call.
  const auto& code = stage_->instructions;
  EXPECT_NE(std::find(code.begin(), code.end(), 0x5000Du), code.end());
  Translated("#version 130\nuniform vec4 x;\nuniform vec4 y;\n"
             "void main() { vec4 r = smoothstep(x, y, x) + smoothstep(y, x, y); }\n");
  const auto& literals = stage_->literals;
  // 0x40400000 is the bit pattern of 3.0f. Both smoothsteps need it, so a count of 2 would mean
  // the literal was emitted again instead of reused.
  EXPECT_EQ(std::count(literals.begin(), literals.end(), 0x40400000u), 1);
  const auto& smooth = stage_->instructions;
  // Whole words are compared, opcode and control bits together. The count of 2 is one such
  // instruction for each smoothstep.
  EXPECT_EQ(std::count(smooth.begin(), smooth.end(), 0x30020u), 2);
}

// pow with the guard: each component whose base is at or below zero gives
// zero, whatever the other components' bases are.
TEST_F(MathBuiltIns, GuardedPowTestsEachComponent) {
  GLCompiler::TranslatorFlags flags;
  flags.powGuard = 1;
  // Without the guard, -1.0 squared would be 1.0, so the 0.0 expected in the first case can only
  // come from the guard.
  const Vec exponent = {2.0f, 3.0f, 0.5f, 1.0f};
  struct Case {
    Vec base, expected;
  };
  // The first two cases put the negative base in the first and in the last component, so testing
  // one component for the whole vector would spoil the others. The third checks that 0.0 and -0.0
  // both count as at or below zero. Float equality treats the two zeros as equal, so the sign of a
  // zero result isn't checked.
  const Case cases[] = {
      {{-1.0f, 2.0f, 4.0f, 2.0f}, {0.0f, 8.0f, 2.0f, 2.0f}},
      {{3.0f, 2.0f, 4.0f, -2.0f}, {9.0f, 8.0f, 2.0f, 0.0f}},
      {{0.0f, -0.0f, 9.0f, 0.5f}, {0.0f, 0.0f, 3.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(Floats(Evaluate("vec4 result;\n", "result = pow(a, b);", {{"a", Bits(c.base)}, {"b", Bits(exponent)}},
                              &text, &flags)),
              c.expected)
        << text;
  }
  // The same guard on a vec2. The declared result has two components, so just those two are
  // checked.
  const Vec pair = Floats(
      Evaluate("vec2 result;\n", "result = pow(a.xy, vec2(2.0));", {{"a", Bits({-1.0f, 2.0f, 0.0f, 0.0f})}}, nullptr, &flags));
  EXPECT_EQ(pair[0], 0.0f);
  EXPECT_EQ(pair[1], 4.0f);
}

// ftransform multiplies gl_Vertex by the transposed projection matrix (a
// dot product per column), or by the plain one with the option; under
// 1.30 it warns.
TEST_F(MathBuiltIns, FtransformMultipliesTheVertex) {
  // With no `#version` line the shader takes the language default, where ftransform is still an
  // ordinary built-in.
  std::string text = Translated("void main() { gl_Position = ftransform(); }\n");
  EXPECT_EQ(Count(text, "dp4 r"), 4u) << text;
  // The source names neither symbol, so the translator must have entered the vertex input and the
  // matrix itself. The name of the uniform shows which of the two matrices it chose.
  EXPECT_NE(stage_->symbolTables.inputSymbols.find("gl_Vertex"), stage_->symbolTables.inputSymbols.end());
  EXPECT_NE(stage_->symbolTables.uniformSymbols.find("gl_ModelViewProjectionMatrixTranspose"),
            stage_->symbolTables.uniformSymbols.end());
  GLCompiler::TranslatorFlags flags;
  flags.untransposedProjection = 1;
  text = Translated("void main() { gl_Position = ftransform(); }\n", &flags);
  // With the untransposed matrix the product is a sum of columns scaled by the vertex components:
  // four products, of which the last three are accumulated by mad.
  EXPECT_EQ(Count(text, "mad r"), 3u) << text;
  EXPECT_NE(stage_->symbolTables.uniformSymbols.find("gl_ModelViewProjectionMatrix"),
            stage_->symbolTables.uniformSymbols.end());
  // The message must be a warning and not an error, because `Translated` reports a failure when
  // translation doesn't succeed.
  Translated("#version 130\nvoid main() { gl_Position = ftransform(); }\n");
  EXPECT_NE(stage_->messages.InfoLog().find("ftransform()"), std::string::npos) << stage_->messages.InfoLog();
}

// The expansions of the one-argument built-ins the IL lacks, edge values
// included (infinities and NaN for isinf, 0 for the hyperbolic functions).
TEST_F(MathBuiltIns, ExpansionValuesMatchCpp) {
  const float inf = std::numeric_limits<float>::infinity();
  // B stays at 1 or above and C strictly between -1 and 1, the domains of acosh and atanh. B
  // includes 1.0, where acosh is exactly 0.
  const Vec A = {0.0f, 0.5f, -1.25f, 3.0f}, B = {1.0f, 2.5f, 10.0f, 1.0f}, C = {0.0f, 0.5f, -0.75f, 0.25f};
  struct Case {
    std::string body;
    std::function<float(size_t)> expected;
  };
  // The asinh row guards against cancellation. For a = 3 the argument is -30000, and in float x +
  // sqrt(x * x + 1) is -30000 + 30000 = 0, whose logarithm is -infinity. For tanh the same
  // component gives 300, well past the roughly 88.7 where e^x overflows a float.
  const Case cases[] = {
      {"result = sinh(a);", [&](size_t k) { return std::sinh(A[k]); }},
      {"result = cosh(a);", [&](size_t k) { return std::cosh(A[k]); }},
      {"result = tanh(a);", [&](size_t k) { return std::tanh(A[k]); }},
      {"result = asinh(a);", [&](size_t k) { return std::asinh(A[k]); }},
      {"result = acosh(b);", [&](size_t k) { return std::acosh(B[k]); }},
      {"result = atanh(c);", [&](size_t k) { return std::atanh(C[k]); }},
      // Far out: tanh saturates (e^x alone overflows), asinh keeps its sign.
      {"result = tanh(a * 100.0);", [&](size_t k) { return std::tanh(A[k] * 100.0f); }},
      {"result = asinh(a * -10000.0);", [&](size_t k) { return std::asinh(A[k] * -10000.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text;
    const Vec got = Floats(Evaluate("vec4 result;\n", c.body, {{"a", Bits(A)}, {"b", Bits(B)}, {"c", Bits(C)}}, &text));
    for (size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(got[k], c.expected(k), 4e-6f * std::max(1.0f, std::fabs(c.expected(k)))) << k << "\n" << text;
  }
  // A true bool is a word with all bits set, a false one is 0. Both infinities count, while NaN
  // must not.
  const Value infinities = Evaluate("bvec4 result;\n", "result = isinf(a);",
                                    {{"a", Bits({inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1.0f})}});
  EXPECT_EQ(infinities, (Value{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}));
  const Value nans = Evaluate("bvec4 result;\n", "result = isnan(a);",
                              {{"a", Bits({inf, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f})}});
  EXPECT_EQ(nans, (Value{0, 0xFFFFFFFFu, 0, 0}));
  // Noise is expected to be plain zero. The comparison covers four words, so the component past
  // the vec3 has to read as zero as well.
  EXPECT_EQ(Floats(Evaluate("vec3 result;\n", "result = noise3(a);", {{"a", Bits(A)}})), (Vec{0, 0, 0, 0}));
}

// fwidth of the fine derivatives sets the fine bit on both derivatives.
TEST_F(MathBuiltIns, FineFwidthMarksBothDerivatives) {
  request_.allowVersion420 = 1;
  // Derivatives exist only in fragment shaders and `Translated` builds a vertex stage, so the
  // stage is created here by hand.
  stage_ = std::make_unique<TranslateStage>(kStageFragment);
  ASSERT_EQ(Translate(*stage_, "#version 400\nin vec4 v;\nout vec4 o;\nvoid main() { o = fwidth_Fine(v); }\n"), 1)
      << stage_->messages.InfoLog();
  Text(*stage_);
  const auto& code = stage_->instructions;
  // The expected word is the bare opcode with this bit added. Whole words are compared, so a
  // derivative without the bit isn't counted, and exactly one dsx and one dsy must carry it.
  const uint32_t fineBit = 1u << 23;
  for (const char* name : {"dsx", "dsy"})
    EXPECT_EQ(std::count(code.begin(), code.end(), il::IlOpcodeByName(name) | fineBit), 1) << name;
}

// Matrix functions checked through identities on the evaluator: the
// inverse undoes the matrix, the determinant matches the one computed here.
TEST_F(MathBuiltIns, MatrixFunctionValues) {
  // The determinant built-in needs GLSL 1.50, above the fixture's default version.
  version_ = 150;
  const Vec A = {2.0f, 1.0f, 0.5f, -1.0f}, B = {0.0f, 3.0f, 1.0f, 2.0f}, C = {1.0f, -2.0f, 4.0f, 0.0f},
            D = {0.5f, 0.0f, -1.0f, 3.0f};
  const std::map<std::string, Value> in = {{"a", Bits(A)}, {"b", Bits(B)}, {"c", Bits(C)}, {"d", Bits(D)}};
  // Determinants by cofactor expansion, column-major columns a, b, c, d.
  const auto det3 = [](const Vec& p, const Vec& q, const Vec& r) {
    // Uses the first three components of each column. For a, b and c it gives 2 * 14 - 0 + 1 * (1
    // - 1.5) = 27.5.
    return p[0] * (q[1] * r[2] - r[1] * q[2]) - q[0] * (p[1] * r[2] - r[1] * p[2]) + r[0] * (p[1] * q[2] - q[1] * p[2]);
  };
  // Drops one component and closes the gap, giving a column of the 3x3 minor: (0, 3, 1, 2) without
  // component 1 becomes (0, 1, 2).
  const auto rows = [](const Vec& v, int skip) {
    Vec out{};
    size_t at = 0;
    for (int k = 0; k < 4; ++k)
      if (k != skip) out[at++] = v[static_cast<size_t>(k)];
    return out;
  };
  // Expands along the first column with alternating signs: 92 + 9 - 3.5 + 10 = 107.5.
  float det4 = 0;
  for (int r = 0; r < 4; ++r)
    det4 += (r % 2 == 0 ? 1.0f : -1.0f) * A[static_cast<size_t>(r)] * det3(rows(B, r), rows(C, r), rows(D, r));
  struct Case {
    std::string body;
    float expected;
  };
  // Negating a 3x3 matrix flips the sign of its determinant, as three factors of -1 remain. A
  // translator that dropped the operand's negation would answer 27.5 instead of -27.5.
  const Case determinants[] = {
      {"result = determinant(mat2(a.xy, b.xy));", A[0] * B[1] - B[0] * A[1]},
      {"result = determinant(mat3(a.xyz, b.xyz, c.xyz));", det3(A, B, C)},
      {"result = determinant(-mat3(a.xyz, b.xyz, c.xyz));", -det3(A, B, C)},
      {"result = determinant(mat4(a, b, c, d));", det4},
  };
  for (const Case& c : determinants) {
    SCOPED_TRACE(c.body);
    std::string text;
    const float got = Floats(Evaluate("float result;\n", c.body, in, &text))[0];
    EXPECT_NEAR(got, c.expected, 1e-4f * std::max(1.0f, std::fabs(c.expected))) << text;
  }
  // inverse(m) * m is the identity, column by column; transpose swaps.
  for (const auto& [matrix, n] : {std::pair<std::string, int>{"mat2(a.xy, b.xy)", 2},
                                  {"mat3(a.xyz, b.xyz, c.xyz)", 3}, {"mat4(a, b, c, d)", 4},
                                  {"-mat3(a.xyz, b.xyz, c.xyz)", 3}}) {
    for (int k = 0; k < n; ++k) {
      // Column k has n components, so the assignment needs a matching swizzle. Zeroing `result`
      // first gives the components beyond n a defined value, which lets the check below run over
      // four rows for every matrix size.
      const std::string body = "result = vec4(0.0);\n" + std::string(n == 4 ? "result" : n == 3 ? "result.xyz" : "result.xy") +
                               " = (inverse(" + matrix + ") * " + matrix + ")[" + std::to_string(k) + "];";
      SCOPED_TRACE(body);
      std::string text;
      const Vec got = Floats(Evaluate("vec4 result;\n", body, in, &text));
      for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(got[static_cast<size_t>(r)], r == k ? 1.0f : 0.0f, 1e-5f) << r << "\n" << text;
    }
  }
  // mat2x3 has two columns of three rows, so its transpose has three columns of two. Column 2
  // collects the z components of a and b, here (0.5, 1.0).
  const Vec t = Floats(Evaluate("vec4 result;\n", "result = vec4(transpose(mat2x3(a.xyz, b.xyz))[2], 0.0, 0.0);", in));
  EXPECT_EQ(t, (Vec{A[2], B[2], 0.0f, 0.0f}));
}

// frexp and ldexp of floats through the exponent field; zero stays zero
// with exponent 0, an exponent past the field saturates it.
TEST_F(MathBuiltIns, FrexpAndLdexpRewriteTheExponentField) {
  // The exponent built-ins need a newer language version, and `request_` has to permit it before
  // the first translation.
  version_ = 400;
  request_.allowVersion420 = 1;
  const Value in = Bits({8.0f, 0.0f, -0.75f, 1.0f});
  // With these exponents ldexp gives 8 * 2^3 = 64, 0 whatever the exponent, and -0.75 * 2^-2 =
  // -0.1875. The last one, 2^200, is beyond the float range and must become infinity.
  const Value J = {3, 5, static_cast<uint32_t>(-2), 200};
  std::string text;
  const Vec mantissa = Floats(Evaluate("vec4 result;\n", "ivec4 e;\nresult = frexp(a, e);", {{"a", in}}, &text));
  EXPECT_EQ(mantissa, (Vec{0.5f, 0.0f, -0.75f, 0.5f})) << text;
  const Value exponent = Evaluate("ivec4 result;\n", "frexp(a, result);", {{"a", in}});
  // The mantissa's magnitude lies in [0.5, 1), so 8 is 0.5 * 2^4 and 1 is 0.5 * 2^1, while -0.75
  // is already in range and gets exponent 0.
  EXPECT_EQ(exponent, (Value{4, 0, 0, 1}));
  const Vec scaled = Floats(Evaluate("vec4 result;\n", "result = ldexp(a, j);", {{"a", in}, {"j", J}}, &text));
  EXPECT_EQ(scaled[0], 64.0f) << text;
  EXPECT_EQ(scaled[1], 0.0f);
  EXPECT_EQ(scaled[2], -0.1875f);
  EXPECT_EQ(scaled[3], std::numeric_limits<float>::infinity());
  // -0.0 keeps its sign through both, with exponent 0.
  const Value negativeZero = Bits({-0.0f, 1.0f, -0.0f, 0.0f});
  // Compared as words because -0.0 == 0.0 as floats; a lost sign would otherwise go unnoticed.
  EXPECT_EQ(Evaluate("vec4 result;\n", "ivec4 e;\nresult = frexp(a, e);", {{"a", negativeZero}})[0], 0x80000000u);
  EXPECT_EQ(Evaluate("ivec4 result;\n", "frexp(a, result);", {{"a", negativeZero}})[0], 0u);
  EXPECT_EQ(Evaluate("vec4 result;\n", "result = ldexp(a, ivec4(5));", {{"a", negativeZero}})[0], 0x80000000u);
}

// The native double forms on the evaluator: multiply-add expansions of the
// geometric built-ins, the double mix, mod, smoothstep, length, normalize.
class DoubleMathBuiltIns : public MathBuiltIns {
 protected:
  // Settings shared by the double tests, made before a body can translate anything. The
  // `nativeDoubles` flag isn't among them, since flags are passed to each `Evaluate` call; a new
  // test must set it itself.
  DoubleMathBuiltIns() {
    request_.doublePrecisionWord = 1;
    request_.allowVersion420 = 1;
    version_ = 400;
  }
};

TEST_F(DoubleMathBuiltIns, ValuesMatchCpp) {
  GLCompiler::TranslatorFlags flags;
  flags.nativeDoubles = 1;
  // The shared inputs have no doubles, so the bodies convert integers, which a double holds
  // exactly. The numbers give round results: 9 + 16 + 144 = 169 makes the length 13, and (3, -4)
  // has length 5, so its normalized y is -0.8.
  const Value I = {3, static_cast<uint32_t>(-4), 12, 5};
  const auto smooth = [](double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
  };
  struct Case {
    std::string body;
    double expected;
  };
  // Mod of -4 by 3 is -4 - 3 * floor(-1.33) = 2, not the -1 of a truncating remainder. In the last
  // row 16777217 is 2^24 + 1, which a float can't hold; a conversion through float would give
  // 16777216.
  const Case cases[] = {
      {"dvec4 p = dvec4(i);\nresult = dot(p.xyz, p.zyx);", 3.0 * 12 + 16 + 12 * 3},
      {"result = dot(dvec2(i.xy), dvec2(i.wz));", 3.0 * 5 - 4 * 12},
      {"result = length(dvec3(i.xyz));", 13.0},
      {"result = distance(dvec2(i.xy), dvec2(i.zw));", std::sqrt(81.0 + 81.0)},
      {"result = cross(dvec3(i.xyz), dvec3(i.zwx)).x;", -4.0 * 3 - 12.0 * 5},
      {"result = cross(dvec3(i.xyz), dvec3(i.zwx)).z;", 3.0 * 5 - (-4.0) * 12},
      {"result = normalize(dvec2(i.xy)).y;", -0.8},
      {"result = mix(double(i.x), double(i.z), 0.25lf);", 3.0 * 0.75 + 12.0 * 0.25},
      {"result = mod(double(i.z), double(i.w));", 2.0},
      {"result = mod(double(i.y), double(i.x));", 2.0},
      {"result = smoothstep(0.0lf, double(i.z), double(i.x));", smooth(0.0, 12.0, 3.0)},
      {"result = smoothstep(0.0lf, double(i.z), double(i.y));", 0.0},
      {"result = clamp(double(i.z), double(i.y), double(i.w));", 5.0},
      // An int argument of a double built-in keeps every bit.
      {"result = max(0.0lf, i.w + 16777212);", 16777217.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::string text;
    const Value got = Evaluate("double result;\n", c.body, {{"i", I}}, &text, &flags);
    // The tolerance is far below float precision, so an inexact result that was narrowed to float
    // on the way fails.
    EXPECT_NEAR(IlEvaluator::AsDouble(got, 0), c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected))) << text;
  }
}

// trunc, round (half to even) and ceil of doubles, ties and whole numbers
// among them, and isinf of a double tested on the double itself.
TEST_F(DoubleMathBuiltIns, RoundingAndIsInfValues) {
  GLCompiler::TranslatorFlags flags;
  flags.nativeDoubles = 1;
  struct Rounding {
    const char* function;
    // The argument times ten, passed as an integer and divided in the shader, so 25 becomes 2.5,
    // an exact tie.
    int tenths;
    double expected;
  };
  // The ties show half to even: 2.5 goes down to 2 and 3.5 up to 4, where adding 0.5 and taking
  // the floor would give 3 for the first. The whole numbers 20 and -20 must come back unchanged.
  const Rounding roundings[] = {
      {"trunc", 27, 2.0}, {"trunc", -27, -2.0}, {"trunc", -20, -2.0}, {"round", 25, 2.0},  {"round", 35, 4.0},
      {"round", -25, -2.0}, {"round", 24, 2.0}, {"ceil", 20, 2.0},    {"ceil", 21, 3.0},   {"ceil", -21, -2.0},
  };
  for (const Rounding& c : roundings) {
    const std::string body = std::string("result = ") + c.function + "(double(j.x) / 10.0lf);";
    SCOPED_TRACE(body + " j.x=" + std::to_string(c.tenths));
    std::string text;
    const Value got = Evaluate("double result;\n", body, {{"j", {static_cast<uint32_t>(c.tenths), 0, 0, 0}}}, &text, &flags);
    EXPECT_EQ(IlEvaluator::AsDouble(got, 0), c.expected) << text;
  }
  // j = (1, -1, 0, 0): 1e300, +inf, -inf, NaN (inf * 0) and 1.0.
  const std::string big = "double big = double(j.x) * 1e300lf;\n";
  const uint32_t yes = 0xFFFFFFFFu;
  struct Infinity {
    std::string body;
    Value expected;
  };
  const Infinity infinities[] = {
      {"result = bvec4(isinf(dvec2(big, big * 1e300lf)), isinf(double(j.y) * big * 1e300lf), isinf(double(j.x)));",
       {0, yes, yes, 0}},
      {"result = bvec4(isinf(big * 1e300lf * double(j.z)), isinf(-big), false, false);", {0, 0, 0, 0}},
  };
  for (const Infinity& c : infinities) {
    SCOPED_TRACE(c.body);
    std::string text;
    EXPECT_EQ(Evaluate("bvec4 result;\n", big + c.body, {{"j", {1, static_cast<uint32_t>(-1), 0, 0}}}, &text, &flags),
              c.expected)
        << text;
  }
}

// determinant and inverse of a dmat3 array element chosen at run time, and
// of its negation: against C++, the inverse times the matrix the identity.
TEST_F(DoubleMathBuiltIns, MatrixFunctionsOfIndexedAndNegatedElements) {
  GLCompiler::TranslatorFlags flags;
  flags.nativeDoubles = 1;
  // Columns (2, 1, 0), (0, 3, 1), (0, 1, 2): determinant 10.
  const std::map<std::string, Value> in = {{"i", {2, 1, 0, 1}}, {"j", {0, 3, 1, 1}}};
  // Element 0 is the identity and element 1 the matrix under test, picked by j.w = 1 so the index
  // isn't known at translation time. Reading the wrong element would give determinant 1 instead of
  // 10.
  const std::string matrices = "dmat3 m[2];\nm[0] = dmat3(1.0lf);\nm[1] = dmat3(dvec3(i.xyz), dvec3(j.xyz), dvec3(i.zwx));\n";
  for (const auto& [operand, det] : {std::pair<std::string, double>{"m[j.w]", 10.0}, {"-m[j.w]", -10.0}}) {
    std::string text;
    Value got = Evaluate("double result;\n", matrices + "result = determinant(" + operand + ");", in, &text, &flags);
    EXPECT_NEAR(IlEvaluator::AsDouble(got, 0), det, 1e-12) << operand << "\n" << text;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) {
        // Reads one entry of the product per evaluation, because `result` is a single double.
        // Entry [c][r] is column c, row r.
        const std::string body = matrices + "result = (inverse(" + operand + ") * " + operand + ")[" +
                                 std::to_string(c) + "][" + std::to_string(r) + "];";
        SCOPED_TRACE(body);
        got = Evaluate("double result;\n", body, in, &text, &flags);
        EXPECT_NEAR(IlEvaluator::AsDouble(got, 0), c == r ? 1.0 : 0.0, 1e-12) << text;
      }
  }
}

}  // namespace
}  // namespace orv::SCL
