// The loop analyser on trees the real front end builds.
#include "gl/compiler/symbols/gl_analyzer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "glsl/parse/tests/front_end_harness.h"
#include "glsl/tree/operators.h"

namespace orv::SCL {
namespace {

using glsl::TIntermNode;

// A stage compiler that asks the analyser about the first `for` loop of the
// tree and about each function body.
class AnalyzerProbe : public glsl::TCompiler {
 public:
  // The base class gets the address of sink before sink itself is constructed, so at this point
  // the pointer may be stored but not used.
  AnalyzerProbe() : glsl::TCompiler(2, &sink) {}

  // Walks the tree with a stack of its own rather than by recursion, since one test nests an
  // expression a hundred thousand deep. The verdicts are left in the fields; the return value just
  // lets the compile succeed.
  bool Compile(TIntermNode* root, glsl::TSymbolStack&) override {
    std::vector<TIntermNode*> work = {root};
    while (!work.empty()) {
      TIntermNode* node = work.back();
      work.pop_back();
      if (node == nullptr) continue;
      if (glsl::TIntermAggregate* aggregate = node->AsAggregate()) {
        if (aggregate->GetOp() == glsl::EOpFunction) {
          // A fresh analyser per function keeps one body's texture use from showing up in the
          // next. The key is the name with its parameter codes, such as look(vf2;.
          GLAnalyzer analyzer(Stage(), &sink);
          analyzer.Visit(aggregate, true);
          textureUse[std::string(aggregate->GetName())] = analyzer.usesTexture;
        }
        const auto& children = aggregate->GetSequence();
        for (size_t i = 0; i < children.size(); ++i) {
          // The counter's initialisation is taken from the sibling just before the loop. A loop
          // that is the first child has no such sibling and is passed over.
          if (!foundLoop && children[i] != nullptr && children[i]->AsLoop() != nullptr && i > 0) {
            foundLoop = true;
            AskAboutLoop(children[i - 1], children[i]->AsLoop());
          }
        }
      }
      // Children are pushed last to first, so they come off the stack in source order and an outer
      // loop is found before the loops inside it.
      for (size_t i = node->ChildCount(); i-- > 0;) work.push_back(node->ChildAt(i));
    }
    return true;
  }

  // The declaration of the counter comes as a sequence around its
  // initialisation.
  void AskAboutLoop(TIntermNode* init, glsl::TIntermLoop* loop) {
    while (init != nullptr && init->AsAggregate() != nullptr && init->AsAggregate()->GetSequence().size() == 1)
      init = init->AsAggregate()->GetSequence()[0];
    GLAnalyzer analyzer(Stage(), &sink);
    unrollable = analyzer.AnalyzeLoop(init, loop, start, count, step);
  }

  glsl::TMessageSink sink;
  bool foundLoop = false;
  bool unrollable = false;
  // No test expects -99 from a counted loop, so it shows whether AnalyzeLoop wrote its outputs.
  int32_t start = -99, count = -99, step = -99;
  std::map<std::string, int32_t> textureUse;
};

class GLAnalyzerTest : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  GLAnalyzerTest() { request_.generateCode = 1; }

  // Compiles a fragment shader whose main holds `body`, after `globals`.
  void Run(AnalyzerProbe& probe, const std::string& body, const std::string& globals = "") {
    const std::string source = "#version 130\nuniform int n;\n" + globals + "void main() {\n  vec4 s = vec4(0.0);\n" +
                               body + "\n  gl_FragColor = s;\n}\n";
    // Both checks matter to tests that expect a refusal: unrollable starts as false, so a shader
    // that failed to compile, or a loop that was not found, would look like a refused loop.
    ASSERT_EQ(CompileOne(&probe, source.c_str()), 1) << probe.sink.InfoLog() << source;
    ASSERT_TRUE(probe.foundLoop) << source;
  }
};

TEST_F(GLAnalyzerTest, CountedLoops) {
  struct Case {
    const char* loop;
    bool unrollable;
    int32_t start, count, step;
  };
  // The count is how often the body runs. From 10 down by 3 the counter takes 10, 7, 4 and 1,
  // which makes 4; from 0 to 4 by 2 it takes 0, 2 and 4, which makes 3. With != 5 and a step of 2
  // the counter goes from 4 to 6 and misses its end.
  const Case cases[] = {
      {"for (int i = 0; i < 4; i++) s += vec4(float(i));", true, 0, 4, 1},
      {"for (int i = 10; i > 0; i -= 3) s.x += float(i);", true, 10, 4, -3},
      {"for (int i = 0; 4 > i; ++i) s.x += 1.0;", true, 0, 4, 1},
      {"for (int i = 0; i <= 4; i += 2) s.x += 1.0;", true, 0, 3, 2},
      {"for (int i = 5; 5 <= i; --i) s.x += 1.0;", true, 5, 1, -1},
      {"for (int i = 7; i >= 5; i--) s.x += 1.0;", true, 7, 3, -1},
      {"for (int i = 3; i == 3; i++) s.x += 1.0;", true, 3, 1, 1},
      {"for (int i = 0; i < 0; i++) s.x += 1.0;", true, 0, 0, 1},
      {"for (int i = 0; i < 65534; i++) s.x += 1.0;", true, 0, 65534, 1},
      // The counter wraps past the largest int and the loop ends.
      {"for (int i = 2147483600; i > 0; i += 100) s.x += 1.0;", true, 2147483600, 1, 100},
      // Reads of the counter, in-parameters and other variables are fine.
      {"int j = 0; for (int i = 0; i < 2; i++) { j = i; s.x += pass(i); }", true, 0, 2, 1},
      // A loop that never ends, or runs to the cap, is not unrolled.
      {"for (int i = 0; i != 5; i += 2) s.x += 1.0;", false, 0, 0, 0},
      {"for (int i = 0; i < 65535; i++) s.x += 1.0;", false, 0, 0, 0},
      {"for (int i = 0; i < 4; i += 0) s.x += 1.0;", false, 0, 0, 0},
  };
  const std::string globals = "float pass(in int k) { return float(k); }\n";
  for (const Case& c : cases) {
    AnalyzerProbe probe;
    Run(probe, c.loop, globals);
    EXPECT_EQ(probe.unrollable, c.unrollable) << c.loop;
    if (!c.unrollable || !probe.unrollable) continue;
    EXPECT_EQ(probe.start, c.start) << c.loop;
    EXPECT_EQ(probe.count, c.count) << c.loop;
    EXPECT_EQ(probe.step, c.step) << c.loop;
  }
}

TEST_F(GLAnalyzerTest, BodiesThatForbidUnrolling) {
  SupportEveryExtension();
  // The loop around these bodies would unroll without them. They leave the loop or skip part of a
  // pass, hold a loop of their own, or write the counter, be it directly or through an out or
  // inout argument.
  const char* bodies[] = {
      "if (s.x > 1.0) break;",
      "if (s.x > 1.0) continue;",
      "if (s.x > 1.0) return;",
      "if (s.x > 1.0) discard;",
      "for (int k = 0; k < 2; k++) s.x += 1.0;",
      "int k = 0; while (k < 2) k++;",
      "i = 2;",
      "i += 1;",
      "i++;",
      "--i;",
      "i %= 2;",
      "i <<= 1;",
      "bump(i);",
      "twice(i);",
      "switch (n) { case 1: i++; }",
      // Built-ins write their out arguments as user functions do.
      "frexp(s.x, i);",
      "int j; imulExtended(n, n, j, i);",
      "int j; imulExtended(n, n, i, j);",
  };
  const std::string globals =
      "#extension GL_ARB_gpu_shader5 : enable\n"
      "void bump(out int k) { k = 1; }\n"
      "void twice(inout int k) { k *= 2; }\n";
  for (const char* body : bodies) {
    AnalyzerProbe probe;
    Run(probe, std::string("for (int i = 0; i < 4; i++) { s.x += 1.0; ") + body + " }", globals);
    EXPECT_FALSE(probe.unrollable) << body;
  }
  // The same calls on another variable leave the loop alone.
  AnalyzerProbe probe;
  Run(probe, "int j = 0; for (int i = 0; i < 4; i++) { bump(j); twice(j); frexp(s.x, j); imulExtended(i, i, j, j); }",
      globals);
  EXPECT_TRUE(probe.unrollable);
  EXPECT_EQ(probe.count, 4);
}

TEST_F(GLAnalyzerTest, LoopsThatAreNotAnalysed) {
  // The rows take away what the analysis needs: an integer scalar counter, a bound and a start
  // known at compile time, a step that adds or subtracts, a test on the counter itself, and a step
  // expression in the loop.
  const char* loops[] = {
      "for (float f = 0.0; f < 4.0; f += 1.0) s.x += f;",
      "for (ivec2 v = ivec2(0); v.x < 4; v.x++) s.x += 1.0;",
      "for (int i = 0; i < n; i++) s.x += 1.0;",
      "for (int i = n; i < 4; i++) s.x += 1.0;",
      "for (int i = 0; i < 4; i *= 2) s.x += 1.0;",
      "int j = 0; for (int i = 0; j < 4; i++) s.x += 1.0;",
      "for (int i = 0; i < 4; ) s.x += 1.0;",
      "int i = 0; while (i < 4) i++;",
  };
  for (const char* loop : loops) {
    AnalyzerProbe probe;
    Run(probe, loop);
    EXPECT_FALSE(probe.unrollable) << loop;
    EXPECT_EQ(probe.count, -99) << loop;  // outputs untouched
  }
}

TEST_F(GLAnalyzerTest, DeeplyNestedBodiesAreWalkedWithoutRecursion) {
  std::string sum = "t";
  // The additions group to the left, so this makes a tree about 100000 levels deep, where
  // recursion could overflow the call stack.
  for (int k = 0; k < 100000; ++k) sum += "+t";
  AnalyzerProbe probe;
  Run(probe, "for (int i = 0; i < 3; i++) { float t = s.x; s.x = " + sum + "; }");
  EXPECT_TRUE(probe.unrollable);
  EXPECT_EQ(probe.count, 3);

  std::string deepWrite = "for (int i = 0; i < 3; i++) { float t = s.x; s.x = " + sum + " + float(i = 1); }";
  AnalyzerProbe writer;
  Run(writer, deepWrite);
  EXPECT_FALSE(writer.unrollable);
}

TEST_F(GLAnalyzerTest, FunctionBodiesWithTextureCalls) {
  AnalyzerProbe probe;
  // main calls look, which samples a texture, yet is expected to show no texture use, so calls are
  // not followed. The other functions put the texture call inside an if, a switch and a loop
  // condition, to check that the walk reaches those places.
  Run(probe, "for (int i = 0; i < 2; i++) s += look(vec2(0.0)) + plain(s);",
      "uniform sampler2D tex;\n"
      "vec4 look(vec2 c) { return texture2D(tex, c); }\n"
      "vec4 plain(vec4 v) { return v * 2.0; }\n"
      "vec4 nested(vec2 c) { if (c.x > 0.0) { return vec4(texture2D(tex, c).x); } return vec4(0.0); }\n"
      "float branchy(int k) { switch (k) { case 0: return texture2D(tex, vec2(0.0)).x; } return 0.0; }\n"
      "float lastTest(vec2 c) { do { c.x += 1.0; } while (texture2D(tex, c).x > 0.5); return c.x; }\n");
  EXPECT_EQ(probe.textureUse["look(vf2;"], 1) << ::testing::PrintToString(probe.textureUse);
  EXPECT_EQ(probe.textureUse["plain(vf4;"], 0);
  EXPECT_EQ(probe.textureUse["nested(vf2;"], 1);
  EXPECT_EQ(probe.textureUse["branchy(i1;"], 1);
  EXPECT_EQ(probe.textureUse["lastTest(vf2;"], 1);
  EXPECT_EQ(probe.textureUse["main("], 0);  // a callee's texture use is its own
  EXPECT_TRUE(probe.unrollable);  // a texture call does not forbid unrolling
}

}  // namespace
}  // namespace orv::SCL
