// The deterministic procedural texture every test-side evaluator samples:
// the IL evaluator and the machine-code executor call these functions with
// the coordinates their own instructions computed, so both see the same
// texture without any image data or filtering.
//
// Shapes. A resource's shape depends only on its id and dimension:
//   width  = 8 << (id % 3)             (8, 16, 32; buffers 64)
//   height = width / 2 for 2D and rect forms, width for cubes, 1 for 1D
//   depth  = 4 for 3D; the layer count for arrays: 3 + id % 2
//   levels = a full chain down to 1x1x1 over width, height and (3D) depth;
//            1 for buffers, rect and multisample forms
//   samples = 4 for multisample forms, else 1
// Level l has each extent (not layers) shifted right by l, at least 1.
//
// Value. Channel k (0..3) of resource `id` at normalised point (u, v, w),
// layer L (an integer) and level-of-detail `lod` (a real number) is, in
// double precision and rounded once to float:
//   p = 0.7 k + 0.31 id
//   t = 0.5 + 0.25 sin(2 pi (u + 0.5 v + 0.25 w) + p)
//           + 0.2 cos(2 pi (0.5 u - v + 0.75 w) + 2 p)
//           + 0.02 L - 0.05 lod
// A smooth function of the coordinates and of lod: a tiny coordinate
// difference gives a tiny value difference. No wrapping, no filtering, no
// texel snapping: a sample reads the function at its point.
//   Float format: the float t.  Int format: RoundEven(t * 256) as an int.
//   UInt format: that, 0 when negative.
//
// Coordinates per dimension (`coords`, floats):
//   1D: u.  1D array: u, layer.  2D: u, v.  2D array: u, v, layer.
//   3D: u, v, w.  Rect: s, t in texels (u = s / width, v = t / height).
//   Cube: a direction x, y, z; (u, v, w) is it divided by its length (0, 0,
//   0 for the zero vector).  Cube array: x, y, z, layer.
//   A layer coordinate picks floor(layer + 0.5) clamped to [0, layers - 1].
//
// Level of detail of a sample, then clamped to [0, levels - 1] (unrounded):
//   Implicit: the bias (a quad's derivatives are not used: both levels
//             would compute them differently and the value hides nothing).
//   Explicit: the given lod.
//   Gradient: 0.5 log2(max(|dx * size|^2, |dy * size|^2)) where size is
//             the level-0 extent of each normalised coordinate (width,
//             height, depth; cubes: width for all three); -inf when both
//             are 0, so 0 after the clamp.
// Shadow (compare) samples: 1.0 when ref <= t of channel 0, else 0.0, in
// all four channels.
//
// Texel offsets (`offsets`, in texels, may be halves): a sample adds
// offset / width (height, depth) of level 0 to u (v, w), a rect sample adds
// them to s, t; a fetch adds them (truncated toward zero) to its integer
// coordinates before the range check.
//
// Texel fetches take integer coordinates at an integer level: outside the
// level's extents, the layer count or the level range they read zeros;
// otherwise the value at the texel centre u = (i + 0.5) / width_l (same for
// v, w) with lod = l, the layer as given. A sample at a texel centre with
// that lod gives the fetch's value. Buffers are 1D at level 0 only.
// Multisample fetches add 0.01 * sample to t (sample within [0, samples)).
#pragma once

#include <cstdint>

#include "tests/eval/op_semantics.h"

namespace orv::eval {

enum class TexDim : uint8_t { Buffer, D1, D1Array, D2, D2Array, D3, Cube, CubeArray, Rect, D2Ms, D2MsArray };
enum class TexFormat : uint8_t { Float, Int, UInt };
enum class LodMode : uint8_t { Implicit, Explicit, Gradient };

struct TexSize {
  uint32_t width = 0, height = 0, depth = 0;  // depth: 3D depth or layer count
  uint32_t levels = 0;
  uint32_t samples = 0;
};
// The extents at `lod` (levels and samples as for the resource); all zero
// for a level past the chain.
TexSize TextureSize(uint32_t resource, TexDim dim, uint32_t lod = 0);

struct SampleRequest {
  float coords[4] = {0, 0, 0, 0};
  LodMode mode = LodMode::Implicit;
  float lod = 0;   // Explicit
  float bias = 0;  // Implicit (and added to Explicit and Gradient as well)
  float dx[3] = {0, 0, 0};
  float dy[3] = {0, 0, 0};
  TexFormat format = TexFormat::Float;
  float offsets[3] = {0, 0, 0};
};
Word4 Sample(uint32_t resource, TexDim dim, const SampleRequest& request);
// Shadow compare against reference `ref` (a float word).
Word4 SampleCompare(uint32_t resource, TexDim dim, const SampleRequest& request, Word ref);
// The level of detail a request ends at (after the clamp).
double SampleLod(uint32_t resource, TexDim dim, const SampleRequest& request);

// Integer coordinates in the order of `coords` above (layer included).
Word4 Texel(uint32_t resource, TexDim dim, const int32_t coords[4], int32_t lod, TexFormat format = TexFormat::Float,
            int32_t sample = 0, const float offsets[3] = nullptr);

// The function itself, for tests and for levels that need one channel.
double TextureValue(uint32_t resource, uint32_t channel, double u, double v, double w, int32_t layer, double lod);

}  // namespace orv::eval
