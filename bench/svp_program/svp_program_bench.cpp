// Compile cost of vertex programs by size. Straight-line programs chain
// arithmetic through six temporaries into three outputs; structured ones
// add nested ifs, three-pass loops with breaks and dot-product runs.
// BM_Prepare runs the parse and the kind preparation of a generated-code
// compile; BM_CompileMiss and BM_CompileHit the interpreting record's
// whole compile without and with the image in the kind cache;
// BM_GeneratedMiss and BM_GeneratedHit the same on a generated-code record
// (generation, list passes and encoding on a miss).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/program/svp_compile_program.h"
#include "svp/program/svp_kind_prepare.h"
#include "svp/program/svp_parse.h"
#include "svp/program/svp_queries.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace {

using namespace orv::svp;

using programtest::Assemble;

std::string Program(uint32_t instructions, bool structured) {
  // The seed depends on both arguments, so a given size and shape yields the same text in every
  // benchmark: 1000 structured instructions use seed 2001.
  std::mt19937 rng(instructions * 2 + structured);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  auto temp = [&] { return "r" + std::to_string(pick(6)); };
  std::string s = "il_vs_2_0\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
                  "dcl_output_generic o1\ndcl_output_generic o2\n";
  uint32_t emitted = 0, depth = 0;
  static const char* kOps[] = {"add", "mul", "mad", "max"};
  while (emitted < instructions) {
    // Straight-line programs fix this at 0 and so take the arithmetic branch every time. In
    // structured ones that branch also catches an if drawn at depth 8 and an endif drawn at depth
    // 0.
    const uint32_t what = structured ? pick(12) : 0;
    if (what == 1 && depth < 8) {
      s += "ifnz v0.x\n";
      ++depth;
    } else if (what == 2 && depth > 0) {
      s += "endif\n";
      --depth;
    } else if (what == 3) {
      // r7 is the loop counter. temp() yields r0 to r5, so neither the loop body nor the
      // surrounding arithmetic can overwrite it.
      s += "mov r7, c8.0000\nwhileloop\nadd r7, r7, c8.1111\nadd " + temp() + ", " + temp() + ", c1\n"
           "breakc_relop(ge) r7.x, c8.x\nendloop\n";
      // The text above holds six instructions; the shared increment at the end of the pass adds
      // the sixth. A loop begun at 499 of 500 therefore ends at 505, so the size is a lower bound.
      emitted += 5;
    } else if (what == 4) {
      const std::string t = temp();
      // The four writes fill one component each, with k underscores before the letter: x, _y, __z,
      // ___w, against constants c10 to c13.
      for (int k = 0; k < 4; ++k)
        s += "dp4 " + t + "." + std::string(size_t(k), '_') + "xyzw"[k] + ", v0, c" + std::to_string(10 + k) + "\n";
      emitted += 3;
    } else {
      const uint32_t op = pick(4);
      s += std::string(kOps[op]) + " " + temp() + ", " + temp() + ", " + (pick(2) ? "v1" : "c" + std::to_string(pick(8)));
      // Operation 2 is mad, the one entry of the table that takes a third source.
      if (op == 2) s += ", " + temp();
      s += "\n";
    }
    ++emitted;
  }
  while (depth-- > 0) s += "endif\n";
  // The ifs still open have been closed by now, so the output moves run on every path through the
  // program.
  s += "mov o0, r0\nmov o1, r1\nmov o2, r2\nend\n";
  return s;
}

struct Client {
  svptest::ClientScope scope;
  // Built from the client in scope, which therefore has to be declared first: members are
  // initialized in declaration order.
  SvpClientCallbacks callbacks = svptest::Callbacks(&scope.client);
};

void BM_Prepare(benchmark::State& state) {
  const auto tokens = Assemble(Program(uint32_t(state.range(0)), state.range(1)));
  Client client;
  int32_t limits[kSvpLimitCount] = {32, 32, 32, 4096 + 32, 1, 257, 32, 32, 16, 16, 4, 15, 2};
  SvpParseSetup parse;
  parse.limits = limits;
  SvpPrepareSetup prepare;
  prepare.limits = limits;
  prepare.fusionFlags = kSvpFusionEnabled;
  for (auto _ : state) {
    SvpProgramKinds kinds;
    svpInitProgramKinds(&kinds, &client.callbacks.alloc);
    // The short circuit keeps preparation from running on a program the parse refused. Setting up
    // and releasing the kinds is part of the measured time as well.
    if (svpParseProgram(parse, &kinds.kinds[0], tokens.data(), uint32_t(tokens.size())) != 0 ||
        svpPrepareKinds(prepare, &kinds, 0xF) != 0)
      state.SkipWithError("program refused");
    benchmark::DoNotOptimize(kinds.kinds[1].decodedCount);
    svpReleaseProgramKinds(&kinds);
  }
  state.counters["instructions"] = double(state.range(0));
}

void Compile(benchmark::State& state, bool hit, bool generated = false) {
  const auto tokens = Assemble(Program(uint32_t(state.range(0)), state.range(1)));
  svptest::ClientScope scope;
  SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
  if (!generated) o.flags |= kSvpOptInterpretOnly;
  // The cache is attached to the options before the driver runs, since the record is made from
  // them.
  svptest::UseKindCache(&o);
  if (svpCompileDriver(&o) != 0) {
    state.SkipWithError("no record");
    return;
  }
  SvpCompileRecord* record = o.result;
  auto compile = [&] {
    SvpProgramRequest request;
    request.owner = record;
    request.tokens = tokens.data();
    request.tokenCount = uint32_t(tokens.size());
    if (svpCompileProgram(&request) != 0) state.SkipWithError("program refused");
    return request.result;
  };
  SvpCompiledProgram* held = hit ? compile() : nullptr;  // keeps the image in the cache
  // The result is released within the iteration. With nothing held, no earlier result of these
  // tokens is alive when the next compile starts, which is what makes it a miss.
  for (auto _ : state) svpReleaseCompiledProgram(record, compile());
  svpReleaseCompiledProgram(record, held);
  svpReleasePipeline(record);
}

void BM_CompileMiss(benchmark::State& state) { Compile(state, false); }
void BM_CompileHit(benchmark::State& state) { Compile(state, true); }
void BM_GeneratedMiss(benchmark::State& state) { Compile(state, false, true); }
void BM_GeneratedHit(benchmark::State& state) { Compile(state, true, true); }

// The first argument is the instruction count and the second the structured flag. The four
// straight-line sizes are registered before the four structured ones.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int structured : {0, 1})
    for (int n : {500, 1000, 2000, 4000}) b->Args({n, structured});
}

BENCHMARK(BM_Prepare)->Apply(Sizes);
BENCHMARK(BM_CompileMiss)->Apply(Sizes);
BENCHMARK(BM_CompileHit)->Apply(Sizes);
BENCHMARK(BM_GeneratedMiss)->Apply(Sizes);
BENCHMARK(BM_GeneratedHit)->Apply(Sizes);

}  // namespace
