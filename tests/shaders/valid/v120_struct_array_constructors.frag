#version 120
// Array constructors of a one-field structure: one structure per element.
struct S { float a; };
const S s[2] = S[2](S(1.0), S(2.0));
S t[] = S[](S(1.0), S(3.0));
void main() {
  gl_FragColor = vec4(s[1].a + t[1].a);
}
