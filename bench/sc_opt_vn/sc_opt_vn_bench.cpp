// A chain of n blocks of ten register-form instructions each (adds,
// multiplies and moves over 32 registers, repeated expressions, a masked
// write every 9), numbered with option 7 by a walk in dominator order.
// 1,000 blocks should take under 5 ms, and doubling n at most double it.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/common/warm_heap.h"
#include "bench/sc_opt_vn/ir_fingerprint.h"
#include "sc/core/cfg/dominator.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/vn/number_instruction.h"
#include "sc/opt/vn/value_tables.h"

namespace {

using namespace orv::sc;
using namespace orv::sc::testing;

struct Shader : CfgFixture {
  IrBuilder build{c};
  explicit Shader(int blocks) {
    for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat})
      c->chip->GetOpcodeCapTable()[op].words[0] |= 0x3;
    SetOption(c, Option::ValueSimplification);
    uint32_t seed = 12345;
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    Block* prev = entry;
    for (int b = 0; b < blocks; ++b) {
      Block* block = Plain();
      AddEdge(prev, block);
      build.SetInsertPoint(block);
      for (int k = 0; k < 10; ++k) {
        const uint32_t op = k % 3 == 0 ? IrOp::IrMulFloat : k % 3 == 1 ? IrOp::IrAddFloat : IrOp::IrMovFloat;
        VRegInfo* out = VregFindOrCreate(c, 0, static_cast<int32_t>(rnd() % 32), 0);
        VRegInfo* a = VregFindOrCreate(c, 0, static_cast<int32_t>(rnd() % 32), 0);
        VRegInfo* s = VregFindOrCreate(c, 0, static_cast<int32_t>(rnd() % 32), 0);
        const uint32_t mask = (b * 10 + k) % 9 == 0 ? 0x01010000u : 0;
        if (op == IrOp::IrMovFloat) {
          build.Create(op, out, mask, {{a}});
        } else {
          build.Create(op, out, mask, {{a}, {s}});
        }
      }
      prev = block;
    }
    AddEdge(prev, exit);
  }
  void Walk(Block* b) {
    VnSession& s = VnSession::Of(c);
    s.PushScope();
    for (IRInst* i = b->FirstInst(); i;) {
      IRInst* next = b->NextInst(i);
      CurrentValue* v = CurrentValue::MakeFull(i, c);
      const bool gone = NumberInstruction(cfg, v);
      if (!gone && i->GetOperandReg(0) && DefinesTrackedValue(i)) b->RecordDef(i->GetOperandReg(0), v);
      i = next;
    }
    for (uint32_t k = 0; k < b->domChildren.size; ++k) Walk(reinterpret_cast<Block*>(b->domChildren.data[k]));
    s.PopScope();
    b->PopDefs();
  }
};

// Bytes the pass arena holds: the numbering's records and tables.
double PassArenaBytes(Compiler* c) {
  double bytes = 0;
  if (c->arenas[2])
    for (const ArenaBlockHeader* b = c->arenas[2]->currentBlock; b; b = b->previous) bytes += static_cast<double>(b->totalSize);
  return bytes;
}

void BM_NumberShader(benchmark::State& state) {
  double perInstruction = 0;
  double fingerprint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Shader>(static_cast<int>(state.range(0)));
    Dominator dom(f->cfg);
    dom.Compute(false);
    state.ResumeTiming();
    {
      ScopedValueNumbering vn(f->c);
      f->Walk(f->entry);
      DropDeadScratchStores(f->cfg);
      state.PauseTiming();
      perInstruction = PassArenaBytes(f->c) / (10.0 * static_cast<double>(state.range(0)));
      fingerprint = orv::bench::IrFingerprint(f->cfg, f->c);
      state.ResumeTiming();
    }
    state.PauseTiming();
    f.reset();
    state.ResumeTiming();
  }
  state.counters["arenaBytesPerInst"] = perInstruction;
  state.counters["irFingerprint"] = fingerprint;
}
BENCHMARK(BM_NumberShader)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
