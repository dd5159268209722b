#version 110
varying vec4 in0;
void main()
{
  gl_FragColor = reflect(vec4(0.5) / -(abs(mat4(-1.0) * in0) + 0.25), vec4(0.5, 0.125, 10.0, -2.5));
}
