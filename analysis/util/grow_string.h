// GrowString: the byte string every text builder of the analysis layer uses.
// Its length counts the terminating NUL (0 means empty, no buffer text) and
// its capacity grows in 16-byte steps, at least doubling on growth.
#pragma once

#include <cstdint>

namespace orv {

class GrowString {
 public:
  GrowString() = default;
  explicit GrowString(const char* text) { InitFromCStr(text); }
  GrowString(const GrowString& other) { Append(other.CStr()); }
  GrowString(GrowString&& other) noexcept;
  GrowString& operator=(const GrowString& other) {
    Assign(other);
    return *this;
  }
  GrowString& operator=(GrowString&& other) noexcept;
  ~GrowString() { Free(); }

  void InitEmpty();
  void InitFromCStr(const char* text);

  // Makes room for n bytes (rounded up to 16); never shrinks.
  void Reserve(std::uint32_t n);
  // Sets the length (NUL included) to n. Shrinking reallocates exactly n
  // bytes; the result stays NUL-terminated.
  void Resize(std::uint32_t n);

  void Append(const char* text);
  GrowString& AppendCStr(const char* text) {
    Append(text);
    return *this;
  }
  void AppendString(const GrowString& other) { Append(other.CStr()); }
  void Assign(const GrowString& other);
  void AssignCStr(const char* text);

  static GrowString Concat(const GrowString& a, const GrowString& b);
  static bool Equals(const GrowString& a, const GrowString& b);

  // The text, or null when empty.
  const char* CStr() const { return length_ == 0 ? nullptr : buffer_; }
  // The text, or "" when empty.
  const char* Text() const { return length_ == 0 ? "" : buffer_; }
  // Characters without the NUL.
  std::uint32_t Size() const { return length_ == 0 ? 0 : length_ - 1; }
  std::uint32_t Length() const { return length_; }
  std::uint32_t Capacity() const { return capacity_; }
  bool Empty() const { return length_ == 0; }

  void Free();

 private:
  char* buffer_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace orv
