#include "sc/opt/ssa/build_ssa.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/ssa_lookup.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_value_numbering.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kTemp = 0;  // `R`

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

}  // namespace
}  // namespace orv::sc::testing
