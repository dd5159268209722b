// An instruction's use list: its readers, one entry per reading operand, in
// the order the links were made (passes walk it in that order and some stop
// after the first few). Removing a reader takes its first entry.
//
// A short list shifts its tail on removal. A long one leaves a hole (a zero
// slot) instead, found through an index by reader, and squeezes its holes out
// once they are half of it: removing the readers of a widely read value one
// by one costs no search, and the order of the rest never changes. Every
// reader of a list goes through UsersOf and UseListCount, which skip holes.
#pragma once

#include <cstdint>
#include <string>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class IRInst;

// Lists from this length on get the index at their first removal.
inline constexpr uint32_t kIndexedUseListFrom = 64;

// Readers in list order. The position is re-read on every step, so a list
// that grows while it is walked is walked to its new end.
class UserRange {
 public:
  class Iterator {
   public:
    Iterator(const ArenaVector* list, uint32_t k) : list_(list), k_(k) { Skip(); }
    IRInst* operator*() const { return reinterpret_cast<IRInst*>(list_->data[k_]); }
    Iterator& operator++() {
      ++k_;
      Skip();
      return *this;
    }
    bool operator!=(const Iterator&) const { return list_ && k_ < list_->size; }
    bool operator==(const Iterator& end) const { return !(*this != end); }

   private:
    void Skip() {
      while (list_ && k_ < list_->size && list_->data[k_] == 0) ++k_;
    }
    const ArenaVector* list_;
    uint32_t k_;
  };

  explicit UserRange(const ArenaVector* list) : list_(list) {}
  Iterator begin() const { return Iterator(list_, 0); }
  Iterator end() const { return Iterator(nullptr, 0); }

 private:
  const ArenaVector* list_;
};

UserRange UsersOf(const IRInst* inst);
// Entries (holes not counted); 0 without a list.
uint32_t UseListCount(const IRInst* inst);
// The first entry; null when there is none.
IRInst* FirstUser(const IRInst* inst);
// A new last entry; the list must exist.
void AppendUse(IRInst* inst, IRInst* user);
// Removes user's first entry, if any.
void RemoveFirstUse(IRInst* inst, IRInst* user);
// Squeezes the holes out and drops the index: before a pass writes the
// list's slots itself.
void CompactUses(IRInst* inst);
// An empty list (a fresh copy's, or one about to be made anew).
void ClearUses(IRInst* inst);
// Whether the index matches the list (holes counted, each reader's chain
// naming exactly its entries in order); else why not.
bool UseIndexAgrees(const IRInst* inst, std::string* why);

}  // namespace orv::sc
