/*
 * Checks the component walk of SccBase against a recursive version on random graphs, against
 * written-out lists on small shapes, and on a chain too long for recursion. RecordingScc feeds a
 * Graph to the walk through the edge hooks and notes each component as it is handed over. Its
 * hooks only set flags when something is off; the tests read them after Run. Order matters
 * throughout: components and their members are compared as sequences, not as sets.
 */
#include "sc/opt/scc/scc_base.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace orv::sc {
namespace {

struct Node {
  int32_t id;
  std::vector<Node*> out;
};

struct Graph {
  // Edges are raw pointers into this vector, so it gets its full size in the constructor and must
  // not grow afterwards.
  std::vector<Node> nodes;
  explicit Graph(int32_t n) : nodes(static_cast<std::size_t>(n)) {
    for (int32_t i = 0; i < n; ++i) nodes[static_cast<std::size_t>(i)].id = i;
  }
  Node* operator[](int32_t i) { return &nodes[static_cast<std::size_t>(i)]; }
  void Edge(int32_t a, int32_t b) { (*this)[a]->out.push_back((*this)[b]); }
};

// Components in the order the walk hands them over, members as ids in
// popping order; every PushToSCC call's index and size are checked.
class RecordingScc : public SccBase<Node> {
 public:
  RecordingScc(Graph& g, int32_t counterStart) : g_(g), counterStart_(counterStart) {}
  std::vector<std::vector<int32_t>> components;
  int64_t targetsAsked = 0;
  bool pushesInOrder = true;
  bool headersMatch = true;

 protected:
  void Init() override { ResetNodes(0, counterStart_); }
  // Roots are tried in id order, as in Tarjan below; otherwise the two component sequences could
  // not be compared directly.
  void Drive() override {
    for (Node& n : g_.nodes)
      if (!Visited(&n)) Walk(&n);
  }
  int32_t FirstEdge(Node*) override { return 0; }
  // The range is inclusive: a node without edges gives -1, which lies below FirstEdge and so means
  // an empty range.
  int32_t LastEdge(Node* n) override { return static_cast<int32_t>(n->out.size()) - 1; }
  bool EdgeValid(Node*, int32_t) override { return true; }
  Node* EdgeTarget(Node* n, int32_t i) override {
    ++targetsAsked;
    return n->out[static_cast<std::size_t>(i)];
  }
  void PushToSCC(Node* n, int32_t index, int32_t size) override {
    // Checked before the base class is called, while the current component still holds just the
    // members pushed earlier; the first push must come with index 0.
    if (index != static_cast<int32_t>(CurrentSCC().size())) pushesInOrder = false;
    pending_size_ = size;
    SccBase::PushToSCC(n, index, size);
  }
  void ProcessSCC() override {
    std::vector<int32_t> ids;
    for (Node* n : CurrentSCC()) ids.push_back(n->id);
    if (pending_size_ != static_cast<int32_t>(ids.size())) pushesInOrder = false;
    // All headers are set before any is checked. The first member popped serves as header here;
    // any member would do for the check.
    for (Node* n : CurrentSCC()) SetSccHeader(n, CurrentSCC()[0]);
    for (Node* n : CurrentSCC())
      if (!InCurrentSCC(n) || SccNumber(n) != SccCounter()) headersMatch = false;
    components.push_back(ids);
  }

 private:
  Graph& g_;
  int32_t counterStart_;
  int32_t pending_size_ = 0;
};

// The textbook recursive algorithm, for comparison.
std::vector<std::vector<int32_t>> Tarjan(Graph& g) {
  // An index of -1 marks a node not visited yet. `low` is the smallest index known to be reachable
  // within the open component.
  const std::size_t n = g.nodes.size();
  std::vector<int32_t> index(n, -1), low(n, 0);
  std::vector<bool> onStack(n, false);
  std::vector<int32_t> stack;
  std::vector<std::vector<int32_t>> out;
  int32_t next = 0;
  std::function<void(int32_t)> visit = [&](int32_t v) {
    index[v] = low[v] = next++;
    stack.push_back(v);
    onStack[v] = true;
    for (Node* w : g.nodes[v].out) {
      if (index[w->id] < 0) {
        visit(w->id);
        low[v] = std::min(low[v], low[w->id]);
      } else if (onStack[w->id]) {
        // Only nodes still on the stack count. A node off it belongs to a finished component and
        // must not lower this one.
        low[v] = std::min(low[v], index[w->id]);
      }
    }
    if (low[v] == index[v]) {
      std::vector<int32_t> comp;
      int32_t w;
      do {
        w = stack.back();
        stack.pop_back();
        onStack[w] = false;
        // Members are stored as popped, so the component's root comes last, the order RecordingScc
        // is held to as well.
        comp.push_back(w);
      } while (w != v);
      out.push_back(comp);
    }
  };
  for (std::size_t v = 0; v < n; ++v)
    if (index[v] < 0) visit(static_cast<int32_t>(v));
  return out;
}

TEST(SccBase, MatchesRecursiveWalkOnRandomGraphs) {
  std::mt19937 rng(92);
  for (int round = 0; round < 300; ++round) {
    const int32_t n = 1 + static_cast<int32_t>(rng() % 40);
    // Up to three edges per node on average; self edges and repeated edges can occur and are
    // followed like the rest.
    const int32_t edges = static_cast<int32_t>(rng() % (3 * n + 1));
    Graph g(n);
    int64_t edgeCount = 0;
    for (int32_t e = 0; e < edges; ++e, ++edgeCount) g.Edge(static_cast<int32_t>(rng() % n), static_cast<int32_t>(rng() % n));
    const auto expected = Tarjan(g);
    // Component numbers below the preorder numbers (an instruction walk's
    // start) must not change the components.
    for (int32_t start : {0, n + 1}) {
      RecordingScc scc(g, start);
      scc.Run();
      ASSERT_EQ(scc.components, expected) << "round " << round << " start " << start;
      EXPECT_TRUE(scc.pushesInOrder);
      EXPECT_TRUE(scc.headersMatch);
      // Each edge is followed once: no rescans of finished nodes.
      EXPECT_EQ(scc.targetsAsked, edgeCount);
      // The counter goes up by one per component: three components from start 0 end at 3.
      EXPECT_EQ(scc.SccCounter(), start + static_cast<int32_t>(expected.size()));
    }
  }
}

TEST(SccBase, SmallShapes) {
  struct Case {
    const char* name;
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> edges;
    std::vector<std::vector<int32_t>> components;
  };
  // Components are listed as they finish, those reached last first. In "loop with exit" the walk
  // goes 0, 1, 2, then 3, which has no way back and closes alone; 2 and 1 follow as one component,
  // and 0 closes last.
  const Case cases[] = {
      {"no edges", 1, {}, {{0}}},
      {"self loop", 1, {{0, 0}}, {{0}}},
      // 0 and 1 both reach 2 before it is visited: one visit, one component.
      {"two predecessors", 3, {{0, 1}, {0, 2}, {1, 2}}, {{2}, {1}, {0}}},
      {"loop with exit", 4, {{0, 1}, {1, 2}, {2, 1}, {2, 3}}, {{3}, {2, 1}, {0}}},
      {"nested loops", 4, {{0, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 1}}, {{3, 2, 1}, {0}}},
  };
  for (const Case& k : cases) {
    Graph g(k.n);
    for (auto [a, b] : k.edges) g.Edge(a, b);
    RecordingScc scc(g, 1);
    scc.Run();
    EXPECT_EQ(scc.components, k.components) << k.name;
    EXPECT_TRUE(scc.pushesInOrder) << k.name;
  }
}

TEST(SccBase, NodesOutsideTheHeaderVectorAreNotInTheCurrentComponent) {
  Graph g(3);
  g.Edge(0, 1);
  g.Edge(1, 0);
  RecordingScc scc(g, 1);
  scc.Run();
  // Headers were recorded for ids 0 and 1 only when their component ran;
  // id 2 is past them all unless it was processed, and a far id is never in.
  Node far{1000, {}};
  // Neither 1000 nor -1 is a valid position in the per-node tables, so these queries must answer
  // false without indexing them.
  EXPECT_FALSE(scc.InCurrentSCC(&far));
  Node negative{-1, {}};
  EXPECT_FALSE(scc.InCurrentSCC(&negative));
  EXPECT_FALSE(scc.Assigned(&far));
}

// A chain walked on a thread whose stack could not hold one frame per node.
void* WalkLongChain(void* arg) {
  auto* result = static_cast<std::vector<std::vector<int32_t>>*>(arg);
  const int32_t n = 200000;
  Graph g(n);
  for (int32_t i = 0; i + 1 < n; ++i) g.Edge(i, i + 1);
  // Nodes 100000 to 199999 form the loop; the 100000 nodes before it stay single.
  g.Edge(n - 1, n / 2);  // the chain's tail is one big loop
  RecordingScc scc(g, 1);
  scc.Run();
  *result = std::move(scc.components);
  return nullptr;
}

TEST(SccBase, LongChainOnSmallStack) {
  std::vector<std::vector<int32_t>> components;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 131072 bytes for 200000 nodes is less than one byte per node, so a walk that recursed along
  // the chain would overflow.
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &WalkLongChain, &components), 0);
  // The thread writes into `components`, which lives in this frame, so it must be joined before
  // the vector is read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // One loop plus 100000 single nodes. The loop finishes first, with its entry node 100000 popped
  // last, and node 0 closes the walk.
  ASSERT_EQ(components.size(), 100000u + 1u);
  EXPECT_EQ(components[0].size(), 100000u);
  EXPECT_EQ(components[0].back(), 100000);
  EXPECT_EQ(components.back(), std::vector<int32_t>{0});
}

}  // namespace
}  // namespace orv::sc
