// Assembly speed over a large program that uses every instruction family, and
// over text that fails: one long line of letters and a file of unknown words.
// Failing text must cost time in proportion to its size: 100 KB and 1 MB of
// each run side by side, and each 1 MB run should stay well under a second.
#include <benchmark/benchmark.h>

#include <string>

#include "ilasm/tamsel.h"

namespace {

const char* const kBlock =
    "mov r0.xy, r1.yx_neg(r)\n"
    "mad_ieee r2, r0, c[a0.x+2], r3_abs\n"
    "iadd r4, r5, l0\n"
    "ifc_relop(eq) r0, r1\n"
    "sample_resource(0)_sampler(0)_aoffimmi(-1, 2, 0.5) r6, r7\n"
    "uav_add_b64_id(1) r8, r9\n"
    "lds_read_add_id(2) r10, r11, r12\n"
    "cmp_relop(ge)_cmpval(0.5) r0, r1, r2, r3\n"
    "dp4_ieee r1, r2, r3\n"
    "mov x0[r2.y+1], r1\n"
    "endif\n"
    "whileloop_unroll(4)\n"
    "break_logicalz r0\n"
    "endloop\n"
    "; a comment between instructions\n"
    "dcl_literal l1, 1, 2, 3, 4\n";

std::string Program(size_t bytes) {
  std::string text = "il_ps_2_0\ndcl_input_generic v0\n";
  while (text.size() < bytes) text += kBlock;
  text += "end\n";
  return text;
}

void BM_AssembleLargeProgram(benchmark::State& state) {
  const std::string text = Program(4u << 20);
  for (auto _ : state) {
    ILDataBlob binary, error;
    int result = ILAssembleShader(text.c_str(), &binary, &error);
    if (result != 1) {
      state.SkipWithError(static_cast<const char*>(error.GetBufferPointer()));
      break;
    }
    benchmark::DoNotOptimize(binary.GetBufferPointer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AssembleLargeProgram)->Unit(benchmark::kMillisecond);

// A line of `bytes` letters, between a header and "end".
std::string LetterLine(size_t bytes) { return "il_ps_2_0\n" + std::string(bytes, 'A') + "\nend\n"; }

// Lines of words that name nothing the assembler knows.
std::string UnknownWords(size_t bytes) {
  static const char* const kWords[] = {"foo", "barq", "zork", "unknown", "qwerty", "lorem_ipsum", "xyzzy", "blah"};
  std::string text = "il_ps_2_0\n";
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += kWords[i % 8];
    text += (i % 10 == 9) ? '\n' : ' ';
  }
  text += "\nend\n";
  return text;
}

void AssembleFailing(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    ILDataBlob binary, error;
    if (ILAssembleShader(text.c_str(), &binary, &error) != 0) {
      state.SkipWithError("text that should fail was accepted");
      break;
    }
    benchmark::DoNotOptimize(error.GetBufferPointer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_AssembleLetterLine(benchmark::State& state) {
  AssembleFailing(state, LetterLine(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_AssembleLetterLine)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_AssembleUnknownWords(benchmark::State& state) {
  AssembleFailing(state, UnknownWords(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_AssembleUnknownWords)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
