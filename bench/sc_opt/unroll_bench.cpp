// Linked-form unrolling is bound by its output: a counted loop of R rounds
// over a body of B adds, taken into SSA form, unrolled whole. Doubling R or
// B should at most double the time; per copied instruction it should stay
// within 1.5x of copying the same body's instructions R - 1 times into new
// blocks (BM_CopyBodyFloor), measured in the same run. Wall times on a busy
// machine mislead: count instructions with callgrind, collecting only
// `orv::sc::UnrollLoops(orv::sc::CFG*)` and, for the floor,
// `orv::sc::CloneBlockInstructions(...)` (--toggle-collect), one iteration
// each (--benchmark_min_time=0.0001).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/options.h"
#include "sc/core/ir_queries.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/opt/clone_blocks.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/unroll_loops.h"
#include "sc/opt/vn/value_tables.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::SetOption;

// One loop of `rounds` rounds over `body` adds, in SSA form.
struct LinkedLoop {
  testing::CfgFixture f;
  std::vector<uint32_t> words;
  std::unique_ptr<ILReader> reader;
  std::unique_ptr<IlTranslator> translator;
  LoopHeader* loop = nullptr;

  LinkedLoop(int rounds, int body) {
    std::string text = "il_vs_2_0\ndcl_output_generic o0\ndcl_output_generic o1\n"
                       "dcl_literal l9, 0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000\n"
                       "mov r1, l9\nmov r2, l9\nloop_rep i0\n";
    for (int i = 0; i < body; ++i) text += i % 2 ? "add r2, r2, r1\n" : "add r1, r1, l9\n";
    text += "endloop\nmov o0, r1\nmov o1, r2\nend\n";
    const tamsel::test::Assembled a = tamsel::test::Assemble(text);
    if (a.result != 1) std::abort();
    words = a.words;
    Compiler* c = f.c;
    const int32_t status = c->RunArmed([&] {
      reader = std::make_unique<ILReader>(words.data(), static_cast<uint32_t>(words.size()), c);
      InstallIlTranslationTable(IlTableFamily::Kivo, *c->chip);
      c->chip->stageRegisterMap = VertexStageMap();
      translator = std::make_unique<IlTranslator>(f.cfg, *reader);
      translator->Run();
    });
    if (status != 0) std::abort();
    NormalizeBlockRange(f.cfg, f.cfg->FirstBlock(), f.cfg->exit);
    for (Block* b = f.cfg->FirstBlock(); b && !loop; b = f.cfg->NextBlock(b))
      if (b->IsLoopHeader()) loop = static_cast<LoopHeader*>(b);
    if (!loop) std::abort();
    SetConstComponent(loop->LoopConstDef(), 0, 3, static_cast<uint32_t>(rounds));
    SetOption(c, Option::LoopUnrolling);
    SetOption(c, Option::UnlimitedLoopUnrolling);
    c->chip->instructionBudget = 1 << 24;
    if (c->RunArmed([&] {
          ScopedValueNumbering session(c);
          BuildSsa(f.cfg);
        }) != 0)
      std::abort();
    f.cfg->flags[0] &= ~kCfgUseLists;
  }
};

void BM_UnrollLinkedWhole(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  const int body = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<LinkedLoop>(rounds, body);
    state.ResumeTiming();
    bool unrolled = false;
    p->f.c->RunArmed([&] { unrolled = UnrollLoops(p->f.cfg); });
    if (!unrolled) state.SkipWithError("not unrolled");
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.counters["copied"] = static_cast<double>(rounds - 1) * body;
}
BENCHMARK(BM_UnrollLinkedWhole)
    ->Args({64, 64})
    ->Args({128, 64})
    ->Args({256, 64})
    ->Args({128, 32})
    ->Args({128, 128})
    ->Unit(benchmark::kMicrosecond);

// The floor: the body's instructions copied R - 1 times, each copy into a
// new block after the last, with a map as the unroller keeps one.
void BM_CopyBodyFloor(benchmark::State& state) {
  const int rounds = static_cast<int>(state.range(0));
  const int body = static_cast<int>(state.range(1));
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<LinkedLoop>(rounds, body);
    CFG* cfg = p->f.cfg;
    Block* source = cfg->NextBlock(p->loop);
    state.ResumeTiming();
    std::unordered_map<const IRInst*, IRInst*> map;
    Block* after = p->loop->footer;
    for (int r = 1; r < rounds; ++r) {
      map.clear();
      Block* copy = source->Clone();
      cfg->InsertBlockAfter(after, copy);
      CloneBlockInstructions(cfg, source, copy, &map);
      after = copy;
    }
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.counters["copied"] = static_cast<double>(rounds - 1) * body;
}
BENCHMARK(BM_CopyBodyFloor)->Args({128, 64})->Args({256, 64})->Unit(benchmark::kMicrosecond);

}  // namespace
