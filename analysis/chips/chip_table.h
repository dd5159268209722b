// Chip identifiers of the analysis exports: the chip table (hardware unit
// counts and engine clock per chip) and the small constant maps from a chip id
// to front-end key, resource-limit class and disassembly class/target.
#pragma once

#include <cstdint>

namespace orv {

// One row of the chip table.
struct ChipRecord {
  std::uint32_t id;
  const char* modelName;  // empty text for the newest rows
  const char* codeName;
  std::uint32_t family;
  std::uint32_t revision;
  std::uint32_t extra0;  // carried, not read
  std::uint32_t extra1;  // carried, not read
  std::uint32_t generation;  // 0x200..0x500
  std::uint32_t unitCount[8];
  float engineClock;  // MHz
};

inline constexpr int kChipTableRowCount = 24;

// The rows in lookup order.
const ChipRecord* ChipTableRows();

// Zero-fills *out, then copies the first row whose id matches; 1 when found,
// 0 otherwise (out stays all zero). A null out only answers the lookup.
int LookupChipRecord(int id, ChipRecord* out);

// VLIW decoding target of a chip. kDisasmTargetNone is deliberately outside
// the six valid targets: decoders given it report an invalid target.
enum class DisasmTarget : std::uint32_t {
  TovanA = 0,
  TovanB = 1,
  UlvanA = 2,
  UlvanB = 3,
  Vexan = 4,
  Wyran = 5,
};
inline constexpr DisasmTarget kDisasmTargetNone = static_cast<DisasmTarget>(0xffffffffu);

// Front-end target index (first word of the chip key); 33 means unsupported.
inline constexpr std::uint32_t kUnsupportedTargetIndex = 33;

std::uint32_t ChipToTargetIndex(std::uint32_t chipId);
std::int32_t ChipToRevisionCode(std::uint32_t chipId);  // -1 when unsupported
std::uint32_t ChipToLimitsClass(std::uint32_t chipId);  // 0..5
std::uint32_t ChipToDisasmClass(std::uint32_t chipId);  // 0 when unsupported
DisasmTarget ChipToDisasmTarget(std::uint32_t chipId);

bool IsVexanChipId(int chipId);  // 41..44
bool IsWyranChipId(int chipId);  // 48..51

}  // namespace orv
