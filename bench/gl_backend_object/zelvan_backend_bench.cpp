// The scalar/vector generation's small programs: the fetch subroutine of n
// float4 attributes beside the fourth-generation VLIW builder for the same
// attributes (the scalar/vector rows should stay within twice the VLIW ones
// and grow linearly), and the geometry copy shader of 1 to 32 output slots
// on four streams with stream-out (linear in slots; the "words" counter
// shows the program size, which at most doubles with the slots).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "gl/backend/fetch/fetch_records.h"
#include "gl/backend/fetch/vliw_fetch_builders.h"
#include "gl/backend/zelvan/fetch_subroutine.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sv_client_fixture.h"

namespace {

using namespace orv;
using namespace orv::backend;

std::vector<FetchAttribute> Float4Attributes(uint32_t n) {
  std::vector<FetchAttribute> attributes(n);
  for (uint32_t i = 0; i < n; ++i) {
    FetchAttribute& a = attributes[i];
    a = FetchAttribute{};
    a.elementType = 3;
    for (uint32_t c = 0; c < 4; ++c) {
      a.select[c] = c;
      a.ones[c] = 1;
    }
    a.signRepresentation = 2;
    a.slot = i;
    a.bufferIndex = i;
    a.stride = 16;
    a.mapped = 1;
  }
  if (n > 0) attributes.back().isLast = 1;
  return attributes;
}

void BM_FetchSubroutineVexan(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<FetchAttribute> attributes = Float4Attributes(n);
  static const VliwFetchOptions kPlain{};
  const FetchShaderRequest request{4, 0, nullptr, &kPlain};
  for (auto _ : state) {
    void* block = nullptr;
    uint32_t size = 0;
    if (BuildVexanFetchSubroutine(request, n, attributes.data(), &block, &size) != 1) state.SkipWithError("refused");
    benchmark::DoNotOptimize(block);
    FreeVliwFetchSubroutine(block);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FetchSubroutineVexan)->RangeMultiplier(2)->Range(1, 32)->Complexity(benchmark::oN);

void BM_FetchSubroutineZelvan(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<FetchAttribute> attributes = Float4Attributes(n);
  const FetchShaderRequest request{6, 0, nullptr, nullptr};
  for (auto _ : state) {
    void* block = nullptr;
    uint32_t size = 0;
    if (BuildZelvanFetchSubroutine(request, n, attributes.data(), &block, &size) != 1) state.SkipWithError("refused");
    benchmark::DoNotOptimize(block);
    FreeZelvanFetchSubroutine(block);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FetchSubroutineZelvan)->RangeMultiplier(2)->Range(1, 32)->Complexity(benchmark::oN);

// Each stream writes `slots` four-channel outputs; stream 0 is rasterised
// and every output of every stream is streamed out to the stream's buffer.
void BM_CopyShader(benchmark::State& state) {
  const auto slots = static_cast<uint32_t>(state.range(0));
  sc::testing::SvClientFixture f;
  auto* gs = static_cast<sc::SCShaderInfoGS*>(sc::MakeSCShaderInfo(f.C(), sc::kSCStageGeometry));
  gs->multiStream = 1;
  gs->streamMask = 0xf;
  gs->streamOutStream = 0;
  gs->maxOutputVertices = 32;
  f.words[22] |= 0x8;
  uint32_t entries = 0;
  for (uint32_t s = 0; s < 4; ++s) {
    for (uint32_t k = 0; k < slots; ++k) {
      const uint32_t e[5] = {k, 4 * k, s, 0xf, s};
      std::memcpy(&f.words[50 + 5 * entries++], e, sizeof e);
    }
  }
  f.words[49] = entries;
  sc::IORecord records[4][sc::kSCOutputRecords] = {};
  for (uint32_t s = 0; s < 4; ++s) {
    for (uint32_t k = 0; k < slots; ++k) {
      int32_t* w = records[s][k].words;
      w[sc::kIORecordKind] = k == 0 ? 0 : 2;
      w[sc::kIORecordValue] = static_cast<int32_t>(k);
      w[sc::kIORecordSlot] = static_cast<int32_t>(k);
      w[sc::kIORecordValid] = 1;
      w[sc::kIORecordMask] = 0xf;
    }
  }
  auto record = std::make_unique<sc::ZelvanStageRecord<sc::ZelvanGeometryBlock>>();
  record->head.size = sc::kZelvanGeometryRecordSize;
  uint32_t words = 0;
  for (auto _ : state) {
    for (uint32_t s = 0; s < 4; ++s) {
      std::memcpy(gs->streamOutputs[s], records[s], sizeof records[s]);
      gs->streamOutputCount[s] = static_cast<int32_t>(slots);
    }
    gs->outputCount = 0;
    if (f.C()->RunArmed([&] { gs->WriteOutput(&record->head); }) != 0) state.SkipWithError("failed");
    words = record->head.copyShaderCodeBytes / 4;
    f.C()->ResetArenaTemp();
  }
  state.counters["words"] = words;
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CopyShader)->RangeMultiplier(2)->Range(1, 32)->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
