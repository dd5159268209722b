// Emission over registers and components: the instruction sequences of
// matrices, doubles, swizzled and run-time indexed destinations and sources,
// read back as IL text after the assembler round trip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/compiler/emission.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using testing::EmitTestCompiler;
using testing::ExpectRoundTrip;

GLOperand Full(GLSymbol* s) {
  GLOperand op;
  op.symbol = s;
  op.components = 0;
  SetWriteMaskForShape(s->typeDesc, op.components);
  return op;
}

SCLTypeDesc Desc(int32_t kind, int32_t shape) {
  SCLTypeDesc d;
  d.basicKind = kind;
  d.shape = shape;
  return d;
}

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The function's literals and instructions as one program's text.
std::string Program(const EmitTestCompiler& c) {
  std::vector<uint32_t> body = c.literals;
  body.insert(body.end(), c.instructions.begin(), c.instructions.end());
  return ExpectRoundTrip(testing::VertexProgram(body));
}

TEST(Emission, MatricesStepOverTheirColumns) {
  for (int32_t layout : {0, kMatrixRowMajor}) {
    EmitTestCompiler c;
    SCLTypeDesc d = Desc(glsl::kTypeFloat, layout == 0 ? kShapeMat3 : kShapeMat2x3);
    d.matrixLayout = layout;
    GLSymbol* a = c.NewTempSymbol(d);
    GLSymbol* b = c.NewTempSymbol(d);
    GLSymbol* r = c.NewTempSymbol(d);
    ILEmitter e(c, c.instructions);
    const GLOperand sources[2] = {Full(a), Full(b)};
    e.EmitOp(IlOp("add"), Full(r), sources, 2);
    const std::string text = Program(c);
    const int32_t steps = layout == 0 ? 3 : 3;  // mat3 columns, or mat2x3 rows in row-major
    EXPECT_EQ(Count(text, "add "), static_cast<size_t>(steps)) << text;
    for (int32_t i = 0; i < steps; ++i) {
      const std::string line = "add r" + std::to_string(r->registerNumber + i) + ".";
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(c.compileOk);
  }
}

TEST(Emission, DoubleMoveIsOneDmovPerDouble) {
  EmitTestCompiler c;
  GLSymbol* a = c.NewTempOfKind(kShapeVec4, glsl::kTypeDouble);
  GLSymbol* r = c.NewTempOfKind(kShapeVec4, glsl::kTypeDouble);
  ILEmitter e(c, c.instructions);
  const GLOperand source = Full(a);
  e.EmitOp(IlOp("mov"), Full(r), &source, 1);
  const std::string text = Program(c);
  EXPECT_EQ(Count(text, "dmov "), 4u) << text;
  EXPECT_EQ(Count(text, "\nmov "), 0u) << text;
  const std::string r2 = "r" + std::to_string(r->registerNumber + 1);
  EXPECT_NE(text.find("dmov " + r2 + ".__zw"), std::string::npos) << text;
}

TEST(Emission, SwizzledDestinationGoesThroughAPackedTemporary) {
  EmitTestCompiler c;
  GLSymbol* v = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);  // r1
  GLSymbol* w = c.NewTempOfKind(kShapeVec2, glsl::kTypeFloat);  // r2
  ILEmitter e(c, c.instructions);
  GLOperand dst = Full(v);
  dst.SetSwizzle(kSelY, kSelX, 0, 0);  // v.yx = w
  const GLOperand source = Full(w);
  e.EmitOp(IlOp("mov"), dst, &source, 1);
  const std::string text = Program(c);
  EXPECT_NE(text.find("mov r3.xy__, r2.xyyy"), std::string::npos) << text;
  EXPECT_NE(text.find("mov r1.xy__, r3.yx00"), std::string::npos) << text;
}

TEST(Emission, RuntimeIndexedColumnAndComponentWrites) {
  {
    EmitTestCompiler c;  // m[i] = col on a mat3
    GLSymbol* m = c.NewTempSymbol(Desc(glsl::kTypeFloat, kShapeMat3));
    GLSymbol* col = c.NewTempOfKind(kShapeVec3, glsl::kTypeFloat);
    ILEmitter e(c, c.instructions);
    GLOperand dst = Full(col);
    dst.symbol = m;
    dst.altIndexReg = 40;
    const GLOperand source = Full(col);
    e.EmitOp(IlOp("mov"), dst, &source, 1);
    const std::string text = Program(c);
    EXPECT_EQ(Count(text, "ieq "), 2u) << text;
    EXPECT_EQ(Count(text, "if_logicalnz "), 2u) << text;
    EXPECT_EQ(Count(text, "endif"), 2u) << text;
    EXPECT_EQ(Count(text, "else"), 2u) << text;
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_NE(text.find("mov r" + std::to_string(m->registerNumber + i) + ".xyz_"), std::string::npos) << text;
    EXPECT_TRUE(c.compileOk);
  }
  {
    EmitTestCompiler c;  // v[i] = s on a vec4
    GLSymbol* v = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
    GLSymbol* s = c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat);
    ILEmitter e(c, c.instructions);
    GLOperand dst = Full(v);
    dst.componentIndexReg = 41;
    const GLOperand source = Full(s);
    e.EmitOp(IlOp("mov"), dst, &source, 1);
    const std::string text = Program(c);
    EXPECT_NE(text.find("iadd "), std::string::npos) << text;
    EXPECT_NE(text.find(", r41.x, l0_neg(xyzw)"), std::string::npos) << text;
    EXPECT_NE(text.find("cmov_logical r1, "), std::string::npos) << text;
    EXPECT_EQ(Count(text, "cmov_logical"), 1u) << text;
  }
}

TEST(Emission, RuntimeIndexedComponentRead) {
  EmitTestCompiler c;  // f = v[i] on a vec3
  GLSymbol* v = c.NewTempOfKind(kShapeVec3, glsl::kTypeFloat);
  GLSymbol* f = c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat);
  ILEmitter e(c, c.instructions);
  GLOperand source = Full(v);
  source.componentIndexReg = 42;
  e.EmitOp(IlOp("mov"), Full(f), &source, 1);
  const std::string text = Program(c);
  EXPECT_EQ(Count(text, "iadd "), 1u) << text;
  EXPECT_EQ(Count(text, "cmov_logical "), 1u) << text;
  EXPECT_EQ(Count(text, "\nadd "), 2u) << text;
  EXPECT_TRUE(c.compileOk);
}

// A swizzled column of a double matrix, picked by its register offset:
// each double from the column's own registers.
TEST(Emission, SwizzledDoubleMatrixColumn) {
  struct Case {
    int32_t shape;
    uint32_t offset;  // the column's first register
    uint32_t s0, s1, s2;
    std::vector<std::string> reads;  // register offset and pair of each double
  };
  const Case cases[] = {
      {kShapeMat3, 2, kSelZ, kSelX, kSelY, {"+1.xyxy", "+0.xyxy", "+0.zwzw"}},
      {kShapeMat4, 6, kSelW, kSelZ, kSelAbsent, {"+1.zwzw", "+1.xyxy"}},
      {kShapeMat2, 1, kSelY, kSelX, kSelAbsent, {"+0.zwzw", "+0.xyxy"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shape);
    EmitTestCompiler c;
    GLSymbol* m = c.NewTempOfKind(k.shape, glsl::kTypeDouble);
    ILEmitter e(c, c.instructions);
    GLOperand column = Full(m);
    column.components = k.offset << operand_bits::kRegisterOffsetShift;
    column.SetSwizzle(k.s0, k.s1, k.s2, kSelAbsent);
    const GLOperand moved = e.MoveDoubleSelection(column);
    ASSERT_TRUE(c.compileOk);
    ASSERT_NE(moved.symbol, m);
    const std::string text = Program(c);
    for (const std::string& read : k.reads) {
      const int32_t reg = m->registerNumber + static_cast<int32_t>(k.offset) + (read[1] - '0');
      EXPECT_NE(text.find(", r" + std::to_string(reg) + read.substr(2)), std::string::npos) << read << "\n" << text;
    }
    EXPECT_EQ(Count(text, "dmov "), k.reads.size()) << text;
  }
}

TEST(Emission, PathsNotTranslatedYetFailTheCompile) {
  EmitTestCompiler c;
  GLSymbol* buffer = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  buffer->kind = kSymArrayBuffer;
  GLSymbol* r = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  ILEmitter e(c, c.instructions);
  const GLOperand source = Full(buffer);
  e.EmitOp(IlOp("mov"), Full(r), &source, 1);
  EXPECT_FALSE(c.compileOk);
}

}  // namespace
}  // namespace orv::SCL
