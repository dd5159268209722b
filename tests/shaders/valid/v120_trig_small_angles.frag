#version 120
// Sines and cosines of small angles: an angle reduction built on six-digit
// constants for pi, 2pi and 1/(2pi) puts results near the zeros of the
// functions off by more than the trigonometric bound.
varying vec4 angle;
void main()
{
  vec4 a = angle * 0.75;
  gl_FragData[0] = cos(a) + sin(a.wzyx) * 0.0625;
  gl_FragData[1] = vec4(cos(1.5707963), sin(angle.x - angle.x), acos(clamp(angle.y, -1.0, 1.0)), asin(clamp(angle.z, -1.0, 1.0)));
}
