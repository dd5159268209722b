/*
 * Checks the doubly linked list whose nodes carry their own links and sit between two end nodes,
 * head and tail, held in the list itself. Items are allocated from an arena and can log their
 * destruction, so the tests see both the order of the list and the moment a node dies. Values
 * reads a list in both directions and serves as the common check, above all in the random test,
 * which repeats each operation on a std::list.
 */
#include "sc/core/dlist.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "sc/core/tests/test_client.h"

namespace orv::sc {
namespace {

using testing::TestArena;

struct Item : DListNode {
  // A null d turns logging off. Otherwise the vector must outlive the item, because the destructor
  // writes to it.
  Item(int v, std::vector<int>* d) : value(v), destroyed(d) {}
  ~Item() override {
    if (destroyed) destroyed->push_back(value);
  }
  int value;
  std::vector<int>* destroyed;
};

Item* Make(TestArena& t, int v, std::vector<int>* destroyed = nullptr) {
  return ArenaMake<Item>(t.get(), v, destroyed);
}

std::vector<int> Values(const DList& l) {
  std::vector<int> out;
  // The walk ends at the address of tail, not at null, so the end nodes are never cast to Item,
  // which they are not.
  for (DListNode* n = l.head.next; n != &l.tail; n = n->next) out.push_back(static_cast<Item*>(n)->value);
  // The backward links must agree.
  std::vector<int> back;
  for (DListNode* n = l.tail.previous; n != &l.head; n = n->previous) back.insert(back.begin(), static_cast<Item*>(n)->value);
  EXPECT_EQ(out, back);
  EXPECT_EQ(l.head.previous, nullptr);
  EXPECT_EQ(l.tail.next, nullptr);
  return out;
}

TEST(DList, ShapeQueries) {
  TestArena t;
  DList l;
  EXPECT_TRUE(l.IsEmpty());
  EXPECT_FALSE(l.HasOneNode());
  EXPECT_FALSE(l.HasInnerNodes());
  EXPECT_EQ(l.Count(), 0u);
  EXPECT_EQ(l.First(), nullptr);
  l.PushBack(Make(t, 1));
  EXPECT_TRUE(l.HasOneNode());
  // A single node counts as having inner nodes while two do not, so this query is no substitute
  // for a test on Count.
  EXPECT_TRUE(l.HasInnerNodes());
  l.PushBack(Make(t, 2));
  EXPECT_FALSE(l.HasOneNode());
  EXPECT_FALSE(l.HasInnerNodes());  // just the entry and exit markers
  l.PushBack(Make(t, 3));
  EXPECT_TRUE(l.HasInnerNodes());
  EXPECT_EQ(l.Count(), 3u);
  EXPECT_EQ(static_cast<Item*>(l.Last())->value, 3);
}

TEST(DList, RandomOperationsMatchStdList) {
  std::mt19937 rng(3);
  TestArena t;
  DList l;
  std::list<int> model;
  std::vector<int> destroyed;
  int next = 0;
  // Valid only for i below the current size, which is why the cases that use it skip an empty
  // list; that also avoids taking a remainder by 0. The value next grows with each new node, so
  // values are unique and identify nodes.
  auto nodeAt = [&](std::size_t i) {
    DListNode* n = l.head.next;
    while (i--) n = n->next;
    return n;
  };
  for (int step = 0; step < 2000; ++step) {
    const std::size_t size = model.size();
    switch (rng() % 6) {
      case 0:
        l.PushBack(Make(t, next, &destroyed));
        model.push_back(next++);
        break;
      case 1:
        l.PushFront(Make(t, next, &destroyed));
        model.push_front(next++);
        break;
      case 2:
        if (size) {
          const std::size_t i = rng() % size;
          Make(t, next, &destroyed)->InsertBefore(nodeAt(i));
          model.insert(std::next(model.begin(), i), next++);
        }
        break;
      case 3:
        if (size) {
          const std::size_t i = rng() % size;
          Make(t, next, &destroyed)->InsertAfter(nodeAt(i));
          // Inserting after position i equals inserting before i + 1 in the model. With i at the
          // last element this is the end position, where the list inserts in front of tail.
          model.insert(std::next(model.begin(), i + 1), next++);
        }
        break;
      case 4:
        if (size) {
          const std::size_t i = rng() % size;
          auto* n = static_cast<Item*>(nodeAt(i));
          // Read before Destroy, which unlinks the node and also runs its destructor, so the node
          // may not be touched afterwards.
          const int v = n->value;
          n->Destroy();
          ASSERT_EQ(destroyed.back(), v);
          model.erase(std::next(model.begin(), i));
        }
        break;
      case 5:
        if (size) {
          DListNode* n = nodeAt(rng() % size);
          DListNode* prev = n->previous;
          DListNode* nxt = n->next;
          n->Unlink();
          EXPECT_EQ(n->previous, prev);  // the node keeps its links
          EXPECT_EQ(n->next, nxt);
          // If n was the last node, nxt is the tail end node. Inserting before it works the same
          // way, so no special case is needed.
          n->InsertBefore(nxt);  // put it back
        }
        break;
    }
    ASSERT_EQ(Values(l), std::vector<int>(model.begin(), model.end()));
    ASSERT_EQ(l.Count(), model.size());
  }
  destroyed.clear();
  // The order is saved while the nodes still exist. DestroyAll must then destroy them from front
  // to back, and the log was emptied so that it holds this run alone.
  const std::vector<int> order = Values(l);
  l.DestroyAll();
  EXPECT_EQ(destroyed, order);
  EXPECT_TRUE(l.IsEmpty());
}

TEST(DList, AppendMovesEveryNode) {
  TestArena t;
  DList a, b;
  a.PushBack(Make(t, 1));
  b.PushBack(Make(t, 2));
  b.PushBack(Make(t, 3));
  a.Append(&b);
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
  // The source list is initialised again before it is used, as its nodes now belong to a.
  // Appending an empty list changes nothing, and an empty list can in turn receive all the nodes.
  b.Init();
  EXPECT_TRUE(b.IsEmpty());
  DList empty;
  a.Append(&empty);
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
  empty.Append(&a);
  a.Init();
  EXPECT_EQ(Values(empty), (std::vector<int>{1, 2, 3}));
}

TEST(DList, DeletingTheLastAllocationGivesItsStorageBack) {
  TestArena t;
  Item* a = Make(t, 1);
  char* before = t.arena.nextFree;
  a->Destroy();  // never linked: unlink touches nothing
  EXPECT_LT(t.arena.nextFree, before);
  Item* b = Make(t, 2);
  // The destroyed item was the arena's latest allocation, so its storage was given back and the
  // next item of the same size gets the same address. Here a serves only as an address.
  EXPECT_EQ(static_cast<void*>(a), static_cast<void*>(b));
}

}  // namespace
}  // namespace orv::sc
