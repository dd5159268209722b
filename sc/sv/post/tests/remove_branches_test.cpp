// Branch removal: threading through s_branch chains, branches to the next
// block, skipped short then-parts with their EXEC write, and inverted
// conditional branches; block edges never change.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sc/sv/post/remove_branches.h"
#include "sc/sv/post/tests/post_program.h"
#include "sc/sv/sc_validate.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

using EdgeList = std::vector<std::vector<int32_t>>;

// Flattens each block to its successor ids, a -1, then its wave successor ids. The -1 keeps the
// two lists apart: an edge to block 3 gives {3, -1} as a plain edge and {-1, 3} as a wave edge.
// Order counts too, so swapped successors also show as a change.
EdgeList Edges(const SCCFG* cfg) {
  EdgeList out;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    std::vector<int32_t> e;
    for (uint32_t k = 0; k < b->SuccCount(); ++k) e.push_back(SCBlockSuccessor(b, static_cast<int32_t>(k))->id);
    e.push_back(-1);
    for (uint32_t k = 0; k < b->waveSuccs.size; ++k) e.push_back(SCBlockWaveSuccessor(b, static_cast<int32_t>(k))->id);
    out.push_back(e);
  }
  return out;
}

// The edges are recorded after Finish and compared right after the pass, so a difference can only
// come from the pass. The checks do not abort, and the pass's own count is returned for the caller
// to compare.
uint32_t RunRemoval(PostProgram& p) {
  p.Finish();
  const EdgeList before = Edges(p.cfg);
  SCRemoveBranches pass(p.C(), p.cfg);
  const uint32_t n = pass.Run();
  EXPECT_EQ(Edges(p.cfg), before);
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  return n;
}

// Only meaningful for a branch, whose operand 0 carries the target block.
SCBlock* LabelOf(const SCInst* i) { return i->GetSrcOperand(0)->block; }

TEST(RemoveBranches, ThreadsThroughBranchBlocks) {
  PostProgram p;
  SCBlock* a = p.entry;
  SCBlock* mid = p.Block();
  SCBlock* t1 = p.Block();
  SCBlock* t2 = p.Block();
  SCBlock* gap = p.Block();
  SCBlock* t3 = p.Block();
  p.cur = a;
  p.SMovImm(4, 1);
  SCInst* br = p.Branch(O::s_cbranch_scc1, t1);
  p.Edge(a, t1);
  p.Edge(a, mid);
  p.cur = mid;
  // Keeps mid from holding nothing but its s_branch. Otherwise a, mid and t1 would form the
  // conditional-over-a-branch shape, and the label could move for that reason instead of by
  // threading.
  p.VMovImm(1, 2);
  p.Branch(O::s_branch, t3);
  p.Edge(mid, t3);
  p.Branch(O::s_branch, t2, t1);
  p.Edge(t1, t2);
  p.Branch(O::s_branch, t3, t2);
  p.Edge(t2, gap);
  p.Edge(gap, t3);
  p.cur = gap;
  p.VMovImm(2, 2);
  p.cur = t3;
  p.ExportColour({1, 2});
  RunRemoval(p);
  // The label skips t1 and t2, while a keeps its edge to t1, as RunRemoval requires. After the
  // pass a label and the edges of its block may therefore name different blocks.
  EXPECT_EQ(LabelOf(br), t3);
}

TEST(RemoveBranches, ChainsThatCycleStop) {
  PostProgram p;
  SCBlock* a = p.entry;
  SCBlock* mid = p.Block();
  SCBlock* t1 = p.Block();
  SCBlock* t2 = p.Block();
  SCBlock* self = p.Block();
  p.cur = a;
  SCInst* br = p.Branch(O::s_cbranch_scc1, t1);
  p.Edge(a, t1);
  p.Edge(a, mid);
  p.cur = mid;
  p.VMovImm(1, 2);
  SCInst* toSelf = p.Branch(O::s_branch, self);
  p.Edge(mid, self);
  p.Branch(O::s_branch, t2, t1);
  p.Edge(t1, t2);
  p.Branch(O::s_branch, t1, t2);
  p.Edge(t2, t1);
  p.Branch(O::s_branch, self, self);
  p.Edge(self, self);
  RunRemoval(p);
  // Both blocks lie on the same cycle, so either label behaves alike; the test leaves open where
  // the walk stops, only that it does.
  EXPECT_TRUE(LabelOf(br) == t1 || LabelOf(br) == t2);
  EXPECT_EQ(LabelOf(toSelf), self);
}

// A branch whose target follows over empty blocks goes; s_cbranch_execz too.
TEST(RemoveBranches, BranchesToWhatFollowsGo) {
  for (O op : {O::s_cbranch_scc0, O::s_cbranch_execz, O::s_branch}) {
    PostProgram p;
    SCBlock* a = p.entry;
    SCBlock* empty = p.Block();
    SCBlock* t = p.Block();
    p.cur = a;
    p.VMovImm(1, 2);
    p.Branch(op, t);
    p.Edge(a, empty);
    p.Edge(empty, t);
    // A block ending in s_branch has a single successor, so only the conditional opcodes get the
    // second edge.
    if (op != O::s_branch) p.Edge(a, t);
    p.cur = t;
    p.ExportColour({1});
    EXPECT_EQ(RunRemoval(p), 1u) << SCRow(op).mnemonic;
    EXPECT_EQ(a->LastInst()->opcode, O::v_mov_b32);
  }
}

// Q: cond -> T; B: s_branch X; T follows B.
TEST(RemoveBranches, ConditionalOverABranchIsInverted) {
  struct Case {
    O cond, inverted;
  };
  // The row whose two opcodes are equal marks a branch that must stay as it is: s_cbranch_execz
  // keeps its label and b keeps its s_branch.
  for (Case c : {Case{O::s_cbranch_scc0, O::s_cbranch_scc1}, Case{O::s_cbranch_scc1, O::s_cbranch_scc0},
                 Case{O::s_cbranch_vccnz, O::s_cbranch_vccz}, Case{O::s_cbranch_vccz, O::s_cbranch_vccnz},
                 Case{O::s_cbranch_execz, O::s_cbranch_execz}}) {
    PostProgram p;
    SCBlock* q = p.entry;
    SCBlock* b = p.Block();
    SCBlock* t = p.Block();
    SCBlock* x = p.Block();
    p.cur = q;
    p.VMovImm(1, 2);
    SCInst* cond = p.Branch(c.cond, t);
    p.Edge(q, b);
    p.Edge(q, t);
    p.Branch(O::s_branch, x, b);
    p.Edge(b, x);
    p.cur = t;
    // Gives t an instruction. If t were empty, x would follow over empty blocks and further
    // branches could go, which would upset the counts below.
    p.VMovImm(2, 3);
    p.Edge(t, x);
    p.cur = x;
    p.ExportColour({1});
    const uint32_t n = RunRemoval(p);
    const bool inverts = c.cond != c.inverted;
    // An inversion counts as one removal: cond stays with a new opcode and the label x, and the
    // s_branch in b goes, leaving b empty.
    EXPECT_EQ(n, inverts ? 1u : 0u) << SCRow(c.cond).mnemonic;
    EXPECT_EQ(cond->opcode, c.inverted);
    EXPECT_EQ(LabelOf(cond), inverts ? x : t);
    EXPECT_EQ(SCBlockHasInstructions(b), !inverts);
  }
}

// H: [W: exec write] s_cbranch_execz E; S (then-part) -> E, wave edge S -> E.
struct IfShape {
  PostProgram p;
  SCBlock *h, *s, *e;
  SCInst *w, *skip;
  // The callback fills the then-part s. The flag picks how e starts: with a write of EXEC, which
  // makes w's value dead once s is empty, or with a copy of EXEC to s10, which still needs it.
  explicit IfShape(const std::function<void(PostProgram&)>& then, bool exitOverwritesExec = true) {
    auto* r = ArenaMake<IfThenElse>(p.arena, nullptr, nullptr);
    r->parent = p.main;
    h = p.Block(r);
    s = p.Block(r);
    e = p.Block(r);
    // The region is made before its blocks because they take it as an argument, so entry and exit
    // are filled in afterwards.
    r->entry = h;
    r->exit = e;
    p.Edge(p.entry, h);
    p.cur = p.entry;
    p.VMovImm(1, 0);
    p.cur = h;
    w = p.f.New(O::s_mov_b64);
    w->SetSrcImmed(0, 0xF, p.C());
    p.Dst(w, 0, K::Exec, 0, 8);
    p.Emit(w);
    skip = p.Branch(O::s_cbranch_execz, e);
    p.Edge(h, s);
    p.Edge(h, e);
    p.Edge(s, e);
    SCBlockAddWaveEdge(s, e);
    p.cur = s;
    then(p);
    p.cur = e;
    if (exitOverwritesExec) {
      SCInst* restore = p.f.New(O::s_mov_b64);
      restore->SetSrcImmed(0, ~0u, p.C());
      p.Dst(restore, 0, K::Exec, 0, 8);
      p.Emit(restore);
    } else {
      SCInst* save = p.f.New(O::s_mov_b64);
      p.Src(save, 0, K::Exec, 0, 8);
      p.Dst(save, 0, K::Sgpr, 10, 8);
      p.Emit(save);
    }
    p.ExportColour({1});
  }
  // Compares addresses only and does not look into i, so it can be asked about an instruction the
  // pass has taken out.
  bool Has(const SCInst* i) const {
    for (SCInst* k : PostProgram::Insts(h)) {
      if (k == i) return true;
    }
    return false;
  }
};

TEST(RemoveBranches, ShortThenPartsLoseTheirSkip) {
  struct Case {
    const char* name;
    int32_t vector, scalar;
    bool removed;
  };
  // Four vector instructions are the longest then-part here that loses its skip. A scalar
  // instruction keeps it, since it would take effect even with EXEC zero.
  const Case cases[] = {
      {"four vector instructions", 4, 0, true},
      {"five vector instructions", 5, 0, false},
      {"one scalar instruction", 0, 1, false},
      {"one vector instruction", 1, 0, true},
  };
  for (const Case& c : cases) {
    IfShape shape([&](PostProgram& p) {
      // Starts at v2 so that v1, which e exports, is left alone.
      for (int32_t k = 0; k < c.vector; ++k) p.VMovImm(2 + k, k);
      for (int32_t k = 0; k < c.scalar; ++k) p.SMovImm(4 + k, k);
    });
    SCInst* skip = shape.skip;
    const bool before = shape.Has(skip);
    ASSERT_TRUE(before);
    const uint32_t n = RunRemoval(shape.p);
    EXPECT_EQ(n, c.removed ? 1u : 0u) << c.name;
    EXPECT_EQ(shape.h->LastInst()->opcode, c.removed ? O::s_mov_b64 : O::s_cbranch_execz) << c.name;
    // A non-empty then-part keeps the EXEC write.
    EXPECT_TRUE(shape.Has(shape.w)) << c.name;
  }
}

TEST(RemoveBranches, EmptyThenPartDropsTheExecWriteOnlyWhenOverwritten) {
  for (bool overwritten : {true, false}) {
    IfShape shape([](PostProgram&) {}, overwritten);
    SCInst* w = shape.w;
    // The count is 1 in both rounds, although one of them also drops w: removed EXEC writes are
    // not counted.
    EXPECT_EQ(RunRemoval(shape.p), 1u);
    EXPECT_EQ(shape.Has(w), !overwritten) << overwritten;
    // With both w and the branch gone h can be empty, so it is checked for instructions before
    // LastInst is read.
    EXPECT_FALSE(SCBlockHasInstructions(shape.h) && shape.h->LastInst()->opcode == O::s_cbranch_execz);
  }
}

}  // namespace
}  // namespace orv::sc::testing
