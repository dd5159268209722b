// The first slice's fragment shader (without its texture sample, which is
// another translation's) and straight-line expressions, through the front
// end, the translation, the IL round trip and the reference evaluator.
#include <cstdio>
#include <cstdlib>

#include "gl/compiler/expressions/tests/expression_test_support.h"
#include "gl/compiler/variables/interface_registers.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;

class SliceExpressions : public testing::ExpressionTest {};

TEST_F(SliceExpressions, FragmentShaderComputesItsColour) {
  TranslateStage stage(kStageFragment);
  Run(stage,
      "varying vec2 uv;\n"
      "varying vec4 tint;\n"
      "void main() {\n"
      "  vec4 c = vec4(uv * 2.0, 0.5, 1.0);\n"
      "  gl_FragColor = c.zyxw + tint * vec4(uv.x);\n"
      "}\n");
  stage.DeclareStageInputs();
  stage.DeclareStageOutputs();
  const std::string text = Text(stage);
  // Both varyings interpolate linearly; the two constants became one literal.
  EXPECT_NE(text.find("dcl_input_generic_interp(linear) v0"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_input_generic_interp(linear) v1"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_literal l1, 0x3F000000, 0x3F800000, 0x00000000, 0x00000000"), std::string::npos) << text;

  IlEvaluator eval;
  if (std::getenv("SHOW_IL")) printf("%s", text.c_str());
  const GLSymbol* uv = stage.symbolTables.inputSymbols.at("uv");
  const GLSymbol* tint = stage.symbolTables.inputSymbols.at("tint");
  eval.Reg(33, static_cast<uint32_t>(uv->registerNumber)) = {IlEvaluator::F(0.25f), IlEvaluator::F(0.125f), 0, 0};
  eval.Reg(33, static_cast<uint32_t>(tint->registerNumber)) = {IlEvaluator::F(1), IlEvaluator::F(2), IlEvaluator::F(3),
                                                               IlEvaluator::F(4)};
  ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << "\n" << text;
  const GLSymbol* colour = stage.symbolTables.outputSymbols.at("gl_FragColor");
  const auto [type, reg] = Target(*colour);
  const IlEvaluator::Value out = eval.Reg(type, reg);
  // c = (0.5, 0.25, 0.5, 1); c.zyxw = (0.5, 0.25, 0.5, 1); tint * 0.25 added.
  const float expected[4] = {0.5f + 0.25f, 0.25f + 0.5f, 0.5f + 0.75f, 1.0f + 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(IlEvaluator::AsFloat(out[static_cast<size_t>(i)]), expected[i]) << i << "\n" << text;
}

}  // namespace
}  // namespace orv::SCL
