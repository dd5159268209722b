#version 130
// Fields of const structures, and of elements of const structure arrays,
// are constant expressions.
struct S { float a; int b; };
struct T { vec2 v; S inner[2]; mat2 m; uint u; };
const S s[2] = S[2](S(1.0, 2), S(3.0, 4));
const T t = T(vec2(5.0, 6.0), S[2](S(7.0, 8), S(9.0, 10)), mat2(11.0, 12.0, 13.0, 14.0), 15u);
float x[s[1].b == 4 && s[0].a == 1.0 ? 1 : -1];
float y[t.inner[1].b == 10 && t.inner[0].a == 7.0 && t.v.y == 6.0 ? 1 : -1];
float z[t.m[1][0] == 13.0 && t.u == 15u ? int(s[1].a) : -1];
void main() {
  const S local = S(0.5, 7);
  float w[local.b];
  gl_Position = vec4(s[1].a, t.m[0][1], float(x.length() + y.length() + z.length() + w.length()), local.a);
}
