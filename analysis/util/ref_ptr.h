// Reference counting for objects shared between owners (the front end's
// shared vectors): RefCounter carries the count, RefPtr holds one reference
// and destroys the object when the last one goes.
#pragma once

#include <cstdint>

namespace orv {

class RefCounter {
 public:
  RefCounter() = default;
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;
  virtual ~RefCounter() = default;

  std::uint32_t RefCount() const { return refCount_; }

 private:
  friend class RefPtr;
  std::uint32_t refCount_ = 0;
};

class RefPtr {
 public:
  RefPtr() = default;
  // Takes a new reference to object (which may be null).
  explicit RefPtr(RefCounter* object) { Reset(object); }
  RefPtr(const RefPtr& other) { CopyFrom(other); }
  RefPtr(RefPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  RefPtr& operator=(const RefPtr& other) {
    CopyFrom(other);
    return *this;
  }
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      Release();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  ~RefPtr() { Release(); }

  // Shares other's object; the reference held before is given up.
  void CopyFrom(const RefPtr& other) { Reset(other.object_); }
  // Drops the reference; the last one deletes the object.
  void Release() {
    RefCounter* object = object_;
    object_ = nullptr;
    if (object != nullptr && --object->refCount_ == 0) delete object;
  }
  void Reset(RefCounter* object) {
    if (object != nullptr) ++object->refCount_;  // first, in case it is ours
    Release();
    object_ = object;
  }

  RefCounter* Get() const { return object_; }
  template <typename T>
  T* As() const {
    return static_cast<T*>(object_);
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  RefCounter* object_ = nullptr;
};

}  // namespace orv
