// Growable arrays of 4-byte items (IL token buffers, option tables, section
// lists) and of fixed records whose new elements start from fixed words.
// All share one growth rule: +1 below 16, doubling below 512, then +512.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace orv {

// Capacity after a push finds the array full.
constexpr std::uint32_t NextArrayCapacity(std::uint32_t capacity) {
  if (capacity <= 15) return capacity + 1;
  if (capacity <= 511) return 2 * capacity;
  return capacity + 512;
}

// Requests of this many items or more fail as allocation failures.
inline constexpr std::uint32_t kMaxArrayItems = 1u << 30;

// New elements are value-initialised (zero for scalars and pointers).
template <typename T>
struct ZeroInit {
  static void Init(T& item) { item = T{}; }
};

// {items, count, capacity}. Init::Init(T&) gives each new element its
// initial value; T must be trivially copyable.
template <typename T, typename Init = ZeroInit<T>>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowArray() = default;
  GrowArray(const GrowArray& other) { CopyFrom(other); }
  GrowArray(GrowArray&& other) noexcept { Take(other); }
  GrowArray& operator=(const GrowArray& other) {
    if (this != &other) {
      Free();
      CopyFrom(other);
    }
    return *this;
  }
  GrowArray& operator=(GrowArray&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  ~GrowArray() { Free(); }

  // Allocates exactly n elements (all initialised), keeps the existing ones.
  void Reserve(std::uint32_t n) {
    if (capacity_ >= n) return;
    if (n >= kMaxArrayItems) throw std::bad_alloc();
    T* fresh = new T[n];
    for (std::uint32_t i = 0; i < n; ++i) Init::Init(fresh[i]);
    if (count_ != 0) std::memcpy(static_cast<void*>(fresh), items_, sizeof(T) * count_);
    delete[] items_;
    items_ = fresh;
    capacity_ = n;
  }

  // Empty, then n initialised elements.
  void InitSized(std::uint32_t n) {
    Free();
    Reserve(n);  // a fresh storage is initialised throughout
    count_ = n;
  }

  // Sets the count; growing gives initialised elements.
  void Resize(std::uint32_t n) {
    if (n > capacity_) Reserve(n);
    for (std::uint32_t i = count_; i < n; ++i) Init::Init(items_[i]);
    count_ = n;
  }

  // Appends one element; returns it.
  T& Push(const T& item) {
    const T copy = item;  // item may live in the storage that growth replaces
    Grow();
    items_[count_] = copy;
    return items_[count_++];
  }
  // Appends one initialised element; returns it.
  T& PushDefault() {
    Grow();
    Init::Init(items_[count_]);
    return items_[count_++];
  }

  void Clear() { count_ = 0; }
  void Free() {
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  bool Empty() const { return count_ == 0; }
  T* Data() { return items_; }
  const T* Data() const { return items_; }
  T& operator[](std::uint32_t i) { return items_[i]; }
  const T& operator[](std::uint32_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + count_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

 private:
  void Grow() {
    if (capacity_ < count_ + 1) Reserve(NextArrayCapacity(capacity_));
  }
  void CopyFrom(const GrowArray& other) {
    Reserve(other.count_);
    if (other.count_ != 0) std::memcpy(static_cast<void*>(items_), other.items_, sizeof(T) * other.count_);
    count_ = other.count_;
  }
  void Take(GrowArray& other) {
    items_ = other.items_;
    count_ = other.count_;
    capacity_ = other.capacity_;
    other.items_ = nullptr;
    other.count_ = 0;
    other.capacity_ = 0;
  }

  T* items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

using IntArray = GrowArray<std::int32_t>;
using UIntArray = GrowArray<std::uint32_t>;
using PointerArray = GrowArray<void*>;

// Records of N 32-bit words whose new elements take fixed word values.
template <std::size_t N>
using WordRecord = std::array<std::uint32_t, N>;

template <std::size_t N, const WordRecord<N>& Initial>
struct WordRecordInit {
  static void Init(WordRecord<N>& record) { record = Initial; }
};

inline constexpr std::uint32_t kOneFloatBits = 0x3f800000u;  // 1.0f

inline constexpr WordRecord<5> kFixedRecord20Init = {2, 0, 0, 0, 0};
inline constexpr WordRecord<6> kScalarConstRecordInit = {1, 0, 4, 0, 4, 0};
inline constexpr WordRecord<7> kFixedRecord28Init = {0, 0, 0, 0, 1, 2, 3};
inline constexpr WordRecord<7> kConstRecordInit = {1, 0, 0, 0, 0, 0, kOneFloatBits};
inline constexpr WordRecord<8> kConstRecord32Init = {1, 0, 0, 0, 0, 0, 0, kOneFloatBits};
// Only the low bytes of words 9 and 12 are defined; the rest is zeroed too.
inline constexpr WordRecord<13> kFixedRecord52Init = {};

using FixedRecordArray20 = GrowArray<WordRecord<5>, WordRecordInit<5, kFixedRecord20Init>>;
using ScalarConstRecordArray = GrowArray<WordRecord<6>, WordRecordInit<6, kScalarConstRecordInit>>;
using FixedRecordArray28 = GrowArray<WordRecord<7>, WordRecordInit<7, kFixedRecord28Init>>;
using ConstRecordArray = GrowArray<WordRecord<7>, WordRecordInit<7, kConstRecordInit>>;
using ConstRecordArray32 = GrowArray<WordRecord<8>, WordRecordInit<8, kConstRecord32Init>>;
using FixedRecordArray52 = GrowArray<WordRecord<13>, WordRecordInit<13, kFixedRecord52Init>>;

// Pairs of words; new pairs read as zero.
using PairArray = GrowArray<WordRecord<2>>;

// {count, items}: a count and an owned array, e.g. section tables read back
// from a container. Release frees the items and leaves the count.
template <typename T>
struct RecordTable {
  std::uint32_t count = 0;
  T* items = nullptr;

  RecordTable() = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  ~RecordTable() { Release(); }

  void Release() {
    delete[] items;
    items = nullptr;
  }
};

}  // namespace orv
