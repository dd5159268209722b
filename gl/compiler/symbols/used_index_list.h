// An ordered list of element indices, each at most once. Short lists are
// searched directly; from kIndexedFrom entries on a set beside the list
// answers membership, so marking n elements costs time linear in n
// (interface arrays get every element marked) while most symbols, which
// never hold more than a few, pay nothing for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace orv::SCL {

class UsedIndexList {
 public:
  static constexpr size_t kIndexedFrom = 16;

  UsedIndexList() = default;
  UsedIndexList(const UsedIndexList& other) : order_(other.order_) { Reindex(); }
  UsedIndexList& operator=(const UsedIndexList& other) {
    if (this != &other) {
      order_ = other.order_;
      Reindex();
    }
    return *this;
  }
  UsedIndexList(UsedIndexList&&) noexcept = default;
  UsedIndexList& operator=(UsedIndexList&&) noexcept = default;

  // Appends index unless present; true when it was appended.
  bool Add(int32_t index) {
    if (Contains(index)) return false;
    order_.push_back(index);
    if (seen_ != nullptr)
      seen_->insert(index);
    else if (order_.size() >= kIndexedFrom)
      Reindex();
    return true;
  }
  bool Contains(int32_t index) const {
    if (seen_ != nullptr) return seen_->count(index) != 0;
    return std::find(order_.begin(), order_.end(), index) != order_.end();
  }
  // Position of index in insertion order, or Size() when absent.
  size_t Find(int32_t index) const {
    if (seen_ != nullptr && seen_->count(index) == 0) return order_.size();
    return static_cast<size_t>(std::find(order_.begin(), order_.end(), index) - order_.begin());
  }
  // Largest index; -1 when empty.
  int32_t Max() const { return order_.empty() ? -1 : *std::max_element(order_.begin(), order_.end()); }
  size_t Size() const { return order_.size(); }
  bool Empty() const { return order_.empty(); }
  const std::vector<int32_t>& Values() const { return order_; }
  void Clear() {
    order_.clear();
    seen_.reset();
  }
  // Sorts ascending (membership is unchanged).
  void Sort() { std::sort(order_.begin(), order_.end()); }

 private:
  void Reindex() {
    if (order_.size() < kIndexedFrom) {
      seen_.reset();
      return;
    }
    seen_ = std::make_unique<std::unordered_set<int32_t>>(order_.begin(), order_.end());
  }

  std::vector<int32_t> order_;
  std::unique_ptr<std::unordered_set<int32_t>> seen_;
};

}  // namespace orv::SCL
