#version 110
// asin of a vector made of one replicated channel: its trans-unit steps
// write all four channels (the hardware compile refused the stage on chips
// 32-40 until they were split per channel). The argument is kept inside
// asin's domain.
uniform vec4 m;
void main()
{
  gl_FragColor = asin(clamp(m, -0.875, 0.875).xxxx);
}
