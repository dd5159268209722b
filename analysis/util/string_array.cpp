/*
 * Implements two growable containers by hand: an array of strings, an array of such arrays, and
 * the per-slot record built on the latter. Both containers own one heap block and grow by
 * allocating a new block, deep-copying the used items and deleting the old one, so references to
 * items die on growth. Slots past the count hold default-constructed items, which lets a count be
 * raised without clearing anything.
 */
#include "analysis/util/string_array.h"

#include <algorithm>
#include <new>

#include "analysis/util/grow_array.h"

namespace orv {

StringArray::StringArray(const StringArray& other) {
  Reserve(other.count_);
  for (std::uint32_t i = 0; i < other.count_; ++i) items_[i].Append(other.items_[i].CStr());
  count_ = other.count_;
}

StringArray& StringArray::operator=(const StringArray& other) {
  // The copy is built before the old block is freed, so a throwing allocation leaves this array as
  // it was.
  if (this != &other) {
    StringArray copy(other);
    Free();
    std::swap(items_, copy.items_);
    std::swap(count_, copy.count_);
    std::swap(capacity_, copy.capacity_);
  }
  return *this;
}

void StringArray::Reserve(std::uint32_t n) {
  if (capacity_ >= n) return;
  // Thrown before anything is touched, so the contents survive a refused request.
  if (n >= kMaxArrayItems) throw std::bad_alloc();
  GrowString* fresh = new GrowString[n];
  for (std::uint32_t i = 0; i < count_; ++i) fresh[i].Append(items_[i].CStr());
  delete[] items_;
  items_ = fresh;
  capacity_ = n;
}

void StringArray::Push(const GrowString& string) {
  if (capacity_ < count_ + 1) {
    // The pushed string may live in our own storage, which growth replaces.
    const GrowString copy(string);
    Reserve(NextArrayCapacity(capacity_));
    items_[count_].Assign(copy);
  } else {
    items_[count_].Assign(string);
  }
  ++count_;
}

void StringArray::PushCStr(const char* text) { Push(GrowString(text)); }

void StringArray::Free() {
  delete[] items_;
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

StringArrayList::StringArrayList(const StringArrayList& other) {
  Reserve(other.count_);
  for (std::uint32_t i = 0; i < other.count_; ++i) items_[i] = other.items_[i];
  count_ = other.count_;
}

StringArrayList& StringArrayList::operator=(const StringArrayList& other) {
  if (this != &other) {
    StringArrayList copy(other);
    Free();
    std::swap(items_, copy.items_);
    std::swap(count_, copy.count_);
    std::swap(capacity_, copy.capacity_);
  }
  return *this;
}

void StringArrayList::Reserve(std::uint32_t n) {
  if (capacity_ >= n) return;
  if (n >= kMaxArrayItems) throw std::bad_alloc();
  StringArray* fresh = new StringArray[n];
  for (std::uint32_t i = 0; i < count_; ++i) fresh[i] = items_[i];
  delete[] items_;
  items_ = fresh;
  capacity_ = n;
}

void StringArrayList::InitSized(std::uint32_t n) {
  // Freeing first makes Reserve start from nothing, so no old item shows up among the n.
  Free();
  Reserve(n);
  count_ = n;
}

void StringArrayList::Resize(std::uint32_t n) {
  if (n < count_) {
    StringArray* fresh = n == 0 ? nullptr : new StringArray[n];
    for (std::uint32_t i = 0; i < n; ++i) fresh[i] = items_[i];
    delete[] items_;
    items_ = fresh;
    count_ = n;
    capacity_ = n;
    return;
  }
  // Doubling wins for small steps: capacity 2 resized to 3 gives 4, resized to 9 gives 9.
  if (capacity_ < n) Reserve(std::max(2 * capacity_, n));
  // Shrinking never leaves old items beyond the count, so the newly exposed ones are empty.
  count_ = n;
}

void StringArrayList::Free() {
  delete[] items_;
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

void ProgramSources::Init() {
  for (Slot& slot : slots) {
    slot.shaderCount = 0;
    slot.sources.Free();
  }
}

void ProgramSources::Destroy() {
  for (int i = kSlotCount - 1; i >= 0; --i) {
    slots[i].sources.Free();
    slots[i].shaderCount = 0;
  }
}

}  // namespace orv
