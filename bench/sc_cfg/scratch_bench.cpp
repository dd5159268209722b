// Work of the two passes that trade registers against scratch memory before
// allocation: saving pinned inputs and reloading them where they are read
// (`inputs` inputs, each read twice in one block: one reload each), and
// turning scratch buffers back into registers (a buffer of four slots per
// 64 accesses, each access a store or load at a literal slot). Doubling the
// shader should at most double the work.
// Set SCRATCH_SPILL_ONCE=<inputs> or SCRATCH_PROMOTE_ONCE=<accesses> for one
// run of one size (instruction counts under callgrind,
// --toggle-collect=*RunSpillOnce* or =*RunPromoteOnce*).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/compile_request.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::CfgFixture;
using orv::sc::testing::TestChip;

constexpr uint32_t kScratchRegisterTrade = 0x8000;
constexpr uint32_t kKindGpr = 0;
constexpr int32_t kFixedDestFlag = 6;

// Inputs pinned to registers 0..inputs-1 of a file only ten larger, so
// they are saved; every input read twice in the block after the entry.
struct SpillGraph : CfgFixture {
  explicit SpillGraph(int32_t inputs) {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    cfg->stage = 0;
    Block* body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    static_cast<TestChip*>(c->chip)->numGprsOverride = inputs + 10;
    c->chip->flagWord |= kScratchRegisterTrade;
    cfg->InitRegisterPools();
    IrBuilder build(c);
    std::vector<IRInst*> pinned;
    build.SetInsertPoint(entry);
    for (int32_t r = 0; r < inputs; ++r) {
      IRInst* in = build.Create(IrOp::IrLoadInterp);
      in->SetOperandNumKind(0, r, kKindGpr, c);
      in->SetFlag(kFixedDestFlag);
      pinned.push_back(in);
    }
    build.SetInsertPoint(body);
    for (int round = 0; round < 2; ++round)
      for (IRInst* in : pinned) build.Create(IrOp::IrMovFloat, {in});
  }
};

// Buffers of four slots, 64 accesses each: stores of slots 0-3 then loads
// of them, repeated; the literal slots shared as a program's are.
struct PromoteGraph : CfgFixture {
  StageRecord stage{};
  CompileRequest request{};

  explicit PromoteGraph(int32_t accesses) {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    Block* body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    const int32_t buffers = accesses / 64;
    static_cast<TestChip*>(c->chip)->numGprsOverride = 4 * buffers + 16;
    c->chip->flagWord |= kScratchRegisterTrade;
    request.current = &stage;
    c->request = &request;
    cfg->InitRegisterPools();
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* slots[4];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t values[] = {k};
      slots[k] = build.Constant(values);
    }
    IRInst* data = slots[1];
    for (int32_t n = 0; n < buffers; ++n) {
      IRInst* open = NewScratchMemInit(cfg, cfg->AllocScratchBuffer(), 0);
      cfg->SetScratchBufferSize(open, 4);
      const int32_t number = open->ops[0].number;
      for (int32_t a = 0; a < 64; ++a) {
        IRInst* slot = slots[a % 4];
        if (a % 8 < 4) {
          IRInst* s = build.Create(IrOp::IrScratchStore);
          s->SetOperandNumKind(0, number, kKindScratchBuffer, c);
          s->SetSource(1, data, true, c);
          s->SetSource(2, slot, true, c);
          s->SetOperandNumKind(3, number, kKindScratchBuffer, c);
          s->SetSource(3, open, true, c);
        } else {
          IRInst* l = build.Create(IrOp::IrScratchLoad);
          l->SetOperandNumKind(0, 10000 + l->id, kKindGpr, c);
          l->SetOperandNumKind(1, number, kKindScratchBuffer, c);
          l->SetSource(1, open, true, c);
          l->SetSource(2, slot, true, c);
          data = build.Create(IrOp::IrMovFloat, {l});
        }
      }
    }
  }
  ~PromoteGraph() { c->request = nullptr; }
};

int Count(const CfgFixture& g, uint32_t opcode) {
  int n = 0;
  for (Block* b = g.cfg->FirstBlock(); b; b = g.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += i->Opcode() == opcode;
  return n;
}

__attribute__((noinline)) void RunSpillOnce(SpillGraph& g) { g.cfg->SpillPinnedInputs(); }
__attribute__((noinline)) bool RunPromoteOnce(PromoteGraph& g) { return g.cfg->PromoteScratchToRegisters(); }

void BM_SpillPinnedInputs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<SpillGraph>(static_cast<int32_t>(state.range(0)));
    state.ResumeTiming();
    RunSpillOnce(*g);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpillPinnedInputs)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_PromoteScratchToRegisters(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<PromoteGraph>(static_cast<int32_t>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(RunPromoteOnce(*g));
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PromoteScratchToRegisters)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* once = std::getenv("SCRATCH_SPILL_ONCE")) {
    SpillGraph g(std::atoi(once));
    RunSpillOnce(g);
    return 0;
  }
  if (const char* once = std::getenv("SCRATCH_PROMOTE_ONCE")) {
    PromoteGraph g(std::atoi(once));
    return RunPromoteOnce(g) ? 0 : 1;
  }
  // The shapes must do the work they stand for: one reload an input, and
  // every buffer promoted.
  {
    SpillGraph g(1000);
    RunSpillOnce(g);
    const int loads = Count(g, IrOp::IrScratchLoad), stores = Count(g, IrOp::IrScratchStore);
    std::fprintf(stderr, "spill 1000 inputs: %d saves, %d reloads\n", stores, loads);
    if (loads != 1000 || stores != 63) return 1;
  }
  {
    PromoteGraph g(2000);
    const bool moved = RunPromoteOnce(g);
    const int left = Count(g, IrOp::IrScratchLoad) + Count(g, IrOp::IrScratchStore);
    std::fprintf(stderr, "promote 2000 accesses: %s, %d accesses left\n", moved ? "moved" : "kept", left);
    if (!moved || left != 0) return 1;
  }
  return orv::bench::RunWithWarmHeap(argc, argv);
}
