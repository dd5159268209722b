// Pool strings: texts whose storage comes from the current pool, and the
// interning of names while a stage's built-in table is being built.
#pragma once

#include <string>
#include <string_view>

#include "glsl/tree/pool.h"

namespace orv::glsl {

using TPoolStdString = std::basic_string<char, std::char_traits<char>, TPoolAllocator<char>>;

class TPoolString : public TPoolStdString {
 public:
  using TPoolStdString::TPoolStdString;
  TPoolString() : TPoolStdString(TPoolAllocator<char>()) {}
  explicit TPoolString(std::string_view text) : TPoolStdString(text.data(), text.size(), TPoolAllocator<char>()) {}
  std::string_view View() const { return std::string_view(data(), size()); }
};

// Orders pool strings, std::strings and views alike.
struct TPoolStringLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

// A new pool string holding `text`, in the current pool.
const TPoolString* NewPoolString(std::string_view text);

// The shared string for `text` while the current pool holds only its base
// mark; a fresh string at every other time and for the empty text.
const TPoolString* InternString(std::string_view text);

}  // namespace orv::glsl
