// Intrusive doubly linked list that holds blocks and instructions. Members
// derive from DListNode; the list keeps two sentinel nodes in place.
#pragma once

#include <cstdint>

namespace orv::sc {

class DListNode {
 public:
  DListNode() = default;
  DListNode(const DListNode&) = delete;
  DListNode& operator=(const DListNode&) = delete;
  virtual ~DListNode() = default;

  // Nodes live in an arena with the arena pointer in front: deleting one gives
  // its storage back only when it was the arena's last allocation.
  static void operator delete(void* p);

  void InsertBefore(DListNode* other);
  void InsertAfter(DListNode* other);
  // Neighbours skip this node; the node keeps its own links.
  void Unlink();
  // Unlink, then the deleting destructor.
  void Destroy();

  DListNode* previous = nullptr;
  DListNode* next = nullptr;
};

class DList {
 public:
  DList() { InitLinks(); }
  DList(const DList&) = delete;
  DList& operator=(const DList&) = delete;

  void InitLinks();
  // head.next := tail, tail.previous := head; the outer links stay.
  void Init();

  bool IsEmpty() const { return head.next == &tail; }
  bool HasOneNode() const;
  uint32_t Count() const;
  // False when empty or holding exactly two nodes (entry and exit markers).
  bool HasInnerNodes() const;

  DListNode* First() const { return IsEmpty() ? nullptr : head.next; }
  DListNode* Last() const { return IsEmpty() ? nullptr : tail.previous; }
  const DListNode* End() const { return &tail; }

  void PushBack(DListNode* node);
  void PushFront(DListNode* node);
  // Moves every node of other to the end of this list; other must be
  // re-initialised before it is used again.
  void Append(DList* other);
  void DestroyAll();

  DListNode head;
  DListNode tail;
};

}  // namespace orv::sc
