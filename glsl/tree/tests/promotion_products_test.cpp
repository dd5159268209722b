// Promotion of products of vectors, matrices and scalars.
#include "glsl/tree/tests/promotion_fixture.h"

namespace orv::glsl {
namespace {

// Matrices are named columns by rows. In a product the columns of the left must equal the rows of
// the right: mat2x3 * mat3x2 matches on 2 and gives 3x3, while mat3x2 * mat3x2 meets 3 with 2 and
// is refused.
TEST_F(PromotionTest, BinaryProducts) {
  const BinaryCase cases[] = {
      {"vec3*mat4x3", EOpMul, v3, m4x3, true, EOpVectorTimesMatrix, v4},
      {"vec4*mat4x3 refused", EOpMul, v4, m4x3, false, EOpMul, f},
      {"mat4x3*vec4", EOpMul, m4x3, v4, true, EOpMatrixTimesVector, v3},
      {"mat2x3*mat3x2", EOpMul, m2x3, m3x2, true, EOpMatrixTimesMatrix, m3},
      {"mat3x2*mat3x2 refused", EOpMul, m3x2, m3x2, false, EOpMul, f},
      {"float*mat3", EOpMul, f, m3, true, EOpMatrixTimesScalar, m3},
      {"mat3*float", EOpMul, m3, f, true, EOpMatrixTimesScalar, m3},
      {"vec3*vec3", EOpMul, v3, v3, true, EOpMul, v3},
      {"float*vec3", EOpMul, f, v3, true, EOpVectorTimesScalar, v3},
      {"dmat3*vec3 keeps double", EOpMul, dm3, v3, true, EOpMatrixTimesVector, dv3},
  };
  ExpectBinaryCases(cases);
}

}  // namespace
}  // namespace orv::glsl
