// The back-end step of a linked program and whole export calls through it:
// the program layer's front end, link steps that hand each stage the first
// slice's IL, the Kivo stage classes and a hardware compiler double that
// leaves a stage output record and machine code.
#include "gl/program/backend_step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "analysis/vliw/tests/vliw_encode.h"
#include "gl/backend/kivo/kivo_records.h"
#include "gl/backend/tests/container_test_support.h"
#include "gl/program/context.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/translation_link_steps.h"
#include "analysis/os/memory.h"
#include "gl/program/tests/link_driver_double.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/driver/tests/slice_il.h"

namespace orv::SCL {
namespace {

using backend::HwCompilerClient;
using backend::StageOutputImage;
namespace kivo = backend::kivo;
// The tests recognise a compiled stage by the first IL token of its program, so the order checks
// mean something only while these two programs begin with different tokens.
constexpr const char* kPixelIl = sc::testing::kSlicePixelIl;
constexpr const char* kVertexIl = sc::testing::kSliceVertexIl;

// This pair goes through the front end and the link, and so must agree on the varyings uv and
// tint. In tests that use SliceSteps, the IL that reaches the compiler double does not come from
// this text but is the assembled slice.
constexpr const char* kFragmentGlsl =
    "uniform sampler2D t;\nvarying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { gl_FragColor = texture2D(t, uv) * tint + tint; }\n";
constexpr const char* kVertexGlsl =
    "varying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { uv = gl_Vertex.xy; tint = gl_Color; gl_Position = gl_Vertex; }\n";

// A failed assembly is recorded with EXPECT rather than ASSERT, because ASSERT cannot be used in a
// function that returns a value. The test then carries on with whatever words the assembler left.
std::vector<uint32_t> Assemble(const char* text) {
  tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error;
  return a.words;
}

// The translation's link steps, reduced to handing each stage its IL.
class SliceSteps final : public LinkSteps {
 public:
  // The steps with empty bodies leave the linker and the stages as they are, since the tests here
  // need only the IL from this class.
  void MarkBlockMembersActive(GLStageCompiler&) override {}
  void MatchStageVariables(GLLinker&, std::span<GLStageCompiler* const>) override {}
  // Overwrites the stage's IL with the assembled slice, whatever the front end produced. With
  // emptyVertex set, the vertex stage's IL is left as it was passed in. The answer is true even
  // then, so that the link goes on and the problem shows up in the back end instead of here.
  bool FinishStageDeclarations(GLStageCompiler& stage, GLLinker&, std::vector<uint32_t>& il, bool) override {
    if (stage.Stage() == kStageVertex && !emptyVertex) il = Assemble(kVertexIl);
    if (stage.Stage() == kStageFragment) il = Assemble(kPixelIl);
    // The slice has no tessellation IL: the vertex one serves both stages.
    if (stage.Stage() == kStageTessControl || stage.Stage() == kStageTessEvaluation) il = Assemble(kVertexIl);
    return true;
  }
  void CollectUniformInfos(GLLinker&, std::span<GLStageCompiler* const>) override {}
  void CollectProgramInterfaces(GLLinker&, std::span<GLStageCompiler* const>) override {}
  // Must be set before Link(), because it is read while the link runs.
  bool emptyVertex = false;
};

// The compiler double: every compile answers 0 and leaves a record whose
// code-header word and fragment input declarations are known, and an
// end-of-program word pair as the code.
struct Compiler {
  // The client is a set of plain function pointers with no object behind them, so the double's
  // switches and its log have to be static. They outlive a test, which is why the fixture's
  // constructor resets leaveCode and compiled.
  static inline bool leaveCode = true;
  static inline std::vector<uint32_t> compiled;  // first IL token of each compile
  // Create hands out this one handle for every request and Destroy leaves it alone, so nothing is
  // allocated or owned per compile.
  static inline sc::SCHandle handle{};
  static constexpr uint32_t kCodeHeaderWord = 0x1234;
  // The two masks use different bits so that a test can tell which of them reached a result: 0x4
  // alone is 4, while both together give 0x4 | 0x1 = 5.
  static constexpr uint32_t kUsedResources = 0x4, kResourceMaskA = 0x1;

  static sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &handle; }
  static int32_t Compile(sc::SCHandle*, sc::SCCompileInput* input, sc::SCCompileOutput*) {
    // An empty program is logged as 0 instead of reading a first word that is not there. The order
    // of entries is the order of the compiles.
    compiled.push_back(input->programWord > 0 ? input->program[0] : 0);
    return 0;
  }
  static int32_t Destroy(sc::SCHandle*) { return 0; }
  // Stands in for reading the compiler's output back. The caller chooses the record size.
  // Answering false leaves the image untouched, which the back end reports as an unsupported
  // stage.
  static bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
    if (!leaveCode) return false;
    image.record.assign(size, 0);
    // Here n counts 32-bit words, so word 3 lands at byte 12. The record itself is a byte array,
    // hence the memcpy. The kOut constants are word indexes, whereas kFragmentInputs below is used
    // as a byte offset; the two must not be mixed.
    auto word = [&](uint32_t n, uint32_t v) { std::memcpy(image.record.data() + 4 * n, &v, 4); };
    word(kivo::kOutCodeHeaderWord, kCodeHeaderWord);
    word(kivo::kOutUsedResourceMask, kUsedResources);
    word(kivo::kOutResourceMasks, kResourceMaskA);
    // The call is not told which stage it serves, so the record size is what identifies a fragment
    // record.
    if (size == kivo::kFragmentOutputBytes) {
      // Two generic inputs, as the slice declares.
      word(kivo::kOutFragmentInputCount, 2);
      // Entries are 20 bytes apart and just their first three bytes are filled. For k = 1, bytes
      // 20, 21 and 22 past kFragmentInputs become 6, 1 and 1; the rest stay zero from the assign
      // above.
      for (uint8_t k = 0; k < 2; ++k) {
        image.record[kivo::kFragmentInputs + 20 * k] = 6;
        image.record[kivo::kFragmentInputs + 20 * k + 1] = k;
        image.record[kivo::kFragmentInputs + 20 * k + 2] = k;
      }
    }
    // The smallest code that still ends properly: a single no-op control-flow instruction with its
    // end-of-program bit set. The encoder answers 32-bit words, so the byte size is four times
    // their count.
    vliw::test::CfFields end;
    end.eop = true;
    const std::vector<uint32_t> code = vliw::test::TovanCf(vliw::kCfNop, end);
    image.code.resize(code.size() * 4);
    std::memcpy(image.code.data(), code.data(), image.code.size());
    return true;
  }
};

// Swaps the process-wide compiler client and link services for the doubles and puts the earlier
// ones back afterwards. A test adds its shaders, sets any switches or record words, calls Link()
// and hands the result to Free().
class BackEndStep : public ::testing::Test {
 protected:
  // The chip index decides which back-end generation the context belongs to; the tests check that
  // index 0 gives generation 0.
  explicit BackEndStep(int32_t chipIndex = 0) : context_(chipIndex) {
    Compiler::leaveCode = true;
    Compiler::compiled.clear();
    previousClient_ = backend::SetHwCompilerClient({&Compiler::Create, &Compiler::Compile, &Compiler::Destroy,
                                                    &Compiler::Collect});
    // The services keep a pointer to steps_, which already exists here because members are
    // constructed before the constructor's body runs.
    previousServices_ = SetProgramLinkServices({&steps_, &RunBackEnd});
    record_.Init();
  }
  // Restoring happens in the destructor's body, before the members are destroyed, so the global
  // services never point at a dead steps_.
  ~BackEndStep() override {
    SetProgramLinkServices(previousServices_);
    backend::SetHwCompilerClient(previousClient_);
    sources_.Destroy();
  }

  // Gives the slot one shader made of one source string. The count is set rather than raised, so a
  // second call for the same slot does not add a second shader.
  void AddShader(int slot, const char* text) {
    ProgramSources::Slot& s = sources_.slots[slot];
    s.sources.InitSized(1);
    s.shaderCount = 1;
    s.sources[0].PushCStr(text);
  }
  // Passing an earlier link lets its good results be kept instead of compiled again. The caller
  // owns the answer and still owns the earlier link.
  SCLLinkResult* Link(const SCLLinkResult* earlier = nullptr) {
    return SCLLinkProgram(context_.get(), sources_, record_, nullptr, earlier);
  }
  // The results go back through the context that made them, and the link structure itself is
  // deleted separately. Stages the program lacks are null entries and are passed along as well.
  // Results made with another context must not be released here.
  void Free(SCLLinkResult* link) {
    for (SCLCompileResult* r : link->results) FreeCompileResult(context_.get(), r);
    delete link;
  }

  HwCompilerClient previousClient_{};
  ProgramLinkServices previousServices_{};
  SliceSteps steps_;
  testing::ContextScope context_;
  ShaderCompileRecord record_;
  // Initialised in place so that the slots are ready before any test body calls AddShader().
  ProgramSources sources_ = [] {
    ProgramSources s;
    s.Init();
    return s;
  }();
};

uint32_t First(const char* il) { return Assemble(il)[0]; }

// The log is compared as an ordered list, so this fails if the vertex stage compiles first as well
// as if a stage is missing or compiled twice.
TEST_F(BackEndStep, ThePairCompilesFragmentFirstIntoKivoRecords) {
  ASSERT_EQ(BackendContextFor(*context_).generation, 0);
  AddShader(ProgramSources::kVertexSlot, kVertexGlsl);
  AddShader(ProgramSources::kFragmentSlot, kFragmentGlsl);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(Compiler::compiled, (std::vector<uint32_t>{First(kPixelIl), First(kVertexIl)}));
  for (Stage stage : {Stage::kVertex, Stage::kFragment}) {
    const SCLCompileResult* r = link->At(stage);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, kStatusSuccess) << r->log.Text();
    EXPECT_NE(r->container, nullptr);
  }
  EXPECT_EQ(link->At(Stage::kGeometry), nullptr);

  // Good results are kept: nothing compiles again.
  Compiler::compiled.clear();
  // The log was cleared just above, so an empty one proves that both stages were taken from the
  // earlier link. That link must stay alive during this call, and the two are freed separately
  // afterwards.
  SCLLinkResult* again = Link(link);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(Compiler::compiled.empty());
  EXPECT_EQ(again->At(Stage::kFragment)->containerSize, link->At(Stage::kFragment)->containerSize);
  EXPECT_EQ(again->At(Stage::kVertex)->status, kStatusSuccess);
  Free(again);
  Free(link);
}

TEST_F(BackEndStep, AStageThatNeverCompiledIsNoSuccess) {
  // The vertex stage has no IL: its preparation fails before the hardware
  // compile, and that failure must not become a success without code.
  steps_.emptyVertex = true;
  AddShader(ProgramSources::kVertexSlot, kVertexGlsl);
  AddShader(ProgramSources::kFragmentSlot, kFragmentGlsl);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  // The fragment stage's token alone is expected: the vertex stage gives up before Compile is
  // called, and its failure does not stop the fragment stage from succeeding.
  EXPECT_EQ(Compiler::compiled, (std::vector<uint32_t>{First(kPixelIl)}));
  EXPECT_NE(link->At(Stage::kVertex)->status, kStatusSuccess);
  EXPECT_NE(link->At(Stage::kVertex)->errorFlag, 0u);
  EXPECT_EQ(link->At(Stage::kVertex)->container, nullptr);
  EXPECT_EQ(link->At(Stage::kFragment)->status, kStatusSuccess);
  Free(link);
}

// The flat form starts with a one-byte stage marker followed at byte 1 by a 32-bit size, which is
// why at least 5 bytes are required. The size covers the whole block, header included. It is read
// with memcpy because offset 1 is not aligned for a 32-bit load.
TEST_F(BackEndStep, TheFlatOutputFormReplacesTheContainers) {
  record_.words[ShaderCompileRecord::kWordFlatOutput] = 1;
  AddShader(ProgramSources::kVertexSlot, kVertexGlsl);
  AddShader(ProgramSources::kFragmentSlot, kFragmentGlsl);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  for (auto [stage, marker] : {std::pair{Stage::kVertex, 'V'}, std::pair{Stage::kFragment, 'F'}}) {
    const SCLCompileResult* r = link->At(stage);
    ASSERT_EQ(r->status, kStatusSuccess) << r->log.Text();
    ASSERT_GE(r->containerSize, 5u);
    EXPECT_EQ(r->container[0], marker);
    uint32_t size;
    std::memcpy(&size, r->container + 1, 4);
    EXPECT_EQ(size, r->containerSize);
  }
  Free(link);
}

TEST_F(BackEndStep, ACompileWithoutCodeIsRefusedWithTheStagesText) {
  // Collect now answers false although Compile still answers 0, so a successful compile status
  // alone must not count as success. Both stages are refused independently.
  Compiler::leaveCode = false;
  AddShader(ProgramSources::kVertexSlot, kVertexGlsl);
  AddShader(ProgramSources::kFragmentSlot, kFragmentGlsl);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->At(Stage::kFragment)->status, kStatusStageUnsupported);
  EXPECT_NE(std::string(link->At(Stage::kFragment)->log.Text()).find("Fragment Shader not supported by HW"),
            std::string::npos);
  EXPECT_EQ(link->At(Stage::kVertex)->status, kStatusStageUnsupported);
  Free(link);
}

// A tessellation program on the third and fourth generations: every stage
// compiles through its class into its own hardware shader record; the hull
// record's tessellation flag follows the chip and the compile record.
class VexanBackEndStep : public BackEndStep, public ::testing::WithParamInterface<int32_t> {
 protected:
  // GetParam() can be called this early, before the WithParamInterface base is constructed,
  // because it is static and the framework sets the parameter before it creates the fixture.
  VexanBackEndStep() : BackEndStep(GetParam()) {}
};

// The four sources form one chain of matching names: worldPos leaves the vertex stage, controlPos
// leaves the control stage and uv leaves the evaluation stage. Renaming one end breaks the match
// with the next stage.
constexpr const char* kTessVertexGlsl =
    "#version 330\nin vec4 p;\nout vec3 worldPos;\nvoid main() { worldPos = p.xyz; gl_Position = p; }\n";
constexpr const char* kTessControlGlsl =
    "#version 330\n#extension GL_ARB_tessellation_shader : enable\nlayout(vertices = 3) out;\n"
    "in vec3 worldPos[];\nout vec3 controlPos[];\n"
    "void main() { controlPos[gl_InvocationID] = worldPos[gl_InvocationID];\n"
    "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelInner[0] = 3.0; }\n";
constexpr const char* kTessEvaluationGlsl =
    "#version 330\n#extension GL_ARB_tessellation_shader : enable\nlayout(triangles, equal_spacing, ccw) in;\n"
    "in vec3 controlPos[];\nout vec2 uv;\n"
    "void main() { vec3 q = gl_TessCoord.x * controlPos[0] + gl_TessCoord.y * controlPos[1];\n"
    "  uv = q.xy; gl_Position = vec4(q, 1.0); }\n";
constexpr const char* kTessFragmentGlsl =
    "#version 330\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.0, 1.0); }\n";

// Copies the section out, so the bytes stay valid after the link is freed. Without a .text section
// the answer is empty, which the caller's size check then catches.
std::vector<uint8_t> TextOf(const SCLCompileResult& r) {
  for (const auto& s : backend::testing::Sections(r.container, r.containerSize))
    if (s.name == ".text") return std::vector<uint8_t>(s.data, s.data + s.size);
  return {};
}
// Reads the n-th 32-bit word. An index past the end gives 0 instead of reading outside the vector,
// so check the size first wherever 0 is also a valid expectation.
uint32_t Word(const std::vector<uint8_t>& bytes, uint32_t n) {
  uint32_t v = 0;
  if (4 * n + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + 4 * n, 4);
  return v;
}

TEST_P(VexanBackEndStep, ATessellationProgramCompilesEveryStage) {
  ASSERT_EQ(BackendContextFor(*context_).generation, 1);
  // Set for both chips, so a difference in the hull record's flag can come only from the chip.
  record_.words[ShaderCompileRecord::kWordTessellation] = 1;
  AddShader(ProgramSources::kVertexSlot, kTessVertexGlsl);
  AddShader(3, kTessControlGlsl);
  AddShader(4, kTessEvaluationGlsl);
  AddShader(ProgramSources::kFragmentSlot, kTessFragmentGlsl);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  // Only the number of compiles is checked. Three of the four stages are given the same vertex IL,
  // so the logged tokens could not tell them apart.
  EXPECT_EQ(Compiler::compiled.size(), 4u);
  // Each hardware shader record sits at the start of .text and begins with its own size in bytes,
  // so these sizes serve both as a lower bound for the section and as the expected first word.
  const struct {
    Stage stage;
    uint32_t headerBytes;
  } stages[] = {{Stage::kVertex, 4204}, {Stage::kHull, 2912}, {Stage::kDomain, 4176}, {Stage::kFragment, 2844}};
  for (const auto& s : stages) {
    SCOPED_TRACE(static_cast<int>(s.stage));
    const SCLCompileResult* r = link->At(s.stage);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->status, kStatusSuccess) << r->log.Text();
    const std::vector<uint8_t> text = TextOf(*r);
    ASSERT_GE(text.size(), s.headerBytes);
    EXPECT_EQ(Word(text, 0), s.headerBytes);
    // Word 727 covers bytes 2908 to 2911, the last word of the 2912-byte hull record. The size
    // check above guarantees that it exists, so the 0 expected for chip 20 is really read and is
    // not Word()'s answer for a short section.
    if (s.stage == Stage::kHull) { EXPECT_EQ(Word(text, 727), GetParam() == 26 ? 1u : 0u); }
  }
  EXPECT_EQ(link->At(Stage::kGeometry), nullptr);
  Free(link);
}

// Both indexes belong to generation 1 but differ in the hull flag: 26 expects 1 and 20 expects 0.
INSTANTIATE_TEST_SUITE_P(ChipIndexes, VexanBackEndStep, ::testing::Values(26, 20));

// Calls the back end directly with an empty linker, so the shader counts are its only sign of
// which stages exist.
TEST_F(BackEndStep, AComputeOnlyProgramAnswersOnlyItsComputeResult) {
  GLLinker linker;
  StageShaderCounts counts{};
  // The counts are indexed by the stage's number in program-source order, not by the Stage value
  // itself, hence the conversion.
  counts[static_cast<size_t>(StageNumber(Stage::kCompute, StageOrder::kProgramSources))] = 1;
  SCLLinkResult* link = RunBackEnd(*context_, linker, record_, counts, nullptr);
  ASSERT_NE(link, nullptr);
  for (Stage stage : kAllStages)
    EXPECT_EQ(link->At(stage) != nullptr, stage == Stage::kCompute) << static_cast<int>(stage);
  EXPECT_EQ(link->At(Stage::kCompute)->status, kStatusStageUnsupported);
  Free(link);
}

// The stages' shader information reaches the link results: the resources
// the code uses, the vertex inputs declared and the compile record's
// fragment result.
TEST_F(BackEndStep, ShaderInformationReachesTheLinkResults) {
  record_.words[ShaderCompileRecord::kWordFragmentResultA] = 5;
  AddShader(ProgramSources::kVertexSlot, kVertexGlsl);
  AddShader(ProgramSources::kFragmentSlot, kFragmentGlsl);
  SCLLinkResult* link = Link();
  ASSERT_NE(link, nullptr);
  const SCLShaderInfo& vertex = link->At(Stage::kVertex)->shaderInfo;
  const SCLShaderInfo& fragment = link->At(Stage::kFragment)->shaderInfo;
  // The vertex stage reports both masks combined, 0x4 | 0x1 = 5, while the fragment stage below
  // reports the used resources alone, 4.
  EXPECT_EQ(vertex.counters[13], static_cast<int32_t>(Compiler::kUsedResources | Compiler::kResourceMaskA));
  EXPECT_GT(vertex.counters[10], 0);
  EXPECT_EQ(fragment.counters[13], static_cast<int32_t>(Compiler::kUsedResources));
  EXPECT_EQ(fragment.counters[8], 5);
  EXPECT_EQ(fragment.counters[9], 0);
  EXPECT_EQ(fragment.words, (std::array<int32_t, 4>{-1, -1, -1, -1}));
  // Nothing asked for the results to be marked.
  EXPECT_EQ(link->At(Stage::kFragment)->lastWord, 0);
  Free(link);

  // With the second fragment result set, the first is not reported.
  record_.words[ShaderCompileRecord::kWordFragmentResultB] = 3;
  // Word A still holds 5 from the first link, so the 0 in counter 8 shows that word B takes
  // precedence and not that A was cleared. The same sources are linked a second time without being
  // added again.
  link = Link();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->At(Stage::kFragment)->shaderInfo.counters[8], 0);
  EXPECT_EQ(link->At(Stage::kFragment)->shaderInfo.counters[9], 3);
  Free(link);
}

TEST_F(BackEndStep, MarkResultsMarksGoodResultsButTheDomainOne) {
  SCLLinkResult link;
  for (SCLCompileResult*& r : link.results) r = context_->NewResult();
  // Index 4 is the fragment result. Failing it shows that marking skips results that are not good.
  link.results[4]->status = kStatusFailure;
  backend::BeiStageSet set;
  MarkResults(set, link);  // neither flag set: nothing marked
  for (const SCLCompileResult* r : link.results) EXPECT_EQ(r->lastWord, 0);
  // Either flag alone must be enough, so each pass starts from a fresh set and raises just one of
  // them.
  for (uint32_t flags : {1u, 2u}) {
    backend::BeiStageSet marked;
    (flags == 1 ? marked.context.fixed.backendFlags : marked.flagWord) = 1;
    // The preset 7 separates a result that was left alone from one that was written with 0: the
    // domain result ends as 0, whereas the failed fragment result and the compute result keep
    // their 7.
    for (SCLCompileResult* r : link.results) r->lastWord = 7;
    MarkResults(marked, link);
    // Vertex, hull, domain, geometry, fragment (failed), compute.
    std::array<int32_t, 6> expected = {1, 1, 0, 1, 7, 7};
    for (size_t k = 0; k < link.results.size(); ++k) EXPECT_EQ(link.results[k]->lastWord, expected[k]) << k;
  }
  for (SCLCompileResult* r : link.results) FreeCompileResult(context_.get(), r);
}

// The fragment stage hands its state to a vertex stage that still compiles.
TEST(BackEndStepOrder, FragmentReportsItsStateOnlyToAPendingVertexStage) {
  // A stage that compiles nothing: it logs its number when asked to prepare and reports 7 as its
  // state, a value the test can recognise in another stage's record.
  struct Object final : backend::BeiBase {
    Object(backend::BackendStage s, std::vector<int>* order)
        : BeiBase(s, {}, {}, nullptr), order_(order) {}
    void GetStageState(backend::StageStateRecord& r) const override { r.outputWord = 7; }
    int32_t PrepareFromIL() override {
      order_->push_back(static_cast<int>(Stage()));
      return 1;
    }
    std::vector<int>* order_;
  };
  // Declared before the stage sets, and therefore destroyed after them, because the stage objects
  // keep a pointer to it.
  std::vector<int> order;
  backend::BeiStageSet set;
  // Each object is stored at the index equal to its stage number; indexes 3 and 4 stay null and
  // must be skipped.
  for (int i : {0, 1, 2, 5}) set.stages[i] = std::make_unique<Object>(static_cast<backend::BackendStage>(i), &order);
  backend::BeiHelper helper({});
  EXPECT_EQ(RunStageSetOnOneThread(set, helper).size(), 4u);
  // The fragment stage (1) runs first and the vertex stage (0) only after stage 2, so the
  // fragment's state is available before the vertex stage prepares.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 5}));
  EXPECT_EQ(set.stages[0]->stageState.outputWord, 7);

  // A vertex stage whose result is good is neither compiled nor told.
  backend::StageResult good;
  good.container = static_cast<uint8_t*>(os::MemAlloc(1, 4));
  good.containerSize = 4;
  backend::BeiStageSet second;
  order.clear();
  second.stages[0] = std::make_unique<Object>(backend::BackendStage::kVertex, &order);
  second.stages[1] = std::make_unique<Object>(backend::BackendStage::kFragment, &order);
  // Has to come before the run: holding a good result is what takes the vertex stage out of the
  // pending ones. One answer is then expected instead of two.
  second.stages[0]->ReuseResult(&good);
  EXPECT_EQ(RunStageSetOnOneThread(second, helper).size(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1}));
  // Still -1, not the 7 that the fragment object would have reported, so no state was passed on.
  EXPECT_EQ(second.stages[0]->stageState.outputWord, -1);
}

// The three exports over the first slice on chip 32: each reads the
// container of the caller's stage.
class SliceExports : public BackEndStep {
 protected:
  // The structure is cleared first so that every field not set here reaches the export as zero.
  // The source pointer refers to a string constant and stays valid after the return.
  static ShaderAnalysisInput Input() {
    ShaderAnalysisInput in;
    std::memset(&in, 0, sizeof in);
    in.version = 286;
    in.source = kFragmentGlsl;
    in.shaderKind = 2;
    return in;
  }
  // Size goes in as the buffer's capacity, 65536 bytes. The text comes back cut at the first null
  // character, which drops the unused padding. The IL export takes no chip index.
  std::pair<int, std::string> Text(bool hardware) {
    const ShaderAnalysisInput in = Input();
    std::string out(1 << 16, '\0');
    int size = static_cast<int>(out.size());
    const int r = hardware ? ORV_DisassembleHWShader(&in, 32, out.data(), &size)
                           : ORV_DisassembleILShader(&in, out.data(), &size);
    return {r, std::string(out.c_str())};
  }
  // Never read by the tests; it is a member so that its lifetime spans each test's export calls.
  ProgramFrontEndInstall install_;
};

TEST_F(SliceExports, AllThreeReadTheFragmentContainer) {
  const auto [hw, hwText] = Text(true);
  EXPECT_EQ(hw, 1) << hwText;
  EXPECT_FALSE(hwText.empty());
  const auto [il, ilText] = Text(false);
  EXPECT_EQ(il, 1) << ilText;
  EXPECT_NE(ilText.find("sample_resource(0)_sampler(0)"), std::string::npos) << ilText;
  const ShaderAnalysisInput in = Input();
  HwStatsRecord stats;
  std::memset(&stats, 0, sizeof stats);
  stats.version = 287;
  ASSERT_EQ(ORV_CalcHWStats(&in, 32, &stats), 1);
  // This value exists only in the compiler double, so finding it here shows that the double's
  // record travelled through the container into the statistics.
  EXPECT_EQ(stats.codeHeaderWord, Compiler::kCodeHeaderWord);
  // Every input record counts: the two interpolated inputs, then the
  // resources the code uses (the linked sampler's unit 0 twice, resource 2).
  EXPECT_EQ(stats.inputCount, 5);
}

// The hardware answers fail with the stage's text; the IL answer needs only
// the IL, which the stage's container still holds.
TEST_F(SliceExports, WithoutCodeTheHardwareExportsAnswerTheStageFailure) {
  // Set before the first export call, since the code is collected during the exports. The next
  // fixture's constructor turns it on again.
  Compiler::leaveCode = false;
  const auto [hw, hwText] = Text(true);
  EXPECT_EQ(hw, 0);
  EXPECT_NE(hwText.find("Fragment Shader not supported by HW"), std::string::npos) << hwText;
  const auto [il, ilText] = Text(false);
  EXPECT_EQ(il, 1) << ilText;
  EXPECT_NE(ilText.find("sample_resource(0)_sampler(0)"), std::string::npos) << ilText;
  const ShaderAnalysisInput in = Input();
  HwStatsRecord stats;
  std::memset(&stats, 0, sizeof stats);
  stats.version = 287;
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &stats), 0);
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// The product's binding today: no link steps of the translation yet. The
// export answers the link's own failure, and nothing is left behind.
TEST(ProductLinkServices, WithoutLinkStepsTheExportAnswersTheLinkFailure) {
  ProgramFrontEndInstall install;
  // This test has no fixture to restore the services, so it does so by hand at the end. The checks
  // in between are EXPECTs on purpose: an ASSERT would return early and leave the null link steps
  // installed for later tests.
  const ProgramLinkServices previous = SetProgramLinkServices({nullptr, &RunBackEnd});
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = kFragmentGlsl;
  in.shaderKind = 2;
  std::string out(4096, '\0');
  int size = static_cast<int>(out.size());
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, out.data(), &size), 0);
  EXPECT_NE(std::string(out.c_str()).find("link steps"), std::string::npos) << out.c_str();
  SetProgramLinkServices(previous);
}

}  // namespace
}  // namespace orv::SCL

namespace orv::SCL {
namespace {

// A whole tessellation program on a Vexan chip, linked by the translation's
// own steps: every stage reaches the compiler double and answers a container.
TEST_F(BackEndStep, ATessellationProgramGivesEveryStageAContainerOnAVexanChip) {
  // Replaces the fixture's SliceSteps for this one link, so here the compiled IL comes from the
  // sources below and not from the slice.
  const ProgramLinkServices previous = SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd});
  // A second context beside the fixture's own, which was made for chip 0. Everything the link
  // returns belongs with this one.
  testing::ContextScope vexan(19);
  constexpr char kHeader[] = "#version 330\n#extension GL_ARB_tessellation_shader : enable\n";
  const std::string vertex = std::string(kHeader) + "in vec3 p;\nout vec3 worldPos;\nvoid main() { worldPos = p; }\n";
  const std::string control = std::string(kHeader) +
                              "layout(vertices = 3) out;\nin vec3 worldPos[];\nout vec3 controlPos[];\n"
                              "void main() { controlPos[gl_InvocationID] = worldPos[0];\n"
                              "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelInner[0] = 3.0; }\n";
  const std::string evaluation = std::string(kHeader) +
                                 "layout(triangles) in;\nin vec3 controlPos[];\nout vec2 uv;\n"
                                 "void main() { uv = gl_TessCoord.xy; gl_Position = vec4(controlPos[1], 1.0); }\n";
  const std::string fragment = std::string("#version 330\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.0, 1.0); }\n");
  AddShader(ProgramSources::kVertexSlot, vertex.c_str());
  AddShader(3, control.c_str());  // hull slot
  AddShader(4, evaluation.c_str());  // domain slot
  AddShader(ProgramSources::kFragmentSlot, fragment.c_str());
  SCLLinkResult* link = SCLLinkProgram(vexan.get(), sources_, record_, nullptr, nullptr);
  // Put back straight after the link and before the first ASSERT, which could otherwise leave the
  // test with the replacement still installed.
  SetProgramLinkServices(previous);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(Compiler::compiled.size(), 4u);
  for (Stage stage : {Stage::kVertex, Stage::kHull, Stage::kDomain, Stage::kFragment}) {
    SCLCompileResult* result = link->At(stage);
    ASSERT_NE(result, nullptr) << static_cast<int>(stage);
    EXPECT_EQ(result->status, kStatusSuccess) << static_cast<int>(stage) << "\n" << result->log.Text();
    EXPECT_NE(result->container, nullptr) << static_cast<int>(stage);
  }
  // The fixture's Free() would use the chip 0 context, so the results are released here with the
  // context that linked them.
  for (SCLCompileResult* r : link->results) FreeCompileResult(vexan.get(), r);
  delete link;
}

}  // namespace
}  // namespace orv::SCL
