/*
 * Checks the procedural textures, whose size and texel values come from a resource number, a
 * dimension and a level. Sizes are tested first, then the agreement of the two ways to read: Texel
 * with integer positions and Sample with coordinates. Later tests cover offsets, reads outside the
 * texture, smoothness, the choice of level, cube directions, depth comparison and integer formats.
 * Most expected values come from the other route or from a neighbouring sample, so the tests do
 * not repeat the texel formula.
 */
#include "tests/eval/procedural_texture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orv::eval {
namespace {

// Each level halves width and height with a floor of 1: resource 1 is 16 by 8, so level 4 is 1 by
// 1 although 8 >> 4 is 0. The level count follows the longest side, 16, 8, 4, 2, 1 making five,
// and a level past the end gives a default TexSize.
TEST(ProceduralTexture, ShapesPerDimension) {
  struct Case {
    uint32_t resource;
    TexDim dim;
    uint32_t lod;
    TexSize size;
  } cases[] = {
      {0, TexDim::D2, 0, {8, 4, 1, 4, 1}},
      {1, TexDim::D2, 0, {16, 8, 1, 5, 1}},
      {1, TexDim::D2, 4, {1, 1, 1, 5, 1}},
      {1, TexDim::D2, 5, {}},  // past the chain
      {2, TexDim::D1, 0, {32, 1, 1, 6, 1}},
      {0, TexDim::D3, 3, {1, 1, 1, 4, 1}},
      {0, TexDim::D2Array, 2, {2, 1, 3, 4, 1}},  // layers do not shrink
      {1, TexDim::CubeArray, 0, {16, 16, 4, 5, 1}},
      {0, TexDim::Buffer, 0, {64, 1, 1, 1, 1}},
      {0, TexDim::Rect, 0, {8, 4, 1, 1, 1}},
      {0, TexDim::D2Ms, 0, {8, 4, 1, 1, 4}},
  };
  for (const Case& c : cases) {
    const TexSize s = TextureSize(c.resource, c.dim, c.lod);
    EXPECT_EQ(s.width, c.size.width) << static_cast<int>(c.dim) << " lod " << c.lod;
    EXPECT_EQ(s.height, c.size.height) << static_cast<int>(c.dim) << " lod " << c.lod;
    EXPECT_EQ(s.depth, c.size.depth) << static_cast<int>(c.dim) << " lod " << c.lod;
    EXPECT_EQ(s.levels, c.size.levels) << static_cast<int>(c.dim) << " lod " << c.lod;
    EXPECT_EQ(s.samples, c.size.samples) << static_cast<int>(c.dim) << " lod " << c.lod;
  }
}

// A fetch reads the sample at the texel's centre, so the two routes agree.
TEST(ProceduralTexture, FetchIsTheSampleAtTheTexelCentre) {
  const int32_t at[4] = {3, 1, 2, 0};
  SampleRequest r;
  // Texel 3 of a row of 8 has its centre at 3.5 / 8 in normalised coordinates; a coordinate of 3 /
  // 8 would sit on the edge between two texels.
  r.coords[0] = 3.5f / 8;
  r.coords[1] = 1.5f / 4;
  r.coords[2] = 2.2f;  // the layer, rounded
  r.mode = LodMode::Explicit;
  EXPECT_EQ(Sample(0, TexDim::D2Array, r), Texel(0, TexDim::D2Array, at, 0));
  const int32_t level1[4] = {1, 0, 0, 0};
  // Level 1 of the 8 by 4 texture is 4 by 2, so the divisors shrink with it.
  r.coords[0] = 1.5f / 4;
  r.coords[1] = 0.5f / 2;
  r.lod = 1;
  EXPECT_EQ(Sample(0, TexDim::D2, r), Texel(0, TexDim::D2, level1, 1));
  // The rect form takes texels.
  SampleRequest rect;
  rect.coords[0] = 3.5f;
  rect.coords[1] = 1.5f;
  EXPECT_EQ(Sample(0, TexDim::Rect, rect), Texel(0, TexDim::Rect, at, 0));
}

TEST(ProceduralTexture, TexelOffsetsMoveBothRoutesAlike) {
  const int32_t at[4] = {2, 1, 0, 0};
  const float offsets[3] = {1, -1, 0};
  // The position (2, 1) with the offsets (1, -1) applied.
  const int32_t moved[4] = {3, 0, 0, 0};
  EXPECT_EQ(Texel(1, TexDim::D2, at, 0, TexFormat::Float, 0, offsets), Texel(1, TexDim::D2, moved, 0));
  SampleRequest r;
  r.coords[0] = 2.5f / 16;
  r.coords[1] = 1.5f / 8;
  r.offsets[0] = 1;
  r.offsets[1] = -1;
  EXPECT_EQ(Sample(1, TexDim::D2, r), Texel(1, TexDim::D2, moved, 0));
  // Offset to x = -1. The offset position is range checked like a plain one and reads zero; it is
  // not clamped to the edge.
  const float out[3] = {-3, 0, 0};
  EXPECT_EQ(Texel(1, TexDim::D2, at, 0, TexFormat::Float, 0, out), Word4{});
}

TEST(ProceduralTexture, OutOfRangeFetchesReadZero) {
  // Each row steps just outside one limit of the 8 by 4 array with 3 layers and 4 levels, so a
  // missing check shows up alone.
  const int32_t cases[][5] = {
      // x, y, layer, lod, sample
      {8, 0, 0, 0, 0}, {-1, 0, 0, 0, 0}, {0, 4, 0, 0, 0}, {0, 0, 3, 0, 0}, {0, 0, 0, 4, 0}, {0, 0, 0, -1, 0},
  };
  for (const auto& c : cases) {
    const int32_t at[4] = {c[0], c[1], c[2], 0};
    EXPECT_EQ(Texel(0, TexDim::D2Array, at, c[3]), Word4{}) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
  }
  const int32_t at[4] = {0, 0, 0, 0};
  EXPECT_EQ(Texel(0, TexDim::D2Ms, at, 0, TexFormat::Float, 4), Word4{});
  // Samples of one texel hold different values, so ignoring the sample index would be noticed.
  EXPECT_NE(Texel(0, TexDim::D2Ms, at, 0, TexFormat::Float, 3), Texel(0, TexDim::D2Ms, at, 0));
}

TEST(ProceduralTexture, SmoothInCoordinatesAndLod) {
  SampleRequest a, b;
  a.coords[0] = b.coords[0] = 0.3f;
  a.coords[1] = 0.7f;
  // The next float above 0.7: the smallest possible change of the coordinate has to stay within
  // the texture error bound.
  b.coords[1] = std::nextafter(0.7f, 1.0f);
  a.mode = b.mode = LodMode::Explicit;
  a.lod = b.lod = 1.25f;
  const Word4 x = Sample(1, TexDim::D2, a), y = Sample(1, TexDim::D2, b);
  for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(WithinBound(OpClass::Texture, x[k], y[k])) << k;
  // Channels differ, and lod moves the value.
  EXPECT_NE(x[0], x[1]);
  b.coords[1] = a.coords[1];
  b.lod = 2.25f;
  // One whole level further, from 1.25 to 2.25, lowers the value by 0.05.
  EXPECT_NEAR(AsFloat(Sample(1, TexDim::D2, b)[0]), AsFloat(x[0]) - 0.05f, 1e-6f);
}

TEST(ProceduralTexture, LevelOfDetail) {
  SampleRequest r;
  EXPECT_EQ(SampleLod(1, TexDim::D2, r), 0.0);  // implicit: the bias only
  r.bias = 1.5f;
  EXPECT_EQ(SampleLod(1, TexDim::D2, r), 1.5);
  r.bias = 9;
  EXPECT_EQ(SampleLod(1, TexDim::D2, r), 4.0);  // clamped to the last level
  r.bias = 0;
  r.mode = LodMode::Gradient;
  r.dx[0] = 4.0f / 16;  // four texels across x
  r.dy[1] = 1.0f / 8;
  // Level 0 is 16 by 8, so the x gradient covers 4 texels and the y gradient 1; the longer one
  // counts, and log2(4) is 2.
  EXPECT_DOUBLE_EQ(SampleLod(1, TexDim::D2, r), 2.0);
  r.dx[0] = 0;
  r.dy[1] = 0;
  EXPECT_EQ(SampleLod(1, TexDim::D2, r), 0.0);  // zero gradients
  r.mode = LodMode::Explicit;
  // A NaN level must come out as level 0 and not spread into the sampled value.
  r.lod = NAN;
  EXPECT_EQ(SampleLod(1, TexDim::D2, r), 0.0);
}

TEST(ProceduralTexture, CubeDirectionsAndCompare) {
  SampleRequest a, b;
  a.coords[0] = 1;
  a.coords[1] = 2;
  a.coords[2] = -2;
  b.coords[0] = 3;  // the same direction, three times as long
  b.coords[1] = 6;
  b.coords[2] = -6;
  const Word4 x = Sample(0, TexDim::Cube, a);
  const Word4 y = Sample(0, TexDim::Cube, b);
  for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(WithinBound(OpClass::Texture, x[k], y[k])) << k;
  // A zero direction has no largest component to divide by, yet must not give NaN.
  const Word4 zero = Sample(0, TexDim::Cube, SampleRequest{});
  EXPECT_FALSE(std::isnan(AsFloat(zero[0])));
  const float t = AsFloat(x[0]);
  EXPECT_EQ(SampleCompare(0, TexDim::Cube, a, Bits(t)), (Word4{kOne, kOne, kOne, kOne}));
  // The reference equal to the texel passed above; one float step higher must fail, so the test is
  // reference <= texel.
  EXPECT_EQ(SampleCompare(0, TexDim::Cube, a, Bits(std::nextafter(t, 2.0f))), Word4{});
}

// The integer form is the float form times 256, rounded to nearest: 0.5 would read as 128.
TEST(ProceduralTexture, IntegerFormats) {
  SampleRequest r;
  r.coords[0] = 0.1f;
  r.format = TexFormat::Int;
  const Word4 i = Sample(2, TexDim::D1, r);
  r.format = TexFormat::Float;
  const Word4 f = Sample(2, TexDim::D1, r);
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(static_cast<int32_t>(i[k]), static_cast<int32_t>(std::nearbyint(AsFloat(f[k]) * 256))) << k;
}

}  // namespace
}  // namespace orv::eval
