// Promotion of integer, shift, bitwise, logical and assigning operators.
#include "glsl/tree/tests/promotion_fixture.h"

namespace orv::glsl {
namespace {

using test_support::Vec;

// No operand is converted here, so int and uint never mix. A shift takes its type from the left
// side, which lets one int shift a whole ivec2 but not the reverse. Assigning operators must
// likewise produce the left type: vec3 += float works, float += vec3 does not.
TEST_F(PromotionTest, BinaryIntegerLogicalAndAssign) {
  const BinaryCase cases[] = {
      {"float%float refused", EOpMod, f, f, false, EOpMod, f},
      {"int%int", EOpMod, i1, i1, true, EOpMod, i1},
      {"ivec2<<int", EOpLeftShift, iv2, i1, true, EOpLeftShift, iv2},
      {"int<<ivec2 refused", EOpLeftShift, i1, iv2, false, EOpLeftShift, f},
      {"int&uint refused", EOpAnd, iv2, Vec(kTypeUInt, 2, T), false, EOpAnd, f},
      {"bool||bool", EOpLogicalOr, b1, b1, true, EOpLogicalOr, b1},
      {"int||bool refused", EOpLogicalOr, i1, b1, false, EOpLogicalOr, f},
      {"int+uint refused", EOpAdd, i1, u1, false, EOpAdd, f},
      {"vec3=vec4 refused", EOpAssign, v3, v4, false, EOpAssign, f},
      {"vec3+=float", EOpAddAssign, v3, f, true, EOpAddAssign, v3},
      {"float+=vec3 refused", EOpAddAssign, f, v3, false, EOpAddAssign, f},
  };
  ExpectBinaryCases(cases);
}

}  // namespace
}  // namespace orv::glsl
