// The whole hardware-disassembly export over the first slice with the shipped
// hardware compiler and the product's link steps, timed per layer: front end
// and translation (up to the link's first step), link (consolidation and
// program assembly), hardware compile (and each of its driver steps), the
// rest of the back-end step (patching, records, container) and the export's
// own reading and disassembly. Layers are timed in the calling thread's CPU
// time, so other work on a shared machine does not inflate them.
//
// Warm: every export call creates its front-end context and releases it
// when it returns; the built-in symbol tables are built once per process and
// taken again by each new context. The warm benchmark holds one more
// reference to the chip's context, so nothing of it is made again; the cold
// one measures the call as it stands.
// Two more benchmarks repeat a call 1,000 times (the slice, and a compile
// that fails inside the hardware compiler) and report how much the heap and
// the resident set grew after the first calls, and the peak resident set.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/api.h"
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
  std::map<std::string, double> steps;
};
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

// The product's front-end factory; when warm, it keeps the first context it
// hands out, so later calls find it in the context cache.
class HoldingFactory final : public FrontEndFactory {
 public:
  explicit HoldingFactory(bool warm) : warm_(warm) {}
  ~HoldingFactory() override {
    if (held_) held_->Release();
  }
  FrontEndContext* GetOrCreate(const CapabilityBlock& capabilities, const FrontEndOptions& options,
                               const ChipKey& key) override {
    FrontEndFactory& product = SCL::ProgramFrontEndFactory();
    if (warm_ && !held_) held_ = product.GetOrCreate(capabilities, options, key);
    return product.GetOrCreate(capabilities, options, key);
  }

 private:
  bool warm_;
  FrontEndContext* held_ = nullptr;
};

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
  const int32_t status = ::SCCompileShader(handle, input, output);
  g_call.compile += Micros(Clock::now() - start);
  return status;
}

void Step(void*, const char* step, sc::CFG*) {
  const Clock::time_point now = Clock::now();
  g_call.steps[step] += Micros(now - g_call.stepMark);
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

bool CallOnce(const ShaderAnalysisInput& in, std::string& out) {
  g_call = CallTimes{};
  g_call.start = Clock::now();
  int size = static_cast<int>(out.size());
  const int answered = ORV_DisassembleHWShader(&in, 32, out.data(), &size);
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

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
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
    state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKilobytes());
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
