// Building a stage's built-in table from scratch, and resolving a built-in
// call against a finished table.
#include <benchmark/benchmark.h>

#include "glsl/builtins/builtin_tables.h"

namespace {

using orv::glsl::builtins::BuiltInTables;
using orv::glsl::builtins::StageBuildRequest;

// The tables object is made anew inside the timed loop, so each iteration starts without a stage
// table and pays for the whole build; setting the limits and extension flags is timed with it.
void BuildStageTable(benchmark::State& state) {
  const int stage = static_cast<int>(state.range(0));
  StageBuildRequest request;
  request.geometryInputSize = 3;
  request.tessControlPatchVertices = 3;
  request.tessEvaluationPatchVertices = 3;
  for (auto _ : state) {
    BuiltInTables tables;
    orv::glsl::SetLimitsGeneration2(tables.Limits());
    for (int k = 0; k < orv::glsl::ExtensionSupport::kCount; ++k) tables.Support().Set(k, true);
    benchmark::DoNotOptimize(tables.EnsureStageTable(stage, request));
  }
}
BENCHMARK(BuildStageTable)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void ResolveBuiltInCall(benchmark::State& state) {
  using namespace orv::glsl;
  BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  tables.EnsureStageTable(builtins::kStageFragment, StageBuildRequest{});
  TSymbolStack& stack = *tables.Stack(builtins::kStageFragment);
  TPool pool(false, 8192, 4);
  // Must stand before the first PoolMake; declared after the pool, it also ends before the pool
  // does.
  TPoolScope scope(&pool);
  // The call is clamp(vec3, int, float). No GLSL overload takes that as it stands: the int has to
  // convert to float to reach clamp(vec3, float, float), so an exact match cannot end the lookup.
  TFunction call("clamp", TType(kTypeVoid, kQualTemporary));
  call.AppendParam({nullptr, PoolMake<TType>(kTypeFloat, kQualIn, 3)});
  call.AppendParam({nullptr, PoolMake<TType>(kTypeInt, kQualIn)});
  call.AppendParam({nullptr, PoolMake<TType>(kTypeFloat, kQualIn)});
  for (auto _ : state) {
    bool builtIn = false;
    int resolved = 0;
    benchmark::DoNotOptimize(stack.ResolveCall(call, 400, 0, &builtIn, &resolved, nullptr));
  }
}
BENCHMARK(ResolveBuiltInCall);

}  // namespace
