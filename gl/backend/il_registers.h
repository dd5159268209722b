// IL register-type codes and operand helpers shared by the back end's IL tools.
#pragma once

#include <cstdint>

#include "analysis/il/il_tokens.h"

namespace orv::backend {

namespace reg {
inline constexpr uint32_t kConst = 1, kTemp = 4, kInputLegacy = 5, kVertexIndex = 6,
                          kOutputLegacy = 11, kSprite = 13, kFog = 16, kTexCoord = 17,
                          kPriColor = 18, kSecColor = 19, kSpriteCoord = 20, kFace = 21,
                          kWinCoord = 22, kPrimCoord = 23, kPrimType = 24, kColor = 25,
                          kDepth = 26, kStencil = 27, kClip = 28, kIndexedTemp = 30,
                          kConstBuffer = 31, kLiteral = 32, kInput = 33, kOutput = 34,
                          kMask = 36, kEdgeFlag = 55, kDepthLE = 56, kDepthGE = 57;
}  // namespace reg

// IL limits the tools size their tables by.
inline constexpr int kRenderTargets = 8, kTexCoords = 16, kSamplers = 16, kResources = 32,
                     kUserClipPlanes = 6, kSamplerFixupRows = 32;

// Import/export usage codes.
namespace usage {
inline constexpr uint32_t kPosition = 0, kFog = 4, kCoverage = 5, kGeneric = 6, kClipDistance = 7,
                          kFrontFace = 12, kExtraFlag = 21;
}

// Component selects of a source modifier (0-3 components, 4 constant 0, 5 constant 1).
inline constexpr uint32_t kSelX = 0, kSelY = 1, kSelZ = 2, kSelW = 3, kSel0 = 4, kSel1 = 5;

constexpr uint32_t Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  return x | y << 4 | z << 8 | w << 12;
}
inline constexpr uint32_t kSwizzleXYZW = Swizzle(0, 1, 2, 3);
inline constexpr uint32_t kSwizzleZeroZeroZeroOne = Swizzle(kSel0, kSel0, kSel0, kSel1);  // 0x5444
inline constexpr uint32_t kSwizzleAllZero = 0x4444, kSwizzleAllOne = 0x5555;
constexpr uint32_t Splat(uint32_t c) { return Swizzle(c, c, c, c); }

// Destination write modes (0 off, 1 written, 2 write 0, 3 write 1) per component.
constexpr uint32_t WriteMask(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
  return x | y << 2 | z << 4 | w << 6;
}
inline constexpr uint32_t kWriteAll = 0x55, kWriteX = 0x01, kWriteY = 0x04, kWriteZ = 0x10,
                          kWriteW = 0x40, kWriteXY = 0x05, kWriteZW = 0x50, kWriteXYZ = 0x15,
                          kSaturate = 0x100;

// Keeps bits 22-31 (modifier, relative and immediate flags) and renames the register.
constexpr uint32_t RenameRegister(uint32_t token, uint32_t type, uint32_t number) {
  return (token & 0xFFC00000u) | il::IlOperandToken(type, number);
}

}  // namespace orv::backend
