// A program of five stages (vertex, the two tessellation stages through
// their extension, geometry, fragment) linked through a front-end context
// with the shipped hardware compiler, its front-end and back-end switches on
// or off as ORV_BENCH_THREADS says (1 or 0), so that bench/common/ab_runs.py
// can alternate the two as variants round by round:
//
//   bench/common/ab_runs.py --cpu 7 off=build-rel/bin:ORV_BENCH_THREADS=0
//       on=build-rel/bin:ORV_BENCH_THREADS=1 --case 'gl_threads_bench:BM_ProgramLink'
//
// (--cpu 4-7 for the four-core wall time; ORV_BENCH_CHIP picks the chip,
// 41 by default). CPU time is the process's, so the
// workers' time counts. The idle benchmark measures the process CPU time an
// idle context's started threads use over one second.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "analysis/chips/chip_table.h"
#include "analysis/frontend/resource_limits.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"

namespace {

using namespace orv;

constexpr const char* kVertex =
    "#version 330\nin vec3 p;\nout vec3 ep;\nvoid main() { ep = p * 2.0; gl_Position = vec4(p, 1.0); }\n";
constexpr const char* kControl =
    "#version 330\n#extension GL_ARB_tessellation_shader : enable\nlayout(vertices = 3) out;\n"
    "in vec3 ep[];\nout vec3 cp[];\n"
    "void main() { cp[gl_InvocationID] = ep[gl_InvocationID];\n"
    "  gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 3.0; gl_TessLevelOuter[2] = 4.0;\n"
    "  gl_TessLevelInner[0] = 5.0; }\n";
constexpr const char* kEvaluation =
    "#version 330\n#extension GL_ARB_tessellation_shader : enable\nlayout(triangles, equal_spacing, ccw) in;\n"
    "in vec3 cp[];\nout vec3 tp;\n"
    "void main() { tp = gl_TessCoord.x * cp[0] + gl_TessCoord.y * cp[1] + gl_TessCoord.z * cp[2];\n"
    "  gl_Position = vec4(tp, 1.0); }\n";
constexpr const char* kGeometry =
    "#version 330\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
    "in vec3 tp[];\nout vec2 uv;\n"
    "void main() { for (int i = 0; i < 3; ++i) { uv = tp[i].xy * 0.5; gl_Position = gl_in[i].gl_Position;\n"
    "  EmitVertex(); }\n  EndPrimitive(); }\n";
constexpr const char* kFragment =
    "#version 330\nuniform sampler2D t;\nin vec2 uv;\nout vec4 c;\n"
    "void main() { vec4 s = texture(t, uv); for (int i = 0; i < 4; ++i) s = s * s + vec4(uv, 0.25, 1.0);\n"
    "  c = s; }\n";
constexpr int kHullSlot = 3, kDomainSlot = 4;

uint32_t Chip() {
  const char* value = std::getenv("ORV_BENCH_CHIP");
  return value != nullptr ? static_cast<uint32_t>(std::atoi(value)) : 41u;
}

bool ThreadsRequested() {
  const char* value = std::getenv("ORV_BENCH_THREADS");
  return value != nullptr && value[0] == '1';
}

SCL::SCLContext* MakeContext(bool threaded) {
  CapabilityBlock capabilities;
  capabilities.Init();
  SCL::SCLOptionBlock options;
  SCL::InitOptionBlock(options);
  SetResourceLimitsForClass(ChipToLimitsClass(Chip()), options.vertexLimits, options.fragmentLimits);
  SCL::SetSwitch(options, SCL::Switch::kFrontEndThreads, threaded);
  SCL::SetSwitch(options, SCL::Switch::kBackEndThreads, threaded);
  const SCL::SCLChipKey key{static_cast<int32_t>(ChipToTargetIndex(Chip())), ChipToRevisionCode(Chip()), 1};
  return SCL::SCLContext::GetOrCreate(capabilities, options, key);
}

// Links the program once; false when a stage did not compile (its log in
// `failure`).
bool LinkOnce(SCL::SCLContext* context, std::string* failure = nullptr) {
  ProgramSources sources;
  sources.Init();
  const std::pair<int, const char*> shaders[] = {{ProgramSources::kVertexSlot, kVertex},
                                                 {kHullSlot, kControl},
                                                 {kDomainSlot, kEvaluation},
                                                 {ProgramSources::kGeometrySlot, kGeometry},
                                                 {ProgramSources::kFragmentSlot, kFragment}};
  for (const auto& [slot, text] : shaders) {
    sources.slots[slot].shaderCount = 1;
    sources.slots[slot].sources.InitSized(1);
    sources.slots[slot].sources[0].PushCStr(text);
  }
  ShaderCompileRecord record;
  record.Init();
  SCL::SCLLinkResult* link = SCL::SCLLinkProgram(context, sources, record);
  bool good = link != nullptr;
  if (link != nullptr) {
    for (SCL::SCLCompileResult* r : link->results) {
      // The shipped hardware compiler refuses the tessellation stages of
      // these chips: their refusal is part of the work measured.
      const bool refusedTessellation = r != nullptr && r->status == SCL::kStatusStageUnsupported &&
                                       (r == link->At(SCL::Stage::kHull) || r == link->At(SCL::Stage::kDomain));
      if (r != nullptr && r->status != SCL::kStatusSuccess && !refusedTessellation) {
        if (good && failure != nullptr) *failure = r->log.Text();
        good = false;
      }
      SCL::FreeCompileResult(context, r);
    }
    delete link;
  }
  record.Destroy();
  sources.Destroy();
  return good;
}

struct Services {
  Services() : previous(SCL::SetProgramLinkServices({&SCL::TranslationLinkStepsInstance(), &SCL::RunBackEnd})) {}
  ~Services() { SCL::SetProgramLinkServices(previous); }
  SCL::ProgramLinkServices previous;
};

void BM_ProgramLink(benchmark::State& state) {
  Services services;
  SCL::SCLContext* context = MakeContext(ThreadsRequested());
  std::string failure;
  if (!LinkOnce(context, &failure)) state.SkipWithError(("the program does not link: " + failure).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(LinkOnce(context));
  state.SetLabel(ThreadsRequested() ? "threads on" : "threads off");
  SCL::SCLContext::Release(context);
}
BENCHMARK(BM_ProgramLink)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The workers of a context that linked once stay started; over an idle
// second they must not use the processor.
void BM_IdleContextCpu(benchmark::State& state) {
  Services services;
  SCL::SCLContext* context = MakeContext(ThreadsRequested());
  LinkOnce(context);
  double idle = 0;
  for (auto _ : state) {
    const double before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle = ProcessCpuMs() - before;
  }
  state.counters["idle_cpu_ms"] = idle;
  SCL::SCLContext::Release(context);
}
BENCHMARK(BM_IdleContextCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
