// Work of the scalar/vector program model at n and 2n, read as instruction
// counts (callgrind or perf stat): doubling n should at most double them.
// Creating and linking three-source instructions; block order and
// dominance frontiers over nested ifs, nested loops, an n-case jump table
// and a block with n dominator children; merging an n-block chain; unrolling
// a 1,000-instruction body, beside cloning and appending the same body.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/sc_unroller.h"
#include "sc/sv/tests/sv_fixture.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::SvFixture;

// Each new instruction reads the one before it three times, so the block becomes a single chain of
// n + 1 instructions in which every value but the last has three uses. The clock is not stopped,
// so setting up the fixture counts as well.
void CreateAndLink(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    SvFixture f;
    SCBlock* b = f.Cfg()->NewBlock();
    SCInst* a = f.Def(SCOperandKind::VirtualVector);
    SCBlockAppend(b, a);
    for (int i = 0; i < n; ++i) {
      SCInst* inst = f.New(SCOpcode::v_mad_f32);
      inst->SetDstRegAutoSize(f.C(), 0, SCOperandKind::VirtualVector, i);
      for (uint32_t s = 0; s < 3; ++s) inst->SetSrcOperand(s, a->GetDstOperand(0), f.C());
      SCBlockAppend(b, inst);
      a = inst;
    }
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(CreateAndLink)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The benchmark arguments carry these as plain integers, and OrderAndFrontiers casts them back.
enum Shape { kNestedIfs, kNestedLoops, kJumpTable, kWideDominator };

// A main function of about n blocks of the given shape, with dominators.
void Build(SvFixture& f, Shape shape, int n) {
  SCCFG* cfg = f.Cfg();
  SCBlock* entry = cfg->NewBlock();
  // A null idom adds only the edge. A block keeps the first dominator it is given, so later edges
  // into a join or loop header cannot replace it.
  auto link = [&](SCBlock* from, SCBlock* to, SCBlock* idom) {
    SCBlockAddEdge(from, to);
    if (idom && !to->idom) SCBlockSetImmediateDominator(idom, to);
  };
  SCBlock* exit = nullptr;
  // Both shapes give entry n + 1 dominator children: the n cases and exit. In the jump table each
  // case also runs on to exit, which then has n + 1 predecessors. In the wide shape the cases have
  // no successor and exit is entered from entry alone.
  if (shape == kJumpTable || shape == kWideDominator) {
    exit = cfg->NewBlock();
    for (int i = 0; i < n; ++i) {
      SCBlock* c = cfg->NewBlock();
      link(entry, c, entry);
      if (shape == kJumpTable) link(c, exit, nullptr);
    }
    link(entry, exit, entry);
  } else {
    // A chain of nested headers, then their joins (ifs) or back edges (loops).
    std::vector<SCBlock*> heads;
    SCBlock* previous = entry;
    // Half the blocks are headers and half are joins or latches: n = 1000 gives 500 of each, plus
    // entry.
    for (int i = 0; i < n / 2; ++i) {
      SCBlock* h = cfg->NewBlock();
      link(previous, h, previous);
      heads.push_back(h);
      previous = h;
    }
    // This runs from the innermost header outwards, so previous is the join or latch just made
    // inside heads[i]. With n = 4, loops give h0 -> h1 -> j1 -> j0, with back edges j1 -> h1 and
    // j0 -> h0, and j0 ends up as the exit. For ifs the join is dominated by its header, not by
    // the inner join that falls into it.
    for (int i = static_cast<int>(heads.size()) - 1; i >= 0; --i) {
      SCBlock* j = cfg->NewBlock();
      link(previous, j, shape == kNestedIfs ? heads[i] : previous);
      if (shape == kNestedIfs) {
        link(heads[i], j, nullptr);
      } else {
        link(j, heads[i], nullptr);
      }
      previous = j;
    }
    exit = previous;
  }
  auto* main = ArenaMake<FuncRegion>(f.compiler.arenas[kSCShaderArena], entry, exit);
  main->isMain = 1;
  cfg->regions.PushBack(main);
}

void OrderAndFrontiers(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  SvFixture f;
  Build(f, shape, n);
  for (auto _ : state) {
    // The reset comes before either vector is set up, so it cannot take storage from this round's
    // results. The graph itself is built once, ahead of the loop, and shared by all rounds.
    f.compiler.ResetArenaTemp();
    ArenaVector order{};
    ArenaVectorInitEmpty(&order, f.Cfg()->PassArena());
    benchmark::DoNotOptimize(f.Cfg()->ComputeBlockOrder(true, &order));
    ArenaVector frontiers{};
    ArenaVectorInitEmpty(&frontiers, f.Cfg()->PassArena());
    f.Cfg()->ComputeDominanceFrontiers(true, &frontiers, true);
  }
}
BENCHMARK(OrderAndFrontiers)
    ->ArgsProduct({{kNestedIfs, kNestedLoops, kJumpTable, kWideDominator}, {1000, 2000, 4000}})
    ->Unit(benchmark::kMicrosecond);

// Merging uses up the chain, so each round builds a new one while the clock is stopped.
void MergeChain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    SvFixture f;
    SCCFG* cfg = f.Cfg();
    SCBlock* entry = cfg->NewBlock();
    auto* main = ArenaMake<FuncRegion>(f.compiler.arenas[kSCShaderArena], entry, entry);
    main->isMain = 1;
    cfg->regions.PushBack(main);
    entry->region = main;
    SCBlock* previous = entry;
    for (int i = 0; i < n; ++i) {
      SCBlock* b = cfg->NewBlock();
      b->region = main;
      SCBlockAppend(b, f.Def(SCOperandKind::VirtualVector));
      SCBlockAddEdge(previous, b);
      SCBlockSetImmediateDominator(previous, b);
      previous = b;
    }
    main->exit = cfg->NewBlock();
    main->exit->region = main;
    SCBlockAddEdge(previous, main->exit);
    SCBlockSetImmediateDominator(previous, main->exit);
    // Merging starts at the first block after entry, which holds an instruction; entry stays out
    // of it.
    SCBlock* first = static_cast<SCBlock*>(entry->next);
    state.ResumeTiming();
    // The starting block never advances: each successful call has to take in the block that
    // follows it, and the first call that returns false ends the loop.
    while (SCBlockMergeWithNext(first)) {
    }
  }
}
BENCHMARK(MergeChain)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// pre -> H -> body -> H, H -> X, with the counting instructions the
// unroller rewires and a 1,000-instruction body.
struct Loop {
  // BuildLoop leaves the region's passData pointing at trip inside this struct, so the struct must
  // stay in place, neither copied elsewhere nor destroyed, until unrolling is done.
  WhileLoop* loop;
  SCBlock* body;
  LoopTripInfo trip;
};

void BuildLoop(SvFixture& f, Loop* out) {
  SCCFG* cfg = f.Cfg();
  SCBlock* pre = cfg->NewBlock();
  SCBlock* h = cfg->NewBlock();
  SCBlock* body = cfg->NewBlock();
  SCBlock* x = cfg->NewBlock();
  SCBlockAddEdge(pre, h);
  SCBlockAddEdge(h, body);
  SCBlockAddEdge(h, x);
  SCBlockAddEdge(body, h);
  SCBlockSetImmediateDominator(pre, h);
  SCBlockSetImmediateDominator(h, body);
  SCBlockSetImmediateDominator(h, x);
  Arena* arena = f.compiler.arenas[kSCShaderArena];
  auto* main = ArenaMake<FuncRegion>(arena, pre, x);
  main->isMain = 1;
  cfg->regions.PushBack(main);
  auto* loop = ArenaMake<WhileLoop>(arena, h, x, body);
  loop->parent = main;
  pre->region = main;
  h->region = body->region = x->region = loop;
  SCInst* init = f.Def(SCOperandKind::VirtualScalar, SCOpcode::s_mov_b32);
  SCBlockAppend(pre, init);
  // The counter and its increment read each other, so the instructions are all created before
  // their sources are set.
  SCInst* counter = f.Def(SCOperandKind::VirtualScalar, SCOpcode::phi);
  SCInst* step = f.Def(SCOperandKind::VirtualScalar, SCOpcode::s_mul_i32);
  SCInst* inc = f.Def(SCOperandKind::VirtualScalar, SCOpcode::s_add_i32);
  SCInst* cmp = f.New(SCOpcode::s_cmp_i32);
  inc->SetSrcOperand(0, counter->GetDstOperand(0), f.C());
  inc->SetSrcOperand(1, step->GetDstOperand(0), f.C());
  cmp->SetSrcOperand(0, inc->GetDstOperand(0), f.C());
  // Source 0 is the value from pre and source 1 the one coming round from the body, the same order
  // in which the edges into h were added above.
  counter->SetSrcOperand(0, init->GetDstOperand(0), f.C());
  counter->SetSrcOperand(1, inc->GetDstOperand(0), f.C());
  step->SetSrcImmed(1, 1, f.C());
  SCBlockAppend(h, counter);
  SCBlockAppend(h, inc);
  SCBlockAppend(h, cmp);
  // The first body instruction reads init and each later one reads its predecessor, so the body is
  // one dependence chain of 1,000 instructions.
  SCInst* a = init;
  for (int i = 0; i < 1000; ++i) {
    SCInst* inst = f.Def(SCOperandKind::VirtualVector, SCOpcode::v_mad_f32);
    for (uint32_t s = 0; s < 3; ++s) inst->SetSrcOperand(s, a->GetDstOperand(0), f.C());
    SCBlockAppend(body, inst);
    a = inst;
  }
  SCBlockAppend(body, step);
  out->loop = loop;
  out->body = body;
  out->trip = {cmp, 64, 1000};
  loop->passData = &out->trip;
}

void Unroll(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  // The previous fixture goes away while the clock is stopped.
  std::unique_ptr<SvFixture> f;
  for (auto _ : state) {
    state.PauseTiming();
    // Resetting first destroys the old fixture before the new one is built. Assignment alone would
    // construct the new one while the old was still alive.
    f.reset();
    f = std::make_unique<SvFixture>();
    Loop loop;
    BuildLoop(*f, &loop);
    SCUnroller unroller(f->C(), f->Cfg());
    state.ResumeTiming();
    // The argument is the number of extra copies, since the original body counts as one: factor 4
    // asks for 3 copies, and the counter below reports 3,000 copied instructions.
    benchmark::DoNotOptimize(unroller.Unroll(loop.loop, factor - 1, false));
  }
  state.counters["copied"] = 1000.0 * (factor - 1);
}
BENCHMARK(Unroll)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The same body copied by hand: the floor Unroll's per-instruction cost is
// measured against.
void CloneAndAppend(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  // The previous fixture goes away while the clock is stopped.
  std::unique_ptr<SvFixture> f;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f = std::make_unique<SvFixture>();
    Loop loop;
    BuildLoop(*f, &loop);
    // The clones go to a separate block, so the walk over the body never runs into instructions it
    // has just added.
    SCBlock* target = f->Cfg()->NewBlock();
    Arena* arena = f->compiler.arenas[kSCShaderArena];
    state.ResumeTiming();
    // Counting from 1 gives factor - 1 passes, as in Unroll: factor 8 walks the body 7 times.
    for (int copy = 1; copy < factor; ++copy) {
      for (SCInst* i = loop.body->FirstInst(); i; i = SCBlock::Next(i)) {
        SCBlockAppend(target, i->CloneWithOperands(arena, f->C()));
      }
    }
  }
  state.counters["copied"] = 1000.0 * (factor - 1);
}
BENCHMARK(CloneAndAppend)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
