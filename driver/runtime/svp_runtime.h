// Software-vertex runtime services shared by the interpreter and the code
// generator: the register-file layout and its addressing, register-index
// clamping, aligned blocks and growable buffers through the client's
// callbacks, float tests and colour packing.
//
// Addresses are byte displacements into one worker's register file, never
// machine addresses, so nothing that an IL program names can reach memory
// outside the file: svpRegisterAddress answers kSvpNoRegister for a register
// without storage and every access checks the displacement against the size.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orv::svp {

// ---- Register word ------------------------------------------------------
// index bits 0-15, IL register type 16-22, component 23-24, input vertex 25-27.
constexpr uint32_t SvpWordIndex(uint32_t w) { return w & 0xFFFF; }
constexpr uint32_t SvpWordType(uint32_t w) { return (w >> 16) & 0x7F; }
constexpr uint32_t SvpWordComponent(uint32_t w) { return (w >> 23) & 3; }
constexpr uint32_t SvpWordVertex(uint32_t w) { return (w >> 25) & 7; }
constexpr uint32_t SvpMakeWord(uint32_t type, uint32_t index, uint32_t component = 0) {
  return (index & 0xFFFF) | ((type & 0x7F) << 16) | ((component & 3) << 23);
}
constexpr uint32_t SvpWithIndex(uint32_t w, uint32_t index) { return (w & ~0xFFFFu) | (index & 0xFFFF); }
constexpr uint32_t SvpWithComponent(uint32_t w, uint32_t c) { return (w & ~(3u << 23)) | ((c & 3) << 23); }

// Register types the layout treats specially (IL numbering, plus the
// library's own loop, internal and absolute types).
enum SvpRegType : uint32_t {
  kSvpTypeBool = 0,
  kSvpTypeFloatConst = 1,
  kSvpTypeIntConst = 2,
  kSvpTypeAddress = 3,
  kSvpTypeTemp = 4,
  kSvpTypeInput = 5,
  kSvpTypeLoop = 6,
  kSvpTypeOutput = 11,
  kSvpTypeLiteralX = 30,
  kSvpTypeConstBuffer = 31,
  kSvpTypeLiteral = 32,
  kSvpTypeInputV = 33,
  kSvpTypeOutputO = 34,
  kSvpTypeImmConstBuffer = 35,
  kSvpTypeInternal = 63,
  kSvpTypeAbsolute = 64,
};

inline constexpr uint32_t kSvpInternalRegisters = 352;
inline constexpr uint32_t kSvpLoopRegisterBytes = 32;
inline constexpr uint64_t kSvpNoRegister = ~uint64_t{0};

// Slots of the base table that hold layout facts rather than type bases.
enum SvpBaseSlot : uint32_t {
  kSvpBaseStride = 65,       // bytes per generic register (64)
  kSvpBaseShift = 66,        // component shift (4: a 16-byte slot of four lanes)
  kSvpBaseGroupOffsets = 75, // byte offset of each vertex group
  kSvpBaseStreamTables = 80, // each group's stream table
};
inline constexpr uint32_t kSvpBaseSlots = 128;

// Bit 4 of the flags: constant-buffer mode (denormal flushing, NaN rules).
inline constexpr uint32_t kSvpFlagConstantBuffer = 0x10;

// The program context's register-file part. A type whose base is 0 has no
// area (the file's first area starts past displacement 0); types 64 and up
// never have one.
struct SvpRegisterLayout {
  // The thirteen client limits, in order.
  int32_t limitReserved0 = 0;
  int32_t limitReserved1 = 0;
  int32_t inputsPerVertex = 0;
  int32_t temporaries = 0;
  int32_t addressRegisters = 0;
  int32_t floatConstantsPerBank = 0;
  int32_t outputs = 0;
  int32_t limitReserved7 = 0;
  int32_t integerConstants = 0;
  int32_t booleanConstants = 0;
  int32_t loopRegisters = 0;
  int32_t limitReserved11 = 0;
  int32_t inputArraySwitch = 0;

  uint32_t flatComponents = 0;
  uint32_t constantBank = 0;
  uint64_t typeBase[kSvpBaseSlots] = {};
  uint32_t indexedConstantSwitch = 0;
  const uint32_t* indexedConstants = nullptr;
  uint32_t indexedConstantCount = 0;
  uint32_t flags = 0;
};

// The number of registers of a type as clamping sees it: 0 for a type with
// no storage, UINT32_MAX for the unbounded constant-buffer and literal types.
uint32_t SvpRegisterCount(const SvpRegisterLayout& layout, uint32_t type);

// Whether a register of this type holds one value per component for all
// lanes (constants, loop and internal registers) instead of four lanes.
bool SvpIsSharedType(uint32_t type);

// Byte displacement of the register component, or kSvpNoRegister for a type
// without an area or an index at or past a non-zero count (count 0: none).
// Type 64 answers its index as it stands; the interpreter never passes it.
uint64_t svpRegisterAddress(const SvpRegisterLayout& layout, uint32_t word);
uint64_t SvpRegisterTypeBase(const SvpRegisterLayout& layout, uint32_t word);
int32_t SvpFindIndexedConstant(const SvpRegisterLayout& layout, uint32_t word);
// Index replaced by count - 1 when at or past the count; a count of 0 leaves
// the word as it is (svpRegisterAddress then answers kSvpNoRegister).
uint32_t svpClampRegisterIndex(const SvpRegisterLayout& layout, uint32_t word);

// ---- Client allocation --------------------------------------------------
struct SvpAllocCallbacks {
  void* (*allocZeroed)(size_t size) = nullptr;
  void* (*allocExecutable)(size_t size) = nullptr;
  void (*release)(void* block, size_t size) = nullptr;
  void (*releaseExecutable)(void* block, size_t size) = nullptr;
  void* (*getInterface)(uint32_t reserved, const char* name) = nullptr;
  uint32_t reserved = 0;
};

inline constexpr uint32_t kSvpAllocExecutable = 1;
inline constexpr size_t kSvpAlignedHeaderBytes = 16;

// The 16 bytes in front of every aligned block: the raw pointer, the
// requested size and the flags (bit 0: executable memory).

// Null for a failing callback, an alignment that is not a power of two, or a
// size whose padded total does not fit the header's 32-bit size word.
void* SvpAlignedAlloc(const SvpAllocCallbacks& callbacks, size_t size, size_t alignment, uint32_t flags);
void* SvpAllocAligned(const SvpAllocCallbacks& callbacks, size_t size, size_t alignment);
void* SvpAllocAlignedExecutable(const SvpAllocCallbacks& callbacks, size_t size, size_t alignment);
void SvpFreeAligned(const SvpAllocCallbacks& callbacks, void* block);

// A growable byte buffer of the library.
struct SvpBuffer {
  uint8_t* data = nullptr;
  size_t capacity = 0;
  size_t length = 0;
  size_t alignment = 64;
  uint32_t executable = 0;
  const SvpAllocCallbacks* allocator = nullptr;

  static int Init(SvpBuffer* buffer, const SvpAllocCallbacks* allocator, uint32_t executable);
  static size_t Length(const SvpBuffer* buffer);
  static uint8_t* End(const SvpBuffer* buffer);
  // 1 when length + n < capacity; 0 otherwise, and when the sum would wrap.
  static int HasRoom(const SvpBuffer* buffer, size_t n);
  // 0 when there is room, else 3 (out of memory).
  static int CheckRoom(const SvpBuffer* buffer, size_t n);
};

// Named-interface registration ("SIL_IF" with state bit 0x8000000).
struct SvpInterfaceRecord {
  void* iface = nullptr;
  uint32_t present = 0;
  uint32_t stateBit = 0;
  char name[16] = {};
};
void SvpRegisterInterface(SvpInterfaceRecord& record, const SvpAllocCallbacks& callbacks,
                          const char* name, uint32_t stateBit);

// ---- Values -------------------------------------------------------------
float SvpClamp(float x, float low, float high);
int SvpIsNegativeNonZero(uint32_t bits);
void SvpUnpackColor(float out[4], uint32_t argb);
uint32_t SvpPackColor(float red, float green, float blue, float alpha);
int SvpSameOperand(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t b0, uint32_t b1, uint32_t b2);
// The select (3 bits) and negate bit of channel n of a source modifier word;
// answers the register word with its component set to the select's low bits.
uint32_t SvpSourceComponent(uint32_t word, uint32_t modifier, uint32_t channel, uint32_t* selector,
                            uint32_t* negate);

// Float <-> bits.
inline uint32_t SvpBits(float f) { return std::bit_cast<uint32_t>(f); }
inline float SvpFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace orv::svp
