#version 120
// One channel of a lookup held across a loop whose body writes that channel
// of another value: the lookup's channel must keep a register of its own.
attribute vec2 in0;
uniform int u2[4];
uniform sampler2D s5;
varying float o6;
void main()
{
  float v7 = in0.y;
  float v8 = texture2DLod(s5, vec2(0.5), 0.0).z;
  for (int i = 6; i >= 0 && i < ((u2[2] - 0) == 0 ? 1 : (u2[2] - 0)); --i)
    v7 += 1.0;
  gl_Position = vec4(v8);
  o6 = v8 + v7;
}
