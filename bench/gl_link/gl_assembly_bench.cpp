// Target: assembling a stage whose functions hold 50,000 literal
// declarations and 150,000 literal operands takes under 20 ms; function
// linking and literal packing are linear (the 12.5k/25k/50k rows, and the
// fitted complexity, show how the time grows; past 65,536 literals the
// registers no longer fit their 16-bit field).
//
// The program: main and 49 helper functions, each declaring its share of
// the literals in its own literal stream; half the literals are scalars
// read through one selector (packing gathers them four to a declaration),
// the other half whole vectors with many repeated value sets (packing keeps
// one declaration per set). Every literal is read three times.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "bench/common/warm_heap.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/link/program_link.h"
#include "gl/compiler/linkinfo/tests/fake_linker.h"
#include "gl/compiler/tests/function_record_compiler.h"

namespace {

using namespace orv;
using namespace orv::SCL;

constexpr uint32_t kMov = IlOp("mov");
constexpr uint32_t kTemp = 4;
constexpr int kFunctions = 50;

class LiteralStage final : public testing::FunctionRecordCompiler {
 public:
  explicit LiteralStage(uint32_t literalCount) {
    compileSucceeded = 1;
    const uint32_t perFunction = literalCount / kFunctions;
    uint32_t reg = 0;
    for (int f = 0; f < kFunctions; ++f) {
      const bool main = f == 0;
      testing::FunctionRecord& r = NewRecord(main ? "main(" : "f" + std::to_string(f) + "(");
      r.id = main ? -1 : f - 1;
      if (main) {
        r.body = {IlOp("func"), 0xFFFFFFFFu};
      } else {
        r.body = {IlOp("func"), static_cast<uint32_t>(f - 1)};
      }
      for (uint32_t k = 0; k < perFunction; ++k, ++reg) {
        const bool scalar = (reg & 1) == 0;
        std::array<uint32_t, 4> values{};
        if (scalar) {
          values = {reg % 4096, 0, 0, 0};
        } else {
          values = {reg % 512, 1, 2, 3};
        }
        r.literals.push_back(kIlOpDclLiteral);
        r.literals.push_back(il::IlOperandToken(kIlRegLiteral, reg));
        r.literals.insert(r.literals.end(), values.begin(), values.end());
        for (int read = 0; read < 3; ++read) {
          r.body.push_back(kMov);
          r.body.push_back(il::IlOperandToken(kTemp, 1 + static_cast<uint32_t>(read)));
          if (scalar) {
            r.body.push_back(il::IlOperandToken(kIlRegLiteral, reg) | il::kIlModifierFollows);
            r.body.push_back(0);  // .xxxx
          } else {
            r.body.push_back(il::IlOperandToken(kIlRegLiteral, reg));
          }
        }
      }
      // main calls every helper.
      if (main)
        for (int g = 1; g < kFunctions; ++g) r.body.insert(r.body.end(), {IlOp("call"), static_cast<uint32_t>(g - 1)});
      r.body.push_back(main ? IlOp("endmain") : IlOp("endfunc"));
      GLFunction* function = reinterpret_cast<GLFunction*>(&r);
      functions.push_back(function);
      order_.push_back(function);
    }
    nextFunctionId = kFunctions - 1;
    Prepare();
  }

  void Prepare() {
    Reset();
    callGraph.callOrder = order_;
  }

 private:
  std::vector<GLFunction*> order_;
};

void BM_AssembleLiteralProgram(benchmark::State& state) {
  const auto literals = static_cast<uint32_t>(state.range(0));
  LiteralStage stage(literals);
  std::vector<uint32_t> out;
  size_t words = 0;
  size_t declarations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    stage.Prepare();
    out.clear();
    state.ResumeTiming();
    SCL::testing::FakeLinker linker;
    AssembleProgram(stage, stage.linkOptions, out, linker, false);
    benchmark::DoNotOptimize(out.data());
  }
  words = out.size();
  // The declarations lead after the two header tokens.
  for (size_t p = 2; p + 6 <= out.size() && out[p] == kIlOpDclLiteral; p += 6) ++declarations;
  // Packed: the scalars gathered four to a declaration and the whole vectors
  // kept once per value set.
  if (declarations == 0 || declarations * 4 > literals) state.SkipWithError("the literals were not packed");
  state.counters["words"] = static_cast<double>(words);
  state.counters["declarations"] = static_cast<double>(declarations);
  state.SetComplexityN(literals);
}
BENCHMARK(BM_AssembleLiteralProgram)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
