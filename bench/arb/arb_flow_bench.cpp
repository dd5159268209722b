// The flow pass over generated NV fragment programs of 250 to 4,000
// instructions: an IF block every 30 instructions, a REP loop every 125,
// 16 branches per 1,000 instructions (64, the limit, for the largest; half
// forward out of an IF block, half backward to their loop's start) and 8 called
// subroutines. Doubling the program should at most double the pass; the
// pass should stay within twice the parse of the same program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/frontend/resource_limits.h"
#include "arb/arb_compiler.h"
#include "arb/arb_flow.h"
#include "arb/arb_keywords.h"
#include "arb/arb_parser.h"

namespace {

using namespace orv;
using namespace orv::arb;

constexpr const char* kRows[] = {"ADD r%d, r%d, c[%d];", "MUL r%d, r%d, c[%d];", "MADC r%d, r%d, c[%d], r0;",
                                 "DP4 r%d.x, r%d, c[%d];", "MOV r%d, c[%d];", "TEX r%d, r%d, texture[%d], 2D;"};

std::string Row(int i) {
  char line[96];
  const int dst = i % 8, src = (i + 3) % 8, k = i % 6;
  if (k == 4)
    std::snprintf(line, sizeof line, kRows[k], dst, i % 16);
  else
    std::snprintf(line, sizeof line, kRows[k], dst, src, k == 5 ? i % 4 : i % 16);
  return line;
}

std::string FlowProgram(int n) {
  const int branches = std::min<int>(static_cast<int>(kArbMaxBranches), 16 * n / 1000);
  std::string text = "!!ARBfp1.0\nOPTION NV_fragment_program2;\nPARAM c[16] = { program.env[0..15] };\n"
                     "TEMP r0, r1, r2, r3, r4, r5, r6, r7;\nmain:\n";
  // Branches spread evenly over the IF blocks: forward out of even ones,
  // backward to the loop's start after odd ones.
  const auto opensBlock = [n](int i) { return i % 30 == 5 && i % 125 < 110 && i + 10 < n; };
  int blocks = 0;
  for (int i = 0; i < n; ++i) blocks += opensBlock(i);
  int placed = 0, label = 0, block = 0;
  bool inIf = false;
  const auto take = [&] {
    if (placed >= branches || std::int64_t{block} * branches < std::int64_t{placed} * std::max(1, blocks - 1)) return false;
    ++placed;
    return true;
  };
  for (int i = 0; i < n; ++i) {
    if (i % 125 == 0) text += "REP 4;\nback" + std::to_string(i) + ":\n";
    text += Row(i) + "\n";
    // Blocks close before their loop does.
    if (opensBlock(i)) {
      text += "IF NE.x;\n";
      inIf = true;
      if (block % 2 == 0 && take()) text += "BRA skip" + std::to_string(label) + " (GT.y);\n";
    }
    if (inIf && i % 30 == 15) {
      text += "ENDIF;\nskip" + std::to_string(label++) + ":\n";
      inIf = false;
      if (block % 2 == 1 && take()) text += "BRA back" + std::to_string(i / 125 * 125) + " (LT.z);\n";
      ++block;
    }
    if (i % 125 == 124 || i + 1 == n) text += "ENDREP;\n";
    if (i % (n / 8) == 7) text += "CAL sub" + std::to_string(i / (n / 8) % 8) + ";\n";
  }
  text += "RET;\n";
  for (int s = 0; s < 8; ++s) {
    text += "sub" + std::to_string(s) + ":\n";
    for (int i = 0; i < 10; ++i) text += Row(s * 10 + i) + "\n";
    text += "RET;\n";
  }
  return text + "END\n";
}

struct Setup {
  ResourceLimits vertex{}, fragment{};
  ArbCompileInput input;
  explicit Setup(bool pass) {
    SetResourceLimits(LimitValueSet::A, vertex, fragment);
    input.stage = ArbStage::kFragment;
    input.limits = &fragment;
    // The switch keeps the parse from running the pass.
    input.switches.internalBindings = !pass;
  }
};

void BM_ParseFlowProgram(benchmark::State& state) {
  const std::string text = FlowProgram(static_cast<int>(state.range(0)));
  const Setup setup(false);
  for (auto _ : state) {
    ArbParser parser(setup.input, text);
    benchmark::DoNotOptimize(parser.Parse());
  }
}

void BM_FlowPass(benchmark::State& state) {
  const std::string text = FlowProgram(static_cast<int>(state.range(0)));
  const Setup setup(false);
  {
    const Setup checked(true);
    ArbParser check(checked.input, text);
    if (!check.Parse()) state.SkipWithError(check.Log().c_str());
    ArbParser unresolved(setup.input, text);
    unresolved.Parse();
    state.counters["branches"] = static_cast<double>(std::count_if(
        unresolved.Instructions().Records().begin(), unresolved.Instructions().Records().end(),
        [](const ArbInstruction& r) { return r.opcode == kOpBra; }));
  }
  // Only the pass is timed: the parse before it and the release of the
  // previous parser are not.
  std::optional<ArbParser> parser;
  for (auto _ : state) {
    state.PauseTiming();
    parser.reset();
    parser.emplace(setup.input, text);
    parser->Parse();
    state.ResumeTiming();
    ResolveArbFlowControl(*parser);
    benchmark::DoNotOptimize(parser->Instructions().Size());
  }
}

// The compile stages after a parse with the pass (internal variables,
// options, resources, texture checks, internal operands); the parse is not
// timed. They should scale as the parse does and stay within twice it.
void BM_CompileStages(benchmark::State& state) {
  const std::string text = FlowProgram(static_cast<int>(state.range(0)));
  const Setup setup(true);
  std::optional<ArbParser> parser;
  std::optional<ArbCompiler> compiler;
  for (auto _ : state) {
    state.PauseTiming();
    compiler.reset();
    parser.reset();
    parser.emplace(setup.input, text);
    if (!parser->Parse()) state.SkipWithError(parser->Log().c_str());
    compiler.emplace(*parser);
    state.ResumeTiming();
    if (!compiler->Compile()) state.SkipWithError(parser->Log().c_str());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int n : {250, 500, 1000, 2000, 4000}) b->Arg(n);
}
BENCHMARK(BM_ParseFlowProgram)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlowPass)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileStages)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
