// The three reference-counted member lists a struct or block symbol holds:
// struct elements, the uniforms of a struct uniform or uniform block, and the
// members of an interface block. Symbols, their element symbols and the
// linker share one list; the last holder frees it with every record in it.
//
// Counting rule: a list starts with one reference (its creator's). Storing a
// reference adds one, dropping one subtracts one, and the drop to 0 deletes
// the list. `SharedRef` holds exactly one reference and drops it when it goes,
// so an operation that takes a list by value gives its reference back on
// every path, early returns and exceptions included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gl/compiler/symbols/used_index_list.h"
#include "gl/compiler/type_desc.h"

namespace orv::SCL {

class RefCounter {
 public:
  RefCounter() = default;
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;
  virtual ~RefCounter() = default;

  void AddRef() noexcept { ++refCount_; }
  // The drop to 0 deletes the object.
  void Release() noexcept {
    if (--refCount_ == 0) delete this;
  }
  int32_t RefCount() const noexcept { return refCount_; }

 private:
  int32_t refCount_ = 1;
};

// One owned reference to a counted list (or none).
template <class T>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(std::nullptr_t) {}  // NOLINT: null converts implicitly
  // Takes over a reference the caller already holds (a new list's first).
  static SharedRef Adopt(T* p) { return SharedRef(p); }
  // Adds a reference of its own.
  static SharedRef Share(T* p) {
    if (p != nullptr) p->AddRef();
    return SharedRef(p);
  }
  // A new list with its first reference held here.
  static SharedRef Make() { return SharedRef(new T()); }

  SharedRef(const SharedRef& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  SharedRef(SharedRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  SharedRef& operator=(SharedRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~SharedRef() { Reset(); }

  void Reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit SharedRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A counted list of owned records; At answers null past the end.
template <class Record>
class RefCountedVec : public RefCounter {
 public:
  size_t Size() const { return records_.size(); }
  bool Empty() const { return records_.empty(); }
  Record* At(size_t i) const { return i < records_.size() ? records_[i].get() : nullptr; }
  Record* Append(std::unique_ptr<Record> record) {
    records_.push_back(std::move(record));
    return records_.back().get();
  }
  Record* AppendNew() { return Append(std::make_unique<Record>()); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }
  // Removes the record at i (nothing past the end).
  void Erase(size_t i) {
    if (i < records_.size()) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
  }

 private:
  std::vector<std::unique_ptr<Record>> records_;
};

// One leaf of a struct, with its full dotted name.
struct ShStructElementInfo {
  std::string name;
  int32_t isArray = 0;
  int32_t arraySize = 0;
  int32_t reservedWord4 = 0;
  std::optional<std::string> baseName;  // array element records only
  int32_t reservedWord6 = 0;
  int32_t shape = 0;
  int32_t basicKind = 0;
  int32_t registerNumber = -1;  // inside the indexed temporary array
  int32_t precision = 0;
  int32_t indexedArray = -1;
};

// One stage's place of a uniform.
struct UniformStageSlot {
  int32_t bufferIndex = -1;
  int32_t location = -1;
  int32_t component = 0;
};

// One uniform of a struct uniform or uniform block.
struct ShUniformInfo {
  static constexpr size_t kStageSlots = 8;

  std::string name;
  uint32_t glType = 0;
  int32_t isArray = 0;
  int32_t arraySize = 0;  // elements the record reports (1 for a non-array)
  int32_t declaredSize = 0;
  std::optional<std::string> baseName;
  std::array<UniformStageSlot, kStageSlots> stages{};
  uint32_t usedMask = 0;
  std::vector<float> defaultValues;  // empty: no initialiser
  int32_t shape = 0;
  int32_t basicKind = 0;
  uint8_t used = 0;
  int32_t elementIndex = 0;
  uint8_t active = 0;
  int32_t isMember = 0;
  int32_t memberCount = 0;
  int32_t isBindable = 0;
  int32_t isAggregate = 0;
  int32_t byteSize = 0;
  int32_t blockPacking = 0;
  int32_t matrixLayout = 0;
  int32_t matrixStride = 0;
  int32_t blockIndex = 0;
  std::optional<std::string> blockName;
  int32_t binding = 0;
  int32_t offset = 0;
  int32_t arrayStride = 0;
  // Member of a block declared without an instance name.
  uint8_t anonymousBlockMember = 0;
};

class RefCountedVecShStructElementInfo;

// One member of an interface block (inputs and outputs between stages).
struct _ShInterfaceMemberInfo {
  _ShInterfaceMemberInfo() = default;
  _ShInterfaceMemberInfo(const _ShInterfaceMemberInfo&) = delete;
  _ShInterfaceMemberInfo& operator=(const _ShInterfaceMemberInfo&) = delete;
  ~_ShInterfaceMemberInfo();

  std::string name;  // without the block name
  int32_t semanticCode = 0;
  int32_t basicCode = 0;
  SCLTypeDesc typeDesc;
  int32_t kind = 0;
  SharedRef<RefCountedVecShStructElementInfo> structElementInfo;
  int32_t isInvariant = 0;
  int32_t interpolationMode = 0;
  int32_t precision = 0;
  uint32_t componentUse = 0;
  uint8_t isArray = 0;
  int32_t arrayLength = 0;
  UsedIndexList usedElements;
  int32_t componentCount = 0;
  int32_t registerCount = 0;
  int32_t elementRegisterCount = 0;
  int32_t registerNumber = 0;  // first register, relative to the block
  int32_t secondaryRegister = -1;
  int32_t indexedArray = -1;
  int32_t location = 0;
  std::map<int32_t, int32_t> functionSet;
  uint8_t used = 0;
  int32_t stream = 0;  // geometry outputs: the output's stream
};

class RefCountedVecShStructElementInfo final : public RefCountedVec<ShStructElementInfo> {};
class RefCountedVecUniformInfo final : public RefCountedVec<ShUniformInfo> {};

class RefCountedVecInterfaceElementInfo final : public RefCountedVec<_ShInterfaceMemberInfo> {
 public:
  // The first record named `text` (byte comparison); null for none or a
  // null list.
  static _ShInterfaceMemberInfo* FindByName(const RefCountedVecInterfaceElementInfo* list, std::string_view text);
  // True when a record is an array (array size above 1 or a "[" in the name).
  static bool HasArrayElement(const RefCountedVecInterfaceElementInfo* list);
};

// The same test on a struct-element list.
bool HasArrayElement(const RefCountedVecShStructElementInfo* list);

}  // namespace orv::SCL
