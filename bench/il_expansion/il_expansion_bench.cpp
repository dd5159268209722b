// 100,000 class-6 IL instructions (lrp, nrm, crs, udiv, dist, div, sin_vec,
// ddiv, dtoi) read and expanded into one block; i64div opens blocks and runs
// only under the translation driver. Target: at least 3 million IR instructions made
// per second; the interpreter's work per script word is constant.
#include <benchmark/benchmark.h>


#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bench/common/warm_heap.h"
#include "bench/common/il_pixel_fixture.h"
#include "bench/il_translate/il_ir_fingerprint.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_translation_table.h"

namespace {

using namespace orv::sc;

constexpr int kInstructions = 100'000;

const char* const kForms[] = {
    "lrp r0, r1, r2, r3", "nrm r0, r1", "crs r0, r1, r2", "udiv r0, r1, r2", "dist r0, r1, r2", "div r0, r1, r2",
    "sin_vec r0, r1", "ddiv r0, r1, r2", "dtoi r0, r1",
};

std::string Program(int count) {
  std::string text = "il_ps_2_0\n";
  const int forms = static_cast<int>(sizeof(kForms) / sizeof(kForms[0]));
  for (int i = 0; i < count; ++i) text += std::string(kForms[i % forms]) + "\n";
  return text + "end\n";
}

void BM_ExpandScripts(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  // Assembled once per length, not once per repetition: profiles of the
  // whole process then show the translation rather than the assembler.
  static std::map<int, tamsel::test::Assembled> assembled;
  auto found = assembled.find(count);
  if (found == assembled.end()) found = assembled.emplace(count, tamsel::test::Assemble(Program(count))).first;
  const tamsel::test::Assembled& program = found->second;
  if (program.result != 1) {
    state.SkipWithError(("assembly failed: " + program.error).c_str());
    return;
  }
  int64_t made = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = bench::PixelFixtureWithBody();
    Block* body = f->entry->Successor(0);
    state.ResumeTiming();

    int translated = 0;
    const int32_t status = f->c->RunArmed([&] {
      ILReader reader(program.words.data(), static_cast<uint32_t>(program.words.size()), f->c);
      bench::UseKivoPixelChip(f->c->chip);
      IlResourceTable table(f->cfg);
      IlBuildState build(f->cfg);
      const IlScriptHooks hooks;
      while (reader.NextInstruction()) {
        build.BeginInstruction();
        Block* block = body;
        TranslateScriptOpcode(build, reader, table, 0, hooks, &block);
        ++translated;
      }
    });

    state.PauseTiming();
    if (status != 0 || translated != count) {
      state.SkipWithError(("expansion failed: " + std::to_string(status)).c_str());
      break;
    }
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i)) ++made;
    // Once per length and process: the listing takes longer than the
    // translation, and would dominate a profile of the whole run.
    static std::map<int, double> fingerprints;
    if (!fingerprints.count(count)) fingerprints[count] = orv::bench::IlIrFingerprint(f->cfg);
    state.counters["ir_fingerprint"] = fingerprints[count];
    f.reset();
    state.ResumeTiming();
  }
  state.counters["ir_per_second"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExpandScripts)->Arg(kInstructions)->Unit(benchmark::kMillisecond);

}  // namespace

// The large programs build several hundred megabytes of IR per iteration:
// the heap is kept above that too, so that later iterations measure the
// translation and not the host handing out fresh pages.
int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv, 1 << 30); }
