#version 110
// A dot product written to several channels, read from channel x in the next
// group beside other reads of that channel: the group must stay encodable.
attribute vec2 in0;
uniform float u4;
uniform vec3 u5;
uniform samplerCube s6;
varying vec2 o8;
void main()
{
  vec2 v23 = min(mod((mat2(3.0) * (-(u5.xz))), (abs(step(step(in0.t, 4.0), (in0 - 1.5))) + 0.25)), floor(exp2(clamp((in0 * vec2(10.0)), -8.0, 8.0))));
  gl_Position = pow((abs(textureCubeLod(s6, faceforward(u5, u5, u5) + vec3(1.5, 0.0, 0.0), clamp(acos(clamp(in0.x, -1.0, 1.0)), 0.0, 4.0))) + 0.125), clamp(atan(pow((abs(vec4(0.75, 1.0, 0.75, 0.25)) + 0.125), clamp(vec4(0.25, -2.5, 0.0, 1.5), -8.0, 8.0))), -8.0, 8.0)) + vec4(v23, 0.5, 0.5);
  o8 = faceforward(((v23 - v23) + (in0 + u5.rr)), vec2(step(in0.y, in0.y)), (in0.yx + vec2(u4, u4))) + (v23).xy;
}
