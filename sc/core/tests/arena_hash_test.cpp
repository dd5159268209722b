/*
 * Tests the hash functions, the chained HashTable and HashMap, and PointerMultiset. The tables
 * take their compare and hash functions at Init, so the tests choose ones that collide, that map
 * predictably to buckets, or that count calls. Directed tests pin down duplicate handling, growth
 * and iteration order. Random tests then drive a table and a simple model together and compare
 * results, element counts and bucket counts after each step, and the full order at intervals; the
 * models therefore copy the bucket layout, not just the contents.
 */
#include "sc/core/arena_hash.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "sc/core/tests/test_client.h"

namespace orv::sc {
namespace {

using testing::TestArena;

// Elements are key << 8 | tag: equal keys with different tags are distinct
// elements that compare equal.
Slot Key(Slot e) { return e >> 8; }
int CompareKeys(Slot a, Slot b) { return ComparePointers(Key(a), Key(b)); }
uint32_t HashKeyWang(Slot e) { return WangHash32(static_cast<uint32_t>(Key(e))); }
// At most seven different hashes, so chains grow long and the bucket rule for growth is reached
// often.
uint32_t HashKeyMod7(Slot e) { return static_cast<uint32_t>(Key(e) % 7); }
// Low bits of the element pick the bucket directly, which lets a test work out the layout by hand.
uint32_t HashIdentity(Slot e) { return static_cast<uint32_t>(e); }
uint32_t HashZero(Slot) { return 0; }

// A table set up by its Init in an arena of its own.
template <class Table>
struct InArena {
  TestArena arena;
  Table table;
  // The arena is declared before the table, so it exists when Init runs and is destroyed after it.
  InArena(HashCompareFn compare, HashFn hash, uint32_t requested) { table.Init(arena.get(), compare, hash, requested); }
};

// Takes the common bucket base, so it serves sets and maps alike; for a map the slots returned are
// addresses of pairs.
std::vector<Slot> IterationOrder(const HashBuckets& t) {
  std::vector<Slot> out;
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &t); it.current; HashTableIterator::IterNext(&it)) {
    out.push_back(it.current);
  }
  return out;
}

TEST(WangHash, KnownValues) {
  // x := ~x + (x << 15), x ^= x >> 12, x *= 5, x ^= x >> 4, x *= 2057, x ^= x >> 16
  auto ref = [](uint32_t x) {
    x = ~x + (x << 15);
    x = x ^ (x >> 12);
    x = x * 5u;
    x = x ^ (x >> 4);
    x = x * 2057u;
    return x ^ (x >> 16);
  };
  for (uint32_t k : {0u, 1u, 2u, 0x12345678u, 0xffffffffu, 0x80000000u}) EXPECT_EQ(WangHash32(k), ref(k));
  // Traced for 0: ~0 gives 0xffffffff, the first shift-xor 0xfff00000, times 5 is 0xffb00000, the
  // next shift-xor 0xf04b0000, times 2057 is 0xcaa30000, and the last xor copies the upper half
  // into the lower.
  EXPECT_EQ(WangHash32(0), 0xcaa3caa3u);
  EXPECT_EQ(WangHash32(1), 0x12d60bf6u);
  EXPECT_EQ(WangHash32(0x12345678), 0xc7e424bau);
  // Pointers: the upper half takes part.
  EXPECT_NE(WangHashPointer(Slot{1} << 32), WangHashPointer(0));
  EXPECT_EQ(ComparePointers(1, 2), -1);
  EXPECT_EQ(ComparePointers(2, 2), 0);
  // The order is unsigned: read as a signed number the all-ones slot would be -1 and sort below 2.
  EXPECT_EQ(ComparePointers(~Slot{0}, 2), 1);
}

TEST(HashTable, BucketCounts) {
  struct Case {
    uint32_t request;
    uint32_t init;     // HashTable::Init
    uint32_t doubled;  // HashTableInit
  };
  // Both round up to a power of two, 5 to 8 and 9 to 16, but differ in the minimum: Init may make
  // a single bucket, HashTableInit makes at least two.
  const Case cases[] = {{0, 1, 2}, {1, 1, 2}, {2, 2, 2}, {5, 8, 8}, {8, 8, 8}, {9, 16, 16}, {1000, 1024, 1024}};
  for (const Case& c : cases) {
    TestArena t;
    HashTable a, b;
    a.Init(t.get(), ComparePointers, HashIdentity, c.request);
    HashTableInit(&b, t.get(), ComparePointers, HashIdentity, c.request);
    EXPECT_EQ(a.bucketCount, c.init) << c.request;
    EXPECT_EQ(b.bucketCount, c.doubled) << c.request;
    // Every table works, even one asked for no buckets.
    a.Insert(0x105);
    EXPECT_EQ(a.Lookup(0x105), 0x105u);
  }
}

TEST(HashTable, DuplicatesAreStoredTwiceAndLookupFindsTheLaterOne) {
  InArena<HashTable> held(CompareKeys, HashKeyWang, 4);
  HashTable& s = held.table;
  s.Insert(0x501);
  s.Insert(0x502);
  EXPECT_EQ(s.elementCount, 2u);
  // 0x500 has key 5 and tag 0 and is never stored itself; the tag in the answer shows which
  // duplicate was found. Remove takes away that same later one, so the earlier becomes visible
  // again.
  EXPECT_EQ(s.Lookup(0x500), 0x502u);
  s.Remove(0x500);
  EXPECT_EQ(s.Lookup(0x500), 0x501u);
  s.Remove(0x500);
  EXPECT_EQ(s.Lookup(0x500), 0u);
  s.Remove(0x500);  // absent: nothing happens
  EXPECT_EQ(s.elementCount, 0u);
}

int g_hashCalls = 0;
uint32_t HashKeyCounted(Slot e) {
  ++g_hashCalls;
  return HashKeyWang(e);
}

TEST(HashTable, FindOrInsertHashesOnceAndMatchesLookupThenInsert) {
  InArena<HashTable> held(CompareKeys, HashKeyCounted, 4);
  HashTable& s = held.table;
  g_hashCalls = 0;
  EXPECT_EQ(s.FindOrInsert(0x501), 0u);   // absent: inserted
  EXPECT_EQ(s.FindOrInsert(0x502), 0x501u);  // equal key: the stored element, nothing inserted
  // One call inserted and one found, for two hashes in total: the insert reuses the hash of the
  // failed search.
  EXPECT_EQ(g_hashCalls, 2);
  EXPECT_EQ(s.elementCount, 1u);
  // Past the rehash threshold it keeps the table as Insert would.
  InArena<HashTable> other(CompareKeys, HashKeyWang, 4);
  for (Slot k = 1; k <= 40; ++k) {
    // Key 5 is already present as 0x501, so its turn adds nothing. Both tables end with 40
    // elements.
    EXPECT_EQ(s.FindOrInsert(k << 8), k == 5 ? 0x501u : 0u);
    if (k != 5) other.table.Insert(k << 8);
  }
  other.table.Insert(0x501);
  EXPECT_EQ(s.elementCount, other.table.elementCount);
  EXPECT_EQ(s.bucketCount, other.table.bucketCount);
  for (Slot k = 1; k <= 40; ++k) EXPECT_EQ(s.Lookup(k << 8) >> 8, k);
}

TEST(HashTable, RehashRules) {
  {
    // Bucket rule: a 2-bucket table rehashes when one bucket holds 3.
    InArena<HashTable> held(ComparePointers, HashZero, 2);
    HashTable& s = held.table;
    // A constant hash puts everything in bucket 0, where the third element makes the chain longer
    // than the bucket count.
    s.Insert(1);
    s.Insert(2);
    EXPECT_EQ(s.bucketCount, 2u);
    s.Insert(3);
    EXPECT_EQ(s.bucketCount, 4u);
  }
  {
    // Count rule: 16 buckets rehash when the 66th element comes (16 x 4 < 65).
    InArena<HashTable> held(ComparePointers, HashIdentity, 16);
    HashTable& s = held.table;
    // The identity hash spreads 65 elements over 16 buckets, at most 5 in each, so the bucket rule
    // stays out of the way.
    for (Slot e = 0; e < 65; ++e) s.Insert(e);
    EXPECT_EQ(s.bucketCount, 16u);
    // The check uses the count before this insert: 65 exceeds 16 * 4 = 64, whereas the previous
    // insert saw exactly 64.
    s.Insert(65);
    EXPECT_EQ(s.bucketCount, 32u);
    EXPECT_EQ(s.elementCount, 66u);
  }
  {
    // 2 buckets can never hold 10 elements without a rehash.
    InArena<HashTable> held(ComparePointers, HashIdentity, 2);
    HashTable& s = held.table;
    // Element 4 already forces growth, because bucket 0 then holds 0, 2 and 4.
    for (Slot e = 0; e < 10; ++e) s.Insert(e);
    EXPECT_GT(s.bucketCount, 2u);
  }
}

TEST(HashTable, SplitReversesEachOldBucket) {
  // Elements are never 0: the iterator's current element is 0 at the end.
  InArena<HashTable> held(ComparePointers, HashIdentity, 2);
  HashTable& s = held.table;
  s.Insert(8);
  s.Insert(9);
  s.Insert(10);
  // 8 and 10 share bucket 0, and a bucket is walked from newest to oldest.
  EXPECT_EQ(IterationOrder(s), (std::vector<Slot>{10, 8, 9}));
  s.Insert(12);  // bucket 0 holds 3: split into 0 = [12, 8] and 2 = [10]
  EXPECT_EQ(s.bucketCount, 4u);
  // The split visits 12, 10, 8 and appends each to its new bucket, so 8 is now the newest in
  // bucket 0 and comes first.
  EXPECT_EQ(IterationOrder(s), (std::vector<Slot>{8, 12, 9, 10}));
}

// The buckets, kept with standard containers.
struct SetModel {
  std::vector<std::vector<Slot>> buckets;
  uint32_t count = 0;
  HashFn hash;
  HashCompareFn compare;

  // The mask works as a modulo only while the bucket count is a power of two; doubling keeps it
  // so.
  std::vector<Slot>& BucketOf(Slot e) { return buckets[hash(e) & (buckets.size() - 1)]; }
  void Insert(Slot e) {
    auto& b = BucketOf(e);
    b.push_back(e);
    // The total is compared before it is raised, while the bucket already includes the new
    // element. Rehash replaces the buckets, so b must not be used after it.
    if (buckets.size() * 4 < count || buckets.size() < b.size()) Rehash();
    ++count;
  }
  void Rehash() {
    std::vector<std::vector<Slot>> old = std::move(buckets);
    buckets.assign(old.size() * 2, {});
    for (auto& b : old) {
      // Walking each old bucket from its back reverses the relative order, which later lookups of
      // duplicates can observe. BucketOf already uses the doubled size here.
      for (auto it = b.rbegin(); it != b.rend(); ++it) BucketOf(*it).push_back(*it);
    }
  }
  Slot Lookup(Slot key) {
    auto& b = BucketOf(key);
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
      if (compare(*it, key) == 0) return *it;
    }
    return 0;
  }
  void Remove(Slot key) {
    auto& b = BucketOf(key);
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
      if (compare(*it, key) == 0) {
        // base() of a reverse iterator points one element further on, so the iterator is advanced
        // first to erase the match itself.
        b.erase(std::next(it).base());
        --count;
        return;
      }
    }
  }
  std::vector<Slot> Order() const {
    std::vector<Slot> out;
    for (const auto& b : buckets) out.insert(out.end(), b.rbegin(), b.rend());
    return out;
  }
};

TEST(HashTable, RandomOperationsMatchModel) {
  const HashFn hashes[] = {HashKeyWang, HashKeyMod7};
  std::mt19937 rng(77);
  for (int round = 0; round < 12; ++round) {
    TestArena t;
    HashTable s;
    SetModel model;
    model.hash = hashes[round % 2];
    model.compare = CompareKeys;
    const uint32_t request = round % 4;
    if (round % 3 == 0) {
      HashTableInit(&s, t.get(), CompareKeys, model.hash, request);
    } else {
      s.Init(t.get(), CompareKeys, model.hash, request);
    }
    // The model takes its starting size from the table instead of repeating the rounding. This
    // must come before the first operation, since BucketOf needs at least one bucket.
    model.buckets.resize(s.bucketCount);
    const Slot keys = 20 + round * 10;
    for (int step = 0; step < 500; ++step) {
      // Keys start at 1, so an element is never 0, which stands for absent in Lookup and for the
      // end in iteration.
      const Slot e = ((rng() % keys + 1) << 8) | (rng() & 0xff);
      switch (rng() % 4) {
        case 0:
        case 1:
          s.Insert(e);
          model.Insert(e);
          break;
        case 2:
          // Whole elements are compared, tag included, so the table must pick the same duplicate
          // as the model.
          ASSERT_EQ(s.Lookup(e), model.Lookup(e));
          break;
        case 3:
          s.Remove(e);
          model.Remove(e);
          break;
      }
      ASSERT_EQ(s.bucketCount, model.buckets.size());
      ASSERT_EQ(s.elementCount, model.count);
      if (step % 25 == 0) {
        ASSERT_EQ(IterationOrder(s), model.Order());
      }
    }
    ASSERT_EQ(IterationOrder(s), model.Order());
  }
}

// Buckets of key and value pairs in which Insert adds at the front and Assign at the back. Lookup
// and Remove search from the front, Assign from the back, so with repeated keys they can reach
// different pairs. Growth depends on bucket length alone, without the total-count rule of the set.
struct MapModel {
  using Pair = std::pair<Slot, Slot>;
  std::vector<std::vector<Pair>> buckets;
  uint32_t count = 0;
  HashFn hash;

  std::vector<Pair>& BucketOf(Slot key) { return buckets[hash(key) & (buckets.size() - 1)]; }
  void Rehash() {
    std::vector<std::vector<Pair>> old = std::move(buckets);
    buckets.assign(old.size() * 2, {});
    for (auto& b : old) {
      for (auto it = b.rbegin(); it != b.rend(); ++it) BucketOf(it->first).push_back(*it);
    }
  }
  void Insert(Slot key, Slot value) {
    auto& b = BucketOf(key);
    // A pair equal in both key and value is not stored again; the same key with another value is.
    for (const Pair& p : b) {
      if (Key(p.first) == Key(key) && p.second == value) return;
    }
    b.insert(b.begin(), {key, value});
    if (buckets.size() < b.size()) Rehash();
    ++count;
  }
  Slot Assign(Slot key, Slot value) {
    auto& b = BucketOf(key);
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
      // Overwrites the match nearest the back and returns its old value; a return of 0 below means
      // a new pair was added.
      if (Key(it->first) == Key(key)) return std::exchange(it->second, value);
    }
    b.push_back({key, value});
    if (buckets.size() < b.size()) Rehash();
    ++count;
    return 0;
  }
  Slot Lookup(Slot key) {
    for (const Pair& p : BucketOf(key)) {
      if (Key(p.first) == Key(key)) return p.second;
    }
    return 0;
  }
  bool Remove(Slot key, Slot value) {
    auto& b = BucketOf(key);
    for (auto it = b.begin(); it != b.end(); ++it) {
      if (Key(it->first) == Key(key) && it->second == value) {
        b.erase(it);
        --count;
        return true;
      }
    }
    return false;
  }
  std::vector<Pair> Order() const {
    std::vector<Pair> out;
    for (const auto& b : buckets) out.insert(out.end(), b.rbegin(), b.rend());
    return out;
  }
};

// Each slot in a map is the address of a HashMapPair, so it is converted back to read the key and
// value.
std::vector<MapModel::Pair> MapOrder(const HashMap& m) {
  std::vector<MapModel::Pair> out;
  for (Slot e : IterationOrder(m)) {
    const auto* p = reinterpret_cast<const HashMapPair*>(e);
    out.emplace_back(p->key, p->value);
  }
  return out;
}

TEST(HashMap, InsertAssignLookupRemove) {
  InArena<HashMap> held(CompareKeys, HashKeyWang, 4);
  HashMap& m = held.table;
  m.Insert(0x100, 7);
  m.Insert(0x100, 7);  // same key and value: kept once
  EXPECT_EQ(m.elementCount, 1u);
  m.Insert(0x100, 8);  // goes in front, so Lookup sees it first
  EXPECT_EQ(m.Lookup(0x100), 8u);
  // The bucket holds 8 in front of 7. The search from the back turns 7 into 9, while Lookup still
  // meets 8 first.
  EXPECT_EQ(m.Assign(0x100, 9), 7u);  // Assign searches from the back
  EXPECT_EQ(m.Lookup(0x100), 8u);
  EXPECT_EQ(m.Assign(0x200, 1), 0u);
  EXPECT_EQ(m.elementCount, 3u);
  // Remove needs the value to match too, and 7 was overwritten by 9.
  EXPECT_FALSE(m.Remove(0x100, 7));
  EXPECT_TRUE(m.Remove(0x100, 8));
  EXPECT_EQ(m.Lookup(0x100), 9u);
  EXPECT_FALSE(m.Remove(0x300, 1));
  EXPECT_EQ(m.elementCount, 2u);
  m.Clear();
  EXPECT_EQ(m.elementCount, 0u);
  EXPECT_EQ(m.Lookup(0x200), 0u);
  m.Assign(0x200, 5);  // usable after Clear
  EXPECT_EQ(m.Lookup(0x200), 5u);
  m.Free();
}

TEST(HashMap, RandomOperationsMatchModel) {
  const HashFn hashes[] = {HashKeyWang, HashKeyMod7};
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    TestArena t(round % 3 != 0);
    HashMap m;
    MapModel model;
    model.hash = hashes[round % 2];
    m.Init(t.get(), CompareKeys, model.hash, round % 5);
    model.buckets.resize(m.bucketCount);
    const Slot keys = 10 + round * 8;
    for (int step = 0; step < 500; ++step) {
      const Slot key = ((rng() % keys + 1) << 8) | (rng() & 0xff);
      // Values start at 1 because 0 is the answer for a missing key; having just four of them
      // makes repeated pairs common.
      const Slot value = rng() % 4 + 1;
      switch (rng() % 5) {
        case 0:
          m.Insert(key, value);
          model.Insert(key, value);
          break;
        case 1:
          ASSERT_EQ(m.Assign(key, value), model.Assign(key, value));
          break;
        case 2:
          ASSERT_EQ(m.Lookup(key), model.Lookup(key));
          break;
        case 3:
          ASSERT_EQ(m.Remove(key, value), model.Remove(key, value));
          break;
        case 4:
          if (rng() % 40 == 0) {
            m.Clear();
            // Clear empties the buckets but keeps their number, which the bucket count check below
            // confirms.
            for (auto& b : model.buckets) b.clear();
            model.count = 0;
          }
          break;
      }
      ASSERT_EQ(m.bucketCount, model.buckets.size());
      ASSERT_EQ(m.elementCount, model.count);
      if (step % 25 == 0) {
        ASSERT_EQ(MapOrder(m), model.Order());
      }
    }
    ASSERT_EQ(MapOrder(m), model.Order());
  }
}

// Keys at one stride (objects of one size) and a few repeated keys, with
// queries starting before and after the index exists and enough keys to
// grow both the array and the index.
TEST(PointerMultiset, RandomOperationsMatchModel) {
  std::mt19937 rng(31);
  for (const Slot stride : {Slot{8}, Slot{448}, Slot{4096}}) {
    TestArena t;
    PointerMultiset s;
    // A small initial request, so the array has to grow early in the run.
    s.Init(t.get(), 2);
    std::map<Slot, int> model;
    uint32_t count = 0;
    const Slot base = 0x7f0000001000;
    for (int step = 0; step < 6000; ++step) {
      const uint32_t op = rng() % 8;
      // Only inserts for the first stretch: the index is made late.
      const Slot e = base + stride * (rng() % 2000);
      if (op < 5 || step < 700) {
        s.Insert(e);
        ++model[e];
        ++count;
      } else if (op < 7) {
        // Indexing the map creates a zero entry for an unseen key; the final loop then checks that
        // such keys are absent.
        const bool had = model[e] > 0;
        ASSERT_EQ(s.Remove(e), had);
        if (had) {
          --model[e];
          --count;
        }
      } else {
        ASSERT_EQ(s.Contains(e), model[e] > 0);
      }
      ASSERT_EQ(s.elementCount, count);
    }
    for (const auto& [key, n] : model) {
      ASSERT_EQ(s.Contains(key), n > 0);
      // Each Remove takes one copy, so a key inserted n times more than it was removed must
      // succeed n times and then fail.
      for (int k = 0; k < n; ++k) ASSERT_TRUE(s.Remove(key));
      ASSERT_FALSE(s.Remove(key));
    }
    EXPECT_EQ(s.elementCount, 0u);
  }
}

}  // namespace
}  // namespace orv::sc
