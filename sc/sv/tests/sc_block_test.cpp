// Blocks, edges, dominator links, graph edits, orders, frontiers, the pinned
// set and regions; dominators and frontiers against brute force on random
// graphs, the program check after every edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// Builds small control flow graphs by hand, applies one block, edge, dominator or region operation
// at a time, and compares the result with written-out id lists or with a brute-force answer. The
// helpers turn arena vectors and linked chains into plain id vectors, which also makes order part
// of the comparison. Blocks are numbered from 0 as they are created, so the ids in the expected
// lists match creation order. Edges, dominator links and regions are separate state that a test
// must set up consistently before it calls ExpectValid, which runs the program check and prints
// the listing on failure.
std::vector<int32_t> Ids(const ArenaVector& v) {
  std::vector<int32_t> out;
  for (uint32_t i = 0; i < v.size; ++i) out.push_back(reinterpret_cast<SCBlock*>(v.data[i])->id);
  return out;
}

// Follows firstChild and nextSibling, so the result has the order of the chain. It does not look
// at lastChild; a stale lastChild has to be checked separately.
std::vector<int32_t> Children(const SCBlock* b) {
  std::vector<int32_t> out;
  for (const SCBlock* c = b->firstChild; c; c = c->nextSibling) out.push_back(c->id);
  return out;
}

// Walks the linked instructions from the front. Unlinked instructions do not appear, even though
// they keep their block pointer.
std::vector<int32_t> InstIds(const SCBlock* b) {
  std::vector<int32_t> out;
  for (const SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) out.push_back(i->id);
  return out;
}

// Regions live in the shader arena with the rest of the program, so the tests hold plain pointers
// and free nothing.
template <class R, class... Args>
R* Region(SvFixture& f, Args... args) {
  return ArenaMake<R>(f.compiler.arenas[kSCShaderArena], args...);
}

// A main function over `blocks` (first entry, last exit), every block in it.
FuncRegion* MainOver(SvFixture& f, const std::vector<SCBlock*>& blocks) {
  auto* main = Region<FuncRegion>(f, blocks.front(), blocks.back());
  main->isMain = 1;
  f.Cfg()->regions.PushBack(main);
  // Sets the region of the listed blocks and of no others. Callers with nested regions overwrite
  // it afterwards, so this has to run first.
  for (SCBlock* b : blocks) b->region = main;
  return main;
}

// Uses EXPECT, so a broken program is reported with its listing and the test goes on.
void ExpectValid(SvFixture& f) {
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(f.Cfg(), &problem)) << problem << "\n" << SCListProgram(f.Cfg());
}

// Phis stay at the front and control flow at the end, whatever order the insertions come in. Here
// the branch goes in before the mov and the add, yet the block ends as phi, phi, add, mov, branch.
TEST(SCBlockInsts, InsertionPlaces) {
  SvFixture f;
  SCBlock* b = f.Cfg()->NewBlock();
  SCInst* phi1 = f.New(O::phi);
  SCBlockInsertAfterPhis(b, phi1);  // empty: appends
  SCInst* phi2 = f.New(O::phi);
  SCBlockInsertAfterPhis(b, phi2);  // only phis: appends
  EXPECT_EQ(InstIds(b), (std::vector<int32_t>{phi1->id, phi2->id}));
  SCInst* branch = f.New(O::s_branch);
  SCBlockInsertBeforeControlFlow(b, branch);  // no control flow at the end: appends
  SCInst* mov = f.New(O::v_mov_b32);
  SCBlockInsertBeforeControlFlow(b, mov);
  SCInst* add = f.New(O::v_add_f32);
  SCBlockInsertAfterPhis(b, add);
  EXPECT_EQ(InstIds(b), (std::vector<int32_t>{phi1->id, phi2->id, add->id, mov->id, branch->id}));
  EXPECT_EQ(SCBlockLastControlFlowInst(b), branch);
  EXPECT_EQ(SCBlockFirstNonPhi(b), add);
  EXPECT_EQ(mov->block, b);

  SCBlock* c = f.Cfg()->NewBlock();
  SCBlockAppend(c, f.New(O::v_mov_b32));
  SCInst* first = c->FirstInst();
  SCInst* p = f.New(O::phi);
  SCBlockInsertAfterPhis(c, p);  // starts with a non-phi: prepends
  EXPECT_EQ(c->FirstInst(), p);
  EXPECT_EQ(SCBlockFirstNonPhi(c), first);
  EXPECT_EQ(SCBlockLastControlFlowInst(c), nullptr);

  // Unlinking sets the removed flag but keeps the block pointer, so mov->block alone does not tell
  // whether the instruction is linked. Inserting it again clears the flag.
  SCBlockUnlink(mov);
  EXPECT_TRUE(mov->flags & kSCInstRemoved);
  EXPECT_EQ(mov->block, b);
  EXPECT_EQ(InstIds(b), (std::vector<int32_t>{phi1->id, phi2->id, add->id, branch->id}));
  SCBlockInsertAfter(b, add, mov);
  EXPECT_FALSE(mov->flags & kSCInstRemoved);
  SCBlockPrepend(c, f.New(O::s_nop));
  EXPECT_EQ(c->FirstInst()->opcode, O::s_nop);
  // By now c holds the nop, the phi and the first mov.
  EXPECT_FALSE(SCBlockHasOneInstruction(c));
  EXPECT_TRUE(SCBlockHasInstructions(c));
}

// Ordinary edges behave as a set with a stable order: adding one twice leaves one entry, removing
// an absent one changes nothing, and a lookup that misses returns null or -1.
TEST(SCBlockEdges, AddRemoveAndLookups) {
  SvFixture f;
  SCBlock* a = f.Cfg()->NewBlock();
  SCBlock* b = f.Cfg()->NewBlock();
  SCBlock* c = f.Cfg()->NewBlock();
  SCBlockAddEdge(a, b);
  SCBlockAddEdge(a, b);
  SCBlockAddEdge(a, c);
  EXPECT_EQ(Ids(a->succs), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(b->preds), (std::vector<int32_t>{0}));
  SCBlockRemoveEdge(b, c);  // absent: nothing
  EXPECT_EQ(a->SuccCount(), 2u);
  EXPECT_EQ(SCBlockSuccessor(a, 1), c);
  EXPECT_EQ(SCBlockSuccessor(a, 2), nullptr);
  EXPECT_EQ(SCBlockSuccessor(a, -1), nullptr);
  EXPECT_EQ(SCBlockSuccessorIndex(a, c), 1);
  EXPECT_EQ(SCBlockPredecessorIndex(c, b), -1);
  SCBlockRemoveEdge(a, b);
  // Removing b closes the gap, so c moves from index 1 to index 0. Successor indexes held across a
  // removal are no longer valid.
  EXPECT_EQ(Ids(a->succs), (std::vector<int32_t>{2}));
  EXPECT_FALSE(SCBlockHasEdge(a, b));
  // Wave edges are kept in lists of their own. b gets a wave edge to c, and the ordinary edge
  // lookup still finds none.
  SCBlockAddWaveEdge(b, c);
  SCBlockAddWaveEdge(b, c);
  EXPECT_EQ(b->waveSuccs.size, 1u);
  EXPECT_TRUE(SCBlockHasWaveEdge(b, c));
  EXPECT_EQ(SCBlockWavePredecessorIndex(c, b), 0);
  EXPECT_EQ(SCBlockWaveSuccessor(b, 0), c);
  EXPECT_FALSE(SCBlockHasEdge(b, c));
  SCBlockReplaceSuccessor(a, c, b);
  SCBlockReplacePredecessor(c, a, b);
  EXPECT_EQ(SCBlockSuccessor(a, 0), b);
  EXPECT_EQ(SCBlockPredecessor(c, 0), b);

  auto* callee = Region<FuncRegion>(f, c, c);
  // A given index fills that slot and -1 appends. Slot 3 stretches the list to four entries and
  // the append lands at index 4, which makes five, with slots 0 to 2 belonging to no caller.
  SCBlockSetCallTarget(a, callee, 3);
  SCBlockSetCallTarget(b, callee, -1);
  EXPECT_EQ(callee->callSites.size, 5u);
  EXPECT_EQ(callee->CallSiteIndex(a), 3);
  EXPECT_EQ(callee->CallSiteIndex(b), 4);
  EXPECT_EQ(callee->CallSiteIndex(c), -1);
  EXPECT_EQ(a->callTarget, callee);
}

// The children of a dominator form a chain whose order must survive removals at both ends.
// lastChild has to follow as well, or the next append would be attached to a block that has left
// the chain.
TEST(SCBlockDominators, ChildChainsKeepTheirOrder) {
  SvFixture f;
  std::vector<SCBlock*> b;
  for (int i = 0; i < 6; ++i) b.push_back(f.Cfg()->NewBlock());
  for (int i = 1; i < 5; ++i) SCBlockSetImmediateDominator(b[0], b[i]);
  EXPECT_EQ(Children(b[0]), (std::vector<int32_t>{1, 2, 3, 4}));
  SCBlockRemoveDominatorChild(b[0], b[4]);  // the last one
  SCBlockRemoveDominatorChild(b[0], b[1]);  // the first one
  SCBlockRemoveDominatorChild(b[0], b[5]);  // not a child: nothing
  EXPECT_EQ(Children(b[0]), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(b[4]->idom, nullptr);
  // Block 5 goes behind 3, which became the last child when 4 was removed.
  SCBlockSetImmediateDominator(b[0], b[5]);
  EXPECT_EQ(Children(b[0]), (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(b[0]->lastChild, b[5]);
  SCBlockSetImmediateDominator(b[3], b[4]);
  // Dominance is transitive along the idom links, here 4 to 3 to 0, and a block dominates itself.
  EXPECT_TRUE(SCBlockDominates(b[0], b[4]));
  EXPECT_TRUE(SCBlockDominates(b[4], b[4]));
  EXPECT_FALSE(SCBlockDominates(b[2], b[4]));
  EXPECT_FALSE(SCBlockDominates(b[0], nullptr));
  // A null dominator leaves the block without one.
  SCBlockSetImmediateDominator(nullptr, b[1]);
  EXPECT_EQ(b[1]->idom, nullptr);

  // A function exit dominated by a block on the way; not by a side branch.
  SvFixture g;
  std::vector<SCBlock*> d;
  // A diamond: 0 branches to 1 and 2, which join in 3. The exit is 3, the last block given to
  // MainOver.
  for (int i = 0; i < 4; ++i) d.push_back(g.Cfg()->NewBlock());
  SCBlockAddEdge(d[0], d[1]);
  SCBlockAddEdge(d[0], d[2]);
  SCBlockAddEdge(d[1], d[3]);
  SCBlockAddEdge(d[2], d[3]);
  for (int i = 1; i < 4; ++i) SCBlockSetImmediateDominator(d[0], d[i]);
  MainOver(g, d);
  EXPECT_TRUE(SCBlockDominatesFunctionExit(d[0]));
  EXPECT_TRUE(SCBlockDominatesFunctionExit(d[3]));
  // The path through 2 reaches the exit without passing 1.
  EXPECT_FALSE(SCBlockDominatesFunctionExit(d[1]));
  ExpectValid(g);
}

// Starts from a diamond with edges 0 to 1 and 2, and both to 3. The flag tells the split whether
// the successor is dominated by the predecessor, and so whether the new block must come between
// them in the dominator tree.
TEST(SCBlockEdits, SplitEdge) {
  SvFixture f;
  std::vector<SCBlock*> b;
  for (int i = 0; i < 4; ++i) b.push_back(f.Cfg()->NewBlock());
  SCBlockAddEdge(b[0], b[1]);
  SCBlockAddEdge(b[0], b[2]);
  SCBlockAddEdge(b[1], b[3]);
  SCBlockAddEdge(b[2], b[3]);
  for (int i = 1; i < 4; ++i) SCBlockSetImmediateDominator(b[0], b[i]);
  MainOver(f, b);
  // 0 -> 2 with 2 dominated by 0: the new block takes 2's place among 0's children.
  SCBlock* n = SCBlockSplitEdge(b[0], b[2], true);
  ASSERT_NE(n, nullptr);
  // The split does not assign a region here, and the program check rejects a block without one, so
  // the test sets it before validating.
  n->region = b[0]->region;
  EXPECT_EQ(n->id, 4);
  EXPECT_EQ(SCBlockNextInList(b[0]), n);
  EXPECT_EQ(Ids(b[0]->succs), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(Ids(b[2]->preds), (std::vector<int32_t>{4}));
  // The new block 4 stands where 2 stood, between 1 and 3, and 2 becomes its child.
  EXPECT_EQ(Children(b[0]), (std::vector<int32_t>{1, 4, 3}));
  EXPECT_EQ(Children(n), (std::vector<int32_t>{2}));
  ExpectValid(f);
  // 1 -> 3 with 3 not dominated by 1: the new block is 1's last child.
  SCBlock* m = SCBlockSplitEdge(b[1], b[3], false);
  ASSERT_NE(m, nullptr);
  m->region = b[0]->region;
  // Block 3 keeps 0 as its dominator, because it can still be reached through 2. The new block 5
  // dominates nothing and is placed directly before 3 in the list.
  EXPECT_EQ(m->next, b[3]);
  EXPECT_EQ(Children(b[1]), (std::vector<int32_t>{5}));
  ExpectValid(f);
  // An absent edge: no block.
  const int32_t counter = f.Cfg()->blockCounter;
  const uint32_t count = f.Cfg()->blocks.Count();
  EXPECT_EQ(SCBlockSplitEdge(b[3], b[0], true), nullptr);
  EXPECT_EQ(f.Cfg()->blockCounter, counter);
  EXPECT_EQ(f.Cfg()->blocks.Count(), count);
}

// entry -> header -> b -> s -> footer -> header, header -> exit (a loop in
// the main function); b and s in the loop region.
struct MergeFixture {
  SvFixture f;
  std::vector<SCBlock*> blk;
  FuncRegion* main = nullptr;
  WhileLoop* loop = nullptr;
  // The values equal the block ids, because the constructor creates the blocks in this order. kEnd
  // is the number of blocks.
  enum { kEntry, kHeader, kB, kS, kFooter, kExit, kEnd };

  MergeFixture() {
    for (int i = 0; i < kEnd; ++i) blk.push_back(f.Cfg()->NewBlock());
    SCBlockAddEdge(blk[kEntry], blk[kHeader]);
    SCBlockAddEdge(blk[kHeader], blk[kB]);
    SCBlockAddEdge(blk[kHeader], blk[kExit]);
    SCBlockAddEdge(blk[kB], blk[kS]);
    SCBlockAddEdge(blk[kS], blk[kFooter]);
    SCBlockAddEdge(blk[kFooter], blk[kHeader]);
    SCBlockSetImmediateDominator(blk[kEntry], blk[kHeader]);
    SCBlockSetImmediateDominator(blk[kHeader], blk[kB]);
    SCBlockSetImmediateDominator(blk[kHeader], blk[kExit]);
    SCBlockSetImmediateDominator(blk[kB], blk[kS]);
    SCBlockSetImmediateDominator(blk[kS], blk[kFooter]);
    // Passes just the entry and the exit, since their positions in the list define the region's
    // ends. The next line gives the remaining blocks their region.
    main = MainOver(f, {blk[kEntry], blk[kExit]});
    for (SCBlock* b : blk) b->region = main;
    loop = Region<WhileLoop>(f, blk[kHeader], blk[kExit], blk[kFooter]);
    loop->parent = main;
    loop->depth = 1;
    // The exit block counts as part of the loop's region although it is main's exit too. Just the
    // entry block remains in main.
    for (int i : {kHeader, kB, kS, kFooter, kExit}) blk[i]->region = loop;
    // B and S get two instructions apiece so that a merge has something to move; the other blocks
    // stay empty.
    for (int i : {kB, kS}) {
      SCBlockAppend(blk[i], f.New(O::v_mov_b32));
      SCBlockAppend(blk[i], f.New(O::v_add_f32));
    }
    main->exit = blk[kExit];
  }
};

// Every row breaks one condition of an otherwise mergeable pair, B and S. The function pointers
// need lambdas without captures, so a row reaches its blocks through the fixture argument.
TEST(SCBlockEdits, MergeWithNextRefusals) {
  const struct {
    const char* why;
    void (*spoil)(MergeFixture&);
  } cases[] = {
      {"B ends in control flow", [](MergeFixture& m) { SCBlockAppend(m.blk[m.kB], m.f.New(O::s_branch)); }},
      {"B is a call block",
       [](MergeFixture& m) { SCBlockSetCallTarget(m.blk[m.kB], m.main, -1); }},
      {"S is a call block",
       [](MergeFixture& m) { SCBlockSetCallTarget(m.blk[m.kS], m.main, -1); }},
      {"body flags differ", [](MergeFixture& m) { m.blk[m.kS]->flags = kSCBlockHasBody; }},
      {"different regions", [](MergeFixture& m) { m.blk[m.kS]->region = m.main; }},
      {"B is its region's entry", [](MergeFixture& m) { m.loop->entry = m.blk[m.kB]; }},
      {"S is the exit of its region", [](MergeFixture& m) { m.loop->exit = m.blk[m.kS]; }},
      {"S is the footer of an if with a break",
       [](MergeFixture& m) {
         // Both blocks move into the new region, so that the refusal comes from S being its footer
         // and not from the two regions being different.
         auto* ifb = Region<IfWithBreak>(m.f, m.blk[m.kHeader], m.blk[m.kS]);
         m.blk[m.kB]->region = m.blk[m.kS]->region = ifb;
       }},
      {"S has a second predecessor", [](MergeFixture& m) { SCBlockAddEdge(m.blk[m.kEntry], m.blk[m.kS]); }},
      {"B has a second successor", [](MergeFixture& m) { SCBlockAddEdge(m.blk[m.kB], m.blk[m.kExit]); }},
      {"B has a wave edge", [](MergeFixture& m) { SCBlockAddWaveEdge(m.blk[m.kB], m.blk[m.kExit]); }},
      {"S has a wave edge", [](MergeFixture& m) { SCBlockAddWaveEdge(m.blk[m.kHeader], m.blk[m.kS]); }},
  };
  for (const auto& c : cases) {
    MergeFixture m;
    c.spoil(m);
    // Taken after the spoiling step. An equal listing afterwards shows that a refused merge left
    // no partial change behind.
    const std::string before = SCListProgram(m.f.Cfg());
    EXPECT_FALSE(SCBlockMergeWithNext(m.blk[m.kB])) << c.why;
    EXPECT_EQ(SCListProgram(m.f.Cfg()), before) << c.why;
  }
  MergeFixture m;
  EXPECT_FALSE(SCBlockMergeWithNext(m.blk[m.kExit]));  // the last block: nothing follows
}

TEST(SCBlockEdits, MergeWithNextMovesTheFooter) {
  MergeFixture m;
  ExpectValid(m.f);
  // Collected before the merge, which moves the instructions of S into B. The expected order is
  // B's own, then those of S.
  const std::vector<int32_t> insts = [&] {
    std::vector<int32_t> all = InstIds(m.blk[m.kB]);
    for (int32_t id : InstIds(m.blk[m.kS])) all.push_back(id);
    return all;
  }();
  ASSERT_TRUE(SCBlockMergeWithNext(m.blk[m.kB]));
  EXPECT_EQ(InstIds(m.blk[m.kB]), insts);
  for (SCInst* i = m.blk[m.kB]->FirstInst(); i; i = SCBlock::Next(i)) EXPECT_EQ(i->block, m.blk[m.kB]);
  EXPECT_EQ(Ids(m.blk[m.kB]->succs), (std::vector<int32_t>{m.kFooter}));
  EXPECT_EQ(Ids(m.blk[m.kFooter]->preds), (std::vector<int32_t>{m.kB}));
  // S dominated the footer. With S gone, the footer has to hang below B, or the dominator tree
  // would keep a link to a removed block.
  EXPECT_EQ(Children(m.blk[m.kB]), (std::vector<int32_t>{m.kFooter}));
  ExpectValid(m.f);
  // The footer merges into B; the loop's footer follows.
  ASSERT_TRUE(SCBlockMergeWithNext(m.blk[m.kB]));
  EXPECT_EQ(m.loop->footer, m.blk[m.kB]);
  // B now closes the loop itself: the back edge to the header starts there. Two of the six blocks
  // are gone, which leaves the four counted next.
  EXPECT_EQ(Ids(m.blk[m.kB]->succs), (std::vector<int32_t>{m.kHeader}));
  EXPECT_EQ(m.f.Cfg()->blocks.Count(), 4u);
  EXPECT_TRUE(SCBlockIsLoopFooter(m.blk[m.kB]));
  ExpectValid(m.f);
}

// Random chains and diamonds in one function: merging every block keeps
// the instructions in list order and the program valid after each merge.
TEST(SCBlockEdits, MergeRandomPrograms) {
  // With a fixed seed, the round number in a failure message is enough to find the same program
  // again.
  std::mt19937 random(11);
  int merges = 0;
  for (int round = 0; round < 40; ++round) {
    SvFixture f;
    SCCFG* cfg = f.Cfg();
    std::vector<SCBlock*> blocks{cfg->NewBlock()};
    SCBlock* tail = blocks.front();
    const int pieces = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < pieces; ++i) {
      if (random() % 3 == 0) {
        // A diamond: the header ends in a branch, so it never merges.
        SCBlock* t = cfg->NewBlock();
        SCBlock* e = cfg->NewBlock();
        SCBlock* j = cfg->NewBlock();
        // The branch goes in while the header is still being built. The movs added later use
        // SCBlockInsertBeforeControlFlow, which keeps it last.
        SCBlockAppend(tail, f.New(O::s_cbranch_scc1));
        for (SCBlock* b : {t, e}) {
          SCBlockAddEdge(tail, b);
          SCBlockSetImmediateDominator(tail, b);
          SCBlockAddEdge(b, j);
        }
        // The join is dominated by the header and not by an arm, since either arm reaches it.
        SCBlockSetImmediateDominator(tail, j);
        blocks.insert(blocks.end(), {t, e, j});
        tail = j;
      } else {
        SCBlock* b = cfg->NewBlock();
        SCBlockAddEdge(tail, b);
        SCBlockSetImmediateDominator(tail, b);
        blocks.push_back(b);
        tail = b;
      }
    }
    for (SCBlock* b : blocks) {
      const int count = static_cast<int>(random() % 3);
      for (int k = 0; k < count; ++k) SCBlockInsertBeforeControlFlow(b, f.New(O::v_mov_b32));
    }
    MainOver(f, blocks);
    // Instruction ids in list order before the merging. Merging may move block boundaries but must
    // leave this sequence as it is.
    std::vector<int32_t> before;
    for (SCBlock* b : blocks) {
      for (int32_t id : InstIds(b)) before.push_back(id);
    }
    ExpectValid(f);
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      // Merges repeatedly into the same block. The absorbed block is the following one, so n stays
      // linked, and n->next is read after the last merge, when it is up to date again.
      while (SCBlockMergeWithNext(static_cast<SCBlock*>(n))) {
        ++merges;
        ExpectValid(f);
      }
    }
    std::vector<int32_t> after;
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      for (int32_t id : InstIds(static_cast<SCBlock*>(n))) after.push_back(id);
    }
    EXPECT_EQ(after, before) << round;
    // What is left: no block that could still merge with the next.
    for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
      EXPECT_FALSE(SCBlockMergeWithNext(static_cast<SCBlock*>(n)));
    }
  }
  // Guards against a run in which nearly nothing merged, where the comparisons above would pass
  // without testing much.
  EXPECT_GT(merges, 40);
}

TEST(SCCFGOrder, FunctionsLastFirstAndExitsStop) {
  SvFixture f;
  // main: 0 -> 1 -> 2 (exit) -> 3 (reachable only through the exit);
  // subroutine: 4 -> 5.
  std::vector<SCBlock*> b;
  // Blocks 0 to 3 form main and 4 and 5 the subroutine.
  for (int i = 0; i < 6; ++i) b.push_back(f.Cfg()->NewBlock());
  SCBlockAddEdge(b[0], b[1]);
  SCBlockAddEdge(b[0], b[2]);
  SCBlockAddEdge(b[1], b[2]);
  SCBlockAddEdge(b[2], b[3]);
  SCBlockAddEdge(b[4], b[5]);
  auto* sub = Region<FuncRegion>(f, b[4], b[5]);
  FuncRegion* main = MainOver(f, {b[0], b[1], b[2], b[3]});
  f.Cfg()->regions.PushBack(sub);
  EXPECT_EQ(f.Cfg()->GetMainEntryBlock(), b[0]);
  // The flagged region even when a subroutine comes first.
  main->Unlink();
  f.Cfg()->regions.PushBack(main);
  EXPECT_EQ(f.Cfg()->GetMainEntryBlock(), b[0]);
  EXPECT_EQ(f.Cfg()->GetMainExitBlock(), b[3]);
  // Moves the exit from block 3 to block 2. From here on, 3 can be reached only by walking past
  // the exit, which the order must not do.
  main->exit = b[2];
  sub->Unlink();
  f.Cfg()->regions.PushBack(sub);

  ArenaVector out{};
  ArenaVectorInitEmpty(&out, f.Cfg()->PassArena());
  EXPECT_EQ(f.Cfg()->ComputeBlockOrder(false, &out), 5u);
  // The last region comes first, in post-order: 5, 4. Then main gives 2, 1, 0. Block 3 is missing
  // because the walk stops at the exit 2, which makes five blocks.
  EXPECT_EQ(Ids(out), (std::vector<int32_t>{5, 4, 2, 1, 0}));
  // A wave edge is followed only when asked for.
  SCBlockAddWaveEdge(b[0], b[3]);
  out.size = 0;
  EXPECT_EQ(f.Cfg()->ComputeBlockOrder(false, &out), 5u);
  out.size = 0;
  EXPECT_EQ(f.Cfg()->ComputeBlockOrder(true, &out), 6u);
  // The wave edge leads from 0 to 3 without crossing the exit, so 3 now appears. It is visited
  // after the subtree of 1 and therefore stands between 1 and 0.
  EXPECT_EQ(Ids(out), (std::vector<int32_t>{5, 4, 2, 1, 3, 0}));
}

TEST(SCCFGPinned, WindowGrowsAndNeverNarrows) {
  SvFixture f;
  // Setting the counter by hand gives a the id 50, and b and c the ids 10 and 11. Pinning the
  // higher id first tests that the window can grow downwards.
  f.compiler.scNextInstId = 50;
  SCInst* a = f.New(O::v_mov_b32);
  f.compiler.scNextInstId = 10;
  SCInst* b = f.New(O::v_mov_b32);
  SCInst* c = f.New(O::v_mov_b32);
  SCCFG* cfg = f.Cfg();
  cfg->Pin(a);
  EXPECT_EQ(cfg->lowestPinnedId, 50);
  cfg->Pin(b);
  EXPECT_EQ(cfg->lowestPinnedId, 10);
  EXPECT_EQ(cfg->highestPinnedId, 50);
  EXPECT_TRUE(cfg->IsPinned(a));
  // c has id 11, inside the window from 10 to 50, but was not pinned. The window is a bound and
  // membership still needs the set.
  EXPECT_FALSE(cfg->IsPinned(c));
  cfg->Unpin(b);
  cfg->Unpin(c);
  // Unpinning b leaves the lower bound at 10, so the window can be wider than the ids still
  // pinned.
  EXPECT_EQ(cfg->lowestPinnedId, 10);
  EXPECT_FALSE(cfg->IsPinned(b));
  EXPECT_TRUE(cfg->IsPinned(a));
  cfg->Pin(a);
  // Pinning a twice counts once, and b was taken out.
  EXPECT_EQ(cfg->pinned.elementCount, 1u);
}

// Dominators by brute force: d dominates b when b cannot be reached from
// the entry without d.
std::vector<std::set<int>> BruteDominators(const std::vector<std::vector<int>>& succ, int n) {
  // Marks the blocks reachable from block 0 when `removed` is left out. Taking out the entry
  // itself reaches nothing, and -1 takes out nothing.
  auto reach = [&](int removed) {
    std::vector<bool> seen(n, false);
    if (removed == 0) return seen;
    std::vector<int> work{0};
    seen[0] = true;
    while (!work.empty()) {
      const int x = work.back();
      work.pop_back();
      for (int y : succ[x]) {
        if (y != removed && !seen[y]) seen[y] = true, work.push_back(y);
      }
    }
    return seen;
  };
  const std::vector<bool> all = reach(-1);
  std::vector<std::set<int>> dom(n);
  for (int d = 0; d < n; ++d) {
    const std::vector<bool> without = reach(d);
    for (int b = 0; b < n; ++b) {
      // A reachable block is in its own set, because it cannot be reached once it is removed.
      // Unreachable blocks get an empty set, which the test below uses to recognise them.
      if (all[b] && !without[b]) dom[b].insert(d);
    }
  }
  return dom;
}

TEST(SCCFGAnalyses, DominatorsAndFrontiersAgainstBruteForce) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    SvFixture f;
    // Between 2 and 15 blocks, so that the edge targets below have at least one block besides the
    // entry to choose from.
    const int n = 2 + static_cast<int>(random() % 14);
    std::vector<SCBlock*> b;
    for (int i = 0; i < n; ++i) b.push_back(f.Cfg()->NewBlock());
    std::vector<std::vector<int>> succ(n);
    for (int i = 0; i < n; ++i) {
      const int edges = static_cast<int>(random() % 3);
      for (int e = 0; e < edges; ++e) {
        // Targets start at 1, so the entry has no predecessors and block 0 needs no immediate
        // dominator.
        const int to = 1 + static_cast<int>(random() % (n - 1));
        // Skips repeated edges in both graphs, so that succ and the block lists stay the same.
        if (!SCBlockHasEdge(b[i], b[to])) {
          SCBlockAddEdge(b[i], b[to]);
          succ[i].push_back(to);
        }
      }
    }
    const std::vector<std::set<int>> dom = BruteDominators(succ, n);
    std::vector<int> idom(n, -1);
    for (int x = 1; x < n; ++x) {
      // The strict dominator that all other strict dominators dominate.
      for (int d : dom[x]) {
        if (d == x) continue;
        bool closest = true;
        // With dom[x] = {0, 2, x} and dom[2] = {0, 2}, candidate 2 passes because 0 dominates it.
        // Candidate 0 fails because 2 is not in dom[0].
        for (int e : dom[x]) closest = closest && (e == x || dom[d].count(e));
        if (closest) idom[x] = d;
      }
    }
    for (int x = 1; x < n; ++x) {
      // Unreachable blocks keep -1 and get no dominator link, and the program check has to accept
      // that.
      if (idom[x] >= 0) SCBlockSetImmediateDominator(b[idom[x]], b[x]);
    }
    // The exit closes the function without being reached: the order walks
    // every reachable block.
    std::vector<SCBlock*> all = b;
    all.push_back(f.Cfg()->NewBlock());
    MainOver(f, all);
    ExpectValid(f);

    // The flag decides whether a block may be listed in its own frontier, as a loop header can be.
    for (bool includeSelf : {false, true}) {
      ArenaVector frontiers{};
      ArenaVectorInitEmpty(&frontiers, f.Cfg()->PassArena());
      f.Cfg()->ComputeDominanceFrontiers(false, &frontiers, includeSelf);
      for (int x = 0; x < n; ++x) {
        if (dom[x].empty()) continue;  // unreachable
        std::set<int> expected;
        for (int y = 0; y < n; ++y) {
          if (dom[y].empty()) continue;
          bool hit = false;
          for (int p = 0; p < n; ++p) {
            const bool pred = std::count(succ[p].begin(), succ[p].end(), y) > 0;
            // This is the frontier's definition: x dominates a predecessor of y without strictly
            // dominating y. An unreachable predecessor has an empty set and cannot cause a hit.
            if (pred && dom[p].count(x)) hit = true;
          }
          const bool strictlyDominates = dom[y].count(x) && x != y;
          // The walk starts only at blocks with two or more predecessors.
          if (hit && !strictlyDominates && b[y]->PredCount() >= 2 && (includeSelf || x != y)) expected.insert(y);
        }
        std::set<int> got;
        // A block without a frontier may have no slot or a null one, and both read as the empty
        // set.
        if (static_cast<uint32_t>(x) < frontiers.size && frontiers.data[x]) {
          const std::vector<int32_t> ids = Ids(*reinterpret_cast<ArenaVector*>(frontiers.data[x]));
          EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size()) << "duplicate entries";
          // Unreachable joins are nobody's concern.
          for (int32_t id : ids) {
            if (!dom[id].empty()) got.insert(id);
          }
        }
        EXPECT_EQ(got, expected) << "round " << round << " block " << x << " self " << includeSelf;
      }
    }
    // A post-order of the reachable blocks.
    ArenaVector order{};
    ArenaVectorInitEmpty(&order, f.Cfg()->PassArena());
    const uint32_t count = f.Cfg()->ComputeBlockOrder(false, &order);
    uint32_t reachable = 0;
    for (int x = 0; x < n; ++x) reachable += !dom[x].empty();
    EXPECT_EQ(count, reachable);
    // In a post-order the entry comes last, after everything reached from it.
    EXPECT_EQ(reinterpret_cast<SCBlock*>(order.data[count - 1]), b[0]);
  }
}

// The header dominates the footer, and the footer's back edge leads to the header. That puts the
// header in the footer's frontier in both modes, and in its own when self entries are asked for.
TEST(SCCFGAnalyses, LoopHeadersInTheirOwnFrontier) {
  MergeFixture m;
  ArenaVector frontiers{};
  ArenaVectorInitEmpty(&frontiers, m.f.Cfg()->PassArena());
  m.f.Cfg()->ComputeDominanceFrontiers(false, &frontiers, false);
  const auto header = static_cast<uint32_t>(m.kHeader);
  auto has = [&](uint32_t of, int32_t id) {
    if (of >= frontiers.size || !frontiers.data[of]) return false;
    const std::vector<int32_t> ids = Ids(*reinterpret_cast<ArenaVector*>(frontiers.data[of]));
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  EXPECT_FALSE(has(header, m.kHeader));
  EXPECT_TRUE(has(m.kFooter, m.kHeader));
  ArenaVector withSelf{};
  ArenaVectorInitEmpty(&withSelf, m.f.Cfg()->PassArena());
  m.f.Cfg()->ComputeDominanceFrontiers(false, &withSelf, true);
  // The lambda captured frontiers by reference, so assigning the new vector makes it look at the
  // second result.
  frontiers = withSelf;
  EXPECT_TRUE(has(header, m.kHeader));
}

TEST(SCRegions, RolesAndDepths) {
  SvFixture f;
  // main: 0 entry; outer loop header 1; inner loop header 2; if header 3,
  // then 4 (breaks to the inner loop exit 7), if footer 5, inner footer 6,
  // inner exit 7, outer footer 8, outer exit 9.
  std::vector<SCBlock*> b;
  for (int i = 0; i < 10; ++i) b.push_back(f.Cfg()->NewBlock());
  // Two nested loops with an if inside. The back edges are 6 to 2 for the inner loop and 8 to 1
  // for the outer, and 4 to 7 is the break.
  const int edges[][2] = {{0, 1}, {1, 2}, {1, 9}, {2, 3}, {2, 7}, {3, 4}, {3, 5},
                          {4, 7}, {5, 6}, {6, 2}, {7, 8}, {8, 1}};
  for (const auto& e : edges) SCBlockAddEdge(b[e[0]], b[e[1]]);
  FuncRegion* main = MainOver(f, {b[0], b[9]});
  auto* outer = Region<WhileLoop>(f, b[1], b[9], b[8]);
  auto* inner = Region<WhileLoop>(f, b[2], b[7], b[6]);
  auto* ifb = Region<IfWithBreak>(f, b[3], b[5]);
  outer->parent = main;
  outer->depth = 1;
  inner->parent = outer;
  inner->depth = 2;
  ifb->parent = inner;
  for (int i : {0}) b[i]->region = main;
  for (int i : {1, 8, 9}) b[i]->region = outer;
  for (int i : {2, 6, 7}) b[i]->region = inner;
  for (int i : {3, 4, 5}) b[i]->region = ifb;
  b[9]->region = outer;

  EXPECT_EQ(SCBlockLoopDepth(b[0]), 0);
  // Block 4 belongs to the if, whose depth is not set here. The 2 is the depth of the inner loop
  // around it.
  EXPECT_EQ(SCBlockLoopDepth(b[4]), 2);
  EXPECT_EQ(SCBlockLoopDepth(b[2]), 2);
  EXPECT_EQ(SCBlockLoopDepth(b[8]), 1);
  EXPECT_TRUE(SCBlockIsMainEntry(b[0]));
  EXPECT_TRUE(SCBlockIsLoopHeader(b[2]));
  EXPECT_TRUE(SCBlockIsLoopFooter(b[6]));
  EXPECT_TRUE(SCBlockIsLoopExit(b[7]));
  EXPECT_TRUE(SCBlockIsIfHeader(b[3]));
  EXPECT_TRUE(SCBlockIsIfFooter(b[5]));  // the footer of an if with a break
  EXPECT_TRUE(SCBlockIsIfFalseSuccessor(b[5]));
  EXPECT_EQ(SCBlockIfFalseSuccessor(b[3]), b[5]);
  // Block 4 lies inside the if but is not its header, so there is no false successor to return.
  EXPECT_EQ(SCBlockIfFalseSuccessor(b[4]), nullptr);
  EXPECT_EQ(SCBlockEnclosingFunction(b[4]), main);
  // 4 breaks to the inner exit; the header's direct successor does not count.
  EXPECT_TRUE(SCBlockIsLoopBreak(b[4]));
  // Block 3 goes to 4 and 5, and neither is a loop exit.
  EXPECT_FALSE(SCBlockIsLoopBreak(b[3]));
  EXPECT_EQ(inner->CountBreakEdges(), 1u);  // 4's region is the if with a break
  // Two predecessors: never a break, even into a loop exit.
  SCBlockAddEdge(b[0], b[4]);
  EXPECT_FALSE(SCBlockIsLoopBreak(b[4]));
  auto* ite = Region<IfThenElse>(f, b[3], b[5]);
  // Gives the footer block a region of the other if type, to check that it is recognised there
  // too.
  b[5]->region = ite;
  EXPECT_TRUE(SCBlockIsIfFooter(b[5]));
  // Block 6 is entered from 5 alone.
  EXPECT_FALSE(inner->FooterHasSeveralPredecessors());
  auto* table = Region<JumpTableRegion>(f, b[3], b[5]);
  // Sets case 3 without the ones before it. Case 1 below it and case 10 beyond it both read as 0.
  table->SetCase(3, -7);
  EXPECT_EQ(table->GetCase(3), -7);
  EXPECT_EQ(table->GetCase(1), 0);
  EXPECT_EQ(table->GetCase(10), 0);
}

TEST(SCValidate, FindsBrokenPrograms) {
  const struct {
    const char* what;
    void (*spoil)(MergeFixture&);
  } cases[] = {
      {"half an edge", [](MergeFixture& m) { SCBlockPushSuccessor(m.blk[m.kExit], m.blk[m.kB]); }},
      {"a wrong dominator",
       [](MergeFixture& m) {
         // The footer is moved from S to B. B does dominate it, but S is closer, so the check has
         // to insist on the immediate dominator and not just on some dominator.
         SCBlockRemoveDominatorChild(m.blk[m.kS], m.blk[m.kFooter]);
         SCBlockSetImmediateDominator(m.blk[m.kB], m.blk[m.kFooter]);
       }},
      {"a stale child link", [](MergeFixture& m) { m.blk[m.kHeader]->lastChild = m.blk[m.kB]; }},
      {"no region", [](MergeFixture& m) { m.blk[m.kS]->region = nullptr; }},
      {"a linked removed instruction", [](MergeFixture& m) { m.blk[m.kB]->FirstInst()->flags |= kSCInstRemoved; }},
      {"an id past the counter", [](MergeFixture& m) { m.blk[m.kB]->FirstInst()->id = 9999; }},
      {"a reader of an unlinked definer",
       [](MergeFixture& m) {
         SCInst* def = m.blk[m.kB]->FirstInst();
         def->SetDstRegAutoSize(m.f.C(), 0, SCOperandKind::VirtualVector, 0);
         // The reader must be connected while the definer is still linked. Unlinking then leaves
         // an operand whose definer is no longer in a block's list.
         SCInst* use = m.blk[m.kS]->FirstInst();
         use->SetSrcOperand(0, def->GetDstOperand(0), m.f.C());
         SCBlockUnlink(def);
       }},
      {"a part past its record",
       [](MergeFixture& m) {
         SCInst* def = m.blk[m.kB]->FirstInst();
         def->SetDstRegAutoSize(m.f.C(), 0, SCOperandKind::VirtualVector, 0);
         // The mov's result is 4 bytes long. A 4-byte part at offset 4 covers bytes 4 to 7 and
         // lies wholly outside it.
         m.blk[m.kS]->FirstInst()->SetSrcOperandPart(0, def->GetDstOperand(0), 4, 4, m.f.C());
       }},
  };
  for (const auto& c : cases) {
    MergeFixture m;
    // The program is valid before the change, so the failure below can be put down to the row's
    // single edit.
    ExpectValid(m.f);
    c.spoil(m);
    std::string problem;
    EXPECT_FALSE(SCValidateProgram(m.f.Cfg(), &problem)) << c.what;
    // A rejected program must come with a message, since ExpectValid prints that text.
    EXPECT_FALSE(problem.empty());
  }
}

TEST(SCListing, ShowsBlocksAndOperands) {
  SvFixture f;
  SCBlock* b = f.Cfg()->NewBlock();
  MainOver(f, {b});
  SCInst* add = f.New(O::v_add_f32);
  add->SetDstRegAutoSize(f.C(), 0, SCOperandKind::VirtualVector, 3);
  add->SetSrcImmed(0, 0x40000000u, f.C());
  // Uses the instruction's own result as its second source, so the listing shows the same register
  // on both sides with the offset and size of the part read.
  add->SetSrcOperandPart(1, add->GetDstOperand(0), 0, 4, f.C());
  // Negation is listed as a bit mask over the sources: source 1 sets bit 1, which prints as neg=2.
  add->SetSrcNeg(1, true);
  SCBlockAppend(b, add);
  EXPECT_EQ(SCListProgram(f.Cfg()),
            "block 0 region main@0 preds [] succs [] idom -\n"
            "  #0 v_add_f32 %v3:4 <- imm(0x40000000):4 [0+4], %v3:4 [0+4] neg=2\n");
}

}  // namespace
}  // namespace orv::sc::testing
