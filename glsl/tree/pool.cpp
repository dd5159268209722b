/*
 * Hands out aligned memory by bumping an offset through heap pages and takes it back in bulk when
 * a mark is popped. In-use pages form a stack linked through their headers; Push records its top
 * and the offset, and Pop unwinds to that point, moving ordinary pages to a free list that
 * Allocate draws on before asking the heap. A thread-local pointer picks the pool PoolNew uses,
 * with the global pool as fallback. Destructors of pooled objects are not run here.
 */
#include "glsl/tree/pool.h"

#include <bit>

namespace orv::glsl {

namespace {

thread_local TPool* tCurrentPool = nullptr;

// Yields a power of two, which the mask arithmetic elsewhere depends on: 50 is cut to 48, then
// raised to 64.
uint32_t NormaliseAlignment(uint32_t alignment) {
  alignment &= ~3u;
  if (alignment < TPool::kMinAlignment) alignment = TPool::kMinAlignment;
  if (alignment > (1u << 20)) alignment = 1u << 20;  // a page could never hold it
  return std::bit_ceil(alignment);
}

}  // namespace

TPool::TPool(bool keepInUsePages, uint32_t pageSize, uint32_t alignment)
    : keepInUsePages_(keepInUsePages) {
  pageSize_ = pageSize < kMinPageSize ? kMinPageSize : pageSize;
  alignment_ = NormaliseAlignment(alignment);
  alignMask_ = alignment_ - 1;
  const uint32_t header = static_cast<uint32_t>(sizeof(PageHeader));
  headerSize_ = (header + alignMask_) & ~alignMask_;
  // Leaves at least one header's worth of payload, so pageSize_ - headerSize_ cannot wrap even at
  // the largest alignment.
  if (pageSize_ < headerSize_ * 2) pageSize_ = headerSize_ * 2;
  // An offset equal to the page size means "no current page" and sends the next request past the
  // bump path.
  currentOffset_ = pageSize_;
  marks_.push_back({pageSize_, nullptr});
}

TPool::~TPool() {
  // With keepInUsePages_ set, pages not popped beforehand stay allocated after the pool is gone.
  if (!keepInUsePages_) {
    while (inUsePages_ != nullptr) {
      PageHeader* next = inUsePages_->next;
      FreeHeapBlock(inUsePages_);
      inUsePages_ = next;
    }
  }
  while (freePages_ != nullptr) {
    PageHeader* next = freePages_->next;
    FreeHeapBlock(freePages_);
    freePages_ = next;
  }
}

TPool::PageHeader* TPool::NewHeapBlock(size_t bytes) {
  void* mem = ::operator new(bytes, std::align_val_t(alignment_), std::nothrow);
  if (mem == nullptr) throw PoolExhausted();
  return static_cast<PageHeader*>(mem);
}

void TPool::FreeHeapBlock(PageHeader* block) {
  ::operator delete(static_cast<void*>(block), std::align_val_t(alignment_));
}

void* TPool::Allocate(size_t size) {
  allocCount_ += 1;
  bytesRequested_ += size;

  // A page is current only while the offset lies inside it; after a push or
  // a large block the next request must start a fresh page.
  if (inUsePages_ != nullptr && currentOffset_ < pageSize_ && size <= pageSize_ - currentOffset_) {
    void* result = reinterpret_cast<char*>(inUsePages_) + currentOffset_;
    // The rounded offset may reach or pass the page end; the check above then rejects the page.
    currentOffset_ = (currentOffset_ + size + alignMask_) & ~static_cast<size_t>(alignMask_);
    return result;
  }

  if (size > pageSize_ - headerSize_) {
    // Keeps both the header addition and the round-up in the page count from overflowing.
    if (size > std::numeric_limits<size_t>::max() / 2 - headerSize_ - pageSize_) throw PoolExhausted();
    const size_t bytes = headerSize_ + size;
    PageHeader* block = NewHeapBlock(bytes);
    block->next = inUsePages_;
    // Always at least 2, which is how Pop recognises a large block: with 8192-byte pages and a
    // 16-byte header, 8177 bytes need 8193, giving 2.
    block->pageCount = (bytes + pageSize_ - 1) / pageSize_;
    inUsePages_ = block;
    currentOffset_ = pageSize_;
    return reinterpret_cast<char*>(block) + headerSize_;
  }

  PageHeader* page = freePages_;
  if (page != nullptr) {
    freePages_ = page->next;
  } else {
    page = NewHeapBlock(pageSize_);
    // Counts only pages newly taken from the heap, not recycled pages or large blocks.
    pageBytes_ += pageSize_;
  }
  page->next = inUsePages_;
  page->pageCount = 1;
  inUsePages_ = page;
  currentOffset_ = (headerSize_ + alignMask_ + size) & ~static_cast<size_t>(alignMask_);
  return reinterpret_cast<char*>(page) + headerSize_;
}

void TPool::Push() {
  marks_.push_back({currentOffset_, inUsePages_});
  // Later allocations must not share the marked page, since Pop releases whole pages.
  currentOffset_ = pageSize_;
}

void TPool::PushBaseMark() {
  if (!marks_.empty()) return;
  currentOffset_ = pageSize_;
  marks_.push_back({pageSize_, nullptr});
}

void TPool::Pop() {
  if (marks_.empty()) return;
  const Mark mark = marks_.back();
  // Lets the marked page continue filling where it stood at Push.
  currentOffset_ = mark.offset;
  while (inUsePages_ != nullptr && inUsePages_ != mark.page) {
    PageHeader* page = inUsePages_;
    inUsePages_ = page->next;
    if (page->pageCount < 2) {
      page->next = freePages_;
      freePages_ = page;
    } else {
      FreeHeapBlock(page);
    }
  }
  marks_.pop_back();
  // Popping the base mark frees what the map points at, as does popping
  // down to it.
  if (marks_.size() <= 1) internMap_.clear();
}

void TPool::PopToBase() {
  while (marks_.size() >= 2) Pop();
}

void TPool::PopAll() {
  while (!marks_.empty()) Pop();
}

const TPoolString* TPool::FindInterned(std::string_view text) const {
  // Under a nested mark a string could be released before the map is cleared, so lookups and
  // records are both skipped there.
  if (marks_.size() != 1) return nullptr;
  auto it = internMap_.find(text);
  return it == internMap_.end() ? nullptr : it->second;
}

void TPool::RecordInterned(std::string_view text, const TPoolString* str) {
  if (marks_.size() != 1) return;
  internMap_.insert_or_assign(std::string(text), str);
}

size_t TPool::FreePageCount() const {
  size_t n = 0;
  for (const PageHeader* p = freePages_; p != nullptr; p = p->next) ++n;
  return n;
}

size_t TPool::InUsePageCount() const {
  size_t n = 0;
  for (const PageHeader* p = inUsePages_; p != nullptr; p = p->next) ++n;
  return n;
}

uint64_t TPool::CurrentPageCount() const { return inUsePages_ == nullptr ? 0 : inUsePages_->pageCount; }

bool TPool::IsFreePage(const void* page) const {
  for (const PageHeader* p = freePages_; p != nullptr; p = p->next)
    if (p == page) return true;
  return false;
}

TPool& GetGlobalPool() {
  // Never destroyed: objects with static lifetime may still point into it
  // while the process exits.
  static TPool* const global = new TPool(true, 8192, TPool::kMinAlignment);
  return *global;
}

TPool* GetThreadPoolAllocator() { return tCurrentPool != nullptr ? tCurrentPool : &GetGlobalPool(); }

void* PoolNew(size_t size) { return GetThreadPoolAllocator()->Allocate(size); }

// Scopes nest by saving the previous pointer, so they must end in reverse order on the same
// thread.
TPoolScope::TPoolScope(TPool* pool) : previous_(tCurrentPool) { tCurrentPool = pool; }

TPoolScope::~TPoolScope() { tCurrentPool = previous_; }

TPerThreadPool::TPerThreadPool() : pool_(true, 8192, TPool::kMinAlignment), scope_(&pool_) {}

// Popping first moves pages to the free list, the only one this pool's destructor releases, as it
// keeps in-use pages.
TPerThreadPool::~TPerThreadPool() { pool_.PopAll(); }

}  // namespace orv::glsl
