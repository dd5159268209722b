// Drives GrowString through random appends, resizes and assignments and
// checks it against a plain std::string model after every step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "analysis/util/grow_string.h"

namespace {

void Check(const orv::GrowString& s, const std::string& model) {
  if (model.empty() && s.Empty()) return;
  if (s.Length() != model.size() + 1 || s.Capacity() < s.Length()) __builtin_trap();
  if (std::memcmp(s.CStr(), model.c_str(), model.size() + 1) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::GrowString s;
  std::string model;
  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::uint8_t op = data[i] % 6;
    const std::uint8_t arg = data[i + 1];
    i += 2;
    switch (op) {
      case 0: {  // append the next arg bytes as text (up to a NUL)
        std::string text(reinterpret_cast<const char*>(data + i), std::min<std::size_t>(arg, size - i));
        i += text.size();
        text = text.c_str();
        s.Append(text.c_str());
        model += text;
        break;
      }
      case 1:  // shrink to a shorter length
        if (s.Length() > 0) {
          const std::uint32_t n = arg % s.Length();
          s.Resize(n);
          model.resize(n == 0 ? 0 : n - 1);
        }
        break;
      case 2:  // append a tail of itself
        if (!model.empty()) {
          const std::size_t from = arg % model.size();
          s.Append(s.CStr() + from);
          model += model.substr(from);
        }
        break;
      case 3: {  // copy, reassign, compare
        orv::GrowString copy(s);
        if (!orv::GrowString::Equals(copy, s)) __builtin_trap();
        s.Assign(copy);
        break;
      }
      case 4:
        s.Reserve(arg * 4u);
        break;
      default:
        s.Free();
        model.clear();
        break;
    }
    if (model.size() > 1 << 16) break;
    Check(s, model);
  }
  return 0;
}
