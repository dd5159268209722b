// (1) The svp client's four records (two generated-code pairs) set up and
// released. (2) The triangle-list routine with reject, cull and mark over
// 100k, 200k and 400k indexed triangles, beside a scalar loop doing the
// same work, so time per triangle and its growth can be compared in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/tests/svp_test_client.h"

namespace {

using namespace orv::svp;

void BM_FourRecords(benchmark::State& state) {
  svptest::ClientScope scope;
  for (auto _ : state) {
    SvpCompileRecord* records[4] = {};
    for (int k = 0; k < 4; ++k) {
      // k runs through the four settings of the two switches: 0 gives false, false; 1 gives true,
      // false; 2 gives false, true; 3 gives true, true.
      SvpCompileOptions o = svptest::ClientOptions(&scope.client, k % 2 == 1, k >= 2);
      if (svpCompileDriver(&o) != 0) state.SkipWithError("set-up failed");
      records[k] = o.result;
    }
    // The release waits until the set-up loop is done, so the four records exist side by side, and
    // both halves are inside the timed region.
    for (SvpCompileRecord* r : records) svpReleasePipeline(r);
  }
}
BENCHMARK(BM_FourRecords)->Unit(benchmark::kMillisecond);

struct Triangles {
  std::vector<uint32_t> indices, flags;
  std::vector<float> positions;
  std::vector<uint32_t> output;
  uint32_t count, vertices;
  // 100000 triangles share 50003 vertices. The fixed seed below gives both triangle benchmarks
  // identical input for the same n.
  explicit Triangles(uint32_t n) : count(n), vertices(n / 2 + 3) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32_t> vertex(0, vertices - 1);
    for (uint32_t k = 0; k < 3 * n; ++k) indices.push_back(vertex(rng));
    std::uniform_real_distribution<float> coord(-2.0f, 2.0f);
    for (uint32_t v = 0; v < vertices; ++v) {
      // About one vertex in eight carries 0x2, a bit of kReject. A triangle is rejected when its
      // three corners share such a bit, so roughly one in 512 goes this way.
      flags.push_back(rng() % 8 == 0 ? 0x2 : 0);
      for (int c = 0; c < 4; ++c) positions.push_back(c == 3 ? 1.0f : coord(rng));
    }
    output.resize(3 * n);
  }
};

// Bit 0 is in neither mask, so the marks left in the flag words by one pass do not change what the
// next pass rejects or counts.
constexpr uint32_t kReject = 0x1F87E, kClip = 0x1FFE0;

void BM_TriangleRoutine(benchmark::State& state) {
  svptest::ClientScope scope;
  SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
  if (svpCompileDriver(&o) != 0) return state.SkipWithError("set-up failed");
  const SvpTriangleVariant v{4, true, true, false, true, false};
  auto* fn = reinterpret_cast<void (*)(SvpPrimitiveBlock*)>(svpFixedRoutineEntry(&o.result->pipeline, svpTriangleSlot(v)));
  Triangles t(uint32_t(state.range(0)));
  for (auto _ : state) {
    // A fresh block per iteration starts the output count at zero again and writes from the front
    // of the buffer.
    SvpPrimitiveBlock b{};
    b.indices = t.indices.data();
    b.output = t.output.data();
    b.flagWords = t.flags.data();
    b.positions = t.positions.data();
    b.maxVertex = t.vertices - 1;
    b.primitiveCount = t.count;
    b.indexSize = 4;
    fn(&b);
    benchmark::DoNotOptimize(b.outputCount);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * t.count);
  svpReleasePipeline(o.result);
}
BENCHMARK(BM_TriangleRoutine)->Arg(100000)->Arg(200000)->Arg(400000);

// The same work as a scalar loop.
void BM_TriangleScalar(benchmark::State& state) {
  Triangles t(uint32_t(state.range(0)));
  for (auto _ : state) {
    uint32_t out = 0, clip = 0;
    for (uint32_t k = 0; k < t.count; ++k) {
      uint32_t i[3], f[3];
      for (int c = 0; c < 3; ++c) {
        // The generated indices are below the vertex count, so the clamp changes no value here; it
        // stands for the maxVertex bound given to the routine.
        i[c] = std::min(t.indices[3 * k + c], t.vertices - 1);
        f[c] = t.flags[i[c]];
      }
      if (f[0] & f[1] & f[2] & kReject) continue;
      const float* a = &t.positions[4 * i[0]];
      const float* b = &t.positions[4 * i[1]];
      const float* c = &t.positions[4 * i[2]];
      // Determinant of the corners' x, y and w. With w = 1, corners (0,0), (1,0), (0,1) give +1
      // and are culled; swapping the last two gives -1 and the triangle is kept.
      const float det = a[0] * (b[1] * c[3] - b[3] * c[1]) + a[1] * (b[3] * c[0] - b[0] * c[3]) +
                        a[3] * (b[0] * c[1] - b[1] * c[0]);
      if (!std::signbit(det)) continue;
      clip += ((f[0] | f[1] | f[2]) & kClip) != 0;
      for (int n = 0; n < 3; ++n) t.flags[i[n]] |= 1;
      std::memcpy(&t.output[3 * out], i, 12);
      ++out;
    }
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(clip);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * t.count);
}
BENCHMARK(BM_TriangleScalar)->Arg(100000)->Arg(200000)->Arg(400000);

}  // namespace
