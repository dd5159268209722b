// Temporaries, literals and the double split of emulated literals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/temporaries.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using testing::EmitTestCompiler;

// Checks how the compiler hands out temporary registers, declares literals and splits doubles for
// emulation. Temporaries start at r1 and advance a shared counter by registers per element times
// array size. Literals count from 0 and append six words each to the literal stream of the current
// function. The last test covers the reset of function records and the patching of a token already
// in the stream. Desc supplies the type descriptions, as single elements unless an array size is
// given.
SCLTypeDesc Desc(int32_t kind, int32_t shape, int32_t arraySize = 1) {
  SCLTypeDesc d;
  d.basicKind = kind;
  d.shape = shape;
  d.arraySize = arraySize;
  return d;
}

TEST(Temporaries, RunsOfRegistersFollowTheTypeSizes) {
  EmitTestCompiler c;
  // A mat3 takes three registers, so four of them occupy 3 * 4 = 12, r1 to r12, and the next
  // symbol starts at r13.
  GLSymbol* a = c.NewTempSymbol(Desc(glsl::kTypeFloat, kShapeMat3, 4));
  GLSymbol* b = c.NewTempOfKind(kShapeVec4, glsl::kTypeInt);
  // The second argument overrides the kind in the description: a float mat3 becomes an int one at
  // r14 to r16, which leaves the counter at 17.
  GLSymbol* m = c.CreateTempSymbol(Desc(glsl::kTypeFloat, kShapeMat3), glsl::kTypeInt);
  EXPECT_EQ(a->registerNumber, 1);
  EXPECT_TRUE(a->IsArray());
  EXPECT_EQ(a->kind, kSymTemporary);
  EXPECT_EQ(b->registerNumber, 13);  // mat3[4] took twelve
  EXPECT_EQ(b->typeDesc.basicKind, glsl::kTypeInt);
  EXPECT_EQ(m->registerNumber, 14);
  EXPECT_EQ(m->typeDesc.basicKind, glsl::kTypeInt);
  EXPECT_EQ(c.nextTempRegister, 17);
  // Naming existing registers takes none.
  GLSymbol* at = c.NewTempAtRegister(kShapeVec2, 5);
  // This form turns the int of the description into float. The symbol lies over registers already
  // in use and leaves the counter where it was.
  GLSymbol* fromDesc = c.NewTempFromDescAtRegister(Desc(glsl::kTypeInt, kShapeMat2, 2), 7);
  EXPECT_EQ(at->registerNumber, 5);
  EXPECT_EQ(fromDesc->registerNumber, 7);
  EXPECT_EQ(fromDesc->typeDesc.basicKind, glsl::kTypeFloat);
  EXPECT_EQ(c.nextTempRegister, 17);
  // Symbols placed on existing registers are kept in the compiler's list like the others: three
  // allocated and two placed.
  EXPECT_EQ(c.symbols.size(), 5u);
  EXPECT_TRUE(c.compileOk);
}

TEST(Temporaries, StructureTemporaryCarriesAnonymousMembers) {
  // The type nodes below are made in this pool, so it has to be current before the first PoolMake
  // and live for as long as they are read.
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  auto* fields = glsl::PoolMake<glsl::TTypeList>();
  auto* p = glsl::PoolMake<glsl::TType>(glsl::kTypeFloat, 0, 3);
  p->SetFieldName("p");
  auto* q = glsl::PoolMake<glsl::TType>(glsl::kTypeFloat, 0, 1);
  q->SetFieldName("q");
  fields->push_back({p, 1});
  fields->push_back({q, 1});
  glsl::TType s(fields, "S", false);
  EmitTestCompiler c;
  SCLTypeDesc desc;
  ASSERT_TRUE(c.DescribeType(desc, s));
  GLSymbol* t = c.NewTempSymbol(desc);
  ASSERT_TRUE(t->IsStruct());
  auto info = t->GetStructElementInfo();
  ASSERT_TRUE(info);
  ASSERT_EQ(info->Size(), 2u);
  EXPECT_EQ(info->At(0)->name, "anonymous.p");
  EXPECT_EQ(info->At(1)->name, "anonymous.q");
  // The vec3 and the float take one register each, so the counter goes from 1 to 3.
  EXPECT_EQ(c.nextTempRegister, 3);
  pool.PopAll();
}

TEST(Temporaries, RegistersPastTheSixteenBitFieldFailTheCompile) {
  EmitTestCompiler c;
  c.NewTempSymbol(Desc(glsl::kTypeFloat, kShapeVec4, 0xFFFF));  // 1..0xFFFF: fits
  EXPECT_TRUE(c.compileOk);
  // Four registers times INT32_MAX does not fit in 32 bits. The size has to be checked without
  // wrapping, or a small or negative result could pass as a valid run.
  c.NewTempSymbol(Desc(glsl::kTypeFloat, kShapeMat4, INT32_MAX));
  EXPECT_FALSE(c.compileOk);
  // A refused request must not push the counter past the end of the 16 bit range.
  EXPECT_LE(c.nextTempRegister, 0x10000);
  // One line of the log: the summary after it starts a line of its own.
  const std::string log = c.messages.InfoLog();
  EXPECT_NE(log.find("more temporary registers than IL can number\n"), std::string::npos) << log;
}

TEST(Literals, EachRequestDeclaresItsOwnLiteral) {
  EmitTestCompiler c;
  // Literals are passed as raw 32 bit words, so a float has to be given by its bit pattern.
  const uint32_t one = std::bit_cast<uint32_t>(1.0f);
  GLSymbol* a = c.NewFloatLiteralSymbol(one, one, one, one);
  GLSymbol* b = c.NewFloatLiteralSymbol(one, one, one, one);
  GLSymbol* i = c.NewLiteralSymbol(1, 2, 3, 0xFFFFFFFFu);
  EXPECT_EQ(a->registerNumber, 0);
  EXPECT_EQ(b->registerNumber, 1);
  EXPECT_EQ(i->registerNumber, 2);
  EXPECT_EQ(i->dataTypeCode, 0x8B55);
  // The integer literal enters function 0 in its function set, whereas the float literal leaves
  // its set empty.
  EXPECT_EQ(i->functionSet.count(0), 1u);
  EXPECT_TRUE(a->functionSet.empty());
  // Each declaration is an opcode, a register token whose low bits carry the literal number, and
  // four data words. The first two hold the same values and still get separate registers.
  const std::vector<uint32_t> expected = {121, 0x200000, one, one, one, one,  //
                                          121, 0x200001, one, one, one, one,  //
                                          121, 0x200002, 1, 2, 3, 0xFFFFFFFFu};
  EXPECT_EQ(c.literals, expected);
  const std::string text = testing::ExpectRoundTrip(testing::VertexProgram(c.literals), true);
  EXPECT_NE(text.find("dcl_literal l1"), std::string::npos) << text;
}

TEST(Literals, KindFollowsTheConstantMode) {
  for (int32_t mode : {0, 1, 2}) {
    EmitTestCompiler c;
    c.linkOptions.constantMode = mode;
    // Mode 1 alone selects kSymLiteral; modes 0 and 2 both give the alternative kind.
    EXPECT_EQ(c.NewFloatLiteralSymbol(0, 0, 0, 0)->kind, mode == 1 ? kSymLiteral : kSymLiteralAlt) << mode;
  }
}

TEST(Literals, DoubleWordsRawOrSplit) {
  struct Case {
    double value;
    int32_t exponent;
    int32_t mantissa;
  };
  // The value is mantissa * 2^exponent with the leading one at bit 30: 1.5 = (3 << 29) * 2^-30.
  // The sign goes to the mantissa, as for -2.0 = -(2^30) * 2^-29.
  const Case cases[] = {{1.0, -30, 1 << 30}, {-2.0, -29, -(1 << 30)}, {0.0, -1053, 1 << 30}, {1.5, -30, 3 << 29}};
  for (const Case& k : cases) {
    int32_t split[2];
    SplitDoubleForLiteral(split, k.value);
    EXPECT_EQ(split[0], k.exponent) << k.value;
    EXPECT_EQ(split[1], k.mantissa) << k.value;
    // Zero gets the lowest exponent and still a mantissa of 2^30. That product is 2^-1023 and not
    // zero, so the check by multiplication leaves it out.
    if (k.value != 0.0) {
      EXPECT_EQ(std::ldexp(static_cast<double>(split[1]), split[0]), k.value);
    }
  }
  EmitTestCompiler raw;
  raw.NewDoubleOneLiteral();
  const uint64_t bits = std::bit_cast<uint64_t>(1.0);
  // Without emulation a double is stored as its own bits, low word first. The second double of the
  // pair is filled with zeros.
  EXPECT_EQ(raw.literals, (std::vector<uint32_t>{121, 0x200000, static_cast<uint32_t>(bits),
                                                 static_cast<uint32_t>(bits >> 32), 0, 0}));
  EXPECT_EQ(raw.symbols.back()->typeDesc.shape, kShapeVec2);
  EXPECT_EQ(raw.symbols.back()->typeDesc.basicKind, glsl::kTypeDouble);

  EmitTestCompiler emulated;
  emulated.Request().doubleEmulationRequested = 1;
  emulated.NewDoubleLiteralSymbol(1.0, -2.0);
  // With emulation each double becomes an exponent word followed by a mantissa word, so two
  // doubles still fill the four data words.
  EXPECT_EQ(emulated.literals, (std::vector<uint32_t>{121, 0x200000, static_cast<uint32_t>(-30), 1u << 30,
                                                      static_cast<uint32_t>(-29), static_cast<uint32_t>(-(1 << 30))}));
  testing::ExpectRoundTrip(testing::VertexProgram(emulated.literals), true);
}

TEST(Literals, NoFunctionToDeclareInFailsTheCompile) {
  EmitTestCompiler c;
  c.currentFunction = nullptr;
  GLSymbol* s = c.NewFloatLiteralSymbol(0, 0, 0, 0);
  // The caller still gets a symbol it can use; the error shows only in compileOk, and no
  // declaration is written.
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(c.compileOk);
  EXPECT_TRUE(c.literals.empty());
}

TEST(CompilerRecords, ResetRunsEachRecordsResetAndFfbModeIsPatchedWhereWritten) {
  EmitTestCompiler c;
  c.Reset();
  // The compiler holds a single function record here, so one reset is expected.
  EXPECT_EQ(c.recordResets, 1);
  // A temporary numbered 296 ahead of the ffb token must stay as it is.
  const uint32_t operand = 0x40000 | 296;
  c.instructions = {71, operand, 0x8D1, 296, operand};
  // The token is found by its position, 3, and not by searching for 296, since both operands carry
  // 296 in their low half as well. The mode goes in from bit 16 up: 296 | 0x20000.
  c.SetLastFfbMode(3, 2);
  EXPECT_EQ(c.instructions, (std::vector<uint32_t>{71, operand, 0x8D1, 296 | (2u << 16), operand}));
  c.SetLastFfbMode(2, 2);  // not an ffb token
  // A position past the five words is ignored instead of being written to.
  c.SetLastFfbMode(99, 2);
  EXPECT_EQ(c.instructions[2], 0x8D1u);
}

}  // namespace
}  // namespace orv::SCL
