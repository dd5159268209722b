// The program link driver through the link entry: whole programs compiled
// by the front end, linked over the link-steps double, handed to a back-end
// double that answers results without containers.
#include "gl/program/link_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"
#include "gl/program/tests/link_steps_double.h"

namespace orv::SCL {
namespace {

// Stands in for the back end and notes what the driver passed to it. The fields are static because
// the driver takes a plain function pointer; the fixture resets only calls, so the other two keep
// the values of the last run.
struct BackEndDouble {
  static inline int calls = 0;
  static inline StageShaderCounts counts{};
  static inline uint32_t separableWord = 0;

  static SCLLinkResult* Run(SCLContext& context, GLLinker& linker, ShaderCompileRecord&, const StageShaderCounts& c,
                            const SCLLinkResult*) {
    ++calls;
    counts = c;
    separableWord = linker.CopyLinkOptions().words[kLinkWordSeparable];
    auto* link = new SCLLinkResult;
    for (Stage stage : kAllStages) {
      // Counts are indexed by program source slot, so the stage is converted first. A result is
      // made for each non-zero count, even if the program had no shader for that stage.
      if (c[static_cast<size_t>(StageNumber(stage, StageOrder::kProgramSources))] == 0) continue;
      SCLCompileResult* result = context.NewResult();
      result->resultKind = StageNumber(stage, StageOrder::kSourceKind);
      link->At(stage) = result;
    }
    return link;
  }
};

// Owns all that a link needs. Members are destroyed in reverse order, so context_, declared first,
// outlives the others.
class LinkDriverTest : public ::testing::Test {
 protected:
  LinkDriverTest() : context_(22) {
    record_.Init();
    BackEndDouble::calls = 0;
    // The services keep the address of steps_, so the destructor puts the previous ones back while
    // steps_ still exists.
    previous_ = SetProgramLinkServices({&steps_, &BackEndDouble::Run});
  }
  ~LinkDriverTest() override {
    SetProgramLinkServices(previous_);
    sources_.Destroy();
  }

  // A slot gets one shader, sized on the first call only. A second call for the same slot adds
  // another source piece to that shader, not a second shader.
  void AddShader(int slot, const char* text) {
    ProgramSources::Slot& s = sources_.slots[slot];
    if (s.shaderCount == 0) s.sources.InitSized(1);
    s.shaderCount = 1;
    s.sources[0].PushCStr(text);
  }
  SCLLinkResult* Link(const SCLLinkResult* earlier = nullptr) {
    return SCLLinkProgram(context_.get(), sources_, record_, nullptr, earlier);
  }
  // The link only points at its results, so they are freed through the context before the link
  // goes. Entries of absent stages are null and are passed along as well.
  void Free(SCLLinkResult* link) {
    for (SCLCompileResult* r : link->results) FreeCompileResult(context_.get(), r);
    delete link;
  }

  testing::ContextScope context_;
  ShaderCompileRecord record_;
  // Runs Init as part of construction, so the destructor's Destroy always meets initialised
  // sources.
  ProgramSources sources_ = [] {
    ProgramSources s;
    s.Init();
    return s;
  }();
  testing::LinkStepsDouble steps_;
  ProgramLinkServices previous_;
};

constexpr char kVertex[] = "varying vec2 uv;\nvoid main() { uv = gl_Vertex.xy; gl_Position = gl_Vertex; }\n";
constexpr char kFragment[] = "uniform sampler2D t;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(t, uv); }\n";

TEST_F(LinkDriverTest, AVertexAndFragmentProgramCompilesInlineAndLinks) {
  AddShader(ProgramSources::kVertexSlot, kVertex);
  AddShader(ProgramSources::kFragmentSlot, kFragment);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(BackEndDouble::calls, 1);
  EXPECT_EQ(steps_.lastFlags, (std::vector<bool>{true, false}));
  ASSERT_NE(link->At(Stage::kVertex), nullptr);
  ASSERT_NE(link->At(Stage::kFragment), nullptr);
  EXPECT_EQ(link->At(Stage::kVertex)->status, kStatusSuccess) << link->At(Stage::kVertex)->log.Text();
  // Stages without a shader stay null in the answer; they do not get an empty result.
  EXPECT_EQ(link->At(Stage::kGeometry), nullptr);
  EXPECT_EQ(link->At(Stage::kCompute), nullptr);
  Free(link);
}

// The record's separable-program flag becomes the link option that has the
// stages' interface lists collected.
TEST_F(LinkDriverTest, TheSeparableFlagReachesTheLinkOptions) {
  AddShader(ProgramSources::kVertexSlot, kVertex);
  AddShader(ProgramSources::kFragmentSlot, kFragment);
  for (int32_t flag : {0, 1}) {
    record_.words[kRecordWordSeparableProgram] = flag;
    // 7 is neither flag value, so a link that never reached the back end fails the comparison in
    // both rounds.
    BackEndDouble::separableWord = 7;
    SCLLinkResult* link = Link();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(BackEndDouble::separableWord, static_cast<uint32_t>(flag));
    Free(link);
  }
}

// The shader declares its output primitive but no max_vertices. The error lands in the geometry
// result alone: the vertex result keeps its success status, unlike after a failed match, where
// every result fails.
TEST_F(LinkDriverTest, AGeometryShaderWithoutMaxVerticesFailsBeforeTheBackEnd) {
  AddShader(ProgramSources::kVertexSlot, kVertex);
  AddShader(ProgramSources::kGeometrySlot,
            "#version 150\nlayout(triangles) in;\nlayout(triangle_strip) out;\n"
            "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n");
  AddShader(ProgramSources::kFragmentSlot, kFragment);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(BackEndDouble::calls, 0);
  SCLCompileResult* geometry = link->At(Stage::kGeometry);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->status, kStatusFailure);
  EXPECT_NE(std::string(geometry->log.Text()).find("max output vertices should be set for geometry shader"),
            std::string::npos)
      << geometry->log.Text();
  EXPECT_EQ(link->At(Stage::kVertex)->status, kStatusSuccess);
  Free(link);
}

// The program fills slots 0 and 4 only, yet the driver passes 1 for slot 3 as well. The back-end
// double goes by the counts, so it makes a hull result too, and the last check sees it.
TEST_F(LinkDriverTest, ADomainStageWithoutAHullStagePassesAHullCountOfOne) {
  AddShader(ProgramSources::kVertexSlot, "#version 400\nout vec3 controlPos;\nvoid main() { controlPos = vec3(1.0); }\n");
  AddShader(4,  // domain slot
            "#version 400\nlayout(triangles) in;\nin vec3 controlPos[];\n"
            "void main() { gl_Position = vec4(gl_TessCoord.x * controlPos[0], 1.0); }\n");
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  // The log is streamed only if a domain result exists, since a link that failed early may have
  // none.
  ASSERT_EQ(BackEndDouble::calls, 1) << (link->At(Stage::kDomain) ? link->At(Stage::kDomain)->log.Text() : "");
  EXPECT_EQ(BackEndDouble::counts[3], 1);  // hull slot
  EXPECT_EQ(BackEndDouble::counts[4], 1);
  EXPECT_NE(link->At(Stage::kHull), nullptr);
  Free(link);
}

TEST_F(LinkDriverTest, AFailedLinkCarriesTheLinkersLogInEveryResult) {
  steps_.failMatch = true;
  AddShader(ProgramSources::kVertexSlot, kVertex);
  AddShader(ProgramSources::kFragmentSlot, kFragment);
  SCLLinkResult* link = Link();
  EXPECT_EQ(BackEndDouble::calls, 0);
  // Walks every entry, not just vertex and fragment: after a failed match even stages without a
  // shader carry a failed result with the log.
  for (SCLCompileResult* r : link->results) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, kStatusFailure);
    EXPECT_NE(std::string(r->log.Text()).find("(#275)"), std::string::npos);
  }
  Free(link);
}

// Covers both forms of an empty piece around a real one. Pieces count their terminator, so "" has
// length 1, while the third is cut to 0 and has no character to read. The shader must still
// compile.
TEST_F(LinkDriverTest, EmptySourcePiecesCompileAsOneNewline) {
  ProgramSources::Slot& s = sources_.slots[ProgramSources::kVertexSlot];
  s.shaderCount = 1;
  s.sources.InitSized(1);
  s.sources[0].PushCStr("");  // length 1: the terminator alone
  s.sources[0].PushCStr(kVertex);
  s.sources[0].PushCStr("");
  s.sources[0][2].Resize(0);  // length 0: not even a terminator
  SCLLinkResult* link = Link();
  ASSERT_NE(link->At(Stage::kVertex), nullptr);
  EXPECT_EQ(link->At(Stage::kVertex)->status, kStatusSuccess) << link->At(Stage::kVertex)->log.Text();
  Free(link);
}

TEST_F(LinkDriverTest, EarlierResultsAreCopiedAndNothingIsCompiled) {
  // Would fail if it were compiled, so a vertex result carrying the earlier log shows that the
  // source was left alone.
  AddShader(ProgramSources::kVertexSlot, "this does not compile");
  AddShader(ProgramSources::kFragmentSlot, kFragment);
  SCLLinkResult earlier;
  earlier.At(Stage::kVertex) = context_->NewResult();
  earlier.At(Stage::kFragment) = context_->NewResult();
  earlier.At(Stage::kVertex)->log.AssignCStr("earlier vertex");
  // The program has no compute shader, so this earlier result must not be carried over; the new
  // link's compute entry stays null.
  earlier.At(Stage::kCompute) = context_->NewResult();
  record_.words[kRecordWordReuseResults] = 1;
  SCLLinkResult* link = Link(&earlier);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(BackEndDouble::calls, 0);
  ASSERT_NE(link->At(Stage::kVertex), nullptr);
  // A copy, not the same object, so both links are freed separately below. Sharing the pointer
  // would free the result twice.
  EXPECT_NE(link->At(Stage::kVertex), earlier.At(Stage::kVertex));
  EXPECT_STREQ(link->At(Stage::kVertex)->log.Text(), "earlier vertex");
  EXPECT_EQ(link->At(Stage::kCompute), nullptr);
  Free(link);
  // This link is a local, so only its results are freed, not the link itself as Free would do.
  for (SCLCompileResult* r : earlier.results) FreeCompileResult(context_.get(), r);
}

// The rules add up on one record. A fresh record asks for nothing, 2 in the hardware path word
// asks for vertex and fragment, and the separable flag, set while that word is still 2, extends
// the request to all five graphics stages.
TEST(RecompileFlagsTest, OnlyTheTwoStatedRules) {
  ShaderCompileRecord record;
  record.Init();
  RecompileFlags none = ComputeRecompileFlags(record);
  EXPECT_FALSE(none.vertex || none.fragment || none.geometry || none.hull || none.domain);
  record.words[kRecordWordHardwarePath] = 2;
  RecompileFlags path = ComputeRecompileFlags(record);
  EXPECT_TRUE(path.vertex && path.fragment);
  EXPECT_FALSE(path.geometry || path.hull || path.domain);
  record.words[kRecordWordSeparableProgram] = 1;
  RecompileFlags all = ComputeRecompileFlags(record);
  EXPECT_TRUE(all.vertex && all.fragment && all.geometry && all.hull && all.domain);
}

}  // namespace
}  // namespace orv::SCL
