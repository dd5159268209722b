// Format services: every pack position over 1M colours beside a floor loop
// doing one multiply, truncation, shift and OR per field over the same
// colours (the ratio of the two is the figure to watch, same run), and each
// primitive converter at two counts beside a memcpy of the bytes it writes.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "driver/formats/pixel_pack.h"
#include "driver/formats/prim_convert.h"

namespace {

using namespace orv::formats;

constexpr uint32_t kColours = 1u << 20;

const std::vector<uint32_t>& Colours() {
  static const std::vector<uint32_t> colours = [] {
    std::vector<uint32_t> c(4 * kColours);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (uint32_t& w : c) w = std::bit_cast<uint32_t>(unit(rng));
    return c;
  }();
  return colours;
}

void BM_PackEveryPosition(benchmark::State& state) {
  const std::vector<uint32_t>& colours = Colours();
  uint32_t out[4];
  uint32_t sink = 0;
  for (auto _ : state) {
    for (uint32_t p = 0; p < kSurfaceFormatCount; ++p) {
      const PixelPackFn fn = kPixelPackTable[p];
      if (!fn) continue;
      for (uint32_t i = 0; i < kColours; ++i) {
        fn(&colours[4 * i], out);
        sink ^= out[0];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  uint32_t positions = 0;
  for (PixelPackFn fn : kPixelPackTable) positions += fn != nullptr;
  state.SetItemsProcessed(int64_t(state.iterations()) * kColours * positions);
}
BENCHMARK(BM_PackEveryPosition)->Unit(benchmark::kMillisecond);

// The floor: four fields of multiply, truncate, shift and OR per colour, once
// per non-empty position.
void BM_PackFloorLoop(benchmark::State& state) {
  const std::vector<uint32_t>& colours = Colours();
  uint32_t positions = 0;
  for (PixelPackFn fn : kPixelPackTable) positions += fn != nullptr;
  uint32_t sink = 0;
  for (auto _ : state) {
    for (uint32_t p = 0; p < positions; ++p) {
      const double k = 255.0 + p;
      for (uint32_t i = 0; i < kColours; ++i) {
        const float* c = reinterpret_cast<const float*>(&colours[4 * i]);
        uint32_t w = 0;
        for (uint32_t f = 0; f < 4; ++f) w |= uint32_t(int64_t(double(c[f]) * k)) << (8 * f);
        sink ^= w;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(int64_t(state.iterations()) * kColours * positions);
}
BENCHMARK(BM_PackFloorLoop)->Unit(benchmark::kMillisecond);

template <class Index>
void Convert(benchmark::State& state) {
  const uint32_t type = uint32_t(state.range(0)), n = uint32_t(state.range(1));
  std::vector<Index> in(n);
  for (uint32_t k = 0; k < n; ++k) in[k] = Index(k);
  std::vector<Index> out(PrimBufferCount(type, n) + 1);
  const PrimIndexConvertFn fn = PrimConverterFor(type, sizeof(Index));
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn(type, in.data(), out.data(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * PrimConvertedCount(type, n) * sizeof(Index));
}
void BM_Convert16(benchmark::State& state) { Convert<uint16_t>(state); }
void BM_Convert32(benchmark::State& state) { Convert<uint32_t>(state); }
BENCHMARK(BM_Convert16)->ArgsProduct({{2, 3, 5, 6, 7, 8, 9}, {1 << 15, 1 << 16}});
BENCHMARK(BM_Convert32)->ArgsProduct({{2, 3, 5, 6, 7, 8, 9}, {1 << 15, 1 << 16}});

// memcpy of the bytes a triangle-list conversion of that count writes.
void BM_MemcpyConvertedBytes(benchmark::State& state) {
  const size_t bytes = size_t(3) * state.range(0) * state.range(1);
  std::vector<uint8_t> in(bytes, 1), out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_MemcpyConvertedBytes)->ArgsProduct({{1 << 15, 1 << 16}, {2, 4}});

}  // namespace
