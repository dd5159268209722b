// (1) Generation (generators, allocation, list passes, encoding) of
// straight-line float programs of 1k, 2k and 4k instructions: the
// instruction count should grow no faster than the program. (2) A
// 200-instruction arithmetic program generated once and run over 64k
// vertices, beside a C++ structure-of-arrays loop of the same operations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "bench/common/svp_generator.h"
#include "analysis/os/exec_memory.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace {

using namespace orv::svp;
using orv::svp::bench::Generator;
namespace os = orv::os;

constexpr uint32_t kXyzw = 0xC840;

// The opcode sits above the low ten bits of modes. Sources are filled in the order given and the
// remaining ones stay zero; mad passes the most, three.
SvpDecodedInst Inst(const char* op, uint32_t dst, std::initializer_list<uint32_t> srcs) {
  SvpDecodedInst d{};
  d.destination = SvpMakeWord(kSvpTypeTemp, dst);
  d.modes = (orv::il::IlOpcodeByName(op) << 10) | 0x55;
  uint32_t i = 0;
  for (uint32_t s : srcs) d.src[i++] = {SvpMakeWord(kSvpTypeTemp, s), kXyzw, 0, 0};
  return d;
}

// mad, add, mul, max over r0-r8, repeated.
std::vector<SvpDecodedInst> Program(uint32_t n) {
  std::vector<SvpDecodedInst> p;
  // Whole groups of four are added, so the list can overshoot by up to three and is cut back
  // below: n = 10 builds 12 and keeps 10. Each group's max writes the r6 that the next mad reads,
  // which ties the whole program into one dependence chain.
  for (uint32_t i = 0; p.size() < n; ++i) {
    p.push_back(Inst("mad", 6, {0, 1, 6}));
    p.push_back(Inst("add", 7, {6, 2}));
    p.push_back(Inst("mul", 8, {7, 3}));
    p.push_back(Inst("max", 6, {8, 4}));
  }
  p.resize(n);
  return p;
}

void BM_GenerateStraightLine(benchmark::State& state) {
  Generator g;
  const std::vector<SvpDecodedInst> program = Program(uint32_t(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    // A size of zero means that generation failed.
    bytes = g.Generate(program);
    if (bytes == 0) state.SkipWithError("generation failed");
  }
  state.counters["code_bytes"] = double(bytes);
}
BENCHMARK(BM_GenerateStraightLine)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

constexpr uint32_t kVertices = 65536, kInstructions = 200;

void BM_Generated200Over64kVertices(benchmark::State& state) {
  Generator g;
  const size_t n = g.Generate(Program(kInstructions));
  if (n == 0) {
    state.SkipWithError("generation failed");
    return;
  }
  void* block = os::ExecAlloc(n);
  if (!block) {
    state.SkipWithError("no executable memory");
    return;
  }
  std::memcpy(block, g.out.data, n);
  // The call goes through the address ExecEntry returns, not through block itself. The three
  // parameters are the register file, the vertex count and the batch, as passed in the timed loop.
  auto* fn = reinterpret_cast<void (*)(void*, uint64_t, void*)>(os::ExecEntry(block));
  SvpPipelineState& s = g.record->pipeline;
  for (uint32_t r = 0; r < 9; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) {
        // Register 2, component 1, lane 3 gets 0.56. The registers are set once, so r6 carries
        // over from run to run. It stays bounded because each group multiplies by r3, at most
        // 0.59: in component 0, lane 0 it settles near 0.87.
        const float v = 0.5f + 0.01f * float(r + c + l);
        std::memcpy(s.workerFiles[0] + svpRegisterAddress(s.layout, SvpMakeWord(kSvpTypeTemp, r, c)) + 4 * l, &v, 4);
      }
  for (auto _ : state) fn(s.workerFiles[0], kVertices, s.workerBatch[0]);
  // The code block is released only after the last timed call into it.
  os::ExecFree(block);
}
BENCHMARK(BM_Generated200Over64kVertices)->Unit(benchmark::kMillisecond);

void BM_ScalarLoop200Over64kVertices(benchmark::State& state) {
  // Structure of arrays: one array per register component, a lane per vertex.
  std::vector<float> r[9][4];
  for (uint32_t k = 0; k < 9; ++k)
    for (uint32_t c = 0; c < 4; ++c) r[k][c].assign(kVertices, 0.5f + 0.01f * float(k + c));
  for (auto _ : state) {
    for (uint32_t v = 0; v < kVertices; ++v)
      for (uint32_t c = 0; c < 4; ++c) {
        // Only r6 is loaded, because the first mad reads it; r7 and r8 are written before they are
        // read.
        float r6 = r[6][c][v], r7 = 0, r8 = 0;
        const float r0 = r[0][c][v], r1 = r[1][c][v], r2 = r[2][c][v], r3 = r[3][c][v], r4 = r[4][c][v];
        // Four operations a round, so 50 rounds match the 200 generated instructions.
        for (uint32_t i = 0; i < kInstructions / 4; ++i) {
          r6 = r0 * r1 + r6;
          r7 = r6 + r2;
          r8 = r7 * r3;
          // If either side is NaN the comparison is false and r4 is taken.
          r6 = r8 > r4 ? r8 : r4;
        }
        r[6][c][v] = r6, r[7][c][v] = r7, r[8][c][v] = r8;
      }
    benchmark::DoNotOptimize(r[6][0].data());
  }
}
BENCHMARK(BM_ScalarLoop200Over64kVertices)->Unit(benchmark::kMillisecond);

}  // namespace

