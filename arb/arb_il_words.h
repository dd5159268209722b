// The IL words an ARB program's stream is built from: opcodes (looked up by
// name, so a misspelt one does not build), register types and the fixed
// controls of the declarations.
#pragma once

#include <cstdint>

#include "analysis/il/il_opcode_lookup.h"
#include "analysis/il/il_tokens.h"

namespace orv::arb {

consteval std::uint32_t ArbIlOp(const char* name) { return il::IlOpcodeByName(name); }

inline constexpr std::uint32_t kIlOpDclpi = ArbIlOp("dclpi");
inline constexpr std::uint32_t kIlOpDclpt = ArbIlOp("dclpt");
inline constexpr std::uint32_t kIlOpDclv = ArbIlOp("dclv");
inline constexpr std::uint32_t kIlOpArbMov = ArbIlOp("mov");
inline constexpr std::uint32_t kIlOpArbEnd = ArbIlOp("end");
inline constexpr std::uint32_t kIlOpDclCb = ArbIlOp("dcl_cb");
inline constexpr std::uint32_t kIlOpDclIndexedTempArray = ArbIlOp("dcl_indexed_temp_array");
inline constexpr std::uint32_t kIlOpArbDclLiteral = ArbIlOp("dcl_literal");
inline constexpr std::uint32_t kIlOpDclOutput = ArbIlOp("dcl_output");
inline constexpr std::uint32_t kIlOpDclInput = ArbIlOp("dcl_input");
inline constexpr std::uint32_t kIlOpDclResource = ArbIlOp("dcl_resource");
inline constexpr std::uint32_t kIlOpDclUav = ArbIlOp("dcl_uav");

// Register types of the stream.
enum ArbIlRegister : std::uint32_t {
  kIlRegConstant = 1,       // c
  kIlRegAddress = 3,        // a
  kIlRegTemp = 4,           // r
  kIlRegVertexInput = 5,    // v of a vertex shader
  kIlRegSpriteCoord = 20,   // vSpriteCoord
  kIlRegFace = 21,          // vFace
  kIlRegWinCoord = 22,      // vWinCoord
  kIlRegPrimCoord = 23,     // vPrimCoord
  kIlRegColorOut = 25,      // oC
  kIlRegDepthOut = 26,      // oDepth
  kIlRegStencilOut = 27,    // oStencil
  kIlRegIndexedTemp = 30,   // x
  kIlRegConstantBuffer = 31,  // cb
  kIlRegLiteral = 32,       // l
  kIlRegInput = 33,         // v of a pixel shader
  kIlRegOutput = 34,        // o
};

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
constexpr std::uint32_t ArbIlIndexed(ArbIlRegister type) { return il::IlOperandToken(type, 0) | il::kIlImmediateFollows; }

}  // namespace orv::arb
