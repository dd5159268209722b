#version 110
// asin of a vector made of one replicated channel: its trans-unit steps
// write all four channels (the hardware compile refused the stage on chips
// 32-40 until they were split per channel).
uniform vec4 m;
void main()
{
  gl_FragColor = asin(m.xxxx);
}
