#version 130
// A name declared again inside a case's block shadows the outer one;
// lowp and mediump and a non-square matrix where the version has them.
uniform int k;
out vec4 o;
lowp float x = 1.0;
void main() {
  mediump float y = 2.0;
  switch (k) {
    case 0: { float y = 3.0; o = vec4(y); break; }
    default: { mat4x2 m = mat4x2(x); o = vec4(m[0], y, 1.0); }
  }
}
