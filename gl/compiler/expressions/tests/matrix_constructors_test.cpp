// Matrix constructors: every form computes the matrix the language defines
// on the reference evaluator, after the IL round trip, and the refused forms
// report their diagnostics.
#include <string>
#include <vector>

#include "gl/compiler/expressions/tests/expression_test_support.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;
using Columns = std::vector<std::vector<float>>;

// Compiles one-line GLSL constructor calls and judges them in three ways. Accepted forms are run:
// the shader is translated, Text takes its IL through the round trip, the uniform registers are
// loaded by hand, and the columns of r are read back from the evaluator. The scalar form is also
// checked as text for its swizzles. Refused forms must fail translation and leave an error in the
// log. Each shader gets a fresh stage, so registers and messages do not carry over.
class MatrixConstructors : public testing::ExpressionTest {};

TEST_F(MatrixConstructors, EveryFormComputesTheLanguagesMatrix) {
  struct Case {
    const char* declaration;
    Columns expected;
  };
  // Each inner list is one column, so mat3x2 has three columns of two rows. Components fill the
  // columns in order, and the last argument may be used in part: mat3(a, b, c) takes 1 to 8 from a
  // and b, 9 from c, and drops 10 to 12. A matrix argument is completed from the identity, hence
  // the 1s in columns 2 and 3 of mat4(m42). In the last case int(f) - 1 is 1, so m3[1].yz gives 5,
  // 6.
  const Case cases[] = {
      {"mat3 r = mat3(f);", {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}},
      {"mat3x2 r = mat3x2(f);", {{2, 0}, {0, 2}, {0, 0}}},
      {"mat2x3 r = mat2x3(-f);", {{-2, 0, 0}, {0, -2, 0}}},
      {"mat3 r = mat3(m2);", {{1, 2, 0}, {3, 4, 0}, {0, 0, 1}}},
      {"mat2 r = mat2(m3);", {{1, 2}, {4, 5}}},
      {"mat4 r = mat4(m42);", {{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 1, 0}, {7, 8, 0, 1}}},
      {"mat2 r = mat2(v3, f);", {{5, 6}, {7, 2}}},
      {"mat2 r = mat2(v3.zy, -f, f);", {{7, 6}, {-2, 2}}},
      {"mat3 r = mat3(a, b, c);", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"mat2 r = mat2(a.wzyx);", {{4, 3}, {2, 1}}},
      {"mat3x2 r = mat3x2(v3, a.x, 1.0, f);", {{5, 6}, {7, 1}, {1, 2}}},
      {"mat3 r = mat3(mat2(f));", {{2, 0, 0}, {0, 2, 0}, {0, 0, 1}}},
      {"mat2 r = mat2(m3[int(f) - 1].yz, a.xy);", {{5, 6}, {1, 2}}},
  };
  for (const Case& c : cases) {
    TranslateStage stage(kStageVertex);
    const std::string source = std::string("#version 130\nuniform mat2 m2;\nuniform mat3 m3;\nuniform mat4x2 m42;\n") +
                               "uniform vec3 v3;\nuniform float f;\nuniform vec4 a, b, c;\nvoid main() { " +
                               c.declaration + " }\n";
    Run(stage, source);
    const std::string text = Text(stage);
    IlEvaluator eval;
    const auto F = IlEvaluator::F;
    auto fill = [&](const char* name, const Columns& columns) {
      const auto found = stage.symbolTables.uniformSymbols.find(name);
      // The shaders declare all the uniforms but use only some, so a name absent from the table
      // has no register to load.
      if (found == stage.symbolTables.uniformSymbols.end()) return;
      const auto reg = static_cast<uint32_t>(found->second->registerNumber);
      for (size_t k = 0; k < columns.size(); ++k) {
        auto& r = eval.Reg(1, reg + static_cast<uint32_t>(k));
        for (size_t i = 0; i < columns[k].size(); ++i) r[i] = F(columns[k][i]);
      }
    };
    fill("m2", {{1, 2}, {3, 4}});
    fill("m3", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    fill("m42", {{1, 2}, {3, 4}, {5, 6}, {7, 8}});
    fill("v3", {{5, 6, 7}});
    fill("f", {{2, 2, 2, 2}});
    fill("a", {{1, 2, 3, 4}});
    fill("b", {{5, 6, 7, 8}});
    fill("c", {{9, 10, 11, 12}});
    ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << text;
    const GLSymbol* r = Find(stage, "r");
    ASSERT_NE(r, nullptr) << c.declaration;
    const auto [type, reg] = Target(*r);
    // Exact comparison is sound because the values are small integers, and a -0 from negating f
    // still equals 0.
    for (size_t k = 0; k < c.expected.size(); ++k)
      for (size_t i = 0; i < c.expected[k].size(); ++i)
        EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(type, reg + static_cast<uint32_t>(k))[i]), c.expected[k][i])
            << c.declaration << " column " << k << " row " << i << "\n"
            << text;
  }
}

// A scalar fills the diagonal with one move per column and no literal.
TEST_F(MatrixConstructors, ScalarFormIsOneMovePerColumn) {
  TranslateStage stage(kStageVertex);
  Run(stage, "uniform float f;\nvoid main() { mat3 r = mat3(f); }\n");
  const std::string text = Text(stage);
  EXPECT_NE(text.find("_, c32768.x00"), std::string::npos) << text;
  EXPECT_NE(text.find("_, c32768.0x0"), std::string::npos) << text;
  EXPECT_NE(text.find("_, c32768.00x"), std::string::npos) << text;
  EXPECT_EQ(text.find("dcl_literal"), std::string::npos) << text;
}

// Arguments of the wrong count stay refused, a scalar among them or not.
TEST_F(MatrixConstructors, WrongArgumentCountsAreRefused) {
  // c has three components. Some lists are too short: mat3(c, c) supplies 6 of 9. Others have an
  // argument left over once the value is full: in mat2(dot(c, c), c, c) the scalar and the first c
  // already make 4, so the last c is unused.
  const char* const bodies[] = {
      "mat3 m = mat3(c);",
      "mat3 m = mat3(c, c);",
      "mat2 m = mat2(c, c, 1.0);",
      "mat3 m = mat3(texture(s, c), c);",
      "mat2 m = mat2(dot(c, c), c, c);",
      "mat4 m = mat4(length(c), c, c, c, c, c, c);",
      "vec4 v = vec4(texture(s, c), c, c);",
      "vec3 v = vec3(dot(c, c), length(c));",
  };
  for (const char* body : bodies) {
    TranslateStage stage(kStageFragment);
    const std::string source =
        std::string("#version 130\nuniform sampler2DShadow s;\nin vec3 c;\nvoid main() {\n  ") + body + "\n}\n";
    EXPECT_NE(Translate(stage, source), 1) << body;
    EXPECT_NE(stage.messages.InfoLog().find("error"), std::string::npos) << body << stage.messages.InfoLog();
  }
}

}  // namespace
}  // namespace orv::SCL
