// A growable array of machine words in the compiler arena: 64-bit words (CF
// and ALU streams) or 128-bit words (fetch streams). Words are addressed by
// index. The words live in segments of doubling size (128, 256, 512, ...
// words), so growing never copies or abandons the words already written and
// a word stays where it is until it is removed.
#pragma once

#include <bit>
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
  uint32_t* at(uint32_t index) {
    if (index < kInitialWords) return segments_[0] + std::size_t{index} * dwords_;
    // Segment k starts at word kInitialWords * (2^k - 1).
    const uint32_t k = static_cast<uint32_t>(std::bit_width(index / kInitialWords + 1)) - 1;
    const uint32_t first = kInitialWords * ((uint32_t{1} << k) - 1);
    return segments_[k] + std::size_t{index - first} * dwords_;
  }
  const uint32_t* at(uint32_t index) const { return const_cast<CodeStream*>(this)->at(index); }
  uint32_t* back() { return at(length_ - 1); }

  // Appends one word (dwordsPerWord dwords); returns its index.
  uint32_t Append(const uint32_t* word) {
    if (length_ == capacity_) AddSegment();
    uint32_t* to = at(length_);
    for (uint32_t d = 0; d < dwords_; ++d) to[d] = word[d];
    return length_++;
  }
  // Deletes one word and shifts the tail down.
  void RemoveAt(uint32_t index);
  void Truncate(uint32_t length) {
    if (length < length_) length_ = length;
  }
  void Clear() { length_ = 0; }
  // Makes the stream hold exactly the words of other (same word size).
  void Assign(const CodeStream& other);
  // Copies the words, in order and without gaps, to out (size() words).
  void CopyTo(void* out) const;

 private:
  // Segments whose words a 32-bit index still reaches.
  static constexpr int kMaxSegments = 25;
  static uint32_t SegmentWords(int k) { return kInitialWords << k; }
  void AddSegment();

  Arena* arena_;
  uint32_t* segments_[kMaxSegments] = {};
  int segmentCount_ = 0;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  uint32_t dwords_;
};

}  // namespace orv::sc::vliw
