// Block depths and the order of blocks by depth over a 5,000-block graph of
// nested ifs, diamonds and loops (target: under 1 ms, linear in the blocks;
// past a few thousand blocks the graph outgrows the caches, which the
// per-block cost shows); compiler creation and the lighting shader up to
// the hand-over per target.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/lighting_shader.h"
#include "ilasm/tests/assemble_helper.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/cfg_passes.h"
#include "sc/driver/compile_driver.h"

namespace {

using namespace orv::sc;

void* Alloc(void*, std::size_t size) { return std::calloc(1, size ? size : 1); }
int Release(void*, void* block) {
  std::free(block);
  return 0;
}

// Diamonds whose tops are if headers, every eighth closing a loop, nesting
// levels rising and falling.
CFG* Build(Compiler* c, int blocks) {
  c->ResetShaderState();
  c->EnsureArena(1);
  CFG* cfg = ArenaMake<CFG>(c->arenas[1], c);
  c->cfg = cfg;
  auto* entry = NewBlock<EntryBlock>(c);
  auto* exit = NewBlock<ExitBlock>(c);
  cfg->AppendBlock(entry);
  cfg->AppendBlock(exit);
  cfg->entry = entry;
  cfg->exit = exit;
  Block* top = entry;
  for (int i = 0; i + 3 < blocks - 2; i += 3) {
    Block* h = NewBlock<IfHeader>(c, false);
    Block* t = NewBlock<Block>(c);
    Block* j = NewBlock<Block>(c);
    h->nestingLevel = (i / 3) % 5;
    t->nestingLevel = h->nestingLevel + 1;
    j->nestingLevel = h->nestingLevel;
    for (Block* b : {h, t, j}) cfg->InsertBlockBefore(exit, b);
    AddEdge(top, h);
    AddEdge(h, t);
    AddEdge(h, j);
    AddEdge(t, j);
    if ((i / 3) % 8 == 7) AddEdge(j, h);
    top = j;
  }
  AddEdge(top, exit);
  return cfg;
}

// What: 1 the depths, 2 the order, 3 both (the figure the target is about).
template <int What>
void BM_DepthsAndOrder(benchmark::State& state) {
  orv::sc::testing::TestParts parts;
  ClientCallbacks client;
  client.alloc = Alloc;
  client.release = Release;
  auto* c = new Compiler(client, 0, 0, parts);
  c->RunArmed([&] { c->CreateChipModel(6); });
  CFG* cfg = Build(c, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (What & 1) ComputeBlockDepths(cfg);
    if (What & 2) benchmark::DoNotOptimize(DepthOrder(cfg));
  }
  state.SetComplexityN(state.range(0));
  cfg->~CFG();
  c->cfg = nullptr;
  c->Cleanup(true);
  delete c;
}
BENCHMARK(BM_DepthsAndOrder<1>)->Arg(5000)->Arg(10000);
BENCHMARK(BM_DepthsAndOrder<2>)->Arg(5000)->Arg(10000);
BENCHMARK(BM_DepthsAndOrder<3>)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// A compiler made and destroyed through the product for one target: the
// chip model with its two tables (target: an Ondrel compiler, 11, at most
// 1.5 times a Kivo one, 1, in the same run).
void BM_CreateCompiler(benchmark::State& state) {
  orv::sc::testing::TrackingClient client;
  client.record.target = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
    if (!handle || handle->compiler->status != 0) state.SkipWithError("no compiler for the target");
    SCDestroyCompiler(handle);
  }
}
BENCHMARK(BM_CreateCompiler)->Arg(1)->Arg(11)->Arg(12)->Unit(benchmark::kMicrosecond);

// The lighting shader's IL from the reader to the last step both paths share
// before they part (the hand-over on 11): the time until the driver reaches
// "CreateAllocationInstructions" (target: 11 at most 1.3 times 1 in the
// same run). What follows (the back ends) is not timed.
struct Stamp {
  std::chrono::steady_clock::time_point at;
  bool reached = false;
};

void StampAtHandOver(void* user, const char* step, CFG*) {
  auto* stamp = static_cast<Stamp*>(user);
  if (stamp->reached || std::strcmp(step, "CreateAllocationInstructions") != 0) return;
  stamp->at = std::chrono::steady_clock::now();
  stamp->reached = true;
}

void BM_LightingShaderToHandOver(benchmark::State& state) {
  static const tamsel::test::Assembled il = tamsel::test::Assemble(orv::bench::LightingShaderIl());
  if (il.result != 1) {
    state.SkipWithError(il.error.c_str());
    return;
  }
  orv::sc::testing::TrackingClient client;
  client.record.target = static_cast<uint32_t>(state.range(0));
  SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
  if (!handle) {
    state.SkipWithError("no compiler for the target");
    return;
  }
  for (auto _ : state) {
    Stamp stamp;
    SetProductDriverObserver(&StampAtHandOver, &stamp);
    SCCompileInput input{};
    input.program = il.words.data();
    input.programWord = static_cast<uint32_t>(il.words.size());
    auto output = std::make_unique<SCCompileOutput>();
    const auto start = std::chrono::steady_clock::now();
    SCCompileShader(handle, &input, output.get());
    SetProductDriverObserver(nullptr, nullptr);
    if (output->code) client.record.release(&client, output->code);
    if (!stamp.reached) {
      state.SkipWithError("the compile stopped before the hand-over");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(stamp.at - start).count());
  }
  SCDestroyCompiler(handle);
}
BENCHMARK(BM_LightingShaderToHandOver)->Arg(1)->Arg(11)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
