// The interference graph: edges and merging, colour setting and write-back,
// and the colouring, whose choices are checked against a direct rescanning
// simplifier on random graphs.
#include "sc/sv/regalloc/sc_interference_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "sc/core/tests/test_client.h"

namespace orv::sc::testing {
namespace {

// Registers per class, indexed by register class. 1024 is far more than the graphs coloured with
// it can use: the random ones have at most 61 units of size 1 or 2, with precoloured ranges ending
// at 13 or below. Running out of registers is tested with smaller files.
constexpr int32_t kFiles[kSCGraphClassCount] = {1024, 1024};

// An edge is recorded on both ends once, however often and in whichever order it is added. A self
// edge or an edge with an id outside 0 to 3 is dropped without touching the valid end, which is
// why unit 3 ends with an empty list.
TEST(SCInterferenceGraph, EdgesAreSymmetricUniqueAndNeverSelfLoops) {
  SCInterferenceGraph g(4);
  g.AddEdge(0, 1);
  g.AddEdge(1, 0);
  g.AddEdge(2, 2);
  g.AddEdge(3, 9);  // outside the graph
  g.AddEdge(-1, 3);
  EXPECT_TRUE(g.Interferes(0, 1));
  EXPECT_TRUE(g.Interferes(1, 0));
  EXPECT_FALSE(g.Interferes(2, 2));
  EXPECT_FALSE(g.Interferes(3, 9));
  EXPECT_EQ(g.Node(0).adjacency, std::vector<int32_t>{1});
  EXPECT_EQ(g.Node(1).adjacency, std::vector<int32_t>{0});
  EXPECT_TRUE(g.Node(2).adjacency.empty());
  EXPECT_TRUE(g.Node(3).adjacency.empty());
}

TEST(SCInterferenceGraph, UnionKeepsTheSurvivorsEdgesComplete) {
  // 0 - 2, 3 - 4, 4 - 1; merging 3 into 1 and then 4's tuple partner.
  SCInterferenceGraph g(6);
  g.AddEdge(0, 2);
  g.AddEdge(3, 4);
  g.AddEdge(4, 1);
  g.AddEdge(3, 5);
  g.MakeTuple(1, 2, 2);
  EXPECT_EQ(g.Union(3, 1), 1);
  EXPECT_EQ(g.Find(3), 1);
  EXPECT_TRUE(g.Interferes(1, 5));  // absorbed from 3
  // Unit 1 headed a tuple of two before the merge; the survivor is expected to come out of Union
  // without it.
  EXPECT_EQ(g.Node(1).tuple, nullptr);
  EXPECT_TRUE(g.Node(3).adjacency.empty());
  // 1 already interfered with 4: absorbing 3's edge to 4 adds no duplicate.
  EXPECT_EQ(std::count(g.Node(1).adjacency.begin(), g.Node(1).adjacency.end(), 4), 1);

  // Merging interfering units (1 and 4) leaves no edge of the survivor to itself.
  EXPECT_EQ(g.Union(4, 1), 1);
  EXPECT_EQ(std::count(g.Node(1).adjacency.begin(), g.Node(1).adjacency.end(), 1), 0);
  EXPECT_FALSE(g.Interferes(1, 1));

  // None on one side, or a unit with itself: nothing is lost.
  EXPECT_EQ(g.Union(kSCNoUnit, 2), 2);
  EXPECT_EQ(g.Union(0, kSCNoUnit), 0);
  EXPECT_EQ(g.Union(0, 0), 0);
  EXPECT_TRUE(g.Interferes(0, 2));
  EXPECT_EQ(g.Node(0).adjacency, std::vector<int32_t>{2});
}

TEST(SCInterferenceGraph, ColoursComeFromTheAssignmentAndGoBackThroughRepresentatives) {
  SCInterferenceGraph g(6);
  // Unit 2's entry has bits above the low 16, and unit 3 has no colour. The second argument of
  // SetColours fixes the leading units, here 0 and 1; the result 8 is one more than the highest
  // colour, 7.
  const int32_t assignment[6] = {0, 1, 0x10005, -1, 7, 3};
  EXPECT_EQ(g.SetColours(assignment, 2), 8);
  EXPECT_EQ(g.Node(2).colour, 5);  // low 16 bits
  EXPECT_EQ(g.Node(3).colour, -1);
  EXPECT_TRUE(g.IsFixed(0));
  EXPECT_TRUE(g.IsFixed(1));
  EXPECT_FALSE(g.IsFixed(2));

  g.Union(4, 5);  // 5 takes 4's colour on write-back
  int32_t table[6] = {0, 1, 0x10005, -1, 7, 3};
  TestArena arena;
  BitVector* used = BitVector::Create(8, arena.get());
  g.WriteBackColours(table, used);
  // Unit 5 now resolves to unit 4 and gets 7 in place of 3. The entries 0x10005 and -1 come back
  // unchanged, and colour 5 is not marked in the used set although node 2 holds it.
  const std::vector<int32_t> expect = {0, 1, 0x10005, -1, 7, 7};
  EXPECT_EQ(std::vector<int32_t>(table, table + 6), expect);
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(BitVectorTest(used, c), c == 0 || c == 1 || c == 7) << c;
}

TEST(SCInterferenceGraph, TuplesAndUnitRunsResolveRepresentatives) {
  SCInterferenceGraph g(8);
  // The arguments are first unit, unit count and alignment, so this covers units 2, 3 and 4. The
  // call for unit 7 would need units 7 to 10 in a graph that ends at 7.
  g.MakeTuple(2, 3, 4);
  g.MakeTuple(6, 1, 0);  // one unit: no tuple
  g.MakeTuple(7, 4, 0);  // past the graph: no tuple
  EXPECT_EQ(g.Node(6).tuple, nullptr);
  EXPECT_EQ(g.Node(7).tuple, nullptr);
  const int32_t assignment[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  g.SetColours(assignment, 3);

  std::vector<int32_t> out;
  int32_t index = -1;
  EXPECT_TRUE(g.GetTuple(4, &out, &index, true));  // member 2 is fixed
  EXPECT_EQ(out, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(index, 2);
  // Unit 5 survives, so a lookup of 7 answers with 5. It belongs to no tuple and is not among the
  // three fixed units, which gives a single-element result and false.
  g.Union(5, 7);
  EXPECT_FALSE(g.GetTuple(7, &out, &index, true));
  EXPECT_EQ(out, std::vector<int32_t>{5});

  // The runs are laid end to end in the output: two entries of -1 for the run without a unit, then
  // 6 and 5 because 7 resolves to 5, then 6, 5 and -1 for unit 8, which does not exist. The result
  // is false since none of these units is fixed.
  const int32_t bases[3] = {kSCNoUnit, 6, 6};
  const int32_t sizes[3] = {2, 2, 3};  // the last run leaves the graph
  EXPECT_FALSE(g.MapUnits(bases, sizes, 3, &out, true));
  EXPECT_EQ(out, (std::vector<int32_t>{-1, -1, 6, 5, 6, 5, -1}));
  const int32_t fixedBase[1] = {1};
  const int32_t one[1] = {1};
  EXPECT_TRUE(g.MapUnits(fixedBase, one, 1, &out, true));
  // 1 + INT32_MAX does not fit in an int32_t, so the end of this run cannot be computed as base
  // plus size. The output is expected to stop at 8 entries, the number of nodes.
  const int32_t huge[1] = {INT32_MAX};  // a corrupt size reads no further than the graph
  g.MapUnits(fixedBase, huge, 1, &out, true);
  EXPECT_EQ(out.size(), 8u);

  g.AddEdge(0, 3);
  g.AddEdge(0, 7);
  g.AddEdge(0, 1);
  TestArena arena;
  BitVector* excluded = BitVector::Create(8, arena.get());
  BitVectorSet(excluded, 1);
  BitVector* colours = BitVector::Create(8, arena.get());
  // Unit 0 has neighbours 3, 7 and 1. Unit 7 contributes colour 5 through its representative, and
  // 1 is left out by the excluded set, so 3 and 5 remain.
  g.NeighbourColours(0, excluded, colours, true);
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(BitVectorTest(colours, c), c == 3 || c == 5) << c;
}

TEST(SCInterferenceGraph, ColourStartsKAtThePrecolouredRanges) {
  struct Case {
    const char* name;
    int32_t extraEdges;  // uncoloured node 6 interferes with precoloured 0 .. extraEdges-1
    int32_t k;
    int32_t colour;
  };
  const Case cases[] = {
      {"below K: simplified at once", 3, 6, 3},
      {"degree 6: K grows to 7", 6, 7, 6},
  };
  for (const Case& c : cases) {
    SCInterferenceGraph g(8);
    // Units 0 to 5 occupy colours 0 to 5, so K starts at 6. With 3 edges, node 6 has degree 3,
    // below K, and takes 3, the lowest colour its neighbours leave. With 6 edges its degree equals
    // K, so K must grow to 7 and the first free colour is 6.
    for (int32_t i = 0; i < 6; ++i) g.Node(i).colour = i;
    for (int32_t i = 0; i < c.extraEdges; ++i) g.AddEdge(6, i);
    g.Node(7).regClass = static_cast<int32_t>(SCGraphClass::kScalar);
    g.Colour(kFiles);
    EXPECT_EQ(g.FinalDegreeLimit(0), c.k) << c.name;
    EXPECT_EQ(g.Node(6).colour, c.colour) << c.name;
    EXPECT_EQ(g.Node(7).colour, 0) << c.name;  // the other class starts from nothing
    EXPECT_EQ(g.FinalDegreeLimit(1), 1) << c.name;
    EXPECT_EQ(g.FirstUncoloured(), 6) << c.name;
  }
}

// Each node has degree 2, so nothing can be simplified until K reaches 3. Then all three are
// queued in id order and taken from the back: 2, 1, 0 go on the stack, and popping it colours 0
// first, then 1, then 2.
TEST(SCInterferenceGraph, TriangleTakesColoursInSelectOrder) {
  SCInterferenceGraph g(3);
  g.AddEdge(0, 1);
  g.AddEdge(1, 2);
  g.AddEdge(0, 2);
  g.Colour(kFiles);
  EXPECT_EQ(g.FinalDegreeLimit(0), 3);
  EXPECT_EQ(g.Node(0).colour, 0);
  EXPECT_EQ(g.Node(1).colour, 1);
  EXPECT_EQ(g.Node(2).colour, 2);
  EXPECT_EQ(g.ColoursUsed(0), 3);
}

TEST(SCInterferenceGraph, ColourHonoursPreferencesSizesAndTheFile) {
  SCInterferenceGraph g(5);
  g.Node(0).colour = 4;
  g.Node(1).size = 2;
  g.AddPreference(1, 0);  // colour 4 is free for [4, 6)
  g.AddEdge(2, 0);
  g.AddPreference(2, 0);  // taken by the neighbour itself
  g.Node(3).regClass = static_cast<int32_t>(SCGraphClass::kScalar);
  g.Node(4).regClass = static_cast<int32_t>(SCGraphClass::kScalar);
  g.Node(3).size = 2;
  g.AddEdge(3, 4);
  const int32_t files[kSCGraphClassCount] = {1024, 2};  // two scalars that cannot both fit
  g.Colour(files);
  EXPECT_EQ(g.Node(1).colour, 4);
  EXPECT_EQ(g.Node(2).colour, 0);
  // Node 1 ends highest: colour 4 plus size 2 is 6.
  EXPECT_EQ(g.ColoursUsed(0), 6);
  // The test accepts either order of colouring. If node 3 takes both registers, node 4 has none
  // left; if node 4 takes register 0, the pair would need registers 1 and 2, past the file's end.
  // One of them gets 0 and the other stays at -1.
  EXPECT_EQ(std::min(g.Node(3).colour, g.Node(4).colour), -1);
  EXPECT_EQ(std::max(g.Node(3).colour, g.Node(4).colour), 0);
}

// The colouring as first described: K grows by one and every waiting node
// is looked at again each time.
struct SlowColouring {
  std::vector<int32_t> colours;
  int32_t finalK[kSCGraphClassCount] = {};
  int32_t used[kSCGraphClassCount] = {};
  // Stays -1 when each unit already has a colour. The colouring is then skipped, and finalK and
  // used keep their zeros.
  int32_t firstUncoloured = -1;
};

// Colours g in place, one class at a time, and returns a record of the outcome. It first takes
// nodes of degree below K out of the graph onto a stack, raising K when none is left, then pops
// the stack and gives each node a preferred colour or the lowest one that fits.
SlowColouring RescanColour(SCInterferenceGraph& g, const int32_t files[kSCGraphClassCount]) {
  // kNone marks nodes that take no part in this class's round: other class, already coloured or
  // merged away. kWaiting means degree K or more, kQueued means on the work list, and kStacked
  // means removed from the graph.
  enum State { kNone, kWaiting, kQueued, kStacked };
  const int32_t n = g.NodeCount();
  SlowColouring out;
  // A degree above zero later means "still in the graph". Precoloured and merged nodes are given
  // no degree below, so a stale value here would let them be decremented and queued.
  for (int32_t i = 0; i < n; ++i) g.Node(i).degree = 0;
  for (int32_t i = 0; i < n && out.firstUncoloured < 0; ++i) {
    if (g.Node(i).colour < 0) out.firstUncoloured = i;
  }
  if (out.firstUncoloured >= 0) {
    for (int32_t k = 0; k < kSCGraphClassCount; ++k) {
      std::vector<State> state(static_cast<size_t>(n), kNone);
      std::vector<int32_t> stack, work;
      int32_t K = 1, count = 0;
      // K starts at the end of the highest precoloured range in this class: colour 11 with size 2
      // gives 13. Without precoloured nodes it starts at 1.
      for (int32_t i = 0; i < n; ++i) {
        if (g.Node(i).regClass == k && g.Node(i).colour >= 0) K = std::max(K, g.Node(i).colour + g.Node(i).size);
      }
      for (int32_t i = out.firstUncoloured; i < n; ++i) {
        SCInterferenceNode& node = g.Node(i);
        if (node.regClass != k || node.colour >= 0 || g.Find(i) != i) continue;
        ++count;
        node.degree = g.SameClassDegree(i);
        State& s = state[static_cast<size_t>(i)];
        // A node without neighbours in its class goes on the stack first and is therefore coloured
        // last, when the units it prefers already have their colours.
        if (node.degree == 0) {
          s = kStacked;
          stack.push_back(i);
        } else if (node.degree < K) {
          s = kQueued;
          work.push_back(i);
        } else {
          s = kWaiting;
        }
      }
      while (static_cast<int32_t>(stack.size()) < count) {
        if (work.empty()) {
          ++K;
          for (int32_t i = 0; i < n; ++i) {
            // Testing for equality is enough. Waiting nodes had a degree of at least the old K, so
            // those that drop below the new K are the ones whose degree is exactly K - 1.
            if (state[static_cast<size_t>(i)] == kWaiting && g.Node(i).degree == K - 1) {
              state[static_cast<size_t>(i)] = kQueued;
              work.push_back(i);
            }
          }
          continue;
        }
        // The order of removal decides the order of colouring, so taking nodes from the front
        // instead would change the colours this reference produces.
        const int32_t id = work.back();
        work.pop_back();
        // Zeroing the degree takes the node out of the graph: when a neighbour is removed later,
        // the check for a positive degree skips it.
        g.Node(id).degree = 0;
        state[static_cast<size_t>(id)] = kStacked;
        stack.push_back(id);
        for (const int32_t a : g.Node(id).adjacency) {
          const int32_t r = g.Find(a);
          if (g.Node(r).regClass != k || g.Node(r).degree <= 0) continue;
          // A waiting node is queued at the moment its degree falls from K to K - 1. A node
          // already queued is at K - 1 or lower and can only fall further, and K grows only when
          // the work list is empty, so no node is queued twice.
          if (--g.Node(r).degree == K - 1) {
            state[static_cast<size_t>(r)] = kQueued;
            work.push_back(r);
          }
        }
      }
      out.finalK[k] = K;
      while (!stack.empty()) {
        const int32_t id = stack.back();
        stack.pop_back();
        SCInterferenceNode& node = g.Node(id);
        // Marks the whole range of each coloured neighbour, not just its first register: colour 4
        // with size 2 blocks 4 and 5. Neighbours still on the stack have colour -1 and block
        // nothing, since they will be coloured around this node.
        std::vector<bool> forbidden(static_cast<size_t>(files[k]), false);
        for (const int32_t a : node.adjacency) {
          const SCInterferenceNode& m = g.Node(g.Find(a));
          if (m.regClass != k || m.colour < 0) continue;
          for (int32_t c = m.colour; c < m.colour + m.size && c < files[k]; ++c) forbidden[static_cast<size_t>(c)] = true;
        }
        auto fits = [&](int32_t c) {
          // A preferred unit that has no colour yet passes -1 here and is turned down. The second
          // test keeps the whole run inside the file: size 2 at colour 23 does not fit a file of
          // 24.
          if (c < 0 || c + node.size > files[k]) return false;
          for (int32_t x = c; x < c + node.size; ++x) {
            if (forbidden[static_cast<size_t>(x)]) return false;
          }
          return true;
        };
        int32_t colour = -1;
        // The first preference in list order that fits wins, even when a lower colour is free.
        // Failing that, the lowest fitting colour is used, and -1 stays when there is none.
        for (const int32_t p : node.preferences) {
          if (fits(g.Node(g.Find(p)).colour)) {
            colour = g.Node(g.Find(p)).colour;
            break;
          }
        }
        for (int32_t c = 0; colour < 0 && c < files[k]; ++c) {
          if (fits(c)) colour = c;
        }
        node.colour = colour;
        if (colour >= 0) out.used[k] = std::max(out.used[k], colour + node.size);
      }
    }
    // Merged units took no part in the colouring, so they copy their representative's colour here,
    // after both classes are done.
    for (int32_t i = out.firstUncoloured; i < n; ++i) g.Node(i).colour = g.Node(g.Find(i)).colour;
  }
  for (int32_t i = 0; i < n; ++i) out.colours.push_back(g.Node(i).colour);
  return out;
}

// Two identical random graphs: some precoloured units, two classes, sizes
// of one and two units, merged units and preferences.
void BuildRandom(SCInterferenceGraph& g, uint32_t seed, int32_t n, int32_t edges) {
  // The same seed must give the same graph each time, since the comparison builds it three times.
  // The number and order of the draws are part of that: one more draw changes everything after it.
  std::mt19937 rng(seed);
  auto pick = [&](int32_t bound) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(bound)); };
  // At most n / 4 units are precoloured and they have the lowest ids. This keeps n - precoloured
  // at 1 or more, so the picks below do not divide by zero.
  const int32_t precoloured = pick(n / 4 + 1);
  for (int32_t i = 0; i < n; ++i) {
    SCInterferenceNode& node = g.Node(i);
    node.regClass = pick(3) == 0 ? static_cast<int32_t>(SCGraphClass::kScalar) : 0;
    node.size = pick(4) == 0 ? 2 : 1;
    // Colours 0 to 11 with size 2 end at 13 at the latest, inside the smallest file used, which
    // has 16 registers.
    if (i < precoloured) node.colour = pick(12);
  }
  for (int32_t e = 0; e < edges; ++e) g.AddEdge(pick(n), pick(n));
  for (int32_t m = pick(n / 8 + 1); m > 0; --m) {
    // Both units are picked above the precoloured ones, so a merge cannot discard a given colour.
    // Units that interfere are left apart.
    const int32_t a = g.Find(precoloured + pick(n - precoloured));
    const int32_t b = g.Find(precoloured + pick(n - precoloured));
    if (!g.Interferes(a, b)) g.Union(a, b);
  }
  for (int32_t p = pick(n / 4 + 1); p > 0; --p) g.AddPreference(pick(n), pick(n));
}

TEST(SCInterferenceGraph, ColourMatchesTheRescanningSimplifierOnRandomGraphs) {
  const int32_t smallFiles[kSCGraphClassCount] = {24, 16};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    // n runs from 2 to 61 and the edge count from 0 to 4n. Seed 60, for instance, gives n = 2 and
    // 420 % 9 = 6 edges, and its seed divisible by 3 selects the small files.
    const int32_t n = 2 + static_cast<int32_t>(seed % 60);
    const int32_t edges = static_cast<int32_t>((seed * 7) % static_cast<uint32_t>(n * 4 + 1));
    const int32_t* files = seed % 3 == 0 ? smallFiles : kFiles;
    SCInterferenceGraph fast(n);
    SCInterferenceGraph slow(n);
    BuildRandom(fast, seed, n, edges);
    BuildRandom(slow, seed, n, edges);
    fast.Colour(files);
    const SlowColouring expect = RescanColour(slow, files);

    std::vector<int32_t> colours;
    for (int32_t i = 0; i < n; ++i) colours.push_back(fast.Node(i).colour);
    ASSERT_EQ(colours, expect.colours) << "seed " << seed;
    ASSERT_EQ(fast.FirstUncoloured(), expect.firstUncoloured) << "seed " << seed;
    for (int32_t k = 0; k < kSCGraphClassCount; ++k) {
      if (expect.firstUncoloured < 0) break;
      EXPECT_EQ(fast.FinalDegreeLimit(k), expect.finalK[k]) << "seed " << seed;
      EXPECT_EQ(fast.ColoursUsed(k), expect.used[k]) << "seed " << seed;
    }

    // No two interfering representatives of one class share a colour, unless
    // both were precoloured that way or one found no room.
    SCInterferenceGraph original(n);
    // Colour has overwritten the colours in the other two graphs, so a fresh build is needed to
    // tell which units were precoloured. Those get random colours and may overlap from the start.
    BuildRandom(original, seed, n, edges);
    for (int32_t a = 0; a < n; ++a) {
      if (fast.Find(a) != a) continue;
      for (const int32_t x : fast.Node(a).adjacency) {
        const int32_t b = fast.Find(x);
        const SCInterferenceNode& p = fast.Node(a);
        const SCInterferenceNode& q = fast.Node(b);
        if (p.regClass != q.regClass || p.colour < 0 || q.colour < 0) continue;
        if (original.Node(a).colour >= 0 && original.Node(b).colour >= 0) continue;
        // Half-open ranges: 4 with size 2 overlaps 5 but not 6.
        const bool overlap = p.colour < q.colour + q.size && q.colour < p.colour + p.size;
        EXPECT_FALSE(overlap) << "seed " << seed << " units " << a << " and " << b;
      }
    }
  }
}

TEST(SCInterferenceGraph, EmptyAndFullyColouredGraphsColourNothing) {
  SCInterferenceGraph empty(0);
  empty.Colour(kFiles);
  EXPECT_EQ(empty.FirstUncoloured(), -1);
  SCInterferenceGraph g(2);
  // Two interfering units share colour 3 on purpose: with nothing uncoloured, Colour leaves even a
  // conflicting assignment as it is.
  g.Node(0).colour = 3;
  g.Node(1).colour = 3;
  g.AddEdge(0, 1);
  g.Colour(kFiles);
  EXPECT_EQ(g.FirstUncoloured(), -1);
  EXPECT_EQ(g.Node(1).colour, 3);
}

// Copies: a graph of units with colours and a colour limit of 16.
struct CopyGraph {
  SCInterferenceGraph g;
  // The reserved argument counts leading units, not colours: with 1, unit 0 is fixed whatever its
  // colour.
  explicit CopyGraph(std::vector<int32_t> colours, int32_t reserved = 0)
      : g(static_cast<int32_t>(colours.size())) {
    g.SetColours(colours.data(), reserved);
    g.SetColourLimit(16);
  }
  // Tries a copy into unit dst from a source made of one run of size units starting at base.
  SCCoalesceResult Copy(int32_t dst, int32_t base, int32_t size = 1) {
    return g.TryCoalesceCopy(dst, &base, &size, 1, true);
  }
};

TEST(SCInterferenceGraphCopies, SingleUnitCopies) {
  using R = SCCoalesceResult;
  struct Case {
    const char* name;
    std::vector<int32_t> colours;
    std::vector<std::pair<int32_t, int32_t>> edges;
    int32_t reserved;
    int32_t limit;
    R result;
    int32_t colour;  // of the merged unit, or -1 when not merged
  };
  // In the third case unit 2 holds colour 3 and interferes with the source, so the source cannot
  // move to 3 and both units go to 0. Fixing unit 0 rules that move out in the fifth. In the last,
  // the merged unit would have neighbours on 0 and 1, which are all the colours a limit of 2
  // allows.
  const Case cases[] = {
      {"interfering units never merge", {3, 5}, {{0, 1}}, 0, 16, R::kInterfering, -1},
      {"the source takes the destination's colour", {3, 5}, {}, 0, 16, R::kCoalesced, 3},
      {"both take a free colour", {3, 5, 3}, {{1, 2}}, 0, 16, R::kCoalesced, 0},
      {"same colours merge as they are", {4, 4}, {}, 0, 16, R::kCoalescedSameColours, 4},
      {"a fixed destination keeps out a blocked source", {3, 5, 3}, {{1, 2}}, 1, 16, R::kDestinationFixed, -1},
      {"no room within the limit", {0, 1, 0, 1}, {{1, 2}, {0, 3}}, 0, 2, R::kNoFreeRun, -1},
  };
  for (const Case& c : cases) {
    CopyGraph f(c.colours, c.reserved);
    f.g.SetColourLimit(c.limit);
    for (const auto& [a, b] : c.edges) f.g.AddEdge(a, b);
    EXPECT_EQ(f.Copy(0, 1), c.result) << c.name;
    EXPECT_EQ(f.g.Find(1) == f.g.Find(0), c.colour >= 0) << c.name;
    if (c.colour >= 0) {
      EXPECT_EQ(f.g.Node(f.g.Find(0)).colour, c.colour) << c.name;
    }
  }

  // The lower id survives the merge but takes the destination's colour.
  CopyGraph lower({5, 3});
  EXPECT_EQ(lower.Copy(1, 0), SCCoalesceResult::kCoalesced);
  EXPECT_EQ(lower.g.Find(1), 0);
  EXPECT_EQ(lower.g.Node(0).colour, 3);

  // Identity copies merge only units that do not interfere.
  CopyGraph f({2, 2, 2});
  // All three units have colour 2, so only this edge keeps unit 2 out of the merge; equal colours
  // alone are not enough.
  f.g.AddEdge(0, 2);
  const int32_t base1 = 1, base2 = 2, one = 1;
  f.g.MergeCopy(0, &base1, &one, 1, true);
  f.g.MergeCopy(0, &base2, &one, 1, true);
  EXPECT_EQ(f.g.Find(1), 0);
  EXPECT_EQ(f.g.Find(2), 2);
}

TEST(SCInterferenceGraphCopies, TupleSourcesExtendAndAlign) {
  using R = SCCoalesceResult;
  struct Case {
    const char* name;
    uint16_t dstAlignment;
    uint16_t srcAlignment;
    R result;
  };
  // The source's alignment plus the copied unit's index in its tuple, 1, has to be a multiple of
  // the destination's alignment: 1 + 1 = 2 passes and 2 + 1 = 3 does not. Two pairs that both need
  // an even first register cannot overlap by one unit.
  const Case cases[] = {
      {"no alignment", 0, 0, R::kCoalesced},
      {"1 + 1 is a multiple of 2", 2, 1, R::kCoalesced},
      {"2 + 1 is not", 2, 2, R::kAlignmentMismatch},
  };
  for (const Case& c : cases) {
    // Destination pair 0,1 on 4,5; source pair 2,3 on 7,8; the copy reads member 1 (unit 3).
    CopyGraph f({4, 5, 7, 8});
    f.g.MakeTuple(0, 2, c.dstAlignment);
    f.g.MakeTuple(2, 2, c.srcAlignment);
    EXPECT_EQ(f.Copy(0, 3), c.result) << c.name;
    if (c.result != R::kCoalesced) continue;
    // The source pair was extended in front: unit 2 lines up before the destination.
    EXPECT_EQ(f.g.Find(3), 0) << c.name;
    // Unit 3 joined unit 0 on colour 4, so unit 2, which must sit directly before it, moves from 7
    // to 3.
    EXPECT_EQ(f.g.Node(2).colour, 3) << c.name;
    EXPECT_EQ(f.g.Node(0).colour, 4) << c.name;
    EXPECT_EQ(f.g.Node(1).colour, 5) << c.name;
    std::vector<int32_t> tuple;
    int32_t index = -1;
    f.g.GetTuple(3, &tuple, &index, true);
    EXPECT_EQ(tuple, (std::vector<int32_t>{2, 0, 1})) << c.name;
    EXPECT_EQ(index, 1) << c.name;
  }
}

// Sweeps of copies over a validly coloured random graph keep it valid:
// interfering units end on different registers, within the limit when recoloured.
TEST(SCInterferenceGraphCopies, CoalescingKeepsInterferingUnitsApart) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int32_t bound) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(bound)); };
    const int32_t n = 8 + pick(40);
    std::vector<std::pair<int32_t, int32_t>> edges;
    for (int32_t e = pick(3 * n); e > 0; --e) edges.emplace_back(pick(n), pick(n));
    std::vector<int32_t> pairs;  // first units of two-unit values
    for (int32_t i = 0; i + 1 < n; i += 2) {
      if (pick(4) == 0) pairs.push_back(i);
    }

    // A valid starting colouring: tuples coloured as one two-wide node.
    SCInterferenceGraph start(n);
    for (const auto& [a, b] : edges) start.AddEdge(a, b);
    for (const int32_t p : pairs) {
      start.Node(p).size = 2;
      start.Union(p, p + 1);
    }
    start.Colour(kFiles);
    std::vector<int32_t> assignment(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) assignment[static_cast<size_t>(i)] = start.Node(i).colour;
    // Both units of a pair got the representative's colour, the first register of the run, so the
    // second one is set to the register after it.
    for (const int32_t p : pairs) assignment[static_cast<size_t>(p + 1)] = assignment[static_cast<size_t>(p)] + 1;

    SCInterferenceGraph g(n);
    for (const auto& [a, b] : edges) g.AddEdge(a, b);
    for (const int32_t p : pairs) {
      // The starting colouring treated a pair as one merged node, but here its units stay
      // separate. Each edge of one unit is therefore repeated for the other. An edge between the
      // two turns into a self edge, which the graph ignores.
      for (const auto& [a, b] : edges) {  // a pair's units interfere with each other's neighbours
        if (a == p || a == p + 1) g.AddEdge(b, a == p ? p + 1 : p);
        if (b == p || b == p + 1) g.AddEdge(a, b == p ? p + 1 : p);
      }
      g.AddEdge(p, p + 1);
      g.MakeTuple(p, 2, static_cast<uint16_t>(pick(3)));
    }
    const int32_t count = g.SetColours(assignment.data(), pick(3));
    // Leaves at least 12 registers above those in use for recolouring: a count of 20 gives a limit
    // of 32.
    g.SetColourLimit(count + std::max(count / 10, 12));

    std::vector<std::pair<int32_t, int32_t>> copies;
    for (int32_t c = pick(2 * n); c > 0; --c) copies.emplace_back(pick(n), pick(n));
    // A copy that was refused but not settled is tried again, because merges made in the meantime
    // can open a place for it. The loop ends when a pass changes nothing, or after 8 passes.
    for (int32_t pass = 0; pass < 8 && !copies.empty(); ++pass) {
      bool any = false;
      std::vector<std::pair<int32_t, int32_t>> kept;
      for (const auto& [dst, src] : copies) {
        const int32_t size = 1 + pick(2);
        const SCCoalesceResult r = g.TryCoalesceCopy(dst, &src, &size, 1, true);
        any = any || SCCoalesceChanged(r);
        if (!SCCoalesceChanged(r) && !SCCoalesceSettled(r)) kept.emplace_back(dst, src);
      }
      copies.swap(kept);
      if (!any) break;
    }
    TestArena arena;
    BitVector* used = BitVector::Create(1024, arena.get());
    g.WriteBackColours(assignment.data(), used);
    for (const auto& [a, b] : edges) {
      // The random edges include self edges, which the graph drops and which would fail this
      // comparison.
      if (a == b) continue;
      EXPECT_NE(assignment[static_cast<size_t>(a)], assignment[static_cast<size_t>(b)])
          << "seed " << seed << " units " << a << " and " << b;
    }
    // Recolouring may move a pair, but its two units must still end on consecutive registers.
    for (const int32_t p : pairs) {
      EXPECT_EQ(assignment[static_cast<size_t>(p + 1)], assignment[static_cast<size_t>(p)] + 1)
          << "seed " << seed << " pair " << p;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
