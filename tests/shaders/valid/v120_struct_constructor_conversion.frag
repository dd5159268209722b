#version 120
struct S { float f; int i; };
void main() { S s = S(1, 2); gl_FragColor = vec4(s.f); }
