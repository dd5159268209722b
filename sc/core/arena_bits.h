// Arena bit vectors with an ascending iterator, and sparse sets of small
// integers (which fall back to a bit vector for very large universes).
#pragma once

#include <cstdint>

#include "sc/core/arena.h"

namespace orv::sc {

// {word count, bit count} followed by the words; allocated with the arena
// pointer in front. Bit n is bit (n mod 32) of word n / 32.
struct BitVector {
  uint32_t wordCount = 0;
  uint32_t bitCount = 0;

  static BitVector* Create(uint32_t bits, Arena* arena);

  uint32_t* words() { return reinterpret_cast<uint32_t*>(this + 1); }
  const uint32_t* words() const { return reinterpret_cast<const uint32_t*>(this + 1); }

  void ClearAll();
  void SetRange(uint32_t start, uint32_t count);
  uint32_t CountSetBits() const;
  bool IsEmpty() const;
  void Or(const BitVector& other);
  // dst |= this & other; true when dst changed.
  bool OrAndInto(const BitVector& other, BitVector* dst) const;
  // dst |= this & ~kill; true when dst changed (the liveness transfer step).
  bool OrAndNot(BitVector* dst, const BitVector& kill) const;
};

// n must be below the bit vector's bit count.
inline void BitVectorSet(BitVector* bv, uint32_t n) { bv->words()[n >> 5] |= 1u << (n & 31); }
inline void BitVectorClear(BitVector* bv, uint32_t n) { bv->words()[n >> 5] &= ~(1u << (n & 31)); }
inline bool BitVectorTest(const BitVector* bv, uint32_t n) {
  return (bv->words()[n >> 5] >> (n & 31)) & 1u;
}

struct BitVectorIterator {
  const BitVector* bits = nullptr;
  int32_t wordIndex = -1;
  int32_t nextBit = 0;  // bit number of bit 0 of the current word
  uint32_t wordCount = 0;
  uint32_t word = 0;
  uint32_t remaining = 0;  // bits of the current word not yet returned

  explicit BitVectorIterator(const BitVector* bv) : bits(bv), wordCount(bv->wordCount) {}
  // The next set bit in increasing order; -1 after the last.
  int32_t Next();
};

// Set of integers 0..universe-1.
struct SparseSet {
  static constexpr uint32_t kDenseLimit = 0x7ffff;

  uint32_t* sparse = nullptr;
  uint32_t* dense = nullptr;
  uint32_t count = 0;
  BitVector* bits = nullptr;  // used instead of the arrays above kDenseLimit
  uint32_t universe = 0;

  SparseSet(uint32_t universe, Arena* arena);
  // i must be below the universe.
  void Add(uint32_t i);
  void Remove(uint32_t i);
  bool Contains(uint32_t i) const;
};

}  // namespace orv::sc
