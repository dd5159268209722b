// 10,000 sampling instructions of every form (plain and separate-sampler,
// extended token and extended resource form, cube and cube array, arrays,
// gradients, compare, texel offsets) read and translated into one block.
// Target: under 30 ms, the same work per instruction whatever the number of
// resources declared.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/il_pixel_fixture.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_translation_table.h"
#include "bench/common/warm_heap.h"

namespace {

using namespace orv::sc;

constexpr int kInstructions = 10'000;

// Resource n has dimension kDimensions[n]: 2D, cube, cube array, 2D array, 3D, 1D array.
constexpr uint32_t kDimensions[6] = {2, 4, 13, 9, 3, 8};

// The number in resource(n) picks the entry of kDimensions that the resource is declared with, so
// sample_g on resource 4 works on dimension 3. A form naming a resource above 5 would need another
// entry there and a higher bound on the declaring loop.
const char* const kForms[] = {
    "sample_resource(0)_sampler(0) r0, r1",
    "sample_resource(1)_sampler(1) r0, r1",
    "sample_c_resource(2)_sampler(2) r0, r1, r2",
    "sample_resource(3)_sampler(3)_aoffimmi(1, -1, 0) r0, r1",
    "sample_g_resource(4)_sampler(4) r0, r1, r2, r3",
    "sample_l_resource(5)_sampler(5) r0, r1, r2",
    "sample_b_resource(0)_sampler(0) r0, r1, r2",
    "sample_resource(0)_sampler(0)_coordtype(unnormalized) r0, r1",
    "fetch4_resource(1)_sampler(1)_compselect(y) r0, r1",
    "sample_ext_resource(0)_sampler(0)_resourcetype(2d) r0, r1, r2, r3",
};

// The text holds sampling lines only, with no declarations, so the reader's instruction count can
// be compared with `count`. Forms repeat in turn: 10,000 lines use each of the ten forms 1,000
// times.
std::string Program(int count) {
  std::string text = "il_ps_2_0\n";
  const int forms = static_cast<int>(sizeof(kForms) / sizeof(kForms[0]));
  for (int i = 0; i < count; ++i) text += std::string(kForms[i % forms]) + "\n";
  return text + "end\n";
}

void BM_TranslateSamples(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const tamsel::test::Assembled program = tamsel::test::Assemble(Program(count));
  if (program.result != 1) {
    state.SkipWithError(("assembly failed: " + program.error).c_str());
    return;
  }
  orv::bench::KeepHeapWarm();
  for (auto _ : state) {
    state.PauseTiming();
    // A new fixture per iteration, because translation adds to the body block; reusing one would
    // let the IR pile up from round to round.
    auto f = bench::PixelFixtureWithBody();
    Block* body = f->entry->Successor(0);
    state.ResumeTiming();

    int translated = 0;
    const int32_t status = f->c->RunArmed([&] {
      ILReader reader(program.words.data(), static_cast<uint32_t>(program.words.size()), f->c);
      bench::UseKivoPixelChip(f->c->chip);
      IlResourceTable table(f->cfg);
      // Stands in for the declarations the program text lacks. Kind and dimension are filled in
      // before Declare, and all of this set-up falls inside the timed region.
      for (int32_t id = 0; id < 6; ++id) {
        table.Resource(id)->kind = 1;
        table.Resource(id)->dimension = kDimensions[id];
        table.Declare(id);
      }
      IlBuildState build(f->cfg);
      while (reader.NextInstruction()) {
        build.BeginInstruction();
        TranslateSampleOp(build, reader, table, body);
        ++translated;
      }
    });

    state.PauseTiming();
    // Status alone would miss a reader that stops early, so the count must match too; such a run
    // reports status 0 in its message.
    if (status != 0 || translated != count) {
      state.SkipWithError(("translation failed: " + std::to_string(status)).c_str());
      break;
    }
    // Freed by hand while the clock is stopped; left to the end of the scope, the teardown would
    // run after ResumeTiming and be measured.
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TranslateSamples)->Arg(kInstructions)->Unit(benchmark::kMillisecond);

}  // namespace
