// An ordered list of element indices, each at most once, with a set beside
// it so that marking n elements costs time linear in n (interface arrays get
// every element marked).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace orv::SCL {

class UsedIndexList {
 public:
  // Appends index unless present; true when it was appended.
  bool Add(int32_t index) {
    if (!seen_.insert(index).second) return false;
    order_.push_back(index);
    return true;
  }
  bool Contains(int32_t index) const { return seen_.count(index) != 0; }
  // Position of index in insertion order, or Size() when absent.
  size_t Find(int32_t index) const {
    if (!Contains(index)) return order_.size();
    for (size_t i = 0; i < order_.size(); ++i)
      if (order_[i] == index) return i;
    return order_.size();
  }
  // Largest index; -1 when empty.
  int32_t Max() const {
    int32_t best = -1;
    bool any = false;
    for (int32_t v : order_) {
      if (!any || v > best) best = v;
      any = true;
    }
    return best;
  }
  size_t Size() const { return order_.size(); }
  bool Empty() const { return order_.empty(); }
  const std::vector<int32_t>& Values() const { return order_; }
  void Clear() {
    order_.clear();
    seen_.clear();
  }
  // Sorts ascending (the set is unchanged).
  void Sort() { std::sort(order_.begin(), order_.end()); }

 private:
  std::vector<int32_t> order_;
  std::unordered_set<int32_t> seen_;
};

}  // namespace orv::SCL
