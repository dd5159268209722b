// Arrays of GrowString (StringArray), arrays of those (StringArrayList) and
// the six-slot ProgramSources record that carries a program's shader texts
// per stage into the front end.
#pragma once

#include <cstdint>

#include "analysis/util/grow_string.h"

namespace orv {

class StringArray {
 public:
  StringArray() = default;
  StringArray(const StringArray& other);
  StringArray& operator=(const StringArray& other);
  ~StringArray() { Free(); }

  // Exactly n elements of storage; existing strings are copied over.
  void Reserve(std::uint32_t n);
  // Appends a copy of the string, growing by the array growth rule.
  void Push(const GrowString& string);
  void PushCStr(const char* text);
  void Free();

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  GrowString& operator[](std::uint32_t i) { return items_[i]; }
  const GrowString& operator[](std::uint32_t i) const { return items_[i]; }

 private:
  GrowString* items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

class StringArrayList {
 public:
  StringArrayList() = default;
  StringArrayList(const StringArrayList& other);
  StringArrayList& operator=(const StringArrayList& other);
  ~StringArrayList() { Free(); }

  void Reserve(std::uint32_t n);
  // n empty string arrays.
  void InitSized(std::uint32_t n);
  // Growing adds empty arrays; shrinking keeps copies of the first n in a
  // storage of exactly n.
  void Resize(std::uint32_t n);
  void Free();

  std::uint32_t Count() const { return count_; }
  std::uint32_t Capacity() const { return capacity_; }
  StringArray& operator[](std::uint32_t i) { return items_[i]; }
  const StringArray& operator[](std::uint32_t i) const { return items_[i]; }

 private:
  StringArray* items_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
};

// Shader texts of one program by stage slot.
struct ProgramSources {
  static constexpr int kSlotCount = 6;
  static constexpr int kFragmentSlot = 0;
  static constexpr int kVertexSlot = 1;
  static constexpr int kGeometrySlot = 2;

  struct Slot {
    int shaderCount = 0;
    StringArrayList sources;
  };
  Slot slots[kSlotCount];

  void Init();
  // Frees the six lists, last slot first.
  void Destroy();
};

}  // namespace orv
