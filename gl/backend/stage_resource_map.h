// The stage's resource-slot assignment: 27 words, two of them owned arrays of
// one entry per resource slot. The back-end objects, the IL program
// information and the linker each keep one.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orv::backend {

// Word numbers of the map (0-based) that the IL tools read.
namespace mapword {
// Outputs of vertex-like stages.
inline constexpr int kPosition = 0, kPointSize = 1, kClipVertex = 2, kPrimaryColor = 3,
                     kSecondaryColor = 4, kBackPrimary = 5, kBackSecondary = 6, kFog = 7,
                     kTexCoordArray = 8;
// Outputs of the geometry stage.
inline constexpr int kGsPosition = 11, kGsPointSize = 12, kGsPrimaryColor = 13,
                     kGsSecondaryColor = 14, kGsBackPrimary = 15, kGsBackSecondary = 16,
                     kGsExtraA = 17, kGsExtraB = 18, kGsFog = 21, kGsTexCoordArray = 22;
// Inputs of the fragment stage.
inline constexpr int kPrimaryColorInput = 19, kSecondaryColorInput = 20, kFogInput = 21,
                     kTexCoordInputArray = 22, kMappedInputA = 23, kMappedInputB = 24,
                     kFrontFaceInput = 25;
}  // namespace mapword

struct StageResourceMap {
  static constexpr int kWordCount = 27;
  static constexpr int kSlotCount = 16;
  static constexpr int kFirstArrayWord = 8, kSecondArrayWord = 22, kLimitWord = 25;

  std::array<int32_t, 8> leadSlots{};       // words 0-7
  std::vector<int32_t> firstArray;          // word 8
  std::array<int32_t, 13> middleSlots{};    // words 9-21
  std::vector<int32_t> secondArray;         // word 22
  std::array<int32_t, 2> tailSlots{};       // words 23-24
  int32_t limit = 31;                       // word 25
  int32_t lastSlot = -1;                    // word 26

  StageResourceMap() { Init(); }

  // Every slot unassigned (-1), both arrays of kSlotCount entries of -1, limit 31.
  void Init();
  // Fresh arrays, every word and both arrays copied.
  void CopyFrom(const StageResourceMap& other);
  // Drops its own arrays first, then copies as CopyFrom.
  void Assign(const StageResourceMap& other);
  // The layout of a program that holds a fragment shader alone.
  void SetFragmentOnlyDefaults();

  // A plain word (not 8 or 22, which hold the arrays); -1 for any other number.
  int32_t Word(int n) const;
  void SetWord(int n, int32_t value);
  // The array at word 8 or 22 (nullptr for other numbers).
  std::vector<int32_t>* ArrayAt(int n);
  const std::vector<int32_t>* ArrayAt(int n) const;
  // Entry i of the array at word n, -1 when out of range.
  int32_t ArrayEntry(int n, int i) const;
};

}  // namespace orv::backend
