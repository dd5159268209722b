/*
 * Checks the arena-backed slot vector, and briefly the byte array, for how they grow, insert,
 * remove and behave when empty. Most tests run a few operations and pass the vector to
 * ExpectMatches, which compares it with a std::vector and also looks at the spare slots past its
 * size. The last test drives both with the same random operations and compares them after each
 * step.
 */
#include "sc/core/arena_vector.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/core/tests/test_client.h"

namespace orv::sc {
namespace {

using testing::TestArena;

void ExpectMatches(const ArenaVector* v, const std::vector<Slot>& model) {
  ASSERT_EQ(v->size, model.size());
  ASSERT_LE(v->size, v->capacity);
  for (uint32_t i = 0; i < v->size; ++i) ASSERT_EQ(v->data[i], model[i]) << i;
  // Slots between size and capacity have to be zero, since growing the size over a gap exposes
  // them as zero elements. Pop and remove must therefore clear the slot they vacate. A failed
  // ASSERT here leaves only this helper, so the calling test carries on.
  for (uint32_t i = v->size; i < v->capacity; ++i) ASSERT_EQ(v->data[i], 0u) << "slot " << i;
}

TEST(ArenaVector, SlotAtBeyondCapacityGrowsByDoubling) {
  TestArena t;
  ArenaVector v;
  ArenaVectorInit(&v, t.get());
  EXPECT_EQ(v.capacity, 2u);
  // Index 5 needs six slots, so capacity goes 2, 4, 8 and size becomes 6. Index 8 later needs nine
  // and doubles it to 16. The returned pointer is into the storage after growth.
  Slot* s = VectorSlotAt(&v, 5);
  EXPECT_EQ(v.capacity, 8u);
  EXPECT_EQ(v.size, 6u);
  EXPECT_EQ(s, &v.data[5]);
  ExpectMatches(&v, std::vector<Slot>(6, 0));
  VectorSlotAt(&v, 8);
  EXPECT_EQ(v.capacity, 16u);
}

TEST(ArenaVector, InsertAtSizeAppendsAndBeyondLeavesZeroSlots) {
  TestArena t;
  ArenaVector v;
  ArenaVectorInit(&v, t.get());
  ArenaVectorPush(&v, 10);
  ArenaVectorPush(&v, 11);
  *ArenaVectorInsertAt(&v, 2) = 12;
  ExpectMatches(&v, {10, 11, 12});
  *ArenaVectorInsertAt(&v, 6) = 13;
  // Inserting at 6 into three elements makes the size 7, with slots 3 to 5 reading zero. The
  // insert at 0 that follows is the shifting case, moving all seven up by one.
  ExpectMatches(&v, {10, 11, 12, 0, 0, 0, 13});
  *ArenaVectorInsertAt(&v, 0) = 9;
  ExpectMatches(&v, {9, 10, 11, 12, 0, 0, 0, 13});
}

TEST(ArenaVector, BackAndPop) {
  TestArena t;
  ArenaVector v;
  ArenaVectorInit(&v, t.get());
  EXPECT_EQ(ArenaVectorBack(&v), nullptr);
  // The 0 from an empty vector looks just like a stored 0, so a caller that must tell them apart
  // has to check size first.
  EXPECT_EQ(ArenaVectorPop(&v), 0u);  // empty: nothing to take
  EXPECT_EQ(v.size, 0u);
  ArenaVectorPush(&v, 4);
  ArenaVectorPush(&v, 5);
  EXPECT_EQ(*ArenaVectorBack(&v), 5u);
  EXPECT_EQ(ArenaVectorPop(&v), 5u);
  ExpectMatches(&v, {4});
}

// A vector made empty takes no arena memory until its first element, and
// every operation treats it as an ordinary empty vector until then.
TEST(ArenaVector, AnEmptyVectorTakesItsDataWithTheFirstElement) {
  TestArena t;
  Arena* arena = t.get();
  ArenaVector v;
  ArenaVectorInitEmpty(&v, arena);
  char* before = arena->nextFree;
  EXPECT_EQ(ArenaVectorBack(&v), nullptr);
  EXPECT_EQ(ArenaVectorPop(&v), 0u);
  ArenaVectorRemoveAt(&v, 0);
  // An unchanged nextFree shows that back, pop and remove on the empty vector took no arena
  // memory.
  EXPECT_EQ(arena->nextFree, before);
  ExpectMatches(&v, {});

  *ArenaVectorInsertAt(&v, 0) = 3;
  ArenaVectorPush(&v, 4);
  *ArenaVectorInsertAt(&v, 0) = 2;
  ExpectMatches(&v, {2, 3, 4});
  EXPECT_EQ(ArenaVectorPop(&v), 4u);
  ArenaVectorRemoveAt(&v, 0);
  ExpectMatches(&v, {3});
}

TEST(ArenaVector, GrowingFromCapacityZeroEnds) {
  TestArena t;
  ArenaVector v;
  // Only the arena is set, so capacity is 0, and doubling 0 would never reach the wanted size.
  // Growth has to step to 1 first: index 0 gives capacity 1, then index 3 gives 2 and 4. The byte
  // array below reaches 16 for index 9 in the same way.
  v.arena = t.get();
  *VectorSlotAt(&v, 0) = 1;
  EXPECT_EQ(v.capacity, 1u);
  *VectorSlotAt(&v, 3) = 2;
  EXPECT_EQ(v.capacity, 4u);
  ExpectMatches(&v, {1, 0, 0, 2});

  ArenaByteArray bytes;
  ArenaByteArrayInit(&bytes, t.get(), 0);
  *ByteArrayGrow(&bytes, 9) = 7;
  EXPECT_EQ(bytes.capacity, 16u);
  EXPECT_EQ(bytes.size, 10u);
  EXPECT_EQ(bytes.data[9], 7);
}

TEST(ArenaVector, PushRefOfOwnElementSurvivesGrowth) {
  TestArena t;
  ArenaVector v;
  ArenaVectorInit(&v, t.get());
  ArenaVectorPush(&v, 42);
  ArenaVectorPush(&v, 43);
  // Both slots are in use, so this push has to grow while its argument still refers to the old
  // storage. The value 42 must come through that move.
  ArenaVectorPushRef(&v, &v.data[0]);  // forces growth
  ExpectMatches(&v, {42, 43, 42});
}

TEST(ArenaVector, RandomOperationsMatchStdVector) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    // Even rounds allow the arena to take memory back and odd rounds do not, so growth is tried
    // under both settings.
    TestArena t(round % 2 == 0);
    ArenaVector v;
    ArenaVectorInit(&v, t.get());
    std::vector<Slot> model;
    for (int step = 0; step < 400; ++step) {
      // Setting the low bit keeps stored values nonzero, so a zero in the vector can only be a gap
      // or a cleared slot.
      const Slot value = rng() | 1;
      switch (rng() % 6) {
        case 0:
        case 1:
          ArenaVectorPush(&v, value);
          model.push_back(value);
          break;
        case 2: {
          // The index may lie up to five past the end. With three elements, drawing 8 makes the
          // size 9 and leaves slots 3 to 7 zero, which the resize does for the model.
          const uint32_t i = rng() % (model.size() + 6);
          *VectorSlotAt(&v, i) = value;
          if (i >= model.size()) model.resize(i + 1, 0);
          model[i] = value;
          break;
        }
        case 3: {
          const uint32_t i = rng() % (model.size() + 4);
          *ArenaVectorInsertAt(&v, i) = value;
          if (i >= model.size()) {
            model.resize(i + 1, 0);
            model[i] = value;
          } else {
            model.insert(model.begin() + i, value);
          }
          break;
        }
        case 4: {
          const Slot got = ArenaVectorPop(&v);
          Slot want = 0;
          if (!model.empty()) {
            want = model.back();
            model.pop_back();
          }
          ASSERT_EQ(got, want);
          break;
        }
        case 5:
          if (!model.empty()) {
            const uint32_t i = rng() % model.size();
            ArenaVectorRemoveAt(&v, i);
            model.erase(model.begin() + i);
          }
          break;
      }
      ExpectMatches(&v, model);
    }
  }
}

}  // namespace
}  // namespace orv::sc
