// The whole hardware-disassembly export with the shipped hardware compiler
// and the product's link steps, timed per layer: front end and translation
// (up to the link's first step), link (consolidation and program assembly),
// hardware compile (and each of its driver steps, or pass groups), the rest
// of the back-end step (patching, records, container) and the export's own
// reading and disassembly. Layers are timed in the calling thread's CPU
// time, so other work on a shared machine does not inflate them.
//
// Warm: every export call creates its front-end context and releases it
// when it returns; the built-in symbol tables are built once per process and
// taken again by each new context. The warm benchmarks hold one more
// reference to each context they meet, so nothing of it is made again; the
// cold ones measure the call as it stands.
// BM_SliceExportPerLayer times the first slice on chip 32; BM_CorpusLayers
// every compiling corpus program on one chip of each VLIW generation (32,
// 41, 48): per-program median calls cold and warm, layer and pass-group
// shares, and the process's peak resident set after the whole corpus (a
// bound on every program's peak).
// Two more benchmarks repeat a call 1,000 times (the slice, and a compile
// that fails inside the hardware compiler) and report how much the heap and
// the resident set grew after the first calls, and the peak resident set.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "analysis/api.h"
#include "bench/common/corpus_programs.h"
#include "bench/common/holding_factory.h"
#include "bench/common/thread_clock.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "gl/program/translation_link_steps.h"
#include "sc/driver/compile_driver.h"

namespace {

using namespace orv;
using Clock = orv::bench::ThreadCpuClock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Time stamps of one export call.
struct CallTimes {
  Clock::time_point start, firstLinkStep, backEndStart, backEndEnd, end;
  bool linkSeen = false;
  double compile = 0;
  Clock::time_point stepMark;
  bool firstStep = false;  // the next driver step is a compile's first
  std::map<std::string, double> steps;
};

// The time before a compile's first driver step (IL reading and the CFG),
// and after its last (the hardware shader's hand-over).
constexpr char kReadStep[] = "(read IL)";
constexpr char kFinishStep[] = "(finish)";

// Driver steps by pass group; a step not listed is an optimisation pass.
struct StepGroup {
  std::string_view step;
  const char* group;
};
constexpr StepGroup kStepGroups[] = {
    {kReadStep, "read"},
    {"TranslateProgram", "read"},
    {"CreateAllocationInstructions", "schedule"},
    {"PackChannels", "schedule"},
    {"ReorderInstructions", "schedule"},
    {"PlaceSyncBarrier", "schedule"},
    {"OrderBlocks", "schedule"},
    {"ScheduleInstructions", "schedule"},
    {"InsertPhiCopies", "registers"},
    {"AssignRegisters", "registers"},
    {"BindConstDefs", "registers"},
    {"MarkPairedInstructions", "assemble"},
    {"RunKivoPass90", "assemble"},
    {"AssembleProgram", "assemble"},
    {"WriteStageOutputRecord", "assemble"},
    {kFinishStep, "assemble"},
};

const char* StepGroupOf(std::string_view step) {
  for (const StepGroup& g : kStepGroups)
    if (g.step == step) return g.group;
  return "optimise";
}
CallTimes g_call;

// The product's link steps, marking when the link reaches its first step.
class TimedLinkSteps final : public SCL::LinkSteps {
 public:
  void MarkBlockMembersActive(SCL::GLStageCompiler& stage) override {
    Mark();
    product_.MarkBlockMembersActive(stage);
  }
  void MatchStageVariables(SCL::GLLinker& linker, std::span<SCL::GLStageCompiler* const> stages) override {
    Mark();
    product_.MatchStageVariables(linker, stages);
  }
  bool FinishStageDeclarations(SCL::GLStageCompiler& stage, SCL::GLLinker& linker, std::vector<uint32_t>& il,
                               bool lastBeforeFragment) override {
    Mark();
    return product_.FinishStageDeclarations(stage, linker, il, lastBeforeFragment);
  }
  void CollectUniformInfos(SCL::GLLinker& linker, std::span<SCL::GLStageCompiler* const> stages) override {
    Mark();
    product_.CollectUniformInfos(linker, stages);
  }
  void CollectProgramInterfaces(SCL::GLLinker& linker, std::span<SCL::GLStageCompiler* const> stages) override {
    Mark();
    product_.CollectProgramInterfaces(linker, stages);
  }

 private:
  static void Mark() {
    if (g_call.linkSeen) return;
    g_call.linkSeen = true;
    g_call.firstLinkStep = Clock::now();
  }
  SCL::LinkSteps& product_ = SCL::TranslationLinkStepsInstance();
};

using orv::bench::HoldingFactory;

SCL::SCLLinkResult* TimedBackEnd(SCL::SCLContext& context, SCL::GLLinker& linker, ShaderCompileRecord& record,
                                 const SCL::StageShaderCounts& counts, const SCL::SCLLinkResult* earlier) {
  g_call.backEndStart = Clock::now();
  SCL::SCLLinkResult* result = SCL::RunBackEnd(context, linker, record, counts, earlier);
  g_call.backEndEnd = Clock::now();
  return result;
}

int32_t TimedCompile(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
  const Clock::time_point start = Clock::now();
  g_call.stepMark = start;
  g_call.firstStep = true;
  const int32_t status = ::SCCompileShader(handle, input, output);
  const Clock::time_point end = Clock::now();
  g_call.compile += Micros(end - start);
  g_call.steps[kFinishStep] += Micros(end - g_call.stepMark);
  return status;
}

void Step(void*, const char* step, sc::CFG*) {
  const Clock::time_point now = Clock::now();
  g_call.steps[g_call.firstStep ? kReadStep : step] += Micros(now - g_call.stepMark);
  g_call.firstStep = false;
  g_call.stepMark = now;
}

ShaderAnalysisInput SliceInput() {
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = SCL::testing::kSliceFragment;
  in.shaderKind = ORV_KIND_GLSL_FRAGMENT;
  return in;
}

// Installs the timed services for the benchmark's life.
struct TimedInstall {
  explicit TimedInstall(bool warm) : factory(warm) {
    backend::HwCompilerClient client = backend::ProductHwCompilerClient();
    client.compile = &TimedCompile;
    previousClient = backend::SetHwCompilerClient(client);
    previousServices = SCL::SetProgramLinkServices({&steps, &TimedBackEnd});
    previousFactory = SetFrontEndFactory(&factory);
    sc::SetProductDriverObserver(&Step, nullptr);
  }
  ~TimedInstall() {
    sc::SetProductDriverObserver(nullptr, nullptr);
    SetFrontEndFactory(previousFactory);
    SCL::SetProgramLinkServices(previousServices);
    backend::SetHwCompilerClient(previousClient);
  }
  TimedLinkSteps steps;
  HoldingFactory factory;
  backend::HwCompilerClient previousClient{};
  SCL::ProgramLinkServices previousServices{};
  FrontEndFactory* previousFactory = nullptr;
};

bool CallOnce(const ShaderAnalysisInput& in, std::string& out, int chip = 32) {
  g_call = CallTimes{};
  g_call.start = Clock::now();
  int size = static_cast<int>(out.size());
  const int answered = ORV_DisassembleHWShader(&in, chip, out.data(), &size);
  g_call.end = Clock::now();
  return answered == 1;
}

void BM_SliceExportPerLayer(benchmark::State& state) {
  TimedInstall timed(state.range(0) != 0);
  const ShaderAnalysisInput in = SliceInput();
  std::string out(1 << 16, '\0');
  if (!CallOnce(in, out)) {  // warm: built-in tables, contexts
    state.SkipWithError(out.c_str());
    return;
  }
  double frontEnd = 0, link = 0, compile = 0, backEnd = 0, exportSide = 0;
  std::map<std::string, double> steps;
  for (auto _ : state) {
    if (!CallOnce(in, out)) {
      state.SkipWithError(out.c_str());
      return;
    }
    frontEnd += Micros(g_call.firstLinkStep - g_call.start);
    link += Micros(g_call.backEndStart - g_call.firstLinkStep);
    compile += g_call.compile;
    backEnd += Micros(g_call.backEndEnd - g_call.backEndStart) - g_call.compile;
    exportSide += Micros(g_call.end - g_call.backEndEnd);
    for (const auto& [name, micros] : g_call.steps) steps[name] += micros;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frontend_translation_us"] = frontEnd / n;
  state.counters["link_us"] = link / n;
  state.counters["hw_compile_us"] = compile / n;
  state.counters["backend_container_us"] = backEnd / n;
  state.counters["export_read_disasm_us"] = exportSide / n;
  // The hardware compile by driver step (both stages together).
  for (const auto& [name, micros] : steps) state.counters["hw." + name + "_us"] = micros / n;
}
BENCHMARK(BM_SliceExportPerLayer)->ArgName("warm")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One call's layers, from the time stamps of CallOnce.
struct Layers {
  double total = 0, frontEnd = 0, link = 0, compile = 0, backEnd = 0, exportSide = 0;
  std::map<std::string, double> groups;

  void Add(const Layers& o) {
    total += o.total;
    frontEnd += o.frontEnd;
    link += o.link;
    compile += o.compile;
    backEnd += o.backEnd;
    exportSide += o.exportSide;
    for (const auto& [name, micros] : o.groups) groups[name] += micros;
  }
};

Layers LayersOfCall() {
  Layers l;
  l.total = Micros(g_call.end - g_call.start);
  l.frontEnd = Micros(g_call.firstLinkStep - g_call.start);
  l.link = Micros(g_call.backEndStart - g_call.firstLinkStep);
  l.compile = g_call.compile;
  l.backEnd = Micros(g_call.backEndEnd - g_call.backEndStart) - g_call.compile;
  l.exportSide = Micros(g_call.end - g_call.backEndEnd);
  for (const auto& [name, micros] : g_call.steps) l.groups[StepGroupOf(name)] += micros;
  return l;
}

constexpr int kCorpusRounds = 3;

// Per program that answers, the median of kCorpusRounds calls; the layers
// summed over every timed call.
struct CorpusRun {
  std::vector<double> perProgram;
  Layers sum;
};

CorpusRun RunCorpus(const std::vector<orv::bench::CorpusProgram>& programs, int chip, std::string& out) {
  CorpusRun run;
  for (const auto& [name, source] : programs) {
    ShaderAnalysisInput in;
    std::memset(&in, 0, sizeof in);
    in.version = 286;
    in.source = source.c_str();
    if (!CallOnce(in, out, chip)) continue;  // refused programs are not timed
    std::vector<double> times;
    for (int r = 0; r < kCorpusRounds; ++r) {
      CallOnce(in, out, chip);
      const Layers l = LayersOfCall();
      times.push_back(l.total);
      run.sum.Add(l);
    }
    run.perProgram.push_back(orv::bench::Percentile(times, 0.5));
  }
  return run;
}

void BM_CorpusLayers(benchmark::State& state) {
  const int chip = static_cast<int>(state.range(0));
  TimedInstall timed(false);
  const std::vector<orv::bench::CorpusProgram> programs = orv::bench::CorpusPrograms(ORV_CORPUS_ROOT);
  std::string out(1 << 20, '\0');
  for (auto _ : state) {
    timed.factory.warm = false;
    const CorpusRun cold = RunCorpus(programs, chip, out);
    timed.factory.warm = true;
    const CorpusRun warm = RunCorpus(programs, chip, out);
    timed.factory.Drop();
    timed.factory.warm = false;
    if (cold.perProgram.empty()) {
      state.SkipWithError("no corpus program compiled");
      return;
    }
    const double coldMedian = orv::bench::Percentile(cold.perProgram, 0.5);
    const double warmMedian = orv::bench::Percentile(warm.perProgram, 0.5);
    state.counters["programs"] = static_cast<double>(cold.perProgram.size());
    state.counters["call_median_us"] = coldMedian;
    state.counters["call_p90_us"] = orv::bench::Percentile(cold.perProgram, 0.9);
    state.counters["warm_median_us"] = warmMedian;
    state.counters["cold_over_warm"] = warmMedian > 0 ? coldMedian / warmMedian : 0;
    const Layers& l = cold.sum;
    const double total = l.total > 0 ? l.total : 1;
    state.counters["share_frontend_translation"] = l.frontEnd / total;
    state.counters["share_link"] = l.link / total;
    state.counters["share_hw_compile"] = l.compile / total;
    state.counters["share_backend_rest"] = l.backEnd / total;
    state.counters["share_export_disasm"] = l.exportSide / total;
    // The hardware compile by pass group, as shares of the whole call.
    for (const auto& [group, micros] : l.groups) state.counters["share_hw." + group] = micros / total;
    state.counters["peak_rss_kb"] = static_cast<double>(orv::bench::PeakResidentKilobytes());
  }
}
BENCHMARK(BM_CorpusLayers)->ArgName("chip")->Arg(32)->Arg(41)->Arg(48)->Iterations(1)->Unit(benchmark::kMillisecond);

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double HeapInUseKilobytes() { return static_cast<double>(mallinfo2().uordblks) / 1024.0; }

// A fragment shader the hardware compiler refuses while it translates (a
// loop over a uniform bound); whether it compiles or not, memory must stay flat.
constexpr char kLoopFragment[] =
    "uniform int count;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
    "void main() {\n  vec4 sum = vec4(0.0);\n"
    "  for (int i = 0; i < count; ++i) sum += texture2D(tex, uv * float(i));\n"
    "  gl_FragColor = sum;\n}\n";

// 1,000 calls after the first 20: growth of the heap in use and of the
// resident set, and the peak resident set of the process so far.
void ThousandCalls(benchmark::State& state, const ShaderAnalysisInput& in, bool mustAnswer) {
  TimedInstall timed(false);
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) CallOnce(in, out);  // past the first calls
    const long before = ResidentKilobytes();
    const double heapBefore = HeapInUseKilobytes();
    for (int i = 0; i < 1000; ++i)
      if (!CallOnce(in, out) && mustAnswer) {
        state.SkipWithError(out.c_str());
        return;
      }
    state.counters["rss_after_first_kb"] = static_cast<double>(before);
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - before);
    state.counters["heap_growth_kb"] = HeapInUseKilobytes() - heapBefore;
    state.counters["peak_rss_kb"] = static_cast<double>(orv::bench::PeakResidentKilobytes());
  }
}

void BM_SliceExportThousandCallsMemory(benchmark::State& state) { ThousandCalls(state, SliceInput(), true); }
BENCHMARK(BM_SliceExportThousandCallsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FailingExportThousandCallsMemory(benchmark::State& state) {
  ShaderAnalysisInput in = SliceInput();
  in.source = kLoopFragment;
  ThousandCalls(state, in, false);
}
BENCHMARK(BM_FailingExportThousandCallsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
