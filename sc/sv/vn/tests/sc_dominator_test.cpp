// The dominator tree and its query index: the edge cases one by one, then
// immediate dominators, dominance and nearest common dominators against
// brute force on random graphs with a subroutine and unreachable blocks.
#include "sc/sv/vn/sc_dominator.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/sv/sc_region.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {
namespace {

// A control flow graph whose blocks are addressed by index, together with a slow reference answer
// for dominance. Each function owns one contiguous run of indices, and its first block is the
// entry. Edges are added after construction and must stay inside one function, because the
// reference search looks only from the entry of the block's own region.
struct Graph {
  SvFixture f;
  SCCFG* cfg = f.Cfg();
  std::vector<SCBlock*> blocks;
  std::vector<int> function;  // per block: index of its function

  // Functions start at the given block indices (the first at 0).
  Graph(int n, std::vector<int> starts) {
    for (int i = 0; i < n; ++i) blocks.push_back(cfg->NewBlock());
    function.assign(static_cast<size_t>(n), 0);
    for (size_t k = 0; k < starts.size(); ++k) {
      // A function ends where the next one starts, and the last one ends at n. With n = 5 and
      // starts {0, 3}, the regions cover blocks 0 to 2 and 3 to 4.
      const int end = k + 1 < starts.size() ? starts[k + 1] : n;
      auto* r = ArenaMake<FuncRegion>(cfg->ShaderArena(), blocks[static_cast<size_t>(starts[k])],
                                      blocks[static_cast<size_t>(end - 1)]);
      r->isMain = k == 0 ? 1 : 0;
      cfg->regions.PushBack(r);
      for (int i = starts[k]; i < end; ++i) {
        blocks[static_cast<size_t>(i)]->region = r;
        function[static_cast<size_t>(i)] = static_cast<int>(k);
      }
    }
  }
  SCBlock* operator[](int i) const { return blocks[static_cast<size_t>(i)]; }
  void Edge(int a, int b) { SCBlockAddEdge((*this)[a], (*this)[b]); }
  // Finds the entry through the block's region pointer and turns it back into an index by linear
  // search. The result is -1 if the entry is not among the blocks.
  int Entry(int i) const {
    const auto* r = static_cast<const FuncRegion*>(blocks[static_cast<size_t>(i)]->region);
    for (size_t k = 0; k < blocks.size(); ++k)
      if (blocks[k] == r->entry) return static_cast<int>(k);
    return -1;
  }
  int Index(const SCBlock* b) const {
    for (size_t k = 0; k < blocks.size(); ++k)
      if (blocks[k] == b) return static_cast<int>(k);
    return -1;
  }

  // Whether b is reached from its function's entry when `cut` is removed.
  bool Reaches(int b, int cut) const {
    const int entry = Entry(b);
    // With the entry removed nothing can be reached, not even the entry itself. This is what makes
    // an entry dominate every reached block of its function.
    if (entry == cut) return false;
    std::vector<bool> seen(blocks.size(), false);
    std::vector<int> stack{entry};
    seen[static_cast<size_t>(entry)] = true;
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      if (v == b) return true;
      for (uint32_t s = 0; s < (*this)[v]->SuccCount(); ++s) {
        // A cut of -1 equals no block's index, so passing it gives plain reachability.
        const int w = Index(SCBlockSuccessor((*this)[v], static_cast<int32_t>(s)));
        if (w == cut || seen[static_cast<size_t>(w)]) continue;
        seen[static_cast<size_t>(w)] = true;
        stack.push_back(w);
      }
    }
    return false;
  }
  // dom[a][b]: a dominates b (both reached, same function).
  std::vector<std::vector<bool>> BruteDominance() const {
    const size_t n = blocks.size();
    std::vector<std::vector<bool>> dom(n, std::vector<bool>(n, false));
    for (size_t b = 0; b < n; ++b) {
      // An unreached b keeps its whole column false, including dom[b][b]. The random test relies
      // on this and reads dom[x][x] as "x is reached".
      if (!Reaches(static_cast<int>(b), -1)) continue;
      for (size_t a = 0; a < n; ++a) {
        if (function[a] != function[b]) continue;
        // A block dominates b if removing it cuts b off from the entry. In a diamond 0 to 1 and 2
        // to 3, removing 1 still leaves the path through 2, so dom[1][3] is false, while removing
        // 0 leaves no path and dom[0][3] is true. The case a == b is settled first because a
        // reached block dominates itself.
        dom[a][b] = a == b || !Reaches(static_cast<int>(b), static_cast<int>(a));
      }
    }
    return dom;
  }
};

// Returns the ids in sibling order, so comparing the result checks the order of the child list as
// well as its members.
std::vector<int32_t> Children(const SCBlock* b) {
  std::vector<int32_t> out;
  for (const SCBlock* c = b->firstChild; c; c = c->nextSibling) out.push_back(c->id);
  return out;
}

TEST(SCDominatorTest, OneBlock) {
  Graph g(1, {0});
  SCDominator* dom = SCBuildDominatorTree(g.cfg);
  EXPECT_EQ(dom->NodeCount(), 1u);
  // Numbering starts at 1, which leaves 0 to mean a block the walk never reached.
  EXPECT_EQ(dom->GetDfsNumber(g[0]), 1);
  EXPECT_EQ(g[0]->idom, nullptr);
  EXPECT_EQ(g[0]->firstChild, nullptr);
  SCDomTreeQuery q(g.cfg);
  q.Build();
  q.BuildSparseTable();
  EXPECT_EQ(q.TourLength(), 1u);
  EXPECT_TRUE(q.Dominates(g[0], g[0]));
  EXPECT_EQ(q.Depth(g[0]), 0);
  EXPECT_EQ(q.NearestCommonDominator(g[0], g[0]), g[0]);
  // A null argument yields the other block, so a running common dominator can start from null.
  EXPECT_EQ(q.NearestCommonDominator(nullptr, g[0]), g[0]);
}

TEST(SCDominatorTest, DiamondChildrenInDfsOrder) {
  Graph g(4, {0});
  g.Edge(0, 1);
  g.Edge(0, 2);
  g.Edge(1, 3);
  g.Edge(2, 3);
  SCDominator* dom = SCBuildDominatorTree(g.cfg);
  EXPECT_EQ(g[3]->idom, g[0]);
  // 1 is numbered 2, 3 is numbered 3 (through 1), 2 is numbered 4.
  EXPECT_EQ((std::vector<int32_t>{g[1]->id, g[3]->id, g[2]->id}), Children(g[0]));
  EXPECT_EQ(dom->GetDfsNumber(g[2]), 4);
  // Finishing order: 3, 1, 2, 0.
  EXPECT_EQ(dom->SecondOrder()[1], g[3]);
  EXPECT_EQ(dom->SecondOrder()[4], g[0]);
  SCDomTreeQuery q(g.cfg);
  q.Build();
  q.BuildSparseTable();
  EXPECT_EQ(q.NearestCommonDominator(g[1], g[2]), g[0]);
  EXPECT_EQ(q.NearestCommonDominator(g[3], g[3]), g[3]);
  // Parent and child with adjacent first positions: the parent's.
  EXPECT_EQ(q.MinDepthPosition(q.FirstPosition(g[0]), q.FirstPosition(g[0]) + 1), q.FirstPosition(g[0]));
  EXPECT_FALSE(q.Dominates(g[1], g[3]));
  EXPECT_TRUE(q.Dominates(g[0], g[3]));
}

// No edge joins the two functions, so each entry becomes a root of its own with depth 0 and no
// immediate dominator. Dominance must be false across the two trees in either direction, even
// though block numbers and depths alone would look comparable.
TEST(SCDominatorTest, SubroutineIsASecondRoot) {
  Graph g(5, {0, 3});
  g.Edge(0, 1);
  g.Edge(1, 2);
  g.Edge(3, 4);
  SCBuildDominatorTree(g.cfg);
  EXPECT_EQ(g[3]->idom, nullptr);
  EXPECT_EQ(g[4]->idom, g[3]);
  SCDomTreeQuery q(g.cfg);
  q.Build();
  q.BuildSparseTable();
  EXPECT_EQ(q.Depth(g[3]), 0);
  EXPECT_EQ(q.Depth(g[4]), 1);
  EXPECT_FALSE(q.Dominates(g[0], g[4]));
  EXPECT_FALSE(q.Dominates(g[3], g[2]));
  EXPECT_TRUE(q.Dominates(g[3], g[4]));
}

TEST(SCDominatorTest, KeepLeavesTheLinks) {
  Graph g(3, {0});
  g.Edge(0, 1);
  g.Edge(1, 2);
  SCBlockSetImmediateDominator(g[0], g[2]);  // a stale link the caller keeps
  // The object is made directly so that Compute can be told to keep the links. It still numbers
  // all three blocks.
  auto* dom = ArenaMake<SCDominator>(g.cfg->PassArena(), g.cfg);
  dom->Compute(true);
  EXPECT_EQ(dom->NodeCount(), 3u);
  EXPECT_EQ(dom->GetDfsNumber(g[2]), 3);
  // Block 0 does dominate 1, and the true immediate dominator of 2 is 1. A null link here and the
  // stale one below show that only numbers were written.
  EXPECT_EQ(g[1]->idom, nullptr);
  EXPECT_EQ(g[2]->idom, g[0]);
  EXPECT_EQ(Children(g[0]), std::vector<int32_t>{g[2]->id});
}

TEST(SCDominatorTest, UnreachedBlocksDominateNothing) {
  Graph g(4, {0});
  g.Edge(0, 1);
  g.Edge(2, 3);  // 2 and 3 hang off nothing
  SCDominator* dom = SCBuildDominatorTree(g.cfg);
  EXPECT_EQ(dom->GetDfsNumber(g[2]), 0);
  EXPECT_EQ(g[3]->idom, nullptr);
  SCDomTreeQuery q(g.cfg);
  q.Build();
  q.BuildSparseTable();
  // The pairs include 2 with itself and 3 with itself: an unreached block does not even dominate
  // itself, unlike a reached one.
  for (int a = 0; a < 4; ++a) {
    for (int b = 2; b < 4; ++b) {
      EXPECT_FALSE(q.Dominates(g[a], g[b])) << a << " " << b;
      EXPECT_FALSE(q.Dominates(g[b], g[a])) << b << " " << a;
    }
  }
  EXPECT_EQ(q.Depth(g[2]), -1);
  EXPECT_EQ(q.NearestCommonDominator(g[2], g[1]), nullptr);
}

// A long chain: no walk may recurse.
TEST(SCDominatorTest, DeepChain) {
  const int n = 50000;
  Graph g(n, {0});
  for (int i = 0; i + 1 < n; ++i) g.Edge(i, i + 1);
  SCBuildDominatorTree(g.cfg);
  SCDomTreeQuery q(g.cfg);
  q.Build();
  q.BuildSparseTable();
  EXPECT_EQ(g[n - 1]->idom, g[n - 2]);
  EXPECT_EQ(q.Depth(g[n - 1]), n - 1);
  EXPECT_TRUE(q.Dominates(g[1], g[n - 1]));
  // On a chain the nearest common dominator of two blocks is the shallower of them, here block 7.
  EXPECT_EQ(q.NearestCommonDominator(g[n - 1], g[7]), g[7]);
}

TEST(SCDominatorTest, RandomGraphsAgainstBruteForce) {
  // The fixed seed makes a failing round repeat with the same graph.
  std::mt19937 rng(113);
  for (int round = 0; round < 60; ++round) {
    const int n = 2 + static_cast<int>(rng() % 24);
    // The second function, when there is one, has one to three blocks: n = 10 gives a start of 7,
    // 8 or 9. A start equal to n means there is only one function.
    const int sub = n > 4 && rng() % 2 ? n - 1 - static_cast<int>(rng() % 3) : n;
    std::vector<int> starts{0};
    if (sub < n) starts.push_back(sub);
    Graph g(n, starts);
    // Up to 2n edges are tried, and skipped pairs are not replaced. Some blocks therefore stay
    // unreached, while self edges and loops can occur.
    for (int e = 0; e < n * 2; ++e) {
      const int a = static_cast<int>(rng() % static_cast<unsigned>(n));
      const int b = static_cast<int>(rng() % static_cast<unsigned>(n));
      // Function entries have no predecessors and edges stay in a function.
      if (b == 0 || b == sub || g.function[static_cast<size_t>(a)] != g.function[static_cast<size_t>(b)]) continue;
      if (!SCBlockHasEdge(g[a], g[b])) g.Edge(a, b);
    }
    SCBuildDominatorTree(g.cfg);
    SCDomTreeQuery q(g.cfg);
    q.Build();
    q.BuildSparseTable();
    const auto dom = g.BruteDominance();
    for (int b = 0; b < n; ++b) {
      // The immediate dominator: the strict dominator every other one dominates.
      SCBlock* idom = nullptr;
      for (int a = 0; a < n; ++a) {
        if (a == b || !dom[static_cast<size_t>(a)][static_cast<size_t>(b)]) continue;
        // The strict dominators of a block form a chain, so moving to a whenever the current
        // choice dominates it ends at the deepest one, whatever order the indices come in.
        if (!idom || dom[static_cast<size_t>(g.Index(idom))][static_cast<size_t>(a)]) idom = g[a];
      }
      ASSERT_EQ(g[b]->idom, idom) << "round " << round << " block " << b;
      for (int a = 0; a < n; ++a) {
        ASSERT_EQ(q.Dominates(g[a], g[b]), dom[static_cast<size_t>(a)][static_cast<size_t>(b)])
            << "round " << round << " " << a << " dom " << b;
        // Common dominators are compared only for two reached blocks of the same function, where
        // the entry guarantees that one exists.
        if (!dom[static_cast<size_t>(a)][static_cast<size_t>(a)] || !dom[static_cast<size_t>(b)][static_cast<size_t>(b)] ||
            g.function[static_cast<size_t>(a)] != g.function[static_cast<size_t>(b)])
          continue;
        // The deepest block dominating both.
        SCBlock* nca = nullptr;
        // Brute force decides which blocks qualify, and the query's own depth only ranks them.
        // Common dominators lie on one chain, so no two have equal depth.
        for (int c = 0; c < n; ++c) {
          if (dom[static_cast<size_t>(c)][static_cast<size_t>(a)] && dom[static_cast<size_t>(c)][static_cast<size_t>(b)] &&
              (!nca || q.Depth(g[c]) > q.Depth(nca)))
            nca = g[c];
        }
        ASSERT_EQ(q.NearestCommonDominator(g[a], g[b]), nca) << "round " << round << " " << a << ", " << b;
      }
    }
    // A second build reuses the vectors and answers the same.
    q.Build();
    q.BuildSparseTable();
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        ASSERT_EQ(q.Dominates(g[a], g[b]), dom[static_cast<size_t>(a)][static_cast<size_t>(b)]);
  }
}

}  // namespace
}  // namespace orv::sc::testing
