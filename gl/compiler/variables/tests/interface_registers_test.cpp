// Register maps, the usage and interpolation tables, and the declaration
// appenders with their highest-register marks.
#include "gl/compiler/variables/interface_registers.h"

#include <gtest/gtest.h>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"

namespace orv::SCL {
namespace {

// Checks register numbering against literal expected numbers. The free helpers are called
// directly, while the compiler's own methods run on an EmitTestCompiler whose marks, maps and
// symbol tables the tests read or fill in place. Values keys its entries from 100 upwards, so the
// values are the registers under test and the keys matter only to the lookups.
RegisterMap Values(std::initializer_list<int32_t> values) {
  RegisterMap map;
  int32_t key = 100;
  for (int32_t v : values) map[key++] = v;
  return map;
}

TEST(InterfaceRegisters, FreeRunsSkipTheSpaceBelowSeveralValues) {
  EXPECT_EQ(FindFreeRegisterRun(Values({}), 2, 0), 0);
  EXPECT_EQ(FindFreeRegisterRun(Values({5}), 2, 0), 0);
  EXPECT_EQ(FindFreeRegisterRun(Values({2}), 2, 0), 3);  // a run ending at the value is refused
  // Registers 0 to 4 are free as well, yet with two values the answer comes from the gap after the
  // lowest one: 6 and 7 lie between 5 and 9.
  EXPECT_EQ(FindFreeRegisterRun(Values({5, 9}), 2, 0), 6);
  // The gap after 5 holds only register 6, too short for a run of two, so the run starts past the
  // highest value.
  EXPECT_EQ(FindFreeRegisterRun(Values({5, 7, 8}), 2, 0), 9);
  EXPECT_EQ(FindFreeRegisterRun(Values({1, 70}), 2, 64), 64);  // only values at or above base count
  // An empty map gives -1, so one past the maximum is register 0.
  EXPECT_EQ(MaxMappedRegister(Values({}), 0), -1);
  EXPECT_EQ(MaxMappedRegister(Values({3, 9, 4}), 0), 9);
  EXPECT_EQ(RegisterMapLookup(Values({7}), 100), 7);
  // A key that is absent comes back unchanged, so the result alone does not tell a miss from a
  // hit.
  EXPECT_EQ(RegisterMapLookup(Values({7}), 5), 5);
}

TEST(InterfaceRegisters, InsertRangeChecksPresenceOnlyWhenAsked) {
  RegisterMap map{{4, 40}};
  // Key 4 is taken, so the whole range is refused and key 5 is not written either.
  EXPECT_FALSE(RegisterMapInsertRange(map, 4, 10, 2, true));
  EXPECT_EQ(map.size(), 1u);
  // Without the check the old 40 is overwritten, and key 5 gets the next value, 11.
  EXPECT_TRUE(RegisterMapInsertRange(map, 4, 10, 2, false));
  EXPECT_EQ(map, (RegisterMap{{4, 10}, {5, 11}}));
}

TEST(InterfaceRegisters, RegisterArrayDeclaration) {
  std::vector<uint32_t> tokens;
  // A run of one register or none needs no array declaration and appends nothing.
  EmitRegisterArrayDecl(4, 1, tokens, 33);
  EmitRegisterArrayDecl(4, 0, tokens, 33);
  EXPECT_TRUE(tokens.empty());
  EmitRegisterArrayDecl(4, 3, tokens, 33);
  // Both bounds are inclusive, so three registers from 4 end at 4 + 3 - 1 = 6; the register type
  // 33 sits in the upper half of each word.
  EXPECT_EQ(tokens, (std::vector<uint32_t>{20, (33u << 16) | 4, (33u << 16) | 6}));
}

TEST(InterfaceRegisters, UsageTable) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 6},  {4, 6},   {13, 10}, {14, 11}, {16, 0},  {17, 1},  {25, 7},  {26, 17}, {27, 18}, {34, 0},
      {38, 9}, {56, 22}, {57, 21}, {74, 0},  {75, 12}, {78, 5},  {79, 20}, {81, 25}, {86, 7},  {103, 6},
      {-1, 6}, {104, 6}, {100, 6},
  };
  // Codes -1 and 104, on either side of the 0 to 103 listed, give 6, and so does 100 inside it.
  for (const auto& [code, usage] : cases) EXPECT_EQ(BuiltInUsage(code), usage) << code;
}

TEST(InterfaceRegisters, InterpolationClassesAndModes) {
  struct Case {
    // The expected flag does not simply follow interpolation 0: qualifier 30 with interpolation 2
    // expects 1, and qualifier 38 with interpolation 0 expects 0.
    int32_t qualifier, interpolation, cls, defaulted;
  };
  const Case classes[] = {
      {glsl::kQualVaryingIn, 0, 1, 1}, {glsl::kQualVaryingIn, 1, 3, 0}, {glsl::kQualVaryingIn, 2, 2, 0},
      {glsl::kQualVaryingIn, 3, 6, 0}, {72, 3, 7, 0},                    {72, 0, 4, 1},
      {74, 2, 2, 0},                   {74, 0, 5, 1},                    {30, 2, 1, 1},
      {36, 1, 0, 1},                   {47, 0, 2, 1},                    {38, 0, 3, 0},
      {glsl::kQualUniform, 0, 1, 0},
  };
  for (const Case& c : classes) {
    // Reset for each case, so a flag left by the previous one cannot satisfy the check.
    int32_t flag = 0;
    EXPECT_EQ(GetInterpolationMode(c.qualifier, c.interpolation, &flag), c.cls) << c.qualifier;
    EXPECT_EQ(flag, c.defaulted) << c.qualifier << " " << c.interpolation;
  }
  // The flag pointer is optional; null must be accepted.
  EXPECT_EQ(GetInterpolationMode(5, 0, nullptr), 1);
  // vec4 without a qualifier, ivec2, centroid noperspective, flat sample.
  EXPECT_EQ(GetInputInterpolationMode(1, glsl::kTypeFloat, false), 2);
  // The last argument changes the float result: 2 becomes 6 for class 1, and 5 becomes 7 for class
  // 7.
  EXPECT_EQ(GetInputInterpolationMode(1, glsl::kTypeFloat, true), 6);
  EXPECT_EQ(GetInputInterpolationMode(1, glsl::kTypeInt, false), 1);
  EXPECT_EQ(GetInputInterpolationMode(7, glsl::kTypeFloat, false), 5);
  EXPECT_EQ(GetInputInterpolationMode(7, glsl::kTypeFloat, true), 7);
  EXPECT_EQ(GetInputInterpolationMode(2, glsl::kTypeFloat, true), 1);
  // Classes outside the table, above or below, give 0.
  EXPECT_EQ(GetInputInterpolationMode(9, glsl::kTypeFloat, false), 0);
  EXPECT_EQ(GetInputInterpolationMode(-1, glsl::kTypeFloat, false), 0);
}

TEST(InterfaceRegisters, AppendersRaiseTheirMarks) {
  testing::EmitTestCompiler compiler(kStageVertex);
  std::vector<uint32_t> tokens;
  compiler.AppendOutputDecl(tokens, kIlDclOutput, kOutputRegisterWord | 7);  // position: no mark
  EXPECT_EQ(compiler.highestOutputRegister, -1);
  compiler.AppendOutputDecl(tokens, kIlDclOutput | (6u << 16), kOutputRegisterWord | 3);
  EXPECT_EQ(compiler.highestOutputRegister, 3);
  compiler.AppendOutputDeclWithMask(tokens, kIlDclOutput, kOutputRegisterWord | 5, 1);
  EXPECT_EQ(compiler.highestOutputRegister, 5);
  compiler.AppendPatchInputDecl(tokens, kIlDclInput, (49u << 16) | 4, 0);
  EXPECT_EQ(compiler.highestPatchRegister, 4);
  // Register type 33 sent through the patch appender counts towards the input mark, and the
  // register 1 that follows does not lower it from 2.
  compiler.AppendPatchInputDecl(tokens, kIlDclInput, (33u << 16) | 2, 0);
  compiler.AppendDeclTokens(tokens, kIlDclInput, 0, kInputRegisterWord | 1);
  EXPECT_EQ(compiler.highestInputRegister, 2);
  EXPECT_EQ(tokens.size(), 2u + 2u + 3u + 3u + 3u + 3u);
}

// A tessellation control stage's patch variables.
TEST(InterfaceRegisters, PatchVariablesCountFromSix) {
  testing::EmitTestCompiler compiler(kStageTessControl);
  GLSymbol a, b, c;
  for (GLSymbol* s : {&a, &b, &c}) s->kind = kSymPatch;
  a.registerNumber = 10;
  b.registerNumber = 20;
  b.typeDesc.arraySize = 2;
  b.typeDesc.shape = kShapeVec4;
  c.registerNumber = 30;
  c.inputLocation = 0;
  GLCompiler::SymbolMap symbols{{"a", &a}, {"b", &b}, {"c", &c}};
  RegisterMap map, copy;
  compiler.MapPatchRegisters(symbols, map, copy);
  // An array takes one entry per element, so b fills 7 and 8 under keys 20 and 21. The location 0
  // on c does not move it; it takes the next free register, 9.
  EXPECT_EQ(map, (RegisterMap{{10, 6}, {20, 7}, {21, 8}, {30, 9}}));
  EXPECT_EQ(copy, map);
}

TEST(InterfaceRegisters, GeometryOutputOnAnotherStreamKeepsItsNumber) {
  testing::EmitTestCompiler compiler(kStageGeometry);
  GLSymbol a, b;
  a.registerNumber = 4;
  b.registerNumber = 7;
  b.outputStream = 1;
  compiler.symbolTables.outputSymbols = {{"a", &a}, {"b", &b}};
  // The qualified name binds to GLCompiler's own method, whatever the test class declares under
  // that name.
  compiler.GLCompiler::AssignInterfaceRegisters(false, 0);
  EXPECT_EQ(compiler.symbolMaps.outputRegisterMap, (RegisterMap{{4, 0}}));
  // The symbols are declared after the compiler and so are destroyed before it; clearing the table
  // leaves it no dangling pointers.
  compiler.symbolTables.outputSymbols.clear();
}

TEST(InterfaceRegisters, ExplicitLocationsFollowThePackedOnes) {
  testing::EmitTestCompiler compiler(kStageFragment);
  GLSymbol a, b, c;
  a.registerNumber = 0;
  b.registerNumber = 1;
  b.typeDesc.arraySize = 2;
  c.registerNumber = 3;
  c.inputLocation = 1;
  compiler.symbolTables.inputSymbols = {{"a", &a}, {"b", &b}, {"c", &c}};
  compiler.GLCompiler::AssignInterfaceRegisters(true, 0);
  // The packed inputs end at register 2, so explicit locations count from 3: location 1 gives 3 +
  // 1 = 4, and register 3 stays empty.
  EXPECT_EQ(compiler.symbolMaps.inputRegisterMap, (RegisterMap{{0, 0}, {1, 1}, {2, 2}, {3, 4}}));
  compiler.GLCompiler::AssignInterfaceRegisters(true, 1);
  EXPECT_EQ(compiler.symbolMaps.locationMap, (RegisterMap{{0, 64}, {1, 65}, {2, 66}, {3, 129}}));
  compiler.symbolTables.inputSymbols.clear();
}

TEST(InterfaceRegisters, ZeroFillPadsMissingSelectors) {
  testing::EmitTestCompiler compiler;
  GLOperand o;
  o.components = kSelY;
  compiler.ZeroFillOperandComponents(o);
  // Each selector takes three bits, so shifts of 3, 6 and 9 address the second to fourth slots.
  EXPECT_EQ(o.components, kSelY | kSelZero << 3 | kSelZero << 6 | kSelZero << 9);
  o.components = kIdentitySelection;
  compiler.ZeroFillOperandComponents(o);
  EXPECT_EQ(o.components, kIdentitySelection);
}

}  // namespace
}  // namespace orv::SCL
