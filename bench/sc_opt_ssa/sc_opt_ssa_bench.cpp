// SSA construction over one block of 10,000 instructions (a third of them
// repeating an earlier expression) and over about 1,000 blocks of ifs and
// loops nested six deep writing 200 registers, partly; both also at four
// times the size. Branch facts over a chain of 1,000 ifs, each testing the
// flag the arms of the one before set (its footer's phi), numbered with
// the rules on and off, and at twice the length. Phi copies for one join of 4,096 phis, half of them
// swapping their values in pairs across a back edge.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/common/warm_heap.h"
#include "bench/sc_opt_vn/ir_fingerprint.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/ssa/phi_copies.h"
#include "sc/opt/vn/value_tables.h"

namespace {

using namespace orv::sc;
using orv::sc::testing::CfgFixture;

struct Graph : CfgFixture {
  IrBuilder build{c};
  VRegInfo* Reg(int32_t n) { return VregFindOrCreate(c, 0, n, 0); }
  void Op(Block* b, uint32_t opcode, int32_t to, int32_t x, int32_t y, uint32_t mask = kWriteAll) {
    build.SetInsertPoint(b);
    build.Create(opcode, Reg(to), mask, {{Reg(x)}, {Reg(y)}});
  }
};

std::unique_ptr<Graph> OneBlock(int instructions) {
  auto g = std::make_unique<Graph>();
  Block* b = g->Plain();
  AddEdge(g->entry, b);
  AddEdge(b, g->exit);
  for (int i = 0; i < instructions; ++i) {
    // Every third instruction repeats the expression two before it.
    const int k = i % 3 == 2 ? i - 2 : i;
    g->Op(b, i % 2 ? IrOp::IrAddFloat : IrOp::IrMulFloat, i % 64, k % 61, (k * 7) % 59);
  }
  return g;
}

// Ifs and loops nested to depth 6 over 200 registers, every fifth write partial.
struct Nest {
  Graph& g;
  int writes = 0;
  int budget;
  Block* Region(Block* cur, int depth) {
    for (int item = 0; item < 4 && budget > 0; ++item) {
      --budget;
      const int kind = (writes + depth + item) % 4;
      for (int w = 0; w < 3; ++w, ++writes)
        g.Op(cur, IrOp::IrAddFloat, writes % 200, (writes * 3) % 200, (writes * 11) % 200,
             writes % 5 == 0 ? kWriteX : kWriteAll);
      if (depth >= 6 || kind == 0) continue;
      if (kind == 3) {
        Block* head = g.Plain();
        AddEdge(cur, head);
        Block* body = g.Plain();
        AddEdge(head, body);
        AddEdge(Region(body, depth + 1), head);
        cur = g.Plain();
        AddEdge(head, cur);
      } else {
        Block* t = g.Plain();
        Block* e = g.Plain();
        Block* f = g.Plain();
        AddEdge(cur, t);
        AddEdge(cur, e);
        AddEdge(Region(t, depth + 1), f);
        AddEdge(Region(e, depth + 1), f);
        cur = f;
      }
    }
    return cur;
  }
};

std::unique_ptr<Graph> Nested(int blocks) {
  auto g = std::make_unique<Graph>();
  Block* first = g->Plain();
  AddEdge(g->entry, first);
  Nest nest{*g, 0, blocks / 3};
  Block* last = first;
  while (nest.budget > 0) last = nest.Region(last, 0);
  AddEdge(last, g->exit);
  return g;
}

// Bytes the pass arena holds: the numbering's records and tables.
double PassArenaBytes(Compiler* c) {
  double bytes = 0;
  if (c->arenas[2])
    for (const ArenaBlockHeader* b = c->arenas[2]->currentBlock; b; b = b->previous) bytes += static_cast<double>(b->totalSize);
  return bytes;
}

// A fingerprint of every placed instruction's use count and, when kept,
// its use list in order: equal across builds when the counting is.
double UseFingerprint(CFG* cfg) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      mix(static_cast<uint32_t>(i->id));
      mix(static_cast<uint32_t>(i->UseCount(cfg)));
      if (cfg->KeepsUseLists())
        for (const IRInst* user : UsersOf(i)) mix(static_cast<uint32_t>(user->id));
    }
  return static_cast<double>(h % 100000);
}

// `numbered`: with the value numbering installed and option 7, as the
// compile runs it (numbering every instruction, dropping the repeats).

void RunBuildSsa(benchmark::State& state, std::unique_ptr<Graph> (*make)(int), bool numbered = false) {
  int64_t items = 0;
  double perInstruction = 0;
  double fingerprint = 0, uses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Graph> g = make(static_cast<int>(state.range(0)));
    items += g->cfg->NumBlocks();
    double instructions = 0;
    for (Block* b = g->cfg->FirstBlock(); b; b = g->cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++instructions;
    if (numbered) orv::sc::testing::SetOption(g->c, Option::ValueSimplification, true);
    state.ResumeTiming();
    if (numbered) {
      ScopedValueNumbering session(g->c);
      benchmark::DoNotOptimize(BuildSsa(g->cfg));
      state.PauseTiming();
      perInstruction = PassArenaBytes(g->c) / instructions;
      fingerprint = orv::bench::IrFingerprint(g->cfg, g->c);
      uses = UseFingerprint(g->cfg);
      state.ResumeTiming();
    } else {
      benchmark::DoNotOptimize(BuildSsa(g->cfg));
    }
    state.PauseTiming();
    if (!numbered) {
      fingerprint = orv::bench::IrFingerprint(g->cfg, g->c);
      uses = UseFingerprint(g->cfg);
    }
    g.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(items);
  state.counters["irFingerprint"] = fingerprint;
  state.counters["useFingerprint"] = uses;
  if (numbered) state.counters["arenaBytesPerInst"] = perInstruction;
}

void BM_BuildSsaOneBlock(benchmark::State& state) { RunBuildSsa(state, &OneBlock); }
BENCHMARK(BM_BuildSsaOneBlock)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_BuildSsaNested(benchmark::State& state) { RunBuildSsa(state, &Nested); }
BENCHMARK(BM_BuildSsaNested)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_BuildSsaOneBlockNumbered(benchmark::State& state) { RunBuildSsa(state, &OneBlock, true); }
BENCHMARK(BM_BuildSsaOneBlockNumbered)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_BuildSsaNestedNumbered(benchmark::State& state) { RunBuildSsa(state, &Nested, true); }
BENCHMARK(BM_BuildSsaNestedNumbered)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// if (flag) { y' = a + b; flag = 1 } else { y' = a + b; flag = 0 }, with
// y = a + b, flag != y in the header: each test's facts reach back through
// the footer phis of the ifs before it.
std::unique_ptr<Graph> FlagChain(int ifs) {
  auto g = std::make_unique<Graph>();
  Compiler* c = g->c;
  auto reg = [&](int32_t n) { return g->Reg(n); };
  auto konst = [&](int32_t n) { return VregFindOrCreate(c, 13, n, 0); };
  auto op = [&](Block* b, uint32_t opcode, int32_t to, std::initializer_list<RegRead> sources) {
    g->build.SetInsertPoint(b);
    return g->build.Create(opcode, reg(to), kWriteAll, sources);
  };
  g->build.SetInsertPoint(g->entry);
  g->build.Create(IrOp::IrLoad, reg(1), kWriteAll, {})->OpWord(9) = 0;
  g->build.Create(IrOp::IrLoad, reg(2), kWriteAll, {})->OpWord(9) = 1;
  for (uint32_t k : {0u, 1u}) {
    const uint32_t v[] = {k, k, k, k};
    g->build.SetResult(g->build.Constant(v, kValueInt), konst(static_cast<int32_t>(k)), kWriteAll);
  }
  op(g->entry, IrOp::IrMovFloat, 3, {{konst(0)}});
  Block* cur = g->Plain();
  AddEdge(g->entry, cur);
  for (int n = 0; n < ifs; ++n) {
    auto* h = g->Linked<IfHeader>(false);
    AddEdge(cur, h);
    op(h, IrOp::IrAddInt, 4, {{reg(1)}, {reg(2)}});
    IRInst* cond = op(h, IrOp::IrCmp1D, 5, {{reg(3)}});
    cond->SetOperandSwizzle(1, 0);
    ConditionWord(cond) = 7;
    h->condition = cond;
    Block* arms[2];
    for (int32_t k = 0; k < 2; ++k) {
      arms[k] = g->Plain();
      AddEdge(h, arms[k]);
      op(arms[k], IrOp::IrAddInt, 6, {{reg(1)}, {reg(2)}});
      op(arms[k], IrOp::IrSetNEInt, 7, {{reg(6)}, {reg(4)}});
      op(arms[k], IrOp::IrMovFloat, 3, {{konst(1 - k)}});
    }
    h->thenBlock = arms[0];
    h->elseBlock = arms[1];
    auto* footer = g->Linked<IfFooter>(h);
    h->footer = footer;
    AddEdge(arms[0], footer);
    AddEdge(arms[1], footer);
    cur = g->Plain();
    AddEdge(footer, cur);
    g->build.SetInsertPoint(cur);
    g->build.Create(IrOp::IrExportFloat, nullptr, kWriteAll, {{reg(7)}});
  }
  AddEdge(cur, g->exit);
  return g;
}

void RunFlagChain(benchmark::State& state, bool rules) {
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Graph> g = FlagChain(static_cast<int>(state.range(0)));
    orv::sc::testing::SetOption(g->c, Option::ValueSimplification, rules);
    state.ResumeTiming();
    {
      ScopedValueNumbering session(g->c);
      benchmark::DoNotOptimize(BuildSsa(g->cfg));
    }
    state.PauseTiming();
    g.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BuildSsaFlagChainRules(benchmark::State& state) { RunFlagChain(state, true); }
BENCHMARK(BM_BuildSsaFlagChainRules)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_BuildSsaFlagChainNoRules(benchmark::State& state) { RunFlagChain(state, false); }
BENCHMARK(BM_BuildSsaFlagChainNoRules)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// One block of dot products with a constant vector, unsigned divisions and
// remainders by constants of every sequence form, and address chains
// ((i << 2) + 16) >> 2, numbered with the rules (options 7, 8 and 9) or
// without them (option 7 off).
std::unique_ptr<Graph> RuleMix(int instructions) {
  auto g = std::make_unique<Graph>();
  auto reg = [&](int32_t n) { return g->Reg(n); };
  auto konst = [&](int32_t n) { return VregFindOrCreate(g->c, 13, n, 0); };
  g->build.SetInsertPoint(g->entry);
  for (int32_t k = 1; k <= 4; ++k) g->build.Create(IrOp::IrLoad, reg(k), kWriteAll, {})->OpWord(9) = static_cast<uint32_t>(k);
  const uint32_t zOnly[] = {0, 0, 0x3f800000u, 0};
  g->build.SetResult(g->build.Constant(zOnly, kValueFloat), konst(0), kWriteAll);
  const uint32_t words[] = {3, 7, 14, 641, 2, 16};
  for (int32_t k = 0; k < 6; ++k) {
    const uint32_t v[] = {words[k], words[k], words[k], words[k]};
    g->build.SetResult(g->build.Constant(v, kValueInt), konst(k + 1), kWriteAll);
  }
  Block* b = g->Plain();
  AddEdge(g->entry, b);
  AddEdge(b, g->exit);
  g->build.SetInsertPoint(b);
  auto op = [&](uint32_t opcode, int32_t to, std::initializer_list<RegRead> sources) {
    g->build.Create(opcode, reg(to), kWriteAll, sources);
  };
  for (int i = 0; i < instructions;) {
    const int32_t to = 10 + i % 50, in = 1 + i % 4, earlier = 10 + (i + 17) % 50;
    switch ((i / 5) % 3) {
      case 0: op(IrOp::IrDot4, to, {{reg(in)}, {konst(0)}}), ++i; break;
      case 1:
        // One channel, as scalar divisions in shaders are.
        g->build.Create(i % 2 ? IrOp::IrUDivPreVn : IrOp::IrUModPreVn, reg(to), kWriteX,
                        {{reg(earlier)}, {konst(1 + (i / 15) % 4)}, {reg(in)}});
        ++i;
        break;
      default:
        op(IrOp::IrLshlInt, to, {{reg(earlier)}, {konst(5)}});
        op(IrOp::IrAddInt, to, {{reg(to)}, {konst(6)}});
        op(IrOp::IrLshrInt, to, {{reg(to)}, {konst(5)}});
        i += 3;
        break;
    }
  }
  return g;
}

void RunRuleMix(benchmark::State& state, bool rules) {
  double after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Graph> g = RuleMix(static_cast<int>(state.range(0)));
    orv::sc::testing::SetOption(g->c, Option::ValueSimplification, rules);
    orv::sc::testing::SetOption(g->c, Option::ExpandDotProducts, rules);
    orv::sc::testing::SetOption(g->c, Option::UDivModByConstant, rules);
    state.ResumeTiming();
    {
      ScopedValueNumbering session(g->c);
      benchmark::DoNotOptimize(BuildSsa(g->cfg));
    }
    state.PauseTiming();
    after = 0;
    for (Block* b = g->cfg->FirstBlock(); b; b = g->cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++after;
    g.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // What the rules leave: dot products and divisions become several steps.
  state.counters["instructionsAfter"] = after;
}

void BM_BuildSsaRuleMixRules(benchmark::State& state) { RunRuleMix(state, true); }
BENCHMARK(BM_BuildSsaRuleMixRules)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_BuildSsaRuleMixNoRules(benchmark::State& state) { RunRuleMix(state, false); }
BENCHMARK(BM_BuildSsaRuleMixNoRules)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// pre -> head <-> body: 4,096 phis at head; on the back edge half keep
// their own value and the other half swap in pairs.
std::unique_ptr<Graph> WideJoin(int phis) {
  auto g = std::make_unique<Graph>();
  g->cfg->flags[0] |= kCfgLinkedMode;
  Block *pre = g->Plain(), *head = g->Plain(), *body = g->Plain(), *after = g->Plain();
  AddEdge(g->entry, pre);
  AddEdge(pre, head);
  AddEdge(head, body);
  AddEdge(body, head);
  AddEdge(head, after);
  AddEdge(after, g->exit);
  std::vector<IRInst*> made;
  for (int i = 0; i < phis; ++i) {
    g->build.SetInsertPoint(pre);
    IRInst* init = g->build.Create(IrOp::IrMovFloat);
    init->ops[0].number = init->id;
    IRInst* phi = NewIRInst(IrOp::IrPhi, g->c);
    phi->sourceCount = 2;
    phi->GrowOperand(2, g->c);
    phi->ops[0].number = phi->id;
    head->Prepend(phi);
    phi->LinkOperandTo(1, init, g->cfg);
    made.push_back(phi);
  }
  for (int i = 0; i < phis; ++i) {
    IRInst* other = i < phis / 2 ? made[i] : made[i ^ 1];
    made[i]->LinkOperandTo(2, other, g->cfg);
  }
  return g;
}

void BM_InsertPhiCopiesWideJoin(benchmark::State& state) {
  double fingerprint = 0, uses = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<Graph> g = WideJoin(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(InsertPhiCopies(g->cfg));
    state.PauseTiming();
    fingerprint = orv::bench::IrFingerprint(g->cfg, g->c);
    uses = UseFingerprint(g->cfg);
    g.reset();
    state.ResumeTiming();
  }
  state.counters["irFingerprint"] = fingerprint;
  state.counters["useFingerprint"] = uses;
}
BENCHMARK(BM_InsertPhiCopiesWideJoin)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orv::bench::RunWithWarmHeap(argc, argv); }
