// Branch flags on hand-built dominator chains: the blocks are linked only
// through their immediate dominators and construct links, which is all the
// step reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

bool Software(const Block* b) { return (b->flags & kBlockSoftwareForm) != 0; }

// top if > loop > outer if > mid > inner if > leaf, every if in software form;
// `sibling` is an if closed before `after`, which follows it inside mid, and
// `closedLoop` (in software form) a loop closed before `afterLoop`.
struct Nest {
  SchedFixture f;
  IfHeader* top = NewBlock<IfHeader>(f.c, false);
  LoopHeader* loop = NewBlock<LoopHeader>(f.c);
  IfHeader* outer = NewBlock<IfHeader>(f.c, false);
  Block* mid = NewBlock<Block>(f.c);
  IfHeader* inner = NewBlock<IfHeader>(f.c, false);
  Block* leaf = NewBlock<Block>(f.c);
  IfHeader* sibling = NewBlock<IfHeader>(f.c, false);
  IfFooter* siblingEnd = NewBlock<IfFooter>(f.c, sibling);
  Block* after = NewBlock<Block>(f.c);
  BreakBlock* brk = NewBlock<BreakBlock>(f.c, loop, 0);
  LoopHeader* closedLoop = NewBlock<LoopHeader>(f.c);
  Block* afterLoop = NewBlock<Block>(f.c);

  Nest() {
    top->idom = f.entry;
    loop->idom = top;
    outer->idom = loop;
    mid->idom = outer;
    inner->idom = mid;
    leaf->idom = inner;
    sibling->idom = mid;
    siblingEnd->idom = sibling;
    after->idom = siblingEnd;
    brk->idom = inner;
    closedLoop->idom = mid;
    closedLoop->postFooter->idom = closedLoop;
    afterLoop->idom = closedLoop->postFooter;
    closedLoop->flags |= kBlockSoftwareForm;
    for (Block* b : Ifs()) b->flags |= kBlockSoftwareForm;
  }
  std::vector<Block*> Ifs() const { return {top, outer, inner, sibling}; }
  // Which ifs are still in software form, top to sibling.
  std::string State() const {
    std::string s;
    for (Block* b : Ifs()) s += Software(b) ? '1' : '0';
    return s;
  }
};

TEST(BranchFlags, WalkClearsEnclosingIfsUpToASoftwareLoop) {
  struct Case {
    const char* name;
    int from;  // 0 leaf, 1 after, 2 afterLoop
    bool fetch;
    bool softwareLoop;
    const char* expect;  // top, outer, inner, sibling
  };
  const Case cases[] = {
      {"no fetch: the block alone", 0, false, false, "1111"},
      {"fetch: every enclosing if, past a branch loop", 0, true, false, "0001"},
      {"fetch: a software loop ends the walk", 0, true, true, "1001"},
      {"a closed if before the block is skipped", 1, true, true, "1011"},
      {"a closed software loop before the block is skipped", 2, true, true, "1011"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Nest n;
    if (k.softwareLoop) n.loop->flags |= kBlockSoftwareForm;
    Block* b = k.from == 0 ? n.leaf : (k.from == 1 ? n.after : n.afterLoop);
    if (k.fetch) b->flags |= kBlockHasFetch;
    MarkBranchFlags(b);
    EXPECT_EQ(n.State(), k.expect);
    EXPECT_EQ(Software(n.loop), k.softwareLoop);
  }
}

TEST(BranchFlags, HeadersStartAboveThemselves) {
  Nest n;
  // Without a fetch an if header walks nothing; with one, only what encloses it.
  MarkBranchFlags(n.inner);
  EXPECT_EQ(n.State(), "1111");
  n.inner->flags |= kBlockHasFetch;
  MarkBranchFlags(n.inner);
  EXPECT_EQ(n.State(), "0011");
  Nest m;
  m.loop->flags |= kBlockHasFetch;
  MarkBranchFlags(m.loop);
  EXPECT_EQ(m.State(), "0111");
}

TEST(BranchFlags, BreaksKeepTheIfsUpToTheirLoopUnlessItIsSoftware) {
  struct Case {
    const char* name;
    bool marker;
    bool softwareLoop;
    const char* expect;
  };
  const Case cases[] = {
      {"branch loop", false, false, "1001"},
      {"software loop without its marker byte", false, true, "1001"},
      {"marker byte on a branch loop", true, false, "1001"},
      {"software loop with its marker byte", true, true, "1111"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Nest n;
    n.loop->marker = k.marker ? 1 : 0;
    if (k.softwareLoop) n.loop->flags |= kBlockSoftwareForm;
    MarkBranchFlags(n.brk);
    EXPECT_EQ(n.State(), k.expect);
  }
  // A continue follows the same rule; with a fetch it walks past the loop.
  Nest n;
  ContinueBlock* cont = NewBlock<ContinueBlock>(n.f.c, n.loop, 0);
  cont->idom = n.leaf;
  cont->flags |= kBlockHasFetch;
  MarkBranchFlags(cont);
  EXPECT_EQ(n.State(), "0001");
}

TEST(BranchFlags, IfHeaderTakesTheSoftwareFormOnlyWhenItsConditionLetsIt) {
  auto refuses = [](const IfHeader*) { return false; };
  struct Case {
    const char* name;
    bool candidate;
    bool isStatic;
    bool conditionKeepsBranch;
    bool expect;
  };
  const Case cases[] = {
      {"candidate, condition lets it go", true, false, false, true},
      {"not a candidate", false, false, false, false},
      {"static if", true, true, false, false},
      {"condition keeps the branch", true, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SchedFixture f;
    IfHeader* h = k.isStatic ? NewBlock<IfHeaderStatic>(f.c, nullptr, 0u) : NewBlock<IfHeader>(f.c, false);
    h->idom = f.entry;
    if (k.candidate) h->flags |= kBlockSoftwareCandidate;
    if (k.conditionKeepsBranch) MarkBranchFlags(h);
    else MarkBranchFlags(h, refuses);
    EXPECT_EQ(Software(h), k.expect);
  }
  // The condition model is not built: by default every condition keeps it.
  SchedFixture f;
  IfHeader* h = NewBlock<IfHeader>(f.c, false);
  EXPECT_TRUE(ConditionKeepsBranch(h));
}

TEST(BranchFlags, PreparationRunsTheStepOnlyWithTheOption) {
  for (const bool on : {false, true}) {
    SchedFixture f;
    IfHeader* h = NewBlock<IfHeader>(f.c, false);
    f.cfg->InsertBlockBefore(f.body, h);
    h->idom = f.entry;
    h->flags |= kBlockSoftwareForm;
    f.body->idom = h;
    f.body->flags |= kBlockHasFetch;
    testing::SetOption(f.c, Option::BranchFlags, on);
    f.model->PrepareProgram(f.cfg);
    EXPECT_EQ(Software(h), !on);
  }
}

}  // namespace
}  // namespace orv::sc
