// Primitive index conversion: the index list of a strip, fan, loop, quad or
// polygon primitive turned into separate lines or triangles, through twenty
// converters (per primitive type, 16-bit then 32-bit indices). Index values
// are copied unchanged; points, lines and triangles answer their input list.
//
// steps x out (PrimBufferCount) is what a caller sizes the output list by;
// PrimConvertedCount is what a converter writes and what a caller draws.
// Counts below the type's first value, an empty loop and types past 9
// write nothing.
#pragma once

#include <array>
#include <cstdint>

namespace orv::formats {

enum PrimType : uint32_t {
  kPrimPoints = 0,
  kPrimLines = 1,
  kPrimLineLoop = 2,
  kPrimLineStrip = 3,
  kPrimTriangles = 4,
  kPrimTriangleStrip = 5,
  kPrimTriangleFan = 6,
  kPrimQuads = 7,
  kPrimQuadStrip = 8,
  kPrimPolygon = 9,
};
inline constexpr uint32_t kPrimTypeCount = 10;

// Per type (entries 10-15 are 0): input vertices per step, vertices before
// the first step, output indices per step.
inline constexpr std::array<uint32_t, 16> kPrimStep = {1, 2, 1, 1, 3, 1, 1, 2, 1, 1};
inline constexpr std::array<uint32_t, 16> kPrimFirst = {0, 0, 0, 1, 0, 2, 2, 0, 2, 2};
inline constexpr std::array<uint32_t, 16> kPrimOut = {1, 2, 2, 2, 3, 3, 3, 3, 3, 3};

// (type, input list, output list, vertex count) -> the list to draw from;
// null for a type past 9.
using PrimIndexConvertFn = const void* (*)(uint32_t type, const void* in, void* out, uint32_t count);

extern const std::array<PrimIndexConvertFn, 2 * kPrimTypeCount> kPrimConverters;

// The converter of a type and index size (2 or 4 bytes); null otherwise.
PrimIndexConvertFn PrimConverterFor(uint32_t type, uint32_t indexBytes);

// steps x out: the output list's size in indices (0 below the first value
// and for types past 9). 64 bits: a loop of 2^31 vertices needs 2^32.
uint64_t PrimBufferCount(uint32_t type, uint32_t count);
// The indices a converter writes, or for the identity types the input's.
uint64_t PrimConvertedCount(uint32_t type, uint32_t count);

}  // namespace orv::formats
