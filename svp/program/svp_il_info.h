// The code generator's IL opcode information: per opcode 0-209 its source
// count, the source components each destination component reads, and its
// category and flags. Opcodes 210 and above have no row.
#pragma once

#include <cstdint>

namespace orv::svp {

inline constexpr uint32_t kSvpIlOpcodeRows = 210;

enum SvpIlCategory : uint32_t {
  kSvpCatArithmetic = 0,
  kSvpCatFlow = 1,
  kSvpCatArithmeticLike = 2,
  kSvpCatDeclaration = 3,
  kSvpCatDeclarationRecord = 4,
  kSvpCatSkipped = 5,
  kSvpCatStream = 6,
  kSvpCatEnd = 7,
  kSvpCatUnsupported = 8,
};

enum SvpIlInfoFlag : uint32_t {
  kSvpInfoCategoryMask = 0xF,
  kSvpInfoNoDestination = 0x1,  // the odd categories
  kSvpInfoOptionalSource = 0x10,  // one more source with opcode-token bit 29
  kSvpInfoExtraToken = 0x80,
  kSvpInfoResource = 0x100,
};

struct SvpIlOpcodeInfo {
  const char* name;
  uint32_t sources;
  uint32_t readMasks[4];  // per destination component: nibble s for source s
  uint32_t flags;
};

// IL opcodes the passes name.
enum SvpIlOp : uint32_t {
  kSvpIlCall = 8,
  kSvpIlCallnz = 9,
  kSvpIlCmov = 12,
  kSvpIlSkip = 15,
  kSvpIlDclSpecialOutput = 22,
  kSvpIlDclAddressMode = 25,
  kSvpIlDclInput = 26,
  kSvpIlDclOutput = 27,
  kSvpIlDclRecord = 28,
  kSvpIlDclRecordShort = 29,
  kSvpIlDp3 = 34,
  kSvpIlDp4 = 35,
  kSvpIlEnd = 40,
  kSvpIlEndif = 41,
  kSvpIlFunc = 50,
  kSvpIlMmul = 69,
  kSvpIlMov = 71,
  kSvpIlCallLogicalZ = 103,
  kSvpIlCallLogicalNz = 104,
  kSvpIlCase = 105,
  kSvpIlDefault = 108,
  kSvpIlEndswitch = 109,
  kSvpIlIfLogicalZ = 111,
  kSvpIlIfLogicalNz = 112,
  kSvpIlSwitch = 114,
  kSvpIlDclConstantBuffer = 118,
  kSvpIlDclTempArray = 119,
  kSvpIlDclPrimitive = 120,
  kSvpIlDclIndexedRecord = 121,
  kSvpIlDclMaxVertices = 122,
  kSvpIlDclTopology = 124,
  kSvpIlDclOutputUsage = 125,
  kSvpIlDclSystemValue = 126,
  kSvpIlDclResource = 128,
  kSvpIlSampleG = 138,
  kSvpIlSampleL = 139,
  kSvpIlSampleCLz = 141,
  kSvpIlInvariantMove = 189,
};

// The row of an opcode below kSvpIlOpcodeRows.
const SvpIlOpcodeInfo& svpIlOpcodeInfo(uint32_t opcode);
inline uint32_t svpIlCategory(uint32_t opcode) { return svpIlOpcodeInfo(opcode).flags & kSvpInfoCategoryMask; }

}  // namespace orv::svp
