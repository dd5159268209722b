// Whole hardware compiles (chip 32) of generated IL shapes, each at sizes
// that double: nested loops, nested if-else chains, values live at once,
// straight-line statements
// (also in a geometry shader over thousands of temporaries).
// The work of a compile should at most double with the shape; time per
// element is reported so that a step up shows at a glance. Nesting past
// the chip's limit is refused before scheduling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/heap_client.h"
#include "bench/common/il_words.h"
#include "sc/core/sc_interface.h"

namespace {

std::vector<uint32_t> Assemble(const std::string& text) { return orv::bench::AssembleIlWords(text); }

// Appended, not "r" + ...: g++ 12 warns falsely on that form at -O2.
std::string Reg(int i) { return std::string("r").append(std::to_string(i)); }

// `depth` while loops, one inside the other, each left by a break.
std::string NestedLoops(int depth) {
  std::string s = "il_vs_2_0\ndcl_output_generic o0\nmov r0, r1\n";
  for (int i = 0; i < depth; ++i) s += "whileloop\nbreak_logicalnz r0.x\nadd r0, r0, r0\n";
  for (int i = 0; i < depth; ++i) s += "endloop\n";
  return s + "mov o0, r0\nend\n";
}

// A chain of `depth` nested if-else, as a ?: chain translates: each level
// writes its temporary on both sides, the else side from the next level's,
// read right after that level's join.
std::string NestedIfChain(int depth) {
  std::string s = "il_vs_2_0\ndcl_cb cb0[1]\ndcl_output_generic o0\nmov r1, cb0[0]\n";
  for (int i = 0; i < depth; ++i) s += "if_logicalnz r1.x\nmov " + Reg(2 + i) + ", r1.yzwx\nelse\n";
  s += "mov " + Reg(2 + depth) + ", r1\n";
  for (int i = depth - 1; i >= 0; --i) s += "add " + Reg(2 + i) + ", " + Reg(3 + i) + ", r1\nendif\n";
  return s + "mov o0, r2\nend\n";
}

// `n` vec4 values defined one after another, all live until summed in the
// opposite order.
std::string LiveValues(int n) {
  std::string s = "il_vs_2_0\ndcl_cb cb0[1]\ndcl_output_generic o0\nmov r1, cb0[0]\n";
  for (int i = 2; i <= n; ++i) s += "mad " + Reg(i) + ", " + Reg(i - 1) + ", cb0[0], " + Reg(i - 1) + ".yzwx\n";
  s += "mov r0, " + Reg(n) + "\n";
  for (int i = n - 1; i >= 1; --i) s += "add r0, r0, " + Reg(i) + "\n";
  return s + "mov o0, r0\nend\n";
}

// `n` if-else statements one after another, each deciding on a new
// temporary whose first write is a single channel (as the translation of
// `if (a > c) ... else ...` makes): its other channels read as live from
// before, which once cost a walk up to the entry per temporary.
std::string SequentialIfs(int n) {
  std::string s = "il_vs_2_0\ndcl_cb cb0[1]\ndcl_output_generic o0\nmov r1, cb0[0]\n";
  for (int i = 0; i < n; ++i)
    s += "lt " + Reg(2 + i) + ".x, r1.x, r1.y\nif_logicalnz " + Reg(2 + i) +
         ".x\nmul r1, r1, r1.yzwx\nelse\nadd r1, r1, r1.wxyz\nendif\n";
  return s + "mov o0, r1\nend\n";
}

// `n` adds over 64 temporaries, straight-line.
std::string Statements(int n) {
  constexpr int kTemps = 64;
  std::string s = "il_vs_2_0\ndcl_cb cb0[1]\ndcl_output_generic o0\n";
  for (int i = 1; i <= kTemps; ++i) s += "mov " + Reg(i) + ", cb0[0]\n";
  for (int i = 0; i < n; ++i)
    s += "add " + Reg(1 + i % kTemps) + ", " + Reg(1 + (i + 1) % kTemps) + ", " + Reg(1 + (i + 7) % kTemps) + "\n";
  s += "mov r0, r1\n";
  for (int i = 2; i <= kTemps; ++i) s += "add r0, r0, " + Reg(i) + "\n";
  return s + "mov o0, r0\nend\n";
}

// A geometry shader: `n` adds over 4,000 temporaries read from the input
// vertices, all summed into the one emitted vertex.
std::string GeometryStatements(int n) {
  constexpr int kTemps = 4000;
  std::string s =
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(1)\ndcl_input_position v0\ndcl_output_position o0\n";
  for (int i = 1; i <= kTemps; ++i) s += "mov " + Reg(i) + ", v[" + std::to_string(i % 3) + "][0]\n";
  for (int i = 0; i < n; ++i)
    s += "add " + Reg(1 + i % kTemps) + ", " + Reg(1 + (i + 1) % kTemps) + ", " + Reg(1 + (i + 7) % kTemps) + "\n";
  s += "mov r0, r1\n";
  for (int i = 2; i <= kTemps; ++i) s += "add r0, r0, " + Reg(i) + "\n";
  return s + "mov o0, r0\nemit\nend\n";
}

void Compile(benchmark::State& state, const std::string& text) {
  const std::vector<uint32_t> words = Assemble(text);
  if (words.empty()) {
    state.SkipWithError("the IL does not assemble");
    return;
  }
  const orv::sc::SCClientRecord record = orv::bench::HeapClientRecord(1);
  int pointer = 0;
  orv::sc::SCHandle* handle = SCCreateCompiler(&record, &pointer, 0x10001);
  int32_t status = 0;
  for (auto _ : state) {
    orv::sc::SCCompileInput input{};
    input.program = words.data();
    input.programWord = static_cast<uint32_t>(words.size());
    orv::sc::SCCompileOutput output{};
    status = SCCompileShader(handle, &input, &output);
    record.release(nullptr, output.code);
    record.release(nullptr, output.copyShaderCode);
  }
  SCDestroyCompiler(handle);
  state.counters["status"] = status;
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_NestedLoops(benchmark::State& state) { Compile(state, NestedLoops(static_cast<int>(state.range(0)))); }
// 50-200 compile; 400 and 800 are past the nesting limit.
BENCHMARK(BM_NestedLoops)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

void BM_NestedIfChain(benchmark::State& state) { Compile(state, NestedIfChain(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_NestedIfChain)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_SequentialIfs(benchmark::State& state) { Compile(state, SequentialIfs(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_SequentialIfs)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_LiveValues(benchmark::State& state) { Compile(state, LiveValues(static_cast<int>(state.range(0)))); }
// 160 and 320 are more than the registers hold: refused, with no spill code yet.
BENCHMARK(BM_LiveValues)->Arg(40)->Arg(80)->Arg(160)->Arg(320)->Unit(benchmark::kMillisecond);

void BM_Statements(benchmark::State& state) { Compile(state, Statements(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_Statements)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_GeometryStatements(benchmark::State& state) {
  Compile(state, GeometryStatements(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_GeometryStatements)->Arg(12500)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
