// Converters against triangle and line sets written from the definitions of
// the primitives (not from the converters' rules), for both index sizes,
// with guard words after the written part; counts below the first value,
// empty loops and unknown types.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/formats/prim_convert.h"

namespace orv::formats {
namespace {

using Prims = std::vector<std::vector<uint32_t>>;

// What each primitive type draws, by its definition: indices are vertex
// positions 0..n-1, mapped through the input list by the caller.
Prims Expected(uint32_t type, uint32_t n) {
  Prims p;
  switch (type) {
    case kPrimLineLoop:
      for (uint32_t k = 0; k < n; ++k) p.push_back({k, (k + 1) % n});
      break;
    case kPrimLineStrip:
      for (uint32_t k = 1; k < n; ++k) p.push_back({k - 1, k});
      break;
    case kPrimTriangleStrip:
      // Triangle k uses k, k+1, k+2; odd ones swap the first two to keep the winding.
      for (uint32_t k = 0; k + 2 < n; ++k)
        p.push_back(k % 2 ? std::vector<uint32_t>{k + 1, k, k + 2} : std::vector<uint32_t>{k, k + 1, k + 2});
      break;
    case kPrimTriangleFan:
      for (uint32_t k = 1; k + 1 < n; ++k) p.push_back({0, k, k + 1});
      break;
    case kPrimPolygon:
      for (uint32_t k = 1; k + 1 < n; ++k) p.push_back({k, k + 1, 0});
      break;
    case kPrimQuads:
      for (uint32_t q = 0; q + 4 <= n; q += 4) {
        p.push_back({q, q + 1, q + 3});
        p.push_back({q + 1, q + 2, q + 3});
      }
      break;
    case kPrimQuadStrip:
      for (uint32_t q = 0; q + 4 <= n; q += 2) {
        p.push_back({q, q + 1, q + 3});
        p.push_back({q + 2, q, q + 3});
      }
      break;
  }
  return p;
}

template <class Index>
void CheckConversions(uint32_t indexBytes) {
  constexpr Index kGuard = Index(0xBEEF);
  for (uint32_t type : {kPrimLineLoop, kPrimLineStrip, kPrimTriangleStrip, kPrimTriangleFan, kPrimQuads,
                        kPrimQuadStrip, kPrimPolygon}) {
    for (uint32_t n = 0; n <= 13; ++n) {
      std::vector<Index> in(n);
      for (uint32_t k = 0; k < n; ++k) in[k] = Index(100 + 7 * k);  // distinct, not positions
      const uint64_t buffer = PrimBufferCount(type, n);
      std::vector<Index> out(buffer + 4, kGuard);
      const void* got = PrimConverterFor(type, indexBytes)(type, in.data(), out.data(), n);
      ASSERT_EQ(got, out.data());
      std::vector<Index> want;
      for (const auto& prim : Expected(type, n))
        for (uint32_t v : prim) want.push_back(in[v]);
      ASSERT_EQ(PrimConvertedCount(type, n), want.size()) << "type " << type << " n " << n;
      ASSERT_LE(want.size(), buffer);
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << "type " << type << " n " << n << " @" << i;
      for (size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "type " << type << " n " << n;
    }
  }
}

TEST(PrimConvert, EveryTypeAgainstItsDefinition16) { CheckConversions<uint16_t>(2); }
TEST(PrimConvert, EveryTypeAgainstItsDefinition32) { CheckConversions<uint32_t>(4); }

TEST(PrimConvert, NamedCases) {
  const uint16_t v[6] = {10, 11, 12, 13, 14, 15};
  uint16_t out[16] = {};
  kPrimConverters[2 * kPrimLineLoop](kPrimLineLoop, v, out, 1);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 10);
  // A strip of five: one pair, then the last triangle.
  kPrimConverters[2 * kPrimTriangleStrip](kPrimTriangleStrip, v, out, 5);
  const uint16_t strip[9] = {10, 11, 12, 12, 11, 13, 12, 13, 14};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], strip[i]) << i;
  EXPECT_EQ(PrimBufferCount(kPrimQuads, 6), 9u);  // the buffer size overcounts what is written
  EXPECT_EQ(PrimConvertedCount(kPrimQuads, 6), 6u);
  EXPECT_EQ(PrimBufferCount(kPrimQuadStrip, 5), 9u);
  EXPECT_EQ(PrimConvertedCount(kPrimQuadStrip, 5), 6u);
  // Counts of huge draws do not wrap.
  EXPECT_EQ(PrimBufferCount(kPrimLineLoop, 0x80000000u), uint64_t{1} << 32);
  EXPECT_EQ(PrimConvertedCount(kPrimTriangleFan, 0xFFFFFFFFu), 3 * uint64_t{0xFFFFFFFDu});
}

TEST(PrimConvert, IdentityTypesReturnTheirInputAndWriteNothing) {
  const uint32_t v[3] = {1, 2, 3};
  uint32_t out[3] = {7, 7, 7};
  for (uint32_t type : {kPrimPoints, kPrimLines, kPrimTriangles}) {
    for (uint32_t bytes : {2u, 4u}) {
      EXPECT_EQ(PrimConverterFor(type, bytes)(type, v, out, 3), v);
      EXPECT_EQ(PrimConvertedCount(type, 3), 3u);
    }
  }
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(out[2], 7u);
}

TEST(PrimConvert, BadCountsAndTypesWriteNothing) {
  const uint32_t v[2] = {1, 2};
  uint32_t out[2] = {7, 7};
  // Counts below the first value would make the step count wrap; an empty loop would read v[-1].
  const struct {
    uint32_t type, n;
  } cases[] = {{kPrimLineLoop, 0}, {kPrimLineStrip, 0}, {kPrimTriangleStrip, 1}, {kPrimTriangleFan, 0},
               {kPrimQuadStrip, 1}, {kPrimPolygon, 1}, {kPrimQuads, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(kPrimConverters[2 * c.type + 1](c.type, v, out, c.n), out);
    EXPECT_EQ(PrimConvertedCount(c.type, c.n), 0u) << c.type;
  }
  EXPECT_EQ(out[0], 7u);
  EXPECT_EQ(out[1], 7u);
  EXPECT_EQ(PrimBufferCount(kPrimTriangleStrip, 1), 0u);
  // Types past 9 have no converter, and a converter handed one answers null.
  EXPECT_EQ(PrimConverterFor(10, 2), nullptr);
  EXPECT_EQ(PrimConverterFor(kPrimQuads, 3), nullptr);
  EXPECT_EQ(kPrimConverters[2 * kPrimQuads](12, v, out, 2), nullptr);
  EXPECT_EQ(PrimConvertedCount(15, 100), 0u);
  EXPECT_EQ(kPrimStep[12], 0u);
}

}  // namespace
}  // namespace orv::formats
