#version 140
in vec3 in0;
uniform vec4 u5;
uniform vec3 u6;
layout(std140) uniform Block7 {
  vec4 m9;
  mat3 m10;
} b8;
uniform sampler2DShadow s11;
out vec2 o13;
void main()
{
  mat3 v23 = ((textureLod(s11, clamp(in0, 0.0, 1.0), 0.0) * (mat3(in0.g) - outerProduct(b8.m10[1], in0))) + mat3(mat4x3(vec3(in0), (in0 + in0), max(b8.m10[0], u6), b8.m10[1])));
  int i24 = 0;
  {
    i24++;
    bool a25[3] = bool[3](true, false, ((b8.m9.q >= b8.m10[2].g) && (5u != (10u + 15u))));
    {
      int i27 = 0;
      {
        ++i27;
      } while (i27 < 1);
    }
  }
  gl_Position = (normalize((abs(trunc(u5)) + 0.125)) + vec4((vec4(3.0, -0.0625, -2.5, 0.25) - vec4(1.0)))) + vec4(float(i24)) + vec4(v23[0], 0.5) + vec4(v23[0], 0.5);
  o13 = refract((any(bvec4(false, false, true, true)) ? asinh(vec2(100.0, -1.0)) : vec2(0.125)), normalize((abs(mod((vec2(-2.5, 1.0) / (abs(in0.rr) + 0.25)), (abs((1.5 * b8.m9.q)) + 0.25))) + 0.125)), roundEven(u5.w)) + (v23[0]).xy + vec2(float(i24)) + vec2(float(i24));
}
