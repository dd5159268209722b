/*
 * Checks the arena-backed bit vector and the sparse set, first at hand-picked edges and then with
 * random operations mirrored on standard containers. Each random step applies one operation to
 * both sides and compares them at once, so a mismatch appears at the step that caused it. The
 * generators use fixed seeds, which makes a failing run repeatable.
 */
#include "sc/core/arena_bits.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "sc/core/tests/test_client.h"

namespace orv::sc {
namespace {

using testing::TestArena;

// Collects the set bits in the order the iterator gives them. A negative result ends the loop, and
// one more call checks that the end is stable.
std::vector<int32_t> Walk(const BitVector* bv) {
  std::vector<int32_t> out;
  BitVectorIterator it(bv);
  for (int32_t b = it.Next(); b >= 0; b = it.Next()) out.push_back(b);
  EXPECT_EQ(it.Next(), -1);  // stays at the end
  return out;
}

TEST(BitVector, IteratorAcrossWordBoundary) {
  TestArena t;
  BitVector* bv = BitVector::Create(64, t.get());
  EXPECT_EQ(bv->wordCount, 2u);
  EXPECT_EQ(ArenaOf(bv), t.get());
  // Bits 0 and 31 are the ends of the first word, and 32 is the first bit of the second.
  for (uint32_t n : {0u, 31u, 32u}) BitVectorSet(bv, n);
  BitVectorIterator it(bv);
  EXPECT_EQ(it.Next(), 0);
  EXPECT_EQ(it.Next(), 31);
  EXPECT_EQ(it.Next(), 32);
  EXPECT_EQ(it.Next(), -1);
  BitVector* empty = BitVector::Create(0, t.get());
  EXPECT_EQ(empty->wordCount, 0u);
  EXPECT_TRUE(Walk(empty).empty());
  EXPECT_TRUE(empty->IsEmpty());
}

TEST(BitVector, CountIgnoresBitsBeyondTheBitCount) {
  TestArena t;
  BitVector* bv = BitVector::Create(40, t.get());
  // Forty bits need two words, but just 8 bits of the second belong to the vector. The other 24
  // set here must not be counted.
  bv->words()[1] = 0xffffffff;
  EXPECT_EQ(bv->CountSetBits(), 8u);
}

TEST(BitVector, RandomOperationsMatchStdModel) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    TestArena t;
    // At least one bit, so the modulo below is valid; sizes that are not multiples of 32 leave a
    // partly used last word.
    const uint32_t bits = rng() % 200 + 1;
    BitVector* a = BitVector::Create(bits, t.get());
    BitVector* b = BitVector::Create(bits, t.get());
    BitVector* dst = BitVector::Create(bits, t.get());
    std::vector<bool> ma(bits), mb(bits), md(bits);
    for (int step = 0; step < 200; ++step) {
      const uint32_t n = rng() % bits;
      switch (rng() % 8) {
        case 0:
        case 1:
          BitVectorSet(a, n);
          ma[n] = true;
          break;
        case 2:
          BitVectorSet(b, n);
          mb[n] = true;
          break;
        case 3:
          BitVectorClear(a, n);
          ma[n] = false;
          break;
        case 4: {
          // The count runs from 0 to bits - n, so a range may be empty or reach the last bit but
          // cannot pass it.
          const uint32_t count = rng() % (bits - n + 1);
          b->SetRange(n, count);
          for (uint32_t k = n; k < n + count; ++k) mb[k] = true;
          break;
        }
        case 5: {
          std::vector<bool> want = md;
          for (uint32_t k = 0; k < bits; ++k) want[k] = want[k] || (ma[k] && mb[k]);
          // The call ors a & b into dst and returns whether dst changed, which is why the old
          // model is kept until after the comparison.
          ASSERT_EQ(a->OrAndInto(*b, dst), want != md);
          md = want;
          break;
        }
        case 6: {
          std::vector<bool> want = md;
          for (uint32_t k = 0; k < bits; ++k) want[k] = want[k] || (ma[k] && !mb[k]);
          // Same contract as above, with b inverted: dst gains the bits in a that are not in b.
          ASSERT_EQ(a->OrAndNot(dst, *b), want != md);
          md = want;
          break;
        }
        case 7:
          if (rng() % 10 == 0) {
            dst->Or(*a);
            for (uint32_t k = 0; k < bits; ++k) md[k] = md[k] || ma[k];
          } else if (rng() % 10 == 0) {
            a->ClearAll();
            ma.assign(bits, false);
          }
          break;
      }
      std::vector<int32_t> want;
      for (uint32_t k = 0; k < bits; ++k) {
        if (ma[k]) want.push_back(static_cast<int32_t>(k));
        ASSERT_EQ(BitVectorTest(b, k), mb[k]);
        ASSERT_EQ(BitVectorTest(dst, k), md[k]);
      }
      ASSERT_EQ(Walk(a), want);
      ASSERT_EQ(a->CountSetBits(), want.size());
      ASSERT_EQ(a->IsEmpty(), want.empty());
    }
  }
}

TEST(BitVector, WordLoopsStopAtTheShorterVector) {
  TestArena t;
  BitVector* small = BitVector::Create(32, t.get());
  BitVector* big = BitVector::Create(96, t.get());
  BitVector* dst = BitVector::Create(32, t.get());
  big->SetRange(0, 96);
  // The target has one word and the source three; running on to the source's length would write
  // past the target.
  small->Or(*big);
  EXPECT_EQ(small->CountSetBits(), 32u);
  EXPECT_TRUE(big->OrAndInto(*big, dst));
  EXPECT_EQ(dst->CountSetBits(), 32u);
  // dst already holds all 32 of its bits, so nothing can change.
  EXPECT_FALSE(big->OrAndNot(dst, *small));
}

TEST(SparseSet, RandomOperationsMatchStdSet) {
  std::mt19937 rng(11);
  // Dense arrays up to the limit, a bit vector above it.
  for (uint32_t universe : {1u, 50u, SparseSet::kDenseLimit, SparseSet::kDenseLimit + 1}) {
    TestArena t;
    SparseSet s(universe, t.get());
    EXPECT_EQ(s.bits != nullptr, universe > SparseSet::kDenseLimit);
    std::set<uint32_t> model;
    const uint32_t range = std::min(universe, 64u);
    for (int step = 0; step < 1000; ++step) {
      // Spreads at most 64 distinct elements over the whole universe. With 50 the step is 1; with
      // larger sizes the top element is 63 * (universe / 64), still below the universe.
      const uint32_t i = (rng() % range) * (universe / range);
      if (rng() % 3) {
        s.Add(i);
        model.insert(i);
      } else {
        s.Remove(i);
        model.erase(i);
      }
      if (!s.bits) {
        // The first count entries of the dense array must be exactly the members, in any order;
        // the bit vector form is checked through Contains alone.
        ASSERT_EQ(s.count, model.size());
        std::set<uint32_t> dense(s.dense, s.dense + s.count);
        ASSERT_EQ(dense, model);
      }
      for (uint32_t k = 0; k < range; ++k) {
        const uint32_t v = k * (universe / range);
        ASSERT_EQ(s.Contains(v), model.count(v) == 1) << v;
      }
    }
  }
}

TEST(SparseSet, AddTwiceAndRemoveOnly) {
  TestArena t;
  SparseSet s(10, t.get());
  s.Add(4);
  s.Add(4);
  EXPECT_EQ(s.count, 1u);
  s.Remove(7);
  // Removing an absent element must leave the count alone.
  EXPECT_EQ(s.count, 1u);
  s.Remove(4);
  EXPECT_EQ(s.count, 0u);
  EXPECT_FALSE(s.Contains(4));
  // Stale entries from a removed element must not count as present.
  s.Add(2);
  s.Add(3);
  s.Remove(2);
  EXPECT_FALSE(s.Contains(2));
  EXPECT_TRUE(s.Contains(3));
}

}  // namespace
}  // namespace orv::sc
