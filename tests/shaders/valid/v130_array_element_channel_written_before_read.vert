#version 130
// One channel of a run-time indexed array's element written, then the element
// read: the read must follow the write (the element lives in scratch memory,
// whose reads and writes keep their order whatever channels they store).
in vec2 in0;
uniform float u1;
void main()
{
  vec3 a[2] = vec3[2](vec3(u1), vec3(-2.5, 4.0, -2.5));
  for (int i = 0; i < 8; ++i)
    a[0].z += 10.0;
  a[0].y = in0.y;
  int j = int(in0.x > 5.0) + 1;
  gl_Position = vec4(a[0], a[j].z);
}
