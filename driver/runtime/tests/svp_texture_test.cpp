// Texture sampling: wrap modes, cube faces, texel formats and the defaults
// of missing textures, levels and slots.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/runtime/svp_texture.h"

namespace orv::svp {
namespace {

// Checks texture sampling from single coordinates up to whole lookups. The wrap and cube-face
// tests run tables of inputs through one helper each. The sampling tests go through Sample, which
// puts a Level behind the callbacks of a single sampler slot and samples it for four lanes at
// once. A Level can lie about its size or withhold its data, which is how the default colour is
// reached.
TEST(SvpWrapTexel, Modes) {
  struct Case {
    int32_t value, maxIndex;
    uint32_t mode;
    int32_t expected;
    bool border;
  } cases[] = {
      {-1, 7, kSvpWrapRepeat, 7, false},
      {17, 7, kSvpWrapRepeat, 1, false},
      {8, 7, kSvpWrapMirror, 7, false},
      {16, 7, kSvpWrapMirror, 0, false},
      {-1, 7, kSvpWrapMirror, 0, false},
      {-3, 7, kSvpWrapMirrorOnce, 2, false},
      {-30, 7, kSvpWrapMirrorOnce, 7, false},
      {9, 7, kSvpWrapClamp, 7, false},
      {-9, 7, kSvpWrapClamp, 0, false},
      {9, 7, kSvpWrapBorder, 9, true},
      {9, 7, 9, 7, false},                             // unknown modes clamp
      {5, -1, kSvpWrapRepeat, 0, false},               // an empty level
      {INT32_MIN, 7, kSvpWrapMirror, 0, false},        // no overflow
      {INT32_MIN, 7, kSvpWrapMirrorOnce, 7, false},
  };
  for (const Case& c : cases) {
    bool border = false;
    EXPECT_EQ(SvpWrapTexel(c.value, c.maxIndex, c.mode, &border), c.expected) << c.value << " mode " << c.mode;
    EXPECT_EQ(border, c.border) << c.value << " mode " << c.mode;
  }
}

TEST(SvpCubeFace, MajorAxis) {
  struct Case {
    float x, y, z;
    uint32_t face;
    float s, t;
  } cases[] = {
      {0, 0, 2, 4, 0.5f, 0.5f},
      {0, 0, -2, 5, 0.5f, 0.5f},
      {2, 1, 0, 0, 0.5f, 0.25f},
      {-2, 0, 1, 1, 0.75f, 0.5f},
      {1, 2, 0, 2, 0.75f, 0.5f},
      {0, -2, 1, 3, 0.5f, 0.25f},
  };
  // The two smaller components are divided by the size of the largest and mapped from -1..1 to
  // 0..1: for (2, 1, 0), t is (1 - 1/2) / 2 = 0.25. These values are exact in binary, so plain
  // equality works.
  for (const Case& c : cases) {
    float s = -1, t = -1;
    EXPECT_EQ(SvpCubeFace(&s, &t, c.x, c.y, c.z), c.face) << c.x << " " << c.y << " " << c.z;
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(t, c.t);
  }
}

// A 4x2 level of ARGB texels whose red byte is the texel number.
struct Level {
  std::vector<uint32_t> texels = std::vector<uint32_t>(8);
  uint32_t width = 4, height = 2;
  bool data = true;
  int released = 0;
  Level() {
    // Opaque alpha in the top byte and the texel's number in the red byte, so a sampled red tells
    // which texel was read.
    for (uint32_t i = 0; i < 8; ++i) texels[i] = 0xFF000000u | i << 16;
  }
  static void Texture(void* user, uint32_t, uint32_t, uint32_t, SvpLevelDescription* out) {
    auto* self = static_cast<Level*>(user);
    out->data = self->data ? reinterpret_cast<const uint8_t*>(self->texels.data()) : nullptr;
    // The true size of the storage, whatever width and height claim, so that a test can make the
    // two disagree.
    out->bytes = self->texels.size() * 4;
    out->width = self->width;
    out->height = self->height;
    out->depth = 1;
    out->rowPitch = 16;
    out->texelSize = 4;
    out->format = kSvpTexelArgb;
  }
  static void Release(void* user, SvpLevelDescription*) { ++static_cast<Level*>(user)->released; }
};

struct Sampled {
  float r[4][4];
};

Sampled Sample(Level& level, uint32_t wrap, const float u[4], const float v[4], uint32_t slot = 0) {
  SvpSamplerSlot s;
  s.sampler.texture = 1;
  s.sampler.wrap[0] = s.sampler.wrap[1] = wrap;
  s.sampler.borderColor = 0x80FF0000u;
  s.dimension = kSvpTex2D;
  s.user = &level;
  s.texture = Level::Texture;
  s.release = Level::Release;
  // There is just one slot, so any slot number above 0 is past the end.
  SvpTextureContext context{&s, 1};
  // One row per coordinate and one column per lane. The two rows not copied into stay 0.
  float coords[4][4] = {};
  std::memcpy(coords[0], u, 16);
  std::memcpy(coords[1], v, 16);
  Sampled out;
  SvpSampleTexture(&context, slot, coords, out.r);
  return out;
}

TEST(SvpSampleTexture, PointSamplesPerLane) {
  Level level;
  // Lane 1 scales to column 0.6 * 4 = 2.4 and row 0.9 * 2 = 1.8, which truncate to 2 and 1: texel
  // 1 * 4 + 2 = 6.
  const float u[4] = {0.1f, 0.6f, -0.1f, 1.2f}, v[4] = {0.1f, 0.9f, 0.1f, 0.1f};
  const Sampled s = Sample(level, kSvpWrapRepeat, u, v);
  const float red[4] = {0, 6, 0, 0};  // (0,0), (2,1), (-0 truncates to 0), (4 wraps to 0)
  for (uint32_t L = 0; L < 4; ++L) {
    EXPECT_FLOAT_EQ(s.r[0][L], red[L] / 255.0f) << L;
    EXPECT_EQ(s.r[3][L], 1.0f);
  }
  // Each lane fetches and releases the level for itself.
  EXPECT_EQ(level.released, 4);
  const Sampled b = Sample(level, kSvpWrapBorder, u, v);
  // Lane 3 falls on column 4 of 0..3, so it takes the border colour: red 255 and alpha 128.
  EXPECT_FLOAT_EQ(b.r[0][3], 1.0f);
  EXPECT_FLOAT_EQ(b.r[3][3], 128 / 255.0f);
}

TEST(SvpSampleTexture, MissingLevelsAndSlotsAnswerTheDefault) {
  const float u[4] = {0.5f, 0.5f, 0.5f, 0.5f}, v[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  auto expectDefault = [](const Sampled& s) {
    for (uint32_t L = 0; L < 4; ++L) {
      EXPECT_EQ(s.r[0][L], 0.0f);
      EXPECT_EQ(s.r[1][L], 0.0f);
      EXPECT_EQ(s.r[2][L], 0.0f);
      EXPECT_EQ(s.r[3][L], 1.0f);
    }
  };
  Level noData;
  noData.data = false;
  expectDefault(Sample(noData, kSvpWrapRepeat, u, v));
  Level empty;
  empty.width = 0;
  expectDefault(Sample(empty, kSvpWrapRepeat, u, v));
  // The width is restored so that the height alone makes the level empty.
  empty.width = 4;
  empty.height = 0;
  expectDefault(Sample(empty, kSvpWrapMirror, u, v));
  // A level that claims more texels than its bytes hold.
  Level short_;
  short_.height = 100;
  short_.texels.resize(2);
  // Row 0.9 * 100 = 90 would start at byte 90 * 16 = 1440, far beyond the 8 bytes held.
  const float far[4] = {0.9f, 0.9f, 0.9f, 0.9f};
  expectDefault(Sample(short_, kSvpWrapRepeat, u, far));
  Level level;
  expectDefault(Sample(level, kSvpWrapRepeat, u, v, 3));  // past the slots
  // Left uninitialised, so the sampler has to write all sixteen values even without a context.
  Sampled none;
  float coords[4][4] = {};
  SvpSampleTexture(nullptr, 0, coords, none.r);
  expectDefault(none);
}

}  // namespace
}  // namespace orv::svp
