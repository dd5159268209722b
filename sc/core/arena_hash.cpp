/*
 * Stores slots in chained buckets of arena vectors and, separately, in an array-backed multiset
 * with an open-addressed index. HashTable keeps elements directly and HashMap keeps pointers to
 * pairs, but both choose a bucket by masking the hash and grow through the same splitting routine.
 * The end at which a bucket is filled and searched decides which of several equal entries is
 * found, and iteration exposes that order. An iterator holds a bucket pointer and a position, so a
 * split during a walk leaves it on an old bucket.
 */
#include "sc/core/arena_hash.h"

#include <bit>
#include <cstring>

#include "sc/core/failure.h"

namespace orv::sc {

uint32_t WangHash32(uint32_t x) {
  x = ~x + (x << 15);
  x ^= x >> 12;
  x += x << 2;
  x ^= x >> 4;
  x *= 2057;
  x ^= x >> 16;
  return x;
}

uint32_t WangHashPointer(Slot key) {
  const uint64_t k = key;
  // For example, 0x100000010 folds to 0x11.
  return WangHash32(static_cast<uint32_t>(k ^ (k >> 32)));
}

// Compares rather than subtracts, since a 64-bit difference would not fit the int result.
int ComparePointers(Slot a, Slot b) { return a < b ? -1 : (a == b ? 0 : 1); }

namespace {

// Gives 1 for 0 and 1, and 8 for 5. It stops at 0x80000000, as one more shift would turn the count
// into 0.
uint32_t RoundUpPow2(uint32_t n) {
  uint32_t c = 1;
  while (c < n && c < 0x80000000u) c <<= 1;
  return c;
}

// `count` must be a power of two for the masking to reach every bucket. The zero-filled array
// marks all buckets as not yet made.
void InitBuckets(HashBuckets* t, Arena* arena, HashCompareFn compare, HashFn hash, uint32_t count) {
  t->bucketCount = count;
  t->elementCount = 0;
  t->compare = compare;
  t->hash = hash;
  t->arena = arena;
  t->buckets = static_cast<ArenaVector**>(ArenaCalloc(arena, count, sizeof(ArenaVector*)));
}

ArenaVector* BucketOf(HashBuckets* t, uint32_t h) {
  // With 8 buckets, hash 45 selects bucket 5. Binding a reference lets the new vector be stored
  // straight into the array.
  ArenaVector*& b = t->buckets[h & (t->bucketCount - 1)];
  if (!b) b = ArenaVectorNew(t->arena);
  return b;
}

// A bucket of exactly `count` slots (count > 0), filled by the caller.
ArenaVector* NewBucket(Arena* arena, uint32_t count) {
  ArenaVector* v = ArenaMake<ArenaVector>(arena);
  v->arena = arena;
  v->capacity = count;
  v->data = static_cast<Slot*>(ArenaCalloc(arena, count, sizeof(Slot)));
  return v;
}

// Doubles the bucket count; old bucket i splits into new buckets i and
// i + old count, its elements taken from last to first. Each element is
// hashed once where the bucket is small; the new buckets are sized exactly
// and one that would stay empty is left unmade (made on first insert). The
// old buckets are left as they were.
template <class KeyOf>
void SplitBuckets(HashBuckets* t, KeyOf keyOf) {
  const uint32_t oldCount = t->bucketCount;
  // At this size the doubled count no longer fits 32 bits, so buckets just grow longer.
  if (oldCount >= 0x80000000u) return;
  ArenaVector** old = t->buckets;
  const uint32_t newCount = oldCount * 2;
  t->buckets = static_cast<ArenaVector**>(ArenaCalloc(t->arena, newCount, sizeof(ArenaVector*)));
  t->bucketCount = newCount;
  constexpr uint32_t kRemembered = 256;
  bool upper[kRemembered];
  // Hashing usually reads the object a slot points to (an element or a
  // pair), long out of the cache in a large table: the slots a few buckets
  // ahead are fetched early. A slot that is no pointer costs a useless prefetch.
  constexpr uint32_t kAhead = 4;
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (i + kAhead < oldCount) {
      if (const ArenaVector* next = old[i + kAhead]) {
        for (uint32_t k = 0; k < next->size && k < 8; ++k)
          __builtin_prefetch(reinterpret_cast<const void*>(next->data[k]));
      }
    }
    const ArenaVector* ob = old[i];
    if (!ob || ob->size == 0) continue;
    const uint32_t n = ob->size;
    // The bit worth oldCount decides the half. Going from 8 to 16 buckets, hashes 5 and 13 both
    // leave bucket 5: 5 stays, and 13 has bit 8 set and moves to bucket 13.
    auto goesUp = [&](uint32_t k) { return (t->hash(keyOf(ob->data[k])) & oldCount) != 0; };
    uint32_t up = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const bool u = goesUp(k);
      // Positions from 256 on are hashed again in the second pass. The hash must answer the same
      // both times, or the exactly sized buckets would be overrun.
      if (k < kRemembered) upper[k] = u;
      up += u ? 1 : 0;
    }
    // n is above zero, so at least one half is made, and a half left null receives no element
    // below.
    ArenaVector* low = up < n ? NewBucket(t->arena, n - up) : nullptr;
    ArenaVector* high = up ? NewBucket(t->arena, up) : nullptr;
    // Walking backwards reverses the relative order, so a, b, c staying together become c, b, a.
    // Iteration and searches see the new order.
    for (uint32_t k = n; k-- > 0;) {
      ArenaVector* to = (k < kRemembered ? upper[k] : goesUp(k)) ? high : low;
      to->data[to->size++] = ob->data[k];
    }
    t->buckets[i] = low;
    t->buckets[i + oldCount] = high;
  }
}

// Each give-back works only on the arena's latest allocation; otherwise the memory stays until the
// arena is released.
void GiveBack(Arena* arena, ArenaVector* bucket) {
  ArenaFreeLast(arena, bucket->data);
  ArenaDelete(bucket);
}

}  // namespace

// ---- HashTable ----

void HashTable::Init(Arena* a, HashCompareFn cmp, HashFn h, uint32_t requested) {
  // A request of 0 still gets one bucket: the mask needs at least one.
  InitBuckets(this, a, cmp, h, RoundUpPow2(requested));
}

void HashTableInit(HashTable* table, Arena* arena, HashCompareFn compare, HashFn hash,
                   uint32_t requested) {
  // Requests of 0 and 1 both end with 2 buckets here, where HashTable::Init gives 1.
  uint32_t count = 1;
  do {
    count <<= 1;
  } while (count < requested && count < 0x80000000u);
  InitBuckets(table, arena, compare, hash, count);
}

// Equal elements are not looked for, so duplicates are kept side by side.
void HashTable::Insert(Slot element) {
  ArenaVector* b = BucketOf(this, hash(element));
  ArenaVectorPush(b, element);
  // Grows when the average passes four per bucket or when one bucket is longer than the number of
  // buckets: with 4 buckets, a fifth element in one of them is enough. The count is still the one
  // before this insertion. After a split `b` is an old bucket and must not be used.
  if (static_cast<uint64_t>(bucketCount) * 4 < elementCount || bucketCount < b->size) Rehash();
  ++elementCount;
}

Slot HashTable::FindOrInsert(Slot element) {
  ArenaVector* b = BucketOf(this, hash(element));
  // Searches from the end as Lookup does, so both settle on the same one of several equal
  // elements.
  for (uint32_t k = b->size; k-- > 0;) {
    if (compare(b->data[k], element) == 0) return b->data[k];
  }
  ArenaVectorPush(b, element);
  if (static_cast<uint64_t>(bucketCount) * 4 < elementCount || bucketCount < b->size) Rehash();
  ++elementCount;
  return 0;
}

Slot HashTable::Lookup(Slot key) const {
  const ArenaVector* b = buckets[hash(key) & (bucketCount - 1)];
  // A lookup does not create the missing bucket. The result 0 means absent, so a stored 0 could
  // not be told apart.
  if (!b) return 0;
  for (uint32_t k = b->size; k-- > 0;) {
    if (compare(b->data[k], key) == 0) return b->data[k];
  }
  return 0;
}

// Takes out a single match, the one Lookup would return, and leaves other equal elements in place.
void HashTable::Remove(Slot key) {
  ArenaVector* b = buckets[hash(key) & (bucketCount - 1)];
  if (!b) return;
  for (uint32_t k = b->size; k-- > 0;) {
    if (compare(b->data[k], key) == 0) {
      ArenaVectorRemoveAt(b, k);
      --elementCount;
      return;
    }
  }
}

void HashTable::Rehash() {
  SplitBuckets(this, [](Slot e) { return e; });
}

// The fields keep their old values, so Init must run before the table is used again.
void HashTable::Free() {
  for (uint32_t i = 0; i < bucketCount; ++i) {
    if (buckets[i]) GiveBack(arena, buckets[i]);
  }
  ArenaFreeLast(arena, buckets);
}

// ---- iteration ----

void HashTableIterator::IterBegin(HashTableIterator* it, const HashBuckets* table) {
  it->table = table;
  it->bucketIndex = 0;
  it->bucket = nullptr;
  it->position = 0;
  it->current = 0;
  // Position "before bucket 0" and advance to the first element.
  it->bucketIndex = static_cast<uint32_t>(-1);
  // Adding one to the index wraps it to 0, and the null bucket makes the call skip straight to the
  // search.
  IterNext(it);
}

void HashTableIterator::IterNext(HashTableIterator* it) {
  // A bucket of three is visited at positions 3, 2 and 1, which read data[2], data[1] and data[0].
  // Reaching 0 moves on to the next bucket that has elements.
  if (it->bucket && it->position > 0) {
    --it->position;
    if (it->position > 0) {
      it->current = it->bucket->data[it->position - 1];
      return;
    }
  }
  const HashBuckets* t = it->table;
  for (uint32_t i = it->bucketIndex + 1; i < t->bucketCount; ++i) {
    const ArenaVector* b = t->buckets[i];
    if (b && b->size > 0) {
      it->bucketIndex = i;
      it->bucket = b;
      it->position = b->size;
      it->current = b->data[b->size - 1];
      return;
    }
  }
  // The end state is stable: further calls find no bucket and leave `current` at 0.
  it->bucketIndex = t->bucketCount;
  it->bucket = nullptr;
  it->position = 0;
  it->current = 0;
}

// ---- HashMap ----

namespace {
Slot PairKey(Slot e) { return reinterpret_cast<const HashMapPair*>(e)->key; }
const HashMapPair* AsPair(Slot e) { return reinterpret_cast<const HashMapPair*>(e); }
}  // namespace

void HashMap::Init(Arena* a, HashCompareFn cmp, HashFn h, uint32_t requested) {
  InitBuckets(this, a, cmp, h, RoundUpPow2(requested));
}

ArenaVector* HashMap::BucketFor(Slot key) { return BucketOf(this, hash(key)); }

HashMapPair* HashMap::MakePair(Slot key, Slot value) {
  HashMapPair* p = ArenaMake<HashMapPair>(arena);
  p->key = key;
  p->value = value;
  return p;
}

// A key may hold several values; only a pair equal in both key and value is dropped.
void HashMap::Insert(Slot key, Slot value) {
  ArenaVector* b = BucketFor(key);
  HashMapPair* p = MakePair(key, value);
  for (uint32_t k = 0; k < b->size; ++k) {
    const HashMapPair* q = AsPair(b->data[k]);
    if (compare(q->key, key) == 0 && q->value == value) {
      // The scan itself allocates nothing, so the new pair is still the arena's latest allocation
      // and can be given back if the arena permits it.
      ArenaDelete(p);
      return;
    }
  }
  *ArenaVectorInsertAt(b, 0) = reinterpret_cast<Slot>(p);
  // Only the length of this bucket triggers growth; unlike HashTable, the map has no test of the
  // average.
  if (bucketCount < b->size) Rehash();
  ++elementCount;
}

// Overwrites the value of a matching pair and returns the old one. A return of 0 means either a
// new key or an old value of 0.
Slot HashMap::Assign(Slot key, Slot value) {
  ArenaVector* b = BucketFor(key);
  for (uint32_t k = b->size; k-- > 0;) {
    auto* q = reinterpret_cast<HashMapPair*>(b->data[k]);
    if (compare(q->key, key) == 0) {
      const Slot old = q->value;
      q->value = value;
      return old;
    }
  }
  ArenaVectorPush(b, reinterpret_cast<Slot>(MakePair(key, value)));
  if (bucketCount < b->size) Rehash();
  ++elementCount;
  return 0;
}

// When a key has several values, bucket order picks the result: Insert adds at the front, Assign
// at the back, and a split reverses what it moves.
Slot HashMap::Lookup(Slot key) const {
  const ArenaVector* b = buckets[hash(key) & (bucketCount - 1)];
  if (!b) return 0;
  for (uint32_t k = 0; k < b->size; ++k) {
    const HashMapPair* q = AsPair(b->data[k]);
    if (compare(q->key, key) == 0) return q->value;
  }
  return 0;
}

bool HashMap::Remove(Slot key, Slot value) {
  ArenaVector* b = BucketFor(key);
  for (uint32_t k = 0; k < b->size; ++k) {
    const HashMapPair* q = AsPair(b->data[k]);
    if (compare(q->key, key) == 0 && q->value == value) {
      // Only the slot goes; the pair's memory stays in the arena.
      ArenaVectorRemoveAt(b, k);
      --elementCount;
      return true;
    }
  }
  return false;
}

// Slots hold pair addresses, so the key must be read through them before hashing.
void HashMap::Rehash() { SplitBuckets(this, PairKey); }

void HashMap::Clear() {
  for (uint32_t i = 0; i < bucketCount; ++i) {
    ArenaVector* b = buckets[i];
    if (!b) continue;
    for (uint32_t k = b->size; k-- > 0;) ArenaDelete(reinterpret_cast<void*>(b->data[k]));
    GiveBack(arena, b);
    // A null entry makes the next insertion build a fresh bucket. The bucket count keeps its grown
    // size.
    buckets[i] = nullptr;
  }
  elementCount = 0;
}

void HashMap::Free() {
  Clear();
  ArenaFreeLast(arena, buckets);
}

// ---- PointerMultiset ----

void PointerMultiset::Init(Arena* a, uint32_t expected) {
  arena = a;
  elementCount = 0;
  // The floor of 4 also keeps doubling from being stuck at a capacity of 0.
  itemCapacity = expected < 4 ? 4 : expected;
  items = static_cast<Slot*>(ArenaCalloc(arena, itemCapacity, sizeof(Slot)));
  slotCount = 0;
  slots = nullptr;
}

// Multiplicative hashing, top bits of the product: objects of one size lie
// at a fixed stride, which the low bits would cluster.
uint32_t PointerMultiset::Home(Slot key) const {
  // With 16 slots the shift is 60, which leaves the top four bits, a value from 0 to 15.
  return static_cast<uint32_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift);
}

void PointerMultiset::Place(Slot key, uint32_t at) {
  // Probes linearly to the first empty slot. One exists because the index is kept at most half
  // full.
  const uint32_t mask = slotCount - 1;
  uint32_t i = Home(key);
  while (slots[i].key) i = (i + 1) & mask;
  slots[i] = IndexSlot{key, at};
}

uint32_t PointerMultiset::FindSlot(Slot key, uint32_t at) const {
  const uint32_t mask = slotCount - 1;
  // The search ends at the first empty slot, so removal must not leave a gap inside a run of keys.
  for (uint32_t i = Home(key); slots[i].key; i = (i + 1) & mask) {
    if (slots[i].key == key && (at == UINT32_MAX || slots[i].at == at)) return i;
  }
  return UINT32_MAX;
}

// An index of at least `count` slots and at least twice the keys.
void PointerMultiset::MakeIndex(uint32_t count) {
  // The extra one leaves room for a key about to be added: 8 keys ask for 18 slots and get 32.
  uint64_t wanted = static_cast<uint64_t>(elementCount + 1) * 2;
  if (wanted < count) wanted = count;
  if (wanted < 16) wanted = 16;
  if (wanted > 0x80000000u) RaiseOutOfMemory();
  const uint32_t n = RoundUpPow2(static_cast<uint32_t>(wanted));
  // The old index can go first, because the new one is rebuilt from `items` alone.
  if (slots) ArenaFreeLast(arena, slots);
  slots = static_cast<IndexSlot*>(ArenaCalloc(arena, n, sizeof(IndexSlot)));
  slotCount = n;
  shift = 64u - static_cast<uint32_t>(std::countr_zero(n));
  for (uint32_t k = 0; k < elementCount; ++k) Place(items[k], k);
}

void PointerMultiset::Insert(Slot element) {
  if (elementCount == itemCapacity) {
    if (itemCapacity >= 0x80000000u) RaiseOutOfMemory();
    const uint32_t grown = itemCapacity * 2;
    auto* fresh = static_cast<Slot*>(ArenaCalloc(arena, grown, sizeof(Slot)));
    std::memcpy(fresh, items, static_cast<std::size_t>(elementCount) * sizeof(Slot));
    ArenaFreeLast(arena, items);
    items = fresh;
    itemCapacity = grown;
  }
  items[elementCount] = element;
  if (slots) {
    // With 16 slots, the ninth key needs 18 and so doubles the index to 32.
    if (static_cast<uint64_t>(elementCount + 1) * 2 > slotCount) {
      MakeIndex(slotCount * 2);  // the new key is placed with the others
      // MakeIndex covers only the first elementCount items, which do not yet include this one, so
      // it is counted and placed here.
      ++elementCount;
      Place(element, elementCount - 1);
      return;
    }
    Place(element, elementCount);
  }
  ++elementCount;
}

bool PointerMultiset::Contains(Slot element) {
  // The first query builds the index, which is why this method cannot be const.
  if (!slots) MakeIndex(0);
  return FindSlot(element, UINT32_MAX) != UINT32_MAX;
}

bool PointerMultiset::Remove(Slot element) {
  if (!slots) MakeIndex(0);
  uint32_t i = FindSlot(element, UINT32_MAX);
  if (i == UINT32_MAX) return false;
  const uint32_t hole = slots[i].at;
  // Backward-shift deletion: later keys of the probe run move up into the
  // emptied slot when their home lies at or before it, so no tombstones.
  const uint32_t mask = slotCount - 1;
  for (uint32_t j = (i + 1) & mask; slots[j].key; j = (j + 1) & mask) {
    const uint32_t home = Home(slots[j].key);
    // A key may move only if the gap lies on its path from home to j. With the gap at 3 and j at
    // 5, home 2 moves but home 4 stays. The second form handles a run that wraps past the last
    // slot: gap 14, j 1 and home 15 stays.
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      slots[i] = slots[j];
      i = j;
    }
  }
  slots[i] = IndexSlot{0, 0};
  const uint32_t last = elementCount - 1;
  if (hole != last) {
    const Slot moved = items[last];
    // Equal keys have one slot each, so the position must match as well as the key. Removing the
    // first of {a, b, c} gives {c, b}, and the slot for c changes from 2 to 0.
    slots[FindSlot(moved, last)].at = hole;
    items[hole] = moved;
  }
  items[last] = 0;
  --elementCount;
  return true;
}

}  // namespace orv::sc
