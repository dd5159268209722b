// BlockStack: the statistics analyzer's stack of ints or bytes, kept in
// 4096-byte blocks reached through a map of block pointers that starts with
// two entries and doubles when full. Empty blocks are freed as it shrinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace orv {

template <typename T>
class BlockStack {
  static_assert(std::is_trivially_copyable_v<T> && 4096 % sizeof(T) == 0);

 public:
  static constexpr std::size_t kBlockBytes = 4096;
  static constexpr std::size_t kPerBlock = kBlockBytes / sizeof(T);

  BlockStack() = default;
  BlockStack(const BlockStack&) = delete;
  BlockStack& operator=(const BlockStack&) = delete;
  ~BlockStack() { Clear(); }

  void Push(T value) {
    const std::size_t block = size_ / kPerBlock;
    if (block == mapSize_) GrowMap();
    if (map_[block] == nullptr) map_[block] = new T[kPerBlock];
    map_[block][size_ % kPerBlock] = value;
    ++size_;
  }

  // The top value; T{} when empty.
  T Top() const {
    if (size_ == 0) return T{};
    const std::size_t i = size_ - 1;
    return map_[i / kPerBlock][i % kPerBlock];
  }

  // Removes the top value; false (and nothing changes) when empty.
  bool Pop() {
    if (size_ == 0) return false;
    --size_;
    if (size_ % kPerBlock == 0) {
      const std::size_t block = size_ / kPerBlock;
      delete[] map_[block];
      map_[block] = nullptr;
    }
    return true;
  }

  // Pops everything and frees all blocks and the map.
  void Clear() {
    while (Pop()) {
    }
    delete[] map_;
    map_ = nullptr;
    mapSize_ = 0;
  }

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  std::size_t MapSize() const { return mapSize_; }

 private:
  void GrowMap() {
    const std::size_t bigger = mapSize_ == 0 ? 2 : 2 * mapSize_;
    T** fresh = new T*[bigger]();
    if (mapSize_ != 0) std::memcpy(fresh, map_, sizeof(T*) * mapSize_);
    delete[] map_;
    map_ = fresh;
    mapSize_ = bigger;
  }

  T** map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::size_t size_ = 0;
};

using IntBlockStack = BlockStack<std::int32_t>;
using ByteBlockStack = BlockStack<std::uint8_t>;

}  // namespace orv
