// Sets over node x 4 + channel, kept as their non-empty 64-bit words in word
// order: a block's set costs what is live in it, not the program's node count
// (deeply nested code has many blocks and many nodes, few live at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::sc {

inline std::size_t LiveBit(int32_t node, uint32_t c) { return static_cast<std::size_t>(node) * 4 + c; }

struct LiveWord {
  uint32_t index;  // bits index*64 .. index*64+63
  uint64_t bits;   // never 0
};

class LiveSet {
 public:
  bool Test(int32_t node, uint32_t c) const;
  void Set(int32_t node, uint32_t c);
  void Reset(int32_t node, uint32_t c);
  void Clear() { words_.clear(); }
  bool Empty() const { return words_.empty(); }
  // Non-empty words in order.
  const std::vector<LiveWord>& Words() const { return words_; }
  // ORs a whole word in (at the end, cheaply, when past the last one held).
  void AppendWord(uint32_t index, uint64_t bits);
  // this |= other.
  void OrWith(const LiveSet& other);
  // this |= from & ~kill; true when this changed. With `added`, the bits
  // new to this are also ORed there. Costs |from| x log of the others, so a
  // small `from` (a change to hand on) stays cheap against big sets.
  bool OrAndNot(const LiveSet& from, const LiveSet& kill, LiveSet* added = nullptr);
  // Calls f(node x 4 + channel) for every element, in order.
  template <class F>
  void ForEach(F&& f) const {
    for (const LiveWord& w : words_)
      for (uint64_t bits = w.bits; bits; bits &= bits - 1)
        f(static_cast<int32_t>(std::size_t{w.index} * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
  }

 private:
  // The position of word `index`, or where it would go.
  std::size_t Lower(uint32_t index) const;
  std::vector<LiveWord> words_;
};

}  // namespace orv::sc
