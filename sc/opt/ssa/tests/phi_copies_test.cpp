/*
 * Builds small graphs already in SSA form, runs InsertPhiCopies on them and checks the copies it
 * leaves in the predecessor blocks. The hand-made cases mostly share one loop shape and recognise
 * inserted copies by instruction flag 30; some also replay a block's copies on a map of registers,
 * so that a wrong order shows up as a wrong value. The last test instead generates register
 * programs and compares their outputs before BuildSsa, after it, and after the phi copies. The
 * passes change the graph in place, so the reference outputs have to be taken first.
 */
#include "sc/opt/ssa/phi_copies.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "sc/core/cfg/dominator.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/ssa/build_ssa.h"
#include "sc/opt/ssa/tests/register_programs.h"

namespace orv::sc::testing {
namespace {

// A graph already in SSA form: values are instructions named by their id.
struct SsaForm : CfgFixture {
  IrBuilder build{c};
  // Sets the graph flags by hand, since the hand-made graphs start out in SSA form and never go
  // through BuildSsa.
  SsaForm() { cfg->flags[0] |= kCfgLinkedMode | 0x2; }

  // The result location is numbered by the instruction's own id, so no two values share a register
  // unless a copy makes them.
  IRInst* Value(Block* b) {
    build.SetInsertPoint(b);
    IRInst* inst = build.Create(IrOp::IrMovFloat);
    inst->ops[0].number = inst->id;
    inst->ops[0].kind = 0;
    return inst;
  }
  // Source i + 1 belongs to predecessor i, so the list must follow the order in which the edges
  // into b were added. A null source holds the place of a value that does not exist yet, to be
  // linked later. Each phi is prepended, so the one created last stands first in the block.
  IRInst* Phi(Block* b, std::initializer_list<IRInst*> sources) {
    IRInst* phi = NewIRInst(IrOp::IrPhi, c);
    phi->sourceCount = static_cast<int32_t>(sources.size());
    phi->GrowOperand(static_cast<uint32_t>(sources.size()), c);
    phi->ops[0].number = phi->id;
    phi->ops[0].kind = 0;
    b->Prepend(phi);
    uint32_t i = 1;
    for (IRInst* s : sources) phi->LinkOperandTo(i++, s, cfg);
    return phi;
  }
  static std::vector<IRInst*> Copies(Block* b) {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->TestFlag(30)) out.push_back(i);
    return out;
  }
  // Runs the block's copies on registers by location number.
  static void RunCopies(Block* b, std::map<int32_t, int>& regs) {
    // Runs one copy after another, not all at once: a copy sees what earlier ones wrote.
    // Temporaries need no entry in regs beforehand, because the copy that fills one adds it.
    for (IRInst* copy : Copies(b)) regs[copy->ops[0].number] = regs[copy->GetSourceInst(1)->ops[0].number];
  }
};

// pre -> head <-> body, head -> after.
struct Loop : SsaForm {
  Block *pre = Plain(), *head = Plain(), *body = Plain(), *after = Plain();
  Loop() {
    AddEdge(entry, pre);
    // This edge is added before the one from body, so in the phis of head source 1 comes from pre
    // and source 2 from body.
    AddEdge(pre, head);
    AddEdge(head, body);
    AddEdge(body, head);
    AddEdge(head, after);
    AddEdge(after, exit);
  }
};

TEST(InsertPhiCopies, SwapAcrossABackEdgeTakesOneTemporaryAndThreeCopies) {
  Loop g;
  IRInst *a0 = g.Value(g.pre), *b0 = g.Value(g.pre);
  IRInst* pa = g.Phi(g.head, {a0, nullptr});
  IRInst* pb = g.Phi(g.head, {b0, pa});
  // The two phis read each other, so this link has to wait until pb exists.
  pa->LinkOperandTo(2, pb, g.cfg);

  const PhiCopyStats stats = InsertPhiCopies(g.cfg);
  EXPECT_EQ(stats.temporaries, 1);
  // With a cycle, one value must be saved first, for example t <- pa, pa <- pb, pb <- t. The edge
  // from pre reads a0 and b0, which no phi overwrites, so two plain copies do there.
  EXPECT_EQ(SsaForm::Copies(g.body).size(), 3u);
  EXPECT_EQ(SsaForm::Copies(g.pre).size(), 2u);
  // The phis now read the copies, and the copies swap the two registers.
  EXPECT_TRUE(pa->GetSourceInst(2)->TestFlag(30));
  EXPECT_TRUE(pb->GetSourceInst(1)->TestFlag(30));
  // Starts with pa = 1 and pb = 2. Without the temporary, both registers would end up with the
  // same number.
  std::map<int32_t, int> regs{{pa->id, 1}, {pb->id, 2}};
  SsaForm::RunCopies(g.body, regs);
  EXPECT_EQ(regs[pa->id], 2);
  EXPECT_EQ(regs[pb->id], 1);
  EXPECT_FALSE(g.cfg->TestFlag(1));
  EXPECT_TRUE(g.cfg->TestFlag(5));
  ComputeDominanceFrontiers(g.cfg);
  IrValidateOptions options;
  options.ssa = true;
  const IrReport report = ValidateIR(*g.cfg, options);
  EXPECT_TRUE(report.Ok()) << report.Text();
}

TEST(InsertPhiCopies, APhiThatReadsItselfNeedsNoCopyOnThatEdge) {
  Loop g;
  IRInst* a0 = g.Value(g.pre);
  IRInst* p = g.Phi(g.head, {a0, nullptr});
  p->LinkOperandTo(2, p, g.cfg);
  const PhiCopyStats stats = InsertPhiCopies(g.cfg);
  // The one copy is that of a0 in pre. On the back edge the value is already in p's register, so
  // the phi keeps itself as its source.
  EXPECT_EQ(stats.copies, 1);
  EXPECT_TRUE(SsaForm::Copies(g.body).empty());
  EXPECT_EQ(p->GetSourceInst(2), p);
}

// The chip's thread model names one value long-latency.
struct OneSlowValue final : ThreadModel {
  using ThreadModel::ThreadModel;
  const IRInst* slow = nullptr;
  bool IsLongLatency(IRInst* inst) override { return inst == slow; }
};

TEST(InsertPhiCopies, CopiesOfLongLatencyValuesAreMarked) {
  Loop g;
  OneSlowValue threads(g.c);
  IRInst *a0 = g.Value(g.pre), *slow = g.Value(g.body);
  threads.slow = slow;
  ThreadModel* saved = g.c->chip->threadModel;
  g.c->chip->threadModel = &threads;
  g.Phi(g.head, {a0, slow});
  InsertPhiCopies(g.cfg);
  // Put back before the first ASSERT, which may leave the test early: threads is destroyed before
  // g, and the chip would be left pointing at a dead object.
  g.c->chip->threadModel = saved;
  ASSERT_EQ(SsaForm::Copies(g.body).size(), 1u);
  EXPECT_TRUE(SsaForm::Copies(g.body)[0]->TestFlag(10));
  EXPECT_FALSE(SsaForm::Copies(g.pre)[0]->TestFlag(10));
}

TEST(InsertPhiCopies, ChainsAreOrderedWithoutTemporaries) {
  // p1 <- p2 <- p3 <- v: every register is read before it is written.
  Loop g;
  IRInst *a = g.Value(g.pre), *b = g.Value(g.pre), *d = g.Value(g.pre), *v = g.Value(g.body);
  IRInst* p1 = g.Phi(g.head, {a, nullptr});
  IRInst* p2 = g.Phi(g.head, {b, nullptr});
  IRInst* p3 = g.Phi(g.head, {d, v});
  // The phis stand in the block as p3, p2, p1, the reverse of a usable copy order. Copying in that
  // order would write p3 first and carry v's 4 into all three registers; p1, p2, p3 gives 2, 3, 4.
  p1->LinkOperandTo(2, p2, g.cfg);
  p2->LinkOperandTo(2, p3, g.cfg);
  const PhiCopyStats stats = InsertPhiCopies(g.cfg);
  EXPECT_EQ(stats.temporaries, 0);
  std::map<int32_t, int> regs{{p1->id, 1}, {p2->id, 2}, {p3->id, 3}, {v->id, 4}};
  SsaForm::RunCopies(g.body, regs);
  EXPECT_EQ(regs[p1->id], 2);
  EXPECT_EQ(regs[p2->id], 3);
  EXPECT_EQ(regs[p3->id], 4);
}

TEST(InsertPhiCopies, ALoopExitRightAfterItsHeaderCopiesInTheHeadersPredecessors) {
  SsaForm g;
  Block* pre = g.Plain();
  auto* head = g.Linked<LoopHeader>();
  Block* body = g.Plain();
  Block* leave = g.Plain();  // the exit block, straight after the header
  auto* post = g.Linked<PostLoopFooter>(head);
  Block* other = g.Plain();
  AddEdge(g.entry, pre);
  AddEdge(pre, head);
  AddEdge(head, leave);
  AddEdge(head, body);
  AddEdge(body, head);
  AddEdge(leave, post);
  AddEdge(pre, other);  // a second way into the post footer
  AddEdge(other, post);
  AddEdge(post, g.exit);
  IRInst *x = g.Value(pre), *y = g.Value(other);
  // Source 1 is for the edge from leave and source 2 for the one from other. x is defined in pre,
  // ahead of the header, so its copy can be placed there and leave stays empty.
  g.Phi(post, {x, y});
  InsertPhiCopies(g.cfg);
  EXPECT_TRUE(SsaForm::Copies(leave).empty());
  EXPECT_EQ(SsaForm::Copies(pre).size(), 1u);
}

TEST(InsertPhiCopies, PartialCopiesOfComplementaryChannelsPair) {
  // An x-only and a w-only copy on one edge. Chips that pair partial copies
  // (option 83 off) pair them; under option 83 the w-only copy pairs with
  // the copy before it; elsewhere nothing pairs.
  struct Case {
    bool chipPairs;
    bool option83;
    bool paired;
  };
  for (const Case& k : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(::testing::Message() << k.chipPairs << k.option83);
    Loop g;
    if (k.chipPairs) g.c->chip->flagWord |= 1u << 29;
    SetOption(g.c, Option::ScalarizeW, k.option83);
    IRInst *a0 = g.Value(g.pre), *b0 = g.Value(g.pre), *a1 = g.Value(g.body), *b1 = g.Value(g.body);
    IRInst* pw = g.Phi(g.head, {b0, b1});
    IRInst* px = g.Phi(g.head, {a0, a1});  // first in the block: its copy goes first
    // The result's swizzle field holds its write mask. The copies are expected to take over the
    // mask of their phi, which is how the checks below tell them apart.
    pw->ops[0].swizzle = kWriteW;
    px->ops[0].swizzle = kWriteX;
    InsertPhiCopies(g.cfg);
    const std::vector<IRInst*> copies = SsaForm::Copies(g.body);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]->GetWriteMask(), kWriteX);
    EXPECT_EQ(copies[1]->GetWriteMask(), kWriteW);
    EXPECT_EQ(g.body->NextInst(copies[0]), copies[1]);
    // Flag 2 on an instruction pairs it with the next one, so it is expected on the first copy
    // alone, and the two must be adjacent.
    EXPECT_EQ(copies[0]->TestFlag(2), k.paired);
    EXPECT_FALSE(copies[1]->TestFlag(2));
  }
}

TEST(InsertPhiCopies, TwoJoinSuccessorsWithPhisFailInsteadOfLosingCopies) {
  SsaForm g;
  Block *a = g.Plain(), *j1 = g.Plain(), *j2 = g.Plain(), *o = g.Plain();
  AddEdge(g.entry, a);
  AddEdge(g.entry, o);
  AddEdge(a, j1);
  AddEdge(a, j2);
  AddEdge(o, j1);
  AddEdge(o, j2);
  AddEdge(j1, g.exit);
  AddEdge(j2, g.exit);
  IRInst *x = g.Value(a), *y = g.Value(o);
  // Both a and o lead to two joins with phis. The pass is expected to give up with an internal
  // error status, which RunArmed returns here.
  g.Phi(j1, {x, y});
  g.Phi(j2, {x, y});
  EXPECT_EQ(g.c->RunArmed([&] { InsertPhiCopies(g.cfg); }), kStatusInternal);
}

// Generated register programs give the same outputs before SSA
// construction, in SSA form and after the phi copies, on several paths.
TEST(SsaPasses, GeneratedProgramsKeepTheirOutputsThroughBothPasses) {
  // A fixed start value makes every run the same. The generator's state carries on from program to
  // program, so the "seed" in a failure message is an iteration number: to reach that program
  // again, the loop has to run from the start.
  std::mt19937 random(7);
  int withPhis = 0;
  for (int seed = 0; seed < 300; ++seed) {
    std::vector<uint8_t> bytes(256);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    RegisterBytes source{bytes.data(), bytes.size()};
    RegisterProgram p;
    p.Generate(source);
    std::vector<std::vector<uint8_t>> paths(4);
    for (auto& path : paths) {
      // One byte is used per two-way branch. When the 64 are used up, branches take their first
      // successor, which stays in a loop, until the interpreter's step limit sends them to the
      // second.
      path.resize(64);
      for (uint8_t& b : path) b = static_cast<uint8_t>(random());
    }
    std::vector<RegisterProgram::Run> before;
    for (auto& path : paths) before.push_back(p.Execute(RegisterProgram::Mode::Registers, path));

    const SsaStats ssa = BuildSsa(p.cfg);
    withPhis += ssa.phis > 0;
    IrValidateOptions options;
    options.ssa = true;
    IrReport report = ValidateIR(*p.cfg, options);
    ASSERT_TRUE(report.Ok()) << "seed " << seed << ": " << report.Text();
    for (size_t i = 0; i < paths.size(); ++i) {
      const auto run = p.Execute(RegisterProgram::Mode::Links, paths[i]);
      ASSERT_TRUE(run.finished && before[i].finished);
      // Outputs are compared bit for bit, so equal NaNs match while 0 and -0 differ.
      ASSERT_TRUE(SameOutputs(run.outputs, before[i].outputs)) << "seed " << seed << " path " << i;
    }

    InsertPhiCopies(p.cfg);
    report = ValidateIR(*p.cfg, options);
    ASSERT_TRUE(report.Ok()) << "seed " << seed << ": " << report.Text();
    for (size_t i = 0; i < paths.size(); ++i) {
      // In this mode phis do nothing and sources are read by result location, so a missing or
      // misordered copy changes the outputs.
      const auto run = p.Execute(RegisterProgram::Mode::Locations, paths[i]);
      ASSERT_TRUE(SameOutputs(run.outputs, before[i].outputs)) << "seed " << seed << " path " << i;
    }
  }
  // The generator reaches joins and loops.
  EXPECT_GT(withPhis, 100);
}

}  // namespace
}  // namespace orv::sc::testing
