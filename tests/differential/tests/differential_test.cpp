// The check's outcomes on small programs: agreement with outputs compared,
// refusals counted apart, and a difference reported with the program, the
// inputs, the lane, the output and both values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/vliw/tests/vliw_encode.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "tests/differential/compiled_program.h"
#include "tests/differential/differential.h"
#include "tests/differential/stage_interface.h"

namespace orv::differential {
namespace {

// A program of `kind` agrees on chips 32, 36 and 40, with at least
// `leastChannels` output channels compared.
void ExpectAgreedOnKivoChips(const std::string& source, uint64_t seed, int kind = 2, int rounds = 2,
                             int leastChannels = 1) {
  for (int chip : {32, 36, 40}) {
    const DifferentialResult r = RunDifferential(source, kind, chip, seed, rounds);
    EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << r.report;
    EXPECT_GE(r.channelsCompared, leastChannels) << "chip " << chip;
  }
}

TEST(Differential, ArithmeticIntegerAndFlowAgreeOnEveryKivoChip) {
  const std::string source =
      "#version 130\n"
      "uniform vec4 scale;\n"
      "uniform int count;\n"
      "in vec4 colour;\n"
      "void main() {\n"
      "  vec4 c = colour * scale + vec4(0.25);\n"
      "  int n = int(colour.x * 8.0) & 7;\n"
      "  for (int i = 0; i < 4; ++i) if (i < n) c.x += 0.5;\n"
      "  if (c.y > 0.0) c.z = float(n ^ count);\n"
      "  gl_FragColor = c;\n"
      "}\n";
  for (int chip : {32, 36, 40}) {
    const DifferentialResult r = RunDifferential(source, 2, chip, 7, 3);
    EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << r.report;
    EXPECT_EQ(r.roundsRun, 3);
    EXPECT_EQ(r.channelsCompared, 3 * kLanes * 4);
  }
}

// The position, every parameter (through the record's export table), the
// point size and the clip-distance vectors (position exports after it).
TEST(Differential, VertexPositionParametersAndDistancesAreCompared) {
  struct Case {
    const char* source;
    int channelsPerLane;
  };
  const Case cases[] = {
      {"uniform mat4 mvp;\n"
       "attribute vec4 position;\n"
       "attribute vec2 offset;\n"
       "varying vec2 uv;\nvarying vec3 tint;\n"
       "void main() { gl_Position = mvp * position + vec4(offset, 0.0, 0.0);\n"
       "  uv = offset * 2.0; tint = position.zyx; }\n",
       4 + 2 + 3},
      {"#version 130\n"
       "in vec4 p;\nout float gl_ClipDistance[6];\n"
       "void main() { gl_Position = p; gl_PointSize = p.w * 2.0;\n"
       "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = p[i % 4] - float(i); }\n",
       4 + 1 + 6},
  };
  for (const Case& c : cases) {
    const DifferentialResult r = RunDifferential(c.source, 1, 36, 3, 2);
    EXPECT_EQ(r.outcome, Outcome::kAgreed) << r.report;
    EXPECT_EQ(r.channelsCompared, 2 * kLanes * c.channelsPerLane) << c.source;
    EXPECT_EQ(r.notCompared, "") << c.source;
  }
}

// Each lane's primitive emits a lane-dependent number of vertices with a cut
// between them; every vertex's position and parameter is compared.
TEST(Differential, GeometryEmitsAndCutsAreCompared) {
  const std::string source =
      "#version 150\n"
      "layout(triangles) in;\nlayout(line_strip, max_vertices = 6) out;\n"
      "in vec4 colour[];\nout vec4 c;\n"
      "void main() {\n"
      "  for (int i = 0; i < 3; ++i) {\n"
      "    if (colour[i].x > 0.0) { c = colour[i] * 2.0; gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
      "    c = colour[i].wzyx; gl_Position = gl_in[i].gl_Position + colour[0]; EmitVertex();\n"
      "    if (i == 1) EndPrimitive();\n"
      "  }\n"
      "}\n";
  ExpectAgreedOnKivoChips(source, 9, 3, 3, 3 * kLanes * 3 * 8);
}

// Uniforms get values of the kind the code reads: an integer one (here
// through a move into a call's parameter and a loop bound) a small integer,
// a float one a float, never a small integer's bits (a denormal, whose sign
// the levels answer differently).
TEST(Differential, UniformsGetValuesOfTheKindTheCodeReads) {
  const std::string source =
      "#version 130\n"
      "uniform float f;\n"
      "uniform int n;\n"
      "uniform vec2 g;\n"
      "in vec4 colour;\n"
      "int twice(int k) { return k + k; }\n"
      "void main() {\n"
      "  float s = 0.0;\n"
      "  for (int i = 0; i < twice(n); ++i) s += 0.5;\n"
      "  gl_FragColor = vec4(sign(mix(f, g.x, colour.x)), s, sign(mix(g, vec2(f), colour.yz)));\n"
      "}\n";
  const CompileAnswer compiled = CompileProgram(source, ProgramKind::kFragment, 32);
  ASSERT_EQ(compiled.outcome, CompileOutcome::kCompiled) << compiled.message;
  IlInterface il;
  std::string error;
  ASSERT_TRUE(ReadIlInterface(compiled.program.il, il, error)) << error;
  int integers = 0, floats = 0;
  for (const auto& [component, use] : il.constantUses) (use == ConstantUse::kInteger ? integers : floats)++;
  EXPECT_EQ(integers, 1) << il.text;
  EXPECT_EQ(floats, 3) << il.text;
  for (uint64_t seed = 1; seed <= 6; ++seed) ExpectAgreedOnKivoChips(source, seed, 2, 4);
}

TEST(Differential, RefusalsAreCountedNotDifferences) {
  const DifferentialResult r = RunDifferential("void main() { gl_FragColor = undeclared; }\n", 2, 32, 1, 1);
  EXPECT_EQ(r.outcome, Outcome::kRefused);
  EXPECT_NE(r.report.find("undeclared"), std::string::npos) << r.report;
  EXPECT_EQ(RunDifferential("void main() {}", 9, 32, 1, 1).outcome, Outcome::kToolFailure);
}

// The check's texture state has the compare off, on both sides: the patcher
// turns a shadow sample into a plain one, and the IL side's sample_c returns
// the texel.
TEST(Differential, ShadowSamplesAgreeWithTheCompareOff) {
  const std::string source =
      "uniform sampler2DShadow map;\n"
      "varying vec4 coord;\n"
      "void main() { gl_FragColor = shadow2D(map, coord.xyz); }\n";
  ExpectAgreedOnKivoChips(source, 11);
}

// A built-in whose value is one float, the comparing samples among them
// (whose register holds four components), is a scalar to every constructor:
// on a matrix's diagonal, replicated in a vector, one entry of a list. Run
// on the IL the whole compile path hands on, with comparison off so that
// the texel's other components differ from the one the value is.
TEST(Differential, ScalarBuiltInsAreOneComponentToEveryConstructor) {
  using Evaluator = SCL::testing::IlEvaluator;
  const char* const scalars[] = {"texture(s, c)", "textureProj(s, vec4(c, 1.0))", "textureLod(s, c, 0.0)",
                                 "dot(c, c)", "length(c)"};
  struct Case {
    const char* body;   // S stands for the scalar expression
    const char* shape;  // per component: x the scalar, or a digit
  };
  const Case cases[] = {
      {"mat2 m = mat2(S); o = vec4(m[0], m[1]);", "x00x"},
      {"mat3 m = mat3(S); o = vec4(m[0][0], m[1][1], m[2][2], m[0][1] + m[2][0] + m[1][2]);", "xxx0"},
      {"mat4 m = mat4(S); o = vec4(m[3][3], m[0][0], m[1][2], m[3][0] + m[0][3]);", "xx00"},
      {"mat2x3 m = mat2x3(S); o = vec4(m[0].xz, m[1].yz);", "x0x0"},
      {"mat2 m = mat2(S, 1.0, 2.0, S); o = vec4(m[0], m[1]);", "x12x"},
      {"o = vec4(S);", "xxxx"},
      {"o = vec4(vec2(S), 1.0, 2.0);", "xx12"},
      {"o = vec4(1.0, S, 0.0, 2.0);", "1x02"},
  };
  // Answers o, every lane of the quad fed the same c.
  const auto run = [](const std::string& source, std::string& log) -> Evaluator::Value {
    const CompileAnswer compiled = CompileProgram(source, ProgramKind::kFragment, 32);
    if (compiled.outcome != CompileOutcome::kCompiled) {
      log = compiled.message;
      return {};
    }
    std::array<Evaluator, 4> lanes;
    for (Evaluator& e : lanes) {
      e.compareMode = false;
      e.SetInput(Evaluator::kInputType, 0, {Evaluator::F(0.3f), Evaluator::F(0.6f), Evaluator::F(0.5f), 0});
    }
    if (!Evaluator::RunQuad(lanes, compiled.program.il, &log)) return {};
    return lanes[0].Reg(Evaluator::kOutputType, 0);
  };
  for (const char* scalar : scalars) {
    const auto source = [&](std::string body) {
      for (size_t at; (at = body.find('S')) != std::string::npos;) body.replace(at, 1, scalar);
      return "#version 130\nuniform sampler2DShadow s;\nin vec3 c;\nout vec4 o;\nvoid main() { " + body + " }\n";
    };
    std::string log;
    const float x = Evaluator::AsFloat(run(source("float v = S; o = vec4(v, 0.0, 0.0, 0.0);"), log)[0]);
    ASSERT_TRUE(log.empty()) << scalar << "\n" << log;
    for (const Case& k : cases) {
      const Evaluator::Value got = run(source(k.body), log);
      ASSERT_TRUE(log.empty()) << scalar << ": " << k.body << "\n" << log;
      for (size_t i = 0; i < 4; ++i) {
        const float want = k.shape[i] == 'x' ? x : static_cast<float>(k.shape[i] - '0');
        EXPECT_EQ(Evaluator::AsFloat(got[i]), want) << scalar << ": " << k.body << " component " << i;
      }
    }
  }
}

// Vertical derivatives: the machine code scales them by the driver's
// y-direction constant, which the check supplies; horizontal ones and the
// gradient samples built from both agree with the IL's coarse derivatives
// because the quad's inputs are affine.
TEST(Differential, DerivativesAgreeOverAffineQuads) {
  const std::string source =
      "uniform sampler2D map;\n"
      "varying vec4 coord;\n"
      "void main() { gl_FragColor = dFdy(coord) + dFdx(coord.wzyx) + texture2D(map, coord.xy); }\n";
  ExpectAgreedOnKivoChips(source, 11);
}

// gl_FragCoord, declared between two interpolants: the window position
// reaches the machine through its input entry and the bias constants, its w
// as the clip w the machine takes the reciprocal of. Read only by code the
// compile removes, it has no entry, and the varying that looks like it (the
// first one) must take the first input register, whether the position's
// entry or the varying's is the one left.
TEST(Differential, WindowPositionAgrees) {
  const char* const kSources[] = {
      "#version 130\n"
      "in vec4 a;\n"
      "void main() { vec4 p = gl_FragCoord; gl_FragColor = a * p.y + vec4(p.x, p.z, p.w, dFdx(p.x)); }\n",
      "#version 330\n"
      "in vec4 a;\nin float b;\nlayout(location = 0) out vec4 o;\n"
      "void main() { float dead = b + gl_FragCoord.x; o = a; }\n",
      "#version 330\n"
      "in vec4 a;\nin float b;\nlayout(location = 0) out vec4 o;\n"
      "void main() { float dead = a.x; o = vec4(b) + gl_FragCoord; }\n",
      "#version 330\n"
      "in vec4 a;\nin float b;\nlayout(location = 0) out vec4 o;\n"
      "void main() { o = a + vec4(b) * gl_FragCoord; }\n",
  };
  for (const char* source : kSources) ExpectAgreedOnKivoChips(source, 13);
}

// Buffer textures (declared with resource type "unknown") reach the machine
// code as fetch buffers holding the same texels; rectangle texel fetches too.
TEST(Differential, BufferAndRectangleTexelFetchesAgree) {
  const std::string source =
      "#version 140\n"
      "uniform samplerBuffer p;\nuniform isamplerBuffer q;\nuniform sampler2DRect f;\n"
      "uniform int i;\nin vec2 px;\nout vec4 c;\n"
      "void main() { c = texelFetch(p, i) + vec4(texelFetch(q, i + 1)) + texelFetch(f, ivec2(px)); }\n";
  ExpectAgreedOnKivoChips(source, 5);
}

// A multisample texel fetch reads the sample index from the load's w on
// both sides (the level is 0): with a sample index above 0, reading it as a
// level would leave the procedural texture's only level and give zeros.
TEST(Differential, MultisampleFetchTakesTheSampleIndexFromW) {
  const std::string source =
      "#version 150\n"
      "uniform sampler2DMS ms;\nuniform usampler2DMSArray layers;\nin vec2 px;\nout vec4 c;\n"
      "void main() { ivec2 p = ivec2(abs(px) * 2.0);\n"
      "  c = texelFetch(ms, p, 1) + texelFetch(ms, p, 3) + vec4(texelFetch(layers, ivec3(p, 1), 2)); }\n";
  ExpectAgreedOnKivoChips(source, 17);
}

// An IL register read before anything wrote it is a difference, not a tool
// failure: a local vector used with only one channel set.
TEST(Differential, ReadOfAnUnwrittenRegisterIsADifference) {
  const std::string source = "void main() { vec4 g; g.x = 1.0; gl_FragColor = g; }\n";
  const DifferentialResult r = RunDifferential(source, 2, 32, 1, 1);
  EXPECT_EQ(r.outcome, Outcome::kDiffers) << r.report;
  EXPECT_NE(r.report.find("nothing wrote"), std::string::npos) << r.report;
}

// The difference report: a miscompile made by hand (the literal 3.0 in the
// machine code changed to 3.5) is reported with the program, the inputs,
// the lane, the output channel and both values.
TEST(Differential, DifferenceReportNamesProgramInputsLaneOutputAndBothValues) {
  const std::string source = "varying vec4 c;\nvoid main() { gl_FragColor = c + vec4(0.0, 3.0, 0.0, 0.0); }\n";
  CompileAnswer compiled = CompileProgram(source, ProgramKind::kFragment, 32);
  ASSERT_EQ(compiled.outcome, CompileOutcome::kCompiled) << compiled.message;
  std::vector<uint8_t>& code = compiled.program.code;
  const uint8_t three[4] = {0x00, 0x00, 0x40, 0x40};
  auto at = std::search(code.begin(), code.end(), std::begin(three), std::end(three));
  ASSERT_NE(at, code.end()) << "no literal 3.0 in the machine code";
  at[2] = 0x60;  // 0x40600000: 3.5
  const DifferentialResult r = CheckCompiled(source, compiled.program, 3, 2);
  ASSERT_EQ(r.outcome, Outcome::kDiffers) << r.report;
  for (const char* part : {"--- program ---\nvarying vec4 c;", "--- inputs ---\n  lane 0 v0 = ", "--- IL ---\nil_ps",
                           "lane 0, o0.y: IL 0x", "machine code 0x"})
    EXPECT_NE(r.report.find(part), std::string::npos) << part << "\n" << r.report;
  // Both values are the same input, plus 3.0 and plus 3.5.
  float il = 0, hw = 0;
  ASSERT_EQ(std::sscanf(r.report.c_str() + r.report.find("o0.y: IL "), "o0.y: IL 0x%*x (%g), machine code 0x%*x (%g)",
                        &il, &hw), 2);
  EXPECT_FLOAT_EQ(hw - il, 0.5f) << r.report;
}

// A loop with a literal bound becomes a counted loop: its count reaches the
// machine through the container's loop-constant record (one per register),
// which the check feeds to the executor. A record with another count is a
// difference. The count passes the unroller's trip-count limit, so the
// loop stays one.
TEST(Differential, CountedLoopsRunTheCountTheirLoopConstantRecordHolds) {
  const std::string source =
      "#version 130\nin vec4 c;\nout vec4 o;\n"
      "void main() { vec4 s = c; float n = 0.0; int i = 0;\n"
      "  while (i < 300) { s = s * 0.5 + c; n += 1.0; i++; }\n"
      "  o = s + vec4(n); }\n";
  for (int chip : {32, 36, 40}) {
    CompileAnswer compiled = CompileProgram(source, ProgramKind::kFragment, chip);
    ASSERT_EQ(compiled.outcome, CompileOutcome::kCompiled) << compiled.message;
    std::vector<std::array<uint32_t, 7>>& loops = compiled.program.loopConstants;
    ASSERT_EQ(loops.size(), 1u) << "chip " << chip;
    EXPECT_EQ(loops[0][3], 0x43960000u) << "chip " << chip;  // 300.0
    const DifferentialResult agreed = CheckCompiled(source, compiled.program, 5, 2);
    EXPECT_EQ(agreed.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << agreed.report;
    loops[0][3] = 0x43958000u;  // 299.0
    const DifferentialResult differs = CheckCompiled(source, compiled.program, 5, 2);
    EXPECT_EQ(differs.outcome, Outcome::kDiffers) << "chip " << chip << "\n" << differs.report;
  }
}

// A quotient's rounding magnified by a sum that cancels: on the inputs where
// it cancels, the machine's reciprocal-and-product and the IL's division end
// past the division bound, and the IL's own value moves as far when rounded
// as another level may: those inputs are drawn again, the rest compared.
// A fault in the same program is still reported.
constexpr const char* kCancellingQuotient =
    "#version 130\nin vec4 in0;\nuniform vec4 u3;\nout vec4 o7;\n"
    "void main() { o7 = ((u3 / (abs(in0.z) + 0.25)) / -(abs(floor(u3)) + 0.25)) - u3.s; }\n";

TEST(Differential, IllConditionedInputSetsAreDrawnAgain) {
  for (int chip : {32, 36, 40}) {
    const DifferentialResult r = RunDifferential(kCancellingQuotient, 2, chip, 1, 4);
    EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << r.report;
    EXPECT_EQ(r.roundsRun, 4);
    EXPECT_GE(r.illConditionedRounds, 1) << "chip " << chip;
  }
}

TEST(Differential, AFaultInAnIllConditionedProgramStillDiffers) {
  CompileAnswer compiled = CompileProgram(kCancellingQuotient, ProgramKind::kFragment, 32);
  ASSERT_EQ(compiled.outcome, CompileOutcome::kCompiled) << compiled.message;
  std::vector<uint8_t>& code = compiled.program.code;
  const uint8_t quarter[4] = {0x00, 0x00, 0x80, 0x3E};
  auto at = std::search(code.begin(), code.end(), std::begin(quarter), std::end(quarter));
  ASSERT_NE(at, code.end()) << "no literal 0.25 in the machine code";
  at[2] = 0xC0;  // 0x3EC00000: 0.375
  const DifferentialResult r = CheckCompiled(kCancellingQuotient, compiled.program, 1, 4);
  EXPECT_EQ(r.outcome, Outcome::kDiffers) << r.report;
}

// A program ill-conditioned on every input set (a quotient's bits below a
// large addend's last place, cancelled again) whose machine code is off by
// less than the IL's own value moves: no input set is left to compare, and
// the difference is reported, never passed over.
TEST(Differential, AProgramIllConditionedOnEveryInputSetDiffers) {
  const std::string source =
      "varying vec4 c;\nvoid main() { gl_FragColor = vec4(((c.x + 0.01) / 3.0 + 1000.0) - 1000.0); }\n";
  CompileAnswer compiled = CompileProgram(source, ProgramKind::kFragment, 32);
  ASSERT_EQ(compiled.outcome, CompileOutcome::kCompiled) << compiled.message;
  std::vector<uint8_t>& code = compiled.program.code;
  const uint8_t thousand[4] = {0x00, 0x00, 0x7A, 0x44};
  auto at = std::search(code.begin(), code.end(), std::begin(thousand), std::end(thousand));
  ASSERT_NE(at, code.end()) << "no literal 1000.0 in the machine code";
  at[0] = 0x01;  // one unit in the last place more
  const DifferentialResult r = CheckCompiled(source, compiled.program, 2, 2);
  EXPECT_EQ(r.outcome, Outcome::kDiffers) << r.report;
  EXPECT_NE(r.report.find("every input set drawn was ill-conditioned"), std::string::npos) << r.report;
}

// More values alive at once than the chips have registers: each value feeds
// a first sum and is read again after it (and, in the second program, after
// a loop that reads some of them), so the allocator stores values to the
// spill buffer and reloads them; the results still agree.
std::string ManyLiveValues(int count, bool loop, bool array = false) {
  std::string s = "#version 110\nvarying vec4 colour;\nuniform int n;\nvoid main() {\n";
  s += "  vec4 a0 = colour * 0.5 + vec4(0.25);\n  vec4 a1 = a0.yzwx * 0.75 + colour;\n";
  // An array read at an index only known at run time lives in scratch
  // memory beside the spill slots.
  if (array)
    s += "  vec4 arr[4];\n  arr[0] = a0;\n  arr[1] = a1;\n  arr[2] = -a0;\n  arr[3] = -a1;\n"
         "  int k = n;\n  if (k < 0 || k > 3) k = 1;\n  a1 += arr[k];\n";
  for (int i = 2; i < count; ++i)
    s += "  vec4 a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ".yzwx * 0.5 + a" + std::to_string(i - 2) +
         ".wxyz * 0.25;\n";
  s += "  vec4 t = a0;\n";
  for (int i = 1; i < count; ++i) s += "  t += a" + std::to_string(i) + ";\n";
  if (loop)
    s += "  for (int k = 0; k < 4; ++k) { if (k < n) t = t * 0.5 + a" + std::to_string(count / 2) + " * a" +
         std::to_string(count - 1) + "; }\n";
  s += "  t *= 0.01;\n  vec4 r = a0 * t.x;\n";
  for (int i = 1; i < count; ++i) s += "  r += a" + std::to_string(i) + " * t.yzwx;\n";
  s += "  gl_FragColor = r;\n}\n";
  return s;
}

// Values merged at the end of ifs: each if writes every value on both
// sides, so more merged values live past its end than the chips have
// registers, and the merged values themselves go to the spill buffer. In a
// loop the values are made again each trip from the one value it carries.
std::string ManyValuesThroughIfs(int count, int ifs, bool loop) {
  std::string s = "#version 110\nvarying vec4 colour;\nuniform int n;\nvoid main() {\n  vec4 t = colour;\n";
  if (loop) s += "  for (int k = 0; k < 3; ++k) {\n";
  s += "  vec4 a0 = t * 0.5 + vec4(0.25);\n  vec4 a1 = a0.yzwx * 0.75 + t;\n";
  for (int i = 2; i < count; ++i)
    s += "  vec4 a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ".yzwx * 0.5 + a" + std::to_string(i - 2) +
         ".wxyz * 0.25;\n";
  for (int f = 0; f < ifs; ++f) {
    s += "  if (n > " + (loop ? "k + " : std::string()) + std::to_string(f) + ") {\n";
    for (int i = 0; i < count; ++i) s += "    a" + std::to_string(i) + " = a" + std::to_string(i) + ".yzwx * 0.5;\n";
    s += "  } else {\n";
    for (int i = 0; i < count; ++i)
      s += "    a" + std::to_string(i) + " = a" + std::to_string(i) + " + vec4(" + std::to_string(f + 1) + ".0);\n";
    s += "  }\n";
  }
  s += "  t = a0;\n";
  for (int i = 1; i < count; ++i) s += "  t = t * 0.75 + a" + std::to_string(i) + ";\n";
  if (loop) s += "  t *= 0.01;\n  }\n";
  s += "  gl_FragColor = t;\n}\n";
  return s;
}

TEST(Differential, MergedValuesThatSpillAgree) {
  // 64 values: a reader whose source took one channel from a spilled value
  // and the rest from another read all four from the reload.
  // 130 values through one if, and through an if in a loop, once failed to
  // find registers; two ifs in a row store each merged value per branch.
  // 130 and 135 values through two ifs: readers whose channels come from a
  // spilled value and from separate earlier writes gather them by copies;
  // at 200, channels of a source are spilled apart from the source itself.
  // At 300 a copy once read an earlier round's reload from afar, which no
  // round could spill: the copy now reloads the slot itself.
  const struct {
    int count, ifs;
    bool loop;
  } shapes[] = {{64, 1, false},  {130, 1, false}, {125, 2, false}, {130, 1, true},
                {130, 2, false}, {135, 2, false}, {200, 2, false}, {300, 2, false}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.count) + " values, " + std::to_string(shape.ifs) + " ifs" +
                 (shape.loop ? " in a loop" : ""));
    ExpectAgreedOnKivoChips(ManyValuesThroughIfs(shape.count, shape.ifs, shape.loop), 5, 2, 6, kLanes * 4);
  }
}

TEST(Differential, ProgramsThatSpillAgree) {
  // 122 values: two values were once given one channel of a shared slot.
  for (int count : {122, 300}) {
    for (bool loop : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (loop ? " with a loop" : ""));
      ExpectAgreedOnKivoChips(ManyLiveValues(count, loop), 5, 2, 1, kLanes * 4);
    }
  }
  // With an indexed array in scratch memory before the spill buffer.
  ExpectAgreedOnKivoChips(ManyLiveValues(300, false, true), 5, 2, 1, kLanes * 4);
  // A vertex program.
  std::string vertex = ManyLiveValues(300, true);
  vertex.replace(vertex.find("varying"), 7, "attribute");
  vertex.replace(vertex.find("gl_FragColor"), 12, "gl_Position");
  ExpectAgreedOnKivoChips(vertex, 5, 1, 1, kLanes * 4);
  // Fifteen more attributes, each live to the end beside the spilled values.
  std::string inputs = ManyLiveValues(200, false);
  std::string declared, read;
  for (int k = 0; k < 15; ++k) {
    declared += "attribute vec4 in" + std::to_string(k) + ";\n";
    read += "  r += in" + std::to_string(k) + " * t.wzyx;\n";
  }
  const std::string colour = "varying vec4 colour;\n", output = "  gl_FragColor";
  inputs.replace(inputs.find(colour), colour.size(), declared + "attribute vec4 colour;\n");
  inputs.replace(inputs.find(output), output.size(), read + "  gl_Position");
  ExpectAgreedOnKivoChips(inputs, 5, 1, 1, kLanes * 4);
}

// Four colour targets written from many live values (60 fit in the
// registers, 200 spill): the exports leave as one burst reading copies in a
// row of registers, which the colouring keeps side by side while it spills.
// With a branch, the fourth target reads a value merged from two paths.
std::string SpilledValuesToFourTargets(int count, bool branch) {
  std::string s = ManyLiveValues(count, false);
  std::string out = "  gl_FragData[0] = r;\n  gl_FragData[1] = a1 * t.x + a" + std::to_string(count - 1) +
                    ";\n  gl_FragData[2] = a" + std::to_string(count / 2) + " - t;\n";
  out += branch ? "  if (n > 2) gl_FragData[3] = a0 * 2.0; else gl_FragData[3] = t.wzyx;\n"
                : "  gl_FragData[3] = a0 * 2.0 + r.wzyx;\n";
  const std::string colour = "  gl_FragColor = r;\n";
  s.replace(s.find(colour), colour.size(), out);
  return s;
}

TEST(Differential, ColourExportsMergedPastSpilledValuesAgree) {
  for (int count : {60, 200}) {
    for (bool branch : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (branch ? " with a branch" : ""));
      ExpectAgreedOnKivoChips(SpilledValuesToFourTargets(count, branch), 7, 2, 2, kLanes * 16);
    }
  }
}

// Colour targets whose copies cannot all fold into their values: one value
// written to two targets, the interpolated input itself, and a value read
// through other channels (the burst reads every register through one
// swizzle). With and without more values live than the registers hold.
std::string SharedAndSwizzledColours(int count) {
  std::string s = ManyLiveValues(count, false);
  const std::string colour = "  gl_FragColor = r;\n";
  s.replace(s.find(colour), colour.size(),
            "  gl_FragData[0] = r;\n  gl_FragData[1] = r;\n  gl_FragData[2] = colour;\n"
            "  gl_FragData[3] = t.wzyx;\n  gl_FragData[4] = t;\n");
  return s;
}

TEST(Differential, ColourExportsOfSharedAndSwizzledValuesAgree) {
  for (int count : {8, 200}) {
    SCOPED_TRACE(std::to_string(count) + " values");
    ExpectAgreedOnKivoChips(SharedAndSwizzledColours(count), 13, 2, 2, kLanes * 20);
  }
}

// Values the spill code may compute again instead of storing: elements of
// an array in scratch memory read at constant indices after its last store,
// each read again at the end past more live values than the registers
// hold. With a store after the reads the elements must not be loaded again
// where they are read (the store may have changed one).
std::string RecomputableValues(int count, bool storeAfter) {
  std::string s = "#version 110\nvarying vec4 colour;\nuniform int n;\nvoid main() {\n  vec4 arr[8];\n";
  for (int i = 0; i < 8; ++i) s += "  arr[" + std::to_string(i) + "] = colour * " + std::to_string(i + 1) + ".0;\n";
  s += "  int k = n;\n  if (k < 0 || k > 7) k = 3;\n  arr[k] = -colour;\n";
  for (int i = 0; i < 8; ++i) s += "  vec4 e" + std::to_string(i) + " = arr[" + std::to_string(i) + "];\n";
  if (storeAfter) s += "  arr[k] = colour.wzyx * 3.0;\n";
  s += "  vec4 a0 = colour + e0;\n  vec4 a1 = a0.yzwx * 0.75 + e1;\n";
  for (int i = 2; i < count; ++i)
    s += "  vec4 a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ".yzwx * 0.5 + a" + std::to_string(i - 2) +
         ".wxyz * 0.25;\n";
  s += "  vec4 t = a0;\n";
  for (int i = 1; i < count; ++i) s += "  t += a" + std::to_string(i) + ";\n";
  s += "  t *= 0.01;\n  vec4 r = a0 * t.x;\n";
  for (int i = 1; i < count; ++i)
    s += "  r += a" + std::to_string(i) + " * t.yzwx + e" + std::to_string(i % 8) + " * vec4(" +
         std::to_string(i % 5) + ".0, 0.5, 0.25, 1.0);\n";
  if (storeAfter) s += "  int j = n + 1;\n  if (j < 0 || j > 7) j = 0;\n  r += arr[j];\n";
  s += "  gl_FragColor = r;\n}\n";
  return s;
}

TEST(Differential, RecomputedValuesAgree) {
  for (int count : {60, 200}) {
    for (bool storeAfter : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (storeAfter ? " with a store after the reads" : ""));
      ExpectAgreedOnKivoChips(RecomputableValues(count, storeAfter), 11, 2, 2, kLanes * 4);
    }
  }
}

// An array in scratch memory written and read in turn, at constant and at
// variable elements, while more values are live than the registers hold:
// the first spill reorders the array's loads and stores where they cannot
// touch the same element, and a load must still see the last store to its
// element before it. Reordered without comparing elements, a load read the
// value stored after it (on every chip); at 200 values a store moved between
// two groups once left the second reading results the store cut off.
std::string InterleavedScratchAccesses(int count) {
  std::string s = "#version 110\nvarying vec4 colour;\nuniform int n;\nvoid main() {\n  vec4 arr[8];\n";
  for (int i = 0; i < 8; ++i) s += "  arr[" + std::to_string(i) + "] = colour * " + std::to_string(i + 1) + ".0;\n";
  s += "  int k = n;\n  if (k < 0 || k > 7) k = 3;\n";
  s += "  vec4 a0 = colour;\n  vec4 a1 = colour.yzwx * 0.75;\n";
  for (int i = 2; i < count; ++i) {
    const std::string e = std::to_string(i % 8), f = std::to_string((i + 3) % 8);
    s += "  vec4 a" + std::to_string(i) + " = a" + std::to_string(i - 1) + ".yzwx * 0.5 + arr[" + e + "] * 0.25;\n";
    if (i % 3 == 0) s += "  arr[" + f + "] = a" + std::to_string(i - 2) + ".wxyz;\n";
    if (i % 7 == 0) s += "  arr[k] = a" + std::to_string(i) + " * 0.5;\n";
    if (i % 5 == 0) s += "  arr[" + e + "] = arr[" + f + "] + a" + std::to_string(i - 1) + ";\n";
    // A read of an element right before a store of an older value to it.
    if (i % 11 == 0)
      s += "  vec4 t" + std::to_string(i) + " = arr[" + f + "];\n  arr[" + f + "] = a" + std::to_string(i - 2) +
           " * 0.5;\n  vec4 u" + std::to_string(i) + " = arr[k];\n  arr[k] = a" + std::to_string(i - 1) + ";\n";
  }
  s += "  vec4 r = a0;\n";
  for (int i = 11; i < count; i += 11) s += "  r += t" + std::to_string(i) + " - u" + std::to_string(i) + ";\n";
  for (int i = 1; i < count; ++i) s += "  r += a" + std::to_string(i) + " * 0.01;\n";
  for (int i = 0; i < 8; ++i) s += "  r += arr[" + std::to_string(i) + "];\n";
  s += "  gl_FragColor = r;\n}\n";
  return s;
}

TEST(Differential, RegroupedScratchAccessesAgree) {
  for (int count : {60, 200}) {
    SCOPED_TRACE(std::to_string(count) + " values");
    ExpectAgreedOnKivoChips(InterleavedScratchAccesses(count), 13, 2, 2, kLanes * 4);
  }
}

// Chips 41 and 48 interpolate in the code: evaluations at offsets
// (constant, from a flat input) and at the centroid, of vectors, pairs and
// scalars, beside flat inputs and under a branch.
TEST(Differential, InterpolationFunctionsAgreeOnChips41And48) {
  const char* kSources[] = {
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\nflat in vec2 off;\nin vec4 a;\nout vec4 o;\n"
      "void main() { o = interpolateAtOffset(a, off * 0.125); }\n",
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\nin vec2 a;\nin float b;\nout vec4 o;\n"
      "void main() { o = vec4(interpolateAtOffset(a, vec2(0.5, 0.25)), interpolateAtCentroid(b), b); }\n",
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\nflat in vec4 a;\nin vec4 b;\nout vec4 o;\n"
      "void main() { o = interpolateAtOffset(b, vec2(-0.5, 0.375)).wzyx + a; }\n",
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\ncentroid in vec4 a;\nout vec4 o;\n"
      "void main() { o = interpolateAtOffset(a, vec2(0.125, 0.125)) - interpolateAtCentroid(a) + a; }\n",
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\nin vec4 a;\nin vec4 b;\nout vec4 o;\n"
      "void main() { vec4 t = a; if (a.x > 0.0) t = interpolateAtOffset(b, vec2(0.25, 0.25)); o = t; }\n",
  };
  for (int chip : {41, 48})
    for (const char* source : kSources) {
      const DifferentialResult r = RunDifferential(source, 2, chip, 3, 3);
      EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << source << "\n" << r.report;
      EXPECT_EQ(r.channelsCompared, 3 * kLanes * 4) << "chip " << chip << "\n" << source;
    }
}

// gl_FrontFacing: the IL declares it first, and chips 41 and 48 read it from
// their own system-value vector, whose entry stands last as generic 0 with
// the interpolation bit set, like the window position's and a centroid
// input's. Beside those, read only by removed code, and beside a generic 0
// that is itself centroid.
TEST(Differential, FrontFacingAgreesOnEveryGeneration) {
  const char* kSources[] = {
      "#version 130\nin vec3 in0;\nin vec4 in1;\nout vec4 o;\n"
      "void main() {\n  o = vec4(in0.r * (in1.a + in1.x));\n  if (gl_FrontFacing) o.y = 2.0;\n}\n",
      "#version 130\nin vec3 a;\ncentroid in vec4 b;\nflat in vec4 c;\nout vec4 o;\n"
      "void main() {\n  o = vec4(a.x * (b.w + b.x)) + c + gl_FragCoord * 0.25;\n"
      "  if (gl_FrontFacing) o.y = 2.0;\n}\n",
      "#version 130\nin vec4 a;\nin vec4 b;\nout vec4 o;\n"
      "void main() { bool dead = gl_FrontFacing; o = a + b; }\n",
      "#version 130\ncentroid in vec4 a;\nin vec2 b;\nout vec4 o;\n"
      "void main() { o = gl_FrontFacing ? a : vec4(b, b); }\n",
  };
  for (const char* source : kSources)
    for (int chip : {32, 41, 48}) {
      const DifferentialResult r = RunDifferential(source, 2, chip, 9, 3);
      EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << source << "\n" << r.report;
      EXPECT_EQ(r.channelsCompared, 3 * kLanes * 4) << "chip " << chip << "\n" << source;
    }
}

// gl_SampleMaskIn (through GL_ARB_sample_shading, which the later chips
// take) is channel z of Vexan's system-value vector; with the front face it
// shares that register, each entry feeding its own channel.
TEST(Differential, SampleMaskInAgreesOnChips41And48) {
  const char* kSources[] = {
      "#version 330\n#extension GL_ARB_sample_shading : enable\nin vec4 a;\nout vec4 o;\n"
      "void main() { o = a + vec4(float(gl_SampleMaskIn[0] & 5)); }\n",
      "#version 330\n#extension GL_ARB_sample_shading : enable\nin vec4 a;\nin vec2 b;\nout vec4 o;\n"
      "void main() { o = a + vec4(float(gl_SampleMaskIn[0] & 5)); if (gl_FrontFacing) o.y = b.x; }\n",
  };
  for (const char* source : kSources)
    for (int chip : {41, 48}) {
      const DifferentialResult r = RunDifferential(source, 2, chip, 9, 3);
      EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << source << "\n" << r.report;
      EXPECT_EQ(r.channelsCompared, 3 * kLanes * 4) << "chip " << chip << "\n" << source;
    }
}

// A uniform array indexed at run time: the later chips read it from the
// constant file through the address register (c[a0]), and the check draws
// that file as it does for named rows.
TEST(Differential, UniformArraysIndexedAtRunTimeAgreeOnEveryGeneration) {
  const char* source =
      "#version 110\nvarying vec4 a;\nuniform float u[4];\nuniform vec4 w[3];\n"
      "void main() {\n  int i = int(clamp(a.x * 4.0, 0.0, 3.0));\n"
      "  gl_FragColor = vec4(u[i]) + w[int(clamp(a.y * 3.0, 0.0, 2.0))];\n}\n";
  for (int chip : {32, 41, 48}) {
    const DifferentialResult r = RunDifferential(source, 2, chip, 4, 3);
    EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << r.report;
    EXPECT_EQ(r.channelsCompared, 3 * kLanes * 4) << "chip " << chip;
  }
}

// Loops left from inside nested constructs: a break in an else part, a
// continue under an if, a discard the break keeps a pixel from. Chip 48 has
// no loop-exit words; its ALU words leave the loop through the execute mask.
TEST(Differential, LoopExitsFromNestedConstructsAgreeOnChips41And48) {
  const char* kSources[] = {
      "#version 120\nvarying vec2 a;\nvoid main() {\n  int i = 0;\n  while (i < 7) {\n    i++;\n"
      "    if (a.x > 0.5) {\n      if (a.y > 0.3) break;\n      if (a.y > 0.1) continue;\n    } else {\n"
      "      break;\n    }\n    int k = 0;\n    while (k < 3) { k++; }\n  }\n"
      "  gl_FragData[0] = vec4(float(i));\n}\n",
      "#version 130\nin vec2 a;\nout vec4 o;\nvoid main() {\n  int n = 0;\n"
      "  for (int i = 3; i >= 0; --i) {\n    int j = 0;\n    do {\n      ++j;\n"
      "      if (j > 2 && a.y > 0.5) discard;\n      if (a.x > 0.25) {\n        n += j;\n"
      "        if (a.x > 0.75) continue;\n        n += 2;\n      } else {\n        break;\n      }\n"
      "    } while (j < 3);\n  }\n  o = vec4(float(n));\n}\n",
  };
  for (const char* source : kSources)
    for (int chip : {41, 48}) {
      const DifferentialResult r = RunDifferential(source, 2, chip, 5, 3);
      EXPECT_EQ(r.outcome, Outcome::kAgreed) << "chip " << chip << "\n" << source << "\n" << r.report;
    }
}

// The programs of tests/shaders/past_the_stack/, nested past the stack the
// client's stage state names (32 elements for a geometry stage on chips
// 32-40, 27 on 41-51): their inner levels must take the software forms
// (predicate pops in the code) and agree on every chip.
TEST(Differential, ProgramsNestedPastTheStackTakeTheSoftwareFormsAndAgree) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  for (const char* name : {"loops_nested.geom", "ifs_with_else.geom"}) {
    std::ifstream in(std::string(root) + "/tests/shaders/past_the_stack/" + name);
    ASSERT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (int chip : {32, 36, 40, 41, 48}) {
      SCOPED_TRACE(std::string(name) + ", chip " + std::to_string(chip));
      const CompileAnswer compiled = CompileProgram(source, ProgramKind::kGeometry, chip);
      ASSERT_EQ(compiled.outcome, CompileOutcome::kCompiled) << compiled.message;
      vliw::test::Program image;
      image.words.resize(compiled.program.code.size() / 4);
      std::memcpy(image.words.data(), compiled.program.code.data(), image.words.size() * 4);
      const std::string code = vliw::test::Disassemble(image, ChipToDisasmTarget(static_cast<uint32_t>(chip)), 2);
      EXPECT_NE(code.find("PRED_POP"), std::string::npos) << code;
      const DifferentialResult r = RunDifferential(source, 3, chip, 11, 3);
      EXPECT_EQ(r.outcome, Outcome::kAgreed) << r.report;
      EXPECT_GT(r.channelsCompared, 0);
    }
  }
}

}  // namespace
}  // namespace orv::differential
