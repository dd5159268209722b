/*
 * Checks the layer that turns one shader text into a compile result: the default limit sets and
 * compile record it starts from, the choice between a single compile and a link, and the logs it
 * completes on failure. The Driver tests call CompileShaderText through a small wrapper while the
 * scripted front end records the sources, options, key and record words it receives. Results are
 * released before the shared front end instance, and the instance is released between compiles so
 * that the next one starts with a new context. The last two tests cover a front end that is bound
 * but unavailable and one that is not bound at all.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "analysis/api/front_end_driver.h"
#include "analysis/frontend/tests/unavailable_front_end.h"
#include "analysis/api/tests/test_front_end.h"
#include "analysis/companion/external_preprocessor.h"
#include "analysis/frontend/resource_limits.h"
#include "analysis/frontend/shader_compile_record.h"

namespace orv {
namespace {

TEST(ResourceLimits, ValueSetsByClass) {
  struct Case {
    std::uint32_t limitClass;
    std::int32_t word2, word3, word34, word35, word36;
  };
  // Classes 1, 4 and 5 get the larger pair 320 and 256, and the others get 160 and 128. Only class
  // 5 sets words 34 to 36 to something other than zero.
  const Case cases[] = {{0, 160, 128, 0, 0, 0},   {1, 320, 256, 0, 0, 0}, {2, 160, 128, 0, 0, 0},
                        {3, 160, 128, 0, 0, 0},   {4, 320, 256, 0, 0, 0}, {5, 320, 256, -32, 31, 4}};
  for (const Case& c : cases) {
    ResourceLimits v;
    ResourceLimits f;
    // The 777 fill shows which words the function leaves alone. Those words keep whatever the
    // caller had in them, so a caller that needs defined values must clear or set them itself.
    for (auto& w : v.words) w = 777;
    for (auto& w : f.words) w = 777;
    SetResourceLimitsForClass(c.limitClass, v, f);
    for (ResourceLimits* l : {&v, &f}) {
      EXPECT_EQ(l->words[2], c.word2) << c.limitClass;
      EXPECT_EQ(l->words[3], c.word3) << c.limitClass;
      EXPECT_EQ(l->words[34], c.word34) << c.limitClass;
      EXPECT_EQ(l->words[35], c.word35) << c.limitClass;
      EXPECT_EQ(l->words[36], c.word36) << c.limitClass;
      for (int untouched : {23, 24, 25, 32, 33, 37}) EXPECT_EQ(l->words[untouched], 777);
      EXPECT_EQ(l->words[0], INT_MAX);
      EXPECT_EQ(l->words[22], -8);
      EXPECT_EQ(l->words[31], 32768);
    }
    // From here the vertex and fragment sets differ. Word 6, with 16 against 18, is the one
    // CompileOnlyAndArbPassTheStageLimits uses to tell them apart.
    EXPECT_EQ(v.words[6], 16);
    EXPECT_EQ(f.words[6], 18);
    EXPECT_EQ(v.words[10], 1);
    EXPECT_EQ(f.words[10], 0);
    EXPECT_EQ(v.words[14], 0);
    EXPECT_EQ(f.words[14], INT_MAX);
    EXPECT_EQ(v.words[17], 0);
    EXPECT_EQ(f.words[17], 128);
  }
  ResourceLimits v;
  ResourceLimits f;
  for (auto& w : v.words) w = 5;
  f = v;
  // Class 6 is past the last known class and changes nothing, so word 2 keeps its 5.
  SetResourceLimitsForClass(6, v, f);
  EXPECT_EQ(v.words[2], 5);
  // Clear reaches word 36 but not word 37, which still holds the 5 from the fill.
  v.Clear();
  EXPECT_EQ(v.words[36], 0);
  EXPECT_EQ(v.words[37], 5);
}

TEST(ShaderCompileRecord, InitDefaults) {
  // The capability counts are global state, so they are set here and not inherited from whichever
  // test ran before.
  SetFrontEndCapabilityCounts(kCommonCapabilityCounts);
  ShaderCompileRecord r;
  r.Init();
  r.Init();  // a second Init frees the first one's parts (ASan checks)
  EXPECT_EQ(r.words[3], -1);
  EXPECT_EQ(r.words[47], -1);
  EXPECT_EQ(r.words[49], 1);
  EXPECT_FLOAT_EQ(r.FloatWord(51), 1.4f);
  EXPECT_FLOAT_EQ(r.FloatWord(52), 0.7f);
  EXPECT_EQ(r.words[55], -1);
  EXPECT_EQ(r.words[56], -1);
  EXPECT_EQ(r.words[57], 0);
  EXPECT_EQ(r.words[58], 0);
  EXPECT_EQ(r.words[59], -1);
  EXPECT_EQ(r.words[186], -1);
  EXPECT_EQ(r.words[196], 6);
  for (int w = 197; w <= 200; ++w) EXPECT_EQ(r.words[w], 3);
  EXPECT_EQ(r.words[203], 3);
  for (int w = 205; w <= 210; ++w) EXPECT_EQ(r.FloatWord(w), 1.0f);
  EXPECT_EQ(r.words[211], 3);
  EXPECT_EQ(r.words[212], 3);
  EXPECT_EQ(r.words[213], 2);
  EXPECT_EQ(r.words[240], 7);
  EXPECT_EQ(r.words[242], -1);
  EXPECT_EQ(r.words[243], 0);
  EXPECT_EQ(r.tableEntryCount, 32u);
  // Looking at entry 31 checks that each table is allocated for all 32 entries and that its last
  // one starts out zeroed.
  for (auto* t : r.tables) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[31].words[3], 0u);
  }
  // The count is asserted first because the loop indexes all 16 entries: the first eight start at
  // 2 and the rest at 0.
  ASSERT_EQ(r.intTable.Count(), 16u);
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(r.intTable[i], i < 8 ? 2u : 0u);
  r.Destroy();
  EXPECT_EQ(r.tables[0], nullptr);
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override { setenv(kPreprocessorModuleEnv, "/nonexistent-orv-folder", 1); }
  // Releases the instance while `fe` is still alive, since a context refers back to the front end
  // that created it. Tests that already called End simply release again.
  void TearDown() override {
    ReleaseFrontEndInstance();
    unsetenv(kPreprocessorModuleEnv);
  }
  // Compiles with a fixed key of target 0, revision 1 and variant 1. The length leaves out the
  // terminator. The caller owns the returned result and hands it to End.
  SCLCompileResult* Compile(ShaderKind kind, const char* source, const char* companion = nullptr,
                            int compileOnly = 0, std::uint32_t limitClass = 0) {
    return CompileShaderText({0, 1, 1}, limitClass, kind, source, static_cast<std::uint32_t>(std::strlen(source)),
                             companion, compileOnly);
  }
  // The order matters: a context frees the link results it still keeps when it is released, so
  // releasing the instance first would leave `r` dangling.
  void End(SCLCompileResult* r) {
    ReleaseCompileResult(r);
    ReleaseFrontEndInstance();
  }
  test::TestFrontEnd fe;
};

TEST_F(Driver, LoneFragmentShaderLinksWithItsVertexCompanion) {
  // The shader writes only output 2, so the integer table should change at index 2 alone. The
  // varying without a matching vertex shader forces the driver to build a vertex companion that
  // assigns `uv`.
  const char* source = "varying vec2 uv;\nvoid main(){ gl_FragData[2] = vec4(uv, 0.0, 1.0); }";
  SCLCompileResult* r = Compile(ShaderKind::GlslFragment, source, nullptr, 0, 5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(fe.links, 1);
  EXPECT_EQ(fe.compiles, 0);
  EXPECT_EQ(fe.slotCounts[ProgramSources::kFragmentSlot], 1);
  EXPECT_EQ(fe.slotCounts[ProgramSources::kVertexSlot], 1);
  EXPECT_EQ(fe.slotCounts[ProgramSources::kGeometrySlot], 0);
  EXPECT_EQ(fe.slotTexts[ProgramSources::kFragmentSlot], source);
  EXPECT_NE(fe.slotTexts[ProgramSources::kVertexSlot].find("uv = vec2(gl_Vertex * vec4(2.0));\n"),
            std::string::npos);
  // The option block: limits of the class, word 1, threading off.
  EXPECT_EQ(fe.options.vertexLimits.words[34], -32);
  EXPECT_EQ(fe.options.fragmentLimits.words[2], 320);
  EXPECT_EQ(fe.options.one, 1);
  for (int s : fe.options.threading) EXPECT_EQ(s, 0);
  EXPECT_EQ(fe.options.minusOnes[0], -1);
  EXPECT_EQ(fe.options.minusOnes[1], -1);
  EXPECT_EQ(fe.capabilities.records[50].index, 50u);
  EXPECT_EQ(fe.capabilities.records[50].four, 4u);
  EXPECT_EQ(fe.key.targetIndex, 0u);
  EXPECT_EQ(fe.key.revisionCode, 1);
  EXPECT_EQ(fe.key.variant, 1u);
  // Record words of the export path and the fragment outputs written.
  ASSERT_EQ(fe.recordWords.size(), ShaderCompileRecord::kWordCount);
  EXPECT_EQ(fe.recordWords[26], 1);
  EXPECT_EQ(fe.recordWords[27], 1);
  EXPECT_EQ(fe.recordWords[188], 8);
  EXPECT_EQ(fe.recordWords[189], 4);
  EXPECT_EQ(fe.recordWords[215], 0);
  EXPECT_EQ(fe.intTable[0], 2u);
  // Output 2 is written, so its entry drops from the initial 2 to 1, while its neighbours keep
  // their initial value.
  EXPECT_EQ(fe.intTable[2], 1u);
  EXPECT_EQ(fe.intTable[3], 2u);
  End(r);
  EXPECT_EQ(fe.creates, 1);
  EXPECT_EQ(fe.releases, 1);
  EXPECT_EQ(fe.liveResults, 0);
}

TEST_F(Driver, SilentLinkFailureGetsTheFailureTextAndOtherLogs) {
  // The vertex result has no container, no error flag and no log. A missing container alone counts
  // as failure, so the driver supplies the general text and then appends the other stage's log
  // after a blank line.
  fe.vertex.withContainer = false;
  fe.fragment.withContainer = false;
  fe.fragment.errorFlag = 1;
  fe.fragment.log = "fragment log";
  SCLCompileResult* r = Compile(ShaderKind::GlslVertex, "void main(){ gl_Position = vec4(0.0); }");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r->log.Text()), std::string(kCompileFailureText) + "\n\nfragment log");
  End(r);

  // A failed result with an empty log gets the text as well.
  fe.vertex.errorFlag = 1;
  r = Compile(ShaderKind::GlslVertex, "void main(){ gl_Position = vec4(0.0); }");
  EXPECT_EQ(std::string(r->log.Text()), std::string(kCompileFailureText) + "\n\nfragment log");
  End(r);

  // A result with its own log is left as it is.
  fe.vertex.log = "own log";
  r = Compile(ShaderKind::GlslVertex, "void main(){ gl_Position = vec4(0.0); }");
  EXPECT_EQ(std::string(r->log.Text()), "own log");
  End(r);
}

// The caller's companion of a geometry shader fills the stage it is written
// for; the other stage is built from the geometry shader.
TEST_F(Driver, GeometryCompanionFillsItsOwnStage) {
  // The input `n` must be fed by a built vertex shader and the output `g` read by a built fragment
  // shader. The expected lines below look for exactly these two names.
  const char* geometry = "#version 150\nin vec4 n[];\nout vec4 g;\nvoid main(){ EmitVertex(); }";
  // Only a companion that really writes gl_Position goes to the vertex slot. The third case names
  // it just in a comment and still counts as a fragment shader, as does the first, which has a
  // plain output and no built-in name.
  const struct {
    const char* companion;
    int givenSlot;
    int builtSlot;
    const char* built;  // a line of the built companion
  } cases[] = {
      {"#version 150\nin Data { vec4 g; };\nout vec4 c;\nvoid main(){ c = g; }", ProgramSources::kFragmentSlot,
       ProgramSources::kVertexSlot, "n = vec4(gl_Vertex * vec4(2.0));\n"},
      {"void main(){ gl_FragColor = vec4(1.0); }", ProgramSources::kFragmentSlot, ProgramSources::kVertexSlot,
       "n = vec4(gl_Vertex * vec4(2.0));\n"},
      {"// gl_Position\nvoid main(){}", ProgramSources::kFragmentSlot, ProgramSources::kVertexSlot,
       "n = vec4(gl_Vertex * vec4(2.0));\n"},
      {"in vec4 p;\nvoid main(){ gl_Position = p; }", ProgramSources::kVertexSlot, ProgramSources::kFragmentSlot,
       "gl_FragColor = (vec4(g));"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.companion);
    SCLCompileResult* r = Compile(ShaderKind::GlslGeometry, geometry, c.companion);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fe.slotTexts[c.givenSlot], c.companion);
    EXPECT_NE(fe.slotTexts[c.builtSlot].find(c.built), std::string::npos) << fe.slotTexts[c.builtSlot];
    EXPECT_EQ(fe.slotTexts[ProgramSources::kGeometrySlot], geometry);
    // Word 215 marks the presence of a geometry shader; the lone fragment test expects 0 in the
    // same place.
    EXPECT_EQ(fe.recordWords[215], 1);
    End(r);
  }
}

TEST_F(Driver, CompileOnlyAndArbPassTheStageLimits) {
  struct Case {
    ShaderKind kind;
    int compileOnly;
    bool nullLimits;
    std::int32_t word6;  // 16 vertex limits, 18 fragment limits
  };
  // GLSL kinds take the single-compile route when compile-only is set, while the ARB kinds take it
  // without the flag. A geometry shader is passed no limits at all.
  const Case cases[] = {{ShaderKind::GlslVertex, 1, false, 16},
                        {ShaderKind::GlslFragment, 1, false, 18},
                        {ShaderKind::GlslGeometry, 1, true, 0},
                        {ShaderKind::ArbVertex, 0, false, 16},
                        {ShaderKind::ArbFragment, 0, false, 18}};
  for (const Case& c : cases) {
    // The same fake serves all cases, so its counters are reset to make each expectation refer to
    // one compile.
    fe.compiles = 0;
    fe.links = 0;
    SCLCompileResult* r = Compile(c.kind, "text", nullptr, c.compileOnly);
    EXPECT_EQ(fe.compiles, 1);
    EXPECT_EQ(fe.links, 0);
    EXPECT_EQ(fe.compiledText, "text");
    EXPECT_EQ(fe.compiledKind, c.kind);
    EXPECT_EQ(fe.limitsNull, c.nullLimits);
    // With a null pointer the fake keeps the limits of the previous case, so checking them would
    // say nothing about this one.
    if (!c.nullLimits) {
      EXPECT_EQ(fe.limits.words[6], c.word6);
    }
    End(r);
  }
  EXPECT_EQ(fe.liveResults, 0);
}

TEST_F(Driver, NoContextGivesNoResult) {
  // GetOrCreate returns null, and the driver answers with a null result, not with a failed result
  // carrying a log.
  fe.nullContext = true;
  EXPECT_EQ(Compile(ShaderKind::GlslVertex, "x"), nullptr);
  ReleaseFrontEndInstance();
}

// A front end that is not there fails every compile with the failure text.
TEST(DriverUnavailable, EveryCompileFails) {
  test_support::UnavailableFrontEnd unavailable;
  // Unlike a missing context, this yields a real result with an error flag and a log, which the
  // caller still has to release. Both routes, link and single compile, must behave alike.
  for (int compileOnly : {0, 1}) {
    SCLCompileResult* r = CompileShaderText({0, 1, 1}, 0, ShaderKind::GlslVertex, "x", 1, "y", compileOnly);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->errorFlag, 0u);
    EXPECT_EQ(r->container, nullptr);
    EXPECT_STREQ(r->log.Text(), kCompileFailureText);
    ReleaseCompileResult(r);
    ReleaseFrontEndInstance();
  }
}

// Without a bound front end there is no context and no result.
TEST(DriverUnbound, NoResult) {
  EXPECT_EQ(CompileShaderText({0, 1, 1}, 0, ShaderKind::GlslVertex, "x", 1, "y", 0), nullptr);
  ReleaseFrontEndInstance();
}

}  // namespace
}  // namespace orv
