#version 130
in vec2 in0;
uniform float u1;
void main()
{
  vec3 a[2] = vec3[2](vec3(u1), vec3(-2.5, 4.0, -2.5));
  a[0].z = in0.y;
  int j = int(in0.x > 5.0) + 1;
  gl_Position = vec4(a[0], a[j].z);
}
