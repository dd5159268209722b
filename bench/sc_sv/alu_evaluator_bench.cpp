// The constant evaluator over prepared instructions, one family per
// benchmark, n evaluations each (n = 10^6 and 2 x 10^6: work should be linear).
// The floor is v_add_i32, which is only entry, fetch and modifiers; compare
// the other families' time per evaluation against it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "sc/sv/alu_evaluator.h"
#include "sc/sv/tests/sv_fixture.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::SvFixture;

// Instructions built before timing starts; the timed loop cycles through them, so a larger n adds
// evaluations but not operands.
constexpr int kPrepared = 1024;

struct Family {
  const char* name;
  // Must not be empty: Evaluate picks an opcode by index modulo its size.
  std::vector<SCOpcode> ops;
  // Chooses double patterns of size 8 over float patterns of size 4 for every source in the
  // family, so the two widths can't be mixed.
  bool wide;
};

void Evaluate(benchmark::State& state, const Family& family) {
  SvFixture f;
  SCAluEvaluator ev(f.C(), nullptr);
  std::mt19937_64 rng(42);
  std::vector<SCInst*> insts;
  for (int i = 0; i < kPrepared; ++i) {
    SCInst* inst = f.New(family.ops[static_cast<size_t>(i) % family.ops.size()]);
    // Sign and mantissa are random, while the exponent field is drawn separately: 0x70 to 0x8F for
    // floats, 0x3F0 to 0x40F for doubles. Less the biases 127 and 1023, both span -15 to 16, which
    // excludes zeros, denormals, infinities and NaNs.
    for (uint32_t s = 0; s < inst->NumSources() && s < 3; ++s) {
      // Normal values of moderate range, so the arithmetic paths run.
      const uint64_t bits = family.wide ? (rng() & 0x800FFFFFFFFFFFFFull) | ((0x3F0ull + rng() % 32) << 52)
                                        : (rng() & 0x807FFFFFull) | ((0x70ull + rng() % 32) << 23);
      // For a narrow family the bits fit in 32, so the high half is zero.
      inst->SetSrcImmed64(s, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), f.C());
      inst->SetSrcSize(s, family.wide ? 8 : 4);
    }
    insts.push_back(inst);
  }
  const int64_t n = state.range(0);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) {
      // Summing the low dwords gives DoNotOptimize a value that depends on each successful
      // evaluation; wraparound is harmless.
      if (ev.Evaluate(insts[static_cast<size_t>(i) % kPrepared])) sum += ev.Result().low;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Counts evaluations, making the rates of both n comparable.
  state.SetItemsProcessed(state.iterations() * n);
}

const Family kFloor{"v_add_i32", {SCOpcode::v_add_i32}, false};
const Family kF32{"f32 add/mul/fma", {SCOpcode::v_add_f32, SCOpcode::v_mul_f32, SCOpcode::v_fma_f32}, false};
const Family kF64{"f64 add/mul/fma", {SCOpcode::v_add_f64, SCOpcode::v_mul_f64, SCOpcode::v_fma_f64}, true};
// The integer source of v_cvt_f32_i32 also receives float bit patterns.
const Family kConv{"conversions",
                   {SCOpcode::v_cvt_f32_i32, SCOpcode::v_cvt_i32_f32, SCOpcode::v_cvt_f16_f32, SCOpcode::v_cvt_f32_f16},
                   false};
const Family kApprox{"approximations",
                     {SCOpcode::v_rcp_f32, SCOpcode::v_rsq_f32, SCOpcode::v_log_f32, SCOpcode::v_exp_f32},
                     false};

void Floor(benchmark::State& s) { Evaluate(s, kFloor); }
void F32(benchmark::State& s) { Evaluate(s, kF32); }
void F64(benchmark::State& s) { Evaluate(s, kF64); }
void Conversions(benchmark::State& s) { Evaluate(s, kConv); }
void Approximations(benchmark::State& s) { Evaluate(s, kApprox); }

// At n = 1000000 the 1024 instructions are walked 976 times, plus 576 more.
BENCHMARK(Floor)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(F32)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(F64)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Conversions)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);
BENCHMARK(Approximations)->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond);

}  // namespace
