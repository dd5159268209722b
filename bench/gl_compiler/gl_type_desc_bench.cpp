// Type descriptors of 10,000 values as one compile meets them: scalars,
// vectors, matrices, arrays and std140 members, with 100 structures nested
// 24 levels deep whose two members per level are both the level below
// (2^24 leaves each when members are not summed once per level).
#include <benchmark/benchmark.h>

#include <vector>

#include "gl/compiler/type_desc.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/types.h"

namespace {

using namespace orv::glsl;
using orv::SCL::BuildSCLTypeDesc;
using orv::SCL::SCLTypeDesc;
using orv::SCL::TypeDescMemo;

constexpr int kValues = 10000;
constexpr int kNestedEvery = 100;
constexpr int kNesting = 24;

TType NestedStruct(int seed) {
  TType level(kTypeFloat, kQualTemporary, 1 + seed % 4);
  for (int n = 0; n < kNesting; ++n) {
    auto* list = PoolMake<TTypeList>();
    list->push_back({PoolMake<TType>(level), 1});
    list->push_back({PoolMake<TType>(level), 2});
    level = TType(list, "S", false);
    level.SetBlockPacking(n % 2 == 0 ? 3 : 0);
  }
  return level;
}

TType PlainValue(int i) {
  switch (i % 6) {
    case 0:
      return TType(kTypeFloat, kQualTemporary);
    case 1:
      return TType(kTypeFloat, kQualUniform, 4);
    case 2:
      return TType(kTypeDouble, kQualTemporary, 3, 3, true);
    case 3: {
      TType t(kTypeFloat, kQualUniform, 3, 4, true, true);
      t.SetArraySize(0, 16);
      t.SetBlockPacking(3);
      return t;
    }
    case 4:
      return TType(kTypeSampler2D, kQualUniform);
    default: {
      TType t(kTypeInt, kQualTemporary, 2, 1, false, true);
      t.SetUsedSize(0, 7);
      return t;
    }
  }
}

void BM_DescribeStageValues(benchmark::State& state) {
  TPool pool(false, 1 << 16, TPool::kMinAlignment);
  TPoolScope scope(&pool);
  std::vector<TType> values;
  values.reserve(kValues);
  for (int i = 0; i < kValues; ++i) values.push_back(i % kNestedEvery == 0 ? NestedStruct(i) : PlainValue(i));
  TypeDescMemo memo;
  int64_t registers = 0;
  for (auto _ : state) {
    memo.Clear();  // one compile's memo
    for (const TType& type : values) {
      SCLTypeDesc desc;
      BuildSCLTypeDesc(desc, type, &memo);
      registers += desc.RegisterCount();
    }
  }
  benchmark::DoNotOptimize(registers);
  state.SetItemsProcessed(state.iterations() * kValues);
  pool.PopAll();
}
BENCHMARK(BM_DescribeStageValues)->Unit(benchmark::kMillisecond);

// The same values, each described on its own (no shared memo).
void BM_DescribeEachValueAlone(benchmark::State& state) {
  TPool pool(false, 1 << 16, TPool::kMinAlignment);
  TPoolScope scope(&pool);
  std::vector<TType> values;
  values.reserve(kValues);
  for (int i = 0; i < kValues; ++i) values.push_back(i % kNestedEvery == 0 ? NestedStruct(i) : PlainValue(i));
  int64_t registers = 0;
  for (auto _ : state) {
    for (const TType& type : values) {
      SCLTypeDesc desc;
      BuildSCLTypeDesc(desc, type);
      registers += desc.RegisterCount();
    }
  }
  benchmark::DoNotOptimize(registers);
  state.SetItemsProcessed(state.iterations() * kValues);
  pool.PopAll();
}
BENCHMARK(BM_DescribeEachValueAlone)->Unit(benchmark::kMillisecond);

}  // namespace
