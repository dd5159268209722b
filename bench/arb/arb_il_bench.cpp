// ARB program text to IL tokens through the driver with a binding that makes
// the back end's calls (symbols, slots with the IL emission, tokens) and
// compiles nothing: parse, compile, symbols, IL. Generated vertex, fragment
// and extended (NV fragment: IF blocks, REP loops, called subroutines)
// programs of 250 to 4,000 instructions. Doubling the program should at most
// double the work; for 500 instructions the path should stay within a
// quarter of the same program's whole ORV_CalcHWStats call on chip 32
// (BM_CalcHWStats times both in each iteration: counters il_us, export_us,
// il_share). BM_TextToIl alone in a fresh process pays page faults from
// the allocator giving the per-instruction arrays back to the system after
// every call, so its times jump where those arrays pass the allocator's
// thresholds; judge its scaling by instruction counts.
//
// Release build and runs:
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TESTS=OFF -DORV_BENCH=ON
//     -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
//   cmake --build build-rel --target arb_il_bench
//   build-rel/bin/arb_il_bench --benchmark_filter='CalcHWStats'
// Work (instructions of one text-to-IL call, per kind and size):
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/arb.%p --toggle-collect='*TextToIlOnce*'
//     build-rel/bin/arb_il_bench --benchmark_filter='BM_TextToIl/fp/1000$' --benchmark_min_time=0.000001
//   The run makes 1 + Iterations calls (the check before the loop): "Collected" Ir divided by
//   them is one call's work (kinds vp, fp, nv; sizes 250-4000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/api.h"
#include "analysis/frontend/resource_limits.h"
#include "bench/common/thread_clock.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/program/arb_compile.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/front_end_adapter.h"

namespace {

using namespace orv;
using namespace orv::SCL;

std::string Line(const char* format, int a, int b, int c) {
  char line[96];
  std::snprintf(line, sizeof line, format, a, b, c);
  return line;
}

// Vertex: arithmetic over attributes, parameters and temporaries; the
// position and a colour written at the end.
std::string VertexProgram(int n) {
  constexpr const char* kRows[] = {"ADD r%d, r%d, c[%d];",         "MUL r%d, vertex.attrib[%d], c[%d];",
                                   "MAD r%d, r%d, c[%d], r0;",     "DP4 r%d.x, r%d, c[%d];",
                                   "RSQ r%d.y, r%d.x;",            "MAX r%d, r%d, c[%d];"};
  std::string text = "!!ARBvp1.0\nPARAM c[16] = { program.env[0..15] };\nTEMP r0, r1, r2, r3, r4, r5, r6, r7;\n"
                     "MOV r0, vertex.position;\n";
  for (int i = 2; i < n; ++i) text += Line(kRows[i % 6], i % 8, i % 6 == 1 ? i % 8 : (i + 3) % 8, i % 16) + "\n";
  return text + "MOV result.color, r1;\nMOV result.position, r0;\nEND\n";
}

// Fragment: arithmetic and texture samples over texture coordinates.
std::string FragmentProgram(int n) {
  constexpr const char* kRows[] = {"ADD r%d, r%d, c[%d];",         "MUL r%d, fragment.texcoord[%d], c[%d];",
                                   "MAD r%d, r%d, c[%d], r0;",     "DP3 r%d.x, r%d, c[%d];",
                                   "TEX r%d, r%d, texture[%d], 2D;", "LRP r%d, r%d, c[%d], r1;"};
  std::string text = "!!ARBfp1.0\nPARAM c[16] = { program.env[0..15] };\nTEMP r0, r1, r2, r3, r4, r5, r6, r7;\n"
                     "MOV r0, fragment.color;\n";
  for (int i = 2; i < n; ++i) {
    const int k = i % 6;
    text += Line(kRows[k], i % 8, k == 1 ? i % 8 : (i + 3) % 8, k == 4 ? i % 4 : i % 16) + "\n";
  }
  return text + "MOV r1, r2;\nMOV result.color, r0;\nEND\n";
}

// Extended fragment: condition codes, an IF block every 30 instructions, a
// REP loop every 125 and calls of 8 subroutines.
std::string ExtendedProgram(int n) {
  constexpr const char* kRows[] = {"ADDC r%d, r%d, c[%d];", "MUL r%d, r%d, c[%d];", "MADC r%d, r%d, c[%d], r0;",
                                   "DP4 r%d.x, r%d, c[%d];", "SIN r%d.x, r%d.%c;",  "TEX r%d, r%d, texture[%d], 2D;"};
  const auto row = [&](int i) {
    const int k = i % 6;
    return k == 4 ? Line(kRows[k], i % 8, (i + 3) % 8, 'x') : Line(kRows[k], i % 8, (i + 3) % 8, k == 5 ? i % 4 : i % 16);
  };
  std::string text = "!!ARBfp1.0\nOPTION NV_fragment_program2;\nPARAM c[16] = { program.env[0..15] };\n"
                     "TEMP r0, r1, r2, r3, r4, r5, r6, r7;\nMOV r0, fragment.color;\n";
  const int every = std::max(1, n / 8);
  bool inIf = false;
  for (int i = 0; i < n; ++i) {
    if (i % 125 == 0) text += "REP 4;\n";
    text += row(i) + "\n";
    if (i % 30 == 5 && i % 125 < 110 && i + 10 < n) text += "IF NE.x;\n", inIf = true;
    if (inIf && i % 30 == 15) text += "ENDIF;\n", inIf = false;
    if (i % 125 == 124 || i + 1 == n) text += "ENDREP;\n";
    if (i % every == 7) text += "CAL sub" + std::to_string(i / every % 8) + ";\n";
  }
  text += "MOV result.color, r0;\nRET;\n";
  for (int s = 0; s < 8; ++s) {
    text += "sub" + std::to_string(s) + ":\n";
    for (int i = 0; i < 10; ++i) text += row(s * 10 + i) + "\n";
    text += "RET;\n";
  }
  return text + "END\n";
}

enum Kind { kVertex, kFragment, kExtended };

std::string Program(Kind kind, int n) {
  return kind == kVertex ? VertexProgram(n) : kind == kFragment ? FragmentProgram(n) : ExtendedProgram(n);
}

// The back end's calls on the program, in order, without a hardware compile.
int32_t Binding(const ArbBackEndCall& call, backend::ArbProgram& program, backend::StageResult& result) {
  const bool vertex = call.stage == arb::ArbStage::kVertex;
  std::vector<int32_t> slotMap, scratch(backend::ArbProgram::kSlotEntries, 0);
  std::vector<backend::BeiSymbol> symbols;
  backend::StageResourceMap map;
  map.SetFragmentOnlyDefaults();
  backend::ArbStepStatus step = program.AppendSymbols(slotMap, scratch, symbols, vertex ? &call.limits : nullptr);
  if (step.Ok()) step = program.FillSlots(slotMap, scratch, map);
  result.resultKind = vertex ? 0 : 1;
  result.status = step.Ok() && !program.Tokens().empty() ? 0 : 1;
  benchmark::DoNotOptimize(program.Tokens().data());
  return result.status;
}

struct Context {
  SCLContext* context;
  ShaderCompileRecord record;
  ResourceLimits vertex{}, fragment{};
  Context() {
    SCLCapabilityBlock capabilities;
    capabilities.Init();
    SCLOptionBlock options;
    InitOptionBlock(options);
    SetSwitch(options, Switch::kFrontEndThreads, false);
    context = SCLContext::GetOrCreate(capabilities, options, SCLChipKey{0, 1, 1});
    record.Init();
    SetResourceLimits(LimitValueSet::A, vertex, fragment);
  }
  ~Context() {
    record.Destroy();
    SCLContext::Release(context);
  }
};

// One call, kept out of line so callgrind can count it alone.
[[gnu::noinline]] int32_t TextToIlOnce(Context& c, Kind kind, const std::string& text) {
  const arb::ArbStage stage = kind == kVertex ? arb::ArbStage::kVertex : arb::ArbStage::kFragment;
  SCL::SCLCompileResult* r = CompileArbProgramText(*c.context, stage, text, c.record,
                                              stage == arb::ArbStage::kVertex ? c.vertex : c.fragment, {}, &Binding);
  const int32_t status = r ? r->status : -1;
  if (r) FreeCompileResult(c.context, r);
  return status;
}

void BM_TextToIl(benchmark::State& state, Kind kind) {
  const std::string text = Program(kind, static_cast<int>(state.range(0)));
  Context c;
  if (TextToIlOnce(c, kind, text) != 0) state.SkipWithError("the program does not compile");
  for (auto _ : state)
    if (TextToIlOnce(c, kind, text) != 0) state.SkipWithError("a repeated compile failed");
}

// The whole statistics export over the same text on chip 32 with the
// product's handlers and hardware compiler, and the text-to-IL call beside
// it in every iteration: both see the same process (the allocator's state
// after the export's large blocks), so their ratio is fair.
void BM_CalcHWStats(benchmark::State& state, Kind kind) {
  using Clock = orv::bench::ThreadCpuClock;
  const std::string text = Program(kind, static_cast<int>(state.range(0)));
  const backend::HwCompilerClient previousClient = backend::SetHwCompilerClient(backend::ProductHwCompilerClient());
  CompileHandlers handlers = GetCompileHandlers();
  handlers.arbVertex = &CompileArbVertexProgram;
  handlers.arbFragment = &CompileArbFragmentProgram;
  const CompileHandlers previousHandlers = SetCompileHandlers(handlers);
  {
    ProgramFrontEndInstall install;
    Context c;
    ShaderAnalysisInput in;
    std::memset(&in, 0, sizeof in);
    in.version = 286;
    in.source = text.c_str();
    in.shaderKind = kind == kVertex ? ORV_KIND_ARB_VERTEX : ORV_KIND_ARB_FRAGMENT;
    HwStatsRecord stats{};
    stats.version = 287;
    if (!ORV_CalcHWStats(&in, 32, &stats)) state.SkipWithError("the statistics export failed");
    Clock::duration exportTime{}, ilTime{};
    for (auto _ : state) {
      const Clock::time_point start = Clock::now();
      benchmark::DoNotOptimize(ORV_CalcHWStats(&in, 32, &stats));
      const Clock::time_point middle = Clock::now();
      benchmark::DoNotOptimize(TextToIlOnce(c, kind, text));
      ilTime += Clock::now() - middle;
      exportTime += middle - start;
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["export_us"] = std::chrono::duration<double, std::micro>(exportTime).count() / n;
    state.counters["il_us"] = std::chrono::duration<double, std::micro>(ilTime).count() / n;
    state.counters["il_share"] = exportTime.count() ? static_cast<double>(ilTime.count()) / exportTime.count() : 0;
  }
  SetCompileHandlers(previousHandlers);
  backend::SetHwCompilerClient(previousClient);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {250, 500, 1000, 2000, 4000}) b->Arg(n);
}
BENCHMARK_CAPTURE(BM_TextToIl, vp, kVertex)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextToIl, fp, kFragment)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_TextToIl, nv, kExtended)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CalcHWStats, vp, kVertex)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CalcHWStats, fp, kFragment)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CalcHWStats, nv, kExtended)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
