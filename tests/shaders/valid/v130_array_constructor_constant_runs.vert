#version 130
// Array constructors with runs of constant elements next to computed ones:
// each element is its own argument, never merged with its neighbours.
uniform float u;
void main()
{
  bool b[3] = bool[3](true, false, u > 0.5 && (5u != 25u));
  float f[4] = float[4](u, 1.0, 2.0, 3.0);
  vec2 v[3] = vec2[3](vec2(1.0), vec2(2.0, -1.0), vec2(u));
  gl_Position = vec4(float(b[2]) + float(b[1]), f[0] + f[3], f[1] * f[2] + v[1].y, v[0].x + v[2].y);
}
