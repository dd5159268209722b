// Fixed facts of the compiled-shader container (a little-endian ELF32 image):
// header sizes and values, section kinds with their header fields, the
// family-to-machine map, and little-endian access to unaligned bytes.
#pragma once

#include <cstdint>

namespace orv::container {

inline constexpr std::uint32_t kElfHeaderSize = 52;
inline constexpr std::uint32_t kProgramHeaderSize = 32;
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kIdentSize = 16;

inline constexpr std::uint8_t kOsAbiContainer = 'c';  // 99
inline constexpr std::uint8_t kOsAbiLegacy = 'b';     // 98
inline constexpr std::uint16_t kElfTypeExec = 2;
inline constexpr std::uint32_t kProgramTypeLoad = 1;
inline constexpr std::uint32_t kProgramTypeNote = 4;

// Stage codes; e_flags holds the code plus 1.
enum StageCode : std::uint32_t {
  kStagePixel = 0,
  kStageVertex = 1,
  kStageGeometry = 2,
  kStageFetch = 3,
  kStageHull = 4,
  kStageDomain = 5,
  kStageCompute = 6,
};
inline constexpr std::uint32_t kStageCodeCount = 7;

// Section types: 1 and 3 are ELF's own, the rest 0x80000000 + k.
inline constexpr std::uint32_t kUserTypeBase = 0x80000000u;
enum SectionType : std::uint32_t {
  kSecText = 1,
  kSecStrtab = 3,
  kSecConstants = kUserTypeBase + 1,
  kSecInputs = kUserTypeBase + 2,
  kSecOutputs = kUserTypeBase + 3,
  kSecInfo = kUserTypeBase + 4,
  kSecSymbols = kUserTypeBase + 5,
  kSecScalarConstants = kUserTypeBase + 6,
  kSecIl = kUserTypeBase + 7,
  kSecFetchInputs = kUserTypeBase + 8,
  kSecSoftVapIl = kUserTypeBase + 9,
  kSecS2hMapTable = kUserTypeBase + 10,
  kSecPatchedIl = kUserTypeBase + 11,
  kSecPassThruText = kUserTypeBase + 12,
  kSecLoopConstants = kUserTypeBase + 13,
};

// Header fields that follow from a section's type.
struct SectionTypeRow {
  std::uint32_t type;
  std::uint32_t flags;
  std::uint32_t addralign;
};

// Code-like sections are allocated and executable with 16-byte alignment.
inline constexpr SectionTypeRow kSectionTypeRows[] = {
    {kSecText, 6, 16},          {kSecStrtab, 0, 0},          {kSecConstants, 0, 0},
    {kSecInputs, 0, 0},         {kSecOutputs, 0, 0},         {kSecInfo, 0, 0},
    {kSecSymbols, 0, 0},        {kSecScalarConstants, 0, 0}, {kSecIl, 6, 16},
    {kSecFetchInputs, 0, 0},    {kSecSoftVapIl, 0, 0},       {kSecS2hMapTable, 0, 0},
    {kSecPatchedIl, 6, 16},     {kSecPassThruText, 6, 16},   {kSecLoopConstants, 0, 0},
};

constexpr SectionTypeRow SectionTypeFields(std::uint32_t type) {
  for (const SectionTypeRow& row : kSectionTypeRows) {
    if (row.type == type) return row;
  }
  return {type, 0, 0};
}

// ELF machine per chip family code; unknown families give 0.
struct FamilyMachineRow {
  std::uint32_t family;
  std::uint16_t machine;
};
inline constexpr FamilyMachineRow kFamilyMachineRows[] = {
    {70, 123}, {71, 123}, {81, 124}, {85, 124},  {90, 125},  {95, 125},
    {100, 125}, {105, 125}, {110, 125}, {120, 125}, {125, 125},
};

constexpr std::uint16_t MachineForFamily(std::uint32_t family) {
  for (const FamilyMachineRow& row : kFamilyMachineRows) {
    if (row.family == family) return row.machine;
  }
  return 0;
}

constexpr bool IsAcceptedMachine(std::uint16_t machine) { return machine >= 123 && machine <= 126; }

// Record sizes of the table sections.
inline constexpr std::uint32_t kRecord28Bytes = 28;
inline constexpr std::uint32_t kRecord32Bytes = 32;
inline constexpr std::uint32_t kRecord24Bytes = 24;
inline constexpr std::uint32_t kOutputHeadBytes = 16;
inline constexpr std::uint32_t kSymbolHeadWords = 28;  // 112 bytes
inline constexpr std::uint32_t kSymbolWordCountIndex = 24;
inline constexpr std::uint32_t kSymbolStringCount = 4;

// The decoded ELF header, fields in file order.
struct ElfHeader {
  std::uint8_t ident[kIdentSize];
  std::uint16_t type;
  std::uint16_t machine;
  std::uint32_t version;
  std::uint32_t entry;
  std::uint32_t phoff;
  std::uint32_t shoff;
  std::uint32_t flags;
  std::uint16_t ehsize;
  std::uint16_t phentsize;
  std::uint16_t phnum;
  std::uint16_t shentsize;
  std::uint16_t shnum;
  std::uint16_t shstrndx;
};

struct ProgramHeader {
  std::uint32_t type;
  std::uint32_t offset;
  std::uint32_t vaddr;
  std::uint32_t paddr;
  std::uint32_t filesz;
  std::uint32_t memsz;
  std::uint32_t flags;
  std::uint32_t align;
};

struct SectionHeader {
  std::uint32_t name;
  std::uint32_t type;
  std::uint32_t flags;
  std::uint32_t addr;
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t link;
  std::uint32_t info;
  std::uint32_t addralign;
  std::uint32_t entsize;
};

// Unaligned little-endian access, value by value.
inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace orv::container
