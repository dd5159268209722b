/*
 * Tests an intrusive reference-counted pointer and a stack that stores its items in separately
 * allocated blocks. The pointer tests watch the count and a destruction counter through copies,
 * moves and releases. The stack tests cross block boundaries in both directions and reuse a stack
 * after it was emptied or cleared.
 */
#include <gtest/gtest.h>

#include "analysis/util/block_stack.h"
#include "analysis/util/ref_ptr.h"

namespace orv {
namespace {

// Adds to an outside counter when destroyed, so tests can tell one destruction from none or two.
// The counter is borrowed and must outlive the object.
class Counted : public RefCounter {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(RefPtrTest, LastReleaseDestroysOnce) {
  int destroyed = 0;
  RefPtr a(new Counted(&destroyed));
  EXPECT_EQ(a.Get()->RefCount(), 1u);
  RefPtr b;
  b.CopyFrom(a);
  EXPECT_EQ(a.Get()->RefCount(), 2u);
  {
    RefPtr c(b);
    EXPECT_EQ(c.Get()->RefCount(), 3u);
  }
  a.Release();
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(destroyed, 0);
  a.Release();  // releasing an empty pointer does nothing
  b.Release();
  EXPECT_EQ(destroyed, 1);
  b.Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefPtrTest, CopyOverAHeldReferenceGivesItUp) {
  int destroyedA = 0;
  int destroyedB = 0;
  RefPtr a(new Counted(&destroyedA));
  RefPtr b(new Counted(&destroyedB));
  a.CopyFrom(b);
  EXPECT_EQ(destroyedA, 1);
  // Releasing before acquiring would be fatal if this were the last reference.
  a.CopyFrom(a);  // self-copy keeps the object alive
  RefPtr& alias = a;
  a = alias;
  // Only a and b count here; the self-copies must add nothing.
  EXPECT_EQ(a.Get()->RefCount(), 2u);
  // A move hands over the reference, so the count stays at 2.
  RefPtr moved(std::move(b));
  EXPECT_EQ(moved.Get()->RefCount(), 2u);
  a.Release();
  moved.Release();
  EXPECT_EQ(destroyedB, 1);
}

TEST(BlockStackTest, IntsAcrossBlocks) {
  IntBlockStack s;
  EXPECT_EQ(s.Top(), 0);
  EXPECT_FALSE(s.Pop());
  constexpr int kCount = 3 * 1024 + 5;  // four blocks: the map doubles 2 -> 4
  for (int i = 0; i < kCount; ++i) {
    s.Push(i);
    ASSERT_EQ(s.Top(), i);
  }
  EXPECT_EQ(s.MapSize(), 4u);
  // Popping all the way down checks that each earlier block still holds its values.
  for (int i = kCount - 1; i >= 0; --i) {
    ASSERT_EQ(s.Top(), i);
    ASSERT_TRUE(s.Pop());
  }
  EXPECT_TRUE(s.Empty());
  EXPECT_FALSE(s.Pop());
  s.Push(7);  // blocks freed on the way down come back
  EXPECT_EQ(s.Top(), 7);
  s.Clear();
  EXPECT_EQ(s.MapSize(), 0u);
  s.Push(8);
  EXPECT_EQ(s.Top(), 8);
}

TEST(BlockStackTest, BytesAtBlockBoundary) {
  ByteBlockStack s;
  for (int i = 0; i < 4096; ++i) s.Push(static_cast<std::uint8_t>(i));
  EXPECT_EQ(s.MapSize(), 2u);
  s.Push(0xaa);
  EXPECT_EQ(s.Top(), 0xaa);
  ASSERT_TRUE(s.Pop());
  // Popping the extra byte returns to the previous item, 4095 cut to 8 bits, which is 0xff.
  EXPECT_EQ(s.Top(), static_cast<std::uint8_t>(4095));
  EXPECT_EQ(s.Size(), 4096u);
}

}  // namespace
}  // namespace orv
