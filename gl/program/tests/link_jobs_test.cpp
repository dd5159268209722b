// Link threads and the link-job queue, and the threaded front end: programs
// of every stage kind answer byte for byte the same with the front-end and
// back-end switches on, and as link jobs on link threads, as with every
// switch off; the retry rules of compile and link jobs; the queue's refusals;
// workers and link threads that cannot start; a fall back asked for on a
// link thread; and jobs from four threads on two contexts while the link
// threads are stopped and restarted.
#include "gl/program/link_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "analysis/frontend/resource_limits.h"
#include "analysis/os/memory.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace orv::SCL::link_jobs_test {
namespace {

constexpr const char* kVertex =
    "varying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { uv = gl_Vertex.xy; tint = gl_Color; gl_Position = gl_Vertex; }\n";
constexpr const char* kFragment =
    "uniform sampler2D t;\nvarying vec2 uv;\nvarying vec4 tint;\n"
    "void main() { gl_FragColor = texture2D(t, uv) * tint + tint; }\n";
constexpr const char* kGeometryVertex =
    "#version 150\nin vec4 p;\nout vec4 vp;\nvoid main() { vp = p; gl_Position = p; }\n";
constexpr const char* kGeometry =
    "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
    "in vec4 vp[];\nout vec4 gp;\n"
    "void main() { for (int i = 0; i < 3; ++i) { gp = vp[i]; gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
    "  EndPrimitive(); }\n";
constexpr const char* kGeometryFragment =
    "#version 150\nin vec4 gp;\nout vec4 c;\nvoid main() { c = gp * 0.5; }\n";
constexpr const char* kTessVertex =
    "#version 400\nin vec3 p;\nout vec3 worldPos;\nvoid main() { worldPos = p; gl_Position = vec4(p, 1.0); }\n";
constexpr const char* kTessControl =
    "#version 400\nlayout(vertices = 3) out;\nin vec3 worldPos[];\nout vec3 controlPos[];\n"
    "void main() {\n  controlPos[gl_InvocationID] = worldPos[gl_InvocationID];\n"
    "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 3.0; gl_TessLevelOuter[2] = 4.0;\n"
    "  gl_TessLevelInner[0] = 5.0;\n}\n";
constexpr const char* kTessEvaluation =
    "#version 400\nlayout(triangles, equal_spacing, ccw) in;\nin vec3 controlPos[];\nout vec2 uv;\n"
    "void main() {\n  vec3 p = gl_TessCoord.x * controlPos[0] + gl_TessCoord.y * controlPos[1] + "
    "gl_TessCoord.z * controlPos[2];\n  uv = p.xz;\n  gl_Position = vec4(p, 1.0);\n}\n";
constexpr const char* kTessFragment = "#version 400\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.0, 1.0); }\n";
constexpr const char* kCompute =
    "#version 430\nlayout(local_size_x = 8) in;\nlayout(std430, binding = 0) buffer B { float v[]; };\n"
    "void main() { v[gl_GlobalInvocationID.x] *= 2.0; }\n";
// Chips whose language stops at 330 take the tessellation and compute
// stages through their extensions.
constexpr const char* kExtensionTessVertex =
    "#version 330\nin vec3 p;\nout vec3 worldPos;\nvoid main() { worldPos = p * 2.0; gl_Position = vec4(p, 1.0); }\n";
constexpr const char* kExtensionTessControl =
    "#version 330\n#extension GL_ARB_tessellation_shader : enable\nlayout(vertices = 3) out;\n"
    "in vec3 worldPos[];\nout vec3 controlPos[];\n"
    "void main() {\n  controlPos[gl_InvocationID] = worldPos[gl_InvocationID];\n"
    "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 3.0; gl_TessLevelOuter[2] = 4.0;\n"
    "  gl_TessLevelInner[0] = 5.0;\n}\n";
constexpr const char* kExtensionTessEvaluation =
    "#version 330\n#extension GL_ARB_tessellation_shader : enable\nlayout(triangles, equal_spacing, ccw) in;\n"
    "in vec3 controlPos[];\nout vec2 uv;\n"
    "void main() {\n  vec3 q = gl_TessCoord.x * controlPos[0] + gl_TessCoord.y * controlPos[1] + "
    "gl_TessCoord.z * controlPos[2];\n  uv = q.xz;\n  gl_Position = vec4(q, 1.0);\n}\n";
constexpr const char* kExtensionTessFragment =
    "#version 330\nin vec2 uv;\nout vec4 c;\nvoid main() { c = vec4(uv, 0.0, 1.0); }\n";
constexpr const char* kExtensionCompute =
    "#version 330\n#extension GL_ARB_compute_shader : enable\nlayout(local_size_x = 8) in;\n"
    "void main() { barrier(); }\n";
constexpr const char* kFiveStageGeometry =
    "#version 330\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
    "in vec2 uv[];\nout vec2 gv;\n"
    "void main() { for (int i = 0; i < 3; ++i) { gv = uv[i] * 0.5; gl_Position = gl_in[i].gl_Position; EmitVertex(); }\n"
    "  EndPrimitive(); }\n";
constexpr const char* kFiveStageFragment =
    "#version 330\nin vec2 gv;\nout vec4 c;\nvoid main() { c = vec4(gv, 0.0, 1.0); }\n";
constexpr const char* kBrokenFragment = "void main() { gl_FragColor = vec4(1.0) + ; }\n";

constexpr int kHullSlot = 3, kDomainSlot = 4, kComputeSlot = 5;

struct Program {
  const char* name;
  std::vector<std::pair<int, const char*>> shaders;  // program-source slot, text
};

const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {"vertex and fragment", {{ProgramSources::kVertexSlot, kVertex}, {ProgramSources::kFragmentSlot, kFragment}}},
      {"geometry",
       {{ProgramSources::kVertexSlot, kGeometryVertex},
        {ProgramSources::kGeometrySlot, kGeometry},
        {ProgramSources::kFragmentSlot, kGeometryFragment}}},
      {"tessellation",
       {{ProgramSources::kVertexSlot, kTessVertex},
        {kHullSlot, kTessControl},
        {kDomainSlot, kTessEvaluation},
        {ProgramSources::kFragmentSlot, kTessFragment}}},
      {"compute", {{kComputeSlot, kCompute}}},
      {"tessellation by extension",
       {{ProgramSources::kVertexSlot, kExtensionTessVertex},
        {kHullSlot, kExtensionTessControl},
        {kDomainSlot, kExtensionTessEvaluation},
        {ProgramSources::kFragmentSlot, kExtensionTessFragment}}},
      {"compute by extension", {{kComputeSlot, kExtensionCompute}}},
      {"five stages",
       {{ProgramSources::kVertexSlot, kExtensionTessVertex},
        {kHullSlot, kExtensionTessControl},
        {kDomainSlot, kExtensionTessEvaluation},
        {ProgramSources::kGeometrySlot, kFiveStageGeometry},
        {ProgramSources::kFragmentSlot, kFiveStageFragment}}},
      {"failing fragment", {{ProgramSources::kVertexSlot, kVertex}, {ProgramSources::kFragmentSlot, kBrokenFragment}}},
  };
  return programs;
}

// Sources that free themselves.
struct Sources {
  explicit Sources(const Program& program) {
    sources.Init();
    for (const auto& [slot, text] : program.shaders) {
      sources.slots[slot].shaderCount = 1;
      sources.slots[slot].sources.InitSized(1);
      sources.slots[slot].sources[0].PushCStr(text);
    }
  }
  ~Sources() { sources.Destroy(); }
  ProgramSources sources;
};

struct Record {
  Record() { record.Init(); }
  ~Record() { record.Destroy(); }
  ShaderCompileRecord record;
};

struct Switches {
  bool frontEnd = false, backEnd = false, link = false;
};

constexpr int32_t kVariant = 7;

// A context of a chip index; `limitsChip` (an export chip id, 0: none) sets
// the resource limits.
SCLContext* MakeIndexContext(int32_t chipIndex, int32_t revision, uint32_t limitsChip, Switches switches) {
  CapabilityBlock capabilities;
  capabilities.Init();
  SCLOptionBlock options;
  InitOptionBlock(options);
  if (limitsChip != 0)
    SetResourceLimitsForClass(ChipToLimitsClass(limitsChip), options.vertexLimits, options.fragmentLimits);
  SetSwitch(options, Switch::kFrontEndThreads, switches.frontEnd);
  SetSwitch(options, Switch::kBackEndThreads, switches.backEnd);
  SetSwitch(options, Switch::kLinkThreads, switches.link);
  // A variant word of its own: never a context the exports or other tests
  // keep cached with other switches.
  return SCLContext::GetOrCreate(capabilities, options, SCLChipKey{chipIndex, revision, kVariant});
}

SCLContext* MakeContext(uint32_t chip, Switches switches) {
  return MakeIndexContext(static_cast<int32_t>(ChipToTargetIndex(chip)), ChipToRevisionCode(chip), chip, switches);
}

// A stage's answer: its container's size and hash, log and status.
std::string Describe(const SCLCompileResult* r) {
  if (r == nullptr) return "-";
  const std::string_view container(reinterpret_cast<const char*>(r->container), r->containerSize);
  return std::to_string(r->containerSize) + ":" + std::to_string(std::hash<std::string_view>{}(container)) + "|" +
         r->log.Text() + "|" + std::to_string(r->status);
}

// Frees a link answer and describes its six results.
std::vector<std::string> Settle(SCLContext* context, SCLLinkResult* link) {
  std::vector<std::string> answer;
  if (link == nullptr) return answer;
  for (SCLCompileResult* r : link->results) {
    answer.push_back(Describe(r));
    FreeCompileResult(context, r);
  }
  delete link;
  return answer;
}

std::vector<std::string> LinkOnEntry(SCLContext* context, const Program& program) {
  Sources s(program);
  Record r;
  return Settle(context, SCLLinkProgram(context, s.sources, r.record));
}

std::vector<std::string> LinkAsJob(SCLContext* context, const Program& program, bool* queued = nullptr) {
  Sources s(program);
  Record r;
  LinkJob job;
  job.kind = static_cast<int32_t>(LinkJobKind::kLink);
  job.sources = &s.sources;
  job.record = &r.record;
  const bool accepted = SubmitLinkJob(*context, job);
  if (queued != nullptr) *queued = accepted;
  return accepted ? Settle(context, job.linkResult) : std::vector<std::string>{};
}

class LinkJobsTest : public ::testing::Test {
 protected:
  LinkJobsTest() : previous_(SetProgramLinkServices({&TranslationLinkStepsInstance(), &RunBackEnd})) {}
  ~LinkJobsTest() override {
    SetProgramLinkServices(previous_);
    FailWorkerStartsForTesting(0);
  }
  ProgramLinkServices previous_;
};

// ---- the same answers on every path

TEST_F(LinkJobsTest, ProgramsAnswerTheSameOnWorkersAndLinkThreads) {
  // Each link in a new context, as the exports do: a context's workspace
  // remembers the warnings it has given.
  // `workers`: the back-end workers the link started.
  auto linkIn = [](uint32_t chip, Switches switches, const Program& program, bool asJob,
                   std::vector<int>* workers = nullptr) {
    SCLContext* context = MakeContext(chip, switches);
    EXPECT_NE(context, nullptr);
    std::vector<std::string> answer = asJob ? LinkAsJob(context, program) : LinkOnEntry(context, program);
    if (asJob) { EXPECT_GT(context->LinkJobs().StartedThreads(), 0); }
    EXPECT_FALSE(context->ThreadingFallbackPending());
    for (int slot = 0; workers != nullptr && slot < BackEndWorkers::kCount; ++slot)
      if (context->BackEndWorkerSet().At(slot).Running()) workers->push_back(slot);
    SCLContext::Release(context);
    return answer;
  };
  // Stages split over workers on the Vexan chip: geometry beside vertex and
  // fragment, and hull and domain.
  const std::map<std::string, std::vector<int>> splitOn41 = {
      {"vertex and fragment", {0, 2}},
      {"geometry", {0, 1, 2}},
      {"tessellation by extension", {0, 2, 3, 4}},
      {"five stages", {0, 1, 2, 3, 4}}};
  const int starts = WorkerStartsForTesting();
  for (uint32_t chip : {32u, 41u}) {
    int containers = 0;
    for (const Program& program : Programs()) {
      const std::string what = std::string(program.name) + " chip " + std::to_string(chip);
      // Once-per-process warnings and first-use state go with a first link.
      linkIn(chip, {}, program, false);
      const std::vector<std::string> expected = linkIn(chip, {}, program, false);
      for (const std::string& stage : expected) containers += stage.ends_with("|0") && stage[0] != '0';
      std::vector<int> workers;
      EXPECT_EQ(linkIn(chip, {true, true, false}, program, false, &workers), expected) << what << " on workers";
      if (chip == 41 && splitOn41.count(program.name)) {
        EXPECT_EQ(workers, splitOn41.at(program.name)) << what;
        // Every stage reached the hardware compiler and has its container
        // (the shipped compiler refuses the tessellation stages: status 12).
        for (const std::string& stage : expected) EXPECT_TRUE(stage == "-" || stage[0] != '0') << what << ": " << stage;
      }
      EXPECT_EQ(linkIn(chip, {true, true, true}, program, true), expected) << what << " as a link job";
    }
    // The table reaches the back end: stages of several programs compiled.
    EXPECT_GE(containers, 4) << chip;
  }
  EXPECT_GT(WorkerStartsForTesting(), starts);
}

// The scalar/vector chips (no export chip id names them) hand their target
// description from stage to stage on workers as on one thread.
TEST_F(LinkJobsTest, ScalarVectorChipProgramsAnswerTheSameOnWorkers) {
  for (const int32_t chipIndex : {22, 28}) {
    for (const Program& program : Programs()) {
      const std::string what = std::string(program.name) + " chip index " + std::to_string(chipIndex);
      auto linkIn = [&](Switches switches) {
        SCLContext* context = MakeIndexContext(chipIndex, 1, 0, switches);
        EXPECT_NE(context, nullptr);
        std::vector<std::string> answer = LinkOnEntry(context, program);
        SCLContext::Release(context);
        return answer;
      };
      linkIn({});
      const std::vector<std::string> expected = linkIn({});
      EXPECT_EQ(linkIn({false, true, false}), expected) << what;
    }
  }
}

// Every shader of the corpus as a one-stage program: a link job on a link
// thread of a context with every switch on answers what the entry answers
// with every switch off.
TEST_F(LinkJobsTest, CorpusProgramsAnswerTheSameAsLinkJobs) {
  namespace fs = std::filesystem;
  const char* root = std::getenv("ORV_SOURCE_DIR");
  const fs::path folder = fs::path(root != nullptr ? root : ".") / "tests" / "shaders" / "valid";
  const std::map<std::string, int> slots = {{".vert", ProgramSources::kVertexSlot},
                                            {".frag", ProgramSources::kFragmentSlot},
                                            {".geom", ProgramSources::kGeometrySlot},
                                            {".tesc", kHullSlot},
                                            {".tese", kDomainSlot}};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (slots.count(entry.path().extension().string())) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 40u);
  std::vector<std::string> sources;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sources.push_back(text.str());
  }
  auto programOf = [&](size_t i) {
    return Program{"corpus", {{slots.at(files[i].extension().string()), sources[i].c_str()}}};
  };
  // Once-per-process warnings go with a first pass.
  SCLContext* warm = MakeContext(32, {});
  for (size_t i = 0; i < files.size(); ++i) LinkOnEntry(warm, programOf(i));
  SCLContext::Release(warm);
  for (uint32_t chip : {32u, 41u}) {
    for (size_t i = 0; i < files.size(); ++i) {
      const fs::path& file = files[i];
      const Program program = programOf(i);
      // New contexts for each, as the exports make them.
      SCLContext* one = MakeContext(chip, {});
      const std::vector<std::string> expected = LinkOnEntry(one, program);
      SCLContext::Release(one);
      SCLContext* threaded = MakeContext(chip, {true, true, true});
      EXPECT_EQ(LinkAsJob(threaded, program), expected) << file.filename() << " chip " << chip;
      SCLContext::Release(threaded);
    }
  }
}

// A front-end worker that cannot start leaves its stage to the calling
// thread: the same answer, and one thread from the next entry on.
TEST_F(LinkJobsTest, AFrontEndWorkerThatCannotStartCompilesItsStageHere) {
  const Program& program = Programs()[0];
  SCLContext* one = MakeContext(41, {});
  const std::vector<std::string> expected = LinkOnEntry(one, program);
  SCLContext::Release(one);

  SCLContext* context = MakeContext(41, {true, false, false});
  FailWorkerStartsForTesting(1);
  EXPECT_EQ(LinkOnEntry(context, program), expected);
  FailWorkerStartsForTesting(0);
  EXPECT_TRUE(context->ThreadingFallbackPending());
  const int starts = WorkerStartsForTesting();
  EXPECT_EQ(LinkOnEntry(context, program), expected);
  EXPECT_FALSE(SwitchOn(context->Options(), Switch::kFrontEndThreads));
  EXPECT_EQ(WorkerStartsForTesting(), starts);
  SCLContext::Release(context);
}

// A link thread that cannot start: the queued job runs on the submitting
// thread; the next submission finds one thread.
TEST_F(LinkJobsTest, ALinkThreadThatCannotStartLeavesTheJobToTheSubmitter) {
  const Program& program = Programs()[0];
  SCLContext* one = MakeContext(32, {});
  const std::vector<std::string> expected = LinkOnEntry(one, program);
  SCLContext::Release(one);

  SCLContext* context = MakeContext(32, {false, false, true});
  FailWorkerStartsForTesting(1);
  bool queued = false;
  EXPECT_EQ(LinkAsJob(context, program, &queued), expected);
  EXPECT_TRUE(queued);
  FailWorkerStartsForTesting(0);
  EXPECT_TRUE(context->ThreadingFallbackPending());
  EXPECT_EQ(LinkAsJob(context, program), expected);
  EXPECT_FALSE(SwitchOn(context->Options(), Switch::kLinkThreads));
  EXPECT_EQ(context->LinkJobs().StartedThreads(), 0);
  SCLContext::Release(context);
}

// ---- retries

struct CompileJobResult {
  int32_t status = -1;
  int32_t pathWord = -1;
};

CompileJobResult RunCompileJob(SCLContext* context, int32_t kind, const char* text) {
  Record r;
  SCLCompileRequest request;
  request.text = text;
  request.length = static_cast<uint32_t>(std::strlen(text));
  request.kind = kind;
  LinkJob job;
  job.kind = static_cast<int32_t>(LinkJobKind::kCompile);
  job.request = &request;
  job.record = &r.record;
  EXPECT_TRUE(SubmitLinkJob(*context, job));
  CompileJobResult answer;
  if (job.compileResult != nullptr) answer.status = job.compileResult->status;
  answer.pathWord = r.record.words[kRecordWordHardwarePath];
  FreeCompileResult(context, job.compileResult);
  return answer;
}

TEST_F(LinkJobsTest, AFailingGlslCompileJobIsRetriedWithTheHardwarePathOffButAnArbJobIsNot) {
  static std::atomic<int> arbCalls{0};
  CompileHandlers handlers = GetCompileHandlers();
  handlers.arbVertex = [](SCLContext& context, const SCLCompileRequest&, ShaderCompileRecord&,
                          const void*) -> SCLCompileResult* {
    ++arbCalls;
    SCLCompileResult* result = context.NewResult();
    result->MakeError();
    return result;
  };
  const CompileHandlers previous = SetCompileHandlers(handlers);
  SCLContext* context = MakeContext(41, {false, false, true});

  CompileJobResult fragment = RunCompileJob(context, kKindGlslFragment, kBrokenFragment);
  EXPECT_EQ(fragment.status, kStatusFailure);
  EXPECT_EQ(fragment.pathWord, kHardwarePathOff);

  CompileJobResult good = RunCompileJob(context, kKindGlslFragment, "void main() { gl_FragColor = vec4(1.0); }\n");
  EXPECT_EQ(good.status, kStatusSuccess);
  EXPECT_EQ(good.pathWord, 0);

  arbCalls = 0;
  CompileJobResult arb = RunCompileJob(context, kKindArbVertex, "!!ARBvp1.0\nEND\n");
  EXPECT_EQ(arb.status, kStatusFailure);
  EXPECT_EQ(arb.pathWord, 0);
  EXPECT_EQ(arbCalls, 1);

  SCLContext::Release(context);
  SetCompileHandlers(previous);
}

// A back end that answers status 12 for one stage while the hardware path
// is on (or always), with containers, so that a link that does not stand
// leaks unless it is freed whole.
struct RefusingBackEnd {
  static inline std::atomic<int> calls{0};
  static inline Stage refused = Stage::kFragment;
  static inline bool refuseAlways = false;

  static SCLLinkResult* Step(SCLContext& context, GLLinker&, ShaderCompileRecord& record, const StageShaderCounts&,
                             const SCLLinkResult*) {
    ++calls;
    const bool refuse = refuseAlways || HardwarePathOn(record);
    auto* link = new SCLLinkResult;
    for (Stage stage : kAllStages) {
      SCLCompileResult* r = context.NewResult();
      r->resultKind = StageNumber(stage, StageOrder::kSourceKind);
      r->container = static_cast<uint8_t*>(os::MemAlloc(0, 16));
      std::memset(r->container, calls.load(), 16);
      r->containerSize = 16;
      if (refuse && stage == refused) r->status = kStatusStageUnsupported;
      link->At(stage) = r;
    }
    return link;
  }
};

TEST_F(LinkJobsTest, ALinkIsRetriedOnlyForAGraphicsStageTheHardwarePathRefused) {
  SetProgramLinkServices({&TranslationLinkStepsInstance(), &RefusingBackEnd::Step});
  SCLContext* context = MakeContext(41, {false, false, true});
  const struct {
    Stage refused;
    bool always;
    int calls;
    int32_t fragmentStatus;
    int32_t refusedStatus;
    uint8_t containerByte;  // which link's results stand
  } cases[] = {
      {Stage::kFragment, false, 2, kStatusSuccess, kStatusSuccess, 2},
      {Stage::kDomain, false, 2, kStatusSuccess, kStatusSuccess, 2},
      {Stage::kFragment, true, 2, kStatusStageUnsupported, kStatusStageUnsupported, 1},
      {Stage::kCompute, false, 1, kStatusSuccess, kStatusStageUnsupported, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StageNumber(c.refused, StageOrder::kSourceKind));
    RefusingBackEnd::calls = 0;
    RefusingBackEnd::refused = c.refused;
    RefusingBackEnd::refuseAlways = c.always;
    Sources s(Programs()[0]);
    Record r;
    LinkJob job;
    job.kind = static_cast<int32_t>(LinkJobKind::kLink);
    job.sources = &s.sources;
    job.record = &r.record;
    ASSERT_TRUE(SubmitLinkJob(*context, job));
    ASSERT_NE(job.linkResult, nullptr);
    EXPECT_EQ(RefusingBackEnd::calls, c.calls);
    EXPECT_EQ(job.linkResult->At(Stage::kFragment)->status, c.fragmentStatus);
    EXPECT_EQ(job.linkResult->At(c.refused)->status, c.refusedStatus);
    EXPECT_EQ(job.linkResult->At(Stage::kVertex)->container[0], c.containerByte);
    EXPECT_EQ(HardwarePathOn(r.record), c.calls == 1);
    Settle(context, job.linkResult);
  }
  SCLContext::Release(context);
}

// ---- the queue

TEST_F(LinkJobsTest, TheQueueRefusesOtherKindsAndJobsBeyondItsRing) {
  SCLContext* context = MakeContext(32, {false, false, true});
  LinkJob other;
  other.kind = 2;
  EXPECT_FALSE(SubmitLinkJob(*context, other));
  EXPECT_FALSE(other.Completed());

  context->LinkJobs().LimitRingForTesting(0);
  Sources s(Programs()[0]);
  Record r;
  LinkJob full;
  full.kind = static_cast<int32_t>(LinkJobKind::kLink);
  full.sources = &s.sources;
  full.record = &r.record;
  EXPECT_FALSE(SubmitLinkJob(*context, full));
  EXPECT_EQ(full.linkResult, nullptr);
  context->LinkJobs().LimitRingForTesting(LinkJobQueue::kRingSize);
  EXPECT_TRUE(SubmitLinkJob(*context, full));
  Settle(context, full.linkResult);
  SCLContext::Release(context);
}

// A back end that holds its link thread until released.
struct BlockingBackEnd {
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline bool open = true;
  static inline int inside = 0;
  static inline std::function<void(SCLContext&)> whileInside;

  static SCLLinkResult* Step(SCLContext& context, GLLinker& linker, ShaderCompileRecord& record,
                             const StageShaderCounts& counts, const SCLLinkResult* earlier) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ++inside;
      changed.notify_all();
      changed.wait(lock, [] { return open; });
      --inside;
    }
    if (whileInside) whileInside(context);
    return RunBackEnd(context, linker, record, counts, earlier);
  }
  static void Close() {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
  }
  static void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
  static void WaitInside(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return inside >= count; });
  }
};

// A fall back asked for on a link thread is only recorded (stopping the link
// threads there would wait for itself); the next submission carries it out.
TEST_F(LinkJobsTest, AFallBackOnALinkThreadWaitsForTheNextSubmission) {
  SetProgramLinkServices({&TranslationLinkStepsInstance(), &BlockingBackEnd::Step});
  BlockingBackEnd::whileInside = [](SCLContext& context) { context.DisableThreading(); };
  SCLContext* context = MakeContext(41, {true, true, true});
  const std::vector<std::string> first = LinkAsJob(context, Programs()[0]);
  BlockingBackEnd::whileInside = nullptr;
  ASSERT_EQ(first.size(), 6u);
  EXPECT_TRUE(context->ThreadingFallbackPending());
  EXPECT_TRUE(SwitchOn(context->Options(), Switch::kLinkThreads));
  EXPECT_EQ(LinkAsJob(context, Programs()[0]), first);
  EXPECT_FALSE(context->ThreadingFallbackPending());
  EXPECT_FALSE(SwitchOn(context->Options(), Switch::kLinkThreads));
  EXPECT_EQ(context->LinkJobs().StartedThreads(), 0);
  SCLContext::Release(context);
}

// Jobs from four threads on two contexts of different chips; the link
// threads are held busy in the back end while a stop is under way, then
// stopped, released and restarted between rounds. Every job answers
// what the one-thread link of its chip answers.
TEST_F(LinkJobsTest, JobsFromFourThreadsOnTwoContextsWithStopsInBetween) {
  const uint32_t chips[2] = {32, 41};
  const Program& program = Programs()[0];
  std::vector<std::string> expected[2];
  for (int c = 0; c < 2; ++c) {
    SCLContext* one = MakeContext(chips[c], {});
    expected[c] = LinkOnEntry(one, program);
    SCLContext::Release(one);
  }
  SetProgramLinkServices({&TranslationLinkStepsInstance(), &BlockingBackEnd::Step});
  SCLContext* contexts[2] = {MakeContext(chips[0], {true, true, true}), MakeContext(chips[1], {true, true, true})};
  ASSERT_NE(contexts[0], nullptr);
  ASSERT_NE(contexts[1], nullptr);
  for (SCLContext* context : contexts) ASSERT_TRUE(SwitchOn(context->Options(), Switch::kLinkThreads));
  std::atomic<int> mismatches{0};
  auto submitters = [&](int rounds) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t, rounds] {
        for (int round = 0; round < rounds; ++round) {
          const int c = (t + round) % 2;
          if (LinkAsJob(contexts[c], program) != expected[c]) ++mismatches;
        }
      });
    return threads;
  };

  // Held busy across a stop: the stop waits for the jobs, which all finish.
  BlockingBackEnd::Close();
  std::vector<std::thread> held = submitters(1);
  BlockingBackEnd::WaitInside(2);  // at least one link thread of each context
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    contexts[0]->StopLinkThreads();
    contexts[1]->StopLinkThreads();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(stopped);
  BlockingBackEnd::Open();
  for (std::thread& t : held) t.join();
  stopper.join();

  // Rounds with stops, extra references released and restarts in between.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> busy = submitters(2);
    for (std::thread& t : busy) t.join();
    contexts[round % 2]->StopLinkThreads();
    SCLContext* again = MakeContext(chips[(round + 1) % 2], {true, true, true});
    SCLContext::Release(again);  // a release that leaves it cached stops its link threads
    EXPECT_EQ(contexts[(round + 1) % 2]->LinkJobs().StartedThreads(), 0);
  }
  EXPECT_EQ(mismatches, 0);
  SCLContext::Release(contexts[0]);
  SCLContext::Release(contexts[1]);
}

}  // namespace
}  // namespace orv::SCL::link_jobs_test
