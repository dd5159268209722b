// The records that describe one compiled hardware shader: the hardware
// information carried by a container's "info" section, the per-program
// extension the driver layer uses, and the output record the exports read into.
#pragma once

#include <cstdint>

namespace orv {

// Words 0-100 are the serialised head; the rest is host-side ownership and a
// scratch tail. Word n of the head is words[n]. Owned arrays come from
// os::MemAlloc and go back through os::MemFree.
struct HwShaderInfo {
  static constexpr std::uint32_t kHeadWords = 101;
  static constexpr std::uint32_t kHeadBytes = kHeadWords * 4;  // 404
  static constexpr std::uint32_t kBlockBytes = 48;
  static constexpr std::uint32_t kTailWords = 32;

  // Head words with a meaning of their own here; the back ends give the rest.
  static constexpr std::uint32_t kWordPixelMask = 7;
  static constexpr std::uint32_t kWordStageValues = 58;  // 58-61, software-vertex copy
  static constexpr std::uint32_t kStageValueCount = 4;
  static constexpr std::uint32_t kWordBlockFlagA = 85;
  static constexpr std::uint32_t kWordBlockFlagB = 86;
  static constexpr std::uint32_t kWordKeepExtraWords = 89;
  static constexpr std::uint32_t kWordExtraCount = 100;

  std::uint32_t words[kHeadWords];
  std::uint32_t* extraWords;       // word 101: words[kWordExtraCount] entries
  std::uint8_t* blocks[2];         // words 102, 103: kBlockBytes each
  std::uint32_t tail[kTailWords];  // words 104-135, never serialised

  // Words 10, 11, 62 and 70-73 start at -1, every other word at 0.
  void Init();
  // Frees the owned arrays. The extra-word count goes back to 0 with its
  // array so a released record still serialises consistently.
  void Release();

  std::uint32_t ExtraWordCount() const { return words[kWordExtraCount]; }
  bool HasBlocks() const { return words[kWordBlockFlagA] != 0 && words[kWordBlockFlagB] != 0; }
};

// HwShaderInfo plus 25 words of per-program tables (words 136-160).
struct ProgramShaderInfo : HwShaderInfo {
  static constexpr std::uint32_t kTableCount = 7;

  std::uint32_t programHead[7];           // words 136-142
  std::uint32_t* tables[kTableCount];     // words 143-149, filled by the driver layer
  std::uint32_t programTail[11];          // words 150-160; [1] is word 151 (statistics)

  void Init();
  void Release();
};

// ProgramShaderInfo plus owned copies of the machine code and of an IL section
// (the IL copy starts with its own 32-bit byte count).
struct HwShaderOutput : ProgramShaderInfo {
  std::uint32_t codeSize;  // word 161
  std::uint8_t* code;      // word 162
  std::uint32_t ilSize;    // word 163
  std::uint8_t* il;        // word 164

  void Init();
  // Frees both copies (their sizes return to 0), then the program tables.
  void Release();
};

}  // namespace orv
