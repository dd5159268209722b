// Work of the peephole pass with the product's rows over one-block programs
// of 1k, 2k, 4k and 8k instructions made of shift, mask and extract chains,
// logic trees, add chains, min/max pairs and multiplies by constants, beside
// the floor of the same programs with an empty table. Read as instruction
// counts (callgrind, collecting PeepholeOptimizer::Run): doubling should at
// most double them.
#include <benchmark/benchmark.h>

#include <string>

#include "sc/peephole/tests/pattern_family_rig.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

// Each piece reads the value before it (%p) and writes its last line's
// register; %a.. are its own temporaries.
constexpr const char* kPieces[] = {
    "%a = v_lshl_b32 %p, 4; %b = v_lshr_b32 %a, 4",
    "%a = v_and_b32 %p, 0xff0; %b = v_lshr_b32 %a, 4",
    "%a = v_lshr_b32 %p, 8; %b = v_and_b32 %a, 0xff; %c = v_bfe_u32 %b, 0, 8",
    "%a = v_and_b32 %p, 0xf0; %b = v_and_b32 %p, 0x0f; %c = v_or_b32 %a, %b",
    "%a = v_xor_b32 %p, %q; %b = v_and_b32 %a, %p; %c = v_or_b32 %b, %q",
    "%a = v_add_i32 %p, 5; %b = v_add_i32 %a, 7; %c = v_add_i32 %b, %q",
    "%a = v_max_i32 %p, 0; %b = v_min_i32 %a, 10",
    "%a = v_mul_lo_u32 %p, 8; %b = v_mul_hi_u32 %a, 16; %c = v_lshl_b32 %b, 2",
    "%a = v_not_b32 %p; %b = v_add_i32 %a, 3; %c = v_max_u32 %b, %q",
};

std::string Program(uint32_t size) {
  std::string p = "in %v0; in %v1";
  uint32_t next = 2, count = 2;
  std::string prev = "%v0", other = "%v1";
  for (uint32_t k = 0; count < size; ++k) {
    std::string piece = kPieces[k % std::size(kPieces)];
    std::string out;
    std::string last;
    for (size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '%' && i + 1 < piece.size()) {
        const char c = piece[i + 1];
        if (c == 'p') out += prev;
        if (c == 'q') out += other;
        if (c >= 'a' && c <= 'c') {
          last = "%v" + std::to_string(next + static_cast<uint32_t>(c - 'a'));
          out += last;
        }
        ++i;
        continue;
      }
      if (piece[i] == ';') ++count;
      out += piece[i];
    }
    ++count;
    p += "; " + out;
    other = prev;
    prev = last;
    next += 3;
  }
  return p + "; out " + prev + ", " + other;
}

void Run(benchmark::State& state, bool rows) {
  const auto size = static_cast<uint32_t>(state.range(0));
  const std::string text = Program(size);
  for (auto _ : state) {
    state.PauseTiming();
    FamilyRig f;
    if (!f.Program(text)) state.SkipWithError(f.error.c_str());
    if (rows) {
      f.AllRows();
    } else {
      f.r.TableOf(nullptr, 0);
    }
    state.ResumeTiming();
    auto* opt = ArenaMake<PeepholeOptimizer>(f.r.c->arenas[2], f.r.c);
    ArenaVector tries{};
    ArenaVectorInit(&tries, f.r.c->arenas[2]);
    opt->SetTryLog(&tries);
    benchmark::DoNotOptimize(opt->Run());
    state.counters["rewrites"] = opt->AppliedCount();
    state.counters["roots tried"] = tries.size;
  }
  state.SetComplexityN(state.range(0));
}

void BM_RuleFamilies(benchmark::State& state) { Run(state, true); }
void BM_RuleFamiliesFloor(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_RuleFamilies)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);
BENCHMARK(BM_RuleFamiliesFloor)->RangeMultiplier(2)->Range(1024, 8192)->Complexity(benchmark::oN);

}  // namespace
