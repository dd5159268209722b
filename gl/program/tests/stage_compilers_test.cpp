/*
 * Checks stage compilers straight from the factory, with no shader source compiled: their start
 * values, their tables of built-in names and what a function-state reset leaves behind. The
 * factory returns a bare pointer, so the tests put it straight into an owning wrapper. No state is
 * shared between tests, as each makes its own compilers. The tests that call the reset depend on
 * order, since it empties the name table and the id map along with the operand stack.
 */
#include "gl/program/stage_compilers.h"

#include <gtest/gtest.h>

#include <memory>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/tests/owned_stage_compiler.h"

namespace orv::SCL {
namespace {

using Compiler = OwnedStageCompiler;

TEST(StageCompilersTest, FactoryMakesEachStageWithItsCountersAndRecord) {
  struct Case {
    int32_t code;
    int32_t nextInput;
    int32_t nextOutput;
    uint32_t headerVersion;
    size_t names;
  };
  // Columns follow Case. Stage 4, for example, starts its inputs at register 1 and its outputs at
  // 6, writes 0x40200 as the second header word and knows 6 built-in names.
  const Case cases[] = {
      {0, 0, 0, 0x200, 29},  {1, 1, 1, 0x20200, 26}, {2, 0, 0, 0x10200, 21},
      {3, 1, 1, 0x50200, 16}, {4, 1, 6, 0x40200, 6},  {5, 1, 1, 0x30200, 7},
  };
  for (const Case& c : cases) {
    Compiler compiler(CreateStageCompiler(c.code));
    ASSERT_NE(compiler, nullptr);
    EXPECT_EQ(compiler->Stage(), c.code);
    EXPECT_EQ(compiler->nextInputRegister, c.nextInput) << c.code;
    EXPECT_EQ(compiler->nextOutputRegister, c.nextOutput) << c.code;
    EXPECT_EQ(compiler->nextTempRegister, 1);
    EXPECT_EQ(compiler->compileOk, 1);
    EXPECT_TRUE(compiler->operandStack.empty());
    ASSERT_NE(compiler->MainFunction(), nullptr);
    EXPECT_EQ(compiler->currentFunction, compiler->MainFunction());
    EXPECT_EQ(compiler->globalFunction, compiler->MainFunction());
    std::vector<uint32_t> header;
    compiler->MainFunction()->WriteProgramHeader(header);
    EXPECT_EQ(header.at(1), c.headerVersion);
    EXPECT_EQ(compiler->BuiltInNames().size(), c.names) << c.code;
    EXPECT_EQ(compiler->AsCompiler(), compiler.get());
    // NewFunction leaves its result to the caller to delete, and it must not be main's record,
    // which the compiler still uses.
    std::unique_ptr<GLFunction> another(compiler->NewFunction());
    ASSERT_NE(another, nullptr);
    EXPECT_NE(another.get(), compiler->MainFunction());
  }
  // Stage codes run from 0 to 5. One past either end gives null, so a caller has to test the
  // pointer before use.
  EXPECT_EQ(CreateStageCompiler(6), nullptr);
  EXPECT_EQ(CreateStageCompiler(-1), nullptr);
}

TEST(StageCompilersTest, BuiltInNameMaps) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  EXPECT_EQ(vertex->BuiltInCode("gl_InstanceID"), 14);
  EXPECT_EQ(vertex->BuiltInCode("gl_InstanceIDARB"), 14);
  EXPECT_EQ(vertex->BuiltInCode("gl_MultiTexCoord7"), 12);
  EXPECT_EQ(vertex->BuiltInCode("gl_out"), 100);
  // Code 0 is the answer for a name this stage does not have.
  EXPECT_EQ(vertex->BuiltInCode("gl_FragColor"), 0);
  Compiler fragment(CreateStageCompiler(kStageFragment));
  EXPECT_EQ(fragment->BuiltInCode("gl_Coverage"), 78);
  EXPECT_EQ(fragment->BuiltInCode("gl_SampleMaskIn"), 78);
  EXPECT_EQ(fragment->BuiltInCode("gl_FragStencilRefARB"), 90);
  // One name, each stage its own code.
  Compiler geometry(CreateStageCompiler(kStageGeometry));
  Compiler domain(CreateStageCompiler(kStageTessEvaluation));
  EXPECT_EQ(geometry->BuiltInCode("gl_Position"), 46);
  EXPECT_EQ(domain->BuiltInCode("gl_Position"), 72);
  EXPECT_EQ(geometry->BuiltInCode("gl_out"), 102);
  EXPECT_EQ(domain->BuiltInCode("gl_out"), 101);
  Compiler compute(CreateStageCompiler(kStageCompute));
  EXPECT_EQ(compute->BuiltInCode("gl_GroupIdZEV"), 99);
  EXPECT_EQ(compute->nextBindableRegister, 2);
  EXPECT_EQ(vertex->nextBindableRegister, kRegistersPerBuffer);
}

TEST(StageCompilersTest, ResetFunctionStateAndStreams) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  vertex->PushOperand(GLOperand{});
  vertex->ResetFunctionState();
  EXPECT_TRUE(vertex->operandStack.empty());
  // The factory filled this table with 29 names for the vertex stage; a reset drops them too, not
  // only the operands.
  EXPECT_TRUE(vertex->BuiltInNames().empty());

  GLGeometryCompiler geometry;
  for (int i = 0; i < kVertexStreams; ++i) ASSERT_NE(geometry.StreamTokens(i), nullptr);
  EXPECT_NE(geometry.StreamTokens(0), geometry.StreamTokens(1));
  EXPECT_EQ(geometry.StreamTokens(-1), nullptr);
  EXPECT_EQ(geometry.StreamTokens(kVertexStreams), nullptr);
}

// Ids found once answer from their map entries; a reset empties the map and
// must forget them (a stale entry would read a freed node).
TEST(StageCompilersTest, SymbolsFoundByIdFollowTheMapAcrossAReset) {
  Compiler fragment(CreateStageCompiler(kStageFragment));
  // symbolsById holds plain pointers and these symbols are never adopted, so the test owns both
  // and keeps them alive past the last lookup.
  std::unique_ptr<GLSymbol> before(NewGLSymbol(false, false));
  std::unique_ptr<GLSymbol> after(NewGLSymbol(false, false));
  fragment->symbolsById[7] = before.get();
  ASSERT_NE(fragment->KnownSymbolEntry(7), nullptr);
  EXPECT_EQ(fragment->KnownSymbolEntry(7)->second, before.get());
  EXPECT_EQ(fragment->KnownSymbolEntry(15), nullptr);  // another id, no entry
  fragment->symbolsById[7] = after.get();  // an entry is read as it stands
  EXPECT_EQ(fragment->KnownSymbolEntry(7)->second, after.get());
  fragment->ResetFunctionState();
  EXPECT_EQ(fragment->KnownSymbolEntry(7), nullptr);
  // The miss just answered for id 7 must not be remembered either: a new entry under the same id
  // has to be found again.
  fragment->symbolsById[7] = before.get();
  ASSERT_NE(fragment->KnownSymbolEntry(7), nullptr);
  EXPECT_EQ(fragment->KnownSymbolEntry(7)->second, before.get());
}

}  // namespace
}  // namespace orv::SCL
