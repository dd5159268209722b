// The back end's IL tools over a 1 MB fragment program: the program
// information walk and a patch with every option off. The program returns
// from thousands of places, so the epilogue insertion is measured too.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gl/backend/fragment_il_patcher.h"
#include "gl/backend/il_opcodes.h"

namespace {

using namespace orv::backend;
using orv::il::IlOperandToken;

// Set on an operand token, this bit says that a modifier word comes next: a write mask after a
// destination, 0x1032 after the mad source. The bit and its word must be added or removed
// together, or the stream is misaligned.
constexpr uint32_t kMod = orv::il::kIlModifierFollows;
constexpr uint32_t kImm = orv::il::kIlImmediateFollows;

uint32_t R(uint32_t n) { return IlOperandToken(reg::kTemp, n); }

// The size is checked only before each round, so the result passes the request slightly. A round
// adds 29 words after 9 header words: for 1 MB (262,144 words) that makes 9,040 rounds and, with
// the end token, 262,170 words.
std::vector<uint32_t> FragmentProgram(size_t bytes) {
  std::vector<uint32_t> s = {0, 0x10200};
  s.insert(s.end(), {IlOp("dcl_input") | usage::kGeneric << 16, IlOperandToken(reg::kInput, 1)});
  s.insert(s.end(), {IlOp("dcl_cb"), IlOperandToken(reg::kConstBuffer, 0) | kImm, 16});
  s.insert(s.end(), {IlOp("dcl_resource") | 2u << 24, 0x5555});
  for (uint32_t n = 0; s.size() * 4 < bytes; ++n) {
    // Temporaries wrap at 64 and the round writes up to t + 3, so the highest is 66 however long
    // the program gets.
    const uint32_t t = n % 64;
    s.insert(s.end(), {IlOp("mov"), R(t) | kMod, kWriteAll, IlOperandToken(reg::kInput, 1)});
    s.insert(s.end(), {IlOp("add"), R(t + 1) | kMod, kWriteAll, R(t),
                       IlOperandToken(reg::kConstBuffer, 0) | kImm, n % 16});
    s.insert(s.end(), {IlOp("mad"), R(t + 2) | kMod, kWriteXYZ, R(t + 1) | kMod, 0x1032, R(t),
                       R(t + 1)});
    s.insert(s.end(), {IlOp("sample"), R(t + 3), R(t + 2)});
    s.insert(s.end(), {IlOp("mul"), IlOperandToken(reg::kColor, 0) | kMod, kWriteAll, R(t + 3),
                       R(t + 2)});
    // One conditional return per round, 9,040 at 1 MB.
    s.insert(s.end(), {IlOp("ifnz"), R(t), IlOp("ret_dyn"), IlOp("endif")});
  }
  s.push_back(IlOp("end"));
  return s;
}

// Built on first use and shared by both benchmarks, so callers must not change it.
const std::vector<uint32_t>& Program() {
  static const std::vector<uint32_t> program = FragmentProgram(1u << 20);
  return program;
}

struct Context final : PatchContext {
  int32_t FamilyCode() const override { return 90; }
  DriverConstantLayout ConstantLayout(int32_t kind) const override { return {kind * 64, 4}; }
  int32_t RenderTargetSlot(int32_t n) const override { return n; }
  bool ScalarOutputs() const override { return false; }
};

void BM_ProgramInformation(benchmark::State& state) {
  const std::vector<uint32_t>& program = Program();
  for (auto _ : state) {
    // The constructor does the whole walk, so this line is the measured work.
    ILProgramInfo info(program, 0, StageResourceMap{}, 0);
    benchmark::DoNotOptimize(info.maxTemp);
    if (info.scanStatus != PatchStatus::kOk) state.SkipWithError("scan failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(program.size() * 4));
}
BENCHMARK(BM_ProgramInformation)->Unit(benchmark::kMillisecond);

void BM_FragmentPatchEveryOptionOff(benchmark::State& state) {
  const std::vector<uint32_t>& program = Program();
  Context context;
  PatchTargetOptions options;
  options.renderTargetRemap = {1};
  for (auto _ : state) {
    // Copying the tokens and scanning them stay off the clock. Each iteration needs its own set
    // because the patcher is handed these objects to work on.
    state.PauseTiming();
    std::vector<uint32_t> tokens = program;
    ILProgramInfo info(tokens, 0, StageResourceMap{}, 0);
    std::vector<LiteralDeclaration> literals;
    FragmentStageResult result;
    state.ResumeTiming();
    FragmentILPatcher patcher(context, tokens, info, literals, options, result, 1, 0, 0);
    if (patcher.RunPasses() != 0) state.SkipWithError("patch failed");
    benchmark::DoNotOptimize(tokens.data());
  }
  // Throughput counts the input program's bytes, not the length of the patched tokens.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(program.size() * 4));
}
BENCHMARK(BM_FragmentPatchEveryOptionOff)->Unit(benchmark::kMillisecond);

}  // namespace
