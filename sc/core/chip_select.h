// Fixed tables that turn a chip's (family, revision) into the compiler target
// code, wave width and engine count, and a target code into the chip model
// the compiler builds. Unknown inputs give 0 (or no chip model).
#pragma once

#include <cstdint>
#include <optional>

namespace orv::sc {

inline constexpr uint32_t kFamilySoftIl = 0xff10;

uint32_t ChipToSCTarget(uint32_t family, uint32_t revision);
uint32_t ChipWavefrontSize(uint32_t family, uint32_t revision);
uint32_t ChipEngineCount(uint32_t family, uint32_t revision);

enum class ChipHolderKind : uint8_t { Kivo, Brolla, Tessmar, SoftIL, Ondrel, Faskel };

// Generation flags set in the chip model's flag word.
inline constexpr uint32_t kChipFlag1000000 = 0x1000000;
inline constexpr uint32_t kChipFlag2000000 = 0x2000000;
inline constexpr uint32_t kChipFlag8000000 = 0x8000000;

struct ChipModelRow {
  uint32_t index;  // chip-model index
  ChipHolderKind holder;
  uint32_t flags;
};

// Target code 1..13 -> its chip model; nothing for any other code.
std::optional<ChipModelRow> ChipModelForTarget(uint32_t target);
// Chip-model index 0..12 -> its row; nothing for any other index.
std::optional<ChipModelRow> ChipModelRowForIndex(uint32_t index);

}  // namespace orv::sc
