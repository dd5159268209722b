#version 140
// A column of a row-major block matrix chosen at run time: read from a
// transposed copy, each column across the rows' registers.
layout(std140, row_major) uniform Transform { mat4 m; mat3x2 n; };
uniform int which;
out vec4 result;
void main() {
  int k = which;
  result = m[k] + vec4(n[k % 3], 0.0, 1.0);
}
