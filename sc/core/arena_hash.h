// Hash set and key-value map over arena bucket vectors. Bucket choice, rehash
// splitting and iteration order are fixed: passes observe them.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"
#include "sc/core/arena_vector.h"

namespace orv::sc {

using HashCompareFn = int (*)(Slot a, Slot b);  // 0 when equal
using HashFn = uint32_t (*)(Slot element);

uint32_t WangHash32(uint32_t key);
// Pointer keys: the upper half folded in before hashing.
uint32_t WangHashPointer(Slot key);
int ComparePointers(Slot a, Slot b);

// The record both kinds share: buckets[i] is null until first used; the
// bucket count is a power of two.
struct HashBuckets {
  uint32_t bucketCount = 0;
  uint32_t elementCount = 0;
  ArenaVector** buckets = nullptr;
  HashCompareFn compare = nullptr;
  HashFn hash = nullptr;
  Arena* arena = nullptr;
};

struct HashTable : HashBuckets {
  void Init(Arena* arena, HashCompareFn compare, HashFn hash, uint32_t requested);
  void Insert(Slot element);
  Slot Lookup(Slot key) const;
  // The element equal to `element`, or 0 after inserting it: one hash for
  // both, for keys whose hash is costly.
  Slot FindOrInsert(Slot element);
  void Remove(Slot key);
  void Rehash();
  void Free();
};

// As HashTable::Init, but the bucket count doubles from 1 at least once.
void HashTableInit(HashTable* table, Arena* arena, HashCompareFn compare, HashFn hash,
                   uint32_t requested);

struct HashTableIterator {
  const HashBuckets* table = nullptr;
  uint32_t bucketIndex = 0;
  const ArenaVector* bucket = nullptr;
  uint32_t position = 0;  // one past the current element within the bucket
  Slot current = 0;       // 0 at the end

  // Buckets in index order, each from its last element to its first.
  // On a HashMap the elements are HashMapPair pointers.
  static void IterBegin(HashTableIterator* it, const HashBuckets* table);
  static void IterNext(HashTableIterator* it);
};

struct HashMapPair {
  Slot key;
  Slot value;
};

// Same record as HashTable; bucket elements point to arena pairs.
struct HashMap : HashBuckets {
  void Init(Arena* arena, HashCompareFn compare, HashFn hash, uint32_t requested);
  void Insert(Slot key, Slot value);
  Slot Assign(Slot key, Slot value);
  Slot Lookup(Slot key) const;
  bool Remove(Slot key, Slot value);
  void Rehash();
  void Clear();
  void Free();

 private:
  ArenaVector* BucketFor(Slot key);
  HashMapPair* MakePair(Slot key, Slot value);
};

// Unordered multiset of non-zero pointer-sized keys, for sets whose order
// nothing observes. Keys are appended to an array (in step with the arena's
// bump allocation, so building a large set stays sequential); the hash index
// for membership and removal is made on the first query and kept from then
// on. Removal moves the last key into the hole.
struct PointerMultiset {
  struct IndexSlot {
    Slot key;     // 0: empty
    uint32_t at;  // position of the key in `items`
  };

  void Init(Arena* arena, uint32_t expected);
  void Insert(Slot element);
  bool Contains(Slot element);
  // Removes one occurrence; false when there is none.
  bool Remove(Slot element);

  uint32_t elementCount = 0;
  uint32_t itemCapacity = 0;
  Slot* items = nullptr;
  uint32_t slotCount = 0;  // 0 until the index is made; then a power of two
  uint32_t shift = 0;      // 64 - log2(slotCount)
  IndexSlot* slots = nullptr;
  Arena* arena = nullptr;

 private:
  void MakeIndex(uint32_t count);
  uint32_t Home(Slot key) const;
  // The index slot holding `key` at position `at` (any position when at is
  // UINT32_MAX), or UINT32_MAX.
  uint32_t FindSlot(Slot key, uint32_t at) const;
  void Place(Slot key, uint32_t at);
};

}  // namespace orv::sc
