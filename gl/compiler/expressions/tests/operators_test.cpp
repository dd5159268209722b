// Operators, comparisons, constants, selections, products and constructors:
// the instructions they choose (as text after the IL round trip), the values
// they compute on the reference evaluator, and their diagnostics.
#include <climits>
#include <cstdint>
#include <tuple>

#include "gl/compiler/expressions/expressions.h"
#include "gl/compiler/expressions/tests/expression_test_support.h"
#include "gl/compiler/il_ops.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;

// Translates small GLSL shaders and checks the result from both sides: the IL text shows which
// instructions and registers were chosen, and the evaluator shows the values they compute.
// EvaluateInt does the whole trip for integer shaders with inputs a and b, while Translated
// returns the text and keeps the stage in stage_ so that a test can load uniforms and run it. That
// stage lives only until the next Translated call, which also ends the life of pointers taken from
// it. A few tests skip the front end and call the translator's routines on a bare stage.
class Operators : public testing::ExpressionTest {
 protected:
  // Runs `body` in a GLSL 1.30 vertex shader whose int inputs a and b are
  // set to the given values; answers the value left in `result`.
  uint32_t EvaluateInt(const std::string& declarations, const std::string& body, int32_t a, int32_t b) {
    TranslateStage stage(kStageVertex);
    const std::string source = "#version 130\nin int a;\nin int b;\n" + declarations + "void main() {\n" + body + "}\n";
    // Translate answers 1 on success. The 0 returned after a failure may equal an expected value,
    // so ADD_FAILURE is what makes the test fail.
    if (Translate(stage, source) != 1) {
      ADD_FAILURE() << stage.messages.InfoLog();
      return 0;
    }
    // The returned text is dropped; the call is here so that the instructions go through the IL
    // round trip before they are evaluated.
    Text(stage);
    IlEvaluator eval;
    // An input the shader does not use may be missing from the table and is skipped. All four
    // components get the value, so it does not matter which one the code reads.
    for (const auto& [name, value] : {std::pair{"a", a}, std::pair{"b", b}}) {
      const auto input = stage.symbolTables.inputSymbols.find(name);
      if (input != stage.symbolTables.inputSymbols.end())
        eval.Reg(33, static_cast<uint32_t>(input->second->registerNumber)).fill(static_cast<uint32_t>(value));
    }
    if (!eval.Run(stage.literals, stage.instructions)) {
      ADD_FAILURE() << eval.error;
      return 0;
    }
    const GLSymbol* result = Find(stage, "result");
    if (result == nullptr) {
      ADD_FAILURE() << "no result";
      return 0;
    }
    const auto [type, reg] = Target(*result);
    return eval.Reg(type, reg)[0];
  }

  std::string Translated(int32_t stageCode, const std::string& source, TranslateStage** out = nullptr) {
    // Replaces the stage of the previous call, so a pointer received through `out` must be fetched
    // again after each translation.
    stage_ = std::make_unique<TranslateStage>(stageCode);
    if (Translate(*stage_, source) != 1) {
      ADD_FAILURE() << stage_->messages.InfoLog() << source;
      return {};
    }
    // Expression code pushes and pops operands; anything still on the stack after a whole shader
    // means the two do not balance.
    EXPECT_TRUE(stage_->operandStack.empty());
    if (out != nullptr) *out = stage_.get();
    return Text(*stage_);
  }

  std::unique_ptr<TranslateStage> stage_;
};

// Signed division and remainder are exact and agree with the front end's
// folding, including the values float could not hold.
TEST_F(Operators, IntegerDivisionMatchesTheFolding) {
  // 16777217 is 2^24 + 1, the first positive integer a float cannot hold. INT_MIN / -1 overflows,
  // and the zero divisors have no mathematical answer, so for these the requirement is agreement
  // with the folding functions, which keeps constant and run-time expressions alike.
  const std::pair<int32_t, int32_t> cases[] = {
      {16777217, 1}, {7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {INT_MIN, -1}, {INT_MIN, 1}, {5, 0},
      {-5, 0},       {0, 3}, {2147483647, 3}, {-2147483647, 16777215},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_EQ(static_cast<int32_t>(EvaluateInt("int result;\n", "  result = a / b;\n", a, b)), glsl::WrappingDivide(a, b))
        << a << " / " << b;
    EXPECT_EQ(static_cast<int32_t>(EvaluateInt("int result;\n", "  result = a % b;\n", a, b)),
              glsl::WrappingRemainder(a, b))
        << a << " % " << b;
  }
  // Division truncates toward zero: 100 / -7 is -14.28..., which gives -14 and not -15.
  EXPECT_EQ(static_cast<int32_t>(EvaluateInt("int result;\n", "  result = a;\n  result /= b;\n", 100, -7)), -14);
}

TEST_F(Operators, IntegerArithmeticAndModifiedAssignmentStayExact) {
  // Through float, 16777217 would round to 16777216 and the difference would come out as 16777215.
  EXPECT_EQ(EvaluateInt("int result;\n", "  result = a - b;\n", 16777217, 1), 16777216u);
  EXPECT_EQ(EvaluateInt("int result;\n", "  result = -a;\n", 16777217, 0), static_cast<uint32_t>(-16777217));
  EXPECT_EQ(EvaluateInt("int result;\n", "  result = a * b + a;\n", 3, 5), 18u);
  // 12 & 10 is 8 and 12 ^ 10 is 6; together they make 14.
  EXPECT_EQ(EvaluateInt("int result;\n", "  result = (a & b) | (a ^ b);\n", 12, 10), 14u);
  EXPECT_EQ(EvaluateInt("int result;\n", "  result = a << 3;\n", 5, 0), 40u);
  // The shift must copy the sign bit; a logical shift of -8 would give 0x7FFFFFFC.
  EXPECT_EQ(EvaluateInt("int result;\n", "  result = a >> 1;\n", -8, 0), static_cast<uint32_t>(-4));
  const std::string text = Translated(kStageVertex, "#version 130\nin int a;\nin int b;\nvoid main() { int r = -a; r = a - b; }\n");
  EXPECT_NE(text.find("inegate"), std::string::npos) << text;
  // No conversion to float may appear. The subtraction is an iadd whose second operand carries the
  // negate modifier, which the two checks below look for.
  EXPECT_EQ(text.find("itof"), std::string::npos) << text;
  EXPECT_NE(text.find("iadd r"), std::string::npos) << text;
  EXPECT_NE(text.find("_neg(xyzw)"), std::string::npos) << text;
}

// Every boolean a comparison leaves is 0 or all ones, folded vectors too.
TEST_F(Operators, WholeValueComparisonsAreAllOnes) {
  const char* decl = "bool result;\nuniform vec2 u;\n";
  EXPECT_EQ(EvaluateInt(decl, "  result = ivec2(a, b) == ivec2(a, b);\n", 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = ivec2(a, b) == ivec2(b, a);\n", 3, 4), 0u);
  // The literal true is all ones, so this also tests the inner result: a left side of 1 would be a
  // true value yet compare unequal.
  EXPECT_EQ(EvaluateInt(decl, "  result = (ivec3(a) == ivec3(a)) == true;\n", 3, 4), 0xFFFFFFFFu);
  // One differing component is enough: 3 equals 3, but 4 differs from 3.
  EXPECT_EQ(EvaluateInt(decl, "  result = ivec2(a, b) != ivec2(a, a);\n", 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = a < b;\n", 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = a > b;\n", 3, 4), 0u);
  // Equal operands tell >= from >.
  EXPECT_EQ(EvaluateInt(decl, "  result = a >= b;\n", 4, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = a <= b;\n", 5, 4), 0u);
}

TEST_F(Operators, ComparisonOpcodesAndOperandOrder) {
  TranslateStage* stage = nullptr;
  std::string text = Translated(kStageVertex, "#version 130\nin int a;\nin int b;\nvoid main() { bool r = a < b; }\n", &stage);
  // b is visited first and takes input 0.
  EXPECT_NE(text.find("ilt r1.x___, v1.x, v0.x"), std::string::npos) << text;
  // a > b is emitted as b < a. With b in v0 and a in v1, only the order of the sources differs
  // from the case above.
  text = Translated(kStageVertex, "#version 130\nin int a;\nin int b;\nvoid main() { bool r = a > b; }\n");
  EXPECT_NE(text.find("ilt r1.x___, v0.x, v1.x"), std::string::npos) << text;
  // Likewise a <= b becomes b >= a, in the unsigned form because the operands are uint.
  text = Translated(kStageVertex, "#version 130\n#extension GL_EXT_gpu_shader4 : enable\nin uint a;\nin uint b;\nvoid main() { bool r = a <= b; }\n");
  EXPECT_NE(text.find("uge r1.x___, v0.x, v1.x"), std::string::npos) << text;
  // vec3 ==: compare into a temporary, fold in two instructions, move.
  text = Translated(kStageVertex, "uniform vec3 p;\nuniform vec3 q;\nvoid main() { bool r = p == q; }\n");
  EXPECT_NE(text.find("eq r"), std::string::npos) << text;
  size_t folds = 0;
  // Three component results need two iand steps to become one: the first joins two of them, the
  // second adds the third.
  for (size_t at = text.find("iand"); at != std::string::npos; at = text.find("iand", at + 1)) ++folds;
  EXPECT_EQ(folds, 2u) << text;
}

TEST_F(Operators, Diagnostics) {
  // The front end refuses these first; the translator's own checks stand
  // behind it for trees that reach it.
  const std::tuple<int32_t, int32_t, const char*> cases[] = {
      {glsl::kTypeInt, glsl::kTypeUInt, "error(#47)"},
      {glsl::kTypeFloat, glsl::kTypeFloat, "error(#48)"},
  };
  // Calls the check directly, since a shader with these operands would be stopped before reaching
  // it. Each case needs its own stage because compileOk stays 0 once an error is recorded.
  for (const auto& [left, right, id] : cases) {
    TranslateStage stage(kStageVertex);
    stage.CheckBitwiseOperandTypes(left, right);
    EXPECT_NE(stage.messages.InfoLog().find(id), std::string::npos) << stage.messages.InfoLog();
    EXPECT_EQ(stage.compileOk, 0);
  }
  // The accepted case shows that the check itself leaves compileOk at 1 when both sides are uint.
  TranslateStage same(kStageVertex);
  same.CheckBitwiseOperandTypes(glsl::kTypeUInt, glsl::kTypeUInt);
  EXPECT_EQ(same.compileOk, 1);
}

// determinant and inverse are refused before the versions that brought them.
TEST_F(Operators, MatrixBuiltInsBeforeTheirVersion) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"#version 140\n", "float d = determinant(m);", "'determinant' is not supported before GLSL 150."},
      {"#version 130\n", "mat2 i = inverse(m);", "'inverse' is not supported before GLSL 140."},
  };
  for (const auto& [version, statement, text] : cases) {
    TranslateStage stage(kStageVertex);
    const std::string source = std::string(version) + "uniform mat2 m;\nvoid main() { " + statement + " }\n";
    EXPECT_EQ(Translate(stage, source), 0) << source;
    EXPECT_NE(stage.messages.InfoLog().find(text), std::string::npos) << stage.messages.InfoLog();
    // A refusal in the middle of an expression must still leave the operand stack balanced.
    EXPECT_TRUE(stage.operandStack.empty());
  }
}

TEST_F(Operators, ConstantsBecomeLiterals) {
  // The words are the float bit patterns of 1.0, 2.0 and 3.0 with the unused fourth component
  // zero; true is stored as all ones, the same form comparisons produce.
  std::string text = Translated(kStageVertex, "void main() { vec3 v = vec3(1.0, 2.0, 3.0); bool t = true; }\n");
  EXPECT_NE(text.find("dcl_literal l0, 0x3F800000, 0x40000000, 0x40400000, 0x00000000"), std::string::npos) << text;
  EXPECT_NE(text.find("dcl_literal l1, 0xFFFFFFFF, 0x00000000"), std::string::npos) << text;
  text = Translated(kStageVertex, "void main() { mat3 m = mat3(1.0); float f[3] = float[3](1.0, 2.0, 3.0); }\n");
  // The three columns of the folded mat3 alone need three literal registers. The check is a lower
  // bound, so it does not fix how the array is laid out.
  EXPECT_EQ(stage_->nextLiteralRegister >= 3, true) << text;
  // Two equal constants: two symbols, two declarations.
  text = Translated(kStageVertex, "uniform float u;\nvoid main() { float x = u + 5.0; float y = u + 5.0; }\n");
  // 0x40A00000 is 5.0, so each occurrence in the text is one declaration of that constant.
  size_t declared = 0;
  for (size_t at = text.find("0x40A00000"); at != std::string::npos; at = text.find("0x40A00000", at + 1)) ++declared;
  EXPECT_EQ(declared, 2u) << text;
}

TEST_F(Operators, SelectionsEmitNothing) {
  // Swizzles compose before anything is emitted: y of v.zx is the second letter, x, so the one
  // move reads c32768.x directly.
  std::string text = Translated(kStageVertex, "uniform vec4 v;\nvoid main() { float f = v.zx.y; }\n");
  EXPECT_NE(text.find("mov r1.x___, c32768.x"), std::string::npos) << text;
  text = Translated(kStageVertex, "uniform float a[4];\nvoid main() { float f = a[2]; }\n");
  // A constant index marks just that element as used. The array starts at c32768, so element 2 is
  // c32770.
  const GLSymbol* array = stage_->symbolTables.uniformSymbols.at("a");
  EXPECT_EQ(array->GetUsedElements(), std::vector<int32_t>{2});
  EXPECT_NE(text.find("c32770"), std::string::npos) << text;
}

TEST_F(Operators, UnsignedConstantIndexSelectsByValue) {
  const std::string text =
      Translated(kStageVertex, "#version 130\nuniform float a[4];\nuniform vec4 v;\nvoid main() { float f = a[2u]; float g = v[3u]; }\n");
  // The u suffix must not change the selection: a[2u] uses element 2 alone, and v[3u] is the w
  // component.
  EXPECT_EQ(stage_->symbolTables.uniformSymbols.at("a")->GetUsedElements(), std::vector<int32_t>{2});
  EXPECT_NE(text.find(".w"), std::string::npos) << text;
}

// The subroutine index rewrites the literal of the call the writer recorded,
// not a word that only looks like one.
TEST_F(Operators, SubroutineIndexUsesTheRecordedCall) {
  TranslateStage stage(kStageVertex);
  const uint32_t lookalike = (32u << 16) | 5;  // a literal-typed word before the call
  stage.instructions = {IlOp("mov"), lookalike, IlOp("fcall"), (32u << 16) | 0};
  // Position 2 is the fcall, so the word to rewrite is the one after it, at index 3. The word at
  // index 1 has the same upper half and would be hit by a search for literal operands.
  stage.lastCallTokenPosition = 2;
  stage.IndexFunctionArrayDirect(2);
  EXPECT_EQ(stage.instructions[1], lookalike);
  // The low 16 bits hold the register number, which must now name the literal just allocated, the
  // one before nextLiteralRegister.
  EXPECT_EQ(stage.instructions[3] & 0xFFFFu, static_cast<uint32_t>(stage.nextLiteralRegister - 1));
  // One literal declaration takes six words: two ahead of the four component values. literals[2]
  // is therefore its x, which holds the index 2.
  EXPECT_EQ(stage.literals.size(), 6u);
  EXPECT_EQ(stage.literals[2], 2u);
  // With no call recorded there is no operand to rewrite, and the request must fail the compile.
  TranslateStage none(kStageVertex);
  none.IndexFunctionArrayDirect(1);
  EXPECT_EQ(none.compileOk, 0);
}

// Shared float constants are declared once per function, in its literal
// stream like every literal.
TEST_F(Operators, SharedFloatConstantsAndStackRoutines) {
  TranslateStage stage(kStageVertex);
  GLOperand half, three, zero;
  // Constants are grouped in fours, and a group shares one literal register. Index 4 is x of the
  // second group and 7 is its w, so half and zero share a symbol; index 0 belongs to the first
  // group and gets another.
  stage.SharedFloatConstant(half, 4);
  stage.SharedFloatConstant(three, 0);
  stage.SharedFloatConstant(zero, 7);
  EXPECT_EQ(half.symbol, zero.symbol);
  EXPECT_NE(half.symbol, three.symbol);
  // A selector takes three bits per component, so the same selector in all four fields spreads the
  // scalar over the whole operand.
  EXPECT_EQ(half.components, kSelX | kSelX << 3 | kSelX << 6 | kSelX << 9);
  EXPECT_EQ(zero.components, kSelW | kSelW << 3 | kSelW << 6 | kSelW << 9);
  EXPECT_EQ(stage.literals.size(), 12u);
  EXPECT_EQ(stage.literals[2], 0x3F000000u);  // 0.5's group was asked for first
  // The second declaration begins at word 6, so its first value, 3.0, is word 8.
  EXPECT_EQ(stage.literals[8], 0x40400000u);
  EXPECT_TRUE(stage.declarationTokens.empty());

  // |s| and sign(s) of ints on the evaluator.
  GLSymbol* s = stage.NewTempOfKind(kShapeVec4, glsl::kTypeInt);
  GLSymbol* absolute = stage.NewTempOfKind(kShapeVec4, glsl::kTypeInt);
  GLSymbol* sign = stage.NewTempOfKind(kShapeVec4, glsl::kTypeInt);
  // The source is pushed first and the destination on top of it. The routine leaves one operand
  // behind, which the caller pops; the empty-stack check below depends on that pop.
  stage.PushOperand(stage.WholeOperand(s));
  stage.PushOperand(stage.WholeOperand(absolute));
  stage.EmitAbsFromStack(false);
  stage.PopOperand();
  stage.PushOperand(stage.WholeOperand(s));
  stage.PushOperand(stage.WholeOperand(sign));
  stage.EmitSignFromStack(false);
  stage.PopOperand();
  EXPECT_TRUE(stage.operandStack.empty());
  Text(stage);
  IlEvaluator eval;
  // 0x80000001 is -2147483647, the most negative int whose absolute value still fits, giving
  // 0x7FFFFFFF.
  eval.Reg(4, static_cast<uint32_t>(s->registerNumber)) = {static_cast<uint32_t>(-5), 0, 7, 0x80000001u};
  ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error;
  EXPECT_EQ(eval.Reg(4, static_cast<uint32_t>(absolute->registerNumber)),
            (IlEvaluator::Value{5, 0, 7, 0x7FFFFFFFu}));
  EXPECT_EQ(eval.Reg(4, static_cast<uint32_t>(sign->registerNumber)),
            (IlEvaluator::Value{0xFFFFFFFFu, 0, 1, 0xFFFFFFFFu}));
}

TEST_F(Operators, BuiltInsTakeTheLastArgumentAsSourceZero) {
  const std::string text =
      Translated(kStageVertex, "uniform float a;\nuniform float b;\nvoid main() { float m = min(a, b); }\n");
  // The search starts at the instruction so that earlier mentions of the registers do not count. a
  // is c32768 and b is c32769, so finding c32769 first means b is source zero.
  const size_t at = text.find("min r");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_LT(text.find("c32769", at), text.find("c32768", at)) << text;
}

TEST_F(Operators, ClipDistanceElementsSelectOneComponent) {
  // Distances are packed four to a register: element 5 is 4 * 1 + 1, so it lands in register 1,
  // component y.
  const std::string text = Translated(kStageVertex, "#version 130\nvoid main() { gl_ClipDistance[5] = 1.0; }\n");
  EXPECT_NE(text.find("x0[1]._y__"), std::string::npos) << text;
}

TEST_F(Operators, OuterProductsAndComponentProducts) {
  TranslateStage* stage = nullptr;
  std::string text = Translated(kStageVertex, "void main() { mat2x3 m = outerProduct(vec3(1.0, 2.0, 3.0), vec2(4.0, 5.0)); }\n", &stage);
  EXPECT_NE(text.find("0x40800000, 0x41000000, 0x41400000"), std::string::npos) << text;  // 4, 8, 12
  EXPECT_NE(text.find("0x40A00000, 0x41200000, 0x41700000"), std::string::npos) << text;  // 5, 10, 15
  // With constant arguments the product is folded into literals, one per column, and no
  // multiplication remains.
  EXPECT_EQ(text.find("mul"), std::string::npos) << text;

  // r = v.yx: column j takes r's own component j.
  text = Translated(kStageVertex,
                    "uniform vec3 c;\nuniform vec2 v;\nuniform mat2 a;\nuniform mat2 b;\n"
                    "void main() { mat2x3 m = outerProduct(c, v.yx); mat2 p = matrixCompMult(a, b); }\n",
                    &stage);
  IlEvaluator eval;
  auto reg = [&](const char* name) { return static_cast<uint32_t>(stage->symbolTables.uniformSymbols.at(name)->registerNumber); };
  const auto F = IlEvaluator::F;
  eval.Reg(1, reg("c")) = {F(1), F(2), F(3), 0};
  // v.yx is (100, 10), so column 0 of m is c * 100 and its row 2 is 300; ignoring the swizzle
  // would give 30. Column 1 is c * 10, and its row 0 is 10.
  eval.Reg(1, reg("v")) = {F(10), F(100), 0, 0};
  eval.Reg(1, reg("a")) = {F(1), F(2), 0, 0};
  eval.Reg(1, reg("a") + 1) = {F(3), F(4), 0, 0};
  eval.Reg(1, reg("b")) = {F(5), F(6), 0, 0};
  eval.Reg(1, reg("b") + 1) = {F(7), F(8), 0, 0};
  ASSERT_TRUE(eval.Run(stage->literals, stage->instructions)) << eval.error << text;
  const auto [mt, mr] = Target(*Find(*stage, "m"));
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(mt, mr)[2]), 300.0f) << text;
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(mt, mr + 1)[0]), 10.0f) << text;
  const auto [pt, pr] = Target(*Find(*stage, "p"));
  // Component by component, column 0 row 1 is 2 * 6 = 12; a linear-algebra product would give 2 *
  // 5 + 4 * 6 = 34.
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(pt, pr)[1]), 12.0f) << text;
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(pt, pr + 1)[1]), 32.0f) << text;
}

TEST_F(Operators, UnaryBuiltIns) {
  std::string text = Translated(kStageFragment, "varying vec2 v;\nvoid main() { gl_FragColor = vec4(sin(v.x), dFdx(v.y), 0.0, 0.0); }\n");
  // The angle has to be reduced before the sine instruction reads it, so the order of the two
  // matters and not just their presence.
  EXPECT_LT(text.find("pireduce"), text.find("sin")) << text;
  // The fine flag rides on the derivative's own token, whatever register
  // numbers surround it.
  request_.allowVersion420 = 1;
  TranslateStage* stage = nullptr;
  text = Translated(kStageFragment,
                    "#version 400\nin vec2 v;\nout vec4 o;\nvoid main() { o = vec4(dFdx_Fine(v.x)); }\n", &stage);
  size_t fine = 0;
  for (uint32_t word : stage->instructions)
    if ((word & 0xFFFFu) == IlOp("dsx") && (word & (1u << 23)) != 0) ++fine;
  EXPECT_EQ(fine, 1u) << text;
  text = Translated(kStageVertex,
                    "#version 400\n#extension GL_EXT_gpu_shader4 : enable\nin int i;\nin uint u;\nvoid main() { int a = findMSB(i); int b = findMSB(u); int c = findLSB(i); }\n",
                    &stage);
  // Two bits above the opcode tell the searches apart: 2 for findMSB of an int, 1 for findMSB of a
  // uint and 0 for findLSB, collected in statement order.
  std::vector<uint32_t> controls;
  for (uint32_t word : stage->instructions)
    if ((word & 0xFFFFu) == IlOp("ffb")) controls.push_back(word >> 16 & 3u);
  EXPECT_EQ(controls, (std::vector<uint32_t>{2, 1, 0})) << text;
  const char* decl = "int result;\n";
  EXPECT_EQ(EvaluateInt(decl, "  result = abs(a);\n", -9, 0), 9u);
  EXPECT_EQ(EvaluateInt(decl, "  result = sign(a);\n", -9, 0), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = -(--result) + a++;\n", 5, 0), 6u);
  // findMSB counts from bit 0, whichever end the instruction counts from;
  // none gives -1. Unsigned negation wraps; a shift count of the other
  // signedness is taken as it is.
  const struct {
    const char* body;
    int32_t a, b;
    uint32_t expected;
  } integer[] = {
      {"  result = findMSB(a);\n", 8, 0, 3u},
      {"  result = findMSB(a);\n", -9, 0, 3u},
      {"  result = findMSB(a);\n", 0, 0, 0xFFFFFFFFu},
      {"  result = findMSB(a);\n", -1, 0, 0xFFFFFFFFu},
      {"  result = findMSB(uint(a));\n", -1, 0, 31u},
      {"  result = int(-uint(a));\n", 5, 0, 0xFFFFFFFBu},
      {"  result = a >> uint(b);\n", -64, 3, 0xFFFFFFF8u},
  };
  // For a negative int findMSB looks for the highest 0 bit: -9 ends in 0111 under all ones, so the
  // answer is 3, and -1 has no such bit and gives -1. As a uint the same -1 has its top bit set
  // and gives 31. -64 shifted right by 3 is -8, or 0xFFFFFFF8.
  for (const auto& c : integer)
    EXPECT_EQ(EvaluateInt("#extension GL_EXT_gpu_shader4 : enable\n#extension GL_ARB_gpu_shader5 : enable\n" +
                              std::string(decl),
                          c.body, c.a, c.b),
              c.expected)
        << c.body << c.a;
}

TEST_F(Operators, MatrixProducts) {
  // The right operand is visited first, so v takes the first uniform
  // register and the columns of m the next three.
  std::string text = Translated(kStageVertex, "uniform mat3 m;\nuniform vec3 v;\nvoid main() { vec3 r = m * v; }\n");
  // m * v is a sum of columns scaled by the components of v, built from the last column to the
  // first: the mul starts r1 with column 2, and each mad adds to it.
  EXPECT_NE(text.find("mul r1.xyz_, c32768.z, c32771"), std::string::npos) << text;
  EXPECT_NE(text.find("mad r1.xyz_, c32768.y, c32770.xyzz, r1"), std::string::npos) << text;
  EXPECT_NE(text.find("mad r1.xyz_, c32768.x, c32769.xyzz, r1"), std::string::npos) << text;
  text = Translated(kStageVertex, "uniform mat4 m;\nuniform vec4 v;\nvoid main() { vec4 r = v * m; }\n");
  // v * m takes one dot product of v with each column, hence four for a mat4.
  size_t dots = 0;
  for (size_t at = text.find("dp4"); at != std::string::npos; at = text.find("dp4", at + 1)) ++dots;
  EXPECT_EQ(dots, 4u) << text;
  // Evaluated: a rotation of the plane.
  TranslateStage* stage = nullptr;
  text = Translated(kStageVertex, "uniform mat2 m;\nuniform vec2 v;\nvoid main() { vec2 r = m * v; vec2 s = v * m; }\n", &stage);
  IlEvaluator eval;
  const auto F = IlEvaluator::F;
  const auto m = static_cast<uint32_t>(stage->symbolTables.uniformSymbols.at("m")->registerNumber);
  const auto v = static_cast<uint32_t>(stage->symbolTables.uniformSymbols.at("v")->registerNumber);
  // m * v is 2 * (0, 1) + 3 * (-1, 0) = (-3, 2), while v * m is the dot with each column, (3, -2).
  // The signs differ, so swapped operands or a transposed matrix would show.
  eval.Reg(1, m) = {F(0), F(1), 0, 0};       // column 0
  eval.Reg(1, m + 1) = {F(-1), F(0), 0, 0};  // column 1
  eval.Reg(1, v) = {F(2), F(3), 0, 0};
  ASSERT_TRUE(eval.Run(stage->literals, stage->instructions)) << eval.error << text;
  const auto [rt, rr] = Target(*Find(*stage, "r"));
  const auto [st, sr] = Target(*Find(*stage, "s"));
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(rt, rr)[0]), -3.0f);
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(rt, rr)[1]), 2.0f);
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(st, sr)[0]), 3.0f);
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(st, sr)[1]), -2.0f);
}

TEST_F(Operators, Constructors) {
  TranslateStage* stage = nullptr;
  std::string text = Translated(kStageVertex,
                                "uniform mat2 m;\nuniform float x;\n"
                                "struct S { float f; vec3 v; };\n"
                                "void main() { vec4 a = vec4(m); vec4 b = vec4(x, 1.0, 2.0, 3.0); S s = S(x, vec3(x)); }\n",
                                &stage);
  // The three constants of b are gathered into one literal, although the first argument is a
  // uniform.
  EXPECT_NE(text.find("dcl_literal l0, 0x3F800000, 0x40000000, 0x40400000"), std::string::npos) << text;
  IlEvaluator eval;
  const auto m = static_cast<uint32_t>(stage->symbolTables.uniformSymbols.at("m")->registerNumber);
  const auto x = static_cast<uint32_t>(stage->symbolTables.uniformSymbols.at("x")->registerNumber);
  eval.Reg(1, m) = {IlEvaluator::F(1), IlEvaluator::F(2), 0, 0};
  eval.Reg(1, m + 1) = {IlEvaluator::F(3), IlEvaluator::F(4), 0, 0};
  eval.Reg(1, x).fill(IlEvaluator::F(9));
  ASSERT_TRUE(eval.Run(stage->literals, stage->instructions)) << eval.error << text;
  const auto [at, ar] = Target(*Find(*stage, "a"));
  const auto [bt, br] = Target(*Find(*stage, "b"));
  const auto [st, sr] = Target(*Find(*stage, "s"));
  // vec4(m) reads the matrix column by column, giving 1, 2, 3, 4. b takes 9 from x and then its
  // constants 1, 2, 3, which equal their own index.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(at, ar)[static_cast<size_t>(i)]), static_cast<float>(i + 1)) << text;
    EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(bt, br)[static_cast<size_t>(i)]), i == 0 ? 9.0f : static_cast<float>(i));
  }
  // S(f, v): f at the structure's register, v one register on.
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(st, sr)[0]), 9.0f) << text;
  // Component 2 is z of the member v, so this also shows that vec3(x) spreads the scalar across
  // the vector.
  EXPECT_EQ(IlEvaluator::AsFloat(eval.Reg(st, sr + 1)[2]), 9.0f) << text;
}

TEST_F(Operators, LogicalOperatorsShortCircuit) {
  const std::string text =
      Translated(kStageVertex, "#version 130\nin int a;\nin int b;\nvoid main() { bool r = a < b && b < 10; }\n");
  const size_t firstIf = text.find("if_logicalnz");
  // Searching from the first if finds the comparison that follows it; the one for a < b comes
  // earlier and is passed over.
  const size_t second = text.find("ilt", firstIf);
  ASSERT_NE(firstIf, std::string::npos) << text;
  EXPECT_NE(second, std::string::npos) << text;  // b < 10 lies inside the first block
  const char* decl = "bool result;\n";
  // In these four cases the left side does not settle the answer, so the right side must be
  // evaluated and its value must reach result: with b at 40, a < b holds but b < 10 makes the
  // whole false.
  EXPECT_EQ(EvaluateInt(decl, "  result = a < b && b < 10;\n", 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = a < b && b < 10;\n", 3, 40), 0u);
  EXPECT_EQ(EvaluateInt(decl, "  result = a > b || b < 10;\n", 3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(EvaluateInt(decl, "  result = a > b || b > 10;\n", 3, 4), 0u);
}

}  // namespace
}  // namespace orv::SCL
