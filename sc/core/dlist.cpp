/*
 * Splices nodes into and out of a list held between two sentinels. Insertion and removal rewrite
 * only neighbouring links, with the sentinels standing in at both ends, so an empty list needs no
 * special case there.
 */
#include "sc/core/dlist.h"

#include "sc/core/arena.h"

namespace orv::sc {

void DListNode::operator delete(void* p) { ArenaDelete(p); }

void DListNode::InsertBefore(DListNode* other) {
  previous = other->previous;
  next = other;
  if (other->previous) other->previous->next = this;
  other->previous = this;
}

void DListNode::InsertAfter(DListNode* other) {
  next = other->next;
  previous = other;
  if (other->next) other->next->previous = this;
  other->next = this;
}

// The node's own links stay stale, so unlinking it twice would splice its former neighbours
// together again.
void DListNode::Unlink() {
  if (previous) previous->next = next;
  if (next) next->previous = previous;
}

void DListNode::Destroy() {
  Unlink();
  delete this;
}

void DList::InitLinks() {
  head.previous = nullptr;
  head.next = &tail;
  tail.previous = &head;
  tail.next = nullptr;
}

void DList::Init() {
  head.next = &tail;
  tail.previous = &head;
}

bool DList::HasOneNode() const { return !IsEmpty() && head.next->next == &tail; }

uint32_t DList::Count() const {
  uint32_t n = 0;
  for (const DListNode* p = head.next; p && p != &tail; p = p->next) ++n;
  return n;
}

bool DList::HasInnerNodes() const {
  if (IsEmpty()) return false;
  const DListNode* second = head.next->next;
  if (second && second != &tail && second->next == &tail) return false;
  return true;
}

void DList::PushBack(DListNode* node) { node->InsertBefore(&tail); }

void DList::PushFront(DListNode* node) { node->InsertAfter(&head); }

// The cost doesn't depend on the length, since only the links at the two ends change. An empty
// other must return early, or its own tail sentinel would be spliced in as a node.
void DList::Append(DList* other) {
  if (other->IsEmpty()) return;
  DListNode* first = other->head.next;
  DListNode* last = other->tail.previous;
  first->previous = tail.previous;
  tail.previous->next = first;
  last->next = &tail;
  tail.previous = last;
}

void DList::DestroyAll() {
  DListNode* p = head.next;
  while (p && p != &tail) {
    // Read before the delete, which may give the node's storage back.
    DListNode* next = p->next;
    delete p;
    p = next;
  }
  Init();
}

}  // namespace orv::sc
