#version 130
// An array constructor element that picks a matrix column at run time: the
// pick takes temporaries of its own, and the elements after it were read
// from those instead of their own registers.
in vec4 p;
uniform bool pick;
uniform vec3 u;
void main()
{
  mat2x3 m = mat2x3(p.xyz, p.wzy);
  int k = pick ? 1 : 0;
  vec3 a[5] = vec3[5](m[0], u, m[k & 1], u * 2.0, u + 1.0);
  gl_Position = vec4(a[2] + a[3] - a[4], a[1].x + a[0].y);
}
