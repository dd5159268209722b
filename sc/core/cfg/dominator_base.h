// Depth-first numbering and Lengauer-Tarjan immediate dominators over any
// block type; the graph is reached only through the virtual operations, so
// each back end binds its own blocks.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/arena_vector.h"

namespace orv::sc {

// Numbers the blocks reachable from the roots in depth-first order, then derives their immediate
// dominators from semidominators. Everything after the walk works on those numbers: they start at
// 1 and index the arrays, while 0 stands for no vertex, hence the nodeCount + 1 entries. Compute
// drives the sequence: it calls Number, sweeps the vertices downwards with Eval and Compress, and
// last hands the results to SetIdom. It may run again, since Number refills the entries of the
// vertices it reaches.
template <class B>
class DominatorBase {
 public:
  DominatorBase(Arena* arena, uint32_t n) : nodeCount(n), arena_(arena) {
    parent = Numbers();
    semi = Numbers();
    label = Numbers();
    vertex = Blocks();
    postorder = Blocks();
    ArenaVectorInit(&compressStack_, arena);
  }
  DominatorBase(const DominatorBase&) = delete;
  DominatorBase& operator=(const DominatorBase&) = delete;
  virtual ~DominatorBase() = default;  // arrays go with the arena

  virtual void Compute(bool skip) {
    // A zero ancestor means not yet linked into the forest, so a second run needs cleared arrays,
    // not the links left by the first.
    dominator = Numbers();
    ancestor = Numbers();
    buckets = static_cast<BucketNode**>(ArenaCalloc(arena_, nodeCount + 1, sizeof(BucketNode*)));
    Number();
    // Read after Number, which opens a new epoch; an earlier value would reject the blocks just
    // visited.
    const int32_t epoch = VisitEpoch();
    // Going down from the highest number means the vertices above w already have their final
    // semidominators when w is evaluated.
    for (uint32_t w = visitedCount; w >= 2; --w) {
      B* block = vertex[w];
      const uint32_t np = NumPredecessors(block);
      for (uint32_t i = 0; i < np; ++i) {
        B* v = Predecessor(block, i);
        // Unreached predecessors carry numbers of an earlier walk.
        if (!v || !IsVisited(v, epoch)) continue;
        const uint32_t u = Eval(static_cast<uint32_t>(GetDfsNumber(v)));
        if (semi[u] < semi[w]) semi[w] = semi[u];
      }
      auto* node = static_cast<BucketNode*>(ArenaAlloc(arena_, sizeof(BucketNode)));
      node->vertex = w;
      node->next = buckets[semi[w]];
      buckets[semi[w]] = node;
      ancestor[w] = parent[w];
      // Linking w completes the path from these vertices up to parent[w]. The list is not emptied,
      // but a later child of the same parent gets the same answers, because the parent itself is
      // linked only after its children.
      for (BucketNode* p = buckets[parent[w]]; p; p = p->next) {
        const uint32_t v = p->vertex;
        const uint32_t u = Eval(v);
        // May be provisional. With edges 1-2, 2-3, 3-4, 1-3 and 2-4, semi[4] is 2, but Eval(4)
        // returns 3, whose semidominator is 1, so entry 4 holds 3 for now.
        dominator[v] = semi[u] == semi[v] ? semi[v] : u;
      }
    }
    for (uint32_t i = 1; i <= visitedCount; ++i) {
      if (parent[i] == 0) {
        dominator[i] = 0;
      } else if (dominator[i] != semi[i]) {
        // Ascending order makes the smaller entry final before it is read: in the example above
        // dominator[3] is 1, so entry 4 becomes 1.
        dominator[i] = dominator[dominator[i]];
      }
    }
    for (uint32_t j = 1; j <= visitedCount; ++j) {
      SetIdom(j == 1 || dominator[j] == 0 ? nullptr : vertex[dominator[j]], vertex[j], skip);
    }
  }

  virtual void Number() {
    NewVisitEpoch();
    const int32_t epoch = VisitEpoch();
    uint32_t k = 1;
    uint32_t p = 1;
    visitedCount = 0;
    ArenaVector stack;
    ArenaVectorInit(&stack, arena_);
    for (B* root = Root(); root; root = NextRoot(root)) {
      // The arrays end at slot nodeCount, so numbering stops there and further blocks stay
      // unnumbered.
      if (IsVisited(root, epoch) || k > nodeCount) continue;
      Visit(root, k, 0, epoch);
      ArenaVectorPush(&stack, reinterpret_cast<Slot>(root));
      ++k;
      B* c = root;
      for (;;) {
        B* w = k <= nodeCount ? FirstUnvisitedSuccessor(c, epoch) : nullptr;
        if (w) {
          ArenaVectorPush(&stack, reinterpret_cast<Slot>(w));
          Visit(w, k, static_cast<uint32_t>(GetDfsNumber(c)), epoch);
          ++k;
          c = w;
          continue;
        }
        // A block leaves the stack once the walk can go no deeper from it, which fills postorder
        // from slot 1.
        postorder[p++] = reinterpret_cast<B*>(ArenaVectorPop(&stack));
        if (stack.size == 0) break;
        c = reinterpret_cast<B*>(stack.data[stack.size - 1]);
      }
    }
  }

  virtual uint32_t NodeCount() const { return visitedCount; }
  virtual B** SecondOrder() = 0;

  virtual void Compress(uint32_t v) {
    // One stack serves every call: compressions run often and briefly.
    ArenaVector& stack = compressStack_;
    stack.size = 0;
    uint32_t top = v;
    ArenaVectorPush(&stack, top);
    // Stops at the vertex just below the forest root. Slot 0 is no vertex and keeps ancestor 0,
    // which ends the chain.
    while (ancestor[ancestor[top]] != 0) {
      top = ancestor[top];
      ArenaVectorPush(&stack, top);
    }
    // Pops run from the root end back to v, so label[a] already covers the path above a when x
    // takes it over.
    while (stack.size) {
      const auto x = static_cast<uint32_t>(ArenaVectorPop(&stack));
      const uint32_t a = ancestor[x];
      // The vertex just below a forest root keeps its link and label.
      if (a == 0 || ancestor[a] == 0) continue;
      if (semi[label[a]] < semi[label[x]]) label[x] = label[a];
      ancestor[x] = ancestor[a];
    }
  }

  virtual uint32_t Eval(uint32_t v) {
    if (ancestor[v] != 0) Compress(v);
    return label[v];
  }

  virtual int32_t GetDfsNumber(const B* block) const = 0;
  virtual void SetDfsNumber(B* block, int32_t n) = 0;
  virtual void SetIdom(B* idom, B* block, bool skip) = 0;
  virtual B* Root() = 0;
  virtual B* NextRoot(B* root) = 0;
  virtual void NewVisitEpoch() = 0;
  virtual int32_t VisitEpoch() const = 0;
  virtual bool IsVisited(const B* block, int32_t epoch) const = 0;
  virtual uint32_t NumSuccessors(const B* block) const = 0;
  virtual uint32_t NumPredecessors(const B* block) const = 0;
  virtual const char* Name(const B* block) const = 0;
  virtual B* Successor(const B* block, uint32_t i) const = 0;
  virtual B* Predecessor(const B* block, uint32_t i) const = 0;
  virtual B* FirstUnvisitedSuccessor(const B* block, int32_t epoch) const = 0;
  virtual void Stamp(B* block, int32_t epoch) = 0;

  uint32_t* parent = nullptr;
  uint32_t* semi = nullptr;
  uint32_t* dominator = nullptr;
  uint32_t* ancestor = nullptr;
  uint32_t* label = nullptr;
  struct BucketNode {
    uint32_t vertex;
    BucketNode* next;
  };
  BucketNode** buckets = nullptr;
  B** vertex = nullptr;
  B** postorder = nullptr;
  uint32_t nodeCount;
  uint32_t visitedCount = 0;

 protected:
  Arena* arena() const { return arena_; }

 private:
  uint32_t* Numbers() { return static_cast<uint32_t*>(ArenaCalloc(arena_, nodeCount + 1, sizeof(uint32_t))); }
  B** Blocks() { return static_cast<B**>(ArenaCalloc(arena_, nodeCount + 1, sizeof(B*))); }

  // The root is stamped too, so an edge back into it cannot number it twice.
  void Visit(B* block, uint32_t k, uint32_t parentNumber, int32_t epoch) {
    SetDfsNumber(block, static_cast<int32_t>(k));
    Stamp(block, epoch);
    parent[k] = parentNumber;
    vertex[k] = block;
    semi[k] = label[k] = k;
    ++visitedCount;
  }

  Arena* arena_;
  ArenaVector compressStack_;
};

}  // namespace orv::sc
