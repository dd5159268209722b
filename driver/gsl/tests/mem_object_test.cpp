/*
 * Builds memory objects, surface descriptions and creation descriptors directly and reads their
 * fields back. The object tests make a ProxyMemObject from a descriptor and a description count,
 * then use its setters, its pending release and its dependent lists. The attribute tests pass flat
 * code/value lists to CreationDescriptorFromAttributes, or drive a CreationState with Init
 * followed by Apply where the level or layer count has to be read. No state is shared between
 * tests.
 */
#include <gtest/gtest.h>

#include "driver/gsl/mem_object.h"

namespace orv::gsl {
namespace {

// The count includes the base surface, so count 3 leaves 2 extras. Count 0 must behave like 1,
// because a plain count - 1 would wrap to 0xffffffff.
TEST(MemObjectTest, ExtraSurfaceDescriptionsByCount) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}};
  for (auto [count, extra] : cases) {
    ProxyMemObject object(kDefaultCreationDescriptor, count);
    EXPECT_EQ(object.ExtraSurfaces().length, extra) << count;
    for (std::uint32_t i = 0; i < extra; ++i) {
      const SurfaceDescription& s = object.ExtraSurfaces().items[i];
      EXPECT_EQ(s.format, 0u);
      EXPECT_EQ(s.planes.length, 1u);
      EXPECT_EQ(s.planes.items[0].bytes[22], 1);
      EXPECT_EQ(s.planes.items[0].buffer.Count(), 1u);
      EXPECT_EQ(s.words23to24[0], 1u);
      EXPECT_EQ(s.pointers[0], nullptr);
    }
  }
}

TEST(MemObjectTest, UnallocatableSurfaceArrayStaysEmpty) {
  // Far more descriptions than memory: the array stays null with length 0
  // and destruction frees nothing.
  auto* object = new ProxyMemObject(kDefaultCreationDescriptor, 0xffffffffu);
  EXPECT_EQ(object->ExtraSurfaces().items, nullptr);
  EXPECT_EQ(object->ExtraSurfaces().length, 0u);
  delete object;
}

TEST(MemObjectTest, DescriptorAndSimpleOperations) {
  CreationDescriptor d = kDefaultCreationDescriptor;
  // Two words are changed from the default so that the comparison below shows the given descriptor
  // is kept, not the default one.
  d[kCreateTiling] = 8;
  d[29] = 77;
  ProxyMemObject object(d, 1);
  EXPECT_EQ(object.Descriptor(), d);
  object.SetFormat(23);
  // The setter writes into the stored descriptor, so a later Descriptor() call sees the new
  // format.
  EXPECT_EQ(object.Descriptor()[kCreateFormat], 23u);
  object.SetSurfaceFlag(5);
  EXPECT_EQ(object.BaseSurface().surfaceFlag, 5);
  object.SetWordA(3);
  object.SetWordB(4);
  EXPECT_EQ(object.GetWordA(), 3u);
  EXPECT_EQ(object.GetWordB(), 4u);
  EXPECT_EQ(object.GetValue64(), 0u);
  EXPECT_EQ(object.Self(), &object);
  MemObject& base = object;
  EXPECT_EQ(base.Stub2(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(base.ProxyHookB(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(base.Stub15(0), 1);
  EXPECT_EQ(base.Map(0, 0, 0, 0, 0), 0u);
  const std::uint32_t* r = base.EmptyRange17(0, 0);
  // The result does not depend on the arguments, as EmptyRange17 hands out the same zeroed storage
  // for both calls. EmptyRange16 has storage of its own.
  EXPECT_EQ(r, base.EmptyRange17(1, 1));
  EXPECT_NE(r, base.EmptyRange16(0, 0));
  EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0u);
  // Both start at 9 so that an output left unwritten would make the sum nonzero.
  std::uint32_t a = 9, b = 9;
  base.GetEmptyPair(0, &a, &b);
  EXPECT_EQ(a + b, 0u);
}

TEST(MemObjectTest, PendingReleaseHandOver) {
  ProxyMemObject object(kDefaultCreationDescriptor, 1);
  DeferredReleaseList deferred;
  object.HandOverPendingRelease(&deferred);
  // A pending value of 0 means there is nothing to release, so no entry is added to the list.
  EXPECT_EQ(deferred.Count(), 0u);
  object.SetPendingRelease(42, 0);
  EXPECT_EQ(object.GetPendingRelease(0, 0), 42u);
  object.HandOverPendingRelease(&deferred);
  // The value is moved, not copied: the object goes back to 0, so handing over again cannot queue
  // 42 twice.
  EXPECT_EQ(object.GetPendingRelease(0, 0), 0u);
  ASSERT_EQ(deferred.Count(), 1u);
  EXPECT_EQ(deferred[0], 42u);
}

TEST(MemObjectTest, DependentListsGrowByTheArrayRule) {
  ProxyMemObject owner(kDefaultCreationDescriptor, 1);
  ProxyMemObject other(kDefaultCreationDescriptor, 1);
  std::vector<std::uint32_t> capacities;
  // 1100 additions are enough to pass capacity 1024 and show the growth step after it.
  for (int i = 0; i < 1100; ++i) {
    const std::uint32_t before = owner.GetDependents().Capacity();
    owner.AddDependent(&other);
    if (owner.GetDependents().Capacity() != before) capacities.push_back(owner.GetDependents().Capacity());
  }
  // Capacity grows by one up to 16, then doubles up to 1024. The 1025th entry adds only half, 1024
  // + 512 = 1536, which holds all 1100.
  const std::vector<std::uint32_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               32, 64, 128, 256, 512, 1024, 1536};
  EXPECT_EQ(capacities, expected);
  // The same object was added each time, so duplicates are kept. The surface list grows in step
  // with the object list and holds the address of each dependent's base surface.
  EXPECT_EQ(owner.GetDependentSurfaces().Count(), 1100u);
  EXPECT_EQ(owner.GetDependentSurfaces()[7], &other.BaseSurface());
  owner.ClearDependents();
  // Clearing gives up the storage as well as the entries.
  EXPECT_EQ(owner.GetDependents().Capacity(), 0u);
  EXPECT_EQ(owner.GetDependentSurfaces().Count(), 0u);
}

TEST(SurfaceDescriptionTest, AssignCopiesPlanesButNotWord35) {
  SurfaceDescription a, b;
  a.Init(7);
  b.Init(0);
  a.head[3] = 11;
  a.word35 = 5;
  a.word43 = 6;
  a.flagBytes[2] = 1;
  ASSERT_TRUE(a.planes.Resize(3));
  a.planes.items[2].words6to8[1] = 99;
  a.planes.items[2].word11 = 12;  // not copied
  // An initialised plane already has one buffer entry, so 31 lands at index 1 and the count
  // becomes 2.
  a.planes.items[2].buffer.Push(31);
  b.Assign(a);
  EXPECT_EQ(b.format, 7u);
  EXPECT_EQ(b.head[3], 11u);
  // Assign leaves word35 alone, so b keeps the value from its own Init.
  EXPECT_EQ(b.word35, 0u);
  EXPECT_EQ(b.word43, 6u);
  EXPECT_EQ(b.flagBytes[2], 1);
  ASSERT_EQ(b.planes.length, 3u);
  EXPECT_EQ(b.planes.items[2].words6to8[1], 99u);
  EXPECT_EQ(b.planes.items[2].word11, 0u);
  EXPECT_EQ(b.planes.items[2].buffer.Count(), 2u);
  EXPECT_EQ(b.planes.items[2].buffer[1], 31u);
  // Resizing keeps the common prefix.
  ASSERT_TRUE(b.planes.Resize(1));
  EXPECT_EQ(b.planes.length, 1u);
  ASSERT_TRUE(b.planes.Resize(0));
  EXPECT_EQ(b.planes.items, nullptr);
}

CreationDescriptor FromPairs(std::vector<std::uint32_t> pairs, std::uint32_t width = 16) {
  // The function takes a number of pairs, not of words: {24, 1, 17, 4} has 4 words and passes 2.
  return CreationDescriptorFromAttributes(0, width, static_cast<std::uint32_t>(pairs.size() / 2), pairs.data());
}

TEST(CreationAttributesTest, FormatAndTiling) {
  struct Case {
    std::vector<std::uint32_t> pairs;
    std::uint32_t format;
    std::uint32_t tiling;
  };
  // With no attributes the result is format 19 and tiling 4, so a row that changes one also checks
  // that the other stays. Combinations matter: code 38 alone gives 44, but with code 14 at 5 it
  // gives 21.
  const Case cases[] = {
      {{}, 19, 4},
      {{24, 1, 17, 4}, 23, 8},
      {{24, 0}, 19, 4},           // value H of 0 gives no format
      {{2, 0}, 19, 4},            // a flag code with 0 changes nothing
      {{2, 1}, 3, 4},
      {{2, 1, 3, 1}, 4, 4},       // sub-flag off again
      {{28, 1, 2, 1, 3, 1}, 9, 4},
      {{27, 1}, 6, 4},
      {{29, 1}, 10, 4},
      {{2, 1, 1, 1}, 1, 4},       // a later rule overrides
      {{30, 1, 8, 1}, 16, 4},
      {{32, 1}, 29, 4},
      {{10, 1}, 18, 4},
      {{9, 1}, 17, 4},
      {{12, 1}, 20, 4},
      {{38, 1}, 44, 4},
      {{14, 5, 38, 1}, 21, 4},
      {{14, 5, 24, 2}, 23, 4},
      {{17, 0}, 19, 0},
      {{17, 3}, 19, 3},
      {{17, 6}, 19, 0},           // another class leaves word 1 at 0
      {{1000, 1, 0xffffffffu, 1}, 19, 4},  // unknown codes are ignored
  };
  for (const Case& c : cases) {
    const CreationDescriptor d = FromPairs(c.pairs);
    EXPECT_EQ(d[kCreateFormat], c.format) << ::testing::PrintToString(c.pairs);
    EXPECT_EQ(d[kCreateTiling], c.tiling) << ::testing::PrintToString(c.pairs);
  }
}

TEST(CreationAttributesTest, StoredWordsAndLevels) {
  CreationDescriptor d = FromPairs({15, 7, 18, 8, 19, 9, 23, 2, 39, 0, 33, 0});
  EXPECT_EQ(d[kCreateWord5], 7u);
  EXPECT_EQ(d[kCreateWord7], 8u);
  EXPECT_EQ(d[kCreateWord2], 9u);
  EXPECT_EQ(d[kCreateWord3], 2u);
  EXPECT_EQ(d[kCreateWord10], 0u);
  // Code 33 is stored inverted: 0 gives 1 here, and 1 gives 0 below.
  EXPECT_EQ(d[kCreateWord9], 1u);
  // Code 23 is not copied blindly: 2 is stored as it is, while 3 ends as 0.
  EXPECT_EQ(FromPairs({23, 3})[kCreateWord3], 0u);
  EXPECT_EQ(FromPairs({33, 1})[kCreateWord9], 0u);

  CreationState state;
  state.Init(0, 5, 3);
  const std::uint32_t full[] = {13, 1};
  state.Apply(1, full);
  // This agrees with CeilLog2(5) + 1 = 3 + 1 = 4. The size 4 by 1 below gives 2 + 1 = 3.
  EXPECT_EQ(state.levelCount, 4u);
  state.Init(0, 4, 1);
  state.Apply(1, full);
  EXPECT_EQ(state.levelCount, 3u);
  EXPECT_EQ(FromPairs({13, 1}, 4)[kCreateMipChain], 1u);
  // A width of 1 has a single level, so asking for the full chain does not set the word.
  EXPECT_EQ(FromPairs({13, 1}, 1)[kCreateMipChain], 0u);
  state.Init(0, 4, 1);
  const std::uint32_t cube[] = {12, 1};
  state.Apply(1, cube);
  EXPECT_EQ(state.layerCount, 6u);
}

TEST(CreationAttributesTest, CeilLog2) {
  // Results round up: 1025 is above 2^10 and gives 11. Zero is defined as 0, and the largest input
  // gives 32, which is too big to use as a shift of a 32-bit value.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
                                                           {1024, 10}, {1025, 11}, {0xffffffffu, 32}};
  for (auto [x, log] : cases) EXPECT_EQ(CeilLog2(x), log) << x;
}

}  // namespace
}  // namespace orv::gsl
