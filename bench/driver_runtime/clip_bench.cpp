// The clipper: a triangle that crosses all twelve planes (near, far, the four
// guard planes and six user planes) and a triangle inside; the clip is
// expected under 2 us and allocates nothing. Vertex fetch: converters over
// 16k and 32k vertices beside a memcpy of the stream bytes they read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/runtime/svp_clip.h"

namespace {

using namespace orv::svp;

void Emit(void* user, const uint8_t*, const void*, uint32_t count, uint32_t, uint32_t) {
  *static_cast<uint32_t*>(user) += count;
}

void BM_ClipTriangle(benchmark::State& state) {
  auto st = std::make_unique<SvpClipperState>();
  SvpClipperSetup(0, *st);
  const float g[8] = {-0.5f, 0.5f, -0.5f, 0.5f, 2, 2, 2, 2};
  std::memcpy(st->guardBand, g, sizeof g);
  uint32_t emitted = 0;
  st->emit = Emit;
  st->emitUser = &emitted;
  st->colorOffsets[0] = 1;
  st->attributeOffset = 2;
  st->attributeWords = 8;
  st->vertexBytes = 16 + 4 + 32;
  st->userPlaneCount = 6;
  // Six planes through the middle at different angles.
  for (uint32_t i = 0; i < 6; ++i) {
    const float a = float(i) * 1.047f;
    const float plane[4] = {std::cos(a), std::sin(a), 0.1f, 0.9f};
    std::memcpy(st->userPlanes[i], plane, 16);
  }
  const bool crossing = state.range(0);
  float positions[3][4] = {{-6, -6, -4, 1}, {6, -6, 4, 1}, {0, 7, 0.5f, 1}};
  if (!crossing) {
    for (auto& p : positions) p[0] *= 0.05f, p[1] *= 0.05f, p[2] *= 0.05f;
    st->userPlaneCount = 0;
  }
  uint32_t vertices[3][12] = {};
  uint32_t outcodes[3] = {};
  const void* v[3];
  const float* p[3];
  for (uint32_t k = 0; k < 3; ++k) {
    vertices[k][1] = 0xFF102030u * (k + 1);
    for (uint32_t j = 0; j < 8; ++j) std::memcpy(&vertices[k][2 + j], &positions[k][j % 4], 4);
    SvpOutcode(*st, &outcodes[k], positions[k], st->guardBand);
    if (positions[k][2] + positions[k][3] < 0) outcodes[k] |= kSvpOutNear;
    outcodes[k] |= SvpUserPlaneOutcode(positions[k], *st);
    v[k] = vertices[k];
    p[k] = positions[k];
  }
  SvpClipContext context;
  for (auto _ : state) svpClipPolygon(context, *st, outcodes, v, p, 3);
  state.counters["vertices"] = double(emitted) / double(state.iterations());
}
BENCHMARK(BM_ClipTriangle)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);

void BM_Fetch(benchmark::State& state) {
  const uint32_t code = uint32_t(state.range(0)), vertices = uint32_t(state.range(1));
  // A register file of sixteen input registers.
  SvpRegisterLayout layout;
  layout.inputsPerVertex = 16;
  layout.typeBase[kSvpBaseStride] = 64;
  layout.typeBase[kSvpBaseShift] = 4;
  layout.typeBase[kSvpTypeInput] = 64;
  std::vector<uint8_t> file(64 + 16 * 64);
  SvpInterpState interp;
  interp.registers = file.data();
  interp.registerBytes = file.size();
  interp.layout = &layout;
  SvpStreamTable streams;
  interp.streams = &streams;
  const uint32_t stride = 16;
  std::vector<uint8_t> data(size_t{vertices} * stride, 0x3F);
  const SvpVertexElement e{0, kSvpFillFetch, 0xF, 0, 0, code, SvpMakeWord(kSvpTypeInput, 1), 0};
  for (auto _ : state) {
    for (uint32_t g = 0; g < vertices / 4; ++g) {
      streams.inputs[0] = {data.data() + size_t{g} * 4 * stride, stride, 4 * stride};
      svpFetchElement(interp, e);
    }
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * vertices * stride);
}
// Four floats, four bytes scaled, a packed word, half floats.
BENCHMARK(BM_Fetch)->ArgsProduct({{3, 8, 14, 16}, {16384, 32768}});

void BM_MemcpyStreamBytes(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0)) * 16;
  std::vector<uint8_t> in(bytes, 1), out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_MemcpyStreamBytes)->Arg(16384)->Arg(32768);

}  // namespace
