/*
 * Handles bits a 32-bit word at a time in storage that lies directly behind each vector's record
 * in the arena. The iterator copies one word at a time and strips its lowest set bit on each call.
 * A sparse set chooses its form once, in the constructor, and its operations then branch on
 * `bits`: either a bit vector, or two arrays that index each other.
 */
#include "sc/core/arena_bits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orv::sc {

BitVector* BitVector::Create(uint32_t bits, Arena* arena) {
  // Rounds up to whole words, so 33 bits take 2. The 64-bit sum keeps counts near the 32-bit limit
  // from wrapping to a tiny allocation.
  const uint32_t words = static_cast<uint32_t>((uint64_t{bits} + 31) / 32);
  void* p = ArenaNew(arena, sizeof(BitVector) + std::size_t{words} * sizeof(uint32_t));
  auto* bv = new (p) BitVector;
  bv->wordCount = words;
  bv->bitCount = bits;
  std::memset(bv->words(), 0, std::size_t{words} * sizeof(uint32_t));
  return bv;
}

void BitVector::ClearAll() { std::memset(words(), 0, std::size_t{wordCount} * sizeof(uint32_t)); }

// Covers start up to but not including start + count, which must not exceed the bit count.
void BitVector::SetRange(uint32_t start, uint32_t count) {
  for (uint32_t n = start; n < start + count; ++n) BitVectorSet(this, n);
}

uint32_t BitVector::CountSetBits() const {
  uint32_t total = 0;
  const uint32_t full = bitCount / 32;
  for (uint32_t w = 0; w < full; ++w) total += std::popcount(words()[w]);
  // Masks off the unused top of the last word: 40 bits are one full word plus the low 8 bits of
  // the next.
  if (bitCount % 32) total += std::popcount(words()[full] & ((1u << (bitCount % 32)) - 1));
  return total;
}

bool BitVector::IsEmpty() const {
  for (uint32_t w = 0; w < wordCount; ++w) {
    if (words()[w]) return false;
  }
  return true;
}

// Word loops stop at the shorter vector rather than run past either end.
void BitVector::Or(const BitVector& other) {
  const uint32_t n = std::min(wordCount, other.wordCount);
  for (uint32_t w = 0; w < n; ++w) words()[w] |= other.words()[w];
}

bool BitVector::OrAndInto(const BitVector& other, BitVector* dst) const {
  const uint32_t n = std::min({wordCount, other.wordCount, dst->wordCount});
  bool changed = false;
  for (uint32_t w = 0; w < n; ++w) {
    const uint32_t t = words()[w];
    if (!t) continue;
    const uint32_t v = dst->words()[w] | (t & other.words()[w]);
    changed |= v != dst->words()[w];
    dst->words()[w] = v;
  }
  return changed;
}

bool BitVector::OrAndNot(BitVector* dst, const BitVector& kill) const {
  const uint32_t n = std::min({wordCount, kill.wordCount, dst->wordCount});
  bool changed = false;
  for (uint32_t w = 0; w < n; ++w) {
    const uint32_t t = words()[w];
    // A zero source word cannot add anything to dst.
    if (!t) continue;
    const uint32_t v = dst->words()[w] | (t & ~kill.words()[w]);
    changed |= v != dst->words()[w];
    dst->words()[w] = v;
  }
  return changed;
}

int32_t BitVectorIterator::Next() {
  while (remaining == 0) {
    // The index starts at -1, so the first call loads word 0 and an empty vector ends at once. At
    // the end it stays put, and further calls keep returning -1.
    if (static_cast<uint32_t>(wordIndex + 1) >= wordCount) return -1;
    ++wordIndex;
    nextBit = wordIndex * 32;
    word = bits->words()[wordIndex];
    remaining = word;
  }
  const int32_t bit = std::countr_zero(remaining);
  // Clears the lowest set bit, for example 1100 to 1000.
  remaining &= remaining - 1;
  return nextBit + bit;
}

SparseSet::SparseSet(uint32_t n, Arena* arena) : universe(n) {
  if (n > kDenseLimit) {
    bits = BitVector::Create(n, arena);
  } else {
    sparse = static_cast<uint32_t*>(ArenaCalloc(arena, n, sizeof(uint32_t)));
    dense = static_cast<uint32_t*>(ArenaCalloc(arena, n, sizeof(uint32_t)));
  }
}

bool SparseSet::Contains(uint32_t i) const {
  if (bits) return BitVectorTest(bits, i);
  // sparse[i] may be stale or still zero, so dense must confirm it. With only 7 added, sparse[3]
  // is 0 and below count, but dense[0] is 7, so 3 is absent.
  return sparse[i] < count && dense[sparse[i]] == i;
}

void SparseSet::Add(uint32_t i) {
  // In this form `count` is not maintained.
  if (bits) {
    BitVectorSet(bits, i);
    return;
  }
  if (Contains(i)) return;
  sparse[i] = count;
  dense[count] = i;
  ++count;
}

void SparseSet::Remove(uint32_t i) {
  if (bits) {
    BitVectorClear(bits, i);
    return;
  }
  if (!Contains(i)) return;
  // The last member fills the gap: removing 5 from {5, 8, 9} leaves {9, 8}.
  const uint32_t last = dense[count - 1];
  dense[sparse[i]] = last;
  sparse[last] = sparse[i];
  --count;
}

}  // namespace orv::sc
