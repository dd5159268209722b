// The whole hardware-disassembly export over the first slice with the shipped
// hardware compiler, warm (built-in tables made by the first call), timed
// per layer: front end and translation (up to the link's first stage step),
// link, hardware compile (and each of its driver steps), the rest of the
// back-end step (patching, records, container) and the export's own reading
// and disassembly. A second benchmark repeats the call 1,000 times and
// reports how much the resident set grew after the first calls.
//
// Until the translation's link steps are bound, each stage's IL is its own
// translation assembled without a link (the link layer is then near zero).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis/api.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "sc/driver/compile_driver.h"

namespace {

using namespace orv;
using Clock = std::chrono::steady_clock;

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

class TranslatedSteps final : public SCL::LinkSteps {
 public:
  void MarkBlockMembersActive(SCL::GLStageCompiler&) override {}
  void MatchStageVariables(SCL::GLLinker&, std::span<SCL::GLStageCompiler* const>) override {}
  bool FinishStageDeclarations(SCL::GLStageCompiler& stage, SCL::GLLinker&, std::vector<uint32_t>& il,
                               bool) override {
    if (!g_call.linkSeen) {
      g_call.linkSeen = true;
      g_call.firstLinkStep = Clock::now();
    }
    il = SCL::testing::AssembleSliceStage(stage);
    return true;
  }
  void CollectUniformInfos(SCL::GLLinker&, std::span<SCL::GLStageCompiler* const>) override {}
  void CollectProgramInterfaces(SCL::GLLinker&, std::span<SCL::GLStageCompiler* const>) override {}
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
  TimedInstall() {
    backend::HwCompilerClient client = backend::ProductHwCompilerClient();
    client.compile = &TimedCompile;
    previousClient = backend::SetHwCompilerClient(client);
    previousServices = SCL::SetProgramLinkServices({&steps, &TimedBackEnd});
    sc::SetProductDriverObserver(&Step, nullptr);
  }
  ~TimedInstall() {
    sc::SetProductDriverObserver(nullptr, nullptr);
    SCL::SetProgramLinkServices(previousServices);
    backend::SetHwCompilerClient(previousClient);
  }
  TranslatedSteps steps;
  SCL::ProgramFrontEndInstall install;
  backend::HwCompilerClient previousClient{};
  SCL::ProgramLinkServices previousServices{};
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
  TimedInstall timed;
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
BENCHMARK(BM_SliceExportPerLayer)->Unit(benchmark::kMicrosecond);

long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_SliceExportThousandCallsMemory(benchmark::State& state) {
  TimedInstall timed;
  const ShaderAnalysisInput in = SliceInput();
  std::string out(1 << 16, '\0');
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) CallOnce(in, out);  // past the first calls
    const long before = ResidentKilobytes();
    for (int i = 0; i < 1000; ++i)
      if (!CallOnce(in, out)) {
        state.SkipWithError(out.c_str());
        return;
      }
    state.counters["rss_after_first_kb"] = static_cast<double>(before);
    state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - before);
  }
}
BENCHMARK(BM_SliceExportThousandCallsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
