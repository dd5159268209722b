// IL instructions per second through the reader and the translation driver:
// a straight-line pixel shader of one-to-one and per-channel opcodes with
// every source modifier, partial masks, output shifts and constant-buffer
// sources. Target: at least 1 million IL instructions per second, time
// linear in the program's length (compare the two lengths).
#include <benchmark/benchmark.h>


#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bench/common/warm_heap.h"
#include "bench/il_translate/il_ir_fingerprint.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translation_table.h"

namespace {

using namespace orv::sc;

constexpr const char* kLines[] = {
    "mad_x2 r0.xz, r1_neg(xz), cb[0][3].yxzw, r4_bias\n",
    "exp_vec r2.xyz, r3_abs\n",
    "add_sat r5.0y1_, v0.x11w, r6_invert\n",
    "mul_x8 r7.xy, r1_x2, cb[1][2]\n",
    "iadd r3, r1_neg(y), r2\n",
    "dp4 r4.w, r0_bias_x2, r1_sign\n",
    "mov_d2 r6, r5.yxzw_divcomp(y)\n",
    "ftoi r8.xy, r7\n",
};

std::string Program(int instructions) {
  std::string text = "il_ps_2_0\n";
  for (int i = 0; i < instructions; ++i) text += kLines[i % std::size(kLines)];
  return text + "end\n";
}

void BM_Translate(benchmark::State& state) {
  const int instructions = static_cast<int>(state.range(0));
  // Assembled once per length, not once per repetition: profiles of the
  // whole process then show the translation rather than the assembler.
  static std::map<int, tamsel::test::Assembled> assembled;
  auto found = assembled.find(instructions);
  if (found == assembled.end()) found = assembled.emplace(instructions, tamsel::test::Assemble(Program(instructions))).first;
  const tamsel::test::Assembled& program = found->second;
  if (program.result != 1) {
    state.SkipWithError(("assembly failed: " + program.error).c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<testing::CfgFixture>();
    state.ResumeTiming();
    const int32_t status = f->c->RunArmed([&] {
      ILReader reader(program.words.data(), static_cast<uint32_t>(program.words.size()), f->c);
      HwLimits& chip = *f->c->chip;
      InstallIlTranslationTable(IlTableFamily::Kivo, chip);
      chip.stageRegisterMap = PixelStageMap();
      chip.flagWord |= 0x8;  // two-dimensional constant buffers
      static_cast<testing::TestChip&>(chip).config.constBufferIdLimit = 16;
      chip.maxOutputShift = 1;  // x8 and d2 through the epilogue
      ILInstTranslate(f->cfg, reader);
    });
    state.PauseTiming();
    std::size_t bytes = 0;
    for (const auto& block : f->client.live) bytes += block.second;
    state.counters["client_bytes_per_il"] = static_cast<double>(bytes) / instructions;
    state.counters["client_blocks"] = static_cast<double>(f->client.live.size());
    if (status != 0) {
      state.SkipWithError(("translation failed: " + std::to_string(status)).c_str());
      break;
    }
    // Once per length and process: the listing takes longer than the
    // translation, and would dominate a profile of the whole run.
    static std::map<int, double> fingerprints;
    if (!fingerprints.count(instructions)) fingerprints[instructions] = orv::bench::IlIrFingerprint(f->cfg);
    state.counters["ir_fingerprint"] = fingerprints[instructions];
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * instructions);
}
BENCHMARK(BM_Translate)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

// The large programs build several hundred megabytes of IR per iteration:
// the heap is kept above that too, so that later iterations measure the
// translation and not the host handing out fresh pages.
int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv, 1 << 30); }
