// Work of the scalar/vector lowering passes and the encoder at n and 2n
// instructions, read as instruction counts (callgrind or perf stat):
// doubling the program should at most double each pass's work, and for the
// wait pass loops nested 8 deep should cost at most 2.5x loops nested 4
// deep at the same size. Time: encoding with waits beside a walk that reads
// every operand once (BM_ScOperandFloor) over the same allocated programs.
//
// Shapes, each 10k or 20k instructions: one straight block of vector memory
// and ALU work; 500 or 1,000 structured blocks (uniform and divergent ifs,
// a counted loop every 16th unit); 16 loops in nests 1, 2, 4 or 8 deep,
// each level loading at its bottom what it reads at its top. The allocator
// runs out of registers on the 500- and 1,000-block programs (allocated=0:
// only the passes before it ran), so structured programs of 80 and 160
// blocks measure the passes after it.
//
// BM_ScLower runs the whole order once per iteration: the legaliser, the
// move clean-up, wave control flow, EXEC clean-up, long branches, lane masks
// to VCC, (allocation, not one of these passes), branch removal, register
// tracking and the encoder, whose first step inserts the waits. Each pass
// sits behind its own never-inlined Lower* function, so callgrind's
// inclusive counts give the work per pass from one iteration:
//   valgrind --tool=callgrind ./lower_bench
//     --benchmark_filter='BM_ScLower/0/10000$' --benchmark_min_time=0.000001
//   callgrind_annotate --inclusive=yes callgrind.out.N | grep -E 'Lower[A-Z]|InsertWaits'
// Shape numbers: 0 straight, 1 structured, 10 + d a nest of depth d.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/tests/test_chip.h"
#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/legalize/sc_legalizer.h"
#include "sc/sv/post/register_tracking.h"
#include "sc/sv/post/remove_branches.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/vn/sc_dominator.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/lane_mask_vcc.h"
#include "sc/sv/wave/wave_cfg_gen.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::ProgramBuilder;
using K = SCOperandKind;
using O = SCOpcode;

constexpr int kShapeStraight = 0;
constexpr int kShapeStructured = 1;
constexpr int kShapeNest = 10;  // + depth
constexpr int kCarried = 8;
// Loops per nest program; the allocator runs out of scalar registers with a
// few dozen loops in one program (each loop's counter keeps its own).
constexpr int kLoops = 16;

// Emits vector work over the carried values: ALU instructions, a buffer
// load every fourth and a store every tenth. `loadLast` ends the run with a
// load into the value the next run reads first (a loop's bottom feeding its
// top). Counts the instructions it emits.
struct Generator {
  ProgramBuilder& p;
  std::vector<SCOperand*> carried;
  SCOperand* resource = nullptr;
  SCOperand* scalar = nullptr;
  int emitted = 0;
  uint32_t seq = 0;

  explicit Generator(ProgramBuilder& b) : p(b) {
    SCOperand* lane = ProgramBuilder::D(p.laneFloat);
    for (int k = 0; k < kCarried; ++k) {
      carried.push_back(ProgramBuilder::D(p.Vec(O::v_add_f32, {lane, nullptr}, {1.0f + static_cast<float>(k)})));
    }
    SCInst* r = p.f.New(O::init_opnd);
    r->SetDstReg(p.f.C(), 0, K::VirtualScalar, NextVirtualRegister(p.f.C(), K::VirtualScalar), 16);
    resource = ProgramBuilder::D(p.Emit(r));
    scalar = ProgramBuilder::D(p.Scalar(O::s_mov_b32, nullptr, 3));
  }

  SCOperand*& Slot(uint32_t k) { return carried[k % kCarried]; }

  void Load(uint32_t into, uint32_t address) {
    SCInst* load = p.f.Def(K::VirtualVector, O::buffer_load_dword);
    load->SetSrcOperand(0, Slot(address), p.f.C());
    load->SetSrcOperand(1, resource, p.f.C());
    load->SetSrcImmed(2, 0, p.f.C());
    static_cast<SCInstMemBuf*>(load)->offset = static_cast<int32_t>(4 * (seq % 64));
    Slot(into) = ProgramBuilder::D(p.Emit(load));
  }
  void Store(uint32_t data, uint32_t address) {
    SCInst* store = p.f.New(O::buffer_store_dword);
    store->SetSrcOperand(0, Slot(address), p.f.C());
    store->SetSrcOperand(1, Slot(data), p.f.C());
    store->SetSrcOperand(2, resource, p.f.C());
    store->SetSrcImmed(3, 0, p.f.C());
    store->SetDstReg(p.f.C(), 0, K::MemUav, 0, 4);
    p.Emit(store);
  }

  void Work(int count, bool loadLast = false) {
    for (int i = 0; i < count; ++i, ++seq, ++emitted) {
      const uint32_t k = seq;
      if (loadLast && i == count - 1) {
        Load(0, k + 3);
      } else if (k % 10 == 9) {
        Store(k, k + 5);
      } else if (k % 4 == 1) {
        Load(k, k + 3);
      } else if (k % 16 == 6) {
        SCInst* s = p.f.Def(K::VirtualScalar, O::s_add_i32);
        s->SetSrcOperand(0, scalar, p.f.C());
        s->SetSrcImmed(1, 1, p.f.C());
        scalar = ProgramBuilder::D(p.Emit(s));
      } else if (k % 4 == 3) {
        Slot(k) = ProgramBuilder::D(p.Vec(O::v_add_f32, {Slot(k), scalar}));
      } else if (k % 3 == 0) {
        Slot(k) = ProgramBuilder::D(p.Vec(O::v_mad_f32, {Slot(k), Slot(k + 1), nullptr}, {0.5f}));
      } else {
        Slot(k) = ProgramBuilder::D(p.Vec(O::v_mul_f32, {Slot(k), Slot(k + 1)}));
      }
    }
  }

  SCOperand* Mask() {
    return ProgramBuilder::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, Slot(seq + 2), static_cast<float>(seq % 7)));
  }

  // An if/else, divergent or uniform: work in both arms, phis for the
  // values they change.
  void If(int armWork, bool divergent) {
    const std::vector<SCOperand*> before = carried;
    std::vector<SCOperand*> thenValues;
    const auto then = [&] {
      Work(armWork);
      thenValues = carried;
    };
    const auto otherwise = [&] {
      carried = before;
      Work(armWork);
    };
    if (divergent) {
      p.IfElse(Mask(), then, otherwise);
    } else {
      p.IfElseUniform(Slot(seq + 2), SCCondition::Gt, static_cast<float>(seq % 7), then, otherwise);
    }
    for (size_t i = 0; i < carried.size(); ++i) {
      if (thenValues[i] != carried[i]) carried[i] = ProgramBuilder::D(p.Phi(p.lastJoin, {thenValues[i], carried[i]}));
    }
  }

  // Counted loops nested `depth` deep: work at the top of each level, the
  // inner loop, then work ending in a load read at the next trip's top.
  void Nest(int depth, int perLevel) {
    p.CountedLoop(3, &carried, [&] {
      Work(perLevel / 2);
      if (depth > 1) Nest(depth - 1, perLevel);
      Work(perLevel - perLevel / 2, true);
    });
  }
};

void Build(ProgramBuilder& p, int shape, int n) {
  Compiler* c = p.f.C();
  c->scCfg = p.cfg;
  c->scTargetInfo = MakeSCTargetInfo(c, 10);
  MakeSCShaderInfo(c, kSCStageCompute);
  Generator g(p);
  if (shape == kShapeStraight) {
    g.Work(n);
  } else if (shape == kShapeStructured) {
    // Divergent ifs of five blocks each, n / 20 blocks in all, with a
    // counted loop of four blocks in place of every 16th.
    const int units = n / 100;
    const int perUnit = n / units;
    for (int u = 0; u < units; ++u) {
      if (u % 16 != 15) {
        g.If(perUnit / 2 - 1, u % 8 == 0);
      } else {
        p.CountedLoop(2, &g.carried, [&] { g.Work(perUnit - 3, true); });
      }
    }
  } else {
    // kLoops loops in all at every depth: the nests and each level's work
    // shrink as the depth grows.
    const int depth = shape - kShapeNest;
    const int perLevel = n / kLoops;
    for (int k = 0; k < kLoops / depth; ++k) g.Nest(depth, perLevel);
  }
  p.Export(0, {g.carried[0], g.carried[1], g.carried[2], g.carried[3]});
  p.Export(1, {g.carried[4], g.carried[5], g.carried[6], g.carried[7]});
  p.main->exit = p.cur;
  // The builder's own dominator sets are cubic: the compiler's tree instead.
  SCBuildDominatorTree(p.cfg);
  ArenaReleaseAll(c->arenas[2]);
}

// One function per pass, for callgrind's inclusive counts; the pass arena
// goes back after each, as in the driver.
#define ORV_STEP(name) [[gnu::noinline]] void name(Compiler* c)
void Release(Compiler* c) {
  if (c->arenas[2]) ArenaReleaseAll(c->arenas[2]);
}
ORV_STEP(LowerLegalizer) {
  SCLegalizer(c, c->scTargetInfo, true, true).Run();
  Release(c);
}
ORV_STEP(LowerMoveCleanup) {
  SCLegalizerMoveCleanup(c).Run();
  Release(c);
}
ORV_STEP(LowerWaveControlFlow) {
  SCWaveCFGen(c).Run();
  Release(c);
}
ORV_STEP(LowerCleanExec) {
  SCCleanCFExec(c).Run();
  Release(c);
}
ORV_STEP(LowerLargeBranches) {
  SCHandleLargeBranch(c).Run();
  Release(c);
}
ORV_STEP(LowerLaneMasks) {
  AssignVccToLaneMasks(c->scCfg);
  Release(c);
}
ORV_STEP(LowerRemoveBranches) {
  SCRemoveBranches(c, c->scCfg).Run();
  Release(c);
}
ORV_STEP(LowerRegisterTracking) {
  SCRegisterTracking(c, c->scCfg).Run();
  Release(c);
}
[[gnu::noinline]] int32_t LowerEncoder(Compiler* c) {
  const int32_t result = c->scTargetInfo->NewAssembler()->Assemble();
  Release(c);
  return result;
}
#undef ORV_STEP

[[noreturn]] void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "lower_bench: %s: %s\n", what, detail.c_str());
  std::abort();
}

// False when the allocator ran out of registers (code 3).
bool Allocate(ProgramBuilder& p) {
  Compiler* c = p.f.C();
  SCTargetInfo* target = c->scTargetInfo;
  const auto r = orv::sc::testing::Allocate(p.f, p.cfg, 104, 256);
  c->scTargetInfo = target;
  c->scCfg = p.cfg;
  Release(c);
  if (r.status != 0 && r.status != orv::sc::kSCStatusOutOfRegisters) {
    Broken("allocation", "status " + std::to_string(r.status));
  }
  return r.status == 0;
}

// Everything before the encoder; false when the program could not be
// allocated (the passes after allocation did not run).
bool LowerUpToEncoder(ProgramBuilder& p) {
  Compiler* c = p.f.C();
  LowerLegalizer(c);
  LowerMoveCleanup(c);
  LowerWaveControlFlow(c);
  LowerCleanExec(c);
  LowerLargeBranches(c);
  LowerLaneMasks(c);
  if (!Allocate(p)) return false;
  LowerRemoveBranches(c);
  LowerRegisterTracking(c);
  return true;
}

int64_t CountInsts(const SCCFG* cfg) {
  int64_t n = 0;
  for (const DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
    for (const SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) ++n;
  }
  return n;
}

// The floor: every operand of every instruction read once.
[[gnu::noinline]] uint64_t OperandFloor(const SCCFG* cfg) {
  uint64_t sum = 0;
  for (const DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) {
    for (const SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      sum += static_cast<uint32_t>(i->opcode);
      for (uint32_t k = 0; k < i->DstCount(); ++k) {
        if (const SCOperand* d = i->GetDstOperand(k)) sum += static_cast<uint32_t>(d->kind) + d->number + d->size;
      }
      for (uint32_t k = 0; k < i->SrcCount(); ++k) {
        if (const SCOperand* s = i->GetSrcOperand(k)) sum += static_cast<uint32_t>(s->kind) + s->number + s->valueLow;
      }
    }
  }
  return sum;
}

void BM_ScLower(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  int64_t insts = 0;
  bool allocated = false;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<ProgramBuilder>();
    Build(*p, shape, n);
    insts = CountInsts(p->cfg);
    state.ResumeTiming();
    allocated = LowerUpToEncoder(*p);
    const int32_t result = allocated ? LowerEncoder(p->f.C()) : 0;
    state.PauseTiming();
    if (result != 0) Broken("encoder", "result " + std::to_string(result));
    p.reset();
    state.ResumeTiming();
  }
  state.counters["insts"] = static_cast<double>(insts);
  // 0: the allocator ran out of registers, so only the passes before it ran.
  state.counters["allocated"] = allocated ? 1 : 0;
}

// Encoding (waits first) and the operand walk over the same allocated
// program, rebuilt for every iteration outside the timed part.
void RunEncodeOrFloor(benchmark::State& state, bool encode) {
  const int shape = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  int64_t insts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<ProgramBuilder>();
    Build(*p, shape, n);
    if (!LowerUpToEncoder(*p)) {
      state.SkipWithError("the allocator ran out of registers");
      break;
    }
    insts = CountInsts(p->cfg);
    state.ResumeTiming();
    if (encode) {
      benchmark::DoNotOptimize(LowerEncoder(p->f.C()));
    } else {
      benchmark::DoNotOptimize(OperandFloor(p->cfg));
    }
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.counters["insts"] = static_cast<double>(insts);
}
void BM_ScEncode(benchmark::State& s) { RunEncodeOrFloor(s, true); }
void BM_ScOperandFloor(benchmark::State& s) { RunEncodeOrFloor(s, false); }

void Shapes(benchmark::internal::Benchmark* b) {
  for (int n : {10000, 20000}) {
    b->Args({kShapeStraight, n});
    b->Args({kShapeStructured, n});
    for (int depth : {1, 2, 4, 8}) b->Args({kShapeNest + depth, n});
  }
  // Structured programs the allocator can still colour (80 and 160 blocks,
  // whole rounds of 16 units), for the passes after it.
  b->Args({kShapeStructured, 1600});
  b->Args({kShapeStructured, 3200});
}

BENCHMARK(BM_ScLower)->Apply(Shapes)->Unit(benchmark::kMillisecond);
// Floor and encoder side by side; the preparation (build, lowering and
// allocation) dwarfs both, so a few iterations each.
BENCHMARK(BM_ScOperandFloor)->Apply(Shapes)->Unit(benchmark::kMicrosecond)->Iterations(5);
BENCHMARK(BM_ScEncode)->Apply(Shapes)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
