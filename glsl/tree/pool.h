// Page-based bump allocator of the GLSL front end. Every object of a compile
// (types, symbols, nodes, strings, containers) comes from the current pool and
// is released in bulk by popping the pool back to a mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::glsl {

class TPoolString;

// Thrown when the heap cannot supply a page; the compile driver catches it.
class PoolExhausted : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "GLSL front-end pool exhausted"; }
};

class TPool {
 public:
  // Every allocation is aligned at least like max_align_t: doubles and
  // pointers live in pool objects.
  static constexpr uint32_t kMinAlignment = alignof(std::max_align_t);
  static constexpr uint32_t kMinPageSize = 4096;

  TPool(bool keepInUsePages, uint32_t pageSize, uint32_t alignment);
  ~TPool();
  TPool(const TPool&) = delete;
  TPool& operator=(const TPool&) = delete;

  // Aligned memory of at least `size` bytes; throws PoolExhausted when the
  // heap fails or the size cannot be represented.
  void* Allocate(size_t size);

  void Push();
  void PushBaseMark();
  void Pop();
  void PopToBase();
  void PopAll();

  // Interning is only active while the pool holds exactly its base mark.
  const TPoolString* FindInterned(std::string_view text) const;
  void RecordInterned(std::string_view text, const TPoolString* str);

  uint32_t PageSize() const { return pageSize_; }
  uint32_t Alignment() const { return alignment_; }
  uint32_t HeaderSize() const { return headerSize_; }
  size_t CurrentOffset() const { return currentOffset_; }
  size_t MarkCount() const { return marks_.size(); }
  uint64_t AllocCount() const { return allocCount_; }
  uint64_t BytesRequested() const { return bytesRequested_; }
  uint64_t PageBytes() const { return pageBytes_; }
  size_t InternedCount() const { return internMap_.size(); }

  // Inspection for diagnostics and tests.
  size_t FreePageCount() const;
  size_t InUsePageCount() const;
  const void* CurrentPage() const { return inUsePages_; }
  // pageCount of the newest in-use page or block (0 when none).
  uint64_t CurrentPageCount() const;
  bool IsFreePage(const void* page) const;

 private:
  struct PageHeader {
    PageHeader* next;
    uint64_t pageCount;  // 1 for a page, pages spanned for a large block
  };
  struct Mark {
    size_t offset;
    PageHeader* page;
  };

  PageHeader* NewHeapBlock(size_t bytes);
  void FreeHeapBlock(PageHeader* block);

  bool keepInUsePages_;
  uint32_t pageSize_;
  uint32_t alignment_;
  uint32_t alignMask_;
  uint32_t headerSize_;
  size_t currentOffset_;
  PageHeader* freePages_ = nullptr;
  PageHeader* inUsePages_ = nullptr;
  std::vector<Mark> marks_;
  uint64_t allocCount_ = 0;
  uint64_t bytesRequested_ = 0;
  uint64_t pageBytes_ = 0;
  std::map<std::string, const TPoolString*, std::less<>> internMap_;
};

// The process-wide pool (page size 8192), used by every thread that has not
// installed a pool of its own.
TPool& GetGlobalPool();

// The current pool of the calling thread: the one installed by the innermost
// TPoolScope, else the global pool.
TPool* GetThreadPoolAllocator();

// Allocate from the current pool.
void* PoolNew(size_t size);

// Constructs an object in the current pool. Its memory returns with the pool.
template <class T, class... Args>
T* PoolMake(Args&&... args) {
  static_assert(alignof(T) <= TPool::kMinAlignment, "over-aligned pool object");
  return ::new (PoolNew(sizeof(T))) T(std::forward<Args>(args)...);
}

// Makes `pool` the calling thread's current pool for the scope's lifetime.
class TPoolScope {
 public:
  explicit TPoolScope(TPool* pool);
  ~TPoolScope();
  TPoolScope(const TPoolScope&) = delete;
  TPoolScope& operator=(const TPoolScope&) = delete;

 private:
  TPool* previous_;
};

// A worker thread's own pool, installed as current while the owner lives;
// everything is popped before the pool is destroyed.
class TPerThreadPool {
 public:
  TPerThreadPool();
  ~TPerThreadPool();
  TPool& Pool() { return pool_; }

 private:
  TPool pool_;
  TPoolScope scope_;
};

// Standard allocator over a pool; the pool is the current one when the
// allocator is made. Memory is never returned one block at a time.
template <class T>
class TPoolAllocator {
 public:
  using value_type = T;

  TPoolAllocator() noexcept : pool_(GetThreadPoolAllocator()) {}
  explicit TPoolAllocator(TPool* pool) noexcept : pool_(pool) {}
  template <class U>
  TPoolAllocator(const TPoolAllocator<U>& other) noexcept : pool_(other.Pool()) {}

  T* allocate(size_t n) {
    static_assert(alignof(T) <= TPool::kMinAlignment, "over-aligned pool element");
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw PoolExhausted();
    return static_cast<T*>(pool_->Allocate(n * sizeof(T)));
  }
  void deallocate(T*, size_t) noexcept {}

  TPool* Pool() const noexcept { return pool_; }

  template <class U>
  bool operator==(const TPoolAllocator<U>& other) const noexcept {
    return pool_ == other.Pool();
  }

 private:
  TPool* pool_;
};

template <class T>
using TPoolVector = std::vector<T, TPoolAllocator<T>>;

template <class K, class V, class Less = std::less<K>>
using TPoolMap = std::map<K, V, Less, TPoolAllocator<std::pair<const K, V>>>;

}  // namespace orv::glsl
