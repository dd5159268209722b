// The small-float converter against the frexp/ldexp model: named values,
// every exponent with its boundary mantissas, and a strided sample of all
// float patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "driver/formats/pixel_pack.h"
#include "driver/formats/tests/small_float_reference.h"

namespace orv::formats {
namespace {

using test::kF10Shape;
using test::kF11Shape;
using test::kHalfShape;
using test::ReferenceSmallFloat;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Pairs a converter format with the shape that steers the model, so one loop can feed both the
// same input. The name is there to label failures.
struct Kind {
  const SmallFloatFormat* format;
  test::SmallFloatShape shape;
  const char* name;
};
const Kind kKinds[] = {{&kHalfFormat, kHalfShape, "half"}, {&kFloat11Format, kF11Shape, "f11"},
                       {&kFloat10Format, kF10Shape, "f10"}};

// Expected words are literals, so these cases do not depend on the model. The f11 maximum is (2 -
// 2^-6) * 2^15 = 65024, encoded as 30 << 6 | 63 = 0x7BF, and 65025, infinity and a positive NaN
// must land there too. A negative input to an unsigned format gives 0 even when it is a NaN
// (0xFFC00000), while half keeps the sign of a value that truncates away.
TEST(FloatToSmallFloat, NamedValues) {
  struct Case {
    const SmallFloatFormat* format;
    uint32_t in;
    uint32_t out;
  } cases[] = {
      {&kHalfFormat, Bits(1.0f), 0x3C00},
      {&kHalfFormat, Bits(-0.0f), 0x8000},
      {&kHalfFormat, Bits(65504.0f), 0x7BFF},
      {&kHalfFormat, Bits(70000.0f), 0x7BFF},
      {&kHalfFormat, Bits(INFINITY), 0x7BFF},
      {&kHalfFormat, Bits(-INFINITY), 0xFBFF},
      {&kHalfFormat, 0x7FC00000, 0x7BFF},
      {&kHalfFormat, Bits(std::ldexp(1.0f, -24)), 0x0001},
      {&kHalfFormat, Bits(std::ldexp(1.0f, -26)), 0},
      {&kHalfFormat, Bits(-std::ldexp(1.0f, -26)), 0x8000},
      {&kHalfFormat, Bits(0.3333333f), 0x3555},  // truncated, not rounded (0x3555.5)
      {&kFloat11Format, Bits(-1.0f), 0},
      {&kFloat10Format, Bits(-1.0f), 0},
      {&kFloat11Format, 0xFFC00000, 0},
      {&kFloat11Format, Bits(65024.0f), 0x7BF},
      {&kFloat11Format, Bits(65025.0f), 0x7BF},
      {&kFloat11Format, Bits(INFINITY), 0x7BF},
      {&kFloat11Format, 0x7FC00000, 0x7BF},
      {&kFloat11Format, Bits(1.0f), 0x3C0},
      {&kFloat10Format, Bits(64512.0f), 0x3DF},
      {&kFloat10Format, Bits(1e9f), 0x3DF},
      {&kFloat10Format, Bits(1.0f), 0x1E0},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToSmallFloat(c.in, *c.format), c.out) << std::hex << c.in;
}

// Half drops 13 of the 23 mantissa bits, so 0x1FFF is the largest part it cuts off and 0x2000 the
// smallest it keeps for normal results; f10 drops 18, which makes 0x3FFFF its largest lost part.
// Exponent 255 covers infinity (m = 0) and NaNs (the other m).
TEST(FloatToSmallFloat, EveryExponentAtItsBoundaries) {
  for (const Kind& kind : kKinds) {
    for (uint32_t sign : {0u, 0x80000000u})
      for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t m : {0u, 1u, 0x1FFFu, 0x2000u, 0x3FFFFu, 0x400000u, 0x7FFFFFu}) {
          const uint32_t x = sign | e << 23 | m;
          ASSERT_EQ(FloatToSmallFloat(x, *kind.format), ReferenceSmallFloat(x, kind.shape))
              << kind.name << " " << std::hex << x;
        }
    // The overflow threshold and the smallest normal from both sides.
    for (uint32_t edge : {kind.format->overflowThreshold, kind.format->smallestNormal})
      for (uint32_t x = edge - 2; x != edge + 3; ++x)
        ASSERT_EQ(FloatToSmallFloat(x, *kind.format), ReferenceSmallFloat(x, kind.shape)) << kind.name << x;
  }
}

TEST(FloatToSmallFloat, StridedSampleOfAllPatterns) {
  for (const Kind& kind : kKinds) {
    uint32_t mismatches = 0;
    // The counter has 64 bits because a 32-bit one could not pass 0xFFFFFFFF to end the loop. The
    // odd stride keeps the low mantissa bits changing, where 4096 would leave the low 12 at zero.
    for (uint64_t x = 0; x <= 0xFFFFFFFFu; x += 4093) {
      const uint32_t got = FloatToSmallFloat(uint32_t(x), *kind.format);
      // The count rises only on a mismatch, and reports stop after five per kind to keep a broken
      // format's output short.
      if (got != ReferenceSmallFloat(uint32_t(x), kind.shape) && mismatches++ < 5)
        ADD_FAILURE() << kind.name << " " << std::hex << x << " -> " << got;
      // Nothing above the format's bits.
      if (got >> kind.format->totalBits) ADD_FAILURE() << kind.name << " wide " << std::hex << x;
    }
  }
}

}  // namespace
}  // namespace orv::formats
