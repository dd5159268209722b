// Targets: a 4,096-round counted loop with a body of about 20 instructions
// unrolls in under 30 ms (memory linear in the code written); a 65,535-round
// loop is translated (as an IL loop, past the unrolling bound) in under 1 s.
// Both through the front end and a fragment stage with the GL compiler's
// translation, the parse and the compiler's release included. The walk runs
// on a worker thread: process CPU time counts it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/limits.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/pool.h"

namespace {

using namespace orv;

struct Deleter {
  void operator()(SCL::GLStageCompiler* c) const { SCL::DestroyShaderHandle(c); }
};

// A fingerprint of every token stream the compile wrote (each function's
// body and lists, the stage header): equal before and after a change that
// must not alter the output. Kept to 48 bits so the counter holds it exactly.
double StreamHash(const SCL::GLStageCompiler& c) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const std::vector<uint32_t>& words) {
    h = (h ^ words.size()) * 1099511628211ull;
    for (uint32_t w : words) h = (h ^ w) * 1099511628211ull;
  };
  std::vector<const SCL::GLFunction*> all(c.functions.begin(), c.functions.end());
  all.push_back(c.MainFunction());
  all.push_back(c.globalFunction);
  for (const SCL::GLFunction* f : all) {
    if (f == nullptr) continue;
    mix(f->body);
    mix(f->growable);
    for (const auto& list : f->lists) mix(list);
  }
  mix(c.headerTokens);
  return static_cast<double>(h >> 16);
}

std::string LoopShader(int rounds) {
  return "varying vec4 v;\nuniform vec4 u;\nvoid main() {\n  vec4 x = v;\n  for (int i = 0; i < " +
         std::to_string(rounds) +
         "; i++) {\n"
         "    x = x * u + v; x = x.yzwx - u; x = x * 0.5 + x.wzyx; x = max(x, v); x = x * x - u;\n"
         "    x = x + v * 2.0; x = x.zwxy * u; x = x - 1.0; x = x * v; x = x + u;\n"
         "  }\n  gl_FragColor = x;\n}\n";
}

void CompileLoop(benchmark::State& state, int rounds) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  glsl::TPoolScope scope(&pool);
  glsl::builtins::BuiltInTables tables;
  SetLimitsGeneration2(tables.Limits());
  glsl::TFrontEndBlock block(tables);
  const std::string source = LoopShader(rounds);
  const char* strings[] = {source.c_str()};
  glsl::TCompileInfo request;
  request.generateCode = 1;
  bool first = true;
  for (auto _ : state) {
    std::unique_ptr<SCL::GLStageCompiler, Deleter> c(SCL::CreateStageCompiler(SCL::kStageFragment));
    c->SetTranslation(&SCL::CompilerTranslationInstance());
    // The heap is counted on the first round only: the count walks the
    // allocator's lists.
    const bool countHeap = first;
    const size_t heapBefore = countHeap ? mallinfo2().uordblks : 0;
    const int ok = glsl::CompileShaderFrontEnd(block, c.get(), strings, 1, request, 0, 1);
    if (!ok) state.SkipWithError("the loop did not compile");
    const double words = static_cast<double>(c->MainFunction()->body.size());
    benchmark::DoNotOptimize(words);
    state.counters["words"] = words;
    if (countHeap) state.counters["streamHash"] = StreamHash(*c);
    // Symbol records the compile holds (a temporary's or a literal's
    // registers each): the bulk of the memory held per word.
    state.counters["symbols"] = static_cast<double>(
        std::count_if(c->symbols.begin(), c->symbols.end(), [](const SCL::GLSymbol* s) { return s != nullptr; }));
    // The heap the compile still holds (symbols, token lists) per word
    // written: equal for both unrolled sizes when memory is linear.
    if (countHeap) state.counters["heapPerWord"] = static_cast<double>(mallinfo2().uordblks - heapBefore) / words;
    first = false;
  }
  pool.PopAll();
}

void BM_Unroll2048(benchmark::State& state) { CompileLoop(state, 2048); }
BENCHMARK(BM_Unroll2048)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Unroll4096(benchmark::State& state) { CompileLoop(state, 4096); }
BENCHMARK(BM_Unroll4096)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Loop65535(benchmark::State& state) { CompileLoop(state, 65535); }
BENCHMARK(BM_Loop65535)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
