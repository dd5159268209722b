/*
 * Checks the reference-counted record lists and the handle that owns them. CountedList adds a
 * live-object counter to the shared base, so freeing shows up as a number rather than being
 * inferred. The first two tests follow the count through copies, moves, adoption and resets, and
 * the later ones fill lists through AppendNew and query them by name or for array elements. The
 * queries are also given null and empty lists, for which they must answer null or false.
 */
#include "gl/compiler/symbols/shared_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace orv::SCL {
namespace {

// Counts live records, so the tests see the last release free them.
int liveRecords = 0;

struct CountedList final : RefCounter {
  CountedList() { ++liveRecords; }
  ~CountedList() override { --liveRecords; }
};

TEST(SharedListTest, TheLastReleaseFreesTheListAndItsRecords) {
  liveRecords = 0;
  {
    auto first = SharedRef<CountedList>::Make();
    EXPECT_EQ(first->RefCount(), 1);
    {
      SharedRef<CountedList> second = first;
      EXPECT_EQ(first->RefCount(), 2);
    }
    EXPECT_EQ(first->RefCount(), 1);  // from 2 to 1: alive
    EXPECT_EQ(liveRecords, 1);
    // The move hands over the reference instead of adding one, so the count stays 1 and the
    // closing brace performs the last release.
    SharedRef<CountedList> moved = std::move(first);
    EXPECT_EQ(moved->RefCount(), 1);
  }
  EXPECT_EQ(liveRecords, 0);  // from 1 to 0: gone

  // Records with owned texts, buffers and nested lists go with their list
  // (the sanitizer build reports anything left behind).
  auto members = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  _ShInterfaceMemberInfo* m = members->AppendNew();
  // 64 characters exceed the small-string buffer of common standard libraries, so this text owns
  // heap memory that a skipped destructor would leak.
  m->name = std::string(64, 'n');
  m->usedElements.Add(3);
  m->functionSet[1] = 2;
  m->structElementInfo = SharedRef<RefCountedVecShStructElementInfo>::Make();
  m->structElementInfo->AppendNew()->baseName = std::string(40, 'b');
  auto uniforms = SharedRef<RefCountedVecUniformInfo>::Make();
  ShUniformInfo* u = uniforms->AppendNew();
  u->defaultValues = {1.0f, 2.0f};
  u->blockName = "blk";
  EXPECT_EQ(u->stages[7].bufferIndex, -1);
  EXPECT_EQ(u->stages[7].location, -1);
  EXPECT_EQ(m->typeDesc.arraySize, 1);
  EXPECT_EQ(m->secondaryRegister, -1);
  EXPECT_EQ(m->indexedArray, -1);
}

TEST(SharedListTest, AdoptAndShareCountAsTheyShould) {
  auto* raw = new RefCountedVecUniformInfo();  // its creator's reference
  SharedRef<RefCountedVecUniformInfo> shared = SharedRef<RefCountedVecUniformInfo>::Share(raw);
  EXPECT_EQ(raw->RefCount(), 2);
  // Adopt takes over the creator's reference without counting again, so the count stays 2. From
  // here the handles own the object and raw must not be deleted by hand.
  SharedRef<RefCountedVecUniformInfo> adopted = SharedRef<RefCountedVecUniformInfo>::Adopt(raw);
  EXPECT_EQ(raw->RefCount(), 2);
  shared.Reset();
  shared.Reset();  // a second reset has nothing left to drop
  EXPECT_EQ(raw->RefCount(), 1);
  SharedRef<RefCountedVecUniformInfo> copy;
  copy = adopted;
  EXPECT_EQ(raw->RefCount(), 2);
  copy = nullptr;
  EXPECT_EQ(raw->RefCount(), 1);
  EXPECT_FALSE(SharedRef<RefCountedVecUniformInfo>::Share(nullptr));
}

TEST(SharedListTest, FindByNameAnswersTheFirstOfEqualNames) {
  EXPECT_EQ(RefCountedVecInterfaceElementInfo::FindByName(nullptr, "a"), nullptr);
  auto list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  EXPECT_EQ(RefCountedVecInterfaceElementInfo::FindByName(list.get(), "a"), nullptr);
  _ShInterfaceMemberInfo* first = list->AppendNew();
  first->name = "a";
  list->AppendNew()->name = "a";
  list->AppendNew()->name = "ab";
  EXPECT_EQ(RefCountedVecInterfaceElementInfo::FindByName(list.get(), "a"), first);
  EXPECT_EQ(RefCountedVecInterfaceElementInfo::FindByName(list.get(), "ab"), list->At(2));
  // This view is two characters long, an 'a' and a zero byte. A comparison that stopped at the
  // zero would wrongly match "a".
  EXPECT_EQ(RefCountedVecInterfaceElementInfo::FindByName(list.get(), std::string_view("a\0", 2)), nullptr);
  EXPECT_EQ(list->At(3), nullptr);

  EXPECT_FALSE(RefCountedVecInterfaceElementInfo::HasArrayElement(list.get()));
  list->At(1)->typeDesc.arraySize = 2;
  EXPECT_TRUE(RefCountedVecInterfaceElementInfo::HasArrayElement(list.get()));
}

TEST(SharedListTest, AStructElementWithABracketCountsAsAnArray) {
  EXPECT_FALSE(HasArrayElement(nullptr));
  auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
  EXPECT_FALSE(HasArrayElement(list.get()));
  ShStructElementInfo* e = list->AppendNew();
  e->name = "s.a";
  e->arraySize = 1;
  EXPECT_FALSE(HasArrayElement(list.get()));
  // The size is still 1, so the bracket in the name alone turns the answer to true.
  e->name = "s.a[0]";
  EXPECT_TRUE(HasArrayElement(list.get()));
}

}  // namespace
}  // namespace orv::SCL
