// Records of named slots (pointers to bodies other parts bring) listed by
// name next to the record, so that a check can tell which are empty. A
// record is only its slots: a size assertion beside the table catches a
// member added without a row.
#pragma once

#include <cstddef>

namespace orv {

template <class Record>
struct NamedSlot {
  const char* name;
  bool (*bound)(const Record&);
};

template <class Member>
struct SlotOwner;
template <class Record, class Member>
struct SlotOwner<Member Record::*> {
  using type = Record;
};

template <auto Member>
constexpr bool SlotBound(const typename SlotOwner<decltype(Member)>::type& record) {
  return record.*Member != nullptr;
}

// The rows name every member of a record made of pointers alone.
template <class Record, std::size_t N>
constexpr bool RowsCoverRecord(const NamedSlot<Record> (&)[N]) {
  return sizeof(Record) == N * sizeof(void*);
}

}  // namespace orv
