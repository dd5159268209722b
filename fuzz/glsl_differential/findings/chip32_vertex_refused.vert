#version 140
// Refused on chip 32 only: a read-port check during copy coalescing left a
// clause start behind, cutting the previous-result reads the scheduler
// counted on.
in float in0;
uniform float u3;
uniform float u4;
uniform vec4 u5[5];
uniform vec4 u6[4];
uniform sampler2D s7;
out vec2 o8;
out vec3 o9;
void main()
{
  for (int i10 = 0; i10 < 3; ++i10)
  {
    vec2 v11 = vec2(clamp((u4 * textureLod(s7, vec2(-1.0), clamp(10.0, 0.0, 4.0)).a), -1.5, 2.0), (u4 - (u5[i10].r - min(u6[0].t, u4))));
  }
  uint v12 = ((8u + 8u) & uint(clamp(u6[0], 0.0, 4096.0)));
  v12 *= min(((v12 + v12) >> (v12 & 31u)), ((v12 * 0u) & (v12 * 11u)));
  float v13 = u3;
  gl_Position = u5[0] + vec4(float(v12)) + vec4(v13);
  o8 = vec2(in0) + vec2(float(v12)) + vec2(v13);
  o9 = asinh(u6[((6) & 3)].yxw) + vec3(v13) + vec3(float(v12));
}
