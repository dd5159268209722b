// The corpus through ORV_DisassembleHWShader as a client calls it: one call
// per program, each creating and releasing its front-end context. Every
// program of tests/shaders/valid/ and examples/ that compiles is timed in the
// calling thread's CPU time over a few rounds; reported are the median and
// p90 over programs of the per-program median call, the same with the chip's
// context held (warm), the cold/warm ratio of the median, the shares of the
// front end with translation and link, the hardware compile, the rest of
// the back end and the export's own reading, and the process's peak
// resident set.
//
// BM_FlowShader compiles one generated fragment shader of ifs and loops with
// the given number of statements; run one size per process for its peak
// resident set (--benchmark_filter='BM_FlowShader/10000/'), under callgrind for
// its instruction count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "bench/common/corpus_programs.h"
#include "bench/common/holding_factory.h"
#include "bench/common/thread_clock.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace {

using namespace orv;
using Clock = orv::bench::ThreadCpuClock;
using orv::bench::Percentile;
using orv::bench::PeakResidentKilobytes;

constexpr int kChip = 32;
constexpr int kRounds = 5;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Time stamps of the call in progress.
struct CallTimes {
  Clock::time_point start, backEndStart, backEndEnd, end;
  double compile = 0;
};
CallTimes g_call;

SCL::SCLLinkResult* TimedBackEnd(SCL::SCLContext& context, SCL::GLLinker& linker, ShaderCompileRecord& record,
                                 const SCL::StageShaderCounts& counts, const SCL::SCLLinkResult* earlier) {
  g_call.backEndStart = Clock::now();
  SCL::SCLLinkResult* result = SCL::RunBackEnd(context, linker, record, counts, earlier);
  g_call.backEndEnd = Clock::now();
  return result;
}

int32_t TimedCompile(sc::SCHandle* handle, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
  const Clock::time_point start = Clock::now();
  const int32_t status = ::SCCompileShader(handle, input, output);
  g_call.compile += Micros(Clock::now() - start);
  return status;
}

using orv::bench::HoldingFactory;

// The timing services, installed for a benchmark's life.
struct TimedInstall {
  TimedInstall() {
    backend::HwCompilerClient client = backend::ProductHwCompilerClient();
    client.compile = &TimedCompile;
    previousClient = backend::SetHwCompilerClient(client);
    previousServices = SCL::SetProgramLinkServices({&SCL::TranslationLinkStepsInstance(), &TimedBackEnd});
    previousFactory = SetFrontEndFactory(&factory);
  }
  ~TimedInstall() {
    SetFrontEndFactory(previousFactory);
    SCL::SetProgramLinkServices(previousServices);
    backend::SetHwCompilerClient(previousClient);
  }
  HoldingFactory factory;
  backend::HwCompilerClient previousClient{};
  SCL::ProgramLinkServices previousServices{};
  FrontEndFactory* previousFactory = nullptr;
};

struct Layers {
  double total = 0, frontEndLink = 0, compile = 0, backEnd = 0, exportSide = 0;
};

bool CallOnce(const std::string& source, std::string& out, Layers& layers) {
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = source.c_str();
  g_call = CallTimes{};
  g_call.start = Clock::now();
  int size = static_cast<int>(out.size());
  const int answered = ORV_DisassembleHWShader(&in, kChip, out.data(), &size);
  g_call.end = Clock::now();
  layers.total = Micros(g_call.end - g_call.start);
  if (g_call.backEndStart == Clock::time_point{}) return answered == 1;
  layers.frontEndLink = Micros(g_call.backEndStart - g_call.start);
  layers.compile = g_call.compile;
  layers.backEnd = Micros(g_call.backEndEnd - g_call.backEndStart) - g_call.compile;
  layers.exportSide = Micros(g_call.end - g_call.backEndEnd);
  return answered == 1;
}

// Per program, the median of kRounds calls; the layer sums over the median
// calls' rounds.
struct CorpusRun {
  std::vector<double> perProgram;
  Layers sum;
  int programs = 0;
};

CorpusRun RunCorpus(const std::vector<orv::bench::CorpusProgram>& programs, std::string& out) {
  CorpusRun run;
  for (const auto& [name, source] : programs) {
    Layers layers;
    if (!CallOnce(source, out, layers)) continue;  // the corpus's failing programs are not timed
    std::vector<double> times;
    for (int r = 0; r < kRounds; ++r) {
      CallOnce(source, out, layers);
      times.push_back(layers.total);
      run.sum.total += layers.total;
      run.sum.frontEndLink += layers.frontEndLink;
      run.sum.compile += layers.compile;
      run.sum.backEnd += layers.backEnd;
      run.sum.exportSide += layers.exportSide;
    }
    run.perProgram.push_back(Percentile(times, 0.5));
    ++run.programs;
  }
  return run;
}

void BM_CorpusExport(benchmark::State& state) {
  TimedInstall timed;
  const std::vector<orv::bench::CorpusProgram> sources = orv::bench::CorpusPrograms(ORV_CORPUS_ROOT);
  std::string out(1 << 20, '\0');
  for (auto _ : state) {
    timed.factory.warm = false;
    const CorpusRun cold = RunCorpus(sources, out);
    timed.factory.warm = true;
    const CorpusRun warm = RunCorpus(sources, out);
    timed.factory.Drop();
    timed.factory.warm = false;
    if (cold.programs == 0) {
      state.SkipWithError("no corpus program compiled");
      return;
    }
    const double coldMedian = Percentile(cold.perProgram, 0.5);
    const double warmMedian = Percentile(warm.perProgram, 0.5);
    state.counters["programs"] = cold.programs;
    state.counters["call_median_us"] = coldMedian;
    state.counters["call_p90_us"] = Percentile(cold.perProgram, 0.9);
    state.counters["warm_median_us"] = warmMedian;
    state.counters["warm_p90_us"] = Percentile(warm.perProgram, 0.9);
    state.counters["call_over_warm"] = warmMedian > 0 ? coldMedian / warmMedian : 0;
    const double total = cold.sum.total > 0 ? cold.sum.total : 1;
    state.counters["share_frontend_link"] = cold.sum.frontEndLink / total;
    state.counters["share_hw_compile"] = cold.sum.compile / total;
    state.counters["share_backend_rest"] = cold.sum.backEnd / total;
    state.counters["share_export_read"] = cold.sum.exportSide / total;
    state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKilobytes());
  }
}
BENCHMARK(BM_CorpusExport)->Iterations(1)->Unit(benchmark::kMillisecond);

// A fragment shader of `statements` statements: runs of arithmetic on four
// accumulators, every fifth statement an if on a varying, every
// twenty-fifth a short counted loop.
std::string FlowShader(int statements) {
  std::string s =
      "varying vec4 v;\nuniform vec4 k;\nvoid main() {\n"
      "  vec4 a = v, b = v.yzwx, c = k, d = v * k;\n";
  static const char* const kStatements[] = {"a = a * b + c;", "b = b + d * 0.5;", "c = max(c, a - d);",
                                            "d = d * a + b;"};
  for (int i = 0; i < statements; ++i) {
    const std::string body = kStatements[i % 4];
    if (i % 25 == 24) {
      s += "  for (int i = 0; i < 3; ++i) { " + body + " }\n";
    } else if (i % 5 == 4) {
      s += "  if (v.x > " + std::to_string(i % 7) + ".0) { " + body + " } else { a = a - d; }\n";
    } else {
      s += "  " + body + "\n";
    }
  }
  return s + "  gl_FragColor = a + b + c + d;\n}\n";
}

void BM_FlowShader(benchmark::State& state) {
  TimedInstall timed;
  const std::string source = FlowShader(static_cast<int>(state.range(0)));
  std::string out(1 << 24, '\0');
  for (auto _ : state) {
    ShaderAnalysisInput in;
    std::memset(&in, 0, sizeof in);
    in.version = 286;
    in.source = source.c_str();
    in.shaderKind = ORV_KIND_GLSL_FRAGMENT;
    int size = static_cast<int>(out.size());
    if (ORV_DisassembleHWShader(&in, kChip, out.data(), &size) != 1) {
      state.SkipWithError(out.substr(0, 200).c_str());
      return;
    }
  }
  state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKilobytes());
}
BENCHMARK(BM_FlowShader)->Arg(1000)->Arg(3000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Unusual but valid shapes at sizes that double: each layer's time should
// at most double with the size (run under callgrind for instruction counts,
// one size per process: --benchmark_filter='BM_GrowthShape/3/2000$').
// Shape 0 nests `for` loops of two rounds; 1 nests `?:` in the true side;
// 2 nests ifs; 3 chains if-else statements; 4 follows one short loop with
// another; 5 writes one element of a local array of n; 6 is straight-line.
std::string GrowthShape(int shape, int n) {
  std::string s = "#version 120\nuniform float u;\nvoid main() {\n  float a = u;\n";
  const std::string ns = std::to_string(n);
  switch (shape) {
    case 0:
      for (int i = 0; i < n; ++i) s += "for (int i" + std::to_string(i) + " = 0; i" + std::to_string(i) + " < 2; i" +
                                      std::to_string(i) + "++) {\n";
      s += "a += 1.0;\n" + std::string(static_cast<size_t>(n), '}') + "\n";
      break;
    case 1:
      s += "  a = ";
      for (int i = 0; i < n; ++i) s += "(u > " + std::to_string(i) + ".0 ? ";
      s += "1.0";
      for (int i = 0; i < n; ++i) s += " : " + std::to_string(i) + ".0)";
      s += ";\n";
      break;
    case 2:
      for (int i = 0; i < n; ++i) s += "if (u > " + std::to_string(i) + ".0) {\n";
      s += "a += 1.0;\n" + std::string(static_cast<size_t>(n), '}') + "\n";
      break;
    case 3:
      for (int i = 0; i < n; ++i) s += "  if (a > " + std::to_string(i % 13) + ".0) a = a * 0.5; else a = a + 1.0;\n";
      break;
    case 4:
      for (int i = 0; i < n; ++i) s += "  for (int i = 0; i < 3; i++) a = a * 0.5 + float(i);\n";
      break;
    case 5:
      s += "  float big[" + ns + "];\n  big[" + std::to_string(n - 1) + "] = a;\n  a = big[" + std::to_string(n - 1) +
           "];\n";
      break;
    default:
      for (int i = 0; i < n; ++i) s += "  a = a * 1.0001 + " + std::to_string(i % 7) + ".5;\n";
      break;
  }
  return s + "  gl_FragColor = vec4(a);\n}\n";
}

void BM_GrowthShape(benchmark::State& state) {
  TimedInstall timed;
  const std::string source = GrowthShape(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::string out(1 << 24, '\0');
  Layers layers;
  for (auto _ : state) {
    if (!CallOnce(source, out, layers)) {
      state.SkipWithError(out.substr(0, 200).c_str());
      return;
    }
  }
  state.counters["front_end_link_ms"] = layers.frontEndLink / 1000;
  state.counters["hw_compile_ms"] = layers.compile / 1000;
  state.counters["back_end_rest_ms"] = layers.backEnd / 1000;
  state.counters["export_read_ms"] = layers.exportSide / 1000;
  state.counters["peak_rss_kb"] = static_cast<double>(PeakResidentKilobytes());
}
BENCHMARK(BM_GrowthShape)
    ->ArgsProduct({{0}, {50, 100, 200}})
    ->ArgsProduct({{1}, {100, 200, 400}})
    ->ArgsProduct({{2}, {250, 500, 1000}})
    ->ArgsProduct({{3}, {1000, 2000, 4000}})
    ->ArgsProduct({{4}, {250, 500, 1000}})
    ->ArgsProduct({{5}, {4096, 16384, 65536}})
    ->ArgsProduct({{6}, {1000, 4000, 16000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
