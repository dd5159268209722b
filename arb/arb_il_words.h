// The IL words of an ARB program's declarations: the declaration opcodes
// (looked up by name, so a misspelt one does not build) and the fixed
// controls; register types and the other opcodes are the translation's.
#pragma once

#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "arb/arb_il_opcodes.h"
#include "arb/arb_il_operands.h"

namespace orv::arb {

inline constexpr std::uint32_t kIlOpDclpi = ArbIl("dclpi");
inline constexpr std::uint32_t kIlOpDclv = ArbIl("dclv");
inline constexpr std::uint32_t kIlOpArbEnd = ArbIl("end");
inline constexpr std::uint32_t kIlOpDclCb = ArbIl("dcl_cb");
inline constexpr std::uint32_t kIlOpDclIndexedTempArray = ArbIl("dcl_indexed_temp_array");
inline constexpr std::uint32_t kIlOpArbDclLiteral = ArbIl("dcl_literal");
inline constexpr std::uint32_t kIlOpDclOutput = ArbIl("dcl_output");
inline constexpr std::uint32_t kIlOpDclInput = ArbIl("dcl_input");
inline constexpr std::uint32_t kIlOpDclResource = ArbIl("dcl_resource");
inline constexpr std::uint32_t kIlOpDclUav = ArbIl("dcl_uav");

// Header: the first token, then the version (minor, major, shader type).
inline constexpr std::uint32_t kIlStreamStart = 1;
inline constexpr std::uint32_t kIlMajorVersion = 2;
enum ArbIlShaderType : std::uint32_t { kIlVertexShader = 0, kIlPixelShader = 1 };
constexpr std::uint32_t ArbIlVersionToken(ArbIlShaderType type) { return kIlMajorVersion << 8 | type << 16; }

// Usages of dcl_output / dcl_input (bits 16-20 of the token, or the low
// five bits of the input control).
enum ArbIlUsage : std::uint32_t {
  kIlUsagePosition = 0,
  kIlUsagePointSize = 1,
  kIlUsageGeneric = 6,
  kIlUsageFrontFace = 12,
};
// Interpolation modes of dcl_input (control bits 5-7).
enum ArbIlInterpolation : std::uint32_t { kIlInterpNone = 0, kIlInterpConstant = 1, kIlInterpLinear = 2 };
constexpr std::uint32_t ArbIlInputControl(ArbIlInterpolation mode, ArbIlUsage usage) { return mode << 5 | usage; }

// dclpi controls: four 2-bit import modes, then centre, bias, invert, centred.
inline constexpr std::uint32_t kIlImportAll = 0xff;
inline constexpr std::uint32_t kIlImportCenter = 1u << 8;
inline constexpr std::uint32_t kIlImportBias = 1u << 9;
inline constexpr std::uint32_t kIlImportInvert = 1u << 10;
inline constexpr std::uint32_t kIlImportCentered = 1u << 11;

// dclpt: texture type in bits 24-26, coordinate mode in bits 27-28.
enum ArbIlTextureType : std::uint32_t {
  kIlTextureUnknown = 0, kIlTexture1D = 1, kIlTexture2D = 2, kIlTexture3D = 3, kIlTextureCube = 4,
  kIlTexture2DMsaa = 5,
};
enum ArbIlCoordinateMode : std::uint32_t { kIlCoordNormalized = 1, kIlCoordUnnormalized = 2 };
inline constexpr unsigned kIlTextureTypeShift = 24;
inline constexpr unsigned kIlCoordinateModeShift = 27;

// dcl_resource of a buffer: type in bits 24-26, then the format token.
inline constexpr std::uint32_t kIlResourceBuffer = 7;
inline constexpr std::uint32_t kIlBufferFormat = 0xb6d00000;
// dcl_uav: the accessor's low four bits in bits 16-19 over these controls.
inline constexpr std::uint32_t kIlUavControls = 0x2500000;
inline constexpr std::uint32_t kIlUavIdMask = 0xf;

// A control in bits 16 and up of an opcode token.
constexpr std::uint32_t ArbIlToken(std::uint32_t opcode, std::uint32_t control) { return opcode | control << 16; }
// A register token followed by an immediate index (`x`[n], `cb`0[n]).
constexpr std::uint32_t ArbIlIndexed(ArbIlRegisterType type) { return il::IlOperandToken(type, 0) | il::kIlImmediateFollows; }

}  // namespace orv::arb
