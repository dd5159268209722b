// Throughput of the value-numbering hash and of the disassemblers' float printer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "analysis/util/format_float.h"
#include "analysis/util/grow_string.h"
#include "analysis/util/hash.h"

namespace {

void BM_HashBytes(benchmark::State& state) {
  std::vector<unsigned char> key(static_cast<std::size_t>(state.range(0)));
  // The bytes run 11, 48, 85 and so on, wrapping at 256, so i = 7 gives 270 - 256 = 14.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
  std::uint32_t seed = 0;
  for (auto _ : state) {
    // The result seeds the next call, so the calls form a chain and none can start before the
    // previous one has finished.
    seed = orv::HashBytes(key.data(), key.size(), seed);
    benchmark::DoNotOptimize(seed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HashBytes)->Arg(8)->Arg(24)->Arg(64)->Arg(1024);

void BM_FormatFloat(benchmark::State& state) {
  std::mt19937 rng(7);
  std::vector<float> values(1024);
  for (float& v : values) {
    // The sign bit is clear and the exponent field lies between 96 and 127, so the values run from
    // 2^-31 to just below 2.
    const std::uint32_t bits = (rng() & 0x3fffffffu) | 0x30000000u;  // finite, mixed exponents
    std::memcpy(&v, &bits, 4);
  }
  char buffer[orv::kFormatFloatBufferSize];
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index and has to stay one less than the table size, a power of two.
    benchmark::DoNotOptimize(orv::FormatFloat(values[i++ & 1023], 10, buffer));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatFloat);

void BM_GrowStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    // A new string per iteration, so growth from empty to 15000 characters is part of the cost.
    orv::GrowString s;
    for (int i = 0; i < 1000; ++i) s.Append("mov r0.x, r1.y\n");
    benchmark::DoNotOptimize(s.CStr());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_GrowStringAppend);

}  // namespace
