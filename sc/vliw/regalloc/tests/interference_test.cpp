// The interference graph: union-find merging, groups, spill costs and colouring.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace {

// n value nodes of class 0 after `fixed` physical nodes.
struct GraphFixture : RegallocFixture {
  explicit GraphFixture(int32_t nodes, int32_t gprs = 16) : RegallocFixture(gprs) {
    cfg->regs.registerCounter = nodes - 1;
    cfg->InitRegisterPools();
    for (int32_t i = 0; i < cfg->regs.nodeCount; ++i) cfg->regs.nodeClass[i] = 0;
    graph = std::make_unique<Interference>(cfg, c);
  }
  std::unique_ptr<Interference> graph;
};

// The edge set against an ordinary set: inserts, removals (rows full of
// removed slots), a hub node whose row grows large, rows left behind as
// others grow, clearing and building again.
TEST(PairSetTest, AnswersLikeASetOfUnorderedPairs) {
  PairSet pairs;
  std::set<std::pair<int32_t, int32_t>> model;
  uint32_t seed = 99;
  auto next = [&](uint32_t bound) { return seed = seed * 1103515245u + 12345u, static_cast<int32_t>((seed >> 8) % bound); };
  auto key = [](int32_t a, int32_t b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  for (int round = 0; round < 2; ++round) {
    for (int step = 0; step < 60000; ++step) {
      const int32_t a = step % 3 == 0 ? 4999 : next(5000);  // 4999 is a hub
      const int32_t b = next(5000);
      if (next(4) == 0) {
        pairs.Erase(a, b);
        model.erase(key(a, b));
      } else {
        ASSERT_EQ(pairs.Insert(a, b), a != b && model.insert(key(a, b)).second) << a << " " << b;
      }
      ASSERT_EQ(pairs.Size(), model.size());
    }
    for (int probe = 0; probe < 20000; ++probe) {
      const int32_t a = next(5001), b = probe % 2 ? 4999 : next(5001);
      ASSERT_EQ(pairs.Contains(a, b), model.count(key(a, b)) > 0) << a << " " << b;
    }
    EXPECT_FALSE(pairs.Contains(-1, 3));
    EXPECT_FALSE(pairs.Insert(7, 7));
    // Churn on two rows: each keeps being rebuilt away from the other, and
    // the pool must not grow with what they leave behind.
    const std::size_t before = pairs.MemoryBytes();
    for (int32_t x = 0; x < 200000; ++x)
      for (int32_t hub : {6000, 6001}) {
        ASSERT_TRUE(pairs.Insert(hub, x % 5000));
        pairs.Erase(x % 5000, hub);
      }
    EXPECT_LE(pairs.MemoryBytes(), 2 * before + 4096);
    for (int probe = 0; probe < 20000; ++probe) {
      const int32_t a = next(5001), b = next(5001);
      ASSERT_EQ(pairs.Contains(a, b), model.count(key(a, b)) > 0) << a << " " << b;
    }
    pairs.Clear();
    model.clear();
    EXPECT_EQ(pairs.Size(), 0u);
    EXPECT_FALSE(pairs.Contains(4999, 1));
  }
}

TEST(Interference, UnionMergesNeighboursUnlessTheNodesInterfere) {
  GraphFixture f(10);
  Interference& g = *f.graph;
  g.AddEdge(3, 4);
  g.AddEdge(7, 8);
  g.AddEdge(7, 9);
  g.AddEdge(5, 6);
  EXPECT_TRUE(g.Union(2, 2));
  EXPECT_FALSE(g.Union(5, 6));
  EXPECT_EQ(g.Find(6, true), 6);
  EXPECT_EQ(g.Node(5).neighbours.size(), 1u);
  EXPECT_TRUE(g.Union(7, 3));
  EXPECT_EQ(g.Find(7, false), 3);
  const auto& n3 = g.Node(3).neighbours;
  for (int32_t x : {4, 8, 9}) EXPECT_NE(std::find(n3.begin(), n3.end(), x), n3.end()) << x;
  EXPECT_TRUE(g.Interferes(3, 8));
  EXPECT_TRUE(g.Node(7).neighbours.empty());
  // Adding a node keeps edges and parents.
  const int32_t before = g.NodeCount();
  EXPECT_EQ(g.AddNodes(3), before + 3);
  EXPECT_TRUE(g.Interferes(3, 8));
  EXPECT_EQ(g.Find(7, true), 3);
  EXPECT_EQ(g.Find(before + 2, true), before + 2);
}

TEST(Interference, CliqueRaisesTheColourCountThroughStalls) {
  GraphFixture f(4, 8);
  Interference& g = *f.graph;
  for (int32_t a = 0; a < 4; ++a)
    for (int32_t b = a + 1; b < 4; ++b) g.AddEdge(a, b);
  g.pinnedCount[0] = 1;
  EXPECT_FALSE(g.Colour(false));
  EXPECT_EQ(f.cfg->regs.simplifyPasses, 4);  // three stalls, then the pass that empties it
  std::set<int32_t> colours;
  for (int32_t v = 0; v < 4; ++v) colours.insert(f.cfg->regs.assignment[v]);
  EXPECT_EQ(colours, (std::set<int32_t>{0, 1, 2, 3}));
}

TEST(Interference, GroupTakesConsecutiveColoursAndPreferencesFallBack) {
  GraphFixture f(8, 8);
  Interference& g = *f.graph;
  // Node 0 is on colour 1 first (neighbour of the group), so the group of
  // 4 (nodes 2-5) must skip it: the first free run of four is 2-5.
  g.AddEdge(0, 2);
  g.AddEdge(1, 0);
  g.AddPreference(0, 1);
  std::vector<RegisterGroup> groups(1);
  groups[0].count = 4;
  for (int32_t i = 0; i < 4; ++i) groups[0].ids[i] = 2 + i;
  g.MergeGroups(groups);
  EXPECT_EQ(g.Node(2).memberCount, 4);
  EXPECT_EQ(g.Node(3).leader, 2);
  EXPECT_FALSE(g.Colour(false));
  const int32_t* a = f.cfg->regs.assignment;
  for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(a[2 + i], a[2] + i);
  EXPECT_NE(a[0], a[1]);  // the preference for node 1's colour was forbidden
  for (int32_t i = 0; i < 4; ++i) EXPECT_NE(a[2 + i], a[0]);
}

// Groups reserved before coalescing: a copy that folds into an older
// source hands it its place, so the run is the members' roots, not the ids
// after the leader; unions that would lose a place are refused.
TEST(Interference, CoalescedGroupMembersKeepConsecutiveColours) {
  RegallocFixture f(16);
  f.cfg->regs.registerCounter = 10;
  f.cfg->InitRegisterPools();
  f.cfg->MarkRegisterUsed(0);
  f.cfg->InitRegisterPools();  // node 0 is a fixed register
  for (int32_t i = 0; i < f.cfg->regs.nodeCount; ++i) f.cfg->regs.nodeClass[i] = 0;
  f.cfg->regs.assignment[0] = 0;
  Interference g(f.cfg, f.c);
  ASSERT_EQ(g.FirstFree(), 1);
  // Older values 2..5; copies 6, 7, 8 form one group, 9 and 10 another.
  const std::vector<RegisterGroup> groups{RegisterGroup{{6, 7, 8}, 3}, RegisterGroup{{9, 10}, 2}};
  g.ReserveGroups(groups);
  g.AddEdge(3, 2);
  g.AddEdge(3, 7);
  g.AddEdge(3, 8);
  g.AddEdge(0, 8);
  EXPECT_TRUE(g.Union(6, 2));
  EXPECT_EQ(g.Find(6, true), 2);
  EXPECT_TRUE(g.Union(4, 7));
  EXPECT_TRUE(g.Union(5, 3));  // neither in a group
  struct Refused {
    const char* name;
    int32_t a, b;
  } refused[] = {
      {"one group, two places", 7, 8},
      {"a member's root and another member", 2, 8},
      {"two groups", 4, 9},
      {"a fixed register into a group", 0, 10},
      {"a member into a fixed register", 10, 0},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(g.GroupsAllowUnion(r.a, r.a));
    EXPECT_FALSE(g.GroupsAllowUnion(r.a, r.b));
    const int32_t ra = g.Find(r.a, true), rb = g.Find(r.b, true);
    EXPECT_FALSE(g.Union(r.a, r.b));
    EXPECT_EQ(g.Find(r.a, true), ra);
    EXPECT_EQ(g.Find(r.b, true), rb);
  }
  g.MergeGroups(groups);
  EXPECT_EQ(g.Node(2).memberCount, 3);
  EXPECT_EQ(g.Node(4).leader, 2);
  EXPECT_FALSE(g.Colour(false));
  const int32_t* a = f.cfg->regs.assignment;
  EXPECT_EQ(a[4], a[2] + 1);
  EXPECT_EQ(a[8], a[2] + 2);
  EXPECT_EQ(a[6], a[2]);
  EXPECT_EQ(a[7], a[4]);
  EXPECT_TRUE(a[3] < a[2] || a[3] > a[2] + 2) << a[3];
  EXPECT_NE(a[8], a[0]);
  EXPECT_EQ(a[10], a[9] + 1);
}

TEST(Interference, PreferredColourIsTakenWhenFree) {
  GraphFixture f(3, 8);
  Interference& g = *f.graph;
  g.AddEdge(0, 1);
  g.AddPreference(2, 1);
  EXPECT_FALSE(g.Colour(false));
  EXPECT_EQ(f.cfg->regs.assignment[2], f.cfg->regs.assignment[1]);
}

TEST(Interference, MergeGroupsCountsTheLeaderListInsteadOfCopyingIt) {
  GraphFixture f(12, 64);
  Interference& g = *f.graph;
  for (int32_t x = 6; x < 11; ++x) g.AddEdge(0, x);  // n = 5 neighbours
  g.AddEdge(3, 11);                                   // n = 1
  std::vector<RegisterGroup> groups(2);
  groups[0] = RegisterGroup{{0, 1, 2}, 3};
  groups[1] = RegisterGroup{{3, 4}, 2};
  g.MergeGroups(groups);
  EXPECT_EQ(g.Node(0).NeighbourCount(), 4 * 5);
  EXPECT_EQ(g.Node(3).NeighbourCount(), 2 * 1);
  EXPECT_EQ(g.Node(0).neighbours.size(), 5u);  // stored once
  // A sixteen-member group does not store 32,768 copies either.
  GraphFixture big(40, 64);
  for (int32_t x = 20; x < 40; ++x) big.graph->AddEdge(0, x);
  std::vector<RegisterGroup> one(1);
  one[0].count = 16;
  for (int32_t i = 0; i < 16; ++i) one[0].ids[i] = i;
  big.graph->MergeGroups(one);
  EXPECT_EQ(big.graph->Node(0).NeighbourCount(), int64_t{32768} * 20);
  EXPECT_LT(big.graph->GraphMemoryBytes(), 1u << 20);
}

TEST(Interference, UncolourableNodeFailsWithoutSpillingAndIsMarkedWithIt) {
  {
    GraphFixture f(3, 2);
    Interference& g = *f.graph;
    g.AddEdge(0, 1);
    g.AddEdge(1, 2);
    g.AddEdge(0, 2);
    EXPECT_EQ(f.c->RunArmed([&] { g.Colour(false); }), 3);
  }
  {
    GraphFixture f(3, 2);
    f.chip->flagWord |= kChipFlagSpilling;
    SetOption(f.c, Option::RegisterSpilling);
    Interference& g = *f.graph;
    g.AddEdge(0, 1);
    g.AddEdge(1, 2);
    g.AddEdge(0, 2);
    for (int32_t v = 0; v < 3; ++v) g.Node(v).unspillable = 1;  // none rematerialisable
    EXPECT_TRUE(g.Colour(false));
    for (int32_t v = 0; v < 3; ++v) EXPECT_FALSE(g.IsMarkedForSpill(v));
    g.Node(0).rematerialisable = g.Node(1).rematerialisable = g.Node(2).rematerialisable = 1;
    EXPECT_TRUE(g.Colour(false));
    int32_t marked = 0;
    for (int32_t v = 0; v < 3; ++v) marked += g.IsMarkedForSpill(v);
    EXPECT_EQ(marked, 1);
  }
}

TEST(Interference, SpillModeSpillsTheCheapestNodePerNeighbour) {
  GraphFixture f(3, 2);
  f.chip->flagWord |= kChipFlagSpilling;
  SetOption(f.c, Option::RegisterSpilling);
  Interference& g = *f.graph;
  g.AddEdge(0, 1);
  g.AddEdge(1, 2);
  g.AddEdge(0, 2);
  g.Node(0).spillCost = 100;
  g.Node(1).spillCost = 10;
  g.Node(2).spillCost = 50;
  EXPECT_TRUE(g.Colour(true));
  EXPECT_TRUE(g.IsMarkedForSpill(1));
  EXPECT_FALSE(g.IsMarkedForSpill(0));
  EXPECT_FALSE(g.IsMarkedForSpill(2));
  EXPECT_NE(f.cfg->regs.assignment[0], f.cfg->regs.assignment[2]);
}

TEST(Interference, SpillCostsSaturateBelowNeverSpill) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  b->depth = 1 << 24;
  for (int i = 0; i < 40; ++i) f.Use(b, x);
  f.cfg->regs.registerCounter = 1;
  f.cfg->InitRegisterPools();
  f.cfg->regs.nodeClass[1] = 0;
  Interference g(f.cfg, f.c);
  g.ComputeSpillCosts(f.c);
  EXPECT_EQ(g.Node(1).spillCost, kNeverSpill - 1);
}

TEST(Interference, GraphMemoryIsLinearInNodesAndEdges) {
  GraphFixture f(40000, 64);
  Interference& g = *f.graph;
  uint32_t seed = 7;
  while (g.EdgeCount() < 400000) {
    seed = seed * 1103515245u + 12345u;
    const auto a = static_cast<int32_t>((seed >> 8) % 40000);
    seed = seed * 1103515245u + 12345u;
    const auto b = static_cast<int32_t>((seed >> 8) % 40000);
    g.AddEdge(a, b);
  }
  EXPECT_LT(g.GraphMemoryBytes(), 64u << 20);
  // Clearing is proportional to what is present; a cleared graph is empty.
  g.ClearNeighbourLists();
  g.ClearMatrix();
  EXPECT_EQ(g.EdgeCount(), 0u);
  EXPECT_FALSE(g.Interferes(1, 2));
}

}  // namespace
}  // namespace orv::sc::testing
