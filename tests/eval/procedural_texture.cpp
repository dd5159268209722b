/*
 * Evaluates a texture as a closed formula in place of image data. Sampling turns a request into a
 * normalised point, a layer and a clamped level of detail, evaluates the formula once per channel
 * and encodes the four results; a fetch checks integer coordinates against the level's extents and
 * feeds texel centres to the same formula. Both paths take their shapes from one table indexed by
 * dimension, so they agree on extents, layers and levels. Nothing is stored between calls, so
 * results depend on the arguments alone.
 */
#include "tests/eval/procedural_texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace orv::eval {

namespace {

// Which coordinates a dimension reads: normalised extents, the layer's
// position in `coords`, and the extents of a size query.
struct DimRow {
  TexDim dim;
  uint8_t extents;   // normalised coordinates (u; u, v; u, v, w)
  int8_t layer;      // index of the layer coordinate, -1 for none
  bool cube;         // a direction, not a point
  bool texels;       // coordinates in texels (rect)
  bool mipmapped;
  bool multisample;
};
// Indexed directly by the TexDim value, so rows must follow the enumerators' order.
constexpr DimRow kDims[] = {
    {TexDim::Buffer, 1, -1, false, false, false, false},
    {TexDim::D1, 1, -1, false, false, true, false},
    {TexDim::D1Array, 1, 1, false, false, true, false},
    {TexDim::D2, 2, -1, false, false, true, false},
    {TexDim::D2Array, 2, 2, false, false, true, false},
    {TexDim::D3, 3, -1, false, false, true, false},
    {TexDim::Cube, 3, -1, true, false, true, false},
    {TexDim::CubeArray, 3, 3, true, false, true, false},
    {TexDim::Rect, 2, -1, false, true, false, false},
    {TexDim::D2Ms, 2, -1, false, false, false, true},
    {TexDim::D2MsArray, 2, 2, false, false, false, true},
};
// Checks order but not completeness: a new TexDim needs its own row too, because RowOf maps any
// value past the end onto the last row.
constexpr bool DimsInOrder() {
  for (size_t i = 0; i < std::size(kDims); ++i)
    if (static_cast<size_t>(kDims[i].dim) != i) return false;
  return true;
}
static_assert(DimsInOrder());

const DimRow& RowOf(TexDim dim) { return kDims[std::min(static_cast<size_t>(dim), std::size(kDims) - 1)]; }

// Level-0 shape.
TexSize BaseSize(uint32_t resource, TexDim dim) {
  const DimRow& row = RowOf(dim);
  TexSize s;
  s.width = dim == TexDim::Buffer ? 64 : 8u << (resource % 3);
  s.height = row.cube ? s.width : row.extents >= 2 ? std::max(1u, s.width / 2) : 1;
  s.depth = dim == TexDim::D3 ? 4 : row.layer >= 0 ? 3 + resource % 2 : 1;
  s.samples = row.multisample ? 4 : 1;
  s.levels = 1;
  if (row.mipmapped) {
    // The bit width of the largest extent counts the halvings down to 1: a 16x8 texture gives
    // bit_width(16) = 5 levels, 16, 8, 4, 2 and 1 wide.
    uint32_t largest = std::max(s.width, s.height);
    if (dim == TexDim::D3) largest = std::max(largest, s.depth);
    s.levels = static_cast<uint32_t>(std::bit_width(largest));
  }
  return s;
}

// Rounds to float before scaling, so the integer formats derive from the same float word that the
// Float format returns. For example, 0.5 becomes 128, and -0.05 becomes -13 as Int but 0 as UInt.
Word4 Encode(const double t[4], TexFormat format) {
  Word4 out{};
  for (size_t k = 0; k < 4; ++k) {
    const Word f = Bits(static_cast<float>(t[k]));
    if (format == TexFormat::Float) {
      out[k] = f;
    } else {
      Word i = FToIRoundEven(FMul(f, Bits(256.0f)));
      if (format == TexFormat::UInt && static_cast<int32_t>(i) < 0) i = 0;
      out[k] = i;
    }
  }
  return out;
}

// Clamps while still in double, so a huge or infinite coordinate never reaches the integer cast.
// With 3 layers, 1.5 picks layer 2 and 7.2 is also held to 2.
int32_t PickLayer(float coord, uint32_t layers) {
  const double l = std::floor(static_cast<double>(coord) + 0.5);
  if (!(l > 0)) return 0;  // NaN too
  return static_cast<int32_t>(std::min(l, static_cast<double>(layers - 1)));
}

// The normalised point a request reads.
void Point(uint32_t resource, TexDim dim, const float coords[4], const float offsets[3], double uvw[3],
           int32_t* layer) {
  const DimRow& row = RowOf(dim);
  const TexSize size = BaseSize(resource, dim);
  const double extent[3] = {static_cast<double>(size.width), static_cast<double>(size.height),
                            static_cast<double>(dim == TexDim::D3 ? size.depth : 1)};
  uvw[0] = uvw[1] = uvw[2] = 0;
  for (int i = 0; i < row.extents; ++i) uvw[i] = coords[i];
  if (!row.cube)
    for (int i = 0; i < row.extents; ++i) uvw[i] += row.texels ? offsets[i] : offsets[i] / extent[i];
  // Cube offsets were skipped above because a direction has no texel grid to step along. The
  // length test keeps the zero vector from dividing by zero.
  if (row.cube) {
    const double length = std::sqrt(uvw[0] * uvw[0] + uvw[1] * uvw[1] + uvw[2] * uvw[2]);
    for (int i = 0; i < 3; ++i) uvw[i] = length > 0 ? uvw[i] / length : 0;
  }
  // Rect offsets are already in texels, so they are added first and divided by the extent together
  // with the coordinate.
  if (row.texels) {
    uvw[0] /= size.width;
    uvw[1] /= size.height;
  }
  *layer = row.layer >= 0 ? PickLayer(coords[row.layer], size.depth) : 0;
}

}  // namespace

TexSize TextureSize(uint32_t resource, TexDim dim, uint32_t lod) {
  TexSize s = BaseSize(resource, dim);
  // Must come before the shifts, which are undefined for counts of 32 or more. The zero levels
  // field is how Texel recognises a level past the chain.
  if (lod >= s.levels) return TexSize{};
  const DimRow& row = RowOf(dim);
  s.width = std::max(1u, s.width >> lod);
  if (row.extents >= 2) s.height = std::max(1u, s.height >> lod);
  if (dim == TexDim::D3) s.depth = std::max(1u, s.depth >> lod);
  return s;
}

// At layer 0 and lod 0 the value stays within 0.05 to 0.95. Higher levels lower it, and at lod 5
// it can fall below zero, which is when the UInt clamp in Encode matters. The phase p differs by
// channel and resource, so mixing them up changes the result.
double TextureValue(uint32_t resource, uint32_t channel, double u, double v, double w, int32_t layer, double lod) {
  constexpr double kTwoPi = 2 * std::numbers::pi;
  const double p = 0.7 * channel + 0.31 * resource;
  return 0.5 + 0.25 * std::sin(kTwoPi * (u + 0.5 * v + 0.25 * w) + p) +
         0.2 * std::cos(kTwoPi * (0.5 * u - v + 0.75 * w) + 2 * p) + 0.02 * layer - 0.05 * lod;
}

double SampleLod(uint32_t resource, TexDim dim, const SampleRequest& request) {
  const TexSize size = BaseSize(resource, dim);
  double lod = request.bias;
  if (request.mode == LodMode::Explicit) lod += request.lod;
  if (request.mode == LodMode::Gradient) {
    const DimRow& row = RowOf(dim);
    const double extent[3] = {static_cast<double>(size.width),
                              static_cast<double>(row.cube ? size.width : size.height),
                              static_cast<double>(row.cube ? size.width : size.depth)};
    double x = 0, y = 0;
    for (int i = 0; i < row.extents; ++i) {
      const double sx = (row.texels ? 1.0 : extent[i]) * request.dx[i];
      const double sy = (row.texels ? 1.0 : extent[i]) * request.dy[i];
      x += sx * sx;
      y += sy * sy;
    }
    // Half the log of a squared length is the log of the length, which saves a square root. With
    // width 8, a dx of 0.25 in u spans 2 texels: x = 4, log2 gives 2, and the level is 1.
    lod += 0.5 * std::log2(std::max(x, y));
  }
  // Written as a negated test so that NaN takes this branch; the bias is already included, so it
  // can lift a level only before the clamp.
  if (!(lod > 0)) return 0;  // NaN and -inf too
  return std::min(lod, static_cast<double>(size.levels - 1));
}

Word4 Sample(uint32_t resource, TexDim dim, const SampleRequest& request) {
  double uvw[3];
  int32_t layer = 0;
  Point(resource, dim, request.coords, request.offsets, uvw, &layer);
  const double lod = SampleLod(resource, dim, request);
  double t[4];
  for (uint32_t k = 0; k < 4; ++k) t[k] = TextureValue(resource, k, uvw[0], uvw[1], uvw[2], layer, lod);
  return Encode(t, request.format);
}

Word4 SampleCompare(uint32_t resource, TexDim dim, const SampleRequest& request, Word ref) {
  // The copy forces Float because the comparison reads channel 0 as a float word, whatever format
  // the caller asked for. A NaN reference compares false and gives 0.
  SampleRequest floats = request;
  floats.format = TexFormat::Float;
  const Word r = FLe(ref, Sample(resource, dim, floats)[0]) ? kOne : 0u;
  return {r, r, r, r};
}

Word4 Texel(uint32_t resource, TexDim dim, const int32_t coords[4], int32_t lod, TexFormat format, int32_t sample,
            const float offsets[3]) {
  const DimRow& row = RowOf(dim);
  // Checked before the cast below, which would turn a negative level into a large unsigned one.
  if (lod < 0) return {};
  const TexSize size = TextureSize(resource, dim, static_cast<uint32_t>(lod));
  if (size.levels == 0) return {};
  if (sample < 0 || static_cast<uint32_t>(sample) >= size.samples) return {};
  const uint32_t extent[3] = {size.width, size.height, dim == TexDim::D3 ? size.depth : 1u};
  double uvw[3] = {0, 0, 0};
  for (int i = 0; i < row.extents; ++i) {
    // The sum is made in 64 bits so that a coordinate near the int32 limits cannot wrap back into
    // range. The offset is truncated on its own first, so -0.5 moves nothing.
    const int64_t at = int64_t{coords[i]} + (offsets != nullptr ? static_cast<int64_t>(offsets[i]) : 0);
    if (at < 0 || at >= extent[i]) return {};
    // Texel 3 of a level 8 wide lies at (3 + 0.5) / 8 = 0.4375.
    uvw[i] = (static_cast<double>(at) + 0.5) / extent[i];
  }
  int32_t layer = 0;
  if (row.layer >= 0) {
    layer = coords[row.layer];
    // Unlike PickLayer, a fetch does not clamp: a layer outside the array reads zeros.
    if (layer < 0 || static_cast<uint32_t>(layer) >= size.depth) return {};
  }
  double t[4];
  for (uint32_t k = 0; k < 4; ++k)
    t[k] = TextureValue(resource, k, uvw[0], uvw[1], uvw[2], layer, lod) + 0.01 * sample;
  return Encode(t, format);
}

}  // namespace orv::eval
