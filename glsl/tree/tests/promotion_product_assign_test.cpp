// Promotion of multiplying assignments.
#include "glsl/tree/tests/promotion_fixture.h"

namespace orv::glsl {
namespace {

// The product must have the type of the left side, which stores it: vec3 * mat4x3 would be a vec4,
// so the assignment is refused. Accepted mixed shapes get a specific operator in place of
// EOpMulAssign.
TEST_F(PromotionTest, BinaryProductAssignments) {
  const BinaryCase cases[] = {
      {"vec3*=mat3", EOpMulAssign, v3, m3, true, EOpVectorTimesMatrixAssign, v3},
      {"vec3*=mat4x3 refused", EOpMulAssign, v3, m4x3, false, EOpMulAssign, f},
      {"float*=vec3 refused", EOpMulAssign, f, v3, false, EOpMulAssign, f},
      {"mat3*=vec3 refused", EOpMulAssign, m3, v3, false, EOpMulAssign, f},
      {"vec3*=float", EOpMulAssign, v3, f, true, EOpVectorTimesScalarAssign, v3},
      {"mat3*=mat3", EOpMulAssign, m3, m3, true, EOpMatrixTimesMatrixAssign, m3},
  };
  ExpectBinaryCases(cases);
}

}  // namespace
}  // namespace orv::glsl
