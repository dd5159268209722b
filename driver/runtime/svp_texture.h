// Point sampling of a texture for the four lanes of a batch, through the
// client's texture and release callbacks. A lane without a texture, level
// data or a valid texel answers (0, 0, 0, 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orv::svp {

enum SvpWrapMode : uint32_t {
  kSvpWrapRepeat = 0,
  kSvpWrapMirror = 1,
  kSvpWrapClamp = 2,
  kSvpWrapBorder = 3,
  kSvpWrapMirrorOnce = 4,
};

enum SvpTextureDimension : uint32_t { kSvpTex1D = 1, kSvpTex2D = 2, kSvpTex3D = 3, kSvpTexCube = 4 };

enum SvpTexelFormat : uint32_t {
  kSvpTexelFloat = 0,   // one float: (value, 1, 1, 1)
  kSvpTexelFloat4 = 1,  // four floats
  kSvpTexelArgb = 2,    // ARGB word
  kSvpTexelByte = 3,    // one byte in all four components
};

struct SvpSamplerRecord {
  uint32_t texture = 0;  // 0: no texture
  uint32_t wrap[3] = {};
  uint32_t lodMode = 0;  // 1: level from the fourth coordinate
  float lodBias = 0.0f;
  float minLevel = 0.0f;
  uint32_t borderColor = 0;  // ARGB
};

struct SvpLevelDescription {
  const uint8_t* data = nullptr;  // null: level not available
  size_t bytes = 0;               // readable bytes at data
  uint32_t width = 0, height = 0, depth = 0;
  uint32_t rowPitch = 0, slicePitch = 0, texelSize = 0;
  uint32_t format = kSvpTexelFloat;
};

struct SvpSamplerSlot {
  SvpSamplerRecord sampler;
  uint32_t dimension = kSvpTex2D;
  void* user = nullptr;
  // Fills the level description of (handle, face, level).
  void (*texture)(void* user, uint32_t handle, uint32_t face, uint32_t level, SvpLevelDescription* out) = nullptr;
  void (*release)(void* user, SvpLevelDescription* level) = nullptr;
};

struct SvpTextureContext {
  const SvpSamplerSlot* slots = nullptr;
  uint32_t slotCount = 0;
};

// Texel index of a coordinate; maxIndex below 0 answers 0, modes above 4 clamp.
int32_t SvpWrapTexel(int32_t value, int32_t maxIndex, uint32_t mode, bool* border);
// Face 0-5 of a cube coordinate and the face coordinates in [0, 1].
uint32_t SvpCubeFace(float* s, float* t, float x, float y, float z);
// Red, green, blue and alpha of the word times 1/255 into lane `lane` of components x-w.
void SvpUnpackTexelColor(uint32_t argb, uint32_t lane, float result[4][4]);
// coordinates and result: [component][lane]. A null context or a slot past
// its slots yields the preset (0, 0, 0, 1).
void SvpSampleTexture(const SvpTextureContext* context, uint32_t slot, const float coordinates[4][4],
                      float result[4][4]);

}  // namespace orv::svp
