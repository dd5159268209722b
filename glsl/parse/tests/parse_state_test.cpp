/*
 * Builds TParseState objects directly and calls their methods without scanning or parsing text.
 * The states share the fixture's lexer, which holds the current location, and the sink, where
 * reports are read back as complete lines. Most tests pass no symbol stack, because the methods
 * under test do not need one. The stage number given to the constructor matters for precision,
 * where stages 0 and 2 start with different defaults.
 */
#include <gtest/gtest.h>

#include "glsl/parse/extensions.h"
#include "glsl/parse/lexer.h"
#include "glsl/parse/parse_state.h"
#include "glsl/tree/diagnostics.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"
#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

class ParseStateTest : public test_support::PoolTest {
 protected:
  // Outlives the states built in a test, which keep working with it through the pointer they are
  // given.
  TLexer lexer_;
};

TEST_F(ParseStateTest, Defaults) {
  TSymbolStack symbols;
  // The 7 is passed on to the symbol stack as its owner id, which the next line reads back.
  TParseState s(&symbols, nullptr, &lexer_, nullptr, 0, &sink_, 7, 420);
  EXPECT_EQ(symbols.OwnerId(), 7);
  EXPECT_EQ(s.version, 110);
  EXPECT_TRUE(s.pragmaOptimize);
  EXPECT_EQ(s.warnOnceExtensions, ExtensionBit(11) | ExtensionBit(35));
  EXPECT_EQ(s.maxVertices[3], -1);
  EXPECT_EQ(s.geometryInputPrimitive, 6);
  EXPECT_EQ(s.outputPrimitive[0], 4);
  EXPECT_EQ(s.tessMode, 3);
  EXPECT_EQ(s.tessOrder, 2);
  EXPECT_EQ(s.defaultMatrixLayout, 2);
  // The version tests are lower bounds: 110 is below 130, while 400 satisfies both.
  EXPECT_FALSE(s.IsVersion130());
  s.version = 400;
  EXPECT_TRUE(s.IsVersion130());
  EXPECT_TRUE(s.IsVersion400());
}

// A precision set in an inner scope hides the outer one until that scope is popped. In stage 2
// float starts without a default, while stage 0 has high precision for both int and float.
TEST_F(ParseStateTest, PrecisionScopes) {
  TParseState fragment(nullptr, nullptr, &lexer_, nullptr, 2, &sink_, 0, 420);
  EXPECT_EQ(fragment.GetDefaultPrecision(kTypeInt), kPrecisionMedium);
  EXPECT_EQ(fragment.GetDefaultPrecision(kTypeFloat), kPrecisionNone);
  fragment.PushPrecisionScope();
  fragment.SetDefaultPrecision(kTypeFloat, kPrecisionLow);
  EXPECT_EQ(fragment.GetDefaultPrecision(kTypeFloat), kPrecisionLow);
  // Setting float leaves other types alone, and a type without an entry gives none.
  EXPECT_EQ(fragment.GetDefaultPrecision(kTypeBool), kPrecisionNone);
  fragment.PopPrecisionScope();
  EXPECT_EQ(fragment.GetDefaultPrecision(kTypeFloat), kPrecisionNone);
  fragment.PopPrecisionScope();  // the outermost scope stays
  EXPECT_EQ(fragment.GetDefaultPrecision(kTypeInt), kPrecisionMedium);

  TParseState vertex(nullptr, nullptr, &lexer_, nullptr, 0, &sink_, 0, 420);
  EXPECT_EQ(vertex.GetDefaultPrecision(kTypeInt), kPrecisionHigh);
  EXPECT_EQ(vertex.GetDefaultPrecision(kTypeFloat), kPrecisionHigh);
}

TEST_F(ParseStateTest, ReportsBySeverity) {
  TParseState s(nullptr, nullptr, &lexer_, nullptr, 0, &sink_, 0, 420);
  lexer_.LocationWord() = (1 << 16) | 5;
  s.Report(133, "goto");
  // ReportAt uses the location it is given instead of the lexer's, so 9 prints as 0:9.
  s.ReportAt(62, "GL_x", 9);
  s.ReportAt(55, "a", "b", -1);  // deprecated since 1.30: a warning
  EXPECT_EQ(sink_.InfoLog(),
            "ERROR: 1:5: error(#133) Reserved word: goto\n"
            "WARNING: 0:9: warning(#62) enable/warn/disable extension isn't found, extension 'GL_x' is not supported\n"
            "WARNING: " + FormatDiagnostic2(55, "a", "b"));
  // Three messages were written, but the two warnings do not count as errors.
  EXPECT_EQ(s.errorCount, 1);
  EXPECT_TRUE(s.errorFlag);
}

// True means the symbol may not be used and an error was written; a symbol with an empty mask
// passes silently.
TEST_F(ParseStateTest, SymbolExtensionGate) {
  TParseState s(nullptr, nullptr, &lexer_, nullptr, 0, &sink_, 0, 420);
  TVariable plain("plain", TType(kTypeFloat, 0));
  EXPECT_FALSE(s.CheckSymbolExtension(1, plain));
  TVariable gated("gated", TType(kTypeFloat, 0));
  gated.SetExtensionMask(ExtensionBit(kExtGpuShader5));
  EXPECT_TRUE(s.CheckSymbolExtension(1, gated));
  EXPECT_EQ(sink_.InfoLog(), "ERROR: 0:1: error(#201) Requires extension support: gated (GL_ARB_gpu_shader5)\n");
}

// The constant is changed in place, both its tag and its value, and the method is static, so no
// parse state is needed.
TEST_F(ParseStateTest, ConvertInitConstant) {
  TConstValue i = TConstValue::Int(-3);
  TParseState::ConvertInitConstant(TType(kTypeFloat, 0), i);
  EXPECT_EQ(i.Tag(), TConstValue::kFloat);
  EXPECT_EQ(i.GetFloat(), -3.0f);
  // Above the signed range on purpose: read as a signed integer these bits would give -294967296.
  TConstValue u = TConstValue::UInt(4000000000u);
  TParseState::ConvertInitConstant(TType(kTypeFloat, 0), u);
  EXPECT_EQ(u.GetFloat(), 4000000000.0f);
  // A constant that already has the wanted type keeps its tag.
  TConstValue kept = TConstValue::Int(2);
  TParseState::ConvertInitConstant(TType(kTypeInt, 0), kept);
  EXPECT_EQ(kept.Tag(), TConstValue::kInt);
}

}  // namespace
}  // namespace orv::glsl
