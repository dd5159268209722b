// The strongly connected components of a graph of blocks or instructions,
// handed to the derived pass one by one as each completes: the path-based
// walk (preorder numbers, a node stack and a stack of open roots).
//
// Contract:
// - `Node` has a dense non-negative `id`; vectors indexed by it grow on
//   demand, so nodes made during the walk are simply new ids.
// - The walk keeps its own stack: no depth of the graph reaches the machine
//   stack. Every edge is examined once; a node is never scanned again after
//   it finishes.
// - Components arrive in reverse topological order of the walked edges
//   (a component after every component its edges reach). Within one the
//   members come in popping order: the root last.
// - Whether a node is assigned is kept apart from its numbers: a derived
//   pass may start the component counter anywhere (IDs beyond a live count
//   included) without breaking the boundary test.
// - Null targets and nodes with a negative id are not walked.
// - A self-loop leaves a one-member component; the derived pass decides
//   whether it matters (`HasSelfEdge`).
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

template <class Node>
class SccBase {
 public:
  virtual ~SccBase() = default;

  void Run() {
    Init();
    Drive();
  }

  // Every component reachable from root that is not yet assigned.
  void Walk(Node* root) {
    if (!Walkable(root) || Visited(root)) return;
    Visit(root);
    work_.clear();
    work_.push_back({root, FirstEdge(root)});
    while (!work_.empty()) {
      Frame& f = work_.back();
      Node* p = f.node;
      Node* next = nullptr;
      // LastEdge is read again per edge: a pass may add edges while it runs.
      for (; f.edge <= LastEdge(p); ++f.edge) {
        if (!EdgeValid(p, f.edge)) continue;
        Node* d = EdgeTarget(p, f.edge);
        if (!Walkable(d)) continue;
        if (!Visited(d)) {
          next = d;
          ++f.edge;
          break;
        }
        if (Assigned(d)) continue;
        const int32_t n = Preorder(d);
        while (!boundaries_.empty() && boundaries_.back() > n) boundaries_.pop_back();
      }
      if (next) {
        Visit(next);
        work_.push_back({next, FirstEdge(next)});
        continue;
      }
      work_.pop_back();
      if (!boundaries_.empty() && boundaries_.back() == Preorder(p)) CollectComponent(p);
    }
  }

  // Node is in the component being processed, by its recorded header.
  bool InCurrentSCC(const Node* node) const {
    const auto id = static_cast<std::size_t>(node->id);
    return node->id >= 0 && id < header_.size() && !current_.empty() && header_[id] == current_[0];
  }

  // Whether the node has been given to a component, and that component's
  // number (0 while unassigned).
  bool Assigned(const Node* node) const { return SccNumber(node) != 0; }
  int32_t SccNumber(const Node* node) const {
    const auto id = static_cast<std::size_t>(node->id);
    return node->id >= 0 && id < scc_.size() ? scc_[id] : 0;
  }
  int32_t SccCounter() const { return sccCounter_; }
  const std::vector<Node*>& CurrentSCC() const { return current_; }

 protected:
  // The component being collected, member `index` of `size` in popping
  // order; the default appends.
  virtual void PushToSCC(Node* node, int32_t index, int32_t size) {
    (void)index;
    (void)size;
    current_.push_back(node);
  }
  virtual void ProcessSCC() = 0;
  virtual bool EdgeValid(Node* node, int32_t i) = 0;
  // Calls `Walk` on every node not yet visited, in the pass's order.
  virtual void Drive() = 0;
  virtual int32_t FirstEdge(Node* node) = 0;
  virtual int32_t LastEdge(Node* node) = 0;
  virtual Node* EdgeTarget(Node* node, int32_t i) = 0;
  // Resets the nodes (`ResetNodes`) and sets the component counter.
  virtual void Init() = 0;

  // Forgets every visit and assignment; `count` ids are sized up front.
  void ResetNodes(std::size_t count, int32_t sccCounter) {
    preorder_.assign(count, 0);
    scc_.assign(count, 0);
    nodes_.clear();
    boundaries_.clear();
    current_.clear();
    sccCounter_ = sccCounter;
  }
  bool Visited(const Node* node) const {
    const auto id = static_cast<std::size_t>(node->id);
    return node->id >= 0 && id < preorder_.size() && preorder_[id] != 0;
  }
  // Whether node has an edge to itself among its valid ones.
  bool HasSelfEdge(Node* node) {
    for (int32_t i = FirstEdge(node); i <= LastEdge(node); ++i)
      if (EdgeValid(node, i) && EdgeTarget(node, i) == node) return true;
    return false;
  }
  void SetSccHeader(const Node* node, Node* header) {
    if (node->id < 0) return;
    const auto id = static_cast<std::size_t>(node->id);
    if (id >= header_.size()) header_.resize(id + 1, nullptr);
    header_[id] = header;
  }
  std::vector<Node*>& MutableCurrentSCC() { return current_; }

 private:
  struct Frame {
    Node* node;
    int32_t edge;
  };

  int32_t Preorder(const Node* node) const { return preorder_[static_cast<std::size_t>(node->id)]; }
  template <class T>
  static T& Slot(std::vector<T>& v, std::size_t id) {
    if (id >= v.size()) v.resize(id + 1 + id / 2, T{});
    return v[id];
  }
  // A node without an id cannot be numbered: it is not walked.
  static bool Walkable(const Node* node) { return node && node->id >= 0; }
  void Visit(Node* node) {
    const auto id = static_cast<std::size_t>(node->id);
    nodes_.push_back(node);
    const auto n = static_cast<int32_t>(nodes_.size());
    Slot(preorder_, id) = n;
    Slot(scc_, id);
    boundaries_.push_back(n);
  }
  void CollectComponent(Node* root) {
    current_.clear();
    boundaries_.pop_back();
    ++sccCounter_;
    const int32_t first = Preorder(root);
    const auto total = static_cast<int32_t>(nodes_.size());
    const int32_t size = total - first + 1;
    for (int32_t k = 0; static_cast<int32_t>(nodes_.size()) >= first; ++k) {
      Node* n = nodes_.back();
      nodes_.pop_back();
      scc_[static_cast<std::size_t>(n->id)] = sccCounter_;
      PushToSCC(n, k, size);
    }
    ProcessSCC();
  }

  std::vector<Frame> work_;
  std::vector<Node*> nodes_;
  std::vector<int32_t> boundaries_;
  std::vector<Node*> current_;
  std::vector<int32_t> preorder_;
  std::vector<int32_t> scc_;
  std::vector<Node*> header_;
  int32_t sccCounter_ = 0;
};

}  // namespace orv::sc
