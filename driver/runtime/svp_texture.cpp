/*
 * Turns each lane's coordinates into one unfiltered texel: an optional level choice, a face
 * projection for cubes, wrapping per axis, then a byte offset checked against the level's size
 * before the read. SvpSampleTexture presets each lane and SampleLane overwrites it only once it
 * has a texel or border colour, so every failure leaves the preset. Each lane requests and
 * releases its own level description.
 */
#include "driver/runtime/svp_texture.h"

#include <cmath>
#include <cstring>

#include "driver/runtime/svp_interp.h"
#include "driver/runtime/svp_runtime.h"

namespace orv::svp {

int32_t SvpWrapTexel(int32_t value, int32_t maxIndex, uint32_t mode, bool* border) {
  if (maxIndex < 0) return 0;
  if (value >= 0 && value <= maxIndex) return value;
  // 64-bit, because maxIndex + 1 overflows int32_t when maxIndex is INT32_MAX.
  const int64_t size = int64_t(maxIndex) + 1;
  int64_t v = value;
  switch (mode) {
    case kSvpWrapRepeat: {
      const int64_t r = v % size;
      // The remainder takes the dividend's sign: with size 4, -1 % 4 is -1 and becomes 3.
      return int32_t(r < 0 ? r + size : r);
    }
    case kSvpWrapMirror: {
      // Negative values reflect first (-1 to 0, -2 to 1), then odd periods run backwards: with
      // size 4, value 5 has period 1 and remainder 1, giving 3 - 1 = 2.
      if (v < 0) v = -1 - v;
      const int64_t r = v % size;
      return int32_t(((v / size) & 1) ? maxIndex - r : r);
    }
    case kSvpWrapBorder:
      if (border) *border = true;
      // The value is still out of range here, so the caller must test the flag before using it as
      // an index.
      return value;
    case kSvpWrapMirrorOnce:
      if (v < 0) v = -1 - v;
      return int32_t(v > maxIndex ? maxIndex : v);
    default:  // clamp, and modes without a meaning
      return value < 0 ? 0 : maxIndex;
  }
}

uint32_t SvpCubeFace(float* s, float* t, float x, float y, float z) {
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  uint32_t face;
  double fs, ft;
  // A tie between |x| and |y| goes to the y face, and a tie for the largest with |z| falls through
  // to the z face: (1, 0, 1) gives face 4.
  if (ay >= ax && ay > az) {
    face = y > 0 ? 2 : 3;
    fs = double(x) / ay;
    ft = (y > 0 ? double(z) : -double(z)) / ay;
  } else if (ax > ay && ax > az) {
    face = x > 0 ? 0 : 1;
    fs = (x > 0 ? -double(z) : double(z)) / ax;
    ft = -double(y) / ax;
  } else {
    face = z > 0 ? 4 : 5;
    fs = (z > 0 ? double(x) : -double(x)) / az;
    ft = -double(y) / az;
  }
  *s = float((fs + 1.0) * 0.5);
  *t = float((ft + 1.0) * 0.5);
  return face;
}

void SvpUnpackTexelColor(uint32_t argb, uint32_t lane, float result[4][4]) {
  float rgba[4];
  SvpUnpackColor(rgba, argb);
  for (uint32_t c = 0; c < 4; ++c) result[c][lane & 3] = rgba[c];
}

namespace {

// Index of a normalised coordinate before wrapping: truncation toward zero,
// out-of-range products at the integer limits.
int32_t TexelCoordinate(float u, uint32_t size) {
  return int32_t(SvpFloatToInt(double(u) * double(size)));
}

// Bytes read per format; desc.texelSize only spaces the columns.
constexpr uint32_t kTexelBytes[4] = {4, 16, 4, 1};

void SampleLane(const SvpSamplerSlot& slot, const float coords[4][4], uint32_t lane, float result[4][4]) {
  const SvpSamplerRecord& sampler = slot.sampler;
  if (!sampler.texture || !slot.texture) return;
  float u = coords[0][lane], v = coords[1][lane], w = coords[2][lane];
  const float q = coords[3][lane];
  uint32_t level = 0;
  if (sampler.lodMode == 1) {
    float l = q + sampler.lodBias;
    // Negated so that a NaN level also becomes minLevel.
    if (!(l >= sampler.minLevel)) l = sampler.minLevel;
    level = l > 0.0f ? SvpFloatToUint(l) : 0;
  }
  uint32_t face = 0;
  const uint32_t dimension = slot.dimension;
  if (dimension == kSvpTexCube) face = SvpCubeFace(&u, &v, u, v, w);
  SvpLevelDescription desc;
  slot.texture(slot.user, sampler.texture, face, level, &desc);
  bool border = false;
  bool valid = desc.data != nullptr && desc.width > 0;
  int64_t column = 0, row = 0, slice = 0;
  auto wrap = [&](float coord, uint32_t size, uint32_t axis) -> int64_t {
    if (size == 0) {
      valid = false;
      return 0;
    }
    const uint32_t mode = sampler.wrap[axis] > kSvpWrapMirrorOnce ? uint32_t{kSvpWrapClamp} : sampler.wrap[axis];
    return SvpWrapTexel(TexelCoordinate(coord, size), int32_t(size - 1 > 0x7FFFFFFE ? 0x7FFFFFFE : size - 1), mode,
                        &border);
  };
  if (valid) {
    column = wrap(u, desc.width, 0);
    // Axes the dimension lacks stay at 0 and skip the size check, so a 1D level may have height 0.
    if (dimension == kSvpTex2D || dimension == kSvpTex3D || dimension == kSvpTexCube) row = wrap(v, desc.height, 1);
    if (dimension == kSvpTex3D) slice = wrap(w, desc.depth, 2);
  }
  if (valid && border) {
    SvpUnpackTexelColor(sampler.borderColor, lane, result);
  } else if (valid && desc.format <= kSvpTexelByte) {
    const uint64_t at = uint64_t(slice) * desc.slicePitch + uint64_t(row) * desc.rowPitch +
                        uint64_t(column) * desc.texelSize;
    const uint32_t need = kTexelBytes[desc.format];
    // Testing at first keeps the subtraction from wrapping: with 16 bytes and at = 12, a 4-byte
    // texel passes and a 16-byte one fails.
    if (at <= desc.bytes && need <= desc.bytes - at) {
      const uint8_t* p = desc.data + at;
      float f[4];
      uint32_t word;
      switch (desc.format) {
        case kSvpTexelFloat:
          std::memcpy(f, p, 4);
          f[1] = f[2] = f[3] = 1.0f;
          break;
        case kSvpTexelFloat4: std::memcpy(f, p, 16); break;
        case kSvpTexelArgb:
          std::memcpy(&word, p, 4);
          SvpUnpackColor(f, word);
          break;
        default: f[0] = f[1] = f[2] = f[3] = float(*p) * SvpFloat(0x3B808081); break;
      }
      for (uint32_t c = 0; c < 4; ++c) result[c][lane] = f[c];
    }
  }
  // Runs for failed lanes too, pairing every texture call with one release.
  if (slot.release) slot.release(slot.user, &desc);
}

}  // namespace

void SvpSampleTexture(const SvpTextureContext* context, uint32_t slot, const float coordinates[4][4],
                      float result[4][4]) {
  for (uint32_t lane = 0; lane < 4; ++lane) {
    result[0][lane] = result[1][lane] = result[2][lane] = 0.0f;
    result[3][lane] = 1.0f;
    if (context && context->slots && slot < context->slotCount)
      SampleLane(context->slots[slot], coordinates, lane, result);
  }
}

}  // namespace orv::svp
