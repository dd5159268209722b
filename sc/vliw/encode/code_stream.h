// A growable array of machine words in the compiler arena: 64-bit words (CF
// and ALU streams) or 128-bit words (fetch streams). Words are addressed by
// index; appending may move the array, so no pointer into it is kept across
// an append.
#pragma once

#include <cstdint>

#include "sc/core/arena.h"

namespace orv::sc::vliw {

class CodeStream {
 public:
  static constexpr uint32_t kInitialWords = 128;

  // dwordsPerWord: 2 or 4.
  CodeStream(Arena* arena, uint32_t dwordsPerWord);

  uint32_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  uint32_t dwordsPerWord() const { return dwords_; }
  uint32_t* at(uint32_t index) { return data_ + static_cast<std::size_t>(index) * dwords_; }
  const uint32_t* at(uint32_t index) const { return data_ + static_cast<std::size_t>(index) * dwords_; }
  uint32_t* back() { return at(length_ - 1); }

  // Appends one word (dwordsPerWord dwords); returns its index.
  uint32_t Append(const uint32_t* word);
  // Deletes one word and shifts the tail down.
  void RemoveAt(uint32_t index);
  void Truncate(uint32_t length) {
    if (length < length_) length_ = length;
  }
  void Clear() { length_ = 0; }
  // Makes the stream hold exactly the words of other (same word size).
  void Assign(const CodeStream& other);

 private:
  void Grow(uint32_t minimum);

  Arena* arena_;
  uint32_t* data_;
  uint32_t length_ = 0;
  uint32_t capacity_;
  uint32_t dwords_;
};

}  // namespace orv::sc::vliw
