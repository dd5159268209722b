// Speed of the machine assembler's streams, clause closing, layout, jump
// threading and code image: 1,000 ALU clauses of 100 words (literal pairs
// included), 20,000 fetch words in clauses of eight, and their CF words.
#include <benchmark/benchmark.h>

#include "bench/common/warm_heap.h"
#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc::vliw {
namespace {

// The opcode table and the instruction words are prepared once. Each round then builds a new
// compiler with the clock stopped, and times creating the assembler, filling its streams, layout
// and the final code image.
void BuildAndLayOut(benchmark::State& state) {
  const TovanLowLevelAssem& enc = *VliwEncoderFor(VliwGeneration::Tovan);
  static OpcodeCapRow caps[kIrOpcodeCount];
  // Word 3 is all ones in every row except the four set below. The table is static and the target
  // only points at it.
  for (auto& row : caps) row = OpcodeCapRow{{0, 0, 0, 0xffffffffu, 0}};
  caps[IrOp::IrCondJmp].words[3] = 10;
  caps[IrOp::IrCall].words[3] = 18;
  caps[12].words[3] = 20;
  caps[IrOp::IrFence].words[3] = 100;
  uint32_t group[2] = {};
  enc.Set(EncField::AluInst2, group, 25);
  enc.Set(EncField::AluWriteMask, group, 1);
  enc.Set(EncField::AluLast, group, 1);
  const uint32_t literal[2] = {0x3f800000u, 0x40000000u};
  uint32_t fetch[4] = {};
  enc.Set(EncField::TexInst, fetch, 16);

  for (auto _ : state) {
    state.PauseTiming();
    testing::TrackingClient client;
    testing::TestParts parts;
    auto* c = new Compiler(client.Callbacks(), 0, 0, parts);
    c->RunArmed([&] { c->CreateChipModel(6); });
    TovanTarget target;
    target.encoder = &enc;
    target.generationIndex = 1;
    target.capTable = caps;
    target.capRows = kIrOpcodeCount;
    TovanShaderInfo shader;
    shader.stageKind = 1;
    int32_t stats[kStatCount] = {};
    int32_t size = 0;
    state.ResumeTiming();

    const int32_t status = c->RunArmed([&] {
      auto* as = static_cast<TovanMachineAssembler*>(CreateTovanMachineAssembler(c, &target));
      as->AttachStreams(&shader, stats);
      int fetchWords = 0;
      for (int clause = 0; clause < 1000; ++clause) {
        // 80 instruction appends and 20 literal appends make the 100 words of one clause, closed
        // before any fetch word is added.
        for (int w = 0; w < 80; ++w) as->AppendAluWord(group, TovanMachineAssembler::AluWordKind::Instruction);
        for (int w = 0; w < 20; ++w) as->AppendAluWord(literal, TovanMachineAssembler::AluWordKind::Literal);
        as->CloseClause();
        for (int k = 0; k < 20; ++k, ++fetchWords) {
          as->AppendFetchWord(fetch, kClauseTexture);
          // Closes after k = 7, 15 and 19, so the 20 fetch words form clauses of 8, 8 and 4.
          if (k % 8 == 7 || k == 19) as->CloseClause();
        }
        // One clause in ten is followed by a push and pop pair, 100 pairs in all.
        if (clause % 10 == 0) {
          as->EmitPush(false);
          as->EmitPop(1);
        }
      }
      // The tail is emitted once all clauses are closed, then the program is laid out, and only
      // then is the code image made.
      as->EmitProgramTail(false);
      as->LayoutProgram(false);
      as->FinishCode(&size, c);
      benchmark::DoNotOptimize(fetchWords);
    });

    state.PauseTiming();
    if (status != 0) state.SkipWithError("the assembler failed");
    benchmark::DoNotOptimize(size);
    // The compiler was built on the client's callbacks, so it is cleaned up and deleted here,
    // while client is still in scope.
    c->Cleanup(true);
    delete c;
    state.ResumeTiming();
  }
}
BENCHMARK(BuildAndLayOut)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv::sc::vliw

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
