// The software-vertex program record: compiled processor code for a vertex
// program, two groups (32-bit and 64-bit code) of at most three key/code
// entries. The container carries it as ".softvapil"; the driver layer fills it.
#pragma once

#include <cstdint>

namespace orv {

struct SoftVapIlEntry {
  std::uint8_t* key;   // keyBytes bytes, owned
  std::uint8_t* code;  // codeBytes bytes, owned
  std::uint32_t codeBytes;
};

struct SoftVapIl {
  static constexpr std::uint32_t kGroupCount = 2;
  static constexpr std::uint32_t kMaxEntries = 3;

  std::uint32_t keyBytes;
  std::uint32_t count;  // entries used in each group
  SoftVapIlEntry groups[kGroupCount][kMaxEntries];

  // Zeroes the key size and the count; entry pointers are left alone.
  void Clear();
  // Frees the blocks of the used entries of both groups (os::MemFree) and
  // sets the count to 0.
  void Release();
};

}  // namespace orv
