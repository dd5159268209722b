/*
 * Keeps text in one owned heap buffer. Incoming text goes through Append, which has Resize set the
 * new length and, when room runs out, Reserve move the bytes to a larger block. Copy assignment
 * frees the old buffer and then appends, so a null source leaves no buffer at all.
 */
#include "analysis/util/grow_string.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace orv {

GrowString::GrowString(GrowString&& other) noexcept
    : buffer_(other.buffer_), length_(other.length_), capacity_(other.capacity_) {
  // Leaves the source owning nothing, so its destructor cannot free the buffer taken here.
  other.buffer_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
}

GrowString& GrowString::operator=(GrowString&& other) noexcept {
  if (this != &other) {
    Free();
    buffer_ = other.buffer_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.buffer_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

// Drops the pointer without freeing it, so the object must not own a buffer at this point.
void GrowString::InitEmpty() {
  buffer_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

void GrowString::InitFromCStr(const char* text) {
  InitEmpty();
  Append(text);
}

void GrowString::Reserve(std::uint32_t n) {
  if (capacity_ >= n) return;
  // Computed in 64 bits so that an n near the 32-bit limit cannot wrap to a small size; 17 becomes
  // 32.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(n) + 15) & ~std::uint64_t{15};
  if (rounded > UINT32_MAX) throw std::bad_alloc();
  char* fresh = new char[rounded];
  if (length_ != 0) std::memcpy(fresh, buffer_, length_);
  delete[] buffer_;
  buffer_ = fresh;
  capacity_ = static_cast<std::uint32_t>(rounded);
}

void GrowString::Resize(std::uint32_t n) {
  if (n < length_) {
    if (n == 0) {
      Free();
      return;
    }
    char* fresh = new char[n];
    std::memcpy(fresh, buffer_, n);
    fresh[n - 1] = '\0';  // the copied prefix lost its terminator
    delete[] buffer_;
    buffer_ = fresh;
    length_ = n;
    capacity_ = n;
    return;
  }
  // With capacity 16 and n 20 this asks for 32; if doubling wraps, the maximum still gives at
  // least n.
  if (capacity_ < n) Reserve(std::max(2 * capacity_, n));
  // Bytes exposed by growth read as NUL until written.
  if (n > length_) std::memset(buffer_ + length_, 0, n - length_);
  length_ = n;
}

void GrowString::Append(const char* text) {
  if (text == nullptr) return;
  const std::size_t add = std::strlen(text);
  // Appending (part of) our own text: keep a copy, the buffer may move.
  if (buffer_ != nullptr && text >= buffer_ && text < buffer_ + capacity_) {
    const std::string copy(text, add);
    Append(copy.c_str());
    return;
  }
  // Starts on the old NUL: "ab" has length 3, so adding "cd" writes from 2 and ends at 5.
  const std::uint32_t start = length_ == 0 ? 0 : length_ - 1;
  const std::uint64_t end = static_cast<std::uint64_t>(start) + add + 1;
  if (end > UINT32_MAX) throw std::bad_alloc();
  Resize(static_cast<std::uint32_t>(end));
  std::memcpy(buffer_ + start, text, add + 1);
}

void GrowString::Assign(const GrowString& other) {
  if (this == &other) return;
  Free();
  Append(other.CStr());
}

void GrowString::AssignCStr(const char* text) {
  // Text inside our own buffer must be copied before Free releases it.
  if (text != nullptr && buffer_ != nullptr && text >= buffer_ && text < buffer_ + capacity_) {
    const std::string copy(text);
    Free();
    Append(copy.c_str());
    return;
  }
  Free();
  Append(text);
}

GrowString GrowString::Concat(const GrowString& a, const GrowString& b) {
  GrowString result(a.CStr());
  result.Append(b.CStr());
  return result;
}

bool GrowString::Equals(const GrowString& a, const GrowString& b) {
  return std::strcmp(a.Text(), b.Text()) == 0;
}

void GrowString::Free() {
  if (capacity_ != 0) delete[] buffer_;
  buffer_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

}  // namespace orv
