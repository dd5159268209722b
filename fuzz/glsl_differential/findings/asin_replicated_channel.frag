#version 110
// asin of a vector made of one replicated channel: the hardware compile
// refuses the stage on chips 32-40.
uniform vec4 m;
void main()
{
  gl_FragColor = asin(m.xxxx);
}
