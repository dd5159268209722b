#version 120
// One channel of a lookup, spread over a whole output after an if: the
// output's first channel must still be written from the lookup's channel.
attribute vec2 in0;
uniform int u1;
uniform sampler2D s5;
varying float o6;
void main()
{
  float v7 = in0.y;
  float v8 = texture2DLod(s5, vec2(0.5), 0.0).z;
  if (u1 > 6) v7 += 1.0;
  gl_Position = vec4(v8);
  o6 = v7;
}
