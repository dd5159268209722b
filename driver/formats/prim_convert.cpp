#include "driver/formats/prim_convert.h"

#include <cstddef>
#include <utility>

namespace orv::formats {

uint64_t PrimBufferCount(uint32_t type, uint32_t n) {
  if (type >= kPrimTypeCount || n < kPrimFirst[type]) return 0;
  return uint64_t{(n - kPrimFirst[type]) / kPrimStep[type]} * kPrimOut[type];
}

namespace {
// What a converter writes per whole group of input vertices past the first
// value: a quad writes two triangles, a quad strip two per vertex pair. The
// identity types count their input.
struct WholeGroup {
  uint32_t in, out;
};
constexpr WholeGroup kWholeGroup[kPrimTypeCount] = {{1, 1}, {1, 1}, {1, 2}, {1, 2}, {1, 1},
                                                    {1, 3}, {1, 3}, {4, 6}, {2, 6}, {1, 3}};
}  // namespace

uint64_t PrimConvertedCount(uint32_t type, uint32_t n) {
  if (type >= kPrimTypeCount || n < kPrimFirst[type]) return 0;
  return uint64_t{(n - kPrimFirst[type]) / kWholeGroup[type].in} * kWholeGroup[type].out;
}

namespace {

// The rules by type; n is at least the type's first value (and 1 for a loop).
template <uint32_t Type, class Index>
void Convert(const Index* v, Index* out, uint32_t n) {
  if constexpr (Type == kPrimLineLoop) {
    for (uint32_t k = 0; k + 1 < n; ++k) *out++ = v[k], *out++ = v[k + 1];
    *out++ = v[n - 1], *out++ = v[0];
  } else if constexpr (Type == kPrimLineStrip) {
    for (uint32_t k = 0; k + 1 < n; ++k) *out++ = v[k], *out++ = v[k + 1];
  } else if constexpr (Type == kPrimTriangleStrip) {
    const uint32_t a = 3 * (n - 2), pairs = a / 6;
    for (uint32_t k = 0; k < pairs; ++k) {
      const Index* q = v + 2 * k;
      *out++ = q[0], *out++ = q[1], *out++ = q[2];
      *out++ = q[2], *out++ = q[1], *out++ = q[3];
    }
    if (a % 6) *out++ = v[2 * pairs], *out++ = v[2 * pairs + 1], *out++ = v[2 * pairs + 2];
  } else if constexpr (Type == kPrimTriangleFan) {
    for (uint32_t k = 0; k + 2 < n; ++k) *out++ = v[0], *out++ = v[k + 1], *out++ = v[k + 2];
  } else if constexpr (Type == kPrimQuads) {
    for (uint32_t k = 0; k < n / 4; ++k) {
      const Index* q = v + 4 * k;
      *out++ = q[0], *out++ = q[1], *out++ = q[3];
      *out++ = q[1], *out++ = q[2], *out++ = q[3];
    }
  } else if constexpr (Type == kPrimQuadStrip) {
    for (uint32_t k = 0; k < (n - 2) / 2; ++k) {
      const Index* q = v + 2 * k;
      *out++ = q[0], *out++ = q[1], *out++ = q[3];
      *out++ = q[2], *out++ = q[0], *out++ = q[3];
    }
  } else if constexpr (Type == kPrimPolygon) {
    for (uint32_t k = 0; k + 2 < n; ++k) *out++ = v[k + 1], *out++ = v[k + 2], *out++ = v[0];
  }
}

constexpr bool IsIdentity(uint32_t type) {
  return type == kPrimPoints || type == kPrimLines || type == kPrimTriangles;
}

template <uint32_t Type, class Index>
const void* ConvertRoutine(uint32_t type, const void* in, void* out, uint32_t n) {
  if (type >= kPrimTypeCount) return nullptr;
  if constexpr (IsIdentity(Type)) {
    return in;
  } else {
    // Too few vertices (the unsigned step count would wrap) and an empty loop write nothing.
    if (n >= kPrimFirst[Type] && n > 0) Convert<Type>(static_cast<const Index*>(in), static_cast<Index*>(out), n);
    return out;
  }
}

template <std::size_t... T>
constexpr std::array<PrimIndexConvertFn, 2 * kPrimTypeCount> BuildConverters(std::index_sequence<T...>) {
  return {((T % 2) ? ConvertRoutine<T / 2, uint32_t> : ConvertRoutine<T / 2, uint16_t>)...};
}

}  // namespace

constinit const std::array<PrimIndexConvertFn, 2 * kPrimTypeCount> kPrimConverters =
    BuildConverters(std::make_index_sequence<2 * kPrimTypeCount>{});

PrimIndexConvertFn PrimConverterFor(uint32_t type, uint32_t indexBytes) {
  if (type >= kPrimTypeCount || (indexBytes != 2 && indexBytes != 4)) return nullptr;
  return kPrimConverters[2 * type + (indexBytes == 4)];
}

}  // namespace orv::formats
