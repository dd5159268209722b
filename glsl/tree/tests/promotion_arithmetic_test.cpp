// Promotion of additions and comparisons, double precision included.
#include "glsl/tree/tests/promotion_fixture.h"

namespace orv::glsl {
namespace {

using test_support::Vec;

// A float scalar may join a double and the result is double, but vectors of different precision
// are refused. Comparing two vectors yields one bool. In refused rows the last two columns are
// fillers, since the check skips them.
TEST_F(PromotionTest, BinaryArithmeticAndComparison) {
  const BinaryCase cases[] = {
      {"vec3+vec3", EOpAdd, v3, v3, true, EOpAdd, v3},
      {"vec3+float", EOpAdd, v3, f, true, EOpAdd, v3},
      {"vec3+vec4 refused", EOpAdd, v3, v4, false, EOpAdd, f},
      {"mat3+vec3 refused", EOpAdd, m3, v3, false, EOpAdd, f},
      {"dvec3+vec3 refused", EOpAdd, dv3, v3, false, EOpAdd, f},
      {"double+float", EOpAdd, d1, f, true, EOpAdd, d1},
      {"dvec3+dvec3", EOpAdd, dv3, dv3, true, EOpAdd, dv3},
      {"vec3<vec3 bool", EOpLessThan, v3, v3, true, EOpLessThan, Vec(kTypeBool, 1, T)},
  };
  ExpectBinaryCases(cases);
}

}  // namespace
}  // namespace orv::glsl
