#version 420
// One constant call per family of built-ins, each as an array size that is
// valid only when the call is folded to its value.
out vec4 color;
void main() {
  float trig[int(sin(0.0) + cos(0.0) + tan(0.0) + asin(0.0) + acos(1.0) + atan(0.0, 1.0) + sinh(0.0) +
                 cosh(0.0) + tanh(0.0) + asinh(0.0) + acosh(1.0) + atanh(0.0)) == 2 ? 1 : -1];
  float exponential[int(pow(2.0, 3.0) + exp(0.0) + log(1.0) + exp2(2.0) + log2(8.0) + sqrt(16.0) +
                        inversesqrt(0.25)) == 22 ? 1 : -1];
  float common[int(abs(-2.0) + sign(-1.0) + floor(2.5) + trunc(2.5) + round(2.25) + roundEven(2.5) + ceil(2.5) +
                   fract(2.5) * 2.0 + mod(7.0, 4.0) + min(1.0, 2.0) + max(1.0, 2.0) + clamp(5.0, 0.0, 1.0) +
                   mix(0.0, 4.0, 0.5) + step(0.5, 1.0) + smoothstep(0.0, 1.0, 2.0)) == 24 ? 1 : -1];
  float integerCommon[abs(-3) + sign(-2) + min(4, 9) + clamp(7, 0, 5) + int(max(2u, 7u)) == 18 ? 1 : -1];
  float tests[isnan(intBitsToFloat(0x7fc00000)) && isinf(uintBitsToFloat(0x7f800000u)) && !isnan(1.0) ? 1 : -1];
  float bits[floatBitsToInt(1.0) == 0x3f800000 && floatBitsToUint(2.0) == 0x40000000u &&
             intBitsToFloat(0x40400000) == 3.0 ? 1 : -1];
  float fused[int(fma(2.0, 3.0, 1.0) + ldexp(1.0, 3)) == 15 ? 1 : -1];
  float pack[packUnorm2x16(vec2(1.0, 0.0)) == 0xffffu && packHalf2x16(vec2(1.0, 0.0)) == 0x3c00u &&
             packUnorm4x8(vec4(0.0, 1.0, 0.0, 0.0)) == 0xff00u ? 1 : -1];
  float unpack[int(unpackUnorm2x16(0xffffu).x + unpackHalf2x16(0x4000u).x + unpackUnorm4x8(0xffu).x) == 4 ? 1 : -1];
  float geometric[int(length(vec2(3.0, 4.0)) + distance(vec2(0.0), vec2(6.0, 8.0)) +
                      dot(vec2(1.0, 2.0), vec2(3.0, 4.0)) + cross(vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0)).z +
                      normalize(vec2(0.0, 2.0)).y + faceforward(vec2(1.0), vec2(1.0), vec2(-1.0)).x +
                      reflect(vec2(1.0, -1.0), vec2(0.0, 1.0)).y +
                      refract(vec2(0.0, -1.0), vec2(0.0, 1.0), 1.0).y) == 29 ? 1 : -1];
  float matrix[int(matrixCompMult(mat2(2.0), mat2(3.0))[1][1] + outerProduct(vec3(1.0), vec2(2.0))[1][2] +
                   transpose(mat2(1.0, 2.0, 3.0, 4.0))[0][1] + determinant(mat2(2.0)) +
                   inverse(mat2(0.5))[0][0]) == 17 ? 1 : -1];
  float relational[all(lessThan(vec2(1.0), vec2(2.0))) && all(equal(ivec2(1), ivec2(1))) &&
                   all(equal(uvec3(4u), uvec3(4u))) && all(equal(bvec2(true), bvec2(true))) &&
                   any(notEqual(vec3(1.0), vec3(1.0, 1.0, 2.0))) && !any(greaterThanEqual(vec2(1.0), vec2(2.0))) &&
                   all(not(bvec2(false))) ? 1 : -1];
  float integer[bitfieldExtract(0xf0u, 4, 4) == 0xfu && bitfieldInsert(0, 1, 4, 1) == 16 &&
                bitfieldReverse(1u) == 0x80000000u && bitCount(7) == 3 && findLSB(8u) == 3 &&
                findMSB(-1) == -1 ? 1 : -1];
  color = vec4(1.0);
}
