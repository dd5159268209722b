// The program linker: its message writer, the stage-variable checks, the
// built-in varying registers of the resource-slot map and the link sequence
// over a double of the translation's link steps.
#include "gl/program/linker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/owned_stage_compiler.h"
#include "gl/program/tests/link_steps_double.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

using Compiler = OwnedStageCompiler;
using SymbolPtr = std::unique_ptr<GLSymbol>;

// Drives GLLinker directly and reads the outcome from its log, its success flag and its resource
// map. The pair checks get hand-built symbols; the register tests fill a stage compiler's symbol
// tables and register maps by hand, as a compile would leave them, and then collect. The sequence
// tests bind a LinkStepsDouble with SetSteps before Link and read back what it recorded. Messages
// pile up in a linker's log across calls, so a test needing a clean log or flag makes a new
// linker.
SymbolPtr Symbol(std::string name, int32_t shape, int32_t arraySize = 1, bool isArray = false) {
  SymbolPtr s(NewGLSymbol(isArray, false));
  s->name = std::move(name);
  s->typeDesc.basicKind = 2;
  s->typeDesc.shape = shape;
  s->typeDesc.arraySize = arraySize;
  return s;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" in "aaa"
// gives 2. The tests use it where a message must appear an exact number of times, which a plain
// find cannot show.
int Count(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

TEST(LinkerReportTest, NullArgumentsFormatAsEmptyText) {
  GLLinker l;
  // A null among given arguments becomes empty text, hence the two spaces in "Variant  and b"
  // below.
  l.Report(384, nullptr, "b", "c");
  l.Report(276, nullptr);
  EXPECT_NE(l.sink.InfoLog().find("Variant  and b are linked by location, but c exits"), std::string::npos)
      << l.sink.InfoLog();
  EXPECT_NE(l.sink.InfoLog().find("Symbol '%s'"), std::string::npos);  // no argument given: the format as stored
  EXPECT_EQ(l.success, 1);
  // The message number decides whether a report is fatal: 384 and 276 left success at 1, while 275
  // clears it.
  l.Report(275, "v");
  EXPECT_EQ(l.success, 0);
}

TEST(LinkerChecksTest, InterpolationAndInvariance) {
  GLLinker l;
  SymbolPtr a = Symbol("v", 3), b = Symbol("v", 3);
  // Both properties differ at once here. Invariance is compared first and ends the check, so the
  // log has no interpolation message until the invariant flags agree again.
  a->isInvariant = 1;
  b->interpolationMode = 4;
  EXPECT_FALSE(l.CheckInterpolationMatch(*a, *b));
  EXPECT_EQ(Count(l.sink.InfoLog(), "v invariant modes do not match"), 1) << l.sink.InfoLog();
  EXPECT_EQ(Count(l.sink.InfoLog(), "interpolate"), 0);
  a->isInvariant = 0;
  EXPECT_FALSE(l.CheckInterpolationMatch(*a, *b));
  // The log still holds the invariance message of the first call, so this counts the interpolation
  // text by itself.
  EXPECT_EQ(Count(l.sink.InfoLog(), "v interpolate modes"), 1);
  EXPECT_EQ(l.success, 0);
}

TEST(LinkerChecksTest, LinkStageVariablesTable) {
  struct Case {
    int32_t shapeA, shapeB, arrayA, arrayB, precisionA, precisionB, basic;
    // What LinkStageVariables returns: 0 for a failed pairing, 2 for equal array sizes, 1 when the
    // first symbol's array is larger (4 against 2) and 3 when the second's is (2 against 4).
    int result;
    int diagnostic;  // 0 none
    bool success;
  };
  // A precision difference weighs differently by basic kind: 2 against 3 is the warning 276 with
  // result 2 when the kind is 2, but the error 275 with result 0 when it is 1. A shape difference
  // is the error 275 whatever the sizes.
  const Case cases[] = {
      {3, 3, 1, 1, 2, 2, 2, 2, 0, true},    {3, 2, 1, 1, 2, 2, 2, 0, 275, false},
      {3, 3, 1, 1, 2, 3, 2, 2, 276, true},  {3, 3, 1, 1, 2, 3, 1, 0, 275, false},
      {3, 3, 4, 2, 2, 2, 2, 1, 0, true},    {3, 3, 2, 4, 2, 2, 2, 3, 0, true},
      // A failed pairing stays failed whatever the array sizes.
      {3, 2, 4, 2, 2, 2, 2, 0, 275, false}, {3, 2, 2, 4, 2, 2, 2, 0, 275, false},
  };
  for (const Case& k : cases) {
    // A linker for each row: the rows without a diagnostic expect an empty log, and a failed row
    // would leave success at 0 for the next.
    GLLinker l;
    SymbolPtr a = Symbol("v", k.shapeA, k.arrayA), b = Symbol("v", k.shapeB, k.arrayB);
    a->typeDesc.precision = k.precisionA;
    b->typeDesc.precision = k.precisionB;
    a->typeDesc.basicKind = b->typeDesc.basicKind = k.basic;
    EXPECT_EQ(l.LinkStageVariables(*a, *b), k.result) << k.shapeA << k.shapeB << k.arrayA << k.arrayB;
    if (k.diagnostic) {
      EXPECT_NE(l.sink.InfoLog().find("(#" + std::to_string(k.diagnostic) + ")"), std::string::npos);
    } else {
      EXPECT_TRUE(l.sink.InfoLog().empty()) << l.sink.InfoLog();
    }
    EXPECT_EQ(l.success, k.success ? 1 : 0);
  }
}

// Blocks are matched on type name and declaration text with the array size at the end left out:
// "Data{vf4 a;}[2];" pairs with "[4]" and with no size at all. A changed member type or another
// type name still fails, even where the remaining text is equal.
TEST(LinkerChecksTest, BlocksDifferingOnlyInATrailingArraySizePass) {
  struct Case {
    const char* textB;
    const char* typeNameB;
    bool pass;
  };
  for (const Case& k : {Case{"Data{vf4 a;}[4];", "Data", true}, Case{"Data{vf4 a;};", "Data", true},
                        Case{"Data{vf3 a;};", "Data", false}, Case{"Data{vf4 a;};", "Other", false}}) {
    GLLinker l;
    SymbolPtr a = Symbol("d", 0), b = Symbol("d", 0);
    a->typeDesc.basicKind = b->typeDesc.basicKind = 96;
    a->typeName = "Data";
    b->typeName = k.typeNameB;
    a->declarationText = "Data{vf4 a;}[2];";
    b->declarationText = k.textB;
    EXPECT_EQ(l.LinkStageVariables(*a, *b) != 0, k.pass) << k.textB;
    EXPECT_EQ(l.success, k.pass ? 1 : 0);
  }
}

TEST(LinkerChecksTest, UsageMismatchNamesEveryUsedElement) {
  GLLinker l;
  SymbolPtr c = Symbol("c", 3, 4, true);
  c->MarkElementUsed(1);
  c->MarkElementUsed(3);
  // An index of -1 lists the elements marked as used, joined by commas. A given index names that
  // element alone, marked or not: 2 was never marked here.
  l.WarnUsageMismatch(*c, -1);
  l.WarnUsageMismatch(*c, 2);
  EXPECT_NE(l.sink.InfoLog().find("Symbol 'c[1], c[3]' usage"), std::string::npos) << l.sink.InfoLog();
  EXPECT_NE(l.sink.InfoLog().find("Symbol 'c[2]' usage"), std::string::npos);
  EXPECT_EQ(l.success, 1);
}

TEST(LinkerChecksTest, MemberListsKeepTheCommonElements) {
  GLLinker l;
  SymbolPtr a = Symbol("t", 3, 4, true), b = Symbol("t", 3, 4, true);
  for (int e : {0, 1, 2}) a->MarkElementUsed(e);
  for (int e : {1, 2}) b->MarkElementUsed(e);
  // The first list is narrowed to what both sides use: {0, 1, 2} against {1, 2} leaves {1, 2}, and
  // the surplus 0 is no failure. The narrowing changes the symbol itself, so the second comparison
  // starts from {1, 2} and fails on the 3 that the first side lacks.
  EXPECT_TRUE(l.CompareMemberLists(*a, *b));
  EXPECT_EQ(a->GetUsedElements(), (std::vector<int32_t>{1, 2}));
  b->MarkElementUsed(3);
  EXPECT_FALSE(l.CompareMemberLists(*a, *b));
  EXPECT_NE(l.sink.InfoLog().find("Symbol 't[3]'"), std::string::npos) << l.sink.InfoLog();
}

TEST(LinkerChecksTest, CompareUniformLists) {
  // Builds entries that carry a name and otherwise their defaults, so the outcomes below turn on
  // names and list lengths.
  auto list = [](std::initializer_list<const char*> names) {
    auto l = SharedRef<RefCountedVecShStructElementInfo>::Make();
    for (const char* n : names) l->AppendNew()->name = n;
    return l;
  };
  GLLinker strict;
  // The last argument makes a longer second list fail silently. With it false the result is still
  // a failure, but the log names the first list's missing entry, s.c.
  EXPECT_FALSE(strict.CompareUniformLists(list({"s.a", "s.b"}), list({"s.a", "s.b", "s.c"}), false, false, true));
  EXPECT_TRUE(strict.sink.InfoLog().empty());
  GLLinker loose;
  EXPECT_FALSE(loose.CompareUniformLists(list({"s.a", "s.b"}), list({"s.a", "s.b", "s.c"}), false, false, false));
  EXPECT_NE(loose.sink.InfoLog().find("Symbol 's.c'"), std::string::npos) << loose.sink.InfoLog();
  GLLinker differing;
  // A longer first list passes, unlike a longer second one. The differing names and the surplus
  // entry cost two warnings of 276, which leave success at 1.
  EXPECT_TRUE(differing.CompareUniformLists(list({"s.a", "s.x", "s.c"}), list({"s.a", "s.b"}), false, false, false));
  EXPECT_EQ(Count(differing.sink.InfoLog(), "(#276)"), 2) << differing.sink.InfoLog();
  EXPECT_EQ(differing.success, 1);
}

// A "gl_out" block symbol with members (code, register, used elements).
struct MemberRow {
  const char* name;
  int32_t code;
  int32_t reg;
  std::vector<int32_t> elements;
};

// Registers one block symbol in two places: the compiler's symbol list and its output table, both
// holding the same pointer. Members take their array flag from the row, so an empty element list
// makes a plain member.
GLSymbol* AddOutBlock(GLStageCompiler& c, int32_t code, std::initializer_list<MemberRow> rows) {
  GLSymbol* block = NewGLSymbol(false, true);
  c.symbols.push_back(block);
  block->name = "gl_out";
  block->semanticCode = code;
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  for (const MemberRow& row : rows) {
    auto* m = members->AppendNew();
    m->name = row.name;
    m->semanticCode = row.code;
    m->registerNumber = row.reg;
    m->used = 1;
    m->isArray = row.elements.empty() ? 0 : 1;
    for (int32_t e : row.elements) m->usedElements.Add(e);
  }
  block->SetBlockMemberInfo(members);
  c.symbolTables.outputSymbols["gl_out"] = block;
  return block;
}

TEST(ResourceSlotMapTest, VertexMembersAndFragmentInputs) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  AddOutBlock(*vertex, 100, {{"gl_Position", 16, 0, {}}, {"gl_FrontColor", 19, 1, {}}, {"gl_TexCoord", 23, 2, {0, 2}}});
  // Keys are the registers the symbols name, values those after remapping. An array element adds
  // its index to the member's register: gl_TexCoord starts at 2, so element 0 looks up 2 and gets
  // 7, and element 2 looks up 4 and gets 9.
  vertex->symbolMaps.outputRegisterMap = {{0, 0}, {1, 5}, {2, 7}, {4, 9}};
  Compiler fragment(CreateStageCompiler(kStageFragment));
  GLSymbol* colour = NewGLSymbol(false, false);
  fragment->symbols.push_back(colour);
  colour->name = "gl_Color";
  colour->semanticCode = 82;
  colour->registerNumber = 3;
  fragment->symbolTables.inputSymbols["gl_Color"] = colour;
  fragment->symbolMaps.inputRegisterMap[3] = 2;
  GLLinker l;
  GLStageCompiler* stages[] = {vertex.get(), fragment.get()};
  l.CollectBuiltInVaryingRegisters(stages);
  EXPECT_EQ(l.ResourceMap().Word(0), 0);
  EXPECT_EQ(l.ResourceMap().Word(3), 5);
  EXPECT_EQ(l.ResourceMap().Word(19), 2);
  EXPECT_EQ(l.ResourceMap().ArrayEntry(8, 0), 7);
  EXPECT_EQ(l.ResourceMap().ArrayEntry(8, 2), 9);
  // Element 1 was not in the used list, so its entry stays at -1, the mark of an unassigned slot.
  EXPECT_EQ(l.ResourceMap().ArrayEntry(8, 1), -1);
}

TEST(ResourceSlotMapTest, AFragmentShaderAloneStartsFromItsDefaults) {
  Compiler fragment(CreateStageCompiler(kStageFragment));
  GLLinker l;
  GLStageCompiler* stages[] = {fragment.get()};
  l.CollectBuiltInVaryingRegisters(stages);
  // The expectation comes from the map's own defaults and is compared word by word, so a lone
  // fragment stage without inputs must leave them untouched.
  backend::StageResourceMap expected;
  expected.SetFragmentOnlyDefaults();
  for (int word = 0; word < backend::StageResourceMap::kWordCount; ++word)
    EXPECT_EQ(l.ResourceMap().Word(word), expected.Word(word)) << word;
}

TEST(ResourceSlotMapTest, ASeparableFragmentStageGetsTheBackColourRegisters) {
  Compiler fragment(CreateStageCompiler(kStageFragment));
  fragment->noEarlierStage = 1;
  // The two new keys follow the highest key present, not the highest value: 64 gives 65 and 66
  // although a value of 70 exists. They map to 4 and 5.
  fragment->boundaryRegisterRemap = {{64, 64}, {9, 70}};
  GLLinker l;
  GLStageCompiler* stages[] = {fragment.get()};
  l.CollectBuiltInVaryingRegisters(stages);
  EXPECT_EQ(fragment->boundaryRegisterRemap.at(65), 4);
  EXPECT_EQ(fragment->boundaryRegisterRemap.at(66), 5);

  // With 9 as the highest key the pair moves to 10 and 11, and the resource map words checked
  // below hold those keys rather than the 4 and 5 they map to.
  fragment->boundaryRegisterRemap = {{9, 70}};
  GLLinker second;
  second.CollectBuiltInVaryingRegisters(stages);
  EXPECT_EQ(fragment->boundaryRegisterRemap.at(10), 4);
  EXPECT_EQ(fragment->boundaryRegisterRemap.at(11), 5);
  for (int word : {5, 15}) EXPECT_EQ(second.ResourceMap().Word(word), 10);
  for (int word : {6, 16}) EXPECT_EQ(second.ResourceMap().Word(word), 11);
}

// Word 11 is the geometry position alone; the geometry texture coordinates
// are outputs and read through the output remap.
TEST(ResourceSlotMapTest, GeometryPositionTexCoordAndClipDistance) {
  Compiler geometry(CreateStageCompiler(kStageGeometry));
  AddOutBlock(*geometry, 102,
              {{"gl_Position", 46, 0, {}}, {"gl_TexCoord", 44, 1, {0}}, {"gl_ClipDistance", 48, 2, {0}},
               {"gl_FogFragCoord", 45, 3, {}}});
  geometry->symbolMaps.outputRegisterMap = {{0, 0}, {1, 7}, {2, 23}, {3, 6}};
  // These entries are decoys: reading the outputs through the input remap would give 40 for the
  // texture coordinate and 41 for the fog coordinate instead of 7 and 6.
  geometry->symbolMaps.inputRegisterMap = {{1, 40}, {3, 41}};
  GLLinker l;
  GLStageCompiler* stages[] = {geometry.get()};
  l.CollectBuiltInVaryingRegisters(stages);
  EXPECT_EQ(l.ResourceMap().Word(11), 0);
  EXPECT_EQ(l.ResourceMap().ArrayEntry(22, 0), 7);
  EXPECT_EQ(l.ResourceMap().Word(21), 6);
}

TEST(ResourceSlotMapTest, ElementsPastTheSlotArraysAreDropped) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  // No output remap is set, so element 15 keeps its own register, 0 + 15. Elements 16 and 4000
  // must be skipped rather than written beyond the slot array.
  AddOutBlock(*vertex, 100, {{"gl_TexCoord", 23, 0, {15, 16, 4000}}});
  GLLinker l;
  GLStageCompiler* stages[] = {vertex.get()};
  l.CollectBuiltInVaryingRegisters(stages);
  EXPECT_EQ(l.ResourceMap().ArrayEntry(8, 15), 15);
  // The stage index is checked at both ends: 6 is the last accepted one and yields a list even
  // though this linker never ran Link.
  EXPECT_EQ(l.GetStageILTokens(7), nullptr);
  EXPECT_EQ(l.GetStageILTokens(-1), nullptr);
  EXPECT_NE(l.GetStageILTokens(6), nullptr);
}

TEST(LinkSequenceTest, LastBeforeFragmentGoesToTheStageBeforeRasterisation) {
  struct Case {
    std::vector<int32_t> stages;
    std::vector<bool> last;
  };
  const Case cases[] = {
      {{kStageVertex, kStageFragment}, {true, false}},
      {{kStageVertex}, {true}},
      {{kStageVertex, kStageGeometry, kStageFragment}, {false, true, false}},
  };
  for (const Case& k : cases) {
    // The vector owns the compilers while the raw pointers go to Link. Growing it moves the
    // owners, not the compilers, so pointers taken earlier stay valid.
    std::vector<Compiler> owned;
    std::vector<GLStageCompiler*> stages;
    for (int32_t code : k.stages) {
      owned.emplace_back(CreateStageCompiler(code));
      // Link refuses a stage whose compile did not complete, so the flag is set by hand in place
      // of a real compile.
      owned.back()->compileSucceeded = 1;
      stages.push_back(owned.back().get());
    }
    testing::LinkStepsDouble steps;
    GLLinker l;
    l.SetSteps(&steps);
    EXPECT_TRUE(l.Link(stages)) << l.sink.InfoLog();
    // One flag per stage in link order: with a geometry stage present the vertex stage loses the
    // flag to it, and a vertex stage alone takes it.
    EXPECT_EQ(steps.lastFlags, k.last);
    EXPECT_EQ(steps.marked, static_cast<int>(k.stages.size()));
    EXPECT_EQ(steps.uniformSteps, 1);
    EXPECT_EQ(l.inProgress, 0);
    for (GLStageCompiler* s : stages) EXPECT_EQ(s->linker, &l);
    EXPECT_EQ(l.GetStageILTokens(kStageVertex)->size(), 1u);
  }
}

TEST(LinkSequenceTest, FailuresStopTheLinkWithTheirMessages) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  GLStageCompiler* stages[] = {vertex.get()};
  GLLinker unbound;
  EXPECT_FALSE(unbound.Link(stages));
  EXPECT_NE(unbound.sink.InfoLog().find("link steps"), std::string::npos);
  // A failed link leaves inProgress at 1; a successful one puts it back to 0.
  EXPECT_EQ(unbound.inProgress, 1);

  testing::LinkStepsDouble steps;
  steps.failMatch = true;
  GLLinker mismatched;
  mismatched.SetSteps(&steps);
  EXPECT_FALSE(mismatched.Link(stages));
  // No flag was recorded, so the failed match ended the link before any stage's declarations were
  // finished.
  EXPECT_TRUE(steps.lastFlags.empty());

  // A stage whose compile did not complete fails the link after declaring.
  testing::LinkStepsDouble fresh;
  GLLinker incomplete;
  incomplete.SetSteps(&fresh);
  vertex->compileSucceeded = 0;
  EXPECT_FALSE(incomplete.Link(stages));
  EXPECT_EQ(incomplete.success, 0);
}

// A first stage whose call graph fails at link time (a function declared,
// called and never defined) stops the link before any table is built.
class LinkCallGraphTest : public ::testing::Test, public glsl::FrontEndHarness {};

TEST_F(LinkCallGraphTest, AFailingCallGraphLeavesEveryTableEmpty) {
  request_.generateCode = 1;
  Compiler vertex(CreateStageCompiler(kStageVertex));
  Compiler fragment(CreateStageCompiler(kStageFragment));
  vertex->SetTranslation(&CompilerTranslationInstance());
  fragment->SetTranslation(&CompilerTranslationInstance());
  // The compile itself must return 1: a call to a function without a body is accepted for a single
  // shader, and the fault appears once Link examines the call graph.
  ASSERT_EQ(CompileOne(vertex.get(),
                       "attribute vec4 p;\nuniform vec4 u;\nvarying vec4 v;\nvoid f();\n"
                       "void main() { f(); v = u; gl_Position = p; }\n"),
            1)
      << vertex->messages.InfoLog();
  ASSERT_EQ(CompileOne(fragment.get(), "varying vec4 v;\nvoid main() { gl_FragColor = v; }\n"), 1)
      << fragment->messages.InfoLog();
  GLStageCompiler* stages[] = {vertex.get(), fragment.get()};
  testing::LinkStepsDouble steps;
  GLLinker l;
  l.SetSteps(&steps);
  EXPECT_FALSE(l.Link(stages));
  EXPECT_EQ(l.success, 0);
  // The message goes to the log of the stage at fault, not to the linker's own.
  EXPECT_NE(vertex->messages.InfoLog().find("Function f( is not implemented"), std::string::npos)
      << vertex->messages.InfoLog();
  EXPECT_EQ(steps.marked, 0);
  EXPECT_EQ(steps.uniformSteps, 0);
  EXPECT_TRUE(l.uniforms.empty());
  EXPECT_TRUE(l.attributes.empty());
  EXPECT_TRUE(l.vertexVaryings.empty());
  EXPECT_TRUE(l.fragmentOutputs.empty());
  for (const auto& il : l.stageIL) EXPECT_TRUE(il.empty());
}

// A stage lookup gives up at the first stage that is not ready, even when a
// later stage has the code asked for.
TEST(LinkSequenceTest, StageLookupStopsAtAStageThatIsNotReady) {
  Compiler vertex(CreateStageCompiler(kStageVertex));
  Compiler fragment(CreateStageCompiler(kStageFragment));
  GLStageCompiler* stages[] = {vertex.get(), fragment.get()};
  // The lookup goes by compileOk, not by the compileSucceeded flag that Link tests.
  vertex->compileOk = fragment->compileOk = 1;
  EXPECT_EQ(FindStage(stages, kStageFragment), fragment.get());
  EXPECT_EQ(FindStage(stages, kStageGeometry), nullptr);
  vertex->compileOk = 0;
  EXPECT_EQ(FindStage(stages, kStageFragment), nullptr);
  // The stage that is not ready is not returned either, even when it is the one asked for.
  EXPECT_EQ(FindStage(stages, kStageVertex), nullptr);
}

}  // namespace
}  // namespace orv::SCL
