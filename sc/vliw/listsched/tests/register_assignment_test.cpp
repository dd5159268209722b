// Registers chosen while scheduling (the attempt's register-assignment
// switch), and the dot-product split into a free slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

size_t GroupIndex(Block* b, const IRInst* inst) {
  const auto groups = GroupsOf(b);
  for (size_t g = 0; g < groups.size(); ++g)
    if (std::find(groups[g].begin(), groups[g].end(), inst) != groups[g].end()) return g;
  return SIZE_MAX;
}

// A scheduler whose register tables are set by hand.
struct Tables {
  ListSchedFixture f;
  IRListScheduler s{f.c, ListSchedAttempt{}};
  explicit Tables(int32_t registers) {
    s.cfg = f.cfg;
    s.regCount = s.gprCount = registers;
    s.freeRegs.assign(static_cast<size_t>(registers), 1);
    s.ResetRegisterTables();
    s.maxGprUsed = registers - 1;
  }
  void FreedAt(int32_t r, std::initializer_list<int32_t> perChannel) {
    uint32_t c = 0;
    for (int32_t at : perChannel) s.regFreeSince[c++][static_cast<size_t>(r)] = at;
  }
};

TEST(RegisterAssignment, ValueReadOnlyByTheNextGroupTakesThePreviousResult) {
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  f.attempt.registerAssignment = true;
  IRInst* in = f.Input(kWriteX);
  IRInst* a = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{in, 0}, Pair{in, 0}});
  IRInst* b = f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{a, 0}, Pair{a, 0}});
  IRInst* c = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{b, 0}, Pair{in, 0}});
  IRInst* d = f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{c, 0}, Pair{b, 0}});
  f.Export(d);
  const auto incoming = LiveInstructions(f.body);
  ASSERT_EQ(f.Run(), 0);
  EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "") << DumpGroups(f.body);
  ASSERT_EQ(GroupIndex(f.body, b), GroupIndex(f.body, a) + 1) << DumpGroups(f.body);
  const int32_t previous = 64 + f.chip->GetReservedRegsA(f.c);
  // a is read by b alone, in the next group: no GPR.
  EXPECT_TRUE(a->TestFlag(6));
  EXPECT_EQ(a->ops[0].number, previous + (a->TestFlag(11) ? 1 : 0));
  // b is read two groups later too: a general register.
  EXPECT_TRUE(b->TestFlag(6)) << DumpGroups(f.body) << b->ops[0].number << " " << a->ops[0].number << " " << c->ops[0].number << c->TestFlag(6);
  EXPECT_LT(b->ops[0].number, 64);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

TEST(RegisterAssignment, ValueInsideTheClauseTakesAClauseTemporary) {
  ListSchedFixture f;
  f.chip->clauseTempRegs = 2;
  f.Option(Option::Scheduler, true);
  f.attempt.registerAssignment = true;
  IRInst* in = f.Input(kWriteX);
  IRInst* a = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{in, 0}, Pair{in, 0}});
  IRInst* b = f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{a, 0}, Pair{a, 0}});
  IRInst* c = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{b, 0}, Pair{a, 0}});
  f.Export(c);
  ASSERT_EQ(f.Run(), 0);
  ASSERT_GT(GroupIndex(f.body, c), GroupIndex(f.body, a) + 1) << DumpGroups(f.body);
  // a lives over two groups of one clause: the first clause temporary.
  EXPECT_TRUE(a->TestFlag(6));
  EXPECT_EQ(a->ops[0].number, 64);
}

TEST(RegisterAssignment, PickRegisterTakesTheRegisterFreedLastBeforeTheFirstIssue) {
  struct Case {
    const char* what;
    std::vector<std::vector<int32_t>> freed;  // per register, per channel x, y
    int32_t firstIssue;
    int32_t expected;
  };
  const Case cases[] = {
      {"freed last wins", {{2, 2}, {6, 6}, {9, 9}, {12, 12}}, 8, 1},
      {"freed at the first issue counts", {{2, 2}, {8, 8}, {9, 9}, {9, 9}}, 8, 1},
      {"tie keeps the lower", {{5, 5}, {5, 5}, {9, 9}, {9, 9}}, 8, 0},
      {"every needed channel", {{2, 2}, {6, 9}, {9, 9}, {9, 9}}, 8, 0},
      {"none free", {{9, 9}, {9, 9}, {9, 9}, {INT_MAX, INT_MAX}}, 8, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Tables t(4);
    t.s.cycle = 10;
    for (int32_t r = 0; r < 4; ++r) t.FreedAt(r, {k.freed[r][0], k.freed[r][1]});
    const uint8_t xy[4] = {1, 1, 0, 0};
    EXPECT_EQ(t.s.PickRegister(xy, k.firstIssue, IRListScheduler::RegClass::General), k.expected);
    if (k.expected >= 0) {
      // The value holds the register until now.
      EXPECT_EQ(t.s.regFreeSince[0][static_cast<size_t>(k.expected)], 10);
      EXPECT_EQ(t.s.regFreeSince[1][static_cast<size_t>(k.expected)], 10);
    }
  }
  // Past the highest register handed out, one more is taken only when no
  // used one fits; registers outside the free set are never taken.
  Tables t(4);
  t.s.maxGprUsed = 0;
  t.s.freeRegs[1] = 0;
  t.FreedAt(0, {9, 9});
  const uint8_t x[4] = {1, 0, 0, 0};
  EXPECT_EQ(t.s.PickRegister(x, 8, IRListScheduler::RegClass::General), 2);
  EXPECT_EQ(t.s.maxGprUsed, 2);
}

TEST(RegisterAssignment, NoRegisterLeftEndsTheAttemptWithStatus3) {
  Tables t(4);
  t.s.resources = t.f.model;
  t.f.cfg->regs.registerCounter = 100;
  IRInst* v = t.f.Input(kWriteX);
  ListNode* n = t.s.NewNode(v, nullptr, 0);
  EXPECT_EQ(t.f.c->RunArmed([&] { t.s.NewVirtualRegister(n); }), 3);
  // The whole attempt: every register live out of the block.
  ListSchedFixture f;
  f.Option(Option::Scheduler, true);
  f.attempt.registerAssignment = true;
  f.chip->numGprsOverride = 1;
  IRInst* in = f.Input(kWriteX);
  IRInst* a = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{in, 0}, Pair{in, 0}});
  IRInst* b = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{in, 0}, Pair{a, 0}});
  IRInst* c = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{b, 0}, Pair{a, 0}});
  IRInst* d = f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{c, 0}, Pair{b, 0}});
  f.Export(f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{d, 0}, Pair{in, 0}}));
  const int32_t status = f.Run();
  EXPECT_TRUE(status == 0 || status == 3) << status;
}

// The products a dot-product form adds up, as (operand 1, operand 2)
// selector pairs; a term read through operand 3 adds the products of its
// producer.
std::multiset<std::pair<uint32_t, uint32_t>> Terms(const IRInst* inst) {
  std::multiset<std::pair<uint32_t, uint32_t>> t;
  int32_t count = 0;
  switch (inst->Opcode()) {
    case IrOp::IrDot4: count = 4; break;
    case IrOp::IrDot3:
    case IrOp::IrDp3Add: count = 3; break;
    case IrOp::IrDot2Add: count = 2; break;
    case IrOp::IrMulFloat:
    case IrOp::IrMulAddFloat: count = 1; break;
    default: return t;
  }
  const uint32_t first = count == 1 ? static_cast<uint32_t>(WriteMaskFirstChannel(inst->GetWriteMask())) : 0;
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t at = count == 1 ? first : static_cast<uint32_t>(k);
    t.insert({ChannelByte(inst->GetOperandSwizzle(1), at), ChannelByte(inst->GetOperandSwizzle(2), at)});
  }
  if (inst->NumSources() >= 3 && inst->GetSourceInst(3) &&
      inst->GetSourceInst(3)->Opcode() != IrOp::IrMovFloat)
    for (const auto& p : Terms(inst->GetSourceInst(3))) t.insert(p);
  return t;
}

// The split on its own (the model's preparation turns the four-channel
// forms into eight-source ones before a whole run gets here): a dot product
// whose inputs issued gives one product to the open group and adds it back
// through operand 3.
TEST(RegisterAssignment, DotProductsSplitIntoFreeSlotsKeepTheirProducts) {
  struct Case {
    uint32_t op;
    uint32_t rebuilt;
  };
  for (const Case k : {Case{IrOp::IrDot3, IrOp::IrDot2Add}, Case{IrOp::IrDot4, IrOp::IrDp3Add}}) {
    SCOPED_TRACE(k.op);
    Tables t(4);
    t.s.resources = t.f.model;
    t.s.threads = t.f.thread;
    t.f.model->ResetGroup();
    IRInst* u = t.f.Input();
    IRInst* v = t.f.Input();
    IRInst* d = t.f.Alu(k.op, kWriteX, {Pair{u, 0x00010203u}, Pair{v, 0x02030001u}});
    const auto terms = Terms(d);
    ListNode* nu = t.s.NewNode(u, nullptr, 0);
    ListNode* nv = t.s.NewNode(v, nullptr, 0);
    ListNode* nd = t.s.NewNode(d, nullptr, 1);
    nu->issueCycle = nv->issueCycle = 0;
    t.s.AddSourceEdge(nd, 1);
    t.s.AddSourceEdge(nd, 2);
    ASSERT_EQ(nd->pendingPreds, 0);
    t.s.cycle = 1;
    ListNode* part = t.s.SplitIntoFreeSlot(nd, 0);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(d->Opcode(), k.rebuilt);
    EXPECT_EQ(d->GetSourceInst(3), part->inst);
    EXPECT_EQ(Terms(d), terms);
    // The rest waits for the product; the product reads both inputs.
    EXPECT_EQ(nd->pendingPreds, 1);
    EXPECT_EQ(part->pendingPreds, 0);
    EXPECT_EQ(part->inEdges.size(), 2u);
    EXPECT_EQ(t.s.splitCount, 1);
  }
}

// The fallback picker takes a node out of its register group: a producer
// sharing two consumers' operand with it joins the new group once, and a
// producer whose register is already fixed is copied once for both.
TEST(RegisterAssignment, GroupSplitVisitsASharedProducerOnce) {
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed);
    Tables t(4);
    t.s.resources = t.f.model;
    t.s.threads = t.f.thread;
    IRInst* n = t.f.Input(kWriteX);
    IRInst* p = t.f.Input(PackChannels(1, 0, 1, 1));
    IRInst* s1 = t.f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{p, 0x00000100u}, Pair{p, 0}});
    IRInst* s2 = t.f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{p, 0x00000100u}, Pair{p, 0}});
    ListNode* nn = t.s.NewNode(n, nullptr, 0);
    ListNode* np = t.s.NewNode(p, nullptr, 0);
    ListNode* n1 = t.s.NewNode(s1, nullptr, 0);
    ListNode* n2 = t.s.NewNode(s2, nullptr, 0);
    const uint8_t x[4] = {1, 0, 0, 0}, y[4] = {0, 1, 0, 0};
    for (ListNode* s : {n1, n2}) {
      t.s.AddDataEdge(nn, s, 1, 0, x);
      t.s.AddDataEdge(np, s, 1, 0, y);
    }
    RegGroup* old = &t.s.groupStore.emplace_back();
    for (ListNode* m : {nn, np}) {
      m->regGroup = old;
      ++old->members;
    }
    old->writtenChannels[0] = old->writtenChannels[1] = 1;
    old->memberChannels[0] = old->memberChannels[1] = 1;
    if (fixed) {
      np->issueCycle = 0;
      p->SetFlag(6);
    }
    const size_t before = t.s.nodes.size();
    t.s.SplitRegisterGroup(nn);
    RegGroup* g = nn->regGroup;
    ASSERT_NE(g, nullptr);
    EXPECT_NE(g, old);
    if (!fixed) {
      EXPECT_EQ(np->regGroup, g);
      EXPECT_EQ(g->members, 2);
      EXPECT_EQ(old->members, 0);
      EXPECT_EQ(t.s.nodes.size(), before);
    } else {
      // One copy, read by both consumers in place of P, in N's group.
      ASSERT_EQ(t.s.nodes.size(), before + 1);
      ListNode* copy = t.s.nodes.back();
      EXPECT_EQ(copy->regGroup, g);
      EXPECT_EQ(g->members, 2);
      EXPECT_EQ(s1->GetSourceInst(1), copy->inst);
      EXPECT_EQ(s2->GetSourceInst(1), copy->inst);
      EXPECT_EQ(copy->pendingUses[1], 2);
      EXPECT_EQ(np->pendingUses[1], 1);  // the copy's own read
    }
  }
}

// A node may write its group's register only once the value there is no
// longer read (its own reads of it aside); otherwise it writes a temporary
// and a copy, ready a cycle later, takes the group and its readers.
TEST(RegisterAssignment, GroupRegisterStillReadGoesThroughAResultCopy) {
  Tables t(4);
  t.s.resources = t.f.model;
  t.s.threads = t.f.thread;
  t.s.attempt.registerAssignment = true;
  IRInst* held = t.f.Input(kWriteX);
  IRInst* n = t.f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{held, 0}, Pair{held, 0}});
  IRInst* reader = t.f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{n, 0}, Pair{n, 0}});
  IRInst* late = t.f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{held, 0}, Pair{held, 0}});
  for (IRInst* i : {held, n, reader, late}) i->writeChannels = WrittenOrConstChannelFlags(i->GetWriteMask());
  ListNode* nh = t.s.NewNode(held, nullptr, 0);
  ListNode* nn = t.s.NewNode(n, nullptr, 3);
  ListNode* nr = t.s.NewNode(reader, nullptr, 0);
  ListNode* nl = t.s.NewNode(late, nullptr, 0);
  const uint8_t x[4] = {1, 0, 0, 0};
  t.s.AddDataEdge(nh, nn, 1, 0, x);
  t.s.AddDataEdge(nn, nr, 1, 0, x);
  held->SetFlag(6);
  held->ops[0].number = 2;
  nh->issueCycle = 1;
  --nn->pendingPreds;
  RegGroup* g = &t.s.groupStore.emplace_back();
  g->reg = 2;
  g->members = 1;
  nn->regGroup = g;
  t.s.regOwner[0][2] = nh;
  // Only N reads the held value: N may overwrite it.
  EXPECT_TRUE(t.s.CanKeepGroupRegister(nn));
  t.s.AddDataEdge(nh, nl, 1, 0, x);
  EXPECT_FALSE(t.s.CanKeepGroupRegister(nn));

  t.s.InsertResultCopy(nn);
  ListNode* copy = t.s.nodes.back();
  EXPECT_EQ(copy->regGroup, g);
  EXPECT_EQ(nn->regGroup, nullptr);
  EXPECT_EQ(copy->readyCycle, 4);
  EXPECT_EQ(reader->GetSourceInst(1), copy->inst);
  EXPECT_EQ(copy->inst->GetSourceInst(1), n);
  EXPECT_EQ(copy->pendingPreds, 1);
  EXPECT_EQ(nn->pendingUses[0], 1);
  EXPECT_EQ(copy->pendingUses[0], 1);
  // Without a group register nothing holds the node back.
  EXPECT_TRUE(t.s.CanKeepGroupRegister(nn));
}

// A register group's register covers every member: it is chosen only once
// the last member issued, even when an earlier one's readers are done.
TEST(RegisterAssignment, GroupRegisterWaitsForItsLastMember) {
  Tables t(4);
  t.s.resources = t.f.model;
  t.s.threads = t.f.thread;
  t.s.block = t.f.body;
  t.s.attempt.registerAssignment = true;
  t.s.cycle = 5;
  IRInst* a = t.f.Input(kWriteX);
  IRInst* b = t.f.Input(PackChannels(1, 0, 1, 1));
  for (IRInst* i : {a, b}) i->writeChannels = WrittenOrConstChannelFlags(i->GetWriteMask());
  ListNode* na = t.s.NewNode(a, nullptr, 0);
  ListNode* nb = t.s.NewNode(b, nullptr, 0);
  RegGroup* g = &t.s.groupStore.emplace_back();
  g->members = 2;
  g->writtenChannels[0] = g->writtenChannels[1] = 1;
  na->regGroup = nb->regGroup = g;
  na->issueCycle = 2;
  g->firstIssue = 2;
  g->owner = na;
  g->issued = 1;
  t.s.AssignResultRegister(na);
  EXPECT_FALSE(a->TestFlag(6));
  EXPECT_EQ(g->reg, -1);
  nb->issueCycle = 3;
  g->issued = 2;
  t.s.AssignResultRegister(na);
  EXPECT_TRUE(a->TestFlag(6));
  EXPECT_EQ(g->reg, a->ops[0].number);
}

}  // namespace
}  // namespace orv::sc::testing
