// Work of the scalar/vector loop and clean-up passes at n and 2n, read as
// instruction counts (callgrind or perf stat): doubling should at most
// double them. Strength reduction plus induction variables over 200 and
// 400 loops of four variables and ten multiplications, beside the SCC walk
// alone over the same programs; dead-code removal over 20k and 40k
// instructions (loops and ifs, a third of the work unread, copy chains and
// phis of one value); data-share pairing over 10k and 20k accesses in
// blocks of 64; scratch memory refinement over 50 arrays of 16 elements
// with 200 and 400 constant-address accesses each, beside dead-code
// removal over the same programs.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/passes/sc_idv.h"
#include "sc/sv/passes/sc_osr.h"
#include "sc/sv/passes/sc_refine_memory.h"
#include "sc/sv/passes/tests/sc_idv_loops.h"
#include "sc/sv/tests/sc_program_builder.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::ProgramBuilder;
using O = SCOpcode;
using P = ProgramBuilder;

// Loops in the translator's form, one after another, each with four
// induction variables and ten multiplications of them.
std::unique_ptr<P> InductionProgram(uint32_t loops) {
  auto p = std::make_unique<P>();
  SCOperand* acc = nullptr;
  for (uint32_t n = 0; n < loops; ++n) {
    orv::sc::testing::idv::LoopSpec s{"bench"};
    s.vectorInt = true;
    s.extraVars = 3;
    s.muls = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
    s.accIn = acc;
    s.close = n + 1 == loops;
    acc = orv::sc::testing::idv::BuildLoop(*p, s).accOut;
  }
  return p;
}

void StrengthReductionAndInduction(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = InductionProgram(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    SCOSR osr(p->cfg);
    osr.Run();
    SCIDV idv(p->cfg, osr.Dominator(), osr.Query());
    idv.Run();
    benchmark::DoNotOptimize(idv.CountedLoops());
  }
}
BENCHMARK(StrengthReductionAndInduction)->Arg(200)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond);

// The same walk with nothing done per component: what the two passes are
// measured against.
class WalkOnly final : public SCIDV {
 public:
  using SCIDV::SCIDV;

 protected:
  void ProcessSCC() override {}
};

void SccWalkAlone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = InductionProgram(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    WalkOnly walk(p->cfg);
    walk.Run();
    benchmark::DoNotOptimize(walk.SccCounter());
  }
}
BENCHMARK(SccWalkAlone)->Arg(200)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond);

// Loops of about 60 instructions, each with an if; every operation is
// read through a copy a third of the time and unread a third of the time.
std::unique_ptr<P> DeadCodeProgram(uint32_t insts) {
  auto p = std::make_unique<P>();
  std::mt19937 rng(11);
  std::vector<SCOperand*> live{P::D(p->laneFloat)};
  auto op = [&] {
    SCOperand* a = live[rng() % live.size()];
    SCInst* inst = p->Vec(rng() % 2 ? O::v_add_f32 : O::v_mul_f32, {a, nullptr}, {1.5f});
    const uint32_t k = rng() % 3;
    if (k == 0) return;  // unread
    SCOperand* v = P::D(inst);
    if (k == 1) v = P::D(p->Vec(O::v_mov_b32, {P::D(p->Vec(O::v_mov_b32, {v}))}));
    live.push_back(v);
    if (live.size() > 16) live.erase(live.begin());
  };
  while (static_cast<uint32_t>(p->f.C()->scNextInstId) < insts) {
    std::vector<SCOperand*> carried{live.back()};
    p->CountedLoop(4, &carried, [&] {
      for (int i = 0; i < 20; ++i) op();
      p->IfElse(P::D(p->LaneMask(O::v_cmp_f32, SCCondition::Lt, live.back(), 9.0f)), [&] { op(); }, [&] { op(); });
      // A phi of one value at the join.
      live.push_back(P::D(p->Phi(p->lastJoin, {live.back(), live.back()})));
      carried[0] = live.back();
    });
    live.push_back(carried[0]);
  }
  p->cfg->Pin(p->Export(0, {live.back()}));
  // The passes read no dominators.
  p->main->exit = p->cur;
  return p;
}

void DeadCode(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = DeadCodeProgram(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(p->cfg->RemoveDeadCode());
  }
}
BENCHMARK(DeadCode)->Arg(20000)->Arg(40000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Blocks of 64 reads and writes of 32 addresses, offsets 0..4092 so that
// some pairs need a rebased address and some the 64-unit stride.
std::unique_ptr<P> DataShareProgram(uint32_t accesses) {
  auto p = std::make_unique<P>();
  std::mt19937 rng(5);
  SCInst* root = p->f.New(O::init_opnd);
  root->SetDstReg(p->f.C(), 0, SCOperandKind::MemLds, 0, 4);
  SCOperand* state = P::D(p->Emit(root));
  SCInst* m = p->f.Def(SCOperandKind::VirtualM0, O::s_mov_b32);
  m->SetSrcImmed(0, 0x8000, p->f.C());
  SCOperand* m0 = P::D(p->Emit(m));
  std::vector<SCOperand*> addresses;
  for (int k = 0; k < 32; ++k) addresses.push_back(P::D(p->Vec(O::v_add_i32, {P::D(p->laneInput), nullptr}, {0.0f})));
  for (uint32_t n = 0; n < accesses; ++n) {
    if (n % 64 == 0 && n) {
      SCBlock* next = p->Block(p->main);
      SCBlockAddEdge(p->cur, next);
      p->cur = next;
    }
    SCOperand* address = addresses[rng() % addresses.size()];
    const auto offset = static_cast<int32_t>(rng() % 1024) * 4;
    if (rng() % 2) {
      auto* r = p->f.NewAs<SCInstDataShare>(O::ds_read_b32);
      r->SetDstReg(p->f.C(), 0, SCOperandKind::VirtualVector, NextVirtualRegister(p->f.C(), SCOperandKind::VirtualVector), 4);
      r->SetSrcOperand(0, address, p->f.C());
      r->SetSrcOperand(1, state, p->f.C());
      r->SetSrcOperand(2, m0, p->f.C());
      r->offset0 = offset;
      p->Emit(r);
    } else {
      auto* w = p->f.NewAs<SCInstDataShare>(O::ds_write_b32);
      w->SetDstReg(p->f.C(), 0, SCOperandKind::MemLds, 0, 4);
      w->SetSrcOperand(0, address, p->f.C());
      w->SetSrcOperand(1, P::D(p->laneFloat), p->f.C());
      w->SetSrcOperand(2, state, p->f.C());
      w->SetSrcOperand(3, m0, p->f.C());
      w->offset0 = offset;
      state = P::D(p->Emit(w));
    }
  }
  // The passes read no dominators.
  p->main->exit = p->cur;
  return p;
}

void DataSharePairing(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = DataShareProgram(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(p->cfg->PairDataShareAccesses());
  }
}
BENCHMARK(DataSharePairing)->Arg(10000)->Arg(20000)->Iterations(5)->Unit(benchmark::kMillisecond);

// 50 scratch arrays of 16 dwords; counted loops of 100 constant-address
// loads and stores over random arrays and elements, each loop carrying
// every array's state, the loads summed into the export.
constexpr int32_t kScratchArrays = 50;
constexpr uint32_t kScratchElements = 16;

std::unique_ptr<P> ScratchProgram(uint32_t perArray) {
  auto p = std::make_unique<P>();
  std::mt19937 rng(17);
  std::vector<SCOperand*> states;
  for (int32_t a = 0; a < kScratchArrays; ++a) {
    SCInst* root = p->f.New(O::init_opnd);
    root->SetDstReg(p->f.C(), 0, SCOperandKind::MemScratch, a, 4);
    states.push_back(P::D(p->Emit(root)));
  }
  SCOperand* descriptor = P::D(p->Scalar(O::s_mov_b32, nullptr, 0x51));
  SCOperand* waveOffset = P::D(p->Scalar(O::s_mov_b32, nullptr, 0));
  SCOperand* sum = P::D(p->laneFloat);
  const uint32_t total = perArray * kScratchArrays;
  for (uint32_t made = 0; made < total;) {
    std::vector<SCOperand*> carried = states;
    carried.push_back(sum);
    p->CountedLoop(4, &carried, [&] {
      for (int32_t a = 0; a < kScratchArrays; ++a)
        carried[static_cast<size_t>(a)]->definer->SetDstReg(p->f.C(), 0, SCOperandKind::MemScratch, a, 4);
      for (int k = 0; k < 100 && made < total; ++k, ++made) {
        const auto a = static_cast<size_t>(rng() % kScratchArrays);
        const auto offset = static_cast<int32_t>(4 * (rng() % kScratchElements));
        const bool load = rng() % 2;
        auto* m = p->f.NewAs<SCInstMemBuf>(load ? O::buffer_load_dword : O::buffer_store_dword);
        m->offen = 0;
        m->offset = offset;
        m->SetSrcImmed(0, 0, p->f.C());
        if (load) {
          m->SetDstReg(p->f.C(), 0, SCOperandKind::VirtualVector,
                       NextVirtualRegister(p->f.C(), SCOperandKind::VirtualVector), 4);
          m->SetSrcOperand(1, descriptor, p->f.C());
          m->SetSrcOperand(2, waveOffset, p->f.C());
          m->SetSrcOperand(3, carried[a], p->f.C());
          p->Emit(m);
          carried.back() = P::D(p->Vec(O::v_add_f32, {carried.back(), P::D(m)}));
        } else {
          m->SetDstReg(p->f.C(), 0, SCOperandKind::MemScratch, static_cast<int32_t>(a), 4);
          m->SetSrcOperand(1, carried.back(), p->f.C());
          m->SetSrcOperand(2, descriptor, p->f.C());
          m->SetSrcOperand(3, waveOffset, p->f.C());
          m->SetSrcOperand(4, carried[a], p->f.C());
          p->cfg->Pin(m);
          carried[a] = P::D(p->Emit(m));
        }
      }
    });
    states.assign(carried.begin(), carried.end() - 1);
    sum = carried.back();
  }
  p->cfg->Pin(p->Export(0, {sum}));
  p->Finish();
  return p;
}

void RefineMemory(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = ScratchProgram(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(SCRefineMemory(p->cfg).Run());
  }
}
BENCHMARK(RefineMemory)->Arg(200)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond);

// The reference for the refinement: dead-code removal over the same programs.
void DeadCodeOverScratch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto p = ScratchProgram(static_cast<uint32_t>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(p->cfg->RemoveDeadCode());
  }
}
BENCHMARK(DeadCodeOverScratch)->Arg(200)->Arg(400)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

