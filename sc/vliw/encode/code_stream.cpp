#include "sc/vliw/encode/code_stream.h"

#include <cstring>

namespace orv::sc::vliw {

CodeStream::CodeStream(Arena* arena, uint32_t dwordsPerWord)
    : arena_(arena), capacity_(kInitialWords), dwords_(dwordsPerWord) {
  data_ = static_cast<uint32_t*>(ArenaAlloc(arena_, std::size_t{kInitialWords} * dwords_ * 4));
}

void CodeStream::Grow(uint32_t minimum) {
  uint64_t capacity = capacity_;
  while (capacity < minimum) capacity *= 2;
  // The arena fails the compile when it cannot give the block.
  auto* data = static_cast<uint32_t*>(ArenaAlloc(arena_, static_cast<std::size_t>(capacity) * dwords_ * 4));
  std::memcpy(data, data_, static_cast<std::size_t>(length_) * dwords_ * 4);
  ArenaFreeLast(arena_, data_);
  data_ = data;
  capacity_ = static_cast<uint32_t>(capacity);
}

uint32_t CodeStream::Append(const uint32_t* word) {
  if (length_ == capacity_) Grow(length_ + 1);
  std::memcpy(at(length_), word, std::size_t{dwords_} * 4);
  return length_++;
}

void CodeStream::RemoveAt(uint32_t index) {
  if (index >= length_) return;
  std::memmove(at(index), at(index + 1), static_cast<std::size_t>(length_ - index - 1) * dwords_ * 4);
  --length_;
}

void CodeStream::Assign(const CodeStream& other) {
  if (other.length_ > capacity_) Grow(other.length_);
  std::memcpy(data_, other.data_, static_cast<std::size_t>(other.length_) * dwords_ * 4);
  length_ = other.length_;
}

}  // namespace orv::sc::vliw
