// The records of a fetch-shader request: the caller's attribute
// descriptions, the attribute records the subroutine builders read, and the
// options that come with the request. All of them are plain 32-bit words
// because callers hand them over as raw blocks.
#pragma once

#include <cstdint>

namespace orv::backend {

// One caller description: ten words, 40 bytes.
struct FetchDescription {
  uint32_t skip;            // non-zero: not fetched, still recorded
  uint32_t componentCount;  // 1-4
  uint32_t formatCode;      // 0-14
  uint32_t numberKind;      // 0 normalized, 1 integer, 2 scaled
  uint32_t stride;
  uint32_t bufferIndex;     // 0-31
  uint32_t slot;
  uint32_t offset;
  uint32_t divisor;
  uint32_t mapped;
};
static_assert(sizeof(FetchDescription) == 40);

inline constexpr uint32_t kFetchBufferCount = 32;
inline constexpr uint32_t kFetchFormatCount = 15;
inline constexpr uint32_t kFetchMaxComponents = 4;
inline constexpr uint32_t kFetchMaxNumberKind = 2;

// Destination-select codes of `select`: 0-3 a fetched component, then the
// two constants.
enum FetchSelect : uint32_t { kSelectX = 0, kSelectY = 1, kSelectZ = 2, kSelectW = 3, kSelectZero = 4, kSelectOne = 5 };

// One attribute as the builders read it (88 bytes).
struct FetchAttribute {
  uint32_t elementType;
  uint32_t isSigned;
  uint32_t select[4];
  uint32_t ones[4];              // template words, always 1
  uint32_t signRepresentation;   // index into the sign-representation table
  uint32_t numberKind;
  uint32_t isLast;
  uint32_t stride;
  uint32_t slot;
  uint32_t bufferIndex;
  uint32_t offset;
  uint32_t divisor;
  uint32_t mapped;
  uint32_t convertToFloat;
  uint32_t fixedNormalize;
  uint32_t reserved;
};
static_assert(sizeof(FetchAttribute) == 88);

// The three option words of the scalar/vector generation.
struct FetchOptionWords {
  int32_t mode;
  int32_t returnRegister;
  int32_t tableRegister;
};

// Options of the VLIW subroutines: the plain program or a multi-fetch
// variant, and the variants' semantic identifiers per slot and copy.
struct VliwFetchOptions {
  static constexpr uint32_t kSlots = 32;
  static constexpr uint32_t kCopies = 4;
  int32_t variant;       // 0 plain; 1, 2, 3 fetch every attribute 2, 3 or 4 times
  int32_t prologueFlag;  // the long prologue of a variant
  int32_t semanticTable[kSlots][kCopies];
  int32_t baseRegister;  // the prologues save R0 in baseRegister + 1
};
inline constexpr uint32_t kVliwFetchOptionWords = sizeof(VliwFetchOptions) / 4;
static_assert(kVliwFetchOptionWords == 131);

// What the builders receive with the attributes.
struct FetchShaderRequest {
  int32_t generation;
  int32_t flag;  // carried, not read by the builders
  const FetchOptionWords* fetchOptions;
  const VliwFetchOptions* vliwOptions;
};

}  // namespace orv::backend
