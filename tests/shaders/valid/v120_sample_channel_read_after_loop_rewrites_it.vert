#version 120
// A lookup's z kept in a float while a loop rewrites z of the lookup itself:
// the float must not be left in the register channel the loop writes.
attribute vec2 in0;
uniform sampler2D s5;
uniform int n;
varying float o6;
varying vec2 o7;
void main()
{
  vec4 t = texture2DLod(s5, vec2(0.5), 0.0);
  float a = t.z;
  for (int i = 0; i < n; ++i) t.z = t.z * 0.5 + in0.x;
  o7 = t.yz;
  gl_Position = vec4(1.0);
  o6 = a + in0.y;
}
