#include "sc/vliw/encode/code_stream.h"

#include <algorithm>
#include <cstring>

#include "sc/core/failure.h"

namespace orv::sc::vliw {

CodeStream::CodeStream(Arena* arena, uint32_t dwordsPerWord) : arena_(arena), dwords_(dwordsPerWord) {
  AddSegment();
}

void CodeStream::AddSegment() {
  // A stream past 32-bit word indexes cannot be addressed.
  if (segmentCount_ == kMaxSegments) RaiseOutOfMemory();
  // The arena fails the compile when it cannot give the block.
  segments_[segmentCount_] =
      static_cast<uint32_t*>(ArenaAlloc(arena_, std::size_t{SegmentWords(segmentCount_)} * dwords_ * 4));
  capacity_ += SegmentWords(segmentCount_);
  ++segmentCount_;
}

void CodeStream::RemoveAt(uint32_t index) {
  if (index >= length_) return;
  const std::size_t bytes = std::size_t{dwords_} * 4;
  // Shift segment by segment: the words inside a segment move in one go, the
  // first word of the next segment moves to the end of this one.
  uint32_t start = 0;
  for (int k = 0; k < segmentCount_ && start < length_; start += SegmentWords(k), ++k) {
    const uint32_t end = std::min(start + SegmentWords(k), length_);
    if (end <= index) continue;
    const uint32_t from = std::max(start, index);
    uint32_t* base = segments_[k];
    std::memmove(base + std::size_t{from - start} * dwords_, base + std::size_t{from - start + 1} * dwords_,
                 static_cast<std::size_t>(end - from - 1) * bytes);
    if (end < length_) std::memcpy(base + std::size_t{end - 1 - start} * dwords_, segments_[k + 1], bytes);
  }
  --length_;
}

void CodeStream::Assign(const CodeStream& other) {
  while (capacity_ < other.length_) AddSegment();
  // Both streams cut their words into the same segments.
  uint32_t start = 0;
  for (int k = 0; start < other.length_; start += SegmentWords(k), ++k)
    std::memcpy(segments_[k], other.segments_[k],
                static_cast<std::size_t>(std::min(SegmentWords(k), other.length_ - start)) * dwords_ * 4);
  length_ = other.length_;
}

void CodeStream::CopyTo(void* out) const {
  auto* to = static_cast<char*>(out);
  uint32_t start = 0;
  for (int k = 0; start < length_; start += SegmentWords(k), ++k) {
    const std::size_t bytes = static_cast<std::size_t>(std::min(SegmentWords(k), length_ - start)) * dwords_ * 4;
    std::memcpy(to, segments_[k], bytes);
    to += bytes;
  }
}

}  // namespace orv::sc::vliw
