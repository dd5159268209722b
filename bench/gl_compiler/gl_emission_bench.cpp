// 100,000 mat4 additions through the emission entry: 400,000 IL
// instructions written into one stream.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/recording_compiler.h"
#include "glsl/tree/types.h"

namespace {

using namespace orv::SCL;

constexpr int kOperations = 100000;

// Compiler, temporaries and stream are rebuilt in each iteration, so their setup and the stream's
// growth from empty are part of the measured time.
void BM_Mat4Adds(benchmark::State& state) {
  for (auto _ : state) {
    testing::RecordingCompiler compiler;
    SCLTypeDesc mat4;
    mat4.basicKind = orv::glsl::kTypeFloat;
    mat4.shape = kShapeMat4;
    auto whole = [](GLSymbol* s) {
      GLOperand op;
      op.symbol = s;
      op.components = kIdentitySelection;
      return op;
    };
    const GLOperand a = whole(compiler.NewTempSymbol(mat4));
    const GLOperand b = whole(compiler.NewTempSymbol(mat4));
    const GLOperand d = whole(compiler.NewTempSymbol(mat4));
    // Only a and b are read and d is written, so no addition depends on the one before it.
    const GLOperand sources[2] = {a, b};
    std::vector<uint32_t> stream;
    ILEmitter emitter(compiler, stream);
    orv::il::IlInstruction add;
    add.Init(IlOp("add"), nullptr);
    // Each call adds two whole matrices and writes one instruction per column, so 100,000 calls
    // give 400,000 instructions.
    for (int i = 0; i < kOperations; ++i) emitter.emitInstruction(add, d, sources, 2, false);
    benchmark::DoNotOptimize(stream.data());
    // Set again in each iteration; the stream starts empty every time, so this is the size of one
    // run and not a running total.
    state.counters["words"] = static_cast<double>(stream.size());
  }
}
BENCHMARK(BM_Mat4Adds)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
