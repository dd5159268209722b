// The symbols of a large stage: 100,000 symbols of the four classes, a
// column operand of each matrix among them, and 10,000 elements of one
// interface-block array marked used (each mark also lands in the block's
// member record). Target: under 20 ms for both together; marking grows
// linearly with the number of marks.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/types.h"

namespace {

using namespace orv::SCL;

constexpr int kSymbols = 100000;
constexpr int kMarks = 10000;
const std::string kName = "v";

void CreateSymbols(std::vector<std::unique_ptr<GLSymbol>>& symbols) {
  symbols.reserve(kSymbols + kSymbols / 4);
  for (int i = 0; i < kSymbols; ++i) {
    const bool isArray = (i & 1) != 0;
    const bool isStruct = (i & 2) != 0;
    std::unique_ptr<GLSymbol> s(NewGLSymbol(isArray, isStruct));
    s->name = kName;
    s->kind = kSymTemporary;
    s->registerNumber = i;
    s->typeDesc.basicKind = orv::glsl::kTypeFloat;
    s->typeDesc.shape = isArray || isStruct ? kShapeVec4 : kShapeMat4;
    if (!isArray && !isStruct) {
      GLOperand column = s->MakeElementOperand(i & 3);
      symbols.emplace_back(column.symbol);
    }
    symbols.push_back(std::move(s));
  }
  benchmark::DoNotOptimize(symbols.data());
}

void MarkElements(int marks) {
  std::unique_ptr<GLSymbol> block(NewGLSymbol(false, true));
  block->typeDesc.basicKind = orv::glsl::kTypeInterfaceBlock;
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  members->AppendNew()->name = "data";
  block->SetBlockMemberInfo(members);
  std::unique_ptr<GLSymbol> array(NewGLSymbol(true, false));
  array->name = "blk.data";
  array->parent = block.get();
  for (int i = 0; i < marks; ++i) array->MarkElementUsed(i);
  for (int i = 0; i < marks; ++i) array->MarkElementUsed(i);  // marked again: no growth
  benchmark::DoNotOptimize(members->At(0)->usedElements.Size());
}

// Creation and marking; the symbols are freed outside the timing, as a
// stage compiler frees them after its link.
void BM_StageSymbols(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<GLSymbol>> symbols;
    CreateSymbols(symbols);
    MarkElements(kMarks);
    state.PauseTiming();
    symbols.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StageSymbols)->Unit(benchmark::kMillisecond);

// The same with the symbols freed inside the timing.
void BM_StageSymbolsAndRelease(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::unique_ptr<GLSymbol>> symbols;
    CreateSymbols(symbols);
    MarkElements(kMarks);
  }
}
BENCHMARK(BM_StageSymbolsAndRelease)->Unit(benchmark::kMillisecond);

void BM_MarkElementsUsed(benchmark::State& state) {
  for (auto _ : state) MarkElements(static_cast<int>(state.range(0)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MarkElementsUsed)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

}  // namespace
