// The front end's extension table: extension index k is bit k of every
// 64-bit extension mask and byte k of the chip's support flags. Names are
// looked up by index; the support flags are set by the GL layer per chip.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orv::glsl {

inline constexpr int kExtensionCount = 46;

// Indices the front end names in its own code.
enum ExtensionIndex : int {
  kExtTextureCubeMapArray = 16,
  kExtTextureQueryLod = 22,
  kExtTessellationShader = 24,
  kExtSampleShading = 25,
  kExtShaderSubroutine = 26,
  kExtGpuShader5 = 27,
  kExtGpuShaderFp64 = 29,
  kExtBufferZev = 33,
};

// Name of extension `index` ("" outside 0..45).
std::string_view ExtensionName(int index);

// Byte k is 1 when a chip supports extension k; a compile's parse state
// holds its chip's set.
using ExtensionSupportBytes = std::array<uint8_t, kExtensionCount>;

constexpr uint64_t ExtensionBit(int index) { return uint64_t{1} << index; }

}  // namespace orv::glsl
