// Operand tokens and the instruction writer: token words compared with
// tables, and every emitted program read back through the disassembler and
// the IL assembler unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/operand_tokens.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/writer.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using testing::EmitTestCompiler;
using testing::ExpectRoundTrip;
using testing::VertexProgram;

// Checks how operands turn into IL token words and how WriteILInstruction puts whole instructions
// into a stream. The token tests build one destination or source and compare its words. The writer
// tests emit into the stream of an EmitTestCompiler, then search the text that the round trip
// returns. Expected register numbers rest on creation order, with the first temporary at r1, so
// moving a symbol's creation changes the expected text.
constexpr uint32_t kMod = il::kIlModifierFollows;

// Makes an operand that covers the whole of its symbol's shape. The word is cleared first because
// a fresh operand already selects xyzw. The symbol must not be null, since its type is read here.
GLOperand Full(GLSymbol* s) {
  GLOperand op;
  op.symbol = s;
  op.components = 0;
  SetWriteMaskForShape(s->typeDesc, op.components);
  return op;
}

il::IlInstruction Record(uint32_t opcode) {
  il::IlInstruction r;
  r.Init(opcode, nullptr);
  return r;
}

TEST(OperandTokens, DestinationMaskAndRegister) {
  EmitTestCompiler c;
  GLSymbol* t = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);  // r1
  GLOperand op = Full(t);
  // Mask bits take two per component in the destination word, so x and z give 0x1 | 0x10 = 0x11.
  // Step 2 moves the register from r1 to r3.
  op.SetSwizzle(kSelX, 0, kSelZ, 0);
  il::IlDstOperand dst;
  ASSERT_TRUE(BuildDstOperand(dst, op, 2));
  EXPECT_EQ(dst.token, kMod | il::IlOperandToken(kRegTemporary, 3));
  EXPECT_EQ(dst.modifier, 0x11u);
  // Building a destination also notes the written components on the symbol itself.
  EXPECT_EQ(t->componentUse & 0xFFFu, op.components & 0xFFFu);
  // Nothing to write, or nothing to write to: no destination.
  op.components = 0;
  EXPECT_FALSE(BuildDstOperand(dst, op, 0));
  EXPECT_FALSE(BuildDstOperand(dst, GLOperand{}, 0));
}

TEST(OperandTokens, SourceForms) {
  EmitTestCompiler c;
  // Element 2 of a per-vertex input: vertex 2 of input register 6.
  GLSymbol* perVertex = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  perVertex->kind = kSymPerVertexInput;
  perVertex->registerNumber = 6;
  perVertex->vertexIndex = 2;
  // A bindable uniform without a block name at register 4100.
  GLSymbol* bindable = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  bindable->kind = kSymUniformBlock;
  // The register number splits into a buffer and an element: 4100 = 1 * 4096 + 4, hence buffer 1
  // in the token and 4 in the immediate word.
  bindable->registerNumber = 4100;
  // The front-facing flag reads clamped.
  GLSymbol* face = c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat);
  face->kind = kSymFace;
  face->semanticCode = 75;
  // A dvec4 read at its second double pair.
  GLSymbol* dv = c.NewTempOfKind(kShapeVec4, glsl::kTypeDouble);

  struct Case {
    const char* what;
    GLOperand operand;
    std::vector<uint32_t> words;
  };
  GLOperand dvSecond = Full(dv);
  // A double fills two components, so one register holds two of them. The fourth double, w, is
  // therefore the zw pair of the second register, which gives register + 1 and the swizzle zwzw.
  dvSecond.SetSwizzle(kSelW, 0, 0, 0);
  // Source swizzles use four bits per slot, lowest slot first, with x as 0. In 0x3232 the slots
  // read 2, 3, 2, 3, which is zwzw.
  const uint32_t xyzw = 0x3210, zwzw = 0x3232;
  const Case cases[] = {
      {"per-vertex", Full(perVertex),
       {kMod | il::kIlDimensionFollows | il::IlOperandToken(kRegInput, 2), xyzw, il::IlOperandToken(kRegInput, 6)}},
      {"bindable", Full(bindable),
       {kMod | il::kIlImmediateFollows | il::IlOperandToken(kRegConstantBuffer, 1), xyzw, 4}},
      {"face", Full(face), {kMod | il::IlOperandToken(kRegFace, static_cast<uint32_t>(face->registerNumber)), 0x1000000u}},
      {"double", dvSecond, {kMod | il::IlOperandToken(kRegTemporary, dv->registerNumber + 1), zwzw}},
  };
  for (const Case& k : cases) {
    il::IlSrcOperand src;
    int counter = 0;
    BuildSrcOperand(src, k.operand, 0, counter, false);
    std::vector<uint32_t> words;
    src.AppendToVector(words);
    EXPECT_EQ(words, k.words) << k.what;
  }
  // An evaluation source carries no modifier word; no symbol reads r0.
  il::IlSrcOperand src;
  int counter = 0;
  BuildSrcOperand(src, GLOperand{}, 0, counter, true);
  std::vector<uint32_t> words;
  src.AppendToVector(words);
  EXPECT_EQ(words, (std::vector<uint32_t>{il::IlOperandToken(kRegTemporary, 0)}));
}

// A structure register is read as wide as the member that holds it; in an
// array of structures the register counts within its element.
TEST(OperandTokens, StructureSourcesReadTheirMemberWidth) {
  // The float takes register 0, the vec3 register 1 and the mat2 registers 2 and 3, which is the
  // sum of 4 set as memberRegisters below. One member list serves the symbols of all cases.
  auto members = SharedRef<RefCountedVecShStructElementInfo>::Make();
  for (int32_t shape : {kShapeScalar, kShapeVec3, kShapeMat2}) {
    ShStructElementInfo* record = members->AppendNew();
    record->basicKind = glsl::kTypeFloat;
    record->shape = shape;
  }
  struct Case {
    bool array;
    int32_t offset;
    uint32_t swizzle;
  };
  // The last component of a member fills the slots it lacks, so a vec3 reads xyzz. For an array
  // the offset is first reduced to its element: 5 % 4 = 1 is the vec3 again. Without an array,
  // offset 4 lies past the last member and no narrowing takes place.
  const Case cases[] = {
      {false, 0, 0x0000},  // the float: xxxx
      {false, 1, 0x2210},  // the vec3: xyzz
      {false, 2, 0x1110},  // both mat2 columns: xyyy
      {false, 3, 0x1110},
      {false, 4, 0x3210},  // past the members: the operand's own selection
      {true, 5, 0x2210},   // element 1's vec3
      {true, 4, 0x0000},   // element 1's float
  };
  for (const Case& k : cases) {
    // No compiler adopts this symbol, so the test owns it and must keep it alive while the operand
    // points to it.
    std::unique_ptr<GLSymbol> st(NewGLSymbol(k.array, true));
    st->kind = kSymTemporary;
    st->registerNumber = 4;
    st->typeDesc.shape = kShapeStruct;
    st->typeDesc.basicKind = glsl::kTypeStruct;
    st->typeDesc.memberRegisters = 4;
    st->typeDesc.arraySize = k.array ? 2 : 1;
    st->SetStructElementInfo(members);
    GLOperand op;
    op.symbol = st.get();
    il::IlSrcOperand src;
    int counter = 0;
    BuildSrcOperand(src, op, k.offset, counter, false);
    // Only the member lookup is reduced to the element; the register keeps the full offset, so
    // offset 5 reads r9.
    EXPECT_EQ(src.token, kMod | il::IlOperandToken(kRegTemporary, 4 + static_cast<uint32_t>(k.offset))) << k.offset;
    EXPECT_EQ(src.modifier, k.swizzle) << k.array << " " << k.offset;
  }
}

TEST(Writer, MatrixStepsAndRoundTrip) {
  EmitTestCompiler c;
  SCLTypeDesc mat3;
  mat3.basicKind = glsl::kTypeFloat;
  mat3.shape = kShapeMat3;
  GLSymbol* a = c.NewTempSymbol(mat3);  // r1-r3
  GLSymbol* b = c.NewTempSymbol(mat3);  // r4-r6
  GLSymbol* d = c.NewTempSymbol(mat3);  // r7-r9
  const GLOperand sources[2] = {Full(a), Full(b)};
  // Each step handles one column and moves all three operands together: step 0 adds r1 and r4 into
  // r7, step 2 adds r3 and r6 into r9. The destination masks out w, while the sources repeat z in
  // that slot.
  for (int32_t step = 0; step < 3; ++step)
    EXPECT_NE(c.WriteILInstruction(c.instructions, Record(IlOp("add")), Full(d), sources, 2, step, false, false),
              kNoInstruction);
  const std::string text = ExpectRoundTrip(VertexProgram(c.instructions));
  EXPECT_NE(text.find("add r7.xyz_, r1.xyzz, r4.xyzz"), std::string::npos) << text;
  EXPECT_NE(text.find("add r9.xyz_, r3.xyzz, r6.xyzz"), std::string::npos) << text;
}

TEST(Writer, LoopRelativeSourcesLoadTheAddressRegisterPerSource) {
  EmitTestCompiler c;
  GLSymbol* u = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  // The symbol took r1 when it was made and only then became a constant, which is why the
  // destination below is r2.
  u->kind = kSymFloatConstant;
  u->registerNumber = 3;
  GLSymbol* d = c.NewTempOfKind(kShapeVec4, glsl::kTypeFloat);
  GLOperand s0 = Full(u), s1 = Full(u);
  // The two sources use different index registers, so each needs its own component of a0 and
  // neither load may overwrite the other.
  s0.indexReg = 7;
  s1.indexReg = 8;
  const GLOperand sources[2] = {s0, s1};
  const size_t at = c.WriteILInstruction(c.instructions, Record(IlOp("add")), Full(d), sources, 2, 0, false, false);
  ASSERT_NE(at, kNoInstruction);
  ASSERT_GE(c.instructions.size(), 10u);
  // Two mova, x then y, ahead of the add.
  EXPECT_EQ(c.instructions[0], IlOp("mova"));
  // A mova takes five words here: opcode, destination token, mask, source token and swizzle. The
  // mask 0x1 writes a0.x and 0x4 writes a0.y, and the low 16 bits of the source token hold the
  // index register.
  EXPECT_EQ(c.instructions[2], 0x1u);
  EXPECT_EQ(c.instructions[3] & 0xFFFFu, 7u);
  EXPECT_EQ(c.instructions[5], IlOp("mova"));
  EXPECT_EQ(c.instructions[7], 0x4u);
  EXPECT_EQ(c.instructions[8] & 0xFFFFu, 8u);
  // The returned position is that of the add itself, after the two loads of five words, not that
  // of the first word written.
  EXPECT_EQ(at, 10u);
  EXPECT_EQ(c.instructions[at], IlOp("add"));
  const std::string text = ExpectRoundTrip(VertexProgram(c.instructions));
  EXPECT_NE(text.find("add r2, c[a0+3], c[a0.y+3]"), std::string::npos) << text;
}

TEST(Writer, FrexpWritesThroughATemporary) {
  EmitTestCompiler c;
  GLSymbol* x = c.NewTempOfKind(kShapeScalar, glsl::kTypeDouble);       // r1
  GLSymbol* mant = c.NewTempOfKind(kShapeScalar, glsl::kTypeDouble);    // r2
  GLSymbol* e = c.NewTempOfKind(kShapeVec4, glsl::kTypeInt);            // r3
  GLOperand exponent = Full(e);
  // The destination mask comes from which selectors occur, not from the slots they stand in, so
  // zzzz writes z alone.
  exponent.SetSwizzle(kSelZ, kSelZ, kSelZ, kSelZ);  // written at z only
  GLOperand mantissa = Full(mant);
  // For frexp the second source entry is really an output: it names where the exponent goes, while
  // the destination operand receives the mantissa. The instruction writes both into r4, the next
  // free temporary, with the exponent in y and the mantissa in zw, and two moves then carry them
  // to their places.
  const GLOperand sources[2] = {Full(x), exponent};
  c.WriteILInstruction(c.instructions, Record(IlOp("frexp")), mantissa, sources, 2, 0, false, false);
  const std::string text = ExpectRoundTrip(VertexProgram(c.instructions));
  EXPECT_NE(text.find("frexp r4, r1.xyxy"), std::string::npos) << text;
  EXPECT_NE(text.find("mov r3.__z_, r4.y\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mov r2.xy__, r4.zwzw"), std::string::npos) << text;
}

TEST(Writer, BadInputAndEmulationFailHonestly) {
  EmitTestCompiler c;
  GLSymbol* d = c.NewTempOfKind(kShapeScalar, glsl::kTypeDouble);
  // Each of the five operands is valid, so the failure with a count of 5 can come only from the
  // count.
  const GLOperand sources[5] = {Full(d), Full(d), Full(d), Full(d), Full(d)};
  // No destination symbol: dropped, the compile goes on.
  EXPECT_EQ(c.WriteILInstruction(c.instructions, Record(IlOp("dadd")), GLOperand{}, sources, 2, 0, false, false),
            kNoInstruction);
  // Here kNoInstruction comes back while the compile stays good, so that result alone does not
  // tell a caller that an error was reported.
  EXPECT_TRUE(c.compileOk);
  EXPECT_TRUE(c.instructions.empty());
  // Without the request a double opcode is itself.
  EXPECT_NE(c.WriteILInstruction(c.instructions, Record(IlOp("dadd")), Full(d), sources, 2, 0, false, false),
            kNoInstruction);
  EXPECT_EQ(c.instructions.front(), IlOp("dadd"));
  // Too many sources: an internal error, nothing written.
  const size_t before = c.instructions.size();
  EXPECT_EQ(c.WriteILInstruction(c.instructions, Record(IlOp("add")), Full(d), sources, 5, 0, false, false),
            kNoInstruction);
  EXPECT_FALSE(c.compileOk);
  // The count must be rejected before a word is appended, or the stream would end in half an
  // instruction.
  EXPECT_EQ(c.instructions.size(), before);

  EmitTestCompiler emulated;
  // Emulation must be requested before the write. The writer then refuses dadd and fails the
  // compile instead of emitting the native double opcode, although the table does know a
  // subroutine for it.
  emulated.Request().doubleEmulationRequested = 1;
  GLSymbol* e = emulated.NewTempOfKind(kShapeScalar, glsl::kTypeDouble);
  const GLOperand pair[2] = {Full(e), Full(e)};
  EXPECT_TRUE(emulated.IsEmulatedDoubleOp(IlOp("dadd")));
  EXPECT_FALSE(emulated.IsEmulatedDoubleOp(IlOp("add")));
  EXPECT_EQ(emulated.WriteILInstruction(emulated.instructions, Record(IlOp("dadd")), Full(e), pair, 2, 0, false, false),
            kNoInstruction);
  EXPECT_FALSE(emulated.compileOk);
  EXPECT_TRUE(emulated.instructions.empty());
  ASSERT_NE(FindEmulatedDoubleOp(IlOp("dadd")), nullptr);
  EXPECT_STREQ(FindEmulatedDoubleOp(IlOp("dadd"))->subroutineName, "__ZEVX_IFI_DPEMU_ADD_D1(d1;d1;");
}

}  // namespace
}  // namespace orv::SCL
