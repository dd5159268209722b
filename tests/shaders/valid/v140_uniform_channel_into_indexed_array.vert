#version 140
// One channel of a constant read at a run-time row, stored to an element of
// a run-time indexed array: copy coalescing folded the move that brings it to
// x into the scratch write, which cannot swizzle, so x of another value went out.
in vec4 in0;
uniform ivec2 u2;
uniform vec2 u3[4];
out vec4 o6;
void main()
{
  float a9[2];
  a9[0] = u3[u2.x & 3].y;
  a9[1] = u3[2].x;
  gl_Position = in0;
  o6 = vec4(a9[u2.y & 1]);
}
