// Interpreter speed: a four-bone skinning program (palette reads through the
// address register, position and normal) and a 500-instruction program with
// a 16-trip loop, from 1k to 64k vertices. The counter "calls_per_group" is the
// number of handler calls per group of four vertices, which stays the same
// with the vertex count and doubles with the trips.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "driver/runtime/tests/svp_test_program.h"

namespace {

using namespace orv::svp;

std::string SkinningProgram() {
  std::ostringstream s;
  s << "il_vs_2_0\ndcl_literal l0, 0x40400000, 0, 0, 0\n"
    << "mul r9, v2, l0.x\nmova a0, r9\n";
  const char* weights = "xyzw";
  for (int bone = 0; bone < 4; ++bone) {
    const std::string a = std::string("a0.") + weights[bone];
    for (int row = 0; row < 3; ++row) {
      s << "dp4 r1." << "xyz"[row] << ", v0, c[" << a << "+" << row << "]\n";
      s << "dp3 r3." << "xyz"[row] << ", v3, c[" << a << "+" << row << "]\n";
    }
    s << (bone ? "mad r2.xyz, r1, v1." : "mul r2.xyz, r1, v1.") << weights[bone] << (bone ? ", r2\n" : "\n");
    s << (bone ? "mad r4.xyz, r3, v1." : "mul r4.xyz, r3, v1.") << weights[bone] << (bone ? ", r4\n" : "\n");
  }
  s << "mov r2.w, v0.w\n";
  for (int row = 0; row < 4; ++row) s << "dp4 o0." << "xyzw"[row] << ", r2, c" << 200 + row << "\n";
  s << "dp3 r5.x, r4, r4\nrsq r5.x, r5.x\nmul o1.xyz, r4, r5.x\nmov o2, v4\nendmain\n";
  return s.str();
}

std::string LoopProgram() {
  std::ostringstream s;
  s << "il_vs_2_0\nloop i0\n";
  static const char* kOps[] = {"mad r1, r0, r2, r1", "add r2, r1, r0.yzwx", "mul r3, r2, r0", "max r0, r3, r1.wzyx"};
  for (int i = 0; i < 496; ++i) s << kOps[i % 4] << "\n";
  s << "endloop\nmov o0, r1\nendmain\n";
  return s.str();
}

void Prepare(test::TestMachine& m, uint32_t trips) {
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 4; ++c) m.SetVec(kSvpTypeInput, r, c, 0.5f, 0.25f, 0.75f, 1.0f);
  for (uint32_t L = 0; L < 4; ++L) m.SetVec(kSvpTypeInput, 2, L, float(L), float(L + 1), float(L + 2), float(L + 3));
  for (uint32_t r = 0; r < 257; ++r)
    for (uint32_t c = 0; c < 4; ++c) m.Shared(kSvpTypeFloatConst, r, c) = SvpBits(0.01f * float(r + c));
  m.Shared(kSvpTypeIntConst, 0, 0) = trips;
  m.Shared(kSvpTypeIntConst, 0, 2) = 1;
}

void RunVertices(benchmark::State& state, const test::TestProgram& program, uint32_t trips) {
  test::TestMachine m(257);
  Prepare(m, trips);
  const uint32_t groups = uint32_t(state.range(0)) / 4;
  uint64_t calls = 0;
  for (auto _ : state) {
    calls = 0;
    for (uint32_t g = 0; g < groups; ++g) test::Run(m, program, 1u << 30, &calls);
    benchmark::DoNotOptimize(m.file.data());
  }
  // Handler calls per group of four: the same at every vertex count.
  state.counters["calls_per_group"] = groups ? double(calls) / groups : 0.0;
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Skinning(benchmark::State& state) {
  static const test::TestProgram program = test::AssembleProgram(SkinningProgram());
  if (!program.error.empty()) return state.SkipWithError(program.error.c_str());
  RunVertices(state, program, 0);
}
BENCHMARK(BM_Skinning)->RangeMultiplier(4)->Range(1024, 65536)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Loop(benchmark::State& state) {
  static const test::TestProgram program = test::AssembleProgram(LoopProgram());
  if (!program.error.empty()) return state.SkipWithError(program.error.c_str());
  RunVertices(state, program, uint32_t(state.range(1)));
}
// 16 and 32 trips: the calls per group double with the trips.
BENCHMARK(BM_Loop)->ArgsProduct({{1024, 4096, 16384, 65536}, {16, 32}})->Unit(benchmark::kMillisecond);

}  // namespace
