// Control flow, user functions and run-time indexes through the front end
// and the real stage compilers with the GL compiler's translation bound: the
// IL shapes, the call graph, and the round trip (disassembler, IL assembler)
// of every program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_tokens.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

uint32_t Op(const char* name) { return il::IlOpcodeByName(name); }

// The opcodes of the text's lines in order (operands left out).
std::vector<std::string> Opcodes(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    line = line.substr(first);
    out.push_back(line.substr(0, line.find(' ')));
  }
  return out;
}

// How many lines of the text run `opcode`.
size_t Count(const std::string& text, const std::string& opcode) {
  const std::vector<std::string> ops = Opcodes(text);
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), opcode));
}

class FlowTranslation : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  FlowTranslation() {
    request_.generateCode = 1;
    SupportEveryExtension();
  }

  // Compiles; answers the compile's result.
  int Compile(int32_t stage, const std::string& source) {
    compiler_.reset(CreateStageCompiler(stage));
    if (!compiler_) return 0;
    compiler_->SetTranslation(&CompilerTranslationInstance());
    return CompileOne(compiler_.get(), source.c_str());
  }

  // The program as assembly lays it out: declarations, every reached
  // record's literals, main's code (without its func and id), then the other
  // records' subroutines, then end.
  std::vector<uint32_t> Program(int32_t stage) {
    GLCompiler& translator = *compiler_;
    if (stage == kStageFragment) translator.DeclareStageInputs();
    translator.DeclareStageOutputs();
    std::vector<uint32_t> words = {0, stage == kStageFragment ? 0x10200u : 0x200u};
    words.insert(words.end(), compiler_->declarationTokens.begin(), compiler_->declarationTokens.end());
    std::vector<GLFunction*> order = compiler_->callGraph.callOrder;
    if (order.empty()) order.push_back(compiler_->MainFunction());
    for (GLFunction* f : order) words.insert(words.end(), f->growable.begin(), f->growable.end());
    for (GLFunction* f : order) {
      std::vector<uint32_t> body = f->body;
      if (f == compiler_->MainFunction()) {
        for (size_t i = 0; i + 1 < body.size(); ++i)
          if (body[i] == Op("func") && body[i + 1] == 0xFFFFFFFFu) {
            body.erase(body.begin() + static_cast<std::ptrdiff_t>(i), body.begin() + static_cast<std::ptrdiff_t>(i + 2));
            break;
          }
      }
      words.insert(words.end(), body.begin(), body.end());
    }
    words.push_back(Op("end"));
    return words;
  }

  // What the evaluator runs of the program: every reached record's literal
  // words, and the code Program lays out after the declarations and literals.
  struct EvaluatorInput {
    std::vector<uint32_t> literals, code;
  };
  EvaluatorInput ProgramForEvaluator(int32_t stage) {
    EvaluatorInput in;
    const std::vector<uint32_t> program = Program(stage);
    for (GLFunction* f : compiler_->callGraph.callOrder)
      in.literals.insert(in.literals.end(), f->growable.begin(), f->growable.end());
    const size_t codeStart = 2 + compiler_->declarationTokens.size() + in.literals.size();
    in.code.assign(program.begin() + static_cast<std::ptrdiff_t>(codeStart), program.end());
    return in;
  }

  // Compiles (expecting success), round-trips the program, answers its text.
  std::string Translate(int32_t stage, const std::string& source) {
    EXPECT_EQ(Compile(stage, source), 1) << (compiler_ ? compiler_->messages.InfoLog() : "") << source;
    if (!compiler_ || compiler_->compileOk == 0) return {};
    EXPECT_TRUE(compiler_->operandStack.empty());
    const std::string text = testing::ExpectRoundTrip(Program(stage));
    if (std::getenv("SHOW_IL") != nullptr) std::printf("%s\n", text.c_str());
    return text;
  }

  // Compiles, round-trips and runs the program; answers the value main wrote
  // last (the colour output's store), as floats. `uniforms` fills registers
  // from each named uniform's first on (unlinked, all in one file).
  std::array<float, 4> Evaluate(
      const std::string& source,
      const std::map<std::string, std::vector<testing::IlEvaluator::Value>>& uniforms = {}) {
    Translate(kStageFragment, source);
    std::array<float, 4> out{-1, -1, -1, -1};
    if (!compiler_ || compiler_->compileOk == 0) return out;
    const EvaluatorInput in = ProgramForEvaluator(kStageFragment);
    testing::IlEvaluator evaluator;
    // A register read before anything wrote it is a miscompile, not a zero.
    evaluator.strictReads = true;
    for (const auto& [name, values] : uniforms) {
      const auto it = compiler_->symbolTables.uniformSymbols.find(name);
      EXPECT_NE(it, compiler_->symbolTables.uniformSymbols.end()) << name;
      if (it == compiler_->symbolTables.uniformSymbols.end()) return out;
      for (size_t r = 0; r < values.size(); ++r)
        evaluator.SetConstant(0, static_cast<uint32_t>(it->second->registerNumber) + static_cast<uint32_t>(r), values[r]);
    }
    EXPECT_TRUE(evaluator.RunWithFlow(in.literals, in.code)) << evaluator.error << source;
    const auto& value = evaluator.Reg(evaluator.lastMainWrite.first, evaluator.lastMainWrite.second);
    for (size_t i = 0; i < 4; ++i) out[i] = testing::IlEvaluator::AsFloat(value[i]);
    return out;
  }

  std::string Log() const { return compiler_ ? compiler_->messages.InfoLog() : std::string(); }

  std::unique_ptr<GLStageCompiler> compiler_;
};

TEST_F(FlowTranslation, SelectionsAndConditionalValues) {
  // An empty if: the condition and endif only; an if/else; ?: on vectors
  // writes one temporary from both branches.
  std::string text = Translate(kStageFragment,
                               "varying vec4 v;\n"
                               "void main() {\n"
                               "  vec4 c = v;\n"
                               "  if (v.x > 0.5) {}\n"
                               "  if (v.y > 0.5) c = c * 2.0; else c = c + 1.0;\n"
                               "  gl_FragColor = v.z > 0.0 ? c : v;\n"
                               "}\n");
  EXPECT_EQ(Count(text, "if_logicalnz"), 3u) << text;
  EXPECT_EQ(Count(text, "else"), 2u) << text;
  EXPECT_EQ(Count(text, "endif"), 3u) << text;
  // The empty if is followed at once by its endif.
  const std::vector<std::string> ops = Opcodes(text);
  const auto first = std::find(ops.begin(), ops.end(), "if_logicalnz");
  ASSERT_NE(first, ops.end());
  EXPECT_EQ(*(first + 1), "endif") << text;
}

TEST_F(FlowTranslation, CountedLoopsUnrollUnlessShaderModel5) {
  const std::string source =
      "uniform vec4 a[4];\n"
      "void main() {\n"
      "  vec4 x = vec4(0.0);\n"
      "  for (int i = 0; i < 4; i++) { x += a[i]; }\n"
      "  gl_FragColor = x;\n"
      "}\n";
  std::string text = Translate(kStageFragment, source);
  EXPECT_EQ(Count(text, "whileloop"), 0u) << text;
  EXPECT_EQ(Count(text, "add"), 4u) << text;
  // Constant indexes 0 to 3 into the uniform array: no relative address.
  EXPECT_EQ(text.find("a0"), std::string::npos) << text;

  request_.shaderModel5 = 1;
  text = Translate(kStageFragment, source);
  EXPECT_EQ(Count(text, "whileloop"), 1u) << text;
  EXPECT_EQ(Count(text, "break_logicalz"), 1u) << text;
  EXPECT_EQ(Count(text, "endloop"), 1u) << text;
  const std::vector<std::string> ops = Opcodes(text);
  const auto loop = std::find(ops.begin(), ops.end(), "whileloop");
  const auto end = std::find(ops.begin(), ops.end(), "endloop");
  ASSERT_NE(loop, ops.end());
  ASSERT_NE(end, ops.end());
  // i++ is the last instruction of the body.
  EXPECT_EQ(*(end - 1), "iadd") << text;
  request_.shaderModel5 = 0;

  // A count of 0 emits nothing for the loop.
  text = Translate(kStageFragment,
                   "void main() {\n"
                   "  vec4 x = vec4(0.0);\n"
                   "  for (int i = 0; i < 0; i++) { x += vec4(1.0); }\n"
                   "  gl_FragColor = x;\n"
                   "}\n");
  EXPECT_EQ(Count(text, "whileloop"), 0u) << text;
  EXPECT_EQ(Count(text, "add"), 0u) << text;
}

TEST_F(FlowTranslation, OnlyTheAssignmentDirectlyBeforeALoopUnrollsIt) {
  // The second loop has no initialiser of its own: it must stay a loop
  // (i is 4 when it starts), not be unrolled from the first one's i = 0.
  const std::string text = Translate(kStageFragment,
                                     "void main() {\n"
                                     "  int i;\n"
                                     "  vec4 x = vec4(0.0);\n"
                                     "  for (i = 0; i < 4; i++) { x += vec4(1.0); }\n"
                                     "  for (; i < 4; i++) { x += vec4(2.0); }\n"
                                     "  gl_FragColor = x;\n"
                                     "}\n");
  EXPECT_EQ(Count(text, "whileloop"), 1u) << text;
  EXPECT_EQ(Count(text, "add"), 5u) << text;
}

TEST_F(FlowTranslation, HugeUnrollingsStayLoops) {
  // 60,000 rounds of a body of several instructions would pass the bound.
  const std::string text = Translate(kStageFragment,
                                     "varying vec4 v;\n"
                                     "void main() {\n"
                                     "  vec4 x = v;\n"
                                     "  for (int i = 0; i < 60000; i++) { x = x * v + v; x = x.yzwx - v; }\n"
                                     "  gl_FragColor = x;\n"
                                     "}\n");
  EXPECT_EQ(Count(text, "whileloop"), 1u);
  EXPECT_LT(text.size(), size_t{100000});
}

TEST_F(FlowTranslation, LoopsBranchesAndContinue) {
  std::string text = Translate(kStageFragment,
                               "varying vec4 v;\n"
                               "void main() {\n"
                               "  vec4 x = v;\n"
                               "  int n = int(v.w);\n"
                               "  for (int i = 0; i < n; i++) { if (x.x > 1.0) continue; x += v; }\n"
                               "  while (x.y < 4.0) { if (x.z > 9.0) break; x += v; if (x.w > 2.0) continue; }\n"
                               "  do { x -= v; if (x.x < 0.0) continue; } while (x.x > 1.0);\n"
                               "  if (x.x < 0.0) discard;\n"
                               "  gl_FragColor = x;\n"
                               "}\n");
  EXPECT_EQ(Count(text, "whileloop"), 3u) << text;
  EXPECT_EQ(Count(text, "endloop"), 3u) << text;
  EXPECT_EQ(Count(text, "continue"), 3u) << text;
  EXPECT_EQ(Count(text, "break"), 1u) << text;
  // Each loop test once, plus the for loop's nothing, plus the do-while's
  // test again before its continue.
  EXPECT_EQ(Count(text, "break_logicalz"), 4u) << text;
  EXPECT_EQ(Count(text, "discard_logicalz"), 1u) << text;
  // The for loop's continue repeats i++ before it: two iadd in the loop.
  const std::vector<std::string> ops = Opcodes(text);
  const auto cont = std::find(ops.begin(), ops.end(), "continue");
  ASSERT_NE(cont, ops.end());
  EXPECT_EQ(*(cont - 1), "iadd") << text;
}

TEST_F(FlowTranslation, LoopsRunAsWritten) {
  struct Case {
    const char* body;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      // Counted loop, unrolled or not.
      {"float x = 1.0; for (int i = 0; i < 5; i++) x = x * 2.0 + float(i); gl_FragColor = vec4(x, 0.0, 0.0, 0.0);",
       {58.0f, 0, 0, 0}},
      // continue in a for loop still increments.
      {"float x = 0.0; int n = 6; for (int i = 0; i < n; i++) { if (i == 2) continue; x += 1.0; }"
       " gl_FragColor = vec4(x, 0.0, 0.0, 0.0);",
       {5.0f, 0, 0, 0}},
      // break leaves a while loop.
      {"float x = 0.0; while (true) { x += 2.0; if (x > 7.0) break; } gl_FragColor = vec4(x, 0.0, 0.0, 0.0);",
       {8.0f, 0, 0, 0}},
      // A do-while that continues on its last round evaluates its test and
      // ends.
      {"float x = 0.0; int i = 0;"
       " do { i++; x += 1.0; if (i >= 3) continue; x += 10.0; } while (i < 3);"
       " gl_FragColor = vec4(x, float(i), 0.0, 0.0);",
       {23.0f, 3.0f, 0, 0}},
      // Nested loops, the inner one counted.
      {"float x = 0.0; int j = 0; while (j < 3) { for (int i = 0; i < 2; i++) x += 1.0; j++; }"
       " gl_FragColor = vec4(x, 0.0, 0.0, 0.0);",
       {6.0f, 0, 0, 0}},
      // ?: picks one value.
      {"float a = 3.0; gl_FragColor = a > 2.0 ? vec4(1.0, 2.0, 3.0, 4.0) : vec4(0.0);", {1, 2, 3, 4}},
  };
  for (int model5 = 0; model5 <= 1; ++model5) {
    request_.shaderModel5 = model5;
    for (const Case& c : cases) {
      const std::array<float, 4> got = Evaluate(std::string("void main() { ") + c.body + " }\n");
      EXPECT_EQ(got, c.expected) << c.body << " shaderModel5 " << model5;
    }
  }
  request_.shaderModel5 = 0;
  // A counter frexp writes through its out argument: 3 rounds as written
  // (exponents 1, 2, 3 of 1.0, 3.0, 4.0), where unrolling would run 4.
  const std::array<float, 4> got = Evaluate(
      "#version 150\n#extension GL_ARB_gpu_shader5 : enable\nout vec4 colour;\n"
      "void main() { float x = 0.0, y = 0.0; for (int k = 0; k < 4; k++) { x += 1.0; y += float(k);"
      " frexp(float(k + 1), k); } colour = vec4(x, y, 0.0, 0.0); }\n");
  EXPECT_EQ(got, (std::array<float, 4>{3.0f, 5.0f, 0.0f, 0.0f})) << Log();
}

TEST_F(FlowTranslation, CallsRunAsWritten) {
  const std::array<float, 4> got = Evaluate(
      "float twice(float a) { return a * 2.0; }\n"
      "void split(vec2 v, out float a, inout float b) { a = v.x; b = b + v.y; }\n"
      "float pick(float a) { if (a > 1.0) return twice(a); return a + 100.0; }\n"
      "void main() {\n"
      "  float a; float b = 1.0;\n"
      "  split(vec2(3.0, 4.0), a, b);\n"
      "  gl_FragColor = vec4(a, b, pick(5.0), pick(1));\n"
      "}\n");
  EXPECT_EQ(got, (std::array<float, 4>{3.0f, 5.0f, 10.0f, 101.0f}));

  // Arrays and structures are copied whole into parameters and back.
  const std::array<float, 4> aggregates = Evaluate(
      "struct S { float a; vec2 b; };\n"
      "float sum(float v[3]) { return v[0] + v[1] + v[2]; }\n"
      "void bump(inout S s) { s.a = s.a + 1.0; s.b = s.b * 2.0; }\n"
      "void main() {\n"
      "  float v[3]; v[0] = 1.0; v[1] = 2.0; v[2] = 4.0;\n"
      "  S s; s.a = 1.0; s.b = vec2(3.0, 5.0);\n"
      "  bump(s);\n"
      "  gl_FragColor = vec4(sum(v), s.a, s.b);\n"
      "}\n");
  EXPECT_EQ(aggregates, (std::array<float, 4>{7.0f, 2.0f, 6.0f, 10.0f}));
}

TEST_F(FlowTranslation, MemberSelection) {
  // Structure members of temporaries, run and checked.
  std::array<float, 4> got = Evaluate(
      "struct S { float a; vec2 b; vec4 c; };\n"
      "void main() { S s; s.a = 1.0; s.b = vec2(2.0, 3.0); s.c = vec4(s.a + s.b.y);\n"
      "  gl_FragColor = vec4(s.a, s.b, s.c.w); }\n");
  EXPECT_EQ(got, (std::array<float, 4>{1.0f, 2.0f, 3.0f, 4.0f}));

  // The packed fixed-function state: members of one group share a register.
  std::string text = Translate(kStageVertex,
                               "void main() {\n"
                               "  gl_Position = vec4(gl_LightSource[3].linearAttenuation, gl_LightSource[3].constantAttenuation,\n"
                               "                     gl_Point.size, gl_Point.sizeMax);\n"
                               "  gl_FrontColor = vec4(gl_DepthRange.near, gl_DepthRange.far, gl_Point.distanceLinearAttenuation, 1.0);\n"
                               "}\n");
  EXPECT_EQ(compiler_->lightAttenuationRegs[3] >= 0, true);
  EXPECT_GE(compiler_->stateGroupRegs[0], 0);
  EXPECT_GE(compiler_->stateGroupRegs[1], 0);
  EXPECT_GE(compiler_->stateGroupRegs[3], 0);
  const std::string attenuation = "c" + std::to_string(compiler_->lightAttenuationRegs[3]);
  for (const char* component : {".y", ".x"})
    EXPECT_NE(text.find(attenuation + component), std::string::npos) << attenuation << component << "\n" << text;
  const std::string depth = "c" + std::to_string(compiler_->stateGroupRegs[3]);
  EXPECT_NE(text.find(depth + ".y"), std::string::npos) << text;
  EXPECT_NE(compiler_->stateGroupRegs[0], compiler_->stateGroupRegs[1]);

  // A structure with a sampler member passed to a function: the member is a
  // sampler argument of the call, named after the structure.
  text = Translate(kStageFragment,
                   "struct T { sampler2D tex; float w; };\n"
                   "uniform T u;\n"
                   "uniform sampler2D plain;\n"
                   "float f(T t, sampler2D s) { return t.w; }\n"
                   "void main() { gl_FragColor = vec4(f(u, plain)); }\n");
  const FunctionLinks& links = compiler_->MainFunction()->links;
  ASSERT_EQ(links.samplerArgs.size(), 2u);
  EXPECT_EQ(links.samplerArgs[0]->name, "u.tex");
  EXPECT_EQ(links.samplerArgs[1]->name, "plain");
  EXPECT_EQ(Count(text, "call"), 1u) << text;

  // Run-time indexes into an array of structures.
  got = Evaluate(
      "struct S { float a; vec2 b; };\n"
      "void main() { S s[3]; int k = 2;\n"
      "  s[0].a = 1.0; s[1].a = 2.0; s[2].a = 3.0; s[2].b = vec2(4.0, 5.0);\n"
      "  gl_FragColor = vec4(s[k].a, s[k].b, 0.0); }\n");
  EXPECT_EQ(got[0], 3.0f);
}

TEST_F(FlowTranslation, UnrolledRoundsGiveTheirTemporariesBack) {
  // Calls, conditional values, structure members and literals in every
  // round: the program computes what the rounds say, and without member
  // selections (each adds a member symbol) the symbols the compile holds do
  // not grow with the rounds.
  auto source = [](int rounds, bool members) {
    return std::string("struct S { float a; vec2 b; };\n"
                       "float f(float a) { return a * 0.5 + 1.0; }\n"
                       "void main() {\n"
                       "  vec4 x = vec4(0.0); S s; s.a = 0.0; s.b = vec2(1.0);\n"
                       "  for (int i = 0; i < ") +
           std::to_string(rounds) +
           "; i++) {\n"
           "    float t = f(float(i));\n"
           "    x += i > 1 ? vec4(t, 1.0, 0.0, 0.0) : vec4(0.0, 0.0, t, 1.0);\n" +
           (members ? "    s.a += 2.0; s.b = s.b * 0.5 + vec2(0.25);\n" : "") +
           "  }\n"
           "  gl_FragColor = vec4(x.x, x.y + x.w, x.z + s.b.x, s.a);\n"
           "}\n";
  };
  auto expected = [](int rounds, bool members) {
    float x = 0, y = 0, z = 0, a = 0, b = 1;
    for (int i = 0; i < rounds; ++i) {
      const float t = static_cast<float>(i) * 0.5f + 1.0f;
      (i > 1 ? x : z) += t;
      y += 1;
      if (members) a += 2.0f, b = b * 0.5f + 0.25f;
    }
    return std::array<float, 4>{x, y, z + b, a};
  };
  auto held = [this] {
    return std::count_if(compiler_->symbols.begin(), compiler_->symbols.end(),
                         [](const GLSymbol* s) { return s != nullptr; });
  };
  for (bool members : {true, false}) {
    EXPECT_EQ(Evaluate(source(4, members)), expected(4, members)) << members;
    const auto heldAtFour = held();
    EXPECT_EQ(Evaluate(source(40, members)), expected(40, members)) << members;
    if (!members) { EXPECT_EQ(held(), heldAtFour); }
  }
}

TEST_F(FlowTranslation, PackedLightMembersKeepTheirOwnLightWhateverTheOrder) {
  // Light 1 selects linear before constant, light 2 the other way round: each
  // light's group keeps the register of its own first member, and every
  // member reads its own light's register in its own channel. The member
  // records are shared by all eight lights, so nothing of one light's move
  // may reach another light's members.
  const std::string text = Translate(kStageVertex,
                                     "void main() {\n"
                                     "  gl_Position = vec4(gl_LightSource[1].linearAttenuation,\n"
                                     "                     gl_LightSource[2].constantAttenuation,\n"
                                     "                     gl_LightSource[1].constantAttenuation,\n"
                                     "                     gl_LightSource[2].linearAttenuation);\n"
                                     "}\n");
  const int32_t light1 = compiler_->lightAttenuationRegs[1];
  const int32_t light2 = compiler_->lightAttenuationRegs[2];
  ASSERT_GE(light1, 0);
  ASSERT_GE(light2, 0);
  EXPECT_NE(light1, light2);
  for (size_t light = 0; light < compiler_->lightAttenuationRegs.size(); ++light)
    if (light != 1 && light != 2) { EXPECT_EQ(compiler_->lightAttenuationRegs[light], -1) << light; }

  // The constant-register reads in the order the constructor takes them.
  std::vector<std::string> reads;
  for (size_t at = text.find(", c"); at != std::string::npos; at = text.find(", c", at + 1)) {
    const size_t end = text.find_first_of(",\n", at + 2);
    reads.push_back(text.substr(at + 2, end - at - 2));
  }
  const std::string c1 = "c" + std::to_string(light1);
  const std::string c2 = "c" + std::to_string(light2);
  EXPECT_EQ(reads, (std::vector<std::string>{c1 + ".y", c2 + ".x", c1 + ".x", c2 + ".y"})) << text;

  // Each light's group register is the one its first member declared alone.
  const std::string linear1 = Translate(kStageVertex, "void main() { gl_Position = vec4(gl_LightSource[1].linearAttenuation); }\n");
  EXPECT_EQ(compiler_->lightAttenuationRegs[1], light1) << linear1;
  const std::string constant2 =
      Translate(kStageVertex, "void main() { gl_Position = vec4(gl_LightSource[2].constantAttenuation); }\n");
  EXPECT_EQ(compiler_->lightAttenuationRegs[2], light2) << constant2;
}

TEST_F(FlowTranslation, RunTimeIndexesRun) {
  struct Case {
    const char* body;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {"vec4 t[3]; t[0] = vec4(1.0); t[1] = vec4(2.0); t[2] = vec4(3.0, 4.0, 5.0, 6.0); int i = 2;"
       " gl_FragColor = t[i];",
       {3, 4, 5, 6}},
      {"vec4 v = vec4(1.0, 2.0, 3.0, 4.0); int i = 2; gl_FragColor = vec4(v[i], v[i - 1], 0.0, 0.0);", {3, 2, 0, 0}},
      {"mat2 m = mat2(1.0, 2.0, 3.0, 4.0); int i = 1; gl_FragColor = vec4(m[i], m[i - 1]);", {3, 4, 1, 2}},
      {"float a[4]; a[0] = 1.0; a[1] = 2.0; a[2] = 3.0; a[3] = 4.0; int i = 1; a[i + 1] = 9.0;"
       " gl_FragColor = vec4(a[0], a[1], a[2], a[3]);",
       {1, 2, 9, 4}},
      // Chains of run-time indexes add into one index register.
      {"struct S { float f; vec4 a[3]; }; S s[2]; s[0].a[2] = vec4(3.0); s[1].a[1] = vec4(5.0);"
       " s[1].a[2] = vec4(7.0, 8.0, 9.0, 10.0); int i = 1; int j = 2;"
       " gl_FragColor = s[i].a[j] + vec4(0.0, s[i].a[j - 1].y, s[i - 1].a[j].z, 0.0);",
       {7, 13, 12, 10}},
      {"mat2 ms[2]; ms[0] = mat2(1.0, 2.0, 3.0, 4.0); ms[1] = mat2(5.0, 6.0, 7.0, 8.0); int i = 1; int j = 1;"
       " gl_FragColor = vec4(ms[i][j], ms[i - 1][j]);",
       {7, 8, 3, 4}},
      {"mat2 ms[2]; ms[0] = mat2(1.0, 2.0, 3.0, 4.0); ms[1] = mat2(5.0, 6.0, 7.0, 8.0); int i = 1; int j = 1;"
       " ms[i][j] = vec2(9.0, 9.5); ms[i - 1][j - 1].y = 0.5; gl_FragColor = vec4(ms[1][1], ms[1][0].x, ms[0][0].y);",
       {9, 9.5, 5, 0.5}},
      // The argument of an inout parameter is translated once.
      {"float a[4]; a[0] = 1.0; a[1] = 2.0; a[2] = 3.0; a[3] = 4.0; int i = 1; twice(a[i++]);"
       " gl_FragColor = vec4(a[1], a[2], float(i), 0.0);",
       {4, 3, 2, 0}},
  };
  for (const Case& c : cases) {
    const std::array<float, 4> got =
        Evaluate(std::string("void twice(inout float x) { x = x * 2.0; }\nvoid main() { ") + c.body + " }\n");
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

// A row-major block matrix keeps each column across its rows' registers:
// a column chosen at run time reads those components.
TEST_F(FlowTranslation, RowMajorBlockMatrixColumnsAtRunTime) {
  using Value = testing::IlEvaluator::Value;
  // Four-component rows: base, base + 1, base + 2, base + 3.
  const auto rows = [](std::initializer_list<float> bases) {
    std::vector<Value> out;
    for (float b : bases)
      out.push_back({testing::IlEvaluator::F(b), testing::IlEvaluator::F(b + 1), testing::IlEvaluator::F(b + 2),
                     testing::IlEvaluator::F(b + 3)});
    return out;
  };
  for (uint32_t k : {0u, 2u, 3u}) {
    const std::array<float, 4> got = Evaluate(
        "#version 140\nlayout(std140, row_major) uniform Transform { mat4 m; mat3x2 n; };\nuniform int which;\n"
        "out vec4 result;\nvoid main() { int k = which; result = m[k] + vec4(n[k - k / 3 * 3], 0.0, 1.0); }\n",
        {{"which", {{k, 0, 0, 0}}}, {"m", rows({0, 10, 20, 30})}, {"n", rows({100, 110})}});
    const float c = static_cast<float>(k), d = static_cast<float>(k % 3);
    EXPECT_EQ(got, (std::array<float, 4>{c + 100 + d, c + 120 + d, c + 20, c + 31})) << k << Log();
  }
  // An element of a row-major matrix array, both indexes at run time.
  const std::array<float, 4> got =
      Evaluate("#version 140\nlayout(std140, row_major) uniform Transforms { mat4 ms[2]; };\n"
               "uniform int e;\nuniform int c;\nout vec4 result;\nvoid main() { result = ms[e][c]; }\n",
               {{"e", {{1, 0, 0, 0}}}, {"c", {{2, 0, 0, 0}}}, {"ms", rows({0, 10, 20, 30, 100, 110, 120, 130})}});
  EXPECT_EQ(got, (std::array<float, 4>{102, 112, 122, 132})) << Log();
}

TEST_F(FlowTranslation, DiscardIsTwoWords) {
  ASSERT_EQ(Compile(kStageFragment, "void main() { discard; }\n"), 1) << Log();
  const std::vector<uint32_t>& body = compiler_->MainFunction()->body;
  const auto at = std::find(body.begin(), body.end(), Op("discard_logicalz"));
  ASSERT_NE(at, body.end());
  ASSERT_NE(at + 1, body.end());
  EXPECT_EQ(*(at + 1) & 0xFFFF0000u, 0x200000u);
  EXPECT_EQ(*(at + 2), Op("endmain"));
  testing::ExpectRoundTrip(Program(kStageFragment));
}

TEST_F(FlowTranslation, MainAndFunctionsAndCalls) {
  ASSERT_EQ(Compile(kStageFragment, "void main() {}\n"), 1) << Log();
  EXPECT_EQ(compiler_->MainFunction()->body, (std::vector<uint32_t>{Op("func"), 0xFFFFFFFFu, Op("endmain")}));

  std::string text = Translate(kStageFragment,
                               "varying vec4 v;\n"
                               "float g(float a);\n"
                               "vec4 f(vec4 a, out float b, inout float c) { b = a.x; c = c + a.y; return a * 2.0; }\n"
                               "void main() {\n"
                               "  float b; float c = 1.0;\n"
                               "  vec4 r = f(v, b, c);\n"
                               "  gl_FragColor = r + vec4(b, c, g(2), 0.0);\n"
                               "}\n"
                               "float g(float a) { if (a > 1.0) return a; return a * 0.5; }\n");
  // f is defined first (id 0); g declared before main, numbered at its call.
  GLFunction* f = compiler_->FindFunctionRecord("f(vf4;f1;f1;");
  GLFunction* g = compiler_->FindFunctionRecord("g(f1;");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(f->functionNumber, 0);
  EXPECT_EQ(g->functionNumber, 1);
  EXPECT_NE(text.find("call 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("call 1\n"), std::string::npos) << text;
  EXPECT_EQ(Count(text, "ret_dyn"), 3u) << text;
  EXPECT_EQ(Count(text, "endfunc"), 2u) << text;
  // The int 2 goes into g's float parameter with itof.
  EXPECT_GE(Count(text, "itof"), 1u) << text;
  // Both returns of g write one temporary.
  ASSERT_NE(g->returnSymbol, nullptr);
  EXPECT_EQ(g->returnSymbol->typeDesc.shape, kShapeScalar);
  // A return temporary made at the first return has the function's type,
  // not the returned value's symbol's.
  Translate(kStageFragment,
            "varying vec4 v;\n"
            "float h(vec4 a) { return a.x; }\n"
            "void main() { gl_FragColor = vec4(h(v)); }\n");
  GLFunction* h = compiler_->FindFunctionRecord("h(vf4;");
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->returnSymbol, nullptr);
  EXPECT_EQ(h->returnSymbol->typeDesc.shape, kShapeScalar);
}

// What a call reads counts as used where it is held: a uniform structure
// passed whole has every member used, a member array passed alone only its
// own records; the callee is recorded as reading the whole array.
TEST_F(FlowTranslation, CallArgumentsMarkTheirUniformMembersUsed) {
  request_.constantMode = 1;
  Translate(kStageFragment,
            "struct S { vec4 a; vec4 b; };\nstruct T { vec4 w[2]; vec4 c; };\n"
            "uniform S s;\nuniform T t;\n"
            "vec4 f(S x) { return x.a; }\nvec4 g(vec4 y[2]) { return y[0]; }\n"
            "void main() { gl_FragColor = f(s) + g(t.w); }\n");
  ASSERT_TRUE(compiler_ && compiler_->compileOk);
  auto usedOf = [&](const char* uniform) {
    std::map<std::string, int> used;
    const auto records = compiler_->symbolTables.uniformSymbols.at(uniform)->GetMemberInfo();
    if (!records) return used;
    for (size_t k = 0; k < records->Size(); ++k) used[records->At(k)->name] = records->At(k)->used;
    return used;
  };
  const std::map<std::string, int> s = usedOf("s"), t = usedOf("t");
  ASSERT_EQ(s.size(), 2u);
  for (const auto& [name, used] : s) EXPECT_EQ(used, 1) << name;
  ASSERT_EQ(t.size(), 3u);  // .w[0], .w[1], .c
  for (const auto& [name, used] : t) EXPECT_EQ(used, name.find('w') != std::string::npos ? 1 : 0) << name;
}

TEST_F(FlowTranslation, CallOrderOfMainFAndG) {
  Translate(kStageFragment,
            "varying vec4 v;\n"
            "float g(float a);\n"
            "vec4 f(vec4 a) { return a * 2.0; }\n"
            "void main() { gl_FragColor = f(v) + vec4(g(2.0)); }\n"
            "float g(float a) { return a; }\n");
  GLFunction* f = compiler_->FindFunctionRecord("f(vf4;");
  GLFunction* g = compiler_->FindFunctionRecord("g(f1;");
  // The call graph in the order of the calls' translation: a sum
  // translates its right operand first, so g before f.
  ASSERT_EQ(compiler_->callGraph.callOrder.size(), 3u);
  EXPECT_EQ(compiler_->callGraph.callOrder[1], g);
  EXPECT_EQ(compiler_->callGraph.callOrder[2], f);
}

TEST_F(FlowTranslation, OutArgumentsAreTranslatedOnce) {
  // f(a[i++]) increments i once: the copy back goes through the argument's
  // own operand.
  const std::string text = Translate(kStageFragment,
                                     "varying vec4 v;\n"
                                     "void f(inout float x) { x = x * 2.0; }\n"
                                     "void main() {\n"
                                     "  float a[4];\n"
                                     "  a[0] = v.x; a[1] = v.y; a[2] = v.z; a[3] = v.w;\n"
                                     "  int i = int(v.x);\n"
                                     "  f(a[i++]);\n"
                                     "  gl_FragColor = vec4(a[0], a[1], a[2], float(i));\n"
                                     "}\n");
  EXPECT_EQ(Count(text, "call"), 1u) << text;
  // One increment of i (the index offset add is the other iadd).
  const std::vector<std::string> ops = Opcodes(text);
  const auto call = std::find(ops.begin(), ops.end(), "call");
  ASSERT_NE(call, ops.end());
  EXPECT_EQ(std::count(call, ops.end(), "iadd"), 0) << text;
}

TEST_F(FlowTranslation, CallGraphOrderAndErrors) {
  // main calls a, a calls b, main calls b: main, a, b; both calls of b name
  // b's position.
  ASSERT_EQ(Compile(kStageFragment,
                    "void b() {}\n"
                    "void a() { b(); }\n"
                    "void main() { a(); b(); }\n"),
            1)
      << Log();
  const auto& order = compiler_->callGraph.callOrder;
  ASSERT_EQ(order.size(), 3u);
  GLFunction* a = compiler_->FindFunctionRecord("a(");
  GLFunction* b = compiler_->FindFunctionRecord("b(");
  EXPECT_EQ(order[1], a);
  EXPECT_EQ(order[2], b);
  ASSERT_EQ(a->links.callees.size(), 1u);
  EXPECT_EQ(a->links.callees[0].index, 2);
  ASSERT_EQ(compiler_->MainFunction()->links.callees.size(), 2u);
  EXPECT_EQ(compiler_->MainFunction()->links.callees[1].index, 2);

  // Without main the compile succeeds and the link-time graph reports 97; a
  // function only declared reports 95 at link time.
  ASSERT_EQ(Compile(kStageFragment, "void f() {}\n"), 1) << Log();
  compiler_->linker = reinterpret_cast<GLLinker*>(compiler_.get());
  EXPECT_FALSE(compiler_->FinishCallGraph());
  EXPECT_NE(Log().find("There is no main in the program"), std::string::npos) << Log();
  compiler_->linker = nullptr;

  // Recursion fails the compile; the next compile works.
  EXPECT_EQ(Compile(kStageFragment,
                    "float f(float x);\nfloat g(float x) { return f(x); }\n"
                    "float f(float x) { return x > 0.0 ? g(x - 1.0) : 0.0; }\n"
                    "void main() { gl_FragColor = vec4(f(2.0)); }\n"),
            0);
  EXPECT_NE(Log().find("is called recursively"), std::string::npos) << Log();
  Translate(kStageFragment, "void main() { gl_FragColor = vec4(1.0); }\n");

  ASSERT_EQ(Compile(kStageFragment, "void f();\nvoid main() { f(); }\n"), 1) << Log();
  compiler_->linker = reinterpret_cast<GLLinker*>(compiler_.get());
  EXPECT_FALSE(compiler_->FinishCallGraph());
  EXPECT_NE(Log().find("Function f( is not implemented"), std::string::npos) << Log();
  compiler_->linker = nullptr;
}

TEST_F(FlowTranslation, SwitchStatements) {
  std::string text = Translate(kStageFragment,
                               "#version 150\n"
                               "in vec4 v;\n"
                               "out vec4 o;\n"
                               "void main() {\n"
                               "  int k = int(v.x);\n"
                               "  vec4 x = v;\n"
                               "  switch (k) { case 1: x = x * 2.0; break; case 2: x = x + 1.0; default: x = -x; }\n"
                               "  switch (k) { }\n"
                               "  o = x;\n"
                               "}\n");
  EXPECT_EQ(Count(text, "switch"), 2u) << text;
  EXPECT_EQ(Count(text, "endswitch"), 2u) << text;
  EXPECT_EQ(Count(text, "case"), 2u) << text;
  EXPECT_EQ(Count(text, "default"), 1u) << text;
  EXPECT_EQ(Log().find("WARNING"), std::string::npos) << Log();

  // A label at the end warns 316; a statement before the first label warns
  // 317 from version 150; a float condition warns 283 and converts.
  text = Translate(kStageFragment,
                   "#version 150\n"
                   "in vec4 v;\n"
                   "out vec4 o;\n"
                   "void main() {\n"
                   "  vec4 x = v;\n"
                   "  switch (int(v.x)) { x = x * 3.0; case 1: x = x * 2.0; case 2: }\n"
                   "  o = x;\n"
                   "}\n");
  EXPECT_NE(Log().find("There should be some statements between a label"), std::string::npos) << Log();
  EXPECT_NE(Log().find("No statements are allowed in a switch statement before the first case"), std::string::npos)
      << Log();
}

// A const variable of more than one component is read through its register,
// which its declaration writes, wherever it is declared and however it is
// read (an operand, an argument, a run-time index).
TEST_F(FlowTranslation, ConstantsOfSeveralComponentsRun) {
  struct Case {
    const char* globals;
    const char* body;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {"", "const vec4 g = vec4(0.0, 1.0, 0.0, 1.0); gl_FragColor = g;", {0, 1, 0, 1}},
      {"const vec4 g = vec4(0.0, 1.0, 2.0, 3.0);\n", "gl_FragColor = g;", {0, 1, 2, 3}},
      {"", "const mat2 m = mat2(1.0, 2.0, 3.0, 4.0); vec2 v = vec2(1.0); gl_FragColor = vec4(m * v, m[1]);",
       {4, 6, 3, 4}},
      {"const mat3 m = mat3(2.0);\n", "vec3 v = vec3(1.0, 2.0, 3.0); gl_FragColor = vec4(v * m, 0.0);", {2, 4, 6, 0}},
      {"", "const float a[3] = float[3](1.0, 2.0, 4.0); int n = 3; float s = 0.0;"
           " for (int i = 0; i < n; i++) s += a[i]; gl_FragColor = vec4(s);",
       {7, 7, 7, 7}},
      {"const vec2 p[2] = vec2[2](vec2(1.0, 2.0), vec2(3.0, 4.0));\n",
       "int i = 1; gl_FragColor = vec4(p[i], p[i - 1]);", {3, 4, 1, 2}},
      {"struct S { float f; vec2 v; };\nconst S k = S(1.0, vec2(2.0, 3.0));\n",
       "S t = k; gl_FragColor = vec4(t.f, t.v, 0.0);", {1, 2, 3, 0}},
      {"float second(vec4 a) { return a.y; }\n",
       "const vec4 g = vec4(5.0, 6.0, 7.0, 8.0); gl_FragColor = vec4(second(g));", {6, 6, 6, 6}},
      {"", "const vec4 g = vec4(1.0, 2.0, 3.0, 4.0); const vec4 h = g; vec4 t = h; gl_FragColor = t.wzyx;",
       {4, 3, 2, 1}},
      {"", "vec2 s = vec2(0.0); int n = 3;"
           " for (int i = 0; i < n; i++) { const vec2 d = vec2(1.0, 2.0); s += d; } gl_FragColor = vec4(s, 0.0, 0.0);",
       {3, 6, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::array<float, 4> got =
        Evaluate(std::string("#version 120\n") + c.globals + "void main() { " + c.body + " }\n");
    EXPECT_EQ(got, c.expected) << c.globals << c.body;
  }
}

// A continue inside a switch goes round its loop; in a do-while it runs the
// test first (a test written inside the switch would leave only the switch).
TEST_F(FlowTranslation, ContinuesAndBreaksInsideSwitchesRunAsWritten) {
  struct Case {
    const char* body;
    float expected;
  };
  const Case cases[] = {
      {"do { i++; switch (i) { case 1: x += 1.0; continue; case 2: x += 10.0; break; default: x += 100.0; }"
       " x += 1000.0; } while (i < 4);",
       3211.0f},
      // The continue of the last round ends the loop.
      {"do { i++; switch (i) { case 3: continue; default: x += 1.0; } x += 10.0; } while (i < 3);", 22.0f},
      // Nested switches.
      {"do { i++; switch (i & 1) { case 0: switch (i) { case 2: continue; default: x += 1.0; } x += 10.0; break;"
       " default: x += 100.0; } x += 1000.0; } while (i < 4);",
       3211.0f},
      // In the default, under an if and alone.
      {"do { i++; switch (i) { case 1: x += 1.0; break; default: if (i == 3) continue; x += 10.0; } x += 100.0; }"
       " while (i < 4);",
       321.0f},
      {"do { i++; switch (i) { case 2: x += 1.0; break; default: continue; } x += 10.0; } while (i < 4);", 11.0f},
      {"do { i++; x += 1.0; switch (i) { default: continue; } x += 10.0; } while (i < 3);", 3.0f},
      // A break leaves only the switch.
      {"do { i++; switch (i) { case 2: break; default: x += 1.0; } x += 10.0; } while (i < 3);", 32.0f},
      // A test that counts runs once a round, continued or not.
      {"do { switch (i) { case 1: x += 1.0; continue; default: x += 10.0; } x += 100.0; } while (++i < 3);",
       221.0f},
      {"while (i < 4) { i++; switch (i) { case 2: continue; default: x += 1.0; } x += 10.0; }", 33.0f},
      {"int n = 4; for (int j = 0; j < n; j++) { switch (j) { case 1: continue; default: x += 1.0; } x += 10.0; }",
       33.0f},
  };
  for (int model5 = 0; model5 <= 1; ++model5) {
    request_.shaderModel5 = model5;
    for (const Case& c : cases) {
      const std::array<float, 4> got = Evaluate(std::string("#version 130\nvoid main() { float x = 0.0; int i = 0; ") +
                                                c.body + " gl_FragColor = vec4(x, 0.0, 0.0, 0.0); }\n");
      EXPECT_EQ(got[0], c.expected) << c.body << " shaderModel5 " << model5;
    }
  }
  request_.shaderModel5 = 0;
}

TEST_F(FlowTranslation, RunTimeIndexes) {
  std::string text = Translate(kStageFragment,
                               "uniform vec4 u[8];\n"
                               "uniform mat4 m;\n"
                               "varying vec4 v;\n"
                               "void main() {\n"
                               "  int i = int(v.x);\n"
                               "  vec4 t[3];\n"
                               "  t[0] = v; t[1] = v * 2.0; t[2] = v * 3.0;\n"
                               "  vec4 c = u[i] + t[i] + m[i];\n"
                               "  c.x += v[i];\n"
                               "  gl_FragColor = c;\n"
                               "}\n");
  // The uniform array's offset is converted to float.
  EXPECT_GE(Count(text, "itof"), 1u) << text;
  EXPECT_GE(Count(text, "iadd"), 2u) << text;

  // An element of a uniform matrix array and its column, both at run time:
  // the two offsets are added (floats in the constant file) into the one
  // register the read is relative to.
  text = Translate(kStageFragment,
                   "uniform mat4 tm[4];\nvarying vec4 v;\n"
                   "void main() { int i = int(v.x); int j = int(v.y); gl_FragColor = tm[i][j]; }\n");
  EXPECT_EQ(Count(text, "itof"), 2u) << text;
  EXPECT_EQ(Count(text, "add"), 1u) << text;

  // A uniform structure array holding a sampler: a plain member of an
  // element chosen at run time is read relative to element 0's member
  // (elements as far apart as constant indexes put them); at a constant
  // index its sampler member samples.
  const char* lights =
      "struct L { sampler2D t; vec4 c; vec4 d; };\nuniform L ls[3];\nvarying vec4 v;\n";
  text = Translate(kStageFragment, std::string(lights) +
                                       "void main() { int i = int(v.x); gl_FragColor = ls[i].d + ls[2].d +"
                                       " texture2D(ls[1].t, v.xy); }\n");
  {
    GLSymbol* array = compiler_->symbolTables.uniformSymbols.at("ls");
    ASSERT_NE(array, nullptr);
    const int32_t stride = array->typeDesc.RegisterCount();
    EXPECT_EQ(stride, 2);
    const size_t relative = text.find("c[a0+");
    ASSERT_NE(relative, std::string::npos) << text;
    const size_t plus = text.find('+', relative);
    const int32_t first = std::atoi(text.c_str() + plus + 1);
    EXPECT_NE(text.find("c" + std::to_string(first + 2 * stride)), std::string::npos) << text;
  }
  // Its sampler member at run time: every element's sampler is numbered in
  // element order, so element i's is i samplers past element 0's, and the
  // sample reads that offset.
  text = Translate(kStageFragment, std::string(lights) +
                                       "void main() { int i = int(v.x); gl_FragColor = texture2D(ls[i].t, v.xy); }\n");
  {
    const auto& samplers = compiler_->symbolTables.samplerSymbols;
    ASSERT_EQ(samplers.count("ls[0].t"), 1u);
    for (int32_t k = 1; k < 3; ++k) {
      const std::string name = "ls[" + std::to_string(k) + "].t";
      ASSERT_EQ(samplers.count(name), 1u) << name;
      EXPECT_EQ(samplers.at(name)->registerNumber, samplers.at("ls[0].t")->registerNumber + k) << name;
    }
    EXPECT_NE(text.find("ftoi"), std::string::npos) << text;
  }
  // An element's sampler numbered first at a constant index breaks the
  // element order: refused with a message.
  EXPECT_EQ(Compile(kStageFragment, std::string(lights) +
                                        "void main() { int i = int(v.x); vec4 a = texture2D(ls[1].t, v.xy);"
                                        " gl_FragColor = a + texture2D(ls[i].t, v.xy); }\n"),
            0);
  EXPECT_NE(Log().find("numbered apart"), std::string::npos) << Log();

  // A scalar indexed at run time reports 14; the next compile works.
  EXPECT_EQ(Compile(kStageFragment,
                    "varying vec4 v;\n"
                    "void main() { float s = v.x; int i = int(v.y); gl_FragColor = vec4(s[i]); }\n"),
            0);
  Translate(kStageFragment, "varying vec4 v;\nvoid main() { gl_FragColor = v; }\n");
}

TEST_F(FlowTranslation, VertexTexCoordLoop) {
  // The companion's texture-coordinate loop: unrolled, constant indexes.
  const std::string text = Translate(kStageVertex,
                                     "void main() {\n"
                                     "  gl_Position = gl_Vertex;\n"
                                     "  for (int i = 0; i < 2; i++) gl_TexCoord[i] = gl_MultiTexCoord0;\n"
                                     "}\n");
  EXPECT_EQ(Count(text, "whileloop"), 0u) << text;
}

}  // namespace
}  // namespace orv::SCL
namespace orv::SCL {
namespace {

// Per-vertex input arrays: a constant index selects its vertex, a run-time
// index addresses the vertex dimension through the offset register.
TEST_F(FlowTranslation, PerVertexArraysSelectTheirVertex) {
  const std::string text = Translate(kStageGeometry,
                                     "#version 150\nlayout(triangles) in;\n"
                                     "layout(triangle_strip, max_vertices = 3) out;\n"
                                     "in vec3 normal[];\nout vec3 g;\nuniform int k;\n"
                                     "void main() { g = normal[1]; gl_Position = vec4(normal[k] + normal[2], 1.0);"
                                     " EmitVertex(); }\n");
  EXPECT_NE(text.find("v[1][1].xyzz"), std::string::npos) << text;
  EXPECT_NE(text.find("v[2][1].xyzz"), std::string::npos) << text;
  const size_t offset = text.find("iadd r2.xy__, r2.xyyy, c32768.x");
  EXPECT_NE(offset, std::string::npos) << text;
  EXPECT_NE(text.find("v[r2.x+0][1].xyzz", offset), std::string::npos) << text;
}

// Members of the per-vertex input block are declared once and read at the
// vertex the block element selects, constant or run-time.
TEST_F(FlowTranslation, PerVertexBlockMembersReadTheirVertex) {
  const std::string text = Translate(kStageGeometry,
                                     "#version 150\nlayout(triangles) in;\n"
                                     "layout(triangle_strip, max_vertices = 3) out;\nuniform int k;\n"
                                     "void main() { gl_Position = gl_in[1].gl_Position + gl_in[k].gl_Position;"
                                     " EmitVertex(); }\n");
  GLSymbol* block = compiler_->symbolTables.inputSymbols.at("gl_in");
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->AsStructSymbol(), nullptr);
  const auto members = block->AsStructSymbol()->GetBlockMemberInfo();
  ASSERT_TRUE(members);
  const auto* position = RefCountedVecInterfaceElementInfo::FindByName(members.get(), "gl_Position");
  ASSERT_NE(position, nullptr);
  const std::string reg = std::to_string(position->registerNumber);
  EXPECT_NE(text.find("add r2, v[1][" + reg + "], v[r1.x+0][" + reg + "]"), std::string::npos) << text;

  // A declared input block's members the same way.
  const std::string declared = Translate(kStageGeometry,
                                         "#version 150\nlayout(triangles) in;\n"
                                         "layout(triangle_strip, max_vertices = 3) out;\n"
                                         "in Vd { vec3 n; vec4 c; } vd[];\nuniform int k;\n"
                                         "void main() { gl_Position = vd[k].c + vd[2].c; EmitVertex(); }\n");
  GLSymbol* vd = compiler_->symbolTables.inputSymbols.at("vd");
  ASSERT_TRUE(vd != nullptr && vd->AsStructSymbol() != nullptr && vd->AsStructSymbol()->GetBlockMemberInfo());
  const auto* c = RefCountedVecInterfaceElementInfo::FindByName(vd->AsStructSymbol()->GetBlockMemberInfo().get(), "c");
  ASSERT_NE(c, nullptr);
  const std::string creg = std::to_string(c->registerNumber);
  EXPECT_NE(declared.find("add r2, v[r1.x+0][" + creg + "], v[2][" + creg + "]"), std::string::npos) << declared;
  // The input map keeps the block, not its members.
  EXPECT_EQ(compiler_->symbolTables.inputSymbols.count("c"), 0u);
}

// Member arrays of per-vertex input blocks indexed at run time keep their
// vertex (constant or run-time) and address the member's registers; clip
// distances, four to a register, split the index into a register (n >> 2)
// and a component picked at run time (n % 4). Values on the evaluator.
TEST_F(FlowTranslation, PerVertexMemberArraysIndexedAtRunTime) {
  const char* header = "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n";
  struct Case {
    const char* declarations;
    const char* block;   // the input block's name in the input map
    const char* member;  // the member indexed
    int32_t perRegister;  // elements in one register (4: clip distances)
    const char* value;
    std::array<float, 4> expected;
  };
  // Element n of vertex v holds 10 v + n (component n % 4 of register n / 4
  // for clip distances); gl_Position.x of vertex 0 holds 6 and of vertex 1 holds 2.
  const Case cases[] = {
      {"", "gl_in", "gl_ClipDistance", 4,
       "vec4(gl_in[1].gl_ClipDistance[j], gl_in[k].gl_ClipDistance[j + 1], gl_in[k].gl_ClipDistance[j - 3],"
       " gl_in[2].gl_ClipDistance[k])",
       {16, 27, 23, 22}},
      {"in Vd { float w[5]; } vd[];\n", "vd", "w", 1,
       "vec4(vd[1].w[k + 2], vd[k].w[k], vd[2].w[k - 2], vd[0].w[j - 2])", {14, 22, 20, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string source = std::string(header) + c.declarations +
                               "out vec4 g;\nvoid main() {\n  int j = int(gl_in[0].gl_Position.x);\n"
                               "  int k = int(gl_in[1].gl_Position.x);\n  g = " +
                               c.value + ";\n}\n";
    const std::string text = Translate(kStageGeometry, source);
    ASSERT_FALSE(text.empty()) << Log();
    if (c.perRegister == 4) {
      EXPECT_GE(Count(text, "ushr"), 4u) << text;
      EXPECT_GE(Count(text, "umod"), 4u) << text;
    }
    GLSymbol* block = compiler_->symbolTables.inputSymbols.at(c.block);
    ASSERT_TRUE(block != nullptr && block->AsStructSymbol() != nullptr);
    const auto members = block->AsStructSymbol()->GetBlockMemberInfo();
    ASSERT_TRUE(members);
    const auto* member = RefCountedVecInterfaceElementInfo::FindByName(members.get(), c.member);
    const auto* position = RefCountedVecInterfaceElementInfo::FindByName(
        compiler_->symbolTables.inputSymbols.at("gl_in")->AsStructSymbol()->GetBlockMemberInfo().get(),
        "gl_Position");
    ASSERT_TRUE(member != nullptr && position != nullptr);

    const auto [literals, code] = ProgramForEvaluator(kStageGeometry);
    testing::IlEvaluator eval;
    constexpr uint32_t kInput = 33;
    const auto at = [&](uint32_t vertex, int32_t reg) {
      return (vertex << 16) + static_cast<uint32_t>(reg);
    };
    for (uint32_t v = 0; v < 3; ++v) {
      for (int32_t n = 0; n < 8; ++n) {
        const int32_t reg = member->registerNumber + n / c.perRegister;
        eval.Reg(kInput, at(v, reg))[static_cast<size_t>(n % c.perRegister)] =
            std::bit_cast<uint32_t>(static_cast<float>(10 * v + static_cast<uint32_t>(n)));
      }
    }
    eval.Reg(kInput, at(0, position->registerNumber))[0] = std::bit_cast<uint32_t>(6.0f);
    eval.Reg(kInput, at(1, position->registerNumber))[0] = std::bit_cast<uint32_t>(2.0f);
    ASSERT_TRUE(eval.RunWithFlow(literals, code)) << eval.error << "\n" << text;
    const auto& value = eval.Reg(eval.lastMainWrite.first, eval.lastMainWrite.second);
    std::array<float, 4> got{};
    for (size_t i = 0; i < 4; ++i) got[i] = testing::IlEvaluator::AsFloat(value[i]);
    EXPECT_EQ(got, c.expected) << text;
  }
}

// In a per-vertex input the first index picks the vertex; every later one
// (a member array, a clip distance, a matrix column, a component) picks a
// register or a component at that vertex, the same constant or run-time.
// Values on the evaluator; the IL text shows where constants land.
TEST_F(FlowTranslation, PerVertexInputsIndexedAfterTheVertex) {
  const char* header =
      "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
      "in B { float w[3]; vec4 a[2]; mat2 m; mat2 ma[2]; } b[];\nout vec4 g;\n";
  struct Read {
    uint32_t vertex;
    const char* block;
    const char* member;
    int32_t registerOffset;
    size_t component;
  };
  struct Case {
    const char* constant;
    const char* runTime;  // the same elements with k = 1 (a column or component stays constant)
    std::array<Read, 4> reads;
  };
  const Case cases[] = {
      {"b[2].w[1], b[1].w[2], b[2].a[1].z, b[0].a[1][3]",
       "b[k + 1].w[k], b[k].w[k + 1], b[2].a[k].z, b[k - 1].a[k][3]",
       {{{2, "b", "w", 1, 0}, {1, "b", "w", 2, 0}, {2, "b", "a", 1, 2}, {0, "b", "a", 1, 3}}}},
      {"b[2].m[1].y, b[1].m[0][1], b[2].ma[1][0].x, b[1].ma[0][1].y",
       "b[k + 1].m[1].y, b[k].m[0][1], b[2].ma[k][0].x, b[k].ma[0][1].y",
       {{{2, "b", "m", 1, 1}, {1, "b", "m", 0, 1}, {2, "b", "ma", 2, 0}, {1, "b", "ma", 1, 1}}}},
      {"gl_in[2].gl_ClipDistance[1], gl_in[1].gl_ClipDistance[5], gl_in[2].gl_Position.y, gl_in[1].gl_Position[3]",
       "gl_in[2].gl_ClipDistance[k], gl_in[k].gl_ClipDistance[k + 4], gl_in[k + 1].gl_Position.y, "
       "gl_in[k].gl_Position[3]",
       {{{2, "gl_in", "gl_ClipDistance", 0, 1},
         {1, "gl_in", "gl_ClipDistance", 1, 1},
         {2, "gl_in", "gl_Position", 0, 1},
         {1, "gl_in", "gl_Position", 0, 3}}}},
  };
  constexpr uint32_t kInput = 33;
  const auto at = [](uint32_t vertex, int32_t reg) { return (vertex << 16) + static_cast<uint32_t>(reg); };
  // Component c of register r at vertex v holds 1000 v + 10 r + c; x of
  // gl_Position at vertex 0 holds k.
  const auto value = [](uint32_t v, int32_t r, size_t c) {
    return static_cast<float>(1000 * v + 10 * static_cast<uint32_t>(r) + c);
  };
  for (const Case& c : cases) {
    for (const char* reads : {c.constant, c.runTime}) {
      SCOPED_TRACE(reads);
      const std::string source = std::string(header) + "void main() {\n  int k = int(gl_in[0].gl_Position.x);\n" +
                                 "  g = vec4(" + reads + ");\n}\n";
      const std::string text = Translate(kStageGeometry, source);
      ASSERT_FALSE(text.empty()) << Log();
      const auto registerOf = [&](const char* block, const char* member) {
        const auto found = compiler_->symbolTables.inputSymbols.find(block);
        const GLStructSymbol* s = found != compiler_->symbolTables.inputSymbols.end() && found->second != nullptr
                                      ? found->second->AsStructSymbol()
                                      : nullptr;
        const auto list = s != nullptr ? s->GetBlockMemberInfo() : decltype(s->GetBlockMemberInfo()){};
        const auto* record = list ? RefCountedVecInterfaceElementInfo::FindByName(list.get(), member) : nullptr;
        EXPECT_NE(record, nullptr) << block << "." << member;
        return record != nullptr ? record->registerNumber : -1;
      };
      const int32_t position = registerOf("gl_in", "gl_Position");
      std::array<float, 4> expected{};
      for (size_t i = 0; i < 4; ++i) {
        const Read& r = c.reads[i];
        const int32_t reg = registerOf(r.block, r.member) + r.registerOffset;
        expected[i] = value(r.vertex, reg, r.component);
        if (reads == c.constant) {
          // A constant element is read straight from its vertex and register.
          const std::string operand = "v[" + std::to_string(r.vertex) + "][" + std::to_string(reg) + "]";
          EXPECT_NE(text.find(operand), std::string::npos) << operand << "\n" << text;
        }
      }
      const auto [literals, code] = ProgramForEvaluator(kStageGeometry);
      testing::IlEvaluator eval;
      for (uint32_t v = 0; v < 3; ++v)
        for (int32_t reg = 0; reg < 64; ++reg)
          for (size_t comp = 0; comp < 4; ++comp)
            eval.Reg(kInput, at(v, reg))[comp] = std::bit_cast<uint32_t>(value(v, reg, comp));
      eval.Reg(kInput, at(0, position))[0] = std::bit_cast<uint32_t>(1.0f);
      ASSERT_TRUE(eval.RunWithFlow(literals, code)) << eval.error << "\n" << text;
      const auto& out = eval.Reg(eval.lastMainWrite.first, eval.lastMainWrite.second);
      std::array<float, 4> got{};
      for (size_t i = 0; i < 4; ++i) got[i] = testing::IlEvaluator::AsFloat(out[i]);
      EXPECT_EQ(got, expected) << text;
    }
  }
}

// Uniform arrays in constant buffers are addressed by integer offsets
// (element stride through imad, no conversion to float).
TEST_F(FlowTranslation, ConstantBufferArraysIndexedAtRunTime) {
  request_.constantMode = 0;
  const std::string text = Translate(kStageVertex,
                                     "uniform int layers;\nuniform mat4 tm[4];\nuniform vec4 u[3];\n"
                                     "void main() { gl_Position = tm[layers] * gl_MultiTexCoord0 + u[layers]; }\n");
  EXPECT_EQ(Count(text, "itof"), 0u) << text;
  EXPECT_EQ(Count(text, "imad"), 1u) << text;
  EXPECT_NE(text.find("dcl_literal l2, 0x00000004, 0x00000000"), std::string::npos) << text;
  EXPECT_NE(text.find("mul r3, v0.w, cb0[r2.x+32775]"), std::string::npos) << text;
  EXPECT_NE(text.find("add r4, r3, cb0[r1.x+32768]"), std::string::npos) << text;
}

// gl_TexCoordIn[v][n], the one two-dimensional input: the first index picks
// the vertex, the second the texture coordinate's register, each constant or
// chosen at run time; only the coordinates read are declared. Values on the
// evaluator.
TEST_F(FlowTranslation, TwoDimensionalPerVertexInputs) {
  const char* header = "#version 120\n#extension GL_EXT_geometry_shader4 : enable\nvarying out vec4 g;\n";
  const std::string text = Translate(kStageGeometry,
                                     std::string(header) +
                                         "void main() {\n  int j = int(gl_PositionIn[0].x);\n"
                                         "  int k = int(gl_PositionIn[1].x);\n"
                                         "  g = vec4(gl_TexCoordIn[1][2].x, gl_TexCoordIn[2][k].y, gl_TexCoordIn[k][3].z,"
                                         " gl_TexCoordIn[j][k + 1].w);\n}\n");
  ASSERT_FALSE(text.empty()) << Log();
  GLSymbol* texCoords = compiler_->symbolTables.inputSymbols.at("gl_TexCoordIn");
  GLSymbol* positions = compiler_->symbolTables.inputSymbols.at("gl_PositionIn");
  ASSERT_TRUE(texCoords != nullptr && positions != nullptr);
  const int32_t first = texCoords->registerNumber;
  EXPECT_NE(text.find("v[1][" + std::to_string(first + 2) + "].x"), std::string::npos) << text;

  const auto [literals, code] = ProgramForEvaluator(kStageGeometry);
  testing::IlEvaluator eval;
  constexpr uint32_t kInput = 33;
  // Coordinate n of vertex v holds 10 v + n in every component; j = 0, k = 2.
  for (uint32_t v = 0; v < 4; ++v)
    for (int32_t n = 0; n < 8; ++n)
      for (size_t c = 0; c < 4; ++c)
        eval.Reg(kInput, (v << 16) + static_cast<uint32_t>(first + n))[c] =
            std::bit_cast<uint32_t>(static_cast<float>(10 * v + static_cast<uint32_t>(n)));
  eval.Reg(kInput, static_cast<uint32_t>(positions->registerNumber))[0] = std::bit_cast<uint32_t>(0.0f);
  eval.Reg(kInput, (1u << 16) + static_cast<uint32_t>(positions->registerNumber))[0] = std::bit_cast<uint32_t>(2.0f);
  ASSERT_TRUE(eval.RunWithFlow(literals, code)) << eval.error << "\n" << text;
  const auto& value = eval.Reg(eval.lastMainWrite.first, eval.lastMainWrite.second);
  std::array<float, 4> got{};
  for (size_t i = 0; i < 4; ++i) got[i] = testing::IlEvaluator::AsFloat(value[i]);
  EXPECT_EQ(got, (std::array<float, 4>{12, 22, 23, 3})) << text;

  // Constant coordinates only: those two are declared, at their registers.
  Translate(kStageGeometry, std::string(header) + "void main() { g = gl_TexCoordIn[0][3] + gl_TexCoordIn[2][1]; }\n");
  ASSERT_TRUE(compiler_ && compiler_->compileOk);
  compiler_->DeclareStageInputs();
  const std::string declared = testing::ExpectRoundTrip(Program(kStageGeometry));
  const int32_t base = compiler_->symbolTables.inputSymbols.at("gl_TexCoordIn")->registerNumber;
  size_t count = 0;
  for (size_t at = declared.find("dcl_input"); at != std::string::npos; at = declared.find("dcl_input", at + 1)) ++count;
  EXPECT_EQ(count, 2u) << declared;
  for (int32_t n : {1, 3})
    EXPECT_NE(declared.find("][" + std::to_string(base + n) + "]"), std::string::npos) << declared;
}
}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// GLSL subroutines, through the front end at version 400.
class SubroutineTranslation : public FlowTranslation {
 protected:
  SubroutineTranslation() {
    request_.allowVersion420 = 1;
    request_.constantMode = 0;
  }
  const SubroutineRecord& Record() const { return compiler_->symbolTables.subroutineRecord; }
};

constexpr const char* kShadeTypes =
    "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
    "subroutine vec4 shade(vec4 c, float k);\n"
    "subroutine (shade) vec4 red(vec4 c, float k) { vec4 t = c * k; return vec4(t.x, 0.0, 0.0, 1.0); }\n"
    "subroutine (shade) vec4 blue(vec4 c, float k) { if (k > 2.0) return c; return vec4(0.0, 0.0, c.z, 1.0); }\n"
    "subroutine uniform shade pick;\n"
    "in vec4 v;\nout vec4 o;\n";

TEST_F(SubroutineTranslation, ImplementationsShareTheirTypesParametersAndReturn) {
  const std::string text = Translate(kStageFragment, std::string(kShadeTypes) +
                                                         "void main() { o = pick(v, 2.0) + pick(v.wzyx, 3.0); }\n");
  ASSERT_EQ(Record().subroutineTypes.size(), 1u);
  const SubroutineType& type = *Record().subroutineTypes[0];
  GLFunction* red = compiler_->FindFunctionRecord("red(vf4;f1;");
  GLFunction* blue = compiler_->FindFunctionRecord("blue(vf4;f1;");
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  // Consecutive ids in the order of definition, entered by plain name.
  EXPECT_EQ(blue->functionNumber, red->functionNumber + 1);
  EXPECT_EQ(type.functionIds, (std::vector<int32_t>{red->functionNumber, blue->functionNumber}));
  EXPECT_EQ(Record().subroutineFunctionIds,
            (std::map<std::string, int32_t>{{"blue", blue->functionNumber}, {"red", red->functionNumber}}));
  // One return temporary for all returns of both; one register per
  // parameter position, whatever temporaries red took in between.
  ASSERT_NE(type.returnSymbol, nullptr);
  EXPECT_EQ(red->returnSymbol, type.returnSymbol);
  EXPECT_EQ(blue->returnSymbol, type.returnSymbol);
  ASSERT_EQ(type.parameters.size(), 2u);
  ASSERT_EQ(blue->parameters.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_NE(type.parameters[k], nullptr);
    EXPECT_EQ(red->parameters[k]->registerNumber, type.parameters[k]->registerNumber) << k;
    EXPECT_EQ(blue->parameters[k]->registerNumber, type.parameters[k]->registerNumber) << k;
  }
  // Two calls of one uniform: declared once, two fcalls on its index 0,
  // each followed by the copy of the shared return temporary.
  ASSERT_EQ(Record().subroutineUniforms.size(), 1u);
  EXPECT_EQ(Record().subroutineUniforms[0]->registerNumber, 0);
  EXPECT_EQ(Record().subroutineUniforms[0]->typeName, "shade");
  EXPECT_EQ(GetSubroutineFunctionIds(Record(), 0), type.functionIds);
  EXPECT_TRUE(GetSubroutineFunctionIds(Record(), 1).empty());
  EXPECT_EQ(Count(text, "fcall_id(0)"), 2u) << text;
  const std::vector<std::string> ops = Opcodes(text);
  const auto call = std::find(ops.begin(), ops.end(), "fcall_id(0)");
  ASSERT_NE(call, ops.end());
  EXPECT_EQ(*(call + 1), "mov") << text;
  // Both implementations follow main in the call order (nothing calls them
  // directly).
  const auto& order = compiler_->callGraph.callOrder;
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[order.size() - 2], red);
  EXPECT_EQ(order.back(), blue);
}

TEST_F(SubroutineTranslation, AnImplementationDeclaredFirstSharesTheParametersToo) {
  // blue is declared before main (a plain prototype, which makes a return
  // temporary of its own) and defined after it: its body uses the declared
  // parameters, which take the type's registers, and returns into the
  // type's temporary.
  Translate(kStageFragment,
            "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
            "subroutine vec4 shade(vec4 c, float k);\n"
            "subroutine (shade) vec4 red(vec4 c, float k) { return c * k; }\n"
            "vec4 blue(vec4 c, float k);\n"
            "subroutine uniform shade pick;\n"
            "in vec4 v;\nout vec4 o;\n"
            "void main() { o = pick(v, 2.0); }\n"
            "subroutine (shade) vec4 blue(vec4 c, float k) { return c.zyxw + vec4(k); }\n");
  const SubroutineType& type = *Record().subroutineTypes.at(0);
  GLFunction* blue = compiler_->FindFunctionRecord("blue(vf4;f1;");
  ASSERT_NE(blue, nullptr);
  ASSERT_EQ(type.functionIds.size(), 2u);
  EXPECT_EQ(type.functionIds[1], blue->functionNumber);
  ASSERT_EQ(blue->parameters.size(), 2u);
  for (size_t k = 0; k < 2; ++k)
    EXPECT_EQ(blue->parameters[k]->registerNumber, type.parameters.at(k)->registerNumber) << k;
  EXPECT_EQ(blue->returnSymbol, type.returnSymbol);
}

TEST_F(SubroutineTranslation, OutAndInoutArgumentsAreTranslatedOnce) {
  // pick(v, a, b[i++]): i is incremented once; a is not copied in, b[..]
  // is copied in and back, both after the fcall through the same operands.
  const std::string text = Translate(kStageFragment,
                                     "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                                     "subroutine void split(vec4 c, out float a, inout float b);\n"
                                     "subroutine (split) void one(vec4 c, out float a, inout float b) {\n"
                                     "  a = c.x; b = b + c.y;\n"
                                     "}\n"
                                     "subroutine uniform split pick;\n"
                                     "in vec4 v;\nout vec4 o;\n"
                                     "void main() {\n"
                                     "  float a; float b[2]; b[0] = v.z; b[1] = v.w;\n"
                                     "  int i = int(v.x);\n"
                                     "  pick(v, a, b[i++]);\n"
                                     "  o = vec4(a, b[0], b[1], float(i));\n"
                                     "}\n");
  const std::vector<std::string> ops = Opcodes(text);
  const auto call = std::find(ops.begin(), ops.end(), "fcall_id(0)");
  ASSERT_NE(call, ops.end());
  EXPECT_EQ(std::count(call, ops.end(), "iadd"), 0) << text;
  // Two moves back (a and b[..]) right after the call.
  EXPECT_EQ(*(call + 1), "mov") << text;
  EXPECT_EQ(*(call + 2), "mov") << text;
}

TEST_F(SubroutineTranslation, DiagnosticsOfTypesCallsAndTheConstantFile) {
  // A definition unlike its type: 367 and no code for it.
  EXPECT_EQ(Compile(kStageFragment,
                    "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                    "subroutine vec4 shade(vec4 c);\n"
                    "subroutine (shade) vec4 red(vec4 c, float k) { return c * k; }\n"
                    "out vec4 o;\nvoid main() { o = vec4(1.0); }\n"),
            0);
  EXPECT_NE(Log().find("The subroutine function and the associated subroutine type are not the same."),
            std::string::npos)
      << Log();
  GLFunction* red = compiler_->FindFunctionRecord("red(vf4;f1;");
  EXPECT_TRUE(red == nullptr || red->body.empty());

  // A uniform of a type nothing implements: 354.
  EXPECT_EQ(Compile(kStageFragment,
                    "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                    "subroutine vec4 shade(vec4 c);\n"
                    "subroutine uniform shade pick;\n"
                    "in vec4 v;\nout vec4 o;\nvoid main() { o = pick(v); }\n"),
            0);
  EXPECT_NE(Log().find("the subroutine uniform is called with no potential associations."), std::string::npos)
      << Log();

  // A shader with subroutines leaves the flat constant file (mode 1 becomes
  // 0); any other mode but 0 and 2 cannot hold subroutine uniforms: 5.
  request_.constantMode = 3;
  EXPECT_EQ(Compile(kStageFragment, std::string(kShadeTypes) + "void main() { o = pick(v, 1.0); }\n"), 0);
  EXPECT_NE(Log().find("uniform block is forbidden for this shader"), std::string::npos) << Log();
  request_.constantMode = 0;
  Translate(kStageFragment, std::string(kShadeTypes) + "void main() { o = pick(v, 1.0); }\n");

  // Past the 13 bits of an interface pointer: a failed compile, not a
  // truncated table index.
  EXPECT_EQ(Compile(kStageFragment, std::string(kShadeTypes) + "subroutine uniform shade many[8200];\n"
                                                                "void main() { o = many[5](v, 1.0); }\n"),
            0);
  EXPECT_NE(Log().find("more subroutine uniforms than a program can hold"), std::string::npos) << Log();

  // An implementation calling itself is recursion.
  EXPECT_EQ(Compile(kStageFragment,
                    "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                    "subroutine float down(float x);\n"
                    "subroutine (down) float step1(float x) { return x > 0.0 ? step1(x - 1.0) : 0.0; }\n"
                    "subroutine uniform down d;\n"
                    "out vec4 o;\nvoid main() { o = vec4(d(2.0)); }\n"),
            0);
  EXPECT_NE(Log().find("is called recursively"), std::string::npos) << Log();
}

TEST_F(SubroutineTranslation, ACallBeforeAnyReturnStillHasItsValue) {
  // The call through `d` inside step1 comes before step1's own return: the
  // call makes the type's return temporary, which the return then writes.
  const std::string text = Translate(kStageFragment,
                                     "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                                     "subroutine float down(float x);\n"
                                     "subroutine uniform down d;\n"
                                     "subroutine (down) float step1(float x) {\n"
                                     "  float y = x;\n"
                                     "  if (x > 4.0) y = d(x - 4.0);\n"
                                     "  return y * 0.5;\n"
                                     "}\n"
                                     "in vec4 v;\nout vec4 o;\nvoid main() { o = vec4(d(v.x)); }\n");
  const SubroutineType& type = *Record().subroutineTypes.at(0);
  ASSERT_NE(type.returnSymbol, nullptr);
  EXPECT_EQ(type.returnSymbol->typeDesc.shape, kShapeScalar);
  GLFunction* step1 = compiler_->FindFunctionRecord("step1(f1;");
  ASSERT_NE(step1, nullptr);
  EXPECT_EQ(step1->returnSymbol, type.returnSymbol);
  EXPECT_EQ(Count(text, "fcall_id(0)"), 2u) << text;
  const std::string ret = "r" + std::to_string(type.returnSymbol->registerNumber);
  // Each call, the inner one too, reads the temporary the return writes.
  for (size_t at = text.find("fcall_id(0)"); at != std::string::npos; at = text.find("fcall_id(0)", at + 1)) {
    const size_t next = text.find('\n', at) + 1;
    const std::string line = text.substr(next, text.find('\n', next) - next);
    EXPECT_NE(line.find(", " + ret + ".x"), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(SubroutineTranslation, CallsRunTheImplementationEachUniformElementChooses) {
  // Constant and run-time elements of a uniform array and a plain uniform,
  // with arguments copied into the shared parameters and the shared return
  // temporary read back after each call; run for every choice.
  Translate(kStageFragment, std::string(kShadeTypes) +
                                "subroutine uniform shade picks[3];\n"
                                "void main() {\n"
                                "  vec4 c = vec4(1.0, 2.0, 3.0, 4.0);\n"
                                "  int i = int(c.x);\n"
                                "  o = pick(c, 2.0) + picks[i + 1](c.wzyx, 3.0) + picks[0](c, 1.0);\n"
                                "}\n");
  ASSERT_NE(compiler_, nullptr);
  ASSERT_EQ(compiler_->compileOk, 1) << Log();
  ASSERT_EQ(Record().subroutineUniforms.size(), 2u);
  const auto uniformId = [&](const char* name) -> uint32_t {
    for (const GLSymbol* u : Record().subroutineUniforms)
      if (u != nullptr && u->name == name) return static_cast<uint32_t>(u->registerNumber);
    ADD_FAILURE() << name;
    return 0;
  };
  const uint32_t pick = uniformId("pick");
  const uint32_t picks = uniformId("picks");
  const GLFunction* red = compiler_->FindFunctionRecord("red(vf4;f1;");
  const GLFunction* blue = compiler_->FindFunctionRecord("blue(vf4;f1;");
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  const uint32_t r = static_cast<uint32_t>(red->functionNumber);
  const uint32_t b = static_cast<uint32_t>(blue->functionNumber);
  // red(c, k) = (c.x * k, 0, 0, 1); blue(c, k) = c when k > 2, else
  // (0, 0, c.z, 1). c = (1, 2, 3, 4), its wzyx (4, 3, 2, 1).
  struct Case {
    uint32_t pick, picks0, picks2;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {r, r, r, {2 + 12 + 1, 0, 0, 3}},
      {b, r, r, {0 + 12 + 1, 0, 3, 3}},
      {r, b, b, {2 + 4 + 0, 3, 2 + 3, 1 + 1 + 1}},
      {b, r, b, {0 + 4 + 1, 3, 3 + 2, 1 + 1 + 1}},
  };
  const EvaluatorInput in = ProgramForEvaluator(kStageFragment);
  for (const Case& c : cases) {
    testing::IlEvaluator evaluator;
    // picks[1] is never called: leaving it out shows the element the call reads.
    evaluator.subroutineChoices = {{{pick, 0}, c.pick}, {{picks, 0}, c.picks0}, {{picks, 2}, c.picks2}};
    ASSERT_TRUE(evaluator.RunWithFlow(in.literals, in.code)) << evaluator.error;
    const auto& value = evaluator.Reg(evaluator.lastMainWrite.first, evaluator.lastMainWrite.second);
    for (size_t k = 0; k < 4; ++k)
      EXPECT_EQ(testing::IlEvaluator::AsFloat(value[k]), c.expected[k]) << c.pick << c.picks0 << c.picks2 << " " << k;
  }
}

TEST_F(SubroutineTranslation, SamplersTravelAsTheirNumbers) {
  const std::string text = Translate(kStageFragment,
                                     "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                                     "subroutine vec4 look(sampler2D s, vec2 t);\n"
                                     "subroutine (look) vec4 plain(sampler2D s, vec2 t) { return texture(s, t); }\n"
                                     "subroutine uniform look pick;\n"
                                     "uniform sampler2D a;\nuniform sampler2D arr[3];\nuniform int i;\n"
                                     "in vec4 v;\nout vec4 o;\n"
                                     "void main() { o = pick(a, v.xy) + pick(arr[i], v.zw); }\n");
  const SubroutineType& type = *Record().subroutineTypes.at(0);
  // The sampler parameter of the type is a temporary that receives the
  // number: a literal holding it moved in, plus the run-time index for an
  // element chosen at run time.
  ASSERT_EQ(type.parameters.size(), 2u);
  ASSERT_NE(type.parameters[0], nullptr);
  EXPECT_EQ(type.parameters[0]->kind, kSymTemporary);
  ASSERT_EQ(type.samplerBindings.size(), 2u);
  const GLSymbol* a = compiler_->symbolTables.samplerSymbols.at("a");
  ASSERT_NE(type.samplerBindings[1].sampler, nullptr);
  EXPECT_EQ(type.samplerBindings[1].sampler->registerNumber, a->registerNumber);
  EXPECT_EQ(type.samplerBindings[1].parameterRegister, type.parameters[0]->registerNumber);
  ASSERT_EQ(Record().samplerLiterals.size(), 2u);
  int32_t held = -1;
  for (const auto& [literal, sampler] : Record().samplerLiterals)
    if (sampler == a->registerNumber) held = literal;
  ASSERT_GE(held, 0);
  const std::string parameter = "r" + std::to_string(type.parameters[0]->registerNumber);
  EXPECT_NE(text.find("mov " + parameter + ".x___, l" + std::to_string(held) + "\n"), std::string::npos) << text;
  // The element of `arr` (translated first: a sum takes its right operand
  // first) adds the run-time index to the array's number.
  const std::vector<std::string> ops = Opcodes(text);
  const auto first = std::find(ops.begin(), ops.end(), "fcall_id(0)");
  ASSERT_NE(first, ops.end());
  EXPECT_EQ(*(first - 2), "iadd") << text;
  // Inside the implementation the parameter stays a sampler placeholder,
  // numbered when the program is linked.
  EXPECT_NE(text.find("sample_resource(128)"), std::string::npos) << text;
}

TEST_F(SubroutineTranslation, SamplerMembersOfStructArgumentsGoToTheirParameterSlots) {
  const std::string text = Translate(kStageFragment,
                                     "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                                     "struct L { sampler2D t; vec4 c; };\n"
                                     "subroutine vec4 look(L l);\n"
                                     "subroutine (look) vec4 one(L l) { return l.c; }\n"
                                     "subroutine (look) vec4 two(L l) { return l.c * 2.0; }\n"
                                     "subroutine uniform look pick;\n"
                                     "uniform L u;\nout vec4 o;\n"
                                     "void main() { o = pick(u); }\n");
  const SubroutineType& type = *Record().subroutineTypes.at(0);
  // One slot per sampler member, named by the member, shared by both
  // implementations; the call moves the member's number into it.
  ASSERT_EQ(type.memberParameters.size(), 1u);
  EXPECT_EQ(type.memberParameters[0].position, 0);
  GLSymbol* slot = compiler_->FindMemberParameter("t", 0, type);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(type.memberParameters[0].members.size(), 2u);  // "t" and "t[0]"
  ASSERT_EQ(type.samplerBindings.size(), 1u);
  EXPECT_EQ(type.samplerBindings[0].parameterRegister, slot->registerNumber);
  EXPECT_NE(text.find("mov r" + std::to_string(slot->registerNumber) + ".x___, l"), std::string::npos) << text;
  // The uniform structure passed whole counts as used, member c too.
  const auto records = compiler_->symbolTables.uniformSymbols.at("u")->GetMemberInfo();
  ASSERT_TRUE(records);
  bool sawC = false;
  for (size_t k = 0; k < records->Size(); ++k)
    if (records->At(k)->name.find('c') != std::string::npos) {
      sawC = true;
      EXPECT_EQ(records->At(k)->used, 1) << records->At(k)->name;
    }
  EXPECT_TRUE(sawC);
}

TEST_F(SubroutineTranslation, AConstantElementOfAUniformArraySelectsItsTable) {
  const std::string text = Translate(kStageFragment, std::string(kShadeTypes) +
                                                         "subroutine uniform shade picks[3];\n"
                                                         "void main() { o = picks[2](v, 1.0); }\n");
  ASSERT_EQ(Record().subroutineUniforms.size(), 1u);
  const GLSymbol* u = Record().subroutineUniforms[0];
  EXPECT_TRUE(u->IsArray());
  EXPECT_EQ(u->typeDesc.arraySize, 3);
  // The element goes through a temporary's x, moved from a literal holding 2.
  const std::vector<std::string> ops = Opcodes(text);
  const auto call = std::find(ops.begin(), ops.end(), "fcall_id(0)");
  ASSERT_NE(call, ops.end());
  EXPECT_EQ(*(call - 1), "mov") << text;
  EXPECT_NE(text.find("0x00000002, 0x00000000, 0x00000000, 0x00000000"), std::string::npos) << text;
}

TEST_F(SubroutineTranslation, ARunTimeElementOfAUniformArrayReadsItsIndexBeforeTheCall) {
  // The index (i + 1) is computed before the call and moved into the call's
  // index temporary; no literal index is left behind.
  const std::string text = Translate(kStageFragment, std::string(kShadeTypes) +
                                                         "subroutine uniform shade picks[3];\n"
                                                         "uniform int i;\n"
                                                         "void main() { o = picks[i + 1](v, 1.0); }\n");
  const std::vector<std::string> ops = Opcodes(text);
  const auto call = std::find(ops.begin(), ops.end(), "fcall_id(0)");
  ASSERT_NE(call, ops.end()) << text;
  ASSERT_GE(call - ops.begin(), 2);
  EXPECT_EQ(*(call - 1), "mov") << text;
  EXPECT_EQ(*(call - 2), "iadd") << text;
  EXPECT_EQ(std::count(call, ops.end(), "iadd"), 0) << text;
  // The call reads the temporary the move wrote.
  const size_t at = text.find("fcall_id(0)");
  const std::string callLine = text.substr(at, text.find('\n', at) - at);
  const size_t moveEnd = text.rfind('\n', at - 1);
  const size_t moveStart = text.rfind('\n', moveEnd - 1) + 1;
  const std::string moveLine = text.substr(moveStart, moveEnd - moveStart);
  const size_t space = callLine.find(' ') + 1;
  const std::string temp = callLine.substr(space, callLine.find(',') - space);
  EXPECT_EQ(moveLine.rfind("mov " + temp + ".x", 0), 0u) << moveLine << "\n" << callLine;

  // Inside an unrolled loop the induction variable is a constant element.
  const std::string unrolled = Translate(kStageFragment, std::string(kShadeTypes) +
                                                             "subroutine uniform shade picks[3];\n"
                                                             "void main() { o = vec4(0.0);\n"
                                                             "  for (int k = 0; k < 2; k++) o += picks[k](v, 1.0); }\n");
  EXPECT_EQ(Count(unrolled, "fcall_id(0)"), 2u) << unrolled;
  EXPECT_NE(unrolled.find("0x00000001, 0x00000000, 0x00000000, 0x00000000"), std::string::npos) << unrolled;
}

TEST_F(SubroutineTranslation, ARunTimeElementOfASamplerArrayParameterAddsTheNumberPassed) {
  const std::string text = Translate(kStageFragment,
                                     "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                                     "subroutine vec4 look(sampler2D s[2], vec2 t);\n"
                                     "uniform int i;\n"
                                     "subroutine (look) vec4 plain(sampler2D s[2], vec2 t) { return texture(s[i], t); }\n"
                                     "subroutine uniform look pick;\n"
                                     "uniform sampler2D arr[2];\n"
                                     "in vec4 v;\nout vec4 o;\n"
                                     "void main() { o = pick(arr, v.xy); }\n");
  // The offset gains i, then the number held in the type's parameter.
  const SubroutineType& type = *Record().subroutineTypes.at(0);
  ASSERT_NE(type.parameters.at(0), nullptr);
  const std::string number = "r" + std::to_string(type.parameters[0]->registerNumber);
  EXPECT_NE(text.find("mov " + number + ".x___, l"), std::string::npos) << text;
  const size_t added = text.find(", " + number + ".x\n");
  ASSERT_NE(added, std::string::npos) << text;
  const size_t line = text.rfind('\n', added) + 1;
  EXPECT_EQ(text.compare(text.find_first_not_of(' ', line), 5, "iadd "), 0) << text;
  EXPECT_LT(added, text.find("sample_")) << text;

  // A sampler array member of a structure parameter reads its member slot.
  const std::string member = Translate(kStageFragment,
                                       "#version 400\n#extension GL_ARB_shader_subroutine : enable\n"
                                       "struct L { sampler2D t[2]; vec4 c; };\n"
                                       "subroutine vec4 look(L l);\n"
                                       "uniform int i;\n"
                                       "subroutine (look) vec4 one(L l) { return texture(l.t[i], l.c.xy); }\n"
                                       "subroutine uniform look pick;\n"
                                       "uniform L u;\nout vec4 o;\n"
                                       "void main() { o = pick(u); }\n");
  const SubroutineType& memberType = *Record().subroutineTypes.at(0);
  GLSymbol* slot = compiler_->FindMemberParameter("t", 0, memberType);
  ASSERT_NE(slot, nullptr) << member;
  EXPECT_NE(member.find(", r" + std::to_string(slot->registerNumber) + ".x\n"), std::string::npos) << member;
}

TEST_F(FlowTranslation, UniformBlockArraysIndexedAtRunTime) {
  request_.allowVersion420 = 1;
  request_.constantMode = 0;
  const std::string text = Translate(kStageFragment,
                                     "#version 400\n"
                                     "uniform B { vec4 a; vec4 x; } b[3];\n"
                                     "uniform int i;\nout vec4 o;\n"
                                     "void main() { o = b[i].x + b[1].a; }\n");
  // One scalar accumulator holds the element; the member read is relative
  // in its buffer dimension, the constant element a plain read.
  const std::vector<std::string> ops = Opcodes(text);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "iadd"), 1) << text;
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "imad"), 0) << text;
  EXPECT_NE(text.find("mov r"), std::string::npos) << text;
  EXPECT_NE(text.find(", cb[r"), std::string::npos) << text;
  EXPECT_NE(text.find("cb0["), std::string::npos) << text;

  // A run-time row inside a run-time element: the buffer and the row are
  // both relative, each from its own accumulator (stride 1 for a vec4 array,
  // two registers a column pair for a mat2x4 array).
  const std::string nested = Translate(kStageFragment,
                                       "#version 400\nuniform B { vec4 a; vec4 w[2]; mat2x4 m[2]; } b[3];\n"
                                       "uniform int i;\nuniform int j;\nout vec4 o;\n"
                                       "void main() { o = b[i].w[j] + b[j].m[i][1]; }\n");
  const std::vector<std::string> nestedOps = Opcodes(nested);
  EXPECT_EQ(std::count(nestedOps.begin(), nestedOps.end(), "iadd"), 3) << nested;
  EXPECT_EQ(std::count(nestedOps.begin(), nestedOps.end(), "imad"), 1) << nested;
  EXPECT_EQ(std::count(nestedOps.begin(), nestedOps.end(), "itof"), 0) << nested;
  EXPECT_EQ(Count(nested, "add"), 1u) << nested;
  size_t relativeRows = 0;
  for (size_t at = nested.find("cb[r"); at != std::string::npos; at = nested.find("cb[r", at + 1))
    if (nested.compare(nested.find(']', at) + 1, 2, "[r") == 0) ++relativeRows;
  EXPECT_EQ(relativeRows, 2u) << nested;
}

}  // namespace
}  // namespace orv::SCL
