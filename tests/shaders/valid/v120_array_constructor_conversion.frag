#version 120
// Array constructors convert int arguments to float; struct arrays build
// from struct constructors; an unsized array is redeclared with a size.
struct S { float a; vec2 b; };
float r[];
float r[4];
void main() {
  ivec3 iv = ivec3(1, 2, 3);
  float f[3] = float[3](iv.x, iv.y, iv.z);
  S s[2] = S[](S(1.0, vec2(2.0)), S(3.0, vec2(4.0)));
  r[3] = f[2];
  gl_FragColor = vec4(s[1].a, s[0].b.x, r[3], 1.0);
}
