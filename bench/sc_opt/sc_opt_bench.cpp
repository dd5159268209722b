// Dead-code removal over 10,000 instructions in one block; block-range
// normalisation with if simplification over a row of ifs; if simplification
// swapping the branches of a row of ifs; and normalisation, if
// simplification and constant-if folding over about 1,000 blocks of nested
// ifs and loops (about 10,000 instructions), doubled as copies of itself;
// UAV merging over runs of loads and a store chain, and the write-chain
// clean-up over a scratch chain whose walks meet their step budget.
// Doubling the shader should at most double the time. The largest sizes
// show the growth past the point where the records stop fitting the cache.
// BM_RecordWalkFloor and BM_RecordWalkFloorNested give this machine's own
// growth for a plain walk over as many bytes: a pass's ratio is read
// against theirs.
// Set SC_OPT_NESTED_ONCE=<blocks>, SC_OPT_SWAP_ONCE=<ifs> or
// SC_OPT_REMOVE_ONCE=<instructions> or SC_OPT_UAV_ONCE=<instructions> (negative:
// nothing merges) for one run of one size (instruction counts under callgrind).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench/common/warm_heap.h"
#include "bench/sc_opt/graph_fingerprint.h"
#include "sc/core/ir_validate.h"
#include "sc/core/options.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/dataflow_walks.h"
#include "sc/opt/fold_constant_ifs.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_graph.h"
#include "sc/opt/peephole/chip_peepholes.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/simplify_ifs.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/opt_graph.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::OptGraph;

// A chain of adds, every fourth one exported, every third left dead.
std::unique_ptr<OptGraph> OneBlock(int instructions) {
  auto g = std::make_unique<OptGraph>();
  Block* b = g->Plain();
  AddEdge(g->entry, b);
  AddEdge(b, g->exit);
  g->build.SetInsertPoint(b);
  IRInst* k = g->Const(1);
  IRInst* last = k;
  for (int i = 0; i < instructions; ++i) {
    IRInst* add = g->build.Create(IrOp::IrAddFloat, {last, k});
    if (i % 4 == 0) g->Keep(g->build.Create(IrOp::IrExportFloat, {add}));
    if (i % 3 != 0) last = add;
  }
  return g;
}

// Ifs in a row; `work` says which path of if i does work (0 none, 1 then,
// 2 else); `condition` is the compare's code when not zero; with `exportAfter`
// each join is followed by an export.
template <class Work>
std::unique_ptr<OptGraph> Ladder(int ifs, Work work, uint32_t condition, bool exportAfter) {
  auto g = std::make_unique<OptGraph>();
  Block* cur = g->Plain();
  AddEdge(g->entry, cur);
  g->build.SetInsertPoint(g->entry);
  IRInst* k = g->Const(1);
  for (int i = 0; i < ifs; ++i) {
    auto* h = g->Linked<IfHeader>(false);
    AddEdge(cur, h);
    g->build.SetInsertPoint(h);
    h->condition = g->build.Create(IrOp::IrCmp2, {k, k});
    if (condition) ConditionWord(h->condition) = condition;
    Block* t = g->Plain();
    Block* e = g->Plain();
    AddEdge(h, t);
    AddEdge(h, e);
    h->thenBlock = t;
    h->elseBlock = e;
    if (const int path = work(i)) {
      g->build.SetInsertPoint(path == 1 ? t : e);
      g->Keep(g->build.Create(IrOp::IrExportFloat, {g->build.Create(IrOp::IrAddFloat, {k, k})}));
    }
    auto* f = g->Linked<IfFooter>(h);
    h->footer = f;
    AddEdge(t, f);
    AddEdge(e, f);
    cur = g->Plain();
    AddEdge(f, cur);
    if (exportAfter) {
      g->build.SetInsertPoint(cur);
      g->Keep(g->build.Create(IrOp::IrExportFloat, {k}));
    }
  }
  AddEdge(cur, g->exit);
  return g;
}

// Ifs in a row; half of them empty.
std::unique_ptr<OptGraph> IfLadder(int ifs) {
  return Ladder(ifs, [](int i) { return i % 2; }, 0, false);
}

// Ifs in a row with an empty then-path and an else-path doing work: under
// the empty-then option each one swaps its branches.
std::unique_ptr<OptGraph> SwapLadder(int ifs) {
  auto g = Ladder(ifs, [](int) { return 2; }, 6, true);
  orv::sc::testing::SetOption(g->c, Option::SwapEmptyThenBranches);
  return g;
}

void BM_SimplifyIfsSwapping(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = SwapLadder(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    SimplifyIfs(g->cfg);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SimplifyIfsSwapping)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_RemoveUnusedInstructions(benchmark::State& state) {
  auto g = OneBlock(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(RemoveUnusedInstructions(g->cfg, false));
}
BENCHMARK(BM_RemoveUnusedInstructions)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// The bytes a graph's compiler holds from the client.
size_t ClientBytes(const OptGraph& g) {
  size_t n = 0;
  for (const auto& [block, size] : g.client.live) n += size;
  return n;
}

// The machine's own floor for the marking walk of BM_RemoveUnusedInstructions:
// records where the arena put the one-block shader's listed instructions
// (the gaps between them measured from the built graph, after its dead code
// is gone as in the timed runs; a jump between arena blocks counts as the
// usual gap), walked from the end with the marking's read-ahead, each visit
// reading the fields a marking visit reads (head, extension, operand links)
// and writing the counter of a record that some instruction reads. No pass
// logic: the ratio of two sizes is what this machine gives for a walk over
// that many bytes, against which the pass's ratio is read.
struct RecordWalk {
  std::vector<size_t> at;           // each record's offset, in list order
  std::vector<uint8_t> read;        // whether some listed instruction reads it
  size_t bytes = 0;
  size_t stride = 0;                // the most common gap
  size_t graphBytes = 0;            // the graph's, past an empty graph's
  size_t span = 0;                  // from the graph's lowest record to past its highest
  size_t flags = 0, id = 0, counter = 0, extension = 0;
  size_t sources[5] = {};           // the operand links 1..5
  std::vector<size_t> visitLines;   // the lines a visit reads, from flags
};

size_t Offset(const IRInst* inst, const void* field) {
  return static_cast<size_t>(static_cast<const char*>(field) - reinterpret_cast<const char*>(inst));
}

// Fields and lines of a record, from the graph's first instruction.
void MeasureFields(const IRInst* inst, RecordWalk* w) {
  w->flags = Offset(inst, &inst->flags);
  w->id = Offset(inst, &inst->id);
  w->counter = Offset(inst, &inst->useCounter);
  w->extension = Offset(inst, &inst->extension);
  for (int i = 1; i < 6; ++i) w->sources[i - 1] = Offset(inst, &inst->ops[i].source);
  const size_t span = Offset(inst, &inst->ops[5].source + 1) - w->flags;
  for (size_t k = 0; k < span; k += 64) w->visitLines.push_back(k);
  w->visitLines.push_back(span - 1);
}

RecordWalk WalkOf(const OptGraph& g);

// The one-block shader of `instructions` as the timed removal runs see it.
RecordWalk OneBlockWalk(int instructions) {
  auto g = OneBlock(instructions);
  RemoveUnusedInstructions(g->cfg, false);
  return WalkOf(*g);
}

RecordWalk WalkOf(const OptGraph& graph) {
  const OptGraph* g = &graph;
  std::vector<const IRInst*> listed;
  for (Block* b = g->cfg->FirstBlock(); b; b = g->cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) listed.push_back(i);
  RecordWalk w;
  MeasureFields(listed.front(), &w);
  std::unordered_map<const IRInst*, size_t> index;
  for (size_t k = 0; k < listed.size(); ++k) index[listed[k]] = k;
  w.read.assign(listed.size(), 0);
  for (const IRInst* i : listed)
    for (uint32_t s = 1; s < 6; ++s)
      if (const IRInst* def = i->GetSourceInst(s))
        if (auto found = index.find(def); found != index.end()) w.read[found->second] = 1;
  std::map<ptrdiff_t, int> gaps;
  auto gap = [&](size_t k) { return reinterpret_cast<const char*>(listed[k]) - reinterpret_cast<const char*>(listed[k - 1]); };
  for (size_t k = 1; k < listed.size(); ++k)
    if (gap(k) > 0 && gap(k) < 4096) ++gaps[gap(k)];
  w.stride = static_cast<size_t>(
      std::max_element(gaps.begin(), gaps.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
  size_t offset = 0;
  for (size_t k = 0; k < listed.size(); ++k) {
    if (k) offset += gap(k) > 0 && gap(k) < 4096 ? static_cast<size_t>(gap(k)) : w.stride;
    w.at.push_back(offset);
  }
  w.bytes = offset + w.stride;
  const auto [low, high] = std::minmax_element(listed.begin(), listed.end());
  w.span = static_cast<size_t>(reinterpret_cast<const char*>(*high) - reinterpret_cast<const char*>(*low)) + w.stride;
  w.graphBytes = ClientBytes(*g) - ClientBytes(OptGraph());
  return w;
}

void WalkFloor(benchmark::State& state, const RecordWalk& w) {
  constexpr size_t kAhead = 8;       // as the marking walk's
  constexpr size_t kPageAhead = 24;
  std::vector<char> records(w.bytes + 64);
  std::vector<char*> order;
  for (size_t k = 0; k < w.at.size(); ++k) {
    order.push_back(records.data() + w.at[k]);
    order.back()[w.flags] = static_cast<char>(w.read[k]);  // a visit writes the counter of those read
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    for (size_t k = order.size(); k-- > 0;) {
      if (k >= kAhead)
        for (size_t line : w.visitLines) __builtin_prefetch(order[k - kAhead] + w.flags + line);
      if (k >= kPageAhead) __builtin_prefetch(order[k - kPageAhead] + w.flags);
      char* r = order[k];
      uint32_t flags;
      int32_t id;
      uintptr_t link;
      std::memcpy(&flags, r + w.flags, sizeof flags);
      std::memcpy(&id, r + w.id, sizeof id);
      std::memcpy(&link, r + w.extension, sizeof link);
      sum += flags + static_cast<uint32_t>(id) + link;
      for (size_t s : w.sources) {
        std::memcpy(&link, r + s, sizeof link);
        sum += link;
      }
      if (flags) {
        int32_t counter;
        std::memcpy(&counter, r + w.counter, sizeof counter);
        ++counter;
        std::memcpy(r + w.counter, &counter, sizeof counter);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["MB"] = static_cast<double>(w.bytes) / 1e6;
  state.counters["stride"] = static_cast<double>(w.stride);
  if (w.graphBytes) state.counters["graphMB"] = static_cast<double>(w.graphBytes) / 1e6;
  if (w.span) state.counters["spanMB"] = static_cast<double>(w.span) / 1e6;
  state.counters["records"] = static_cast<double>(order.size());
}

void BM_RecordWalkFloor(benchmark::State& state) { WalkFloor(state, OneBlockWalk(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_RecordWalkFloor)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// The peephole pass over one block in which one value has half the
// instructions as users: groups of eight users of it (adds and multiplies
// with a value of the group, some twins, some differing only in a swizzle),
// summed in pairs and exported. Reassociation is on. Doubling the groups
// should at most double the work; the time is read against the walk floor
// over this shader's own records (BM_PeepholeWalkFloor), in the same run.
std::unique_ptr<OptGraph> SharedValueBlock(int groups) {
  auto g = std::make_unique<OptGraph>();
  g->OnlyBlock();
  orv::sc::testing::SetOption(g->c, Option::FloatReassociation);
  orv::sc::testing::SetOption(g->c, Option::UseNonIeeeOps);
  static_cast<orv::sc::testing::TestChip*>(g->c->chip)->config.peepholeAfterFold = PeepholeAfterFold;
  IRInst* shared = g->build.Create(IrOp::IrLoadInterp);
  constexpr uint32_t kSwizzles[] = {kIdentitySwizzle, 0x03020001u};  // xyzw, yxzw
  for (int k = 0; k < groups; ++k) {
    IRInst* own = g->build.Create(IrOp::IrLoadInterp);
    IRInst* users[8];
    for (int u = 0; u < 8; ++u) {
      users[u] = g->build.Create(u % 2 ? IrOp::IrMulFloat : IrOp::IrAddFloat, {shared, own});
      users[u]->SetOperandSwizzle(1, kSwizzles[(u / 4) & 1]);
    }
    for (int u = 0; u < 8; u += 2) g->Keep(g->build.Create(IrOp::IrExportFloat, {g->build.Create(IrOp::IrAddFloat, {users[u], users[u + 1]})}));
  }
  return g;
}

int CountInstructions(const OptGraph& g) {
  int n = 0;
  for (Block* b = g.cfg->FirstBlock(); b; b = g.cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++n;
  return n;
}

void BM_PeepholeSharedValue(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  int before = 0, after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = SharedValueBlock(groups);
    before = CountInstructions(*g);
    state.ResumeTiming();
    PeepholeWalk(g->cfg);
    state.PauseTiming();
    after = CountInstructions(*g);
    g.reset();
    state.ResumeTiming();
  }
  state.counters["instructions"] = before;
  state.counters["after"] = after;
  state.counters["users"] = 8.0 * groups;
}
BENCHMARK(BM_PeepholeSharedValue)->Arg(625)->Arg(1250)->Unit(benchmark::kMicrosecond);

void BM_PeepholeWalkFloor(benchmark::State& state) {
  auto g = SharedValueBlock(static_cast<int>(state.range(0)));
  WalkFloor(state, WalkOf(*g));
}
BENCHMARK(BM_PeepholeWalkFloor)->Arg(625)->Arg(1250)->Unit(benchmark::kMicrosecond);

void BM_NormalizeAndSimplifyIfs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = IfLadder(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    NormalizeBlockRange(g->cfg, g->cfg->entry, g->cfg->exit);
    SimplifyIfs(g->cfg);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NormalizeAndSimplifyIfs)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

// Nested ifs and loops as the IL translation lays them out: ifs with and
// without else (a third decided by a constant, a sixth empty), loops with a
// break under an if, about ten instructions per plain block.
struct Nest {
  OptGraph& g;
  int budget;  // blocks still to make
  uint32_t seed = 2463534242u;
  std::vector<IRInst*> values;  // made in the entry block: they dominate everything
  uint32_t Next() { return seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5; }

  Block* NewPlain(int depth) {
    Block* b = g.Plain();
    b->SetNestingLevel(depth);
    --budget;
    return b;
  }
  void Fill(Block* b, int n) {
    g.build.SetInsertPoint(b);
    IRInst* last = values[Next() % values.size()];
    for (int i = 0; i < n; ++i) {
      last = g.build.Create(i % 2 ? IrOp::IrAddFloat : IrOp::IrMulFloat, {last, values[Next() % values.size()]});
      if (i % 4 == 3) g.Keep(g.build.Create(IrOp::IrExportFloat, {last}));
    }
  }
  // Fills cur and what follows it at this depth; returns the last block.
  Block* Region(Block* cur, int depth, LoopHeader* loop) {
    Fill(cur, 20);
    const int items = 1 + static_cast<int>(Next() % 3);
    for (int i = 0; i < items && budget > 0; ++i) {
      const uint32_t kind = Next() % 8;
      if (depth >= 10 || kind < 2) {
        Block* n = NewPlain(depth);
        AddEdge(cur, n);
        Fill(n, 20);
        cur = n;
      } else if (kind < 6) {
        cur = If(cur, depth, loop, kind);
      } else {
        cur = Loop(cur, depth);
      }
    }
    return cur;
  }
  Block* If(Block* cur, int depth, LoopHeader* loop, uint32_t kind) {
    auto* h = g.Linked<IfHeader>(false);
    h->SetNestingLevel(depth);
    --budget;
    AddEdge(cur, h);
    g.build.SetInsertPoint(h);
    const bool decided = Next() % 3 == 0;
    if (decided) {
      h->condition = g.build.Create(IrOp::IrCmp1D, {values[0]});
      ConditionWord(h->condition) = Next() % 2;
    } else {
      h->condition = g.build.Create(IrOp::IrCmp2, {values[1], values[2]});
    }
    const bool empty = Next() % 6 == 0;
    const bool withBreak = loop && !empty && Next() % 4 == 0;
    Block* t = nullptr;
    Block* tEnd = nullptr;
    if (withBreak) {
      t = NewBlock<BreakBlock>(g.c, static_cast<Block*>(loop), 1);
      g.cfg->InsertBlockBefore(g.exit, t);
      t->SetNestingLevel(depth);
      --budget;
      AddEdge(h, t);
      AddEdge(t, loop->postFooter);
    } else {
      t = NewPlain(depth);
      AddEdge(h, t);
      tEnd = empty ? t : Region(t, depth + 1, loop);
    }
    h->thenBlock = t;
    Block* eEnd = nullptr;
    if (!empty && (withBreak || kind % 2)) {
      Block* e = NewPlain(depth);
      AddEdge(h, e);
      h->elseBlock = e;
      eEnd = Region(e, depth + 1, loop);
    }
    auto* f = g.Linked<IfFooter>(h);
    f->SetNestingLevel(depth);
    --budget;
    h->footer = f;
    if (tEnd) AddEdge(tEnd, f);
    AddEdge(eEnd ? eEnd : static_cast<Block*>(h), f);
    Block* next = NewPlain(depth);
    AddEdge(f, next);
    return next;
  }
  Block* Loop(Block* cur, int depth) {
    auto* h = g.Linked<LoopHeader>();
    h->SetNestingLevel(depth);
    --budget;
    AddEdge(cur, h);
    Block* body = NewPlain(depth + 1);
    AddEdge(h, body);
    Block* end = Region(body, depth + 1, h);
    LoopFooter* footer = h->footer;
    g.cfg->InsertBlockBefore(g.exit, footer);
    footer->SetNestingLevel(depth);
    AddEdge(end, footer);
    AddEdge(footer, h);
    Block* exitPath = NewPlain(depth);
    AddEdge(h, exitPath);
    g.cfg->InsertBlockBefore(g.exit, h->postFooter);
    h->postFooter->SetNestingLevel(depth);
    AddEdge(exitPath, h->postFooter);
    Block* next = NewPlain(depth);
    AddEdge(h->postFooter, next);
    budget -= 2;
    return next;
  }
};

// `units` copies of a shader of about `blocks` blocks, one after the other:
// copies of one shader (same seed), so each added copy adds the same blocks,
// depth profile and work. One unit of more blocks is a different shader
// (the tree grows on, and a constant if near its root drops a larger share).
std::unique_ptr<OptGraph> NestedIfsAndLoops(int blocks, int units = 1) {
  auto g = std::make_unique<OptGraph>();
  g->build.SetInsertPoint(g->entry);
  const std::vector<IRInst*> values = {g->Const(0x3f800000u), g->Const(0x40000000u), g->Const(0x40400000u),
                                       g->Const(0)};
  Block* cur = g->Plain();
  AddEdge(g->entry, cur);
  for (int u = 0; u < units; ++u) {
    Nest nest{*g, blocks, 2463534242u, values};
    while (nest.budget > 0) {
      cur = nest.Region(cur, 0, nullptr);
      Block* n = g->Plain();
      AddEdge(cur, n);
      cur = n;
    }
  }
  AddEdge(cur, g->exit);
  return g;
}

__attribute__((noinline)) void RunNestedOnce(OptGraph& g) {
  NormalizeBlockRange(g.cfg, g.cfg->entry, g.cfg->exit);
  SimplifyIfs(g.cfg);
  benchmark::DoNotOptimize(FoldConstantIfs(g.cfg));
}

__attribute__((noinline)) void RunRemoveOnce(OptGraph& g) {
  benchmark::DoNotOptimize(RemoveUnusedInstructions(g.cfg, false));
}

void NormalizeSimplifyFold(benchmark::State& state, int blocks, int units, bool cold = false) {
  int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = NestedIfsAndLoops(blocks, units);
    total += g->cfg->NumBlocks();
    if (cold) {
      // Evicts the graph just built from every cache level.
      static std::vector<char> other(64 << 20);
      for (size_t k = 0; k < other.size(); k += 64) ++other[k];
    }
    state.ResumeTiming();
    NormalizeBlockRange(g->cfg, g->cfg->entry, g->cfg->exit);
    SimplifyIfs(g->cfg);
    benchmark::DoNotOptimize(FoldConstantIfs(g->cfg));
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
  state.counters["blocks"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
}

// The shader doubled: copies of the 1,000-block one.
void BM_NormalizeSimplifyFoldNested(benchmark::State& state) {
  NormalizeSimplifyFold(state, 1000, static_cast<int>(state.range(0) / 1000));
}
BENCHMARK(BM_NormalizeSimplifyFoldNested)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// The same starting from memory: the graph just built no longer sits in
// the caches at any size (the 1,000-block graph's 4.4 MB otherwise mostly
// does, the larger ones' not).
void BM_NormalizeSimplifyFoldNestedCold(benchmark::State& state) {
  NormalizeSimplifyFold(state, 1000, static_cast<int>(state.range(0) / 1000), true);
}
BENCHMARK(BM_NormalizeSimplifyFoldNestedCold)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The floor's walk over the nested shader's bytes (those past an empty
// graph's): records at the one-block shader's usual gap, each one read.
void BM_RecordWalkFloorNested(benchmark::State& state) {
  const size_t empty = ClientBytes(OptGraph());
  const size_t bytes = ClientBytes(*NestedIfsAndLoops(1000, static_cast<int>(state.range(0) / 1000))) - empty;
  RecordWalk w = OneBlockWalk(64);
  w.at.clear();
  for (size_t offset = 0; offset + w.stride <= bytes; offset += w.stride) w.at.push_back(offset);
  w.read.assign(w.at.size(), 1);
  w.bytes = w.at.size() * w.stride;
  w.graphBytes = bytes;
  w.span = 0;
  WalkFloor(state, w);
}
BENCHMARK(BM_RecordWalkFloorNested)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// One tree grown to more blocks: not the same shader doubled (at 2,000
// blocks its constant ifs drop 66 % of the code, at 1,000 53 %).
void BM_NormalizeSimplifyFoldNestedGrown(benchmark::State& state) {
  NormalizeSimplifyFold(state, static_cast<int>(state.range(0)), 1);
}
BENCHMARK(BM_NormalizeSimplifyFoldNestedGrown)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

// UAV merging over one block of `instructions`, a fifth of them UAV
// accesses: single-channel loads of neighbouring elements in runs of four
// and a chain of single-element stores, each at a based address, with
// arithmetic between. Doubling the block should at most double the time.
std::unique_ptr<orv::sc::testing::MemoryGraph> UavRuns(int instructions) {
  auto g = std::make_unique<orv::sc::testing::MemoryGraph>();
  IRInst* base = g->Unknown();
  IRInst* value = base;
  // Groups of four loads then four stores, ten instructions per access.
  for (int group = 0; group < instructions / 80; ++group) {
    for (uint32_t k = 0; k < 4; ++k) {
      IRInst* address = g->build.Create(IrOp::IrAddInt, {base, g->At(4 * group + k)});
      value = g->build.Create(IrOp::IrAddFloat, {value, g->UavLoad(1, address)});
      for (int n = 0; n < 7; ++n) value = g->build.Create(IrOp::IrMulFloat, {value, value});
    }
    for (uint32_t k = 0; k < 4; ++k) {
      IRInst* address = g->build.Create(IrOp::IrAddInt, {base, g->At(4 * group + k)});
      g->UavStore(0, address, value);
      for (int n = 0; n < 8; ++n) value = g->build.Create(IrOp::IrAddFloat, {value, base});
    }
  }
  g->Export(value);
  return g;
}

// One run of both merges, for callgrind --toggle-collect=*RunUavOnce*.
__attribute__((noinline)) void RunUavOnce(orv::sc::testing::MemoryGraph& g) {
  MergeUavLoads(g.cfg);
  MergeUavStores(g.cfg);
}

void BM_MergeUavAccesses(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = UavRuns(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    MergeUavLoads(g->cfg);
    MergeUavStores(g->cfg);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MergeUavAccesses)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The same shader with both UAVs asking more of their accesses, so nothing
// merges: the two passes' walks over the block alone, against which the
// cost of the rewrites is read.
void BM_MergeUavAccessesWalkOnly(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = UavRuns(static_cast<int>(state.range(0)));
    g->uavTable[0].access = g->uavTable[1].access = 1;
    state.ResumeTiming();
    MergeUavLoads(g->cfg);
    MergeUavStores(g->cfg);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MergeUavAccessesWalkOnly)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// The write-chain clean-up over `stores` scratch stores to varying
// addresses and as many loads behind them, each read once: every walk
// meets its step budget, so doubling the block should at most double the
// time.
std::unique_ptr<orv::sc::testing::MemoryGraph> ScratchChain(int stores) {
  auto g = std::make_unique<orv::sc::testing::MemoryGraph>();
  IRInst* data = g->Unknown();
  IRInst* chain = nullptr;
  std::vector<IRInst*> addresses;
  for (int n = 0; n < stores; ++n) {
    addresses.push_back(g->build.Create(IrOp::IrAddInt, {data, g->At(static_cast<uint32_t>(n))}));
    chain = g->ScratchStore(chain, addresses.back(), data, kWriteY);
  }
  for (int n = 0; n < stores; ++n) {
    IRInst* load = g->ScratchLoad(chain, addresses[static_cast<size_t>(n)]);
    // Reads x: no store supplies it, so the walk runs to its budget.
    IRInst* copy = g->build.Create(IrOp::IrMovFloat, {load});
    copy->GetOperand(1)->swizzle = 0x04040400;
    g->Export(copy);
  }
  return g;
}

void BM_RemoveOverwrittenStores(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto g = ScratchChain(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    RemoveOverwrittenStores(g->cfg);
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveOverwrittenStores)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  // The generated graphs must be ones the passes accept.
  for (int units : {1, 2}) {
    auto g = NestedIfsAndLoops(1000, units);
    IrValidateOptions options;
    options.structured = true;
    options.strict = true;
    const IrReport report = ValidateIR(*g->cfg, options);
    if (!report.Ok()) {
      std::fprintf(stderr, "generated graph invalid: %s\n", report.Text().c_str());
      return 1;
    }
    int insts = 0;
    for (Block* b = g->cfg->FirstBlock(); b; b = g->cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++insts;
    std::fprintf(stderr, "nested graph: %d blocks, %d instructions\n", g->cfg->NumBlocks(), insts);
  }
  // One run of a pass sequence on one size, for instruction counts
  // (callgrind --toggle-collect=*RunNestedOnce*, =*RunRemoveOnce* or
  // =orv::sc::SimplifyIfs*).
  if (const char* once = std::getenv("SC_OPT_SWAP_ONCE")) {
    auto g = SwapLadder(std::atoi(once));
    SimplifyIfs(g->cfg);
    return 0;
  }
  if (const char* once = std::getenv("SC_OPT_PEEPHOLE_ONCE")) {
    auto g = SharedValueBlock(std::atoi(once));
    const int before = CountInstructions(*g);
    PeepholeWalk(g->cfg);
    IrValidateOptions options;
    options.strict = true;
    const IrReport report = ValidateIR(*g->cfg, options);
    std::fprintf(stderr, "peephole: %d -> %d instructions%s%s\n", before, CountInstructions(*g),
                 report.Ok() ? "" : ", invalid: ", report.Ok() ? "" : report.Text().c_str());
    return report.Ok() ? 0 : 1;
  }
  if (const char* once = std::getenv("SC_OPT_REMOVE_ONCE")) {
    auto g = OneBlock(std::atoi(once));
    RemoveUnusedInstructions(g->cfg, false);  // the dead code goes first, as in the timed runs
    RunRemoveOnce(*g);
    return 0;
  }
  if (const char* once = std::getenv("SC_OPT_UAV_ONCE")) {
    // A negative size: the shader with nothing to merge.
    auto g = UavRuns(std::abs(std::atoi(once)));
    if (std::atoi(once) < 0) g->uavTable[0].access = g->uavTable[1].access = 1;
    RunUavOnce(*g);
    return 0;
  }
  if (const char* once = std::getenv("SC_OPT_NESTED_ONCE")) {
    auto g = NestedIfsAndLoops(1000, std::atoi(once) / 1000);
    RunNestedOnce(*g);
    return 0;
  }
  // The passes' results, to compare across builds.
  {
    auto fingerprint = [](const char* name, OptGraph& g) {
      std::fprintf(stderr, "fingerprint %s: %016llx\n", name,
                   static_cast<unsigned long long>(orv::bench::GraphFingerprint(g.cfg)));
    };
    for (int units : {1, 2, 4}) {
      auto g = NestedIfsAndLoops(1000, units);
      NormalizeBlockRange(g->cfg, g->cfg->entry, g->cfg->exit);
      fingerprint("normalized", *g);
      SimplifyIfs(g->cfg);
      fingerprint("simplified", *g);
      FoldConstantIfs(g->cfg);
      fingerprint("folded", *g);
    }
    auto grown = NestedIfsAndLoops(2000);
    RunNestedOnce(*grown);
    fingerprint("grown 2000", *grown);
    auto ladder = IfLadder(400);
    NormalizeBlockRange(ladder->cfg, ladder->cfg->entry, ladder->cfg->exit);
    SimplifyIfs(ladder->cfg);
    fingerprint("ladder 400", *ladder);
    auto swapped = SwapLadder(500);
    SimplifyIfs(swapped->cfg);
    fingerprint("swap ladder 500", *swapped);
    auto one = OneBlock(20000);
    RemoveUnusedInstructions(one->cfg, false);
    fingerprint("one block 20000", *one);
  }
  return orv::bench::RunWithWarmHeap(argc, argv);
}
