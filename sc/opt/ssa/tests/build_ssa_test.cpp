#include "sc/opt/ssa/build_ssa.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/tests/test_value_numbering.h"
#include "sc/core/use_list.h"
#include "sc/opt/ssa/phi_copies.h"
#include "sc/opt/ssa/tests/register_programs.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kTemp = 0;  // `R`
constexpr uint32_t kKindConstant = 13;  // `K`

struct SsaGraph : CfgFixture {
  IrBuilder build{c};

  VRegInfo* Reg(int32_t n) { return VregFindOrCreate(c, kTemp, n, 0); }
  IRInst* Op(Block* b, uint32_t opcode, VRegInfo* result, std::initializer_list<RegRead> sources,
             uint32_t mask = kWriteAll) {
    build.SetInsertPoint(b);
    return build.Create(opcode, result, mask, sources);
  }
  IRInst* Mov(Block* b, VRegInfo* to, VRegInfo* from, uint32_t mask = kWriteAll) {
    return Op(b, IrOp::IrMovFloat, to, {{from}}, mask);
  }
  IRInst* Add(Block* b, VRegInfo* to, VRegInfo* x, VRegInfo* y) { return Op(b, IrOp::IrAddFloat, to, {{x}, {y}}); }
  std::vector<IRInst*> Phis(Block* b) const {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == IrOp::IrPhi) out.push_back(i);
    return out;
  }
  void ExpectSsaValid() {
    IrValidateOptions options;
    options.ssa = true;
    const IrReport report = ValidateIR(*cfg, options);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

TEST(BuildSsa, OneBlockLinksEveryReadToTheLatestWriteWithoutPhis) {
  SsaGraph g;
  Block* b = g.Plain();
  AddEdge(g.entry, b);
  AddEdge(b, g.exit);
  VRegInfo *in = g.Reg(9), *r0 = g.Reg(0), *r1 = g.Reg(1);
  IRInst* a = g.Mov(b, r0, in);
  IRInst* s1 = g.Add(b, r1, r0, r0);
  IRInst* s2 = g.Add(b, r1, r1, r0);  // rewrites r1
  IRInst* use = g.Mov(b, g.Reg(2), r1);

  const SsaStats stats = BuildSsa(g.cfg);
  EXPECT_EQ(stats.phis, 0);
  EXPECT_EQ(stats.unlinkedReads, 1);  // `in` is never written
  EXPECT_TRUE(g.cfg->LinkedMode());
  EXPECT_EQ(s1->GetSourceInst(1), a);
  EXPECT_EQ(s1->GetSourceInst(2), a);
  EXPECT_EQ(s2->GetSourceInst(1), s1);
  EXPECT_EQ(s2->GetSourceInst(2), a);
  EXPECT_EQ(use->GetSourceInst(1), s2);
  // Every temporary result is named by its instruction.
  EXPECT_EQ(s2->ops[0].number, s2->id);
  g.ExpectSsaValid();
}

// A link made before the construction and kept by it (its register is
// never written) counts as the walk's own do.
TEST(BuildSsa, LinksMadeBeforeTheConstructionAreCounted) {
  SsaGraph g;
  Block* b = g.Plain();
  AddEdge(g.entry, b);
  AddEdge(b, g.exit);
  IRInst* early = g.Mov(b, g.Reg(1), g.Reg(9));
  IRInst* d = g.Mov(b, g.Reg(0), g.Reg(8));
  IRInst* late = g.Mov(b, g.Reg(2), g.Reg(9));
  early->SetSource(1, d, false, g.c);
  late->SetSource(1, d, false, g.c);
  BuildSsa(g.cfg);
  EXPECT_EQ(late->GetSourceInst(1), d);
  EXPECT_EQ(d->UseCount(g.cfg), 2);
}

// entry -> h -> (t | e) -> f -> exit; the arms write r1, f reads it.
struct Diamond : SsaGraph {
  Block *h = Plain(), *t = Plain(), *e = Plain(), *f = Plain();
  Diamond() {
    AddEdge(entry, h);
    AddEdge(h, t);
    AddEdge(h, e);
    AddEdge(t, f);
    AddEdge(e, f);
    AddEdge(f, exit);
  }
};

TEST(BuildSsa, RegisterWrittenInBothArmsGetsOneJoinPhi) {
  Diamond g;
  VRegInfo *in = g.Reg(9), *r0 = g.Reg(0), *r1 = g.Reg(1);
  IRInst* base = g.Mov(g.h, r0, in);
  IRInst* inThen = g.Add(g.t, r1, r0, r0);
  IRInst* inElse = g.Mov(g.e, r1, r0);
  IRInst* use = g.Add(g.f, g.Reg(2), r1, r0);

  BuildSsa(g.cfg);
  const std::vector<IRInst*> phis = g.Phis(g.f);
  ASSERT_EQ(phis.size(), 1u);  // r0 is written once: no phi
  IRInst* phi = phis[0];
  ASSERT_EQ(phi->sourceCount, 2);
  EXPECT_EQ(phi->GetSourceInst(1 + g.f->PredecessorIndex(g.t)), inThen);
  EXPECT_EQ(phi->GetSourceInst(1 + g.f->PredecessorIndex(g.e)), inElse);
  EXPECT_EQ(use->GetSourceInst(1), phi);
  EXPECT_EQ(use->GetSourceInst(2), base);
  g.ExpectSsaValid();
}

TEST(BuildSsa, ArmThatKeepsTheValueFeedsTheOlderDefinition) {
  Diamond g;
  VRegInfo *in = g.Reg(9), *r1 = g.Reg(1);
  IRInst* before = g.Mov(g.h, r1, in);
  IRInst* inThen = g.Mov(g.t, r1, in);
  IRInst* use = g.Mov(g.f, g.Reg(2), r1);

  BuildSsa(g.cfg);
  const std::vector<IRInst*> phis = g.Phis(g.f);
  ASSERT_EQ(phis.size(), 1u);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + g.f->PredecessorIndex(g.t)), inThen);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + g.f->PredecessorIndex(g.e)), before);
  EXPECT_EQ(use->GetSourceInst(1), phis[0]);
  g.ExpectSsaValid();
}


// Ring exports write the output ring they read (fixed result, never renamed):
// the emit after them reads the last export, the export the emit before it,
// and an arm that exports meets the other at a ring phi.
TEST(BuildSsa, RingExportsDefineTheRingBetweenEmits) {
  Diamond g;
  g.cfg->stage = 2;
  VRegInfo *ring = VregFindOrCreate(g.c, 49, 0, 0), *in = g.Reg(9), *r1 = g.Reg(1);
  auto emit = [&](Block* b) {
    IRInst* i = g.Op(b, IrOp::IrEmit, ring, {{ring, 0}}, 0x01010100);  // channel x
    i->sourceCount = 1;
    return i;
  };
  auto exportRing = [&](Block* b, VRegInfo* value) {
    IRInst* i = g.Op(b, IrOp::IrExportRing, ring, {{value}, {ring, 0}});
    i->sourceCount = 2;
    return i;
  };
  IRInst* first = emit(g.h);
  IRInst* value = g.Add(g.h, r1, in, in);
  IRInst* inHeader = exportRing(g.h, r1);
  IRInst* inThen = exportRing(g.t, r1);
  IRInst* last = emit(g.f);

  BuildSsa(g.cfg);
  EXPECT_EQ(inHeader->GetSourceInst(1), value);
  EXPECT_EQ(inHeader->GetSourceInst(2), first);
  EXPECT_EQ(inThen->GetSourceInst(2), inHeader);
  const std::vector<IRInst*> phis = g.Phis(g.f);
  ASSERT_EQ(phis.size(), 1u);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + g.f->PredecessorIndex(g.t)), inThen);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + g.f->PredecessorIndex(g.e)), inHeader);
  EXPECT_EQ(last->GetSourceInst(1), phis[0]);
  for (IRInst* x : {inHeader, inThen}) {
    EXPECT_EQ(x->ops[0].kind, 49u);
    EXPECT_EQ(x->ops[0].number, 0);
  }
  g.ExpectSsaValid();
}
TEST(BuildSsa, LoopCarriedRegisterGetsAHeaderPhiFedByTheBackEdge) {
  SsaGraph g;
  Block *pre = g.Plain(), *head = g.Plain(), *body = g.Plain(), *after = g.Plain();
  AddEdge(g.entry, pre);
  AddEdge(pre, head);
  AddEdge(head, body);
  AddEdge(body, head);
  AddEdge(head, after);
  AddEdge(after, g.exit);
  VRegInfo *in = g.Reg(9), *i = g.Reg(0), *unused = g.Reg(5);
  IRInst* init = g.Mov(pre, i, in);
  IRInst* step = g.Add(body, i, i, in);
  g.Mov(body, unused, in);  // written in the loop, never read: no phi
  IRInst* use = g.Mov(after, g.Reg(2), i);

  const SsaStats stats = BuildSsa(g.cfg);
  EXPECT_EQ(stats.phis, 1);
  const std::vector<IRInst*> phis = g.Phis(head);
  ASSERT_EQ(phis.size(), 1u);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + head->PredecessorIndex(pre)), init);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + head->PredecessorIndex(body)), step);
  EXPECT_EQ(step->GetSourceInst(1), phis[0]);
  EXPECT_EQ(use->GetSourceInst(1), phis[0]);
  g.ExpectSsaValid();
}

// A register gets phis only at the joins it is live into: `t`, read right
// after the inner if, gets none at the outer join (nested ifs would
// otherwise give every such temporary a phi at each enclosing join).
TEST(BuildSsa, JoinsAfterTheLastReadGetNoPhi) {
  SsaGraph g;
  Block *pre = g.Plain(), *oh = g.Plain(), *ih = g.Plain(), *it = g.Plain(), *ie = g.Plain();
  Block *ij = g.Plain(), *oe = g.Plain(), *oj = g.Plain();
  AddEdge(g.entry, pre);
  AddEdge(pre, oh);
  AddEdge(oh, ih);
  AddEdge(oh, oe);
  AddEdge(ih, it);
  AddEdge(ih, ie);
  AddEdge(it, ij);
  AddEdge(ie, ij);
  AddEdge(ij, oj);
  AddEdge(oe, oj);
  AddEdge(oj, g.exit);
  VRegInfo *in = g.Reg(9), *t = g.Reg(0), *u = g.Reg(1);
  g.Mov(pre, u, in);
  g.Add(it, u, u, in);
  g.Mov(it, t, in);
  g.Mov(ie, t, u);
  IRInst* readT = g.Mov(ij, g.Reg(2), t);
  IRInst* readU = g.Mov(oj, g.Reg(3), u);

  const SsaStats stats = BuildSsa(g.cfg);
  EXPECT_EQ(stats.phis, 3);  // t and u at the inner join, u at the outer
  ASSERT_EQ(g.Phis(ij).size(), 2u);
  ASSERT_EQ(g.Phis(oj).size(), 1u);
  EXPECT_EQ(readU->GetSourceInst(1), g.Phis(oj)[0]);
  EXPECT_EQ(readT->GetSourceInst(1)->block, ij);
  EXPECT_EQ(readT->GetSourceInst(1)->Opcode(), IrOp::IrPhi);
  g.ExpectSsaValid();
}

// A single-channel first write keeps the register's other channels from
// before it: inside a loop that value comes round the back edge, so the
// header merges it though nothing above the loop writes the register.
TEST(BuildSsa, PartialFirstWriteInALoopGetsTheHeaderPhi) {
  SsaGraph g;
  Block *pre = g.Plain(), *head = g.Plain(), *ih = g.Plain(), *it = g.Plain(), *ij = g.Plain();
  Block *latch = g.Plain(), *after = g.Plain();
  AddEdge(g.entry, pre);
  AddEdge(pre, head);
  AddEdge(head, ih);
  AddEdge(ih, it);
  AddEdge(ih, ij);
  AddEdge(it, ij);
  AddEdge(ij, latch);
  AddEdge(latch, head);
  AddEdge(head, after);
  AddEdge(after, g.exit);
  VRegInfo *in = g.Reg(9), *t = g.Reg(0);
  IRInst* onlyX = g.Mov(it, t, in, kWriteX);
  IRInst* use = g.Mov(after, g.Reg(2), t);

  const SsaStats stats = BuildSsa(g.cfg);
  EXPECT_EQ(stats.phis, 2);
  ASSERT_EQ(g.Phis(head).size(), 1u);
  ASSERT_EQ(g.Phis(ij).size(), 1u);
  EXPECT_EQ(onlyX->GetPredicateSource(), g.Phis(head)[0]);
  EXPECT_EQ(g.Phis(head)[0]->GetSourceInst(1 + head->PredecessorIndex(latch)), g.Phis(ij)[0]);
  EXPECT_EQ(use->GetSourceInst(1), g.Phis(head)[0]);
  g.ExpectSsaValid();
}

TEST(BuildSsa, PartialWriteReadsThePreviousValueItKeeps) {
  Diamond g;
  VRegInfo *in = g.Reg(9), *r0 = g.Reg(0);
  IRInst* whole = g.Mov(g.h, r0, in);
  IRInst* onlyX = g.Mov(g.t, r0, in, kWriteX);
  IRInst* use = g.Mov(g.f, g.Reg(2), r0);

  BuildSsa(g.cfg);
  ASSERT_EQ(onlyX->sourceCount, 2);
  EXPECT_EQ(onlyX->GetPredicateSource(), whole);
  const std::vector<IRInst*> phis = g.Phis(g.f);
  ASSERT_EQ(phis.size(), 1u);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + g.f->PredecessorIndex(g.t)), onlyX);
  EXPECT_EQ(use->GetSourceInst(1), phis[0]);
  g.ExpectSsaValid();
}

// Nested loops, each counting in channel x of its own temporary: the
// counter's start, written inside the enclosing loops, keeps channels no
// source names, so its previous value merges only at the header of its
// innermost loop (two phis per counter, not one per counter and enclosing
// loop), and the start still reads a value of that loop. A counter whose
// kept channel is read, and a predicated start (its previous value an
// explicit source), still merge at every enclosing header.
TEST(BuildSsa, KeptChannelsNoSourceNamesNeedNoPhisAtEnclosingHeaders) {
  constexpr uint32_t kReadX = 0;  // .xxxx
  struct Case {
    const char* name;
    bool readsKeptChannel;
    bool predicated;
    int32_t phis;
  };
  constexpr int32_t kDepth = 6;
  const Case cases[] = {
      {"x only", false, false, 2 * kDepth - 1},
      {"kept channel read after the loops", true, false, kDepth * (kDepth + 1) / 2},
      {"predicated starts", false, true, kDepth * (kDepth + 1) / 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SsaGraph g;
    VRegInfo* in = g.Reg(90);
    std::vector<IRInst*> starts, steps;
    std::vector<Block*> heads;
    Block* cur = g.entry;
    std::vector<Block*> latches;
    for (int32_t d = 0; d < kDepth; ++d) {
      VRegInfo* counter = g.Reg(d);
      Block *pre = g.Plain(), *head = g.Plain(), *body = g.Plain();
      AddEdge(cur, pre);
      AddEdge(pre, head);
      AddEdge(head, body);
      IRInst* start = g.Op(pre, IrOp::IrMovFloat, counter, {{in, kReadX}}, kWriteX);
      if (k.predicated) {
        start->AppendSourceKeepResult(counter, g.c);
        ASSERT_TRUE(start->flags[0] & kInstPredicateLast);
      }
      starts.push_back(start);
      heads.push_back(head);
      cur = body;
    }
    for (int32_t d = kDepth - 1; d >= 0; --d) {
      VRegInfo* counter = g.Reg(d);
      Block* latch = g.Plain();
      AddEdge(cur, latch);
      steps.insert(steps.begin(), g.Op(latch, IrOp::IrAddFloat, counter, {{counter, kReadX}, {in, kReadX}}, kWriteX));
      AddEdge(latch, heads[static_cast<size_t>(d)]);
      cur = g.Plain();
      AddEdge(heads[static_cast<size_t>(d)], cur);
    }
    AddEdge(cur, g.exit);
    if (k.readsKeptChannel)
      for (int32_t d = 0; d < kDepth; ++d) g.Op(cur, IrOp::IrMovFloat, g.Reg(50 + d), {{g.Reg(d), 0x01010101}});

    const SsaStats stats = BuildSsa(g.cfg);
    EXPECT_EQ(stats.phis, k.phis);
    for (size_t d = 0; d < heads.size(); ++d) {
      // Each step reads its own header's phi, which the start feeds.
      IRInst* phi = steps[d]->GetSourceInst(1);
      ASSERT_NE(phi, nullptr);
      EXPECT_EQ(phi->Opcode(), IrOp::IrPhi);
      EXPECT_EQ(phi->block, heads[d]);
      // Each inner start reads the phi of the loop around it.
      if (d == 0 || k.predicated) continue;
      IRInst* previous = starts[d]->GetPredicateSource();
      ASSERT_NE(previous, nullptr);
      EXPECT_EQ(previous->block, heads[d - 1]);
    }
    g.ExpectSsaValid();
  }
}

TEST(BuildSsa, DeepChainsAndManyRegistersNeedNoRecursion) {
  SsaGraph g;
  // 20,000 blocks in a chain: a recursive walk would exhaust the stack.
  Block* prev = g.entry;
  VRegInfo* r = g.Reg(0);
  IRInst* first = g.Mov(g.entry, r, g.Reg(1));
  for (int i = 0; i < 20000; ++i) {
    Block* b = g.Plain();
    AddEdge(prev, b);
    prev = b;
  }
  AddEdge(prev, g.exit);
  IRInst* use = g.Mov(prev, g.Reg(2), r);
  // 10,000 registers written once each in the last block.
  for (int i = 0; i < 10000; ++i) g.Mov(prev, g.Reg(100 + i), r);
  BuildSsa(g.cfg);
  EXPECT_EQ(use->GetSourceInst(1), first);
}

// A value numbering that makes one record per instruction and notes the
// entry definitions and phi sources it is given.
struct RecordingNumbering final : TestValueNumbering {
  std::vector<IRInst*> records;
  std::vector<std::pair<IRInst*, uint32_t>> phiSources;
  CurrentValue* MakeRecord(IRInst* inst, Compiler*) override {
    records.push_back(inst);
    return reinterpret_cast<CurrentValue*>(records.size());
  }
  IRInst* Instruction(const CurrentValue& record) const override {
    return records[reinterpret_cast<uintptr_t>(&record) - 1];
  }
  void SetPhiSourceValue(IRInst* phi, uint32_t i, CurrentValue*) override { phiSources.emplace_back(phi, i); }
};

TEST(BuildSsa, RecordsComeFromTheInstalledValueNumbering) {
  Diamond g;
  RecordingNumbering vn;
  g.c->valueNumbering = &vn;
  VRegInfo* r1 = g.Reg(1);
  IRInst* inThen = g.Add(g.t, r1, g.Reg(0), g.Reg(0));
  IRInst* inElse = g.Mov(g.e, r1, g.Reg(0));
  g.Mov(g.f, g.Reg(2), r1);
  BuildSsa(g.cfg);
  g.c->valueNumbering = nullptr;
  // Every written instruction got one record; the phi's two sources got values.
  const IRInst* phi = g.Phis(g.f).at(0);
  EXPECT_EQ(std::count(vn.records.begin(), vn.records.end(), inThen), 1);
  EXPECT_EQ(std::count(vn.records.begin(), vn.records.end(), inElse), 1);
  EXPECT_EQ(std::count(vn.records.begin(), vn.records.end(), phi), 1);
  EXPECT_EQ(vn.phiSources.size(), 2u);
}

TEST(BuildSsa, UseCountsAndListsMatchTheLinks) {
  // Use lists kept from the start, or switched on after the IR was built
  // (its instructions have none yet). A read before any write takes the
  // shader's default value, made during the walk, whose undefined channels
  // read an entry definition of their own.
  for (bool listsFromStart : {false, true}) {
    SCOPED_TRACE(listsFromStart);
    Diamond g;
    if (listsFromStart) g.cfg->flags[0] |= kCfgUseLists;
    RecordingNumbering vn;
    g.c->valueNumbering = &vn;
    VRegInfo *in = g.Reg(9), *r1 = g.Reg(1);
    g.Add(g.t, r1, in, in);
    g.Mov(g.e, r1, in);
    IRInst* use = g.Add(g.f, g.Reg(2), r1, in);
    g.cfg->flags[0] |= kCfgUseLists;
    BuildSsa(g.cfg);
    g.c->valueNumbering = nullptr;
    IRInst* entryValue = use->GetSourceInst(2);
    ASSERT_NE(entryValue, nullptr);
    EXPECT_EQ(entryValue->UseCount(g.cfg), 4);  // three reads in the arms, one at the join
    g.ExpectSsaValid();
  }
}

// entry -> h -> (t | e) -> f -> exit with the footer made before or after
// the arms, so the dominator tree lists h's children in either order.
struct OrderedDiamond : SsaGraph {
  Block *h, *t, *e, *f;
  explicit OrderedDiamond(bool footerFirst) {
    h = Plain();
    if (footerFirst) f = Plain();
    t = Plain();
    e = Plain();
    if (!footerFirst) f = Plain();
    AddEdge(entry, h);
    AddEdge(h, t);
    AddEdge(h, e);
    AddEdge(t, f);
    AddEdge(e, f);
    AddEdge(f, exit);
  }
};

// A footer phi goes only when every arm brings the same value, whichever
// order the walk meets the footer and the arms in.
TEST(BuildSsa, FooterPhiCollapsesOnlyWhenEveryArmBringsOneValue) {
  struct Case {
    bool footerFirst, option7, elseWrites, collapsed;
  };
  const Case cases[] = {
      {false, true, false, true},  {true, true, false, true},    // the then-arm's copy keeps the value
      {false, true, true, false},  {true, true, true, false},    // the else-arm writes another value
      {false, false, false, false}, {true, false, false, false},  // the copy stays: two values
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.footerFirst << k.option7 << k.elseWrites);
    OrderedDiamond g(k.footerFirst);
    SetOption(g.c, Option::ValueSimplification, k.option7);
    VRegInfo *in = g.Reg(9), *r0 = g.Reg(0), *r1 = g.Reg(1);
    IRInst* base = g.Add(g.h, r0, in, in);
    IRInst* before = g.Add(g.h, r1, r0, r0);
    g.Mov(g.t, r1, r1);
    if (k.elseWrites) g.Add(g.e, r1, r0, r1);
    IRInst* use = g.Add(g.f, g.Reg(2), r1, r0);
    const SsaStats stats = BuildSsa(g.cfg);
    EXPECT_EQ(stats.phis, 1);
    EXPECT_EQ(stats.collapsedPhis, k.collapsed ? 1 : 0);
    EXPECT_EQ(g.Phis(g.f).empty(), k.collapsed);
    if (k.collapsed) { EXPECT_EQ(use->GetSourceInst(1), before); }
    else EXPECT_EQ(use->GetSourceInst(1)->Opcode(), IrOp::IrPhi);
    EXPECT_EQ(use->GetSourceInst(2), base);
    g.ExpectSsaValid();
  }
}

// An if whose compare reads a constant runs one side only: the other side
// leaves the graph and the join reads the live side's value; an undecided
// if keeps its phi.
TEST(BuildSsa, FooterPhiOfADecidedIfTakesTheLiveSide) {
  struct Case {
    const char* name;
    bool constant;
    uint32_t bits;
    int side;  // 1 then, 2 else, 0 phi kept
  };
  const Case cases[] = {{"non-zero takes then", true, 0x3f800000u, 1},
                        {"zero takes else", true, 0u, 2},
                        {"negative zero is zero for a float compare", true, 0x80000000u, 2},
                        {"a register read decides nothing", false, 0u, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SsaGraph g;
    Block* pre = g.Plain();
    auto* h = g.Linked<IfHeader>(false);
    Block* thenB = g.Plain();
    Block* elseB = g.Plain();
    auto* footer = g.Linked<IfFooter>(h);
    Block* post = g.Plain();
    h->footer = footer;
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    AddEdge(g.entry, pre);
    AddEdge(pre, h);
    AddEdge(h, thenB);
    AddEdge(h, elseB);
    AddEdge(thenB, footer);
    AddEdge(elseB, footer);
    AddEdge(footer, post);
    AddEdge(post, g.exit);
    VRegInfo *in = g.Reg(9), *r1 = g.Reg(1), *kreg = g.Reg(20);
    g.build.SetInsertPoint(pre);
    const uint32_t values[] = {k.bits};
    g.build.SetResult(g.build.Constant(values), kreg, kWriteAll);
    IRInst* cond = g.Op(h, IrOp::IrCmp1D, g.Reg(21), {{k.constant ? kreg : in}}, kWriteX);
    ConditionWord(cond) = 1;  // float compare, then-side on non-zero
    h->condition = cond;
    IRInst* tv = g.Add(thenB, r1, in, in);
    IRInst* ev = g.Op(elseB, IrOp::IrMulFloat, r1, {{in}, {in}});
    IRInst* use = g.Add(post, g.Reg(2), r1, r1);
    use->flags[0] |= kInstTracked;  // an output
    g.cfg->TrackInstruction(use);
    const SsaStats stats = BuildSsa(g.cfg);
    EXPECT_EQ(stats.decidedBranches, k.side ? 1 : 0);
    IRInst* read = use->GetSourceInst(1);
    ASSERT_NE(read, nullptr);
    if (k.side) {
      // The footer phi became a move of the live side's value; the dead side is gone.
      IRInst* live = k.side == 1 ? tv : ev;
      IRInst* dead = k.side == 1 ? ev : tv;
      EXPECT_TRUE(read == live || read->GetSourceInst(1) == live);
      EXPECT_FALSE(dead->TestFlag(0));
      EXPECT_TRUE(live->TestFlag(0));
    } else {
      EXPECT_EQ(read->Opcode(), IrOp::IrPhi);
    }
    g.ExpectSsaValid();
  }
}

// When the walk first reaches a loop header its back edge has no value yet:
// the phi stays even though the loop only copies the register.
TEST(BuildSsa, LoopHeaderPhiIsNotCollapsedBeforeItsBackEdgeIsKnown) {
  SsaGraph g;
  SetOption(g.c, Option::ValueSimplification, true);
  Block *pre = g.Plain(), *head = g.Plain(), *body = g.Plain(), *after = g.Plain();
  AddEdge(g.entry, pre);
  AddEdge(pre, head);
  AddEdge(head, body);
  AddEdge(body, head);
  AddEdge(head, after);
  AddEdge(after, g.exit);
  VRegInfo *in = g.Reg(9), *r1 = g.Reg(1);
  IRInst* init = g.Add(pre, r1, in, in);
  g.Mov(body, r1, r1);
  IRInst* use = g.Add(after, g.Reg(2), r1, r1);
  const SsaStats stats = BuildSsa(g.cfg);
  EXPECT_EQ(stats.collapsedPhis, 0);
  EXPECT_EQ(stats.removedCopies, 1);
  const std::vector<IRInst*> phis = g.Phis(head);
  ASSERT_EQ(phis.size(), 1u);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + head->PredecessorIndex(pre)), init);
  EXPECT_EQ(phis[0]->GetSourceInst(1 + head->PredecessorIndex(body)), phis[0]);
  EXPECT_EQ(use->GetSourceInst(1), phis[0]);
  g.ExpectSsaValid();
}

// Under option 7 readers of a plain copy read its source; a copy that
// changes the value, writes part of the register, is tracked or reads a
// register kind that must stay read through a move is kept.
TEST(BuildSsa, PlainCopiesGoAndTheirReadersReadTheSource) {
  enum class Form { Plain, Negated, Swizzled, Partial, Tracked, Clamped, ConstantKind };
  const std::pair<Form, bool> cases[] = {{Form::Plain, true},     {Form::Negated, false}, {Form::Swizzled, false},
                                         {Form::Partial, false},  {Form::Tracked, false}, {Form::Clamped, false},
                                         {Form::ConstantKind, false}};
  for (const auto& [form, removed] : cases) {
    SCOPED_TRACE(static_cast<int>(form));
    SsaGraph g;
    SetOption(g.c, Option::ValueSimplification, true);
    Block* b = g.Plain();
    AddEdge(g.entry, b);
    AddEdge(b, g.exit);
    VRegInfo* from = form == Form::ConstantKind ? VregFindOrCreate(g.c, 2, 4, 0) : g.Reg(0);
    IRInst* source = g.Add(b, from, g.Reg(9), g.Reg(9));
    IRInst* copy = g.Mov(b, g.Reg(1), from, form == Form::Partial ? kWriteX : kWriteAll);
    if (form == Form::Negated) copy->SetOperandNeg(1, true);
    if (form == Form::Swizzled) copy->SetOperandSwizzle(1, PackChannels(1, 0, 2, 3));
    if (form == Form::Tracked) {
      copy->flags[0] |= kInstTracked;
      g.cfg->TrackInstruction(copy);
    }
    if (form == Form::Clamped) copy->clamp = 1;
    IRInst* use = g.Add(b, g.Reg(2), g.Reg(1), g.Reg(1));
    const SsaStats stats = BuildSsa(g.cfg);
    EXPECT_EQ(stats.removedCopies, removed ? 1 : 0);
    EXPECT_EQ(copy->TestFlag(0), !removed);
    EXPECT_EQ(use->GetSourceInst(1), removed ? source : copy);
    EXPECT_EQ(source->UseCount(g.cfg), removed ? 2 : 1);
    g.ExpectSsaValid();
  }
}

// Under option 7 a source reading a move of a constant reads the constant:
// selectors composed, modifiers combined (an absolute value of the reader
// wins), as far as the chip allows and the move writes what is read.
TEST(BuildSsa, SourcesReadThroughMovesOfConstants) {
  struct Case {
    const char* name;
    bool option7 = true, chipAllows = true, readerAbs = false, partialMove = false, temporary = false;
    uint32_t readerSwizzle = kIdentitySwizzle;
    bool folded = true;
    uint32_t swizzle = PackChannels(1, 2, 3, 0);
    bool neg = true, abs = false;
    bool integerSelect = false;
  };
  const Case cases[] = {
      {"composed and negated"},
      {"reader's absolute value wins", true, true, true, false, false, kIdentitySwizzle, true, PackChannels(1, 2, 3, 0),
       false, true},
      {"x of a move writing x", true, true, false, true, false, PackChannels(0, 0, 0, 0), true, PackChannels(1, 1, 1, 1)},
      {"y of a move writing only x", true, true, false, true, false, kIdentitySwizzle, false},
      {"the chip refuses", true, false, false, false, false, kIdentitySwizzle, false},
      {"a move of a temporary", true, true, false, false, true, kIdentitySwizzle, false},
      {"option 7 off", false, true, false, false, false, kIdentitySwizzle, false},
      // The select tests and moves integer bits: a float negate stays in the move.
      {"an integer select", true, true, false, false, false, kIdentitySwizzle, false, 0, true, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SsaGraph g;
    SetOption(g.c, Option::ValueSimplification, k.option7);
    static_cast<TestChip*>(g.c->chip)->config.foldsIntoSources = k.chipAllows;
    Block* b = g.Plain();
    AddEdge(g.entry, b);
    AddEdge(b, g.exit);
    VRegInfo* constant = k.temporary ? g.Reg(7) : VregFindOrCreate(g.c, 2, 4, 0);
    IRInst* move = g.Mov(b, g.Reg(1), constant, k.partialMove ? kWriteX : kWriteAll);
    move->SetOperandNeg(1, true);
    move->SetOperandSwizzle(1, PackChannels(1, 2, 3, 0));
    IRInst* reader = k.integerSelect
                         ? g.Op(b, IrOp::IrCndEInt, g.Reg(2), {{g.Reg(1)}, {g.Reg(9)}, {g.Reg(8)}}, kWriteAll)
                         : g.Add(b, g.Reg(2), g.Reg(1), g.Reg(9));
    reader->SetOperandSwizzle(1, k.readerSwizzle);
    reader->SetOperandAbs(1, k.readerAbs);
    const SsaStats stats = BuildSsa(g.cfg);
    EXPECT_EQ(stats.foldedSources, k.folded ? 1 : 0);
    if (k.folded) {
      EXPECT_EQ(reader->GetOperandReg(1), constant);
      EXPECT_EQ(reader->GetSourceInst(1), move->GetSourceInst(1));  // what the move read
      EXPECT_EQ(reader->GetOperandSwizzle(1), k.swizzle);
      EXPECT_EQ(reader->GetOperandNeg(1), k.neg);
      EXPECT_EQ(reader->GetOperandAbs(1), k.abs);
    } else {
      EXPECT_EQ(reader->GetSourceInst(1), move);
      EXPECT_EQ(reader->GetOperandSwizzle(1), k.readerSwizzle);
    }
    g.ExpectSsaValid();
  }
}

// The value numbering of the optimiser, numbering inside the walk.
struct Numbered : Diamond {
  IRInst *x, *y;
  Numbered() {
    // Two distinct inputs, loaded in the entry.
    build.SetInsertPoint(entry);
    x = build.Create(IrOp::IrLoad, Reg(10), kWriteAll, {});
    x->OpWord(9) = 0;
    y = build.Create(IrOp::IrLoad, Reg(11), kWriteAll, {});
    y->OpWord(9) = 1;
  }
  IRInst* Op(Block* b, uint32_t opcode, int32_t to, int32_t s1, int32_t s2, uint32_t mask = kWriteAll) {
    return SsaGraph::Op(b, opcode, Reg(to), {{Reg(s1)}, {Reg(s2)}}, mask);
  }
};

TEST(BuildSsa, AValueADominatingBlockComputedStandsForItsRepeats) {
  for (bool option7 : {true, false}) {
    SCOPED_TRACE(option7);
    Numbered g;
    SetOption(g.c, Option::ValueSimplification, option7);
    IRInst* inHead = g.Op(g.h, IrOp::IrAddFloat, 1, 10, 11);
    IRInst* again = g.Op(g.h, IrOp::IrAddFloat, 2, 10, 11);  // same block, later
    IRInst* inArm = g.Op(g.t, IrOp::IrAddFloat, 3, 10, 11);  // a dominated block
    IRInst* thenMul = g.Op(g.t, IrOp::IrMulFloat, 5, 10, 11);
    IRInst* reader = g.Op(g.t, IrOp::IrAddFloat, 7, 2, 3);
    IRInst* elseMul = g.Op(g.e, IrOp::IrMulFloat, 5, 10, 11);  // the sibling arm does not see it
    IRInst* joinMul = g.Op(g.f, IrOp::IrMulFloat, 6, 10, 11);  // nor does the join
    IRInst* partial = g.Op(g.f, IrOp::IrAddFloat, 5, 10, 11, kWriteX);  // keeps the products in y, z, w
    IRInst* partialReader = g.Op(g.f, IrOp::IrMovFloat, 8, 5, 5);
    SsaStats stats;
    {
      ScopedValueNumbering session(g.c);
      stats = BuildSsa(g.cfg);
    }
    const bool on = option7;
    EXPECT_EQ(stats.redundant, on ? 2 : 0);
    for (IRInst* gone : {again, inArm}) EXPECT_EQ(gone->TestFlag(0), !on);
    for (IRInst* kept : {inHead, thenMul, elseMul, joinMul}) EXPECT_TRUE(kept->TestFlag(0));
    EXPECT_EQ(reader->GetSourceInst(1), on ? inHead : again);
    EXPECT_EQ(reader->GetSourceInst(2), on ? inHead : inArm);
    // A partial write computes the sum in x only: never the whole sum.
    EXPECT_TRUE(partial->TestFlag(0));
    EXPECT_EQ(partialReader->GetSourceInst(1), partial);
    g.ExpectSsaValid();
  }
}

// A rule that turns an instruction into a move of one source, in the walk,
// leaves the other sources' definitions where they are: readers later in
// the walk are not linked yet, so "no use" says nothing there (dead ones go
// with the unused-code pass).
TEST(BuildSsa, AMoveConversionInTheWalkKeepsTheOtherSourcesForLaterReaders) {
  Numbered g;
  SetOption(g.c, Option::ValueSimplification, true);
  IRInst* sum = g.Op(g.h, IrOp::IrAddFloat, 1, 10, 11);
  IRInst* expansion = g.Op(g.h, IrOp::IrMulFloat, 3, 10, 11);
  // An unsigned remainder by an unknown divisor takes its general expansion
  // (source 3): it becomes a move of it.
  IRInst* mod = g.SsaGraph::Op(g.h, IrOp::IrUModPreVn, g.Reg(2), {{g.Reg(1)}, {g.Reg(11)}, {g.Reg(3)}});
  IRInst* laterReader = g.Mov(g.t, g.Reg(4), g.Reg(1));
  {
    ScopedValueNumbering session(g.c);
    BuildSsa(g.cfg);
  }
  ASSERT_EQ(mod->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(mod->GetSourceInst(1), expansion);
  EXPECT_TRUE(sum->TestFlag(0));
  EXPECT_EQ(laterReader->GetSourceInst(1), sum);
  IrValidateOptions options;
  options.ssa = true;
  options.strict = true;
  const IrReport report = ValidateIR(*g.cfg, options);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

// The value numbering with every constant noted without its definition,
// as a folded constant is.
struct FoldedConstantsVn : VnSession {
  using VnSession::VnSession;
  bool KnownChannelConstant(const CurrentValue& record, uint32_t c, uint32_t* bits,
                            IRInst** definition) const override {
    const bool known = VnSession::KnownChannelConstant(record, c, bits, definition);
    *definition = nullptr;
    return known;
  }
};

// pre -> header (loop) <-> body, header -> after. r0 enters the loop with
// x a known constant over an unknown value. A constant no definition holds
// reaches the phi through a move of that constant, chained on the entering
// value, at the end of the preheader; a constant its definition holds, or
// option 7 off, needs none.
TEST(BuildSsa, KnownConstantChannelsEnteringALoopGetConstantMovesInThePreheader) {
  struct Case {
    bool simplify;
    bool folded;  // the constant has no definition
    int moves;
  };
  for (const Case& k : {Case{true, true, 1}, Case{true, false, 0}, Case{false, true, 0}}) {
    SsaGraph g;
    SetOption(g.c, Option::ValueSimplification, k.simplify);
    VRegInfo* r0 = g.Reg(0);
    Block* pre = g.Plain();
    auto* header = g.Linked<LoopHeader>();
    Block* body = g.Plain();
    Block* after = g.Plain();
    AddEdge(g.entry, pre);
    AddEdge(pre, header);
    AddEdge(header, body);
    AddEdge(body, header);
    AddEdge(header, after);
    AddEdge(after, g.exit);
    g.build.SetInsertPoint(g.entry);
    g.build.Create(IrOp::IrLoad, g.Reg(9), kWriteAll, {});
    const uint32_t two = std::bit_cast<uint32_t>(2.0f);
    const uint32_t values[] = {two, two, two, two};
    IRInst* def = g.build.Constant(values, kValueFloat);
    VRegInfo* constant = VregFindOrCreate(g.c, kKindConstant, 20, 0);
    def->ops[0].reg = constant;
    def->ops[0].kind = kKindConstant;
    constant->AddDef(def, g.c);
    g.Mov(pre, r0, g.Reg(9));
    IRInst* x = g.Op(pre, IrOp::IrMovFloat, r0, {{constant}}, kWriteX);
    g.Add(body, r0, r0, r0);
    IRInst* use = g.Mov(after, g.Reg(1), r0);
    SsaStats stats;
    if (k.folded) {
      FoldedConstantsVn vn(g.c, g.cfg);
      g.c->valueNumbering = &vn;
      stats = BuildSsa(g.cfg);
      g.c->valueNumbering = nullptr;
    } else {
      ScopedValueNumbering session(g.c);
      stats = BuildSsa(g.cfg);
    }
    EXPECT_EQ(stats.loopEntryConstants, k.moves);
    std::vector<IRInst*> phis = g.Phis(header);
    ASSERT_EQ(phis.size(), 1u);
    EXPECT_EQ(use->GetSourceInst(1), phis[0]);
    IRInst* in = phis[0]->GetSourceInst(header->PredecessorIndex(pre) + 1);
    ASSERT_NE(in, nullptr);
    if (k.moves) {
      EXPECT_NE(in, x);
      EXPECT_EQ(in->Opcode(), IrOp::IrMovFloat);
      EXPECT_EQ(in->block, pre);
      EXPECT_EQ(in->GetWriteMask(), kWriteX);
      EXPECT_EQ(in->GetPredicateSource(), x);  // y, z, w: the entering value's
      // A known value the assembler can inline: raw bits could be neither
      // inlined nor placed on chips without spare constant slots.
      const IRInst* literal = in->GetSourceInst(1);
      ASSERT_NE(literal, nullptr);
      const uint32_t ch = in->GetOperandSwizzleByte(1, 0);
      ASSERT_LT(ch, 4u);
      EXPECT_TRUE((literal->knownBits >> ch) & 1);
      EXPECT_EQ(GetConstComponent(literal, ch), two);
    } else {
      EXPECT_EQ(in, x);
    }
    g.ExpectSsaValid();
  }
}

// Runs a generated program along a few paths by register, then by link
// after SSA construction (value numbering installed) and by location after
// the phi copies, the validator after each step: outputs must match.
SsaStats CheckKeepsOutputs(RegisterProgram& p, std::mt19937& random, int seed) {
  std::vector<std::vector<uint8_t>> paths(3);
  for (auto& path : paths) {
    path.resize(64);
    for (uint8_t& b : path) b = static_cast<uint8_t>(random());
  }
  std::vector<RegisterProgram::Run> before;
  for (auto& path : paths) before.push_back(p.Execute(RegisterProgram::Mode::Registers, path));
  SsaStats stats;
  {
    ScopedValueNumbering session(p.c);
    stats = BuildSsa(p.cfg);
  }
  IrValidateOptions options;
  options.ssa = true;
  IrReport report = ValidateIR(*p.cfg, options);
  EXPECT_TRUE(report.Ok()) << "seed " << seed << ": " << report.Text();
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto run = p.Execute(RegisterProgram::Mode::Links, paths[i]);
    EXPECT_TRUE(SameOutputs(run.outputs, before[i].outputs)) << "seed " << seed << " path " << i;
  }
  InsertPhiCopies(p.cfg);
  report = ValidateIR(*p.cfg, options);
  EXPECT_TRUE(report.Ok()) << "seed " << seed << ": " << report.Text();
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto run = p.Execute(RegisterProgram::Mode::Locations, paths[i]);
    EXPECT_TRUE(SameOutputs(run.outputs, before[i].outputs)) << "seed " << seed << " path " << i;
  }
  return stats;
}

// Generated register programs keep their outputs when SSA construction
// numbers values, drops repeats and copies, collapses phis and reads
// through moves of inputs (negated and absolute copies among them), and
// through the phi copies after it.
TEST(BuildSsa, NumberingInTheWalkKeepsGeneratedProgramsOutputs) {
  std::mt19937 random(11);
  int redundant = 0, collapsed = 0, copies = 0, folded = 0;
  for (int seed = 0; seed < 300 && !::testing::Test::HasFailure(); ++seed) {
    std::vector<uint8_t> bytes(256);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RegisterBytes source{bytes.data(), bytes.size()};
    RegisterProgram p;
    SetOption(p.c, Option::ValueSimplification, true);
    // Every third program reads inputs of an input kind, which sources may
    // read through moves.
    if (seed % 3 == 2) {
      p.inputKind = 16;  // an input kind with no declarations of its own
      static_cast<TestChip*>(p.c->chip)->config.foldsIntoSources = true;
    }
    p.Generate(source, true);
    const SsaStats stats = CheckKeepsOutputs(p, random, seed);
    redundant += stats.redundant;
    collapsed += stats.collapsedPhis;
    copies += stats.removedCopies;
    folded += stats.foldedSources;
  }
  EXPECT_GT(redundant, 50);
  EXPECT_GT(collapsed, 5);
  EXPECT_GT(copies, 50);
  EXPECT_GT(folded, 50);
}

// Every placed instruction's use count and, when kept, its use list in
// order, as ids.
std::vector<std::vector<int32_t>> UseRecords(CFG* cfg) {
  std::vector<std::vector<int32_t>> out;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      std::vector<int32_t>& r = out.emplace_back();
      r.push_back(i->id);
      r.push_back(i->UseCount(cfg));
      if (cfg->KeepsUseLists())
        for (const IRInst* user : UsersOf(i)) r.push_back(user->id);
    }
  return out;
}

// The counts and lists SSA construction leaves are those a recount from
// the links makes, order included, on generated programs with and without
// numbering, lists, subroutines and branches; straight programs also read
// through moves of inputs and start from stale counts.
// Programs whose last temporaries are read in channel x only: their
// partial writes keep channels no source names, which merge only inside
// the innermost loop around the write.
TEST(BuildSsa, ProgramsReadingSomeTemporariesInOneChannelKeepTheirOutputs) {
  std::mt19937 random(53);
  int keptOnly = 0;
  for (int seed = 0; seed < 300 && !::testing::Test::HasFailure(); ++seed) {
    std::vector<uint8_t> bytes(320);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    SsaStats wide, narrow;
    for (bool narrowed : {false, true}) {
      RegisterBytes source{bytes.data(), bytes.size()};
      RegisterProgram p;
      SetOption(p.c, Option::ValueSimplification, seed % 2 == 0);
      p.narrowTemps = narrowed ? 2 : 0;
      p.Generate(source, true);
      std::mt19937 paths(static_cast<uint32_t>(seed));
      (narrowed ? narrow : wide) = CheckKeepsOutputs(p, paths, seed);
    }
    EXPECT_LE(narrow.phis, wide.phis) << "seed " << seed;
    keptOnly += narrow.keptOnlyReads;
  }
  EXPECT_GT(keptOnly, 300);
}

TEST(BuildSsa, UseCountsAndListsAreThoseARecountMakes) {
  std::mt19937 random(37);
  for (int seed = 0; seed < 360 && !::testing::Test::HasFailure(); ++seed) {
    std::vector<uint8_t> bytes(320);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RegisterBytes source{bytes.data(), bytes.size()};
    RegisterProgram p;
    SetOption(p.c, Option::ValueSimplification, seed % 2 == 0);
    p.straight = seed >= 240;
    if (p.straight && seed % 3 == 1) {
      p.inputKind = 16;
      static_cast<TestChip*>(p.c->chip)->config.foldsIntoSources = true;
    }
    p.Generate(source, true, !p.straight && seed % 4 == 3 ? 1 + seed % 3 : 0);
    if (p.straight && seed % 7 < 2)
      for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b))
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) i->useCounter = static_cast<int32_t>(random() % 3);
    // Straight programs mostly run without lists and numbering.
    if (p.straight ? seed % 4 == 0 : seed % 3 != 0) p.cfg->flags[0] |= kCfgUseLists;
    if (p.straight ? seed % 5 == 0 : seed % 5 < 3) {
      ScopedValueNumbering session(p.c);
      BuildSsa(p.cfg);
    } else {
      BuildSsa(p.cfg);
    }
    const auto built = UseRecords(p.cfg);
    RecountUses(p.cfg, p.cfg->KeepsUseLists());
    EXPECT_EQ(built, UseRecords(p.cfg)) << "seed " << seed;
  }
}

// Subroutine bodies (calling each other, called from several sites, inside
// ifs and loops) are renamed once and keep every site's outputs: the entry
// phis take each site's values and the registers an inner callee writes
// reach the code after every outer call.
TEST(BuildSsa, SubroutineBodiesKeepGeneratedProgramsOutputsAtEveryCallSite) {
  std::mt19937 random(23);
  int entered = 0, multiSite = 0;
  for (int seed = 0; seed < 200 && !::testing::Test::HasFailure(); ++seed) {
    std::vector<uint8_t> bytes(384);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RegisterBytes source{bytes.data(), bytes.size()};
    RegisterProgram p;
    SetOption(p.c, Option::ValueSimplification, seed % 2 == 0);
    p.Generate(source, true, 1 + seed % 3);
    for (Block* b = p.cfg->FirstBlock(); b; b = p.cfg->NextBlock(b))
      if (b->IsSubrEntry() && static_cast<SubrEntryBlock*>(b)->callSites &&
          static_cast<SubrEntryBlock*>(b)->callSites->size > 1)
        ++multiSite;
    entered += CheckKeepsOutputs(p, random, seed).enteredCalls;
  }
  EXPECT_GT(entered, 100);
  EXPECT_GT(multiSite, 30);
}

// Main calls A twice; A writes r0 and calls B, which alone writes r2. The
// body of A is renamed once, its entry phis have a source per site, and
// after the second call r2 is B's value of that call, not the first's.
TEST(BuildSsa, ASubroutineCalledTwiceIsRenamedOnceWithOneEntrySourcePerSite) {
  SsaGraph g;
  VRegInfo *r0 = g.Reg(0), *r1 = g.Reg(1), *r2 = g.Reg(2);
  auto* a = g.Linked<SubrEntryBlock>(0);
  Block* aBody = g.Plain();
  auto* callB = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
  Block* aAfter = g.Plain();
  auto* aExit = g.Linked<SubrExitBlock>();
  auto* bEntry = g.Linked<SubrEntryBlock>(1);
  Block* bBody = g.Plain();
  auto* bExit = g.Linked<SubrExitBlock>();
  AddEdge(a, aBody);
  AddEdge(aBody, callB);
  AddEdge(callB, aAfter);
  AddEdge(aAfter, aExit);
  AddEdge(bEntry, bBody);
  AddEdge(bBody, bExit);
  bEntry->AddCallSite(callB);
  IRInst* aAdd = g.Add(aBody, r0, r0, r1);   // r0 := r0 + r1
  IRInst* bMul = g.Op(bBody, IrOp::IrMulFloat, r2, {{r0}, {r0}});  // r2 := r0 * r0

  Block* m0 = g.Plain();
  auto* call1 = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
  Block* m1 = g.Plain();
  auto* call2 = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
  Block* m2 = g.Plain();
  AddEdge(g.entry, m0);
  AddEdge(m0, call1);
  AddEdge(call1, m1);
  AddEdge(m1, call2);
  AddEdge(call2, m2);
  AddEdge(m2, g.exit);
  a->AddCallSite(call1);
  a->AddCallSite(call2);
  IRInst* init0 = g.Mov(m0, r0, g.Reg(9));
  IRInst* init1 = g.Mov(m0, r1, g.Reg(8));
  IRInst* mid = g.Add(m1, r1, r2, r0);  // reads the first call's r2
  IRInst* kept = g.Mov(m1, g.Reg(3), r0);  // the first call's r0, read after the second
  IRInst* last = g.Add(m2, g.Reg(5), r2, r1);
  IRInst* late = g.Mov(m2, g.Reg(6), g.Reg(3));
  SetOption(g.c, Option::ValueSimplification, true);

  const SsaStats stats = BuildSsa(g.cfg);
  EXPECT_EQ(stats.enteredCalls, 2);  // A at its first site, B inside it
  EXPECT_EQ(stats.callsNotEntered, 0);
  // A's entry merges r0 and r1 (read) and r2 (written by B) over both sites.
  std::vector<IRInst*> phis = g.Phis(a);
  ASSERT_EQ(phis.size(), 3u);
  IRInst* r0In = nullptr;
  for (IRInst* phi : phis) {
    EXPECT_EQ(phi->sourceCount, 2);
    if (phi->GetOperandReg(0) == r0) r0In = phi;
  }
  ASSERT_NE(r0In, nullptr);
  EXPECT_EQ(r0In->GetSourceInst(1), init0);
  EXPECT_EQ(r0In->GetSourceInst(2), aAdd);  // A's result of the first call
  EXPECT_EQ(aAdd->GetSourceInst(1), r0In);
  // B reads r0 through its own entry phi, whose one site passes A's sum.
  IRInst* bIn = bMul->GetSourceInst(1);
  ASSERT_TRUE(bIn && bIn->Opcode() == IrOp::IrPhi && bIn->block == bEntry);
  EXPECT_EQ(bIn->GetSourceInst(1), aAdd);
  EXPECT_EQ(mid->GetSourceInst(1), bMul);
  EXPECT_EQ(mid->GetSourceInst(2), aAdd);
  // After the second call r2 and r1 are that call's: B's product and the
  // value m1 gave r1.
  EXPECT_EQ(last->GetSourceInst(1), bMul);
  EXPECT_EQ(last->GetSourceInst(2), mid);
  // A copy of a body's result is not propagated: the second call overwrites it.
  EXPECT_TRUE(kept->TestFlag(0));
  EXPECT_EQ(late->GetSourceInst(1), kept);
  for (IRInst* phi : phis)
    if (phi->GetOperandReg(0) == r1) {
      EXPECT_EQ(phi->GetSourceInst(1), init1);
      EXPECT_EQ(phi->GetSourceInst(2), mid);
    }
  g.ExpectSsaValid();
}

// A body's result is one link at every call site but a new value at each:
// what is computed from it after the second call repeats nothing computed
// after the first, not even through a value computed from it. Before the
// next call a repeat still goes.
TEST(BuildSsa, ValuesReadFromABodyResultAreNewAfterEachCall) {
  struct Row {
    const char* name;
    bool chained;       // x = r1 + r0; y = x * x, or the sum alone
    bool sameInterval;  // the second computation before the second call
  };
  for (const Row row : {Row{"sum after each call", false, false}, Row{"product of the sum", true, false},
                        Row{"repeat before the next call", true, true}}) {
    SCOPED_TRACE(row.name);
    SsaGraph g;
    VRegInfo *r0 = g.Reg(0), *r1 = g.Reg(1);
    auto* s = g.Linked<SubrEntryBlock>(0);
    Block* body = g.Plain();
    auto* sExit = g.Linked<SubrExitBlock>();
    AddEdge(s, body);
    AddEdge(body, sExit);
    IRInst* twice = g.Add(body, r0, r0, r0);  // r0 := r0 + r0
    Block* m0 = g.Plain();
    auto* call1 = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
    Block* m1 = g.Plain();
    auto* call2 = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
    Block* m2 = g.Plain();
    // entry -> m0 -> call1 -> m1 -> call2 -> m2 -> exit
    const std::vector<Block*> chain{g.entry, m0, call1, m1, call2, m2, g.exit};
    for (size_t k = 0; k + 1 < chain.size(); ++k) AddEdge(chain[k], chain[k + 1]);
    s->AddCallSite(call1);
    s->AddCallSite(call2);
    g.Mov(m0, r0, g.Reg(9));
    g.Mov(m0, r1, g.Reg(8));
    auto compute = [&](Block* b, uint32_t sum, uint32_t product) {
      IRInst* x = g.Add(b, g.Reg(sum), r1, r0);
      return row.chained ? g.Op(b, IrOp::IrMulFloat, g.Reg(product), {{g.Reg(sum)}, {g.Reg(sum)}}) : x;
    };
    IRInst* first = compute(m1, 4, 5);
    IRInst* second = compute(row.sameInterval ? m1 : m2, 6, 7);
    IRInst* reader = g.Mov(m2, g.Reg(10), g.Reg(row.chained ? 7 : 6));
    SetOption(g.c, Option::ValueSimplification, true);
    SsaStats stats;
    {
      ScopedValueNumbering session(g.c);
      stats = BuildSsa(g.cfg);
    }
    const int repeats = row.sameInterval ? (row.chained ? 2 : 1) : 0;
    EXPECT_EQ(stats.redundant, repeats);
    EXPECT_EQ(second->TestFlag(0), repeats == 0);
    EXPECT_EQ(reader->GetSourceInst(1), repeats ? first : second);
    IRInst* sum = row.chained ? first->GetSourceInst(1) : first;
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->GetSourceInst(2), twice);
    g.ExpectSsaValid();
  }
}

// A chain of 33 nested calls enters 32 bodies; the 33rd call is not
// entered and its body stays as written. A body calling itself is entered
// once and its inner call is not.
TEST(BuildSsa, CallDepthAndRecursionBoundTheDescent) {
  for (const bool recursive : {false, true}) {
    SsaGraph g;
    VRegInfo* r = g.Reg(0);
    const int bodies = recursive ? 1 : 33;
    std::vector<SubrEntryBlock*> entries;
    std::vector<IRInst*> reads;
    std::vector<CallBlock*> inner;
    for (int k = 0; k < bodies; ++k) {
      auto* e = g.Linked<SubrEntryBlock>(k);
      Block* body = g.Plain();
      auto* call = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
      Block* after = g.Plain();
      auto* x = g.Linked<SubrExitBlock>();
      AddEdge(e, body);
      AddEdge(body, call);
      AddEdge(call, after);
      AddEdge(after, x);
      reads.push_back(g.Add(body, r, r, r));
      entries.push_back(e);
      inner.push_back(call);
    }
    for (int k = 0; k < bodies; ++k) entries[recursive ? 0 : std::min(k + 1, bodies - 1)]->AddCallSite(inner[k]);
    Block* m = g.Plain();
    auto* call = g.Linked<CallBlock>(static_cast<IRInst*>(nullptr));
    Block* after = g.Plain();
    AddEdge(g.entry, m);
    AddEdge(m, call);
    AddEdge(call, after);
    AddEdge(after, g.exit);
    entries[0]->AddCallSite(call);
    g.Mov(m, r, g.Reg(9));
    IRInst* use = g.Mov(after, g.Reg(1), r);

    const SsaStats stats = BuildSsa(g.cfg);
    if (recursive) {
      EXPECT_EQ(stats.enteredCalls, 1);
      EXPECT_EQ(stats.callsNotEntered, 1);
    } else {
      EXPECT_EQ(stats.enteredCalls, 32);
      EXPECT_EQ(stats.callsNotEntered, 1);
      EXPECT_EQ(reads[31]->GetSourceInst(1)->Opcode(), IrOp::IrPhi);
      EXPECT_EQ(reads[32]->GetSourceInst(1), nullptr);  // the 33rd body is not renamed
    }
    // After the call r is what the deepest entered body left in it.
    EXPECT_EQ(use->GetSourceInst(1), reads[recursive ? 0 : 31]);
  }
}

}  // namespace
}  // namespace orv::sc::testing
