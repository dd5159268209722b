/*
 * Checks the arena that the GLSL tree allocates from, by watching its counters and page addresses
 * as blocks come and go. A pool hands out blocks from fixed-size pages, gives larger requests
 * blocks of their own, and frees by popping back to a mark instead of block by block. Interned
 * strings live in the same memory, so their map has to be emptied whenever the marks unwind to the
 * base or beyond. Helpers such as InternString and PoolNew take no pool argument and use the
 * current thread's selection, which scopes set and restore.
 */
#include "glsl/tree/pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "glsl/tree/pool_string.h"

namespace orv::glsl {
namespace {

constexpr uint32_t kAlign = TPool::kMinAlignment;

TEST(Pool, ConstructorNormalisesPageSizeAndAlignment) {
  struct Case {
    uint32_t page, align, wantPage, wantAlign, wantHeader;
  };
  // Small page sizes are raised to 4096, but 4097 stays as given. Alignments become powers of two,
  // and not by plain rounding up or down: 35 gives 32 while 40 gives 64. The header grows with the
  // alignment so that the first block after it is aligned too.
  const Case cases[] = {
      {100, 6, 4096, kAlign, 16},  {100, 9, 4096, kAlign, 16},   {8192, 12, 8192, kAlign, 16},
      {8192, 0, 8192, kAlign, 16}, {8192, 32, 8192, 32, 32},      {8192, 40, 8192, 64, 64},
      {4097, 35, 4097, 32, 32},    {65536, 256, 65536, 256, 256},
  };
  for (const Case& c : cases) {
    TPool pool(false, c.page, c.align);
    SCOPED_TRACE(testing::Message() << c.page << "/" << c.align);
    EXPECT_EQ(pool.PageSize(), c.wantPage);
    EXPECT_EQ(pool.Alignment(), c.wantAlign);
    EXPECT_GE(pool.Alignment(), 8u);
    EXPECT_EQ(pool.HeaderSize(), c.wantHeader);
    EXPECT_EQ(pool.MarkCount(), 1u);
    // An offset equal to the page size means no room is left, so the first allocation has to fetch
    // a page.
    EXPECT_EQ(pool.CurrentOffset(), pool.PageSize());
  }
}

TEST(Pool, AllocationsAreAlignedAndDisjoint) {
  TPool pool(false, 4096, 4);
  std::vector<std::pair<char*, size_t>> blocks;
  for (size_t i = 0; i < 300; ++i) {
    // Every seventh size exceeds a page and takes the large-block path, while i = 200 asks for
    // zero bytes (7400 % 200 = 0, and 200 is no multiple of 7).
    const size_t size = (i * 37) % 200 + (i % 7 == 0 ? 5000 : 0);
    char* p = static_cast<char*>(pool.Allocate(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % pool.Alignment(), 0u);
    std::memset(p, static_cast<int>(i & 0xff), size);
    blocks.push_back({p, size});
  }
  // Checked only after all the blocks are filled, since an overlap shows up when a later fill
  // overwrites an earlier block.
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t k = 0; k < blocks[i].second; ++k)
      ASSERT_EQ(static_cast<unsigned char>(blocks[i].first[k]), i & 0xff);
  EXPECT_EQ(pool.AllocCount(), 300u);
}

TEST(Pool, WholePageRequestAndLargeBlock) {
  TPool pool(false, 4096, 4);
  const size_t room = pool.PageSize() - pool.HeaderSize();
  char* whole = static_cast<char*>(pool.Allocate(room));
  EXPECT_EQ(pool.CurrentPageCount(), 1u);
  EXPECT_EQ(pool.CurrentPage(), whole - pool.HeaderSize());
  EXPECT_EQ(pool.PageBytes(), 4096u);

  // One byte more than a page can hold: with the header it makes 4097 bytes, which counts as two
  // pages.
  char* large = static_cast<char*>(pool.Allocate(room + 1));
  EXPECT_EQ(pool.CurrentPageCount(), 2u);
  EXPECT_EQ(pool.CurrentPage(), large - pool.HeaderSize());
  EXPECT_EQ(pool.PageBytes(), 4096u);  // large blocks are not counted as pages

  char* small = static_cast<char*>(pool.Allocate(8));
  EXPECT_EQ(pool.CurrentPageCount(), 1u);
  EXPECT_EQ(small, static_cast<const char*>(pool.CurrentPage()) + pool.HeaderSize());
  // Counts blocks of pages, not pages: the whole page, the large block and the small page make 3,
  // though the large one spans two.
  EXPECT_EQ(pool.InUsePageCount(), 3u);
}

TEST(Pool, PopRecyclesPagesAndReleasesLargeBlocks) {
  TPool pool(false, 4096, 4);
  pool.Allocate(16);
  const void* basePage = pool.CurrentPage();
  pool.Push();
  std::vector<const void*> pages;
  // At most four blocks of 1000 bytes fit in 4096, so ten of them spread over several pages.
  for (int i = 0; i < 10; ++i) {
    pool.Allocate(1000);
    if (pages.empty() || pages.back() != pool.CurrentPage()) pages.push_back(pool.CurrentPage());
  }
  // Left out of the list on purpose: Pop gives large blocks back instead of putting them on the
  // free list, so the free count below must equal the recorded pages alone.
  pool.Allocate(100000);
  ASSERT_GE(pages.size(), 2u);
  EXPECT_NE(pages.front(), basePage);  // push moves to a new page
  pool.Pop();
  EXPECT_EQ(pool.CurrentPage(), basePage);
  EXPECT_EQ(pool.FreePageCount(), pages.size());
  for (const void* p : pages) EXPECT_TRUE(pool.IsFreePage(p));
  const uint64_t pageBytes = pool.PageBytes();
  // The restored offset continues the base page, then free pages are reused.
  pool.Allocate(16);
  EXPECT_EQ(pool.CurrentPage(), basePage);
  // Fits an empty page, but not what the base page has left after its header and two 16-byte
  // blocks.
  pool.Allocate(4060);
  EXPECT_NE(pool.CurrentPage(), basePage);
  EXPECT_FALSE(pool.IsFreePage(pool.CurrentPage()));
  EXPECT_EQ(pool.FreePageCount(), pages.size() - 1);
  EXPECT_EQ(pool.PageBytes(), pageBytes);
}

TEST(Pool, MarkStackOperations) {
  TPool pool(false, 4096, 4);
  // With the base mark alone there is nothing to unwind, and the mark itself stays.
  pool.PopToBase();
  EXPECT_EQ(pool.MarkCount(), 1u);
  pool.Push();
  pool.Push();
  EXPECT_EQ(pool.MarkCount(), 3u);
  pool.PushBaseMark();  // only when empty
  EXPECT_EQ(pool.MarkCount(), 3u);
  pool.PopToBase();
  EXPECT_EQ(pool.MarkCount(), 1u);
  pool.Allocate(10);
  // Unlike PopToBase, this removes the base mark as well, so PushBaseMark has to run before the
  // pool is used again.
  pool.PopAll();
  EXPECT_EQ(pool.MarkCount(), 0u);
  EXPECT_EQ(pool.InUsePageCount(), 0u);
  pool.Pop();  // nothing to pop
  pool.PushBaseMark();
  EXPECT_EQ(pool.MarkCount(), 1u);
  EXPECT_NE(pool.Allocate(10), nullptr);
}

TEST(Pool, ZeroSizeRequestNeedsNoCurrentPage) {
  TPool pool(false, 4096, 4);
  // In a new pool the offset equals the page size, so zero more bytes would seem to fit although
  // no page exists yet.
  void* p = pool.Allocate(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pool.InUsePageCount(), 1u);
}

TEST(Pool, UnrepresentableRequestThrows) {
  TPool pool(false, 4096, 4);
  // Adding the header to this size wraps around, the half-range size below does not, and both must
  // be refused.
  EXPECT_THROW(pool.Allocate(SIZE_MAX - 8), PoolExhausted);
  EXPECT_THROW(pool.Allocate(SIZE_MAX / 2), PoolExhausted);
  TPoolAllocator<double> alloc(&pool);
  // Here the element count is representable but the count times sizeof(double) is not.
  EXPECT_THROW((void)alloc.allocate(SIZE_MAX / 4), PoolExhausted);
}

TEST(Pool, InterningOnlyAtBaseMark) {
  TPool pool(false, 4096, 4);
  TPoolScope scope(&pool);
  const TPoolString* a = InternString("gl_Position");
  EXPECT_EQ(InternString("gl_Position"), a);
  EXPECT_EQ(*a, "gl_Position");
  EXPECT_NE(InternString(""), InternString(""));
  EXPECT_EQ(pool.InternedCount(), 1u);

  // Above the base mark the map is neither read nor filled: a string made here dies at the next
  // Pop, so each call makes a new copy.
  pool.Push();
  EXPECT_EQ(pool.FindInterned("gl_Position"), nullptr);
  const TPoolString* b = InternString("x");
  EXPECT_NE(InternString("x"), b);
  pool.Pop();
  // Back at the base mark: the map is emptied.
  EXPECT_EQ(pool.InternedCount(), 0u);
  EXPECT_EQ(pool.FindInterned("gl_Position"), nullptr);

  InternString("y");
  pool.Push();
  pool.PopToBase();
  EXPECT_EQ(pool.InternedCount(), 0u);
}

TEST(Pool, PopAllForgetsInternedStrings) {
  // The strings die with the base mark; the map must not keep them.
  TPool pool(false, 4096, 4);
  TPoolScope scope(&pool);
  InternString("vertex");
  pool.PopAll();
  pool.PushBaseMark();
  EXPECT_EQ(pool.FindInterned("vertex"), nullptr);
  EXPECT_EQ(*InternString("vertex"), "vertex");
}

TEST(Pool, ScopesSelectTheCurrentPool) {
  TPool& global = GetGlobalPool();
  EXPECT_EQ(GetThreadPoolAllocator(), &global);
  TPool a(false, 4096, 4), b(false, 4096, 4);
  {
    TPoolScope sa(&a);
    EXPECT_EQ(GetThreadPoolAllocator(), &a);
    {
      TPoolScope sb(&b);
      EXPECT_EQ(GetThreadPoolAllocator(), &b);
      // The vector takes its allocator from the pool that is current when it is constructed.
      TPoolVector<int> v;
      for (int i = 0; i < 1000; ++i) v.push_back(i);
      EXPECT_EQ(v.get_allocator().Pool(), &b);
      EXPECT_GT(b.AllocCount(), 0u);
    }
    EXPECT_EQ(GetThreadPoolAllocator(), &a);
    TPool* seen = nullptr;
    // The selection is per thread: the new thread sees the pool of its own TPerThreadPool, not the
    // one chosen by the scope around it.
    std::thread t([&] {
      TPerThreadPool own;
      seen = GetThreadPoolAllocator();
      EXPECT_EQ(seen, &own.Pool());
      PoolNew(100);
      own.Pool().Push();
      PoolNew(100);
    });
    // The join orders the write to seen before the read below. The thread's pool is gone by then,
    // so the pointer is only compared.
    t.join();
    EXPECT_NE(seen, &a);
    EXPECT_EQ(GetThreadPoolAllocator(), &a);
  }
  EXPECT_EQ(GetThreadPoolAllocator(), &global);
}

}  // namespace
}  // namespace orv::glsl
