#version 110
// log of a vector made of one replicated channel: the four logs are one
// value whose trans-unit steps write all four channels, each split per
// channel before scheduling (the hardware compile refused it).
uniform vec4 m;
void main()
{
  gl_FragColor = log(abs(m.xxxx) + 1.0);
}
